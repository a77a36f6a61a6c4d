// Maps modules from memory with the player's loader and loads the same files
// with the system's LoadLibrary, in one run, and prints the time of each and
// their ratio (the goal: the player's loader no slower than the system's).
//   bench_loader [module.dll ...]     default: the modules copied beside the program
#include <windows.h>

#include "../clock.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/pe_image.h"
#include "base/stream.h"
#include "unit/code_provider.h"

namespace {

using namespace tessaly;
using bench::Now;

constexpr int kRounds = 200;

std::vector<uint8_t> ReadWholeFile(const std::wstring& Path) {
    TFileStream File(Path, TFileMode::OpenRead);
    std::vector<uint8_t> Bytes(static_cast<size_t>(File.GetSize()));
    File.ReadBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    return Bytes;
}

// Milliseconds per map and unmap of Bytes with the player's loader and table.
double MapFromMemory(const std::vector<uint8_t>& Bytes) {
    double Start = Now();
    for (int I = 0; I < kRounds; ++I) {
        TMemoryViewStream Stream(Bytes.data(), Bytes.size());
        TFlashOCXLoader Loader;
        Loader.LoadFromStream(Stream);
    }
    return (Now() - Start) * 1000 / kRounds;
}

// Milliseconds per eager copy alone: memory committed for the image and the
// file's bytes copied into it, as the loader's first step does before it
// relocates and binds (the image's size from its headers).
double CopyAlone(const std::vector<uint8_t>& Bytes) {
    pe::PeHeaders Headers;
    if (pe::ReadHeaders(Bytes, Headers) != pe::PeError::None) return -1;
    double Start = Now();
    for (int I = 0; I < kRounds; ++I) {
        auto* Image = static_cast<uint8_t*>(VirtualAlloc(nullptr, Headers.SizeOfImage, MEM_COMMIT, PAGE_READWRITE));
        if (Image == nullptr) return -1;
        pe::MapSections(Bytes, Headers, {Image, Headers.SizeOfImage});
        VirtualFree(Image, 0, MEM_RELEASE);
    }
    return (Now() - Start) * 1000 / kRounds;
}

// Milliseconds per LoadLibrary and FreeLibrary of Path.
double LoadWithSystem(const std::wstring& Path) {
    double Start = Now();
    for (int I = 0; I < kRounds; ++I) {
        HMODULE Module = LoadLibraryW(Path.c_str());
        if (Module == nullptr) return -1;
        FreeLibrary(Module);
    }
    return (Now() - Start) * 1000 / kRounds;
}

std::wstring BesideProgram(const std::wstring& Name) {
    wchar_t Path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, Path, MAX_PATH);
    std::wstring Folder(Path);
    return Folder.substr(0, Folder.find_last_of(L"\\/") + 1) + Name;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> Modules;
    for (int I = 1; I < argc; ++I) Modules.push_back(argv[I]);
    if (Modules.empty()) {
        for (const wchar_t* Name : {L"zlib_bench.dll", L"libstdcxx_bench.dll", L"libstdcxx_stripped_bench.dll",
                                    L"fx_hooks.dll", L"fx_com.dll", L"miniflash_large.dll"}) {
            Modules.push_back(BesideProgram(Name));
        }
    }

    std::printf("%-32s %10s %10s %8s %14s\n", "module", "memory ms", "system ms", "ratio", "of it copying");
    for (const std::wstring& Path : Modules) {
        std::string Name(Path.begin(), Path.end());
        Name = Name.substr(Name.find_last_of("\\/") + 1);
        if (GetModuleHandleW(Path.c_str()) != nullptr) {
            std::printf("%-40s already loaded by the system: no anchor\n", Name.c_str());
            continue;
        }
        try {
            std::vector<uint8_t> Bytes = ReadWholeFile(Path);
            // One round of each first, so that neither pays for the file cache alone.
            MapFromMemory(Bytes);
            LoadWithSystem(Path);
            double Memory = MapFromMemory(Bytes);
            double System = LoadWithSystem(Path);
            if (System <= 0) {
                std::printf("%-40s LoadLibrary failed\n", Name.c_str());
                continue;
            }
            const double Copy = CopyAlone(Bytes);
            std::printf("%-32s %10.4f %10.4f %8.2f %8.4f = %.2f\n", Name.c_str(), Memory, System, Memory / System, Copy,
                        Copy / Memory);
        } catch (const std::exception& Error) {
            std::printf("%-40s %s\n", Name.c_str(), Error.what());
        }
    }
    return 0;
}
