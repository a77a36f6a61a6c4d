// Maps modules from memory with the player's loader and loads the same files
// with the system's LoadLibrary, in one run, and prints the time of each and
// their ratio (the goal: the player's loader no slower than the system's).
//   bench_loader [module.dll ...]     default: the modules copied beside the program
#include <windows.h>

#include "../clock.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/stream.h"
#include "unit/code_provider.h"

namespace {

using namespace tessaly;
using bench::Now;

constexpr int kRounds = 200;

std::vector<uint8_t> ReadWholeFile(const std::wstring& Path) {
    TFileStream file(Path, TFileMode::OpenRead);
    std::vector<uint8_t> bytes(static_cast<size_t>(file.GetSize()));
    file.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

// Milliseconds per map and unmap of Bytes with the player's loader and table.
double MapFromMemory(const std::vector<uint8_t>& Bytes) {
    double start = Now();
    for (int i = 0; i < kRounds; ++i) {
        TMemoryViewStream stream(Bytes.data(), Bytes.size());
        TFlashOCXLoader loader;
        loader.LoadFromStream(stream);
    }
    return (Now() - start) * 1000 / kRounds;
}

// Milliseconds per LoadLibrary and FreeLibrary of Path.
double LoadWithSystem(const std::wstring& Path) {
    double start = Now();
    for (int i = 0; i < kRounds; ++i) {
        HMODULE module = LoadLibraryW(Path.c_str());
        if (module == nullptr) return -1;
        FreeLibrary(module);
    }
    return (Now() - start) * 1000 / kRounds;
}

std::wstring BesideProgram(const std::wstring& Name) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1) + Name;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> modules;
    for (int i = 1; i < argc; ++i) modules.push_back(argv[i]);
    if (modules.empty()) {
        for (const wchar_t* name : {L"zlib_bench.dll", L"libstdcxx_bench.dll", L"libstdcxx_stripped_bench.dll",
                                    L"fx_hooks.dll", L"fx_com.dll"}) {
            modules.push_back(BesideProgram(name));
        }
    }

    std::printf("%-40s %12s %12s %8s\n", "module", "memory ms", "system ms", "ratio");
    for (const std::wstring& path : modules) {
        std::string name(path.begin(), path.end());
        name = name.substr(name.find_last_of("\\/") + 1);
        if (GetModuleHandleW(path.c_str()) != nullptr) {
            std::printf("%-40s already loaded by the system: no anchor\n", name.c_str());
            continue;
        }
        try {
            std::vector<uint8_t> bytes = ReadWholeFile(path);
            // One round of each first, so that neither pays for the file cache alone.
            MapFromMemory(bytes);
            LoadWithSystem(path);
            double memory = MapFromMemory(bytes);
            double system = LoadWithSystem(path);
            if (system <= 0) {
                std::printf("%-40s LoadLibrary failed\n", name.c_str());
                continue;
            }
            std::printf("%-40s %12.4f %12.4f %8.2f\n", name.c_str(), memory, system, memory / system);
        } catch (const std::exception& error) {
            std::printf("%-40s %s\n", name.c_str(), error.what());
        }
    }
    return 0;
}
