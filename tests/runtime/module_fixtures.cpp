/*
 * Implements the fixture helpers: locating and reading the fixture modules beside the test
 * program, raw little-endian field access, header offsets for patching, RVA-to-file translation
 * and loading from memory. The offset helpers build on ReadHeaders' NtOffset and
 * SectionTableOffset. Each RVA helper reparses the headers from the bytes it is given, so it sees
 * any patch already applied.
 */
#include "runtime/module_fixtures.h"

#include <gtest/gtest.h>

#include "base/stream.h"
#include "support/fixtures.h"

namespace tessaly::test {

std::wstring FixturePath(const std::wstring& Name) {
    wchar_t Path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, Path, MAX_PATH);
    std::wstring Folder(Path);
    // Keeps everything up to and including the last slash or backslash; without a separator
    // find_last_of gives npos, npos + 1 is 0, and Name is returned alone.
    return Folder.substr(0, Folder.find_last_of(L"\\/") + 1) + Name;
}

std::vector<uint8_t> FixtureBytes(const std::wstring& Name) { return ReadFileBytes(FixturePath(Name)); }

uint32_t Get32(const std::vector<uint8_t>& Bytes, size_t Offset) {
    uint32_t Value = 0;
    // memcpy reads the field at any alignment; values come out in host order, little-endian on x86
    // as in the file. The caller keeps Offset + 4 within Bytes.
    memcpy(&Value, Bytes.data() + Offset, 4);
    return Value;
}

void Put32(std::vector<uint8_t>& Bytes, size_t Offset, uint32_t Value) { memcpy(Bytes.data() + Offset, &Value, 4); }
void Put16(std::vector<uint8_t>& Bytes, size_t Offset, uint16_t Value) { memcpy(Bytes.data() + Offset, &Value, 2); }

pe::PeHeaders HeadersOf(const std::vector<uint8_t>& Bytes) {
    pe::PeHeaders Headers;
    // EXPECT rather than ASSERT: a failed read records a failure, and Headers is still returned as
    // ReadHeaders left it.
    EXPECT_EQ(pe::ReadHeaders(Bytes, Headers), pe::PeError::None);
    return Headers;
}

// +4 skips the PE signature; the optional header follows the 20-byte file header, at +24.
size_t FileHeaderOffset(const pe::PeHeaders& Headers) { return Headers.NtOffset + 4; }
size_t OptionalHeaderOffset(const pe::PeHeaders& Headers) { return Headers.NtOffset + 24; }
size_t SectionHeaderOffset(const pe::PeHeaders& Headers, uint32_t Index) {
    return Headers.SectionTableOffset + Index * pe::kSectionHeaderSize;
}

size_t FileOffsetOfRva(const std::vector<uint8_t>& Bytes, uint32_t Rva) {
    pe::PeHeaders Headers = HeadersOf(Bytes);
    for (uint32_t I = 0; I < Headers.NumberOfSections; ++I) {
        pe::SectionHeader Section = pe::ReadSectionHeader(Bytes, Headers, I);
        // Checks against SizeOfRawData, not VirtualSize, because only raw data exists in the file;
        // testing Rva >= VirtualAddress first keeps the subtraction from wrapping.
        if (Rva >= Section.VirtualAddress && Rva - Section.VirtualAddress < Section.SizeOfRawData) {
            return Section.PointerToRawData + (Rva - Section.VirtualAddress);
        }
    }
    return 0;
}

uint32_t ExportRvaInFile(const std::vector<uint8_t>& Bytes, const char* Name) {
    // Map the file the way the loader does, and ask the view.
    pe::PeHeaders Headers = HeadersOf(Bytes);
    // The export table is addressed by RVAs, so mapping first lets the lookup index the image
    // directly.
    std::vector<uint8_t> Image(Headers.SizeOfImage);
    if (pe::MapSections(Bytes, Headers, Image) != pe::PeError::None) return 0;
    return pe::FindExportRva(Image, Headers, Name);
}

void LoadFromBytes(TDLLLoader& Loader, const std::vector<uint8_t>& Bytes) {
    TMemoryViewStream Stream(Bytes.data(), Bytes.size());
    // Any EModuleLoadError from the loader passes through to the caller.
    Loader.LoadFromStream(Stream);
}

// GetModuleHandleW takes no reference, so asking does not keep the module loaded.
bool SystemHasModule(const wchar_t* Name) { return GetModuleHandleW(Name) != nullptr; }

}  // namespace tessaly::test
