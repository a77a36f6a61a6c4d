#include "system.h"

#include <cstring>

#include "resource.h"
#include "trace.h"

namespace miniflash {

const wchar_t kStageClass[] = L"MiniflashStage";
const wchar_t kNoticeClass[] = L"MiniflashNotice";
const char kNotifyClass[] = "MiniflashNotify";
const char kSoundClass[] = "MiniflashSound";

namespace {

SRWLOCK g_classLock = SRWLOCK_INIT;
bool g_classesRegistered = false;

// Thunks live in one reserved region whose first page is committed as a
// guard page at a chosen address; slots are handed out from that page.
constexpr SIZE_T kArenaReserve = 64 * 1024;
constexpr SIZE_T kThunkSize = 16;
SRWLOCK g_arenaLock = SRWLOCK_INIT;
unsigned char* g_arena = nullptr;
SIZE_T g_arenaCommitted = 0;
SIZE_T g_arenaUsed = 0;
unsigned char* g_freeSlots = nullptr;  // released thunks, linked through their first bytes

bool PrepareArena() {
    if (g_arena) return true;
    void* Region = VirtualAlloc(nullptr, kArenaReserve, MEM_RESERVE, PAGE_NOACCESS);
    if (!Region) return false;
    void* Page = VirtualAlloc(Region, 4096, MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD);
    TraceLine("api", "VirtualAlloc")
        .Hex("address", reinterpret_cast<uintptr_t>(Region))("size", 4096)
        .Hex("protect", PAGE_READWRITE | PAGE_GUARD)("result", Page ? "ok" : "failed");
    if (!Page) {
        VirtualFree(Region, 0, MEM_RELEASE);
        return false;
    }
    MEMORY_BASIC_INFORMATION Info{};
    VirtualQuery(Region, &Info, sizeof Info);
    if (Info.Protect & PAGE_GUARD) {
        // The page was committed as asked: take the guard off before writing.
        DWORD Old = 0;
        VirtualProtect(Region, 4096, PAGE_READWRITE, &Old);
        Info.RegionSize = 4096;
    }
    g_arena = static_cast<unsigned char*>(Region);
    g_arenaCommitted = Info.State == MEM_COMMIT ? Info.RegionSize : 4096;
    return true;
}

}  // namespace

bool EnsureWindowClasses(WNDPROC StageProc, WNDPROC NoticeProc, WNDPROC NotifyProc, WNDPROC SoundProc) {
    AcquireSRWLockExclusive(&g_classLock);
    if (!g_classesRegistered) {
        HINSTANCE Instance = ModuleInstance();
        WNDCLASSEXW Stage{};
        Stage.cbSize = sizeof Stage;
        Stage.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
        Stage.lpfnWndProc = StageProc;
        Stage.hInstance = Instance;
        Stage.lpszClassName = kStageClass;
        ATOM StageAtom = RegisterClassExW(&Stage);
        TraceLine("api", "RegisterClassExW")("class", std::wstring_view(kStageClass))("result",
                                                                                      StageAtom ? "ok" : "failed");

        WNDCLASSW Notice{};
        Notice.lpfnWndProc = NoticeProc;
        Notice.hInstance = Instance;
        Notice.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        Notice.lpszClassName = kNoticeClass;
        ATOM NoticeAtom = RegisterClassW(&Notice);
        TraceLine("api", "RegisterClassW")("class", std::wstring_view(kNoticeClass))("result",
                                                                                     NoticeAtom ? "ok" : "failed");

        WNDCLASSA Notify{};
        Notify.lpfnWndProc = NotifyProc;
        Notify.hInstance = Instance;
        Notify.lpszClassName = kNotifyClass;
        ATOM NotifyAtom = RegisterClassA(&Notify);
        TraceLine("api", "RegisterClassA")("class", std::string_view(kNotifyClass))("result",
                                                                                    NotifyAtom ? "ok" : "failed");

        WNDCLASSEXA Sound{};
        Sound.cbSize = sizeof Sound;
        Sound.lpfnWndProc = SoundProc;
        Sound.hInstance = Instance;
        Sound.lpszClassName = kSoundClass;
        ATOM SoundAtom = RegisterClassExA(&Sound);
        TraceLine("api", "RegisterClassExA")("class", std::string_view(kSoundClass))("result",
                                                                                     SoundAtom ? "ok" : "failed");

        g_classesRegistered = StageAtom && NoticeAtom && NotifyAtom && SoundAtom;
    }
    bool Result = g_classesRegistered;
    ReleaseSRWLockExclusive(&g_classLock);
    return Result;
}

void UnregisterWindowClasses() {
    AcquireSRWLockExclusive(&g_classLock);
    if (g_classesRegistered) {
        HINSTANCE Instance = ModuleInstance();
        UnregisterClassW(kStageClass, Instance);
        UnregisterClassW(kNoticeClass, Instance);
        UnregisterClassA(kNotifyClass, Instance);
        UnregisterClassA(kSoundClass, Instance);
        g_classesRegistered = false;
    }
    ReleaseSRWLockExclusive(&g_classLock);
}

bool WindowThunk::Create(void* Object, LRESULT(CALLBACK* Target)(HWND, UINT, WPARAM, LPARAM)) {
    AcquireSRWLockExclusive(&g_arenaLock);
    unsigned char* Slot = nullptr;
    if (g_freeSlots) {
        Slot = g_freeSlots;
        std::memcpy(&g_freeSlots, Slot, sizeof g_freeSlots);
    } else if (PrepareArena() && g_arenaUsed + kThunkSize <= g_arenaCommitted) {
        Slot = g_arena + g_arenaUsed;
        g_arenaUsed += kThunkSize;
    }
    ReleaseSRWLockExclusive(&g_arenaLock);
    if (!Slot) return false;

    // mov dword ptr [esp+4], Object ; jmp Target
    unsigned char Code[kThunkSize] = {0xC7, 0x44, 0x24, 0x04, 0, 0, 0, 0, 0xE9, 0, 0, 0, 0, 0xCC, 0xCC, 0xCC};
    auto ObjectValue = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Object));
    auto Jump = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Target) - reinterpret_cast<uintptr_t>(Slot + 13));
    std::memcpy(Code + 4, &ObjectValue, 4);
    std::memcpy(Code + 9, &Jump, 4);
    std::memcpy(Slot, Code, sizeof Code);
    BOOL Flushed = FlushInstructionCache(GetCurrentProcess(), Slot, kThunkSize);
    TraceLine("api", "FlushInstructionCache")
        .Hex("address", reinterpret_cast<uintptr_t>(Slot))("size", kThunkSize)("result", Flushed ? "ok" : "failed");

    MEMORY_BASIC_INFORMATION Info{};
    VirtualQuery(Slot, &Info, sizeof Info);
    const DWORD Executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    if (!(Info.Protect & Executable)) {
        // Written code must be executable before it runs, also where nobody
        // made the page so when its cache was flushed.
        DWORD Old = 0;
        VirtualProtect(Slot, kThunkSize, PAGE_EXECUTE_READWRITE, &Old);
    }
    code_ = Slot;
    return true;
}

