// Cursors and menus of the mapped module, built from its own resources
// (cursors cached in SavedCursors), and the popup-menu trimming.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/sync.h"

namespace tessaly {

struct TSavedCursor {
    HCURSOR Cursor = nullptr;  // may be null: a cursor that could not be made
    HINSTANCE Module = nullptr;
    bool ByName = false;
    uint16_t Id = 0;   // when not ByName
    std::string Name;  // when ByName; compared exactly
};

// The cursor cache, in insertion order; each operation holds Lock for its own
// list access only. Entries and their cursors live until the process ends.
class TSavedCursors {
  public:
    void Add(HCURSOR Cursor, HINSTANCE Module, LPCSTR CursorName);
    // The cursor of the first entry for Module and CursorName, or null.
    HCURSOR Find(HINSTANCE Module, LPCSTR CursorName);
    size_t Count();

  private:
    std::vector<TSavedCursor> items_;
    TCriticalSection lock_;
};

HCURSOR WINAPI MyLoadCursorA(HINSTANCE Module, LPCSTR CursorName);
HMENU WINAPI MyLoadMenuA(HINSTANCE Module, LPCSTR MenuName);
BOOL WINAPI MyTrackPopupMenu(HMENU Menu, UINT Flags, int X, int Y, int Reserved, HWND Window, const RECT* Rect);

}  // namespace tessaly
