/*
 * Test helpers for files and processes. They make unique temporary folders that delete themselves,
 * build repeatable byte patterns, and read or write whole files, throwing std::runtime_error on
 * failure. They also find the test program's folder, run a child program for its exit code, and
 * build a program image followed by a package with the format encoders.
 */
#include "support/fixtures.h"

#include <shellapi.h>

#include <stdexcept>

#include "package/format.h"

namespace tessaly::test {

TempDir::TempDir() {
    wchar_t Base[MAX_PATH];
    GetTempPathW(MAX_PATH, Base);
    // The counter is shared by all TempDir objects in the process and increased atomically, so
    // folders made at the same time get different numbers. Together with the process id, this
    // keeps names from colliding across test programs.
    static LONG g_counter = 0;
    for (;;) {
        path_ = std::wstring(Base) + L"tessaly-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(InterlockedIncrement(&g_counter));
        if (CreateDirectoryW(path_.c_str(), nullptr)) return;
        // A name left from an earlier run is skipped by trying the next counter value; any other
        // error ends the loop with an exception.
        if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot create a temporary folder");
    }
}

TempDir::~TempDir() {
    std::wstring From = path_ + L'\0';  // double NUL for SHFileOperation
    SHFILEOPSTRUCTW Operation{};
    Operation.wFunc = FO_DELETE;
    Operation.pFrom = From.c_str();
    Operation.fFlags = FOF_NO_UI;
    // The operation removes the folder with its contents. Its result is not checked, so a failure
    // leaves the folder behind without an error.
    SHFileOperationW(&Operation);
}

std::vector<uint8_t> Pattern(size_t Size, uint32_t Seed) {
    std::vector<uint8_t> Bytes(Size);
    // The seed is first mixed by a multiplication. Each byte is then bits 16 to 23 of a linear
    // congruential sequence: Seed 0 starts from 1, steps to 1103527590, and yields 198 as its
    // first byte.
    uint32_t State = Seed * 2654435761u + 1;
    for (auto& B : Bytes) {
        State = State * 1103515245u + 12345u;
        B = static_cast<uint8_t>(State >> 16);
    }
    return Bytes;
}

void WriteFileBytes(const std::wstring& Path, const std::vector<uint8_t>& Bytes) {
    HANDLE File = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (File == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create a fixture file");
    DWORD Written = 0;
    // An empty vector skips WriteFile; Written stays 0, which matches the size.
    BOOL Ok = Bytes.empty() || WriteFile(File, Bytes.data(), static_cast<DWORD>(Bytes.size()), &Written, nullptr);
    CloseHandle(File);
    if (!Ok || Written != Bytes.size()) throw std::runtime_error("cannot write a fixture file");
}

std::vector<uint8_t> ReadFileBytes(const std::wstring& Path) {
    HANDLE File = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (File == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open a fixture file");
    std::vector<uint8_t> Bytes(GetFileSize(File, nullptr));
    DWORD Read = 0;
    BOOL Ok = Bytes.empty() || ReadFile(File, Bytes.data(), static_cast<DWORD>(Bytes.size()), &Read, nullptr);
    CloseHandle(File);
    if (!Ok || Read != Bytes.size()) throw std::runtime_error("cannot read a fixture file");
    return Bytes;
}

std::wstring ProgramFolder() {
    wchar_t Path[MAX_PATH];
    DWORD Length = GetModuleFileNameW(nullptr, Path, MAX_PATH);
    std::wstring Folder(Path, Length);
    return Folder.substr(0, Folder.find_last_of(L"\\/"));
}

DWORD RunProgram(const std::wstring& CommandLine) {
    std::wstring Command = CommandLine;  // CreateProcessW may write into it
    STARTUPINFOW Startup{};
    Startup.cb = sizeof Startup;
    PROCESS_INFORMATION Process{};
    if (!CreateProcessW(nullptr, Command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup, &Process)) {
        throw std::runtime_error("cannot start a program");
    }
    WaitForSingleObject(Process.hProcess, INFINITE);
    // The code stays 1 if the exit code cannot be read.
    DWORD Code = 1;
    GetExitCodeProcess(Process.hProcess, &Code);
    CloseHandle(Process.hThread);
    CloseHandle(Process.hProcess);
    return Code;
}

std::vector<uint8_t> BuildPackage(const std::vector<StoredFile>& Files, size_t PrefixSize) {
    std::vector<uint8_t> Bytes = Pattern(PrefixSize, 99);
    std::vector<package::Entry> Entries;
    for (const auto& File : Files) {
        // Offsets count from the start of the whole image, prefix included. With the default
        // prefix of 1000 bytes and files of 10 and 5 bytes, the entries hold 1000 and 1010.
        Entries.push_back({File.Name, static_cast<uint32_t>(Bytes.size()), static_cast<uint32_t>(File.Data.size())});
        Bytes.insert(Bytes.end(), File.Data.begin(), File.Data.end());
    }
    for (const auto& Entry : Entries) {
        auto Encoded = package::EncodeEntry(Entry);
        Bytes.insert(Bytes.end(), Encoded.begin(), Encoded.end());
    }
    // The entry table follows the data in file order, and this footer ends the image with the
    // entry count and the prefix size.
    auto Footer = package::EncodeFooter(static_cast<uint32_t>(Entries.size()), static_cast<uint32_t>(PrefixSize));
    Bytes.insert(Bytes.end(), Footer.begin(), Footer.end());
    return Bytes;
}

}  // namespace tessaly::test