WindowThunk::~WindowThunk() {
    if (!code_) return;
    AcquireSRWLockExclusive(&g_arenaLock);
    std::memcpy(code_, &g_freeSlots, sizeof g_freeSlots);
    g_freeSlots = code_;
    ReleaseSRWLockExclusive(&g_arenaLock);
}

void ReleaseThunkArena() {
    AcquireSRWLockExclusive(&g_arenaLock);
    if (g_arena) VirtualFree(g_arena, 0, MEM_RELEASE);
    g_arena = nullptr;
    g_freeSlots = nullptr;
    g_arenaUsed = g_arenaCommitted = 0;
    ReleaseSRWLockExclusive(&g_arenaLock);
}

HMENU LoadContextMenu() {
    HMENU Menu = LoadMenuA(ModuleInstance(), MAKEINTRESOURCEA(IDM_MINIFLASH_CONTEXT));
    TraceLine("api", "LoadMenuA")("id", IDM_MINIFLASH_CONTEXT)("result", Menu ? "ok" : "failed");
    return Menu;
}

HCURSOR StageCursor() {
    // Loaded on every use: the system (or the host) keeps one handle per cursor.
    HCURSOR Cursor = LoadCursorA(ModuleInstance(), MAKEINTRESOURCEA(IDC_MINIFLASH_HAND));
    static bool g_traced = false;
    if (!g_traced) {
        g_traced = true;
        TraceLine("api", "LoadCursorA")("id", IDC_MINIFLASH_HAND)("result", Cursor ? "ok" : "failed");
    }
    return Cursor;
}

UINT ShowPopupMenu(HMENU Menu, HWND Owner, POINT ScreenPoint) {
    HMENU Popup = GetSubMenu(Menu, 0);
    int Items = GetMenuItemCount(Popup);
    UINT Command = static_cast<UINT>(
        TrackPopupMenu(Popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, ScreenPoint.x, ScreenPoint.y, 0, Owner, nullptr));
    TraceLine("api", "TrackPopupMenu")("items", Items)("command", Command);
    DestroyMenu(Menu);
    return Command;
}

GetFileSizeExFunction LookUpGetFileSizeEx() {
    FARPROC Function = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFileSizeEx");
    TraceLine("api", "GetProcAddress")("name", "GetFileSizeEx")("result", Function ? "ok" : "missing");
    return reinterpret_cast<GetFileSizeExFunction>(reinterpret_cast<void*>(Function));
}

SetFilePointerExFunction LookUpSetFilePointerEx() {
    FARPROC Function = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetFilePointerEx");
    TraceLine("api", "GetProcAddress")("name", "SetFilePointerEx")("result", Function ? "ok" : "missing");
    return reinterpret_cast<SetFilePointerExFunction>(reinterpret_cast<void*>(Function));
}

}  // namespace miniflash
