/*
 * Exercises the player's replacements for loading cursors and menus and for showing popups. Each
 * is called either directly or through exports of a module mapped from a fixture's bytes. Cursors
 * named by string or number are built from the mapped image's group and image resources. They are
 * cached per module and name in the unit state's saved-cursor list, which the tests count; a
 * system cursor is passed through and not cached. Menus are built fresh from the image on every
 * call, and a popup loses its last four items before it is shown. CursorResources lets a test
 * spoil resource bytes in place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isolation/cursor_menu_hooks.h"
#include "isolation/interception.h"
#include "isolation/unit_state.h"
#include "runtime/image_resources.h"
#include "runtime/module_fixtures.h"
#include "unit/code_provider.h"

namespace tessaly {
namespace {

using LoadCursorExport = HCURSOR(WINAPI*)(LPCSTR);
using LoadMenuExport = HMENU(WINAPI*)(LPCSTR);

class CursorsAndMenus : public test::IsolationTest {
  protected:
    // The fixture is mapped from its bytes before each test, and the two exports are looked up in
    // it so that cursor and menu loads start from inside the module rather than from the test.
    void SetUp() override {
        IsolationTest::SetUp();
        test::LoadFromBytes(loader_, test::FixtureBytes(L"fx_hooks.dll"));
        loadCursor_ = test::ExportOf<LoadCursorExport>(loader_, "HookLoadCursor");
        loadMenu_ = test::ExportOf<LoadMenuExport>(loader_, "HookLoadMenu");
    }

    // Owns the mapped module; its image base is where CursorResources finds and overwrites
    // resource bytes.
    TFlashOCXLoader loader_;
    LoadCursorExport loadCursor_ = nullptr;
    LoadMenuExport loadMenu_ = nullptr;
};

// The resource data of a group cursor in the mapped image, and of its first image.
struct CursorResources {
    // Finds the group by name as type 12, then the image as type 1 under the number the group's
    // first entry names. Both pointers address the mapped image itself, so writes through them
    // change what later loads read. A failed lookup counts as a test failure rather than throwing.
    CursorResources(void* Image, LPCSTR Name) {
        const void* data = nullptr;
        EXPECT_TRUE(FindResourceInImage(Image, MAKEINTRESOURCEA(12), Name, data, GroupSize));
        Group = static_cast<uint8_t*>(const_cast<void*>(data));
        EXPECT_TRUE(FindResourceInImage(Image, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(ImageId()), data, CursorSize));
        Cursor = static_cast<uint8_t*>(const_cast<void*>(data));
    }
    // The directory entry's identifier, the last word of the 6 + 14 bytes.
    uint16_t ImageId() const { return static_cast<uint16_t>(Group[18] | (Group[19] << 8)); }
    // Stores the identifier little-endian, low byte first: 999 (0x3E7) is written as 0xE7 then
    // 0x03.
    void SetImageId(uint16_t Id) {
        Group[18] = static_cast<uint8_t>(Id);
        Group[19] = static_cast<uint8_t>(Id >> 8);
    }

    uint8_t* Group = nullptr;
    DWORD GroupSize = 0;
    uint8_t* Cursor = nullptr;
    DWORD CursorSize = 0;
};

TEST_F(CursorsAndMenus, SystemCursorsComeFromTheSystem) {
    // With a null module the call goes to the system loader and gives the same handle the system
    // does, adding nothing to the cache.
    EXPECT_EQ(MyLoadCursorA(nullptr, MAKEINTRESOURCEA(32512)), LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)));
    EXPECT_EQ(State.SavedCursors->Count(), 0u);
}

TEST_F(CursorsAndMenus, TheModulesCursorIsBuiltOnceAndCachedByNameOrNumber) {
    HCURSOR byName = loadCursor_("GRAB");
    ASSERT_NE(byName, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(byName, &info));
    // fIcon is false, so a cursor and not an icon was built.
    EXPECT_FALSE(info.fIcon);
    // The hotspot (3, 4), scaled with the cursor to the system's cursor size.
    EXPECT_GT(info.xHotspot, 0u);
    // Scaling keeps the 3:4 ratio, so x*4 equals y*3; at double size (6, 8) gives 24 == 24.
    EXPECT_EQ(info.xHotspot * 4, info.yHotspot * 3);
    // GetIconInfo hands its bitmaps to the caller, so both are deleted here.
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);

    // Spoil the group in the image: a cached cursor never reads it again.
    CursorResources grab(loader_.ImageBase(), "GRAB");
    // The group's bytes are saved so that they can be put back before the load by number below,
    // which then reads an intact image.
    std::vector<uint8_t> saved(grab.Group, grab.Group + grab.GroupSize);
    memset(grab.Group, 0, grab.GroupSize);
    EXPECT_EQ(loadCursor_("GRAB"), byName);
    memcpy(grab.Group, saved.data(), saved.size());

    HCURSOR byNumber = loadCursor_(MAKEINTRESOURCEA(300));
    ASSERT_NE(byNumber, nullptr);
    EXPECT_NE(byNumber, byName);
    EXPECT_EQ(loadCursor_(MAKEINTRESOURCEA(300)), byNumber);
    // One entry per distinct name or number; the repeated loads of GRAB and 300 added nothing.
    EXPECT_EQ(State.SavedCursors->Count(), 2u);
}

TEST_F(CursorsAndMenus, MissingCursorsAreNotCachedAndUnbuildableOnesAreCachedEmpty) {
    // The temporary writes into the mapped image, so ORPHAN's group still names image 999 after
    // the temporary is gone.
    CursorResources(loader_.ImageBase(), "ORPHAN").SetImageId(999);
    CursorResources broken(loader_.ImageBase(), "BROKEN");
    // Zeroing only BROKEN's image keeps its group findable, so the lookup succeeds but building
    // the cursor fails.
    memset(broken.Cursor, 0, broken.CursorSize);
    struct Case {
        LPCSTR Name;
        size_t EntriesAfterTwoCalls;
    } cases[] = {
        {"Grab", 0},                 // names are compared exactly
        {"NOSUCH", 0},               // no group
        {"ORPHAN", 0},               // the group's image is missing
        {MAKEINTRESOURCEA(301), 0},  // no group by that number
        {"BROKEN", 2},               // the image cannot be made: cached as 0, built again each time
    };
    for (const auto& c : cases) {
        size_t before = State.SavedCursors->Count();
        EXPECT_EQ(loadCursor_(c.Name), nullptr);
        EXPECT_EQ(loadCursor_(c.Name), nullptr);
        // Each name is loaded twice, so BROKEN's 2 means one empty entry per call: a cached 0 is
        // not taken as a hit.
        EXPECT_EQ(State.SavedCursors->Count() - before, c.EntriesAfterTwoCalls)
            << (IS_INTRESOURCE(c.Name) ? "number" : c.Name);
    }
}

TEST_F(CursorsAndMenus, CacheEntriesMatchModuleAndNameExactly) {
    TSavedCursors cursors;
    auto module = reinterpret_cast<HINSTANCE>(0x10000000);
    auto cursor = reinterpret_cast<HCURSOR>(0x1234);
    cursors.Add(cursor, module, "Hand");
    cursors.Add(reinterpret_cast<HCURSOR>(0x5678), module, MAKEINTRESOURCEA(7));
    // A second entry under the same module and name; the "Hand" case expects Find to return the
    // first one, 0x1234.
    cursors.Add(reinterpret_cast<HCURSOR>(0x9ABC), module, "Hand");
    struct Case {
        HINSTANCE Module;
        LPCSTR Name;
        HCURSOR Expected;
    } cases[] = {
        {module, "Hand", cursor},
        {module, "hand", nullptr},
        {module, MAKEINTRESOURCEA(7), reinterpret_cast<HCURSOR>(0x5678)},
        {module, MAKEINTRESOURCEA(8), nullptr},
        {reinterpret_cast<HINSTANCE>(0x20000000), "Hand", nullptr},
    };
    // "hand" misses because names compare by case, 8 misses although 7 is present, and the same
    // name under another module misses.
    for (const auto& c : cases) EXPECT_EQ(cursors.Find(c.Module, c.Name), c.Expected);
}

TEST_F(CursorsAndMenus, MenusComeFromTheImageOnlyAndAreNeverCached) {
    HMENU first = loadMenu_("CONTEXT");
    HMENU second = loadMenu_("CONTEXT");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Each load builds a new menu, so the handles differ and both must be destroyed.
    EXPECT_NE(first, second);
    EXPECT_EQ(GetMenuItemCount(first), 8);
    char text[32] = {};
    GetMenuStringA(first, 0, text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, "One");
    DestroyMenu(first);
    DestroyMenu(second);

    // A menu that the system finds in another module is not the module's.
    HMODULE other = LoadLibraryW(test::FixturePath(L"fx_resources.dll").c_str());
    ASSERT_NE(other, nullptr);
    // The system does find ELSEWHERE in the other module, so the null from loadMenu_ below shows
    // that the replacement looks only in the mapped image.
    HMENU elsewhere = LoadMenuA(other, "ELSEWHERE");
    EXPECT_NE(elsewhere, nullptr);
    DestroyMenu(elsewhere);
    EXPECT_EQ(loadMenu_("ELSEWHERE"), nullptr);
    EXPECT_EQ(loadMenu_("context"), nullptr);
    FreeLibrary(other);
}

// An owner window that notes the item count of each popup it is shown and
// closes the menu as soon as the menu's loop dispatches its next message.
class MenuOwner {
  public:
    // Registering the class again for a second owner fails because the class already exists, but
    // the window is still created from it. The object's address goes into the window's user data
    // so that Proc can reach it.
    MenuOwner() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TessalyTestMenuOwner";
        RegisterClassW(&wc);
        window_ =
            CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, wc.hInstance, nullptr);
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~MenuOwner() { DestroyWindow(window_); }

    HWND Window() const { return window_; }
    std::vector<int> ShownCounts;

  private:
    // A private message above WM_APP, so that no system message is taken for it.
    static constexpr UINT kCloseMenu = WM_APP + 1;

    // Messages that arrive before the user data is set find null, hence the check. On
    // WM_INITMENUPOPUP the popup's item count is recorded and kCloseMenu is posted. The menu's
    // modal loop dispatches it, and EndMenu then closes the menu, so the tracking call returns
    // with no user input.
    static LRESULT CALLBACK Proc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
        auto* self = reinterpret_cast<MenuOwner*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
        if (Message == WM_INITMENUPOPUP && self != nullptr) {
            self->ShownCounts.push_back(GetMenuItemCount(reinterpret_cast<HMENU>(WParam)));
            PostMessageW(Window, kCloseMenu, 0, 0);
        } else if (Message == kCloseMenu) {
            EndMenu();
        }
        return DefWindowProcW(Window, Message, WParam, LParam);
    }

    HWND window_ = nullptr;
};

// Builds a popup of Items plain items with command ids 100, 101 and so on; zero gives an empty
// popup.
HMENU MenuOf(int Items) {
    HMENU menu = CreatePopupMenu();
    for (int i = 0; i < Items; ++i) AppendMenuA(menu, MF_STRING, static_cast<UINT_PTR>(100 + i), "item");
    return menu;
}

// Items left is Items minus four, but never below zero: 8 leaves 4, 5 leaves 1, and 4 or fewer
// leave none.
TEST_F(CursorsAndMenus, PopupMenusLoseTheirLastFourItemsBeforeTheyAreShown) {
    struct Case {
        int Items;
        int Left;
    } cases[] = {{8, 4}, {5, 1}, {4, 0}, {3, 0}, {0, 0}};
    for (const auto& c : cases) {
        HMENU menu = MenuOf(c.Items);
        MyTrackPopupMenu(menu, TPM_LEFTALIGN, 0, 0, 0, nullptr, nullptr);  // no owner: trimmed, not shown
        EXPECT_EQ(GetMenuItemCount(menu), c.Left) << c.Items;
        DestroyMenu(menu);
    }
}

TEST_F(CursorsAndMenus, TheModulesPopupIsShownWithItsFirstFourItems) {
    MenuOwner owner;
    HMENU menu = loadMenu_("CONTEXT");
    ASSERT_NE(menu, nullptr);
    // Item 7, the last of eight, carries a submenu; its handle is kept to check that it is
    // destroyed together with its item.
    HMENU submenu = GetSubMenu(menu, 7);
    ASSERT_NE(submenu, nullptr);
    // The export shows the popup from inside the module for the owner window, which records one
    // popup of four items and then closes it.
    test::ExportOf<BOOL(WINAPI*)(HMENU, HWND)>(loader_, "HookTrackPopupMenu")(menu, owner.Window());
    EXPECT_EQ(owner.ShownCounts, std::vector<int>{4});
    // The trim stays: the menu still has four items after the call returns.
    EXPECT_EQ(GetMenuItemCount(menu), 4);
    EXPECT_FALSE(IsMenu(submenu)) << "the deleted item's submenu went with it";
    DestroyMenu(menu);
}

}  // namespace
}  // namespace tessaly
