/*
 * Maps the names of 24 system functions to the player's replacements and answers lookups by name.
 * Each entry's address passes through Checked, which compares the replacement's type with the
 * system declaration's type at compile time, so a signature mismatch stops the build.
 * FindReplacement scans kTable in order and returns the replacement of the first exact match.
 * InterceptionTable exposes the same array read-only.
 */
#include "isolation/interception.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/strings.h"
#include "isolation/cursor_menu_hooks.h"
#include "isolation/file_hooks.h"
#include "isolation/memory_hooks.h"
#include "isolation/moniker_hooks.h"
#include "isolation/sound_hooks.h"
#include "isolation/window_class_hooks.h"

namespace tessaly {

namespace {

// The replacement's address, once its type is the system function's own
// (parameters, result and calling convention): the one check of all 24.
template <typename System, typename Replacement>
void* Checked(Replacement* Function) {
    // A mismatch in any parameter, in the result or in the calling convention fails compilation
    // here, so the cast below only ever sees a matching function.
    static_assert(std::is_same_v<System, Replacement>, "a replacement must have its system function's signature");
    return reinterpret_cast<void*>(Function);
}

// The count 24 appears in this declaration, in InterceptionTable and in the header, so adding a
// name means changing all three. The 24 names here are distinct.
const std::array<TInterception, 24> kTable = {{
    {"CreateURLMoniker", Checked<decltype(::CreateURLMoniker)>(&MyCreateURLMoniker)},
    {"RegisterClassExA", Checked<decltype(::RegisterClassExA)>(&MyRegisterClassExA)},
    {"RegisterClassA", Checked<decltype(::RegisterClassA)>(&MyRegisterClassA)},
    {"RegisterClassExW", Checked<decltype(::RegisterClassExW)>(&MyRegisterClassExW)},
    {"RegisterClassW", Checked<decltype(::RegisterClassW)>(&MyRegisterClassW)},
    {"CreateWindowExA", Checked<decltype(::CreateWindowExA)>(&MyCreateWindowExA)},
    {"CreateWindowExW", Checked<decltype(::CreateWindowExW)>(&MyCreateWindowExW)},
    {"LoadCursorA", Checked<decltype(::LoadCursorA)>(&MyLoadCursorA)},
    {"LoadMenuA", Checked<decltype(::LoadMenuA)>(&MyLoadMenuA)},
    {"waveOutWrite", Checked<decltype(::waveOutWrite)>(&MyWaveOutWrite)},
    {"waveOutOpen", Checked<decltype(::waveOutOpen)>(&MyWaveOutOpen)},
    {"waveOutClose", Checked<decltype(::waveOutClose)>(&MyWaveOutClose)},
    {"FlushInstructionCache", Checked<decltype(::FlushInstructionCache)>(&MyFlushInstructionCache)},
    {"CreateFileA", Checked<decltype(::CreateFileA)>(&MyCreateFileA)},
    {"VirtualAlloc", Checked<decltype(::VirtualAlloc)>(&MyVirtualAlloc)},
    {"ReadFile", Checked<decltype(::ReadFile)>(&MyReadFile)},
    {"CloseHandle", Checked<decltype(::CloseHandle)>(&MyCloseHandle)},
    {"GetFileSize", Checked<decltype(::GetFileSize)>(&MyGetFileSize)},
    {"GetFileSizeEx", Checked<decltype(::GetFileSizeEx)>(&MyGetFileSizeEx)},
    {"SetFilePointer", Checked<decltype(::SetFilePointer)>(&MySetFilePointer)},
    {"SetFilePointerEx", Checked<decltype(::SetFilePointerEx)>(&MySetFilePointerEx)},
    {"CreateFileW", Checked<decltype(::CreateFileW)>(&MyCreateFileW)},
    {"GetProcAddress", Checked<decltype(::GetProcAddress)>(&MyGetProcAddress)},
    {"TrackPopupMenu", Checked<decltype(::TrackPopupMenu)>(&MyTrackPopupMenu)},
}};

}  // namespace

// Returns the same static array that FindReplacement searches.
const std::array<TInterception, 24>& InterceptionTable() { return kTable; }

void* FindReplacement(const char* ProcName) {
    // An ordinal arrives as a small integer in the pointer, so it is refused before strcmp would
    // read it as a string.
    if (IsNumberName(ProcName)) return nullptr;
    for (const TInterception& Entry : kTable) {
        // An exact, case-sensitive comparison; the first matching entry in table order is
        // returned.
        if (std::strcmp(ProcName, Entry.Name) == 0) return Entry.Replacement;
    }
    return nullptr;
}

}  // namespace tessaly
