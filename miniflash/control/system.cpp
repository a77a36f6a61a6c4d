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

SRWLOCK ClassLock = SRWLOCK_INIT;
bool ClassesRegistered = false;

// Thunks live in one reserved region whose first page is committed as a
// guard page at a chosen address; slots are handed out from that page.
constexpr SIZE_T kArenaReserve = 64 * 1024;
constexpr SIZE_T kThunkSize = 16;
SRWLOCK ArenaLock = SRWLOCK_INIT;
unsigned char* Arena = nullptr;
SIZE_T ArenaCommitted = 0;
SIZE_T ArenaUsed = 0;
unsigned char* FreeSlots = nullptr;  // released thunks, linked through their first bytes

bool PrepareArena() {
    if (Arena) return true;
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
    Arena = static_cast<unsigned char*>(Region);
    ArenaCommitted = Info.State == MEM_COMMIT ? Info.RegionSize : 4096;
    return true;
}

}  // namespace

bool EnsureWindowClasses(WNDPROC StageProc, WNDPROC NoticeProc, WNDPROC NotifyProc, WNDPROC SoundProc) {
    AcquireSRWLockExclusive(&ClassLock);
    if (!ClassesRegistered) {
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

        ClassesRegistered = StageAtom && NoticeAtom && NotifyAtom && SoundAtom;
    }
    bool Result = ClassesRegistered;
    ReleaseSRWLockExclusive(&ClassLock);
    return Result;
}

void UnregisterWindowClasses() {
    AcquireSRWLockExclusive(&ClassLock);
    if (ClassesRegistered) {
        HINSTANCE Instance = ModuleInstance();
        UnregisterClassW(kStageClass, Instance);
        UnregisterClassW(kNoticeClass, Instance);
        UnregisterClassA(kNotifyClass, Instance);
        UnregisterClassA(kSoundClass, Instance);
        ClassesRegistered = false;
    }
    ReleaseSRWLockExclusive(&ClassLock);
}

bool WindowThunk::Create(void* Object, LRESULT(CALLBACK* Target)(HWND, UINT, WPARAM, LPARAM)) {
    AcquireSRWLockExclusive(&ArenaLock);
    unsigned char* Slot = nullptr;
    if (FreeSlots) {
        Slot = FreeSlots;
        std::memcpy(&FreeSlots, Slot, sizeof FreeSlots);
    } else if (PrepareArena() && ArenaUsed + kThunkSize <= ArenaCommitted) {
        Slot = Arena + ArenaUsed;
        ArenaUsed += kThunkSize;
    }
    ReleaseSRWLockExclusive(&ArenaLock);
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
    AcquireSRWLockExclusive(&ArenaLock);
    std::memcpy(code_, &FreeSlots, sizeof FreeSlots);
    FreeSlots = code_;
    ReleaseSRWLockExclusive(&ArenaLock);
}

void ReleaseThunkArena() {
    AcquireSRWLockExclusive(&ArenaLock);
    if (Arena) VirtualFree(Arena, 0, MEM_RELEASE);
    Arena = nullptr;
    FreeSlots = nullptr;
    ArenaUsed = ArenaCommitted = 0;
    ReleaseSRWLockExclusive(&ArenaLock);
}

HMENU LoadContextMenu() {
    HMENU Menu = LoadMenuA(ModuleInstance(), MAKEINTRESOURCEA(IDM_MINIFLASH_CONTEXT));
    TraceLine("api", "LoadMenuA")("id", IDM_MINIFLASH_CONTEXT)("result", Menu ? "ok" : "failed");
    return Menu;
}

HCURSOR StageCursor() {
    // Loaded on every use: the system (or the host) keeps one handle per cursor.
    HCURSOR Cursor = LoadCursorA(ModuleInstance(), MAKEINTRESOURCEA(IDC_MINIFLASH_HAND));
    static bool Traced = false;
    if (!Traced) {
        Traced = true;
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
