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
    TUnitState* state = InstalledUnitState();
    if (state == nullptr || state->ClassNameMap == nullptr) throw Exception("ClassNameMap is not created");
    return *state->ClassNameMap;
}

// Registers a copy of the caller's record under the player's name; ANSI records.
template <typename Record>
ATOM RegisterAnsi(const Record* Caller, ATOM(WINAPI* Register)(const Record*)) {
    if (Caller == nullptr || IsNumberName(Caller->lpszClassName)) return Register(Caller);
    Record copy = *Caller;
    copy.hInstance = HostInstance();
    std::string registered = RegisteredClassName(Caller->lpszClassName);
    copy.lpszClassName = registered.c_str();
    Map().SetValue(AnsiToWide(Caller->lpszClassName), AnsiToWide(registered));
    UnregisterClassA(registered.c_str(), copy.hInstance);
    return Register(&copy);
}

// The same for wide records: the name is formatted in the ANSI code page.
template <typename Record>
ATOM RegisterWide(const Record* Caller, ATOM(WINAPI* Register)(const Record*)) {
    if (Caller == nullptr || IsNumberName(Caller->lpszClassName)) return Register(Caller);
    Record copy = *Caller;
    copy.hInstance = HostInstance();
    std::wstring registered = AnsiToWide(RegisteredClassName(WideToAnsi(Caller->lpszClassName)));
    copy.lpszClassName = registered.c_str();
    Map().SetValue(Caller->lpszClassName, registered);
    UnregisterClassW(registered.c_str(), copy.hInstance);
    return Register(&copy);
}

}  // namespace

void TMapString2String::SetValue(const std::wstring& Key, const std::wstring& Value) {
    for (TStringPair& pair : pairs_) {
        if (lstrcmpiW(pair.Key.c_str(), Key.c_str()) == 0) {
            pair.Value = Value;
            return;
        }
    }
    pairs_.push_back({Key, Value});
}

bool TMapString2String::TryGetValue(const std::wstring& Key, std::wstring& Value) const {
    for (const TStringPair& pair : pairs_) {
        if (lstrcmpiW(pair.Key.c_str(), Key.c_str()) == 0) {
            Value = pair.Value;
            return true;
        }
    }
    return false;
}

HINSTANCE HostInstance() {
    static const HINSTANCE instance = [] {
        HMODULE module = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&HostInstance), &module);
        return static_cast<HINSTANCE>(module);
    }();
    return instance;
}

std::string RegisteredClassName(const std::string& RequestedName) {
    // The state's address tells the classes of this player from those of any
    // other copy in the process (the module's own name would collide with an
    // installed Flash control's).
    auto number = static_cast<int32_t>(reinterpret_cast<intptr_t>(InstalledUnitState()));
    return Format("KAVX_%s_%d", RequestedName.c_str(), number);
}

ATOM WINAPI MyRegisterClassExA(const WNDCLASSEXA* lpwcx) {
    return Barrier<ATOM>(0, [&]() -> ATOM { return RegisterAnsi(lpwcx, &RegisterClassExA); });
}

ATOM WINAPI MyRegisterClassA(const WNDCLASSA* lpWndClass) {
    return Barrier<ATOM>(0, [&]() -> ATOM { return RegisterAnsi(lpWndClass, &RegisterClassA); });
}

ATOM WINAPI MyRegisterClassExW(const WNDCLASSEXW* lpwcx) {
    return Barrier<ATOM>(0, [&]() -> ATOM { return RegisterWide(lpwcx, &RegisterClassExW); });
}

ATOM WINAPI MyRegisterClassW(const WNDCLASSW* lpWndClass) {
    return Barrier<ATOM>(0, [&]() -> ATOM { return RegisterWide(lpWndClass, &RegisterClassW); });
}

HWND WINAPI MyCreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                              int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                              LPVOID lpParam) {
    return Barrier<HWND>(nullptr, [&]() -> HWND {
        if (hInstance != nullptr) hInstance = HostInstance();
        std::string registered;
        std::wstring value;
        if (!IsNumberName(lpClassName) && Map().TryGetValue(AnsiToWide(lpClassName), value)) {
            registered = WideToAnsi(value);
            lpClassName = registered.c_str();
        }
        return CreateWindowExA(dwExStyle, lpClassName, lpWindowName, dwStyle, X, Y, nWidth, nHeight, hWndParent, hMenu,
                               hInstance, lpParam);
    });
}

HWND WINAPI MyCreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                              int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                              LPVOID lpParam) {
    return Barrier<HWND>(nullptr, [&]() -> HWND {
        if (hInstance != nullptr) hInstance = HostInstance();
        std::wstring registered;
        if (!IsNumberName(lpClassName) && Map().TryGetValue(lpClassName, registered)) lpClassName = registered.c_str();
        return CreateWindowExW(dwExStyle, lpClassName, lpWindowName, dwStyle, X, Y, nWidth, nHeight, hWndParent, hMenu,
                               hInstance, lpParam);
    });
}

}  // namespace tessaly
