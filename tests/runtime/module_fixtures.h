// Helpers for the tests that map modules: the fixture modules beside the test program,
// their bytes, field offsets to damage them, and loading them from memory.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/pe_image.h"
#include "runtime/dll_loader.h"

namespace tessaly::test {

// The full path of a file beside the test program.
std::wstring FixturePath(const std::wstring& Name);
std::vector<uint8_t> FixtureBytes(const std::wstring& Name);

uint32_t Get32(const std::vector<uint8_t>& Bytes, size_t Offset);
void Put32(std::vector<uint8_t>& Bytes, size_t Offset, uint32_t Value);
void Put16(std::vector<uint8_t>& Bytes, size_t Offset, uint16_t Value);

// The headers of a fixture's bytes; fails the test when they do not read.
pe::PeHeaders HeadersOf(const std::vector<uint8_t>& Bytes);
// Offsets in the file of header fields.
size_t FileHeaderOffset(const pe::PeHeaders& Headers);
size_t OptionalHeaderOffset(const pe::PeHeaders& Headers);
size_t SectionHeaderOffset(const pe::PeHeaders& Headers, uint32_t Index);
// The file offset that holds Rva, through the section table; 0 when none does.
size_t FileOffsetOfRva(const std::vector<uint8_t>& Bytes, uint32_t Rva);
// The RVA of a named export in the file's export table; 0 when none.
uint32_t ExportRvaInFile(const std::vector<uint8_t>& Bytes, const char* Name);

// Loads Bytes with Loader from a memory stream.
void LoadFromBytes(TDLLLoader& Loader, const std::vector<uint8_t>& Bytes);

// An export of a loaded module as a typed pointer; fails the test when missing.
template <typename T>
T ExportOf(const TDLLLoader& Loader, const char* Name) {
    return reinterpret_cast<T>(Loader.FindExport(Name));
}

// Whether the system has a module of that name loaded in this process.
bool SystemHasModule(const wchar_t* Name);

}  // namespace tessaly::test
