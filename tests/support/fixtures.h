// Helpers shared by the Windows tests: temporary folders and files, and
// packages written byte by byte so that any field can be damaged.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessaly::test {

// A fresh folder under the temporary directory, removed with its files at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::wstring& Path() const { return path_; }
    std::wstring File(const std::wstring& Name) const { return path_ + L"\\" + Name; }

  private:
    std::wstring path_;
};

std::vector<uint8_t> Pattern(size_t Size, uint32_t Seed = 1);
void WriteFileBytes(const std::wstring& Path, const std::vector<uint8_t>& Bytes);
std::vector<uint8_t> ReadFileBytes(const std::wstring& Path);

struct StoredFile {
    std::string Name;
    std::vector<uint8_t> Data;
};

// The folder of the running test program, without a trailing backslash.
std::wstring ProgramFolder();

// Runs a program with the given command line, waits for it and returns its
// exit code; raises when it cannot be started.
DWORD RunProgram(const std::wstring& CommandLine);

// The bytes of a program image of PrefixSize bytes followed by a version-1
// package of the given files.
std::vector<uint8_t> BuildPackage(const std::vector<StoredFile>& Files, size_t PrefixSize = 1000);

}  // namespace tessaly::test
