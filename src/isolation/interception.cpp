#include "isolation/interception.h"

#include <cstdint>
#include <cstring>

#include "base/strings.h"
#include "isolation/cursor_menu_hooks.h"
#include "isolation/file_hooks.h"
#include "isolation/memory_hooks.h"
#include "isolation/moniker_hooks.h"
#include "isolation/sound_hooks.h"
#include "isolation/window_class_hooks.h"

namespace tessaly {

namespace {

template <typename F>
void* Entry(F Function) {
    return reinterpret_cast<void*>(Function);
}

const std::array<TInterception, 24> kTable = {{
    {"CreateURLMoniker", Entry(&MyCreateURLMoniker)},
    {"RegisterClassExA", Entry(&MyRegisterClassExA)},
    {"RegisterClassA", Entry(&MyRegisterClassA)},
    {"RegisterClassExW", Entry(&MyRegisterClassExW)},
    {"RegisterClassW", Entry(&MyRegisterClassW)},
    {"CreateWindowExA", Entry(&MyCreateWindowExA)},
    {"CreateWindowExW", Entry(&MyCreateWindowExW)},
    {"LoadCursorA", Entry(&MyLoadCursorA)},
    {"LoadMenuA", Entry(&MyLoadMenuA)},
    {"waveOutWrite", Entry(&MyWaveOutWrite)},
    {"waveOutOpen", Entry(&MyWaveOutOpen)},
    {"waveOutClose", Entry(&MyWaveOutClose)},
    {"FlushInstructionCache", Entry(&MyFlushInstructionCache)},
    {"CreateFileA", Entry(&MyCreateFileA)},
    {"VirtualAlloc", Entry(&MyVirtualAlloc)},
    {"ReadFile", Entry(&MyReadFile)},
    {"CloseHandle", Entry(&MyCloseHandle)},
    {"GetFileSize", Entry(&MyGetFileSize)},
    {"GetFileSizeEx", Entry(&MyGetFileSizeEx)},
    {"SetFilePointer", Entry(&MySetFilePointer)},
    {"SetFilePointerEx", Entry(&MySetFilePointerEx)},
    {"CreateFileW", Entry(&MyCreateFileW)},
    {"GetProcAddress", Entry(&MyGetProcAddress)},
    {"TrackPopupMenu", Entry(&MyTrackPopupMenu)},
}};

}  // namespace

const std::array<TInterception, 24>& InterceptionTable() { return kTable; }

void* FindReplacement(const char* ProcName) {
    if (IsNumberName(ProcName)) return nullptr;
    for (const TInterception& Entry : kTable) {
        if (std::strcmp(ProcName, Entry.Name) == 0) return Entry.Replacement;
    }
    return nullptr;
}

}  // namespace tessaly
