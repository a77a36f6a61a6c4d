#include "isolation/window_class_hooks.h"

#include <type_traits>

#include "base/barrier.h"
#include "base/errors.h"
#include "base/strings.h"
#include "isolation/unit_state.h"

namespace tessaly {

static_assert(std::is_same_v<decltype(&MyRegisterClassExA), decltype(&::RegisterClassExA)>);
static_assert(std::is_same_v<decltype(&MyRegisterClassA), decltype(&::RegisterClassA)>);
static_assert(std::is_same_v<decltype(&MyRegisterClassExW), decltype(&::RegisterClassExW)>);
static_assert(std::is_same_v<decltype(&MyRegisterClassW), decltype(&::RegisterClassW)>);
static_assert(std::is_same_v<decltype(&MyCreateWindowExA), decltype(&::CreateWindowExA)>);
static_assert(std::is_same_v<decltype(&MyCreateWindowExW), decltype(&::CreateWindowExW)>);

namespace {

TMapString2String& Map() {
    TUnitState* State = InstalledUnitState();
    if (State == nullptr || State->ClassNameMap == nullptr) throw Exception("ClassNameMap is not created");
    return *State->ClassNameMap;
}

// Registers a copy of the caller's record under the player's name; ANSI records.
template <typename Record>
ATOM RegisterAnsi(const Record* Caller, ATOM(WINAPI* Register)(const Record*)) {
    if (Caller == nullptr || IsNumberName(Caller->lpszClassName)) return Register(Caller);
    Record Copy = *Caller;
    Copy.hInstance = HostInstance();
    std::string Registered = RegisteredClassName(Caller->lpszClassName);
    Copy.lpszClassName = Registered.c_str();
    Map().SetValue(AnsiToWide(Caller->lpszClassName), AnsiToWide(Registered));
    UnregisterClassA(Registered.c_str(), Copy.hInstance);
    return Register(&Copy);
}

// The same for wide records: the name is formatted in the ANSI code page.
template <typename Record>
ATOM RegisterWide(const Record* Caller, ATOM(WINAPI* Register)(const Record*)) {
    if (Caller == nullptr || IsNumberName(Caller->lpszClassName)) return Register(Caller);
    Record Copy = *Caller;
    Copy.hInstance = HostInstance();
    std::wstring Registered = AnsiToWide(RegisteredClassName(WideToAnsi(Caller->lpszClassName)));
    Copy.lpszClassName = Registered.c_str();
    Map().SetValue(Caller->lpszClassName, Registered);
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

ATOM WINAPI MyRegisterClassExA(const WNDCLASSEXA* Lpwcx) {
    return Barrier<ATOM>(0, [&]() -> ATOM { return RegisterAnsi(Lpwcx, &RegisterClassExA); });
}

ATOM WINAPI MyRegisterClassA(const WNDCLASSA* LpWndClass) {
    return Barrier<ATOM>(0, [&]() -> ATOM { return RegisterAnsi(LpWndClass, &RegisterClassA); });
}

ATOM WINAPI MyRegisterClassExW(const WNDCLASSEXW* Lpwcx) {
    return Barrier<ATOM>(0, [&]() -> ATOM { return RegisterWide(Lpwcx, &RegisterClassExW); });
}

ATOM WINAPI MyRegisterClassW(const WNDCLASSW* LpWndClass) {
    return Barrier<ATOM>(0, [&]() -> ATOM { return RegisterWide(LpWndClass, &RegisterClassW); });
}

HWND WINAPI MyCreateWindowExA(DWORD DwExStyle, LPCSTR LpClassName, LPCSTR LpWindowName, DWORD DwStyle, int X, int Y,
                              int NWidth, int NHeight, HWND HWndParent, HMENU HMenu, HINSTANCE HInstance,
                              LPVOID LpParam) {
    return Barrier<HWND>(nullptr, [&]() -> HWND {
        if (HInstance != nullptr) HInstance = HostInstance();
        std::string Registered;
        std::wstring Value;
        if (!IsNumberName(LpClassName) && Map().TryGetValue(AnsiToWide(LpClassName), Value)) {
            Registered = WideToAnsi(Value);
            LpClassName = Registered.c_str();
        }
        return CreateWindowExA(DwExStyle, LpClassName, LpWindowName, DwStyle, X, Y, NWidth, NHeight, HWndParent, HMenu,
                               HInstance, LpParam);
    });
}

HWND WINAPI MyCreateWindowExW(DWORD DwExStyle, LPCWSTR LpClassName, LPCWSTR LpWindowName, DWORD DwStyle, int X, int Y,
                              int NWidth, int NHeight, HWND HWndParent, HMENU HMenu, HINSTANCE HInstance,
                              LPVOID LpParam) {
    return Barrier<HWND>(nullptr, [&]() -> HWND {
        if (HInstance != nullptr) HInstance = HostInstance();
        std::wstring Registered;
        if (!IsNumberName(LpClassName) && Map().TryGetValue(LpClassName, Registered)) LpClassName = Registered.c_str();
        return CreateWindowExW(DwExStyle, LpClassName, LpWindowName, DwStyle, X, Y, NWidth, NHeight, HWndParent, HMenu,
                               HInstance, LpParam);
    });
}

}  // namespace tessaly
