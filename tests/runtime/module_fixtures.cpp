#include "runtime/module_fixtures.h"

#include <gtest/gtest.h>

#include "base/stream.h"
#include "support/fixtures.h"

namespace tessaly::test {

std::wstring FixturePath(const std::wstring& Name) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1) + Name;
}

std::vector<uint8_t> FixtureBytes(const std::wstring& Name) { return ReadFileBytes(FixturePath(Name)); }

uint32_t Get32(const std::vector<uint8_t>& Bytes, size_t Offset) {
    uint32_t value = 0;
    memcpy(&value, Bytes.data() + Offset, 4);
    return value;
}

void Put32(std::vector<uint8_t>& Bytes, size_t Offset, uint32_t Value) { memcpy(Bytes.data() + Offset, &Value, 4); }
void Put16(std::vector<uint8_t>& Bytes, size_t Offset, uint16_t Value) { memcpy(Bytes.data() + Offset, &Value, 2); }

pe::PeHeaders HeadersOf(const std::vector<uint8_t>& Bytes) {
    pe::PeHeaders headers;
    EXPECT_EQ(pe::ReadHeaders(Bytes, headers), pe::PeError::None);
    return headers;
}

size_t FileHeaderOffset(const pe::PeHeaders& Headers) { return Headers.NtOffset + 4; }
size_t OptionalHeaderOffset(const pe::PeHeaders& Headers) { return Headers.NtOffset + 24; }
size_t SectionHeaderOffset(const pe::PeHeaders& Headers, uint32_t Index) {
    return Headers.SectionTableOffset + Index * pe::kSectionHeaderSize;
}

size_t FileOffsetOfRva(const std::vector<uint8_t>& Bytes, uint32_t Rva) {
    pe::PeHeaders headers = HeadersOf(Bytes);
    for (uint32_t i = 0; i < headers.NumberOfSections; ++i) {
        pe::SectionHeader section = pe::ReadSectionHeader(Bytes, headers, i);
        if (Rva >= section.VirtualAddress && Rva - section.VirtualAddress < section.SizeOfRawData) {
            return section.PointerToRawData + (Rva - section.VirtualAddress);
        }
    }
    return 0;
}

uint32_t ExportRvaInFile(const std::vector<uint8_t>& Bytes, const char* Name) {
    // Map the file the way the loader does, and ask the view.
    pe::PeHeaders headers = HeadersOf(Bytes);
    std::vector<uint8_t> image(headers.SizeOfImage);
    if (pe::MapSections(Bytes, headers, image) != pe::PeError::None) return 0;
    return pe::FindExportRva(image, headers, Name);
}

void LoadFromBytes(TDLLLoader& Loader, const std::vector<uint8_t>& Bytes) {
    TMemoryViewStream stream(Bytes.data(), Bytes.size());
    Loader.LoadFromStream(stream);
}

bool SystemHasModule(const wchar_t* Name) { return GetModuleHandleW(Name) != nullptr; }

void IsolationTest::SetUp() {
    State.ClassNameMap = std::make_unique<TMapString2String>();
    State.SoundLock = std::make_unique<TCriticalSection>();
    State.WaveSampleSizes = std::make_unique<TMapCardinal2Cardinal>();
    State.SavedCursors = std::make_unique<TSavedCursors>();
    Installation.emplace(State);
}

void IsolationTest::TearDown() { Installation.reset(); }

}  // namespace tessaly::test
