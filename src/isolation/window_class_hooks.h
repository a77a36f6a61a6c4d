// Window-class isolation: the module's classes are registered under the
// player's own names ("KAVX_%s_%d"), owned by the host module, and its window
// creations are translated through ClassNameMap.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tessaly {

struct TStringPair {
    std::wstring Key;
    std::wstring Value;
};

// Pairs in insertion order; keys compared without regard to case (lstrcmpiW),
// at most one pair per key. No lock of its own.
class TMapString2String {
  public:
    // Replaces the value of an equal key, or appends a pair.
    void SetValue(const std::wstring& Key, const std::wstring& Value);
    // The value of the equal key and true; false (Value untouched) when none.
    bool TryGetValue(const std::wstring& Key, std::wstring& Value) const;
    const std::vector<TStringPair>& Pairs() const { return pairs_; }

  private:
    std::vector<TStringPair> pairs_;
};

// The instance handle of the module that contains the player (the executable,
// or the library the player is linked into).
HINSTANCE HostInstance();

// "KAVX_<RequestedName>_<address of the installed unit state as a signed decimal>".
std::string RegisteredClassName(const std::string& RequestedName);

ATOM WINAPI MyRegisterClassExA(const WNDCLASSEXA* Class);
ATOM WINAPI MyRegisterClassA(const WNDCLASSA* Class);
ATOM WINAPI MyRegisterClassExW(const WNDCLASSEXW* Class);
ATOM WINAPI MyRegisterClassW(const WNDCLASSW* Class);

HWND WINAPI MyCreateWindowExA(DWORD ExStyle, LPCSTR ClassName, LPCSTR WindowName, DWORD Style, int X, int Y, int Width,
                              int Height, HWND Parent, HMENU Menu, HINSTANCE Instance, LPVOID Param);
HWND WINAPI MyCreateWindowExW(DWORD ExStyle, LPCWSTR ClassName, LPCWSTR WindowName, DWORD Style, int X, int Y,
                              int Width, int Height, HWND Parent, HMENU Menu, HINSTANCE Instance, LPVOID Param);

}  // namespace tessaly
