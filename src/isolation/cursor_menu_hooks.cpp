/*
 * Builds cursors and menus for the mapped module from resources that FindResourceInImage finds in
 * the module's own image, and trims popup menus before they are shown. MyLoadCursorA sends a null
 * module to the system and otherwise checks the unit state's TSavedCursors cache. On a miss it
 * picks the best image from the module's group-cursor resource, creates the cursor and adds it to
 * the cache, keyed by module and by name or ordinal. MyLoadMenuA builds a menu from the image's
 * menu template, and MyTrackPopupMenu deletes trailing items before tracking. Each hook runs its
 * body inside Barrier, with null or FALSE as the failure value.
 */
#include "isolation/cursor_menu_hooks.h"

#include "base/barrier.h"
#include "base/little_endian.h"
#include "base/strings.h"
#include "isolation/unit_state.h"
#include "runtime/image_resources.h"

namespace tessaly {

namespace {

// The format version passed to CreateIconFromResource for current-format cursor data.
constexpr DWORD kCursorFormatVersion = 0x00030000;
// The module's popup menus end with the Flash control's own entries, which a
// catalog does not offer: the last four items go, as in the player whose
// catalogs we play.
constexpr int kTrimmedItems = 4;

// The module must be the same. An ordinal name matches only an entry stored by id, comparing the
// low 16 bits of the pointer. A string name matches only an entry stored by name, by exact text.
bool Matches(const TSavedCursor& Entry, HINSTANCE Module, LPCSTR Name) {
    if (Entry.Module != Module) return false;
    if (IsNumberName(Name))
        return !Entry.ByName && Entry.Id == static_cast<uint16_t>(reinterpret_cast<uintptr_t>(Name));
    return Entry.ByName && Entry.Name == Name;
}

// LookupIconIdFromDirectory reads as many entries as the group's header
// counts; a group whose entries do not fit its resource is refused.
bool GroupFits(const void* Group, DWORD Size) {
    // A group directory has a 6-byte header with its entry count at offset 4, followed by 14 bytes
    // per entry. For Size 34, (34 - 6) / 14 = 2, so a count of 2 passes and a count of 3 is
    // refused.
    constexpr DWORD kHeaderSize = 6;
    constexpr DWORD kEntrySize = 14;
    // Checked first so that the unsigned Size - kHeaderSize below cannot wrap.
    if (Size < kHeaderSize) return false;
    DWORD Count = LoadLE16(static_cast<const uint8_t*>(Group) + 4);
    return Count <= (Size - kHeaderSize) / kEntrySize;
}

// The cursor data that suits the display best among the group cursor's images.
bool FindCursorImage(HINSTANCE Module, LPCSTR Name, const void*& Data, DWORD& Size) {
    const void* Group = nullptr;
    DWORD GroupSize = 0;
    // Type 12 is RT_GROUP_CURSOR, whose directory lists the cursor images by id.
    if (!FindResourceInImage(Module, MAKEINTRESOURCEA(12), Name, Group, GroupSize)) return false;
    if (!GroupFits(Group, GroupSize)) return false;
    // FALSE asks for the best cursor image, not an icon image, for the current display; 0 means
    // none fits.
    int Id = LookupIconIdFromDirectory(static_cast<PBYTE>(const_cast<void*>(Group)), FALSE);
    if (Id == 0) return false;
    // Type 1 is RT_CURSOR, the image data for the chosen id.
    return FindResourceInImage(Module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(Id), Data, Size);
}

}  // namespace

void TSavedCursors::Add(HCURSOR Cursor, HINSTANCE Module, LPCSTR CursorName) {
    TSavedCursor Entry;
    Entry.Cursor = Cursor;
    Entry.Module = Module;
    // An ordinal keeps only its 16-bit id. A string is copied into the entry, so the caller's
    // buffer need not outlive it.
    Entry.ByName = !IsNumberName(CursorName);
    if (Entry.ByName) {
        Entry.Name = CursorName;
    } else {
        Entry.Id = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(CursorName));
    }
    // The lock covers only the push, not the building of the entry.
    TLockGuard Guard(lock_);
    items_.push_back(std::move(Entry));
}

HCURSOR TSavedCursors::Find(HINSTANCE Module, LPCSTR CursorName) {
    TLockGuard Guard(lock_);
    // A linear scan in insertion order; the earliest matching entry wins.
    for (const TSavedCursor& Entry : items_) {
        if (Matches(Entry, Module, CursorName)) return Entry.Cursor;
    }
    return nullptr;
}

size_t TSavedCursors::Count() {
    TLockGuard Guard(lock_);
    return items_.size();
}

HCURSOR WINAPI MyLoadCursorA(HINSTANCE Module, LPCSTR CursorName) {
    return Barrier<HCURSOR>(nullptr, [&]() -> HCURSOR {
        // A null module asks for a system cursor, which the system supplies itself.
        if (Module == nullptr) return LoadCursorA(nullptr, CursorName);
        TUnitState* State = InstalledUnitState();
        // Without an installed cache there is nowhere to look, so the result is null.
        if (State == nullptr || State->SavedCursors == nullptr) return nullptr;
        HCURSOR Cursor = State->SavedCursors->Find(Module, CursorName);
        if (Cursor != nullptr) return Cursor;
        const void* Data = nullptr;
        DWORD Size = 0;
        // On a cache miss the cursor comes only from the module's own image data, and the result
        // is cached even when it is null.
        if (!FindCursorImage(Module, CursorName, Data, Size)) return nullptr;
        Cursor = CreateIconFromResource(static_cast<PBYTE>(const_cast<void*>(Data)), Size, FALSE, kCursorFormatVersion);
        State->SavedCursors->Add(Cursor, Module, CursorName);
        return Cursor;
    });
}

HMENU WINAPI MyLoadMenuA(HINSTANCE Module, LPCSTR MenuName) {
    return Barrier<HMENU>(nullptr, [&]() -> HMENU {
        const void* Template = nullptr;
        DWORD Size = 0;
        // Type 4 is RT_MENU. The template is read from the image and turned into a menu by
        // LoadMenuIndirectA.
        if (!FindResourceInImage(Module, MAKEINTRESOURCEA(4), MenuName, Template, Size)) return nullptr;
        return LoadMenuIndirectA(Template);
    });
}

BOOL WINAPI MyTrackPopupMenu(HMENU Menu, UINT Flags, int X, int Y, int Reserved, HWND Window, const RECT* Rect) {
    return Barrier<BOOL>(FALSE, [&]() -> BOOL {
        int Count = GetMenuItemCount(Menu);
        // Positions are taken from the end, highest first, so each delete leaves the next position
        // valid. With 10 items it deletes positions 9, 8, 7 and 6.
        for (int I = 1; I <= kTrimmedItems; ++I) DeleteMenu(Menu, static_cast<UINT>(Count - I), MF_BYPOSITION);
        return TrackPopupMenu(Menu, Flags, X, Y, Reserved, Window, Rect);
    });
}

}  // namespace tessaly
