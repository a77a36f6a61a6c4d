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
    TUnitState* state = InstalledUnitState();
    if (state == nullptr || state->SavedCursors == nullptr) throw Exception("SavedCursors is not created");
    return *state->SavedCursors;
}

// LookupIconIdFromDirectory reads as many entries as the group's header
// counts; a group whose entries do not fit its resource is refused.
bool GroupFits(const void* Group, DWORD Size) {
    constexpr DWORD kHeaderSize = 6;
    constexpr DWORD kEntrySize = 14;
    if (Size < kHeaderSize) return false;
    DWORD count = LoadLE16(static_cast<const uint8_t*>(Group) + 4);
    return count <= (Size - kHeaderSize) / kEntrySize;
}

// The cursor data that suits the display best among the group cursor's images.
bool FindCursorImage(HINSTANCE Module, LPCSTR Name, const void*& Data, DWORD& Size) {
    const void* group = nullptr;
    DWORD groupSize = 0;
    if (!FindResourceInImage(Module, MAKEINTRESOURCEA(12), Name, group, groupSize)) return false;
    if (!GroupFits(group, groupSize)) return false;
    int id = LookupIconIdFromDirectory(static_cast<PBYTE>(const_cast<void*>(group)), FALSE);
    if (id == 0) return false;
    return FindResourceInImage(Module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(id), Data, Size);
}

}  // namespace

void TSavedCursors::Add(HCURSOR Cursor, HINSTANCE Module, LPCSTR CursorName) {
    TSavedCursor entry;
    entry.Cursor = Cursor;
    entry.Module = Module;
    entry.ByName = !IsNumberName(CursorName);
    if (entry.ByName) {
        entry.Name = CursorName;
    } else {
        entry.Id = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(CursorName));
    }
    TLockGuard guard(lock_);
    items_.push_back(std::move(entry));
}

HCURSOR TSavedCursors::Find(HINSTANCE Module, LPCSTR CursorName) {
    TLockGuard guard(lock_);
    for (const TSavedCursor& entry : items_) {
        if (Matches(entry, Module, CursorName)) return entry.Cursor;
    }
    return nullptr;
}

size_t TSavedCursors::Count() {
    TLockGuard guard(lock_);
    return items_.size();
}

HCURSOR WINAPI MyLoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
    return Barrier<HCURSOR>(nullptr, [&]() -> HCURSOR {
        if (hInstance == nullptr) return LoadCursorA(nullptr, lpCursorName);
        HCURSOR cursor = Cursors().Find(hInstance, lpCursorName);
        if (cursor != nullptr) return cursor;
        const void* data = nullptr;
        DWORD size = 0;
        if (!FindCursorImage(hInstance, lpCursorName, data, size)) return nullptr;
        cursor = CreateIconFromResource(static_cast<PBYTE>(const_cast<void*>(data)), size, FALSE, kCursorFormatVersion);
        Cursors().Add(cursor, hInstance, lpCursorName);
        return cursor;
    });
}

HMENU WINAPI MyLoadMenuA(HINSTANCE hInstance, LPCSTR lpMenuName) {
    return Barrier<HMENU>(nullptr, [&]() -> HMENU {
        const void* menu = nullptr;
        DWORD size = 0;
        if (!FindResourceInImage(hInstance, MAKEINTRESOURCEA(4), lpMenuName, menu, size)) return nullptr;
        return LoadMenuIndirectA(menu);
    });
}

BOOL WINAPI MyTrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd, const RECT* prcRect) {
    return Barrier<BOOL>(FALSE, [&]() -> BOOL {
        int count = GetMenuItemCount(hMenu);
        for (int i = 1; i <= kTrimmedItems; ++i) DeleteMenu(hMenu, static_cast<UINT>(count - i), MF_BYPOSITION);
        return TrackPopupMenu(hMenu, uFlags, x, y, nReserved, hWnd, prcRect);
    });
}

}  // namespace tessaly
