// A fake Flash object whose generation is a parameter: it answers IOleObject,
// and IShockwaveFlash with the function table of its generation, recording
// every member call with its arguments.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <wrl/client.h>

#include <set>
#include <string>
#include <vector>

namespace tessaly::test {

// What a fake answers and what it was asked; outlives the fake.
struct FlashScript {
    explicit FlashScript(int Major) : Major(Major) {}

    int Major;
    // Every call in order, as "put_Quality(7)", "get_Movie", "FlashVersion".
    std::vector<std::wstring> Calls;
    // Members (by name) that answer E_FAIL.
    std::set<std::wstring> Refused;
    // False: QueryInterface refuses IShockwaveFlash.
    bool Scriptable = true;
    // The answers of the getters, by type.
    long Number = 42;
    VARIANT_BOOL Flag = VARIANT_FALSE;
    std::wstring Text = L"answer";
    double Real = 2.5;
    std::wstring FullScreen = L"true";
    // Fakes alive; a test that releases its references expects 0.
    int Live = 0;

    // Calls other than FlashVersion.
    std::vector<std::wstring> Members() const;
    int VersionQueries() const;
    void Clear() { Calls.clear(); }
};

// A new fake of generation Script.Major (4 and 5 get their older tables).
Microsoft::WRL::ComPtr<IOleObject> MakeFakeFlash(FlashScript& Script);

}  // namespace tessaly::test
