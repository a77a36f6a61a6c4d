/*
 * Tests how the player's cursor and menu replacements behave, both when they are called directly
 * and when they are reached through the fx_hooks.dll fixture's own exports. Cursors loaded from
 * the mapped image are cached per module and name. Some tests change the image's resource bytes in
 * place to prove that a cached handle never reads the group again, or to make an image missing or
 * unbuildable. Menus are built afresh from the image on each call. The popup replacement removes
 * the last four items of a menu before showing it. A hidden owner window records the item count
 * that each shown popup had.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isolation/cursor_menu_hooks.h"
#include "isolation/interception.h"
#include "isolation/unit_state.h"
#include "runtime/image_resources.h"
#include "isolation/unit_state_fixture.h"
#include "runtime/module_fixtures.h"
#include "unit/code_provider.h"

namespace tessaly {
namespace {

using LoadCursorExport = HCURSOR(WINAPI*)(LPCSTR);
using LoadMenuExport = HMENU(WINAPI*)(LPCSTR);

// Each test starts with fx_hooks.dll mapped by its own loader. Its two exports are fetched here,
// so calls to them go through the module's import slots rather than straight to the replacements.
class CursorsAndMenus : public test::IsolationTest<> {
  protected:
    void SetUp() override {
        IsolationTest::SetUp();
        // The module must be loaded before ExportOf can resolve the exports.
        test::LoadFromBytes(loader_, test::FixtureBytes(L"fx_hooks.dll"));
        loadCursor_ = test::ExportOf<LoadCursorExport>(loader_, "HookLoadCursor");
        loadMenu_ = test::ExportOf<LoadMenuExport>(loader_, "HookLoadMenu");
    }

    TFlashOCXLoader loader_;
    LoadCursorExport loadCursor_ = nullptr;
    LoadMenuExport loadMenu_ = nullptr;
};

// The resource data of a group cursor in the mapped image, and of its first image.
struct CursorResources {
    CursorResources(void* Image, LPCSTR Name) {
        const void* Data = nullptr;
        // Resource type 12 is the group cursor and type 1 is a single cursor image. The image is
        // then looked up by the identifier that the group's first directory entry holds.
        EXPECT_TRUE(FindResourceInImage(Image, MAKEINTRESOURCEA(12), Name, Data, GroupSize));
        // The const is cast away so that tests can change the mapped resource bytes in place.
        Group = static_cast<uint8_t*>(const_cast<void*>(Data));
        EXPECT_TRUE(FindResourceInImage(Image, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(ImageId()), Data, CursorSize));
        Cursor = static_cast<uint8_t*>(const_cast<void*>(Data));
    }
    // The directory entry's identifier, the last word of the 6 + 14 bytes.
    uint16_t ImageId() const { return static_cast<uint16_t>(Group[18] | (Group[19] << 8)); }
    // Writes the identifier in little-endian order, the same order that ImageId reads it in. For
    // example, 999 becomes 0xE7 then 0x03.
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
    // 32512 is a system cursor identifier; with a null module the replacement must return exactly
    // the handle the system gives and must not add a cache entry.
    EXPECT_EQ(MyLoadCursorA(nullptr, MAKEINTRESOURCEA(32512)), LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)));
    EXPECT_EQ(state_.SavedCursors->Count(), 0u);
}

TEST_F(CursorsAndMenus, TheModulesCursorIsBuiltOnceAndCachedByNameOrNumber) {
    HCURSOR ByName = loadCursor_("GRAB");
    ASSERT_NE(ByName, nullptr);
    ICONINFO Info{};
    ASSERT_TRUE(GetIconInfo(ByName, &Info));
    // fIcon false confirms a cursor was built rather than an icon.
    EXPECT_FALSE(Info.fIcon);
    // The hotspot (3, 4), scaled with the cursor to the system's cursor size.
    EXPECT_GT(Info.xHotspot, 0u);
    // The ratio 3:4 holds after any uniform scale. For example, doubling to (6, 8) gives 6 * 4 ==
    // 8 * 3.
    EXPECT_EQ(Info.xHotspot * 4, Info.yHotspot * 3);
    // GetIconInfo hands back its own copies of the bitmaps, which the caller must delete.
    DeleteObject(Info.hbmMask);
    DeleteObject(Info.hbmColor);

    // Spoil the group in the image: a cached cursor never reads it again.
    CursorResources Grab(loader_.ImageBase(), "GRAB");
    std::vector<uint8_t> Saved(Grab.Group, Grab.Group + Grab.GroupSize);
    // Zeroing the whole group would make any fresh build fail, so getting the same handle back
    // proves it came from the cache.
    memset(Grab.Group, 0, Grab.GroupSize);
    EXPECT_EQ(loadCursor_("GRAB"), ByName);
    // The bytes are restored so that the next load by number still finds a valid image.
    memcpy(Grab.Group, Saved.data(), Saved.size());

    HCURSOR ByNumber = loadCursor_(MAKEINTRESOURCEA(300));
    ASSERT_NE(ByNumber, nullptr);
    EXPECT_NE(ByNumber, ByName);
    EXPECT_EQ(loadCursor_(MAKEINTRESOURCEA(300)), ByNumber);
    // One entry for "GRAB" and one for number 300. The repeated calls added none.
    EXPECT_EQ(state_.SavedCursors->Count(), 2u);
}

TEST_F(CursorsAndMenus, MissingCursorsAreNotCachedAndUnbuildableOnesAreCachedEmpty) {
    // Pointing the group at identifier 999 leaves it with no cursor image to load.
    CursorResources(loader_.ImageBase(), "ORPHAN").SetImageId(999);
    CursorResources Broken(loader_.ImageBase(), "BROKEN");
    // Zeroing the cursor image keeps its resource findable but unusable.
    memset(Broken.Cursor, 0, Broken.CursorSize);
    struct Case {
        LPCSTR Name;
        size_t EntriesAfterTwoCalls;
    } Cases[] = {
        {"Grab", 0},                 // names are compared exactly
        {"NOSUCH", 0},               // no group
        {"ORPHAN", 0},               // the group's image is missing
        {MAKEINTRESOURCEA(301), 0},  // no group by that number
        {"BROKEN", 2},               // the image cannot be made: cached as 0, built again each time
    };
    // Each name is loaded twice, so the difference in count shows whether a failure is cached.
    // BROKEN adds an entry on each of its two calls.
    for (const auto& C : Cases) {
        size_t Before = state_.SavedCursors->Count();
        EXPECT_EQ(loadCursor_(C.Name), nullptr);
        EXPECT_EQ(loadCursor_(C.Name), nullptr);
        EXPECT_EQ(state_.SavedCursors->Count() - Before, C.EntriesAfterTwoCalls)
            << (IS_INTRESOURCE(C.Name) ? "number" : C.Name);
    }
}

TEST_F(CursorsAndMenus, CacheEntriesMatchModuleAndNameExactly) {
    // A standalone cache: the handle values are only compared and never used as real handles.
    TSavedCursors Cursors;
    auto Module = reinterpret_cast<HINSTANCE>(0x10000000);
    auto Cursor = reinterpret_cast<HCURSOR>(0x1234);
    Cursors.Add(Cursor, Module, "Hand");
    Cursors.Add(reinterpret_cast<HCURSOR>(0x5678), Module, MAKEINTRESOURCEA(7));
    // This is a second entry under the same module and name. The "Hand" case still expects the
    // first handle, so Find returns the earliest match.
    Cursors.Add(reinterpret_cast<HCURSOR>(0x9ABC), Module, "Hand");
    struct Case {
        HINSTANCE Module;
        LPCSTR Name;
        HCURSOR Expected;
    } Cases[] = {
        {Module, "Hand", Cursor},
        {Module, "hand", nullptr},
        {Module, MAKEINTRESOURCEA(7), reinterpret_cast<HCURSOR>(0x5678)},
        {Module, MAKEINTRESOURCEA(8), nullptr},
        {reinterpret_cast<HINSTANCE>(0x20000000), "Hand", nullptr},
    };
    for (const auto& C : Cases) EXPECT_EQ(Cursors.Find(C.Module, C.Name), C.Expected);
}

TEST_F(CursorsAndMenus, MenusComeFromTheImageOnlyAndAreNeverCached) {
    // Two loads of one name give two distinct menus, which shows that no menu handle is reused.
    HMENU First = loadMenu_("CONTEXT");
    HMENU Second = loadMenu_("CONTEXT");
    ASSERT_NE(First, nullptr);
    ASSERT_NE(Second, nullptr);
    EXPECT_NE(First, Second);
    EXPECT_EQ(GetMenuItemCount(First), 8);
    char Text[32] = {};
    GetMenuStringA(First, 0, Text, sizeof Text, MF_BYPOSITION);
    EXPECT_STREQ(Text, "One");
    DestroyMenu(First);
    DestroyMenu(Second);

    // A menu that the system finds in another module is not the module's.
    HMODULE Other = LoadLibraryW(test::FixturePath(L"fx_resources.dll").c_str());
    ASSERT_NE(Other, nullptr);
    // The system finds ELSEWHERE in the other module, so the null result below comes from the
    // replacement keeping to its own image.
    HMENU Elsewhere = LoadMenuA(Other, "ELSEWHERE");
    EXPECT_NE(Elsewhere, nullptr);
    DestroyMenu(Elsewhere);
    EXPECT_EQ(loadMenu_("ELSEWHERE"), nullptr);
    EXPECT_EQ(loadMenu_("context"), nullptr);
    FreeLibrary(Other);
}

// An owner window that notes the item count of each popup it is shown and
// closes the menu as soon as the menu's loop dispatches its next message.
class MenuOwner {
  public:
    // GWLP_USERDATA is set only after the window exists, so messages sent during creation see a
    // null pointer. Proc checks for that.
    MenuOwner() {
        WNDCLASSW Wc{};
        Wc.lpfnWndProc = &Proc;
        Wc.hInstance = GetModuleHandleW(nullptr);
        Wc.lpszClassName = L"TessalyTestMenuOwner";
        RegisterClassW(&Wc);
        window_ =
            CreateWindowExW(0, Wc.lpszClassName, L"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, Wc.hInstance, nullptr);
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~MenuOwner() { DestroyWindow(window_); }

    HWND Window() const { return window_; }
    std::vector<int> ShownCounts;

  private:
    static constexpr UINT kCloseMenu = WM_APP + 1;

    static LRESULT CALLBACK Proc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
        auto* Self = reinterpret_cast<MenuOwner*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
        // For WM_INITMENUPOPUP the WParam is the popup about to be shown. The close is posted
        // rather than done at once so that the menu is actually displayed first.
        if (Message == WM_INITMENUPOPUP && Self != nullptr) {
            Self->ShownCounts.push_back(GetMenuItemCount(reinterpret_cast<HMENU>(WParam)));
            PostMessageW(Window, kCloseMenu, 0, 0);
        } else if (Message == kCloseMenu) {
            // EndMenu ends the active menu loop, so the tracking call returns without any user
            // input.
            EndMenu();
        }
        return DefWindowProcW(Window, Message, WParam, LParam);
    }

    HWND window_ = nullptr;
};

// Builds a popup with Items string entries whose identifiers run from 100 upward. Zero items gives
// an empty popup.
HMENU MenuOf(int Items) {
    HMENU Menu = CreatePopupMenu();
    for (int I = 0; I < Items; ++I) AppendMenuA(Menu, MF_STRING, static_cast<UINT_PTR>(100 + I), "item");
    return Menu;
}

TEST_F(CursorsAndMenus, PopupMenusLoseTheirLastFourItemsBeforeTheyAreShown) {
    struct Case {
        int Items;
        int Left;
    } Cases[] = {{8, 4}, {5, 1}, {4, 0}, {3, 0}, {0, 0}};
    for (const auto& C : Cases) {
        HMENU Menu = MenuOf(C.Items);
        MyTrackPopupMenu(Menu, TPM_LEFTALIGN, 0, 0, 0, nullptr, nullptr);  // no owner: trimmed, not shown
        EXPECT_EQ(GetMenuItemCount(Menu), C.Left) << C.Items;
        DestroyMenu(Menu);
    }
}

TEST_F(CursorsAndMenus, TheModulesPopupIsShownWithItsFirstFourItems) {
    MenuOwner Owner;
    HMENU Menu = loadMenu_("CONTEXT");
    ASSERT_NE(Menu, nullptr);
    // Position 7 is the last of CONTEXT's eight items, one of the four that get trimmed.
    HMENU Submenu = GetSubMenu(Menu, 7);
    ASSERT_NE(Submenu, nullptr);
    test::ExportOf<BOOL(WINAPI*)(HMENU, HWND)>(loader_, "HookTrackPopupMenu")(Menu, Owner.Window());
    // The owner saw one popup with four items, so the trim happened before it was shown.
    EXPECT_EQ(Owner.ShownCounts, std::vector<int>{4});
    EXPECT_EQ(GetMenuItemCount(Menu), 4);
    EXPECT_FALSE(IsMenu(Submenu)) << "the deleted item's submenu went with it";
    DestroyMenu(Menu);
}

}  // namespace
}  // namespace tessaly
