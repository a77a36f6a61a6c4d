#include "isolation/cursor_menu_hooks.h"

#include <type_traits>

#include "base/barrier.h"
#include "base/errors.h"
#include "base/little_endian.h"
#include "base/strings.h"
#include "isolation/unit_state.h"
#include "runtime/image_resources.h"

namespace tessaly {

static_assert(std::is_same_v<decltype(&MyLoadCursorA), decltype(&::LoadCursorA)>);
static_assert(std::is_same_v<decltype(&MyLoadMenuA), decltype(&::LoadMenuA)>);
static_assert(std::is_same_v<decltype(&MyTrackPopupMenu), decltype(&::TrackPopupMenu)>);

namespace {

constexpr DWORD kCursorFormatVersion = 0x00030000;
// The module's popup menus end with the Flash control's own entries, which a
// catalog does not offer: the last four items go, as in the player whose
// catalogs we play.
constexpr int kTrimmedItems = 4;

bool Matches(const TSavedCursor& Entry, HINSTANCE Module, LPCSTR Name) {
    if (Entry.Module != Module) return false;
    if (IsNumberName(Name))
        return !Entry.ByName && Entry.Id == static_cast<uint16_t>(reinterpret_cast<uintptr_t>(Name));
    return Entry.ByName && Entry.Name == Name;
}

TSavedCursors& Cursors() {
    TUnitState* State = InstalledUnitState();
    if (State == nullptr || State->SavedCursors == nullptr) throw Exception("SavedCursors is not created");
    return *State->SavedCursors;
}

// LookupIconIdFromDirectory reads as many entries as the group's header
// counts; a group whose entries do not fit its resource is refused.
bool GroupFits(const void* Group, DWORD Size) {
    constexpr DWORD kHeaderSize = 6;
    constexpr DWORD kEntrySize = 14;
    if (Size < kHeaderSize) return false;
    DWORD Count = LoadLE16(static_cast<const uint8_t*>(Group) + 4);
    return Count <= (Size - kHeaderSize) / kEntrySize;
}

// The cursor data that suits the display best among the group cursor's images.
bool FindCursorImage(HINSTANCE Module, LPCSTR Name, const void*& Data, DWORD& Size) {
    const void* Group = nullptr;
    DWORD GroupSize = 0;
    if (!FindResourceInImage(Module, MAKEINTRESOURCEA(12), Name, Group, GroupSize)) return false;
    if (!GroupFits(Group, GroupSize)) return false;
    int Id = LookupIconIdFromDirectory(static_cast<PBYTE>(const_cast<void*>(Group)), FALSE);
    if (Id == 0) return false;
    return FindResourceInImage(Module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(Id), Data, Size);
}

}  // namespace

void TSavedCursors::Add(HCURSOR Cursor, HINSTANCE Module, LPCSTR CursorName) {
    TSavedCursor Entry;
    Entry.Cursor = Cursor;
    Entry.Module = Module;
    Entry.ByName = !IsNumberName(CursorName);
    if (Entry.ByName) {
        Entry.Name = CursorName;
    } else {
        Entry.Id = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(CursorName));
    }
    TLockGuard Guard(lock_);
    items_.push_back(std::move(Entry));
}

HCURSOR TSavedCursors::Find(HINSTANCE Module, LPCSTR CursorName) {
    TLockGuard Guard(lock_);
    for (const TSavedCursor& Entry : items_) {
        if (Matches(Entry, Module, CursorName)) return Entry.Cursor;
    }
    return nullptr;
}

size_t TSavedCursors::Count() {
    TLockGuard Guard(lock_);
    return items_.size();
}

HCURSOR WINAPI MyLoadCursorA(HINSTANCE HInstance, LPCSTR LpCursorName) {
    return Barrier<HCURSOR>(nullptr, [&]() -> HCURSOR {
        if (HInstance == nullptr) return LoadCursorA(nullptr, LpCursorName);
        HCURSOR Cursor = Cursors().Find(HInstance, LpCursorName);
        if (Cursor != nullptr) return Cursor;
        const void* Data = nullptr;
        DWORD Size = 0;
        if (!FindCursorImage(HInstance, LpCursorName, Data, Size)) return nullptr;
        Cursor = CreateIconFromResource(static_cast<PBYTE>(const_cast<void*>(Data)), Size, FALSE, kCursorFormatVersion);
        Cursors().Add(Cursor, HInstance, LpCursorName);
        return Cursor;
    });
}

HMENU WINAPI MyLoadMenuA(HINSTANCE HInstance, LPCSTR LpMenuName) {
    return Barrier<HMENU>(nullptr, [&]() -> HMENU {
        const void* Menu = nullptr;
        DWORD Size = 0;
        if (!FindResourceInImage(HInstance, MAKEINTRESOURCEA(4), LpMenuName, Menu, Size)) return nullptr;
        return LoadMenuIndirectA(Menu);
    });
}

BOOL WINAPI MyTrackPopupMenu(HMENU HMenu, UINT UFlags, int X, int Y, int NReserved, HWND HWnd, const RECT* PrcRect) {
    return Barrier<BOOL>(FALSE, [&]() -> BOOL {
        int Count = GetMenuItemCount(HMenu);
        for (int I = 1; I <= kTrimmedItems; ++I) DeleteMenu(HMenu, static_cast<UINT>(Count - I), MF_BYPOSITION);
        return TrackPopupMenu(HMenu, UFlags, X, Y, NReserved, HWnd, PrcRect);
    });
}

}  // namespace tessaly
