#include "isolation/window_class_hooks.h"

#include "base/barrier.h"
#include "base/strings.h"
#include "isolation/unit_state.h"

namespace tessaly {

namespace {

// Registers a copy of the caller's record under the player's name; ANSI
// records. Without the map nothing is registered.
template <typename Record>
ATOM RegisterAnsi(const Record* Caller, ATOM(WINAPI* Register)(const Record*)) {
    if (Caller == nullptr || IsNumberName(Caller->lpszClassName)) return Register(Caller);
    TUnitState* State = InstalledUnitState();
    if (State == nullptr || State->ClassNameMap == nullptr) return 0;
    Record Copy = *Caller;
    Copy.hInstance = HostInstance();
    std::string Registered = RegisteredClassName(Caller->lpszClassName);
    Copy.lpszClassName = Registered.c_str();
    State->ClassNameMap->SetValue(AnsiToWide(Caller->lpszClassName), AnsiToWide(Registered));
    UnregisterClassA(Registered.c_str(), Copy.hInstance);
    return Register(&Copy);
}

// The same for wide records: the name is formatted in the ANSI code page.
template <typename Record>
ATOM RegisterWide(const Record* Caller, ATOM(WINAPI* Register)(const Record*)) {
    if (Caller == nullptr || IsNumberName(Caller->lpszClassName)) return Register(Caller);
    TUnitState* State = InstalledUnitState();
    if (State == nullptr || State->ClassNameMap == nullptr) return 0;
    Record Copy = *Caller;
    Copy.hInstance = HostInstance();
    std::wstring Registered = AnsiToWide(RegisteredClassName(WideToAnsi(Caller->lpszClassName)));
    Copy.lpszClassName = Registered.c_str();
    State->ClassNameMap->SetValue(Caller->lpszClassName, Registered);
    UnregisterClassW(Registered.c_str(), Copy.hInstance);
    return Register(&Copy);
}

}  // namespace

void TMapString2String::SetValue(const std::wstring& Key, const std::wstring& Value) {
    for (TStringPair& Pair : pairs_) {
        if (lstrcmpiW(Pair.Key.c_str(), Key.c_str()) == 0) {
            Pair.Value = Value;
            return;
        }
    }
    pairs_.push_back({Key, Value});
}

bool TMapString2String::TryGetValue(const std::wstring& Key, std::wstring& Value) const {
    for (const TStringPair& Pair : pairs_) {
        if (lstrcmpiW(Pair.Key.c_str(), Key.c_str()) == 0) {
            Value = Pair.Value;
            return true;
        }
    }
    return false;
}

HINSTANCE HostInstance() {
    static const HINSTANCE kInstance = [] {
        HMODULE Module = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&HostInstance), &Module);
        return static_cast<HINSTANCE>(Module);
    }();
    return kInstance;
}

std::string RegisteredClassName(const std::string& RequestedName) {
    // The state's address tells the classes of this player from those of any
    // other copy in the process (the module's own name would collide with an
    // installed Flash control's).
    auto Number = static_cast<int32_t>(reinterpret_cast<intptr_t>(InstalledUnitState()));
    return Format("KAVX_%s_%d", RequestedName.c_str(), Number);
}

ATOM WINAPI MyRegisterClassExA(const WNDCLASSEXA* Class) {
    return Barrier<ATOM>(0, [&]() -> ATOM { return RegisterAnsi(Class, &RegisterClassExA); });
}

ATOM WINAPI MyRegisterClassA(const WNDCLASSA* Class) {
    return Barrier<ATOM>(0, [&]() -> ATOM { return RegisterAnsi(Class, &RegisterClassA); });
}

ATOM WINAPI MyRegisterClassExW(const WNDCLASSEXW* Class) {
    return Barrier<ATOM>(0, [&]() -> ATOM { return RegisterWide(Class, &RegisterClassExW); });
}

ATOM WINAPI MyRegisterClassW(const WNDCLASSW* Class) {
    return Barrier<ATOM>(0, [&]() -> ATOM { return RegisterWide(Class, &RegisterClassW); });
}

// A class name the module registered becomes the registered one; without the
// map no window is made.
HWND WINAPI MyCreateWindowExA(DWORD ExStyle, LPCSTR ClassName, LPCSTR WindowName, DWORD Style, int X, int Y, int Width,
                              int Height, HWND Parent, HMENU Menu, HINSTANCE Instance, LPVOID Param) {
    return Barrier<HWND>(nullptr, [&]() -> HWND {
        if (Instance != nullptr) Instance = HostInstance();
        std::string Registered;
        if (!IsNumberName(ClassName)) {
            TUnitState* State = InstalledUnitState();
            if (State == nullptr || State->ClassNameMap == nullptr) return nullptr;
            std::wstring Value;
            if (State->ClassNameMap->TryGetValue(AnsiToWide(ClassName), Value)) {
                Registered = WideToAnsi(Value);
                ClassName = Registered.c_str();
            }
        }
        return CreateWindowExA(ExStyle, ClassName, WindowName, Style, X, Y, Width, Height, Parent, Menu, Instance,
                               Param);
    });
}

HWND WINAPI MyCreateWindowExW(DWORD ExStyle, LPCWSTR ClassName, LPCWSTR WindowName, DWORD Style, int X, int Y,
                              int Width, int Height, HWND Parent, HMENU Menu, HINSTANCE Instance, LPVOID Param) {
    return Barrier<HWND>(nullptr, [&]() -> HWND {
        if (Instance != nullptr) Instance = HostInstance();
        std::wstring Registered;
        if (!IsNumberName(ClassName)) {
            TUnitState* State = InstalledUnitState();
            if (State == nullptr || State->ClassNameMap == nullptr) return nullptr;
            if (State->ClassNameMap->TryGetValue(ClassName, Registered)) ClassName = Registered.c_str();
        }
        return CreateWindowExW(ExStyle, ClassName, WindowName, Style, X, Y, Width, Height, Parent, Menu, Instance,
                               Param);
    });
}

}  // namespace tessaly
