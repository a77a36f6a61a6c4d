#include "support/fixtures.h"

#include <shellapi.h>

#include <stdexcept>

#include "package/format.h"

namespace tessaly::test {

TempDir::TempDir() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    static LONG counter = 0;
    for (;;) {
        path_ = std::wstring(base) + L"tessaly-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(InterlockedIncrement(&counter));
        if (CreateDirectoryW(path_.c_str(), nullptr)) return;
        if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot create a temporary folder");
    }
}

TempDir::~TempDir() {
    std::wstring from = path_ + L'\0';  // double NUL for SHFileOperation
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_NO_UI;
    SHFileOperationW(&operation);
}

std::vector<uint8_t> Pattern(size_t Size, uint32_t Seed) {
    std::vector<uint8_t> bytes(Size);
    uint32_t state = Seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

void WriteFileBytes(const std::wstring& Path, const std::vector<uint8_t>& Bytes) {
    HANDLE file = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create a fixture file");
    DWORD written = 0;
    BOOL ok = Bytes.empty() || WriteFile(file, Bytes.data(), static_cast<DWORD>(Bytes.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != Bytes.size()) throw std::runtime_error("cannot write a fixture file");
}

std::vector<uint8_t> ReadFileBytes(const std::wstring& Path) {
    HANDLE file = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open a fixture file");
    std::vector<uint8_t> bytes(GetFileSize(file, nullptr));
    DWORD read = 0;
    BOOL ok = bytes.empty() || ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    if (!ok || read != bytes.size()) throw std::runtime_error("cannot read a fixture file");
    return bytes;
}

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

DWORD RunProgram(const std::wstring& CommandLine) {
    std::wstring command = CommandLine;  // CreateProcessW may write into it
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        throw std::runtime_error("cannot start a program");
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

std::vector<uint8_t> BuildPackage(const std::vector<StoredFile>& Files, size_t PrefixSize) {
    std::vector<uint8_t> bytes = Pattern(PrefixSize, 99);
    std::vector<package::Entry> entries;
    for (const auto& file : Files) {
        entries.push_back({file.Name, static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(file.Data.size())});
        bytes.insert(bytes.end(), file.Data.begin(), file.Data.end());
    }
    for (const auto& entry : entries) {
        auto encoded = package::EncodeEntry(entry);
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }
    auto footer = package::EncodeFooter(static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(PrefixSize));
    bytes.insert(bytes.end(), footer.begin(), footer.end());
    return bytes;
}

}  // namespace tessaly::test
