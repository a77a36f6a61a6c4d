#include "runtime/pe_image.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/checked.h"
#include "base/little_endian.h"

namespace tessaly::pe {

namespace {

constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kLfanewOffset = 0x3C;
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kOptionalHeaderFixedPart = 96;  // everything before the data directories
constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kPe32Magic = 0x010B;
constexpr uint32_t kExportDirectorySize = 40;
constexpr uint32_t kResourceDirectoryHeaderSize = 16;
constexpr uint32_t kResourceEntrySize = 8;
constexpr uint32_t kResourceDataEntrySize = 16;
constexpr uint32_t kVersionFixedInfoStart = 38;
constexpr uint32_t kVersionFixedInfoSize = 24;

bool Inside(std::span<const uint8_t> Bytes, uint64_t Offset, uint64_t Length) {
    return RangeInside(Offset, Length, Bytes.size());
}

uint16_t Get16(std::span<const uint8_t> Bytes, uint64_t Offset) { return LoadLE16(Bytes.data() + Offset); }

uint32_t Get32(std::span<const uint8_t> Bytes, uint64_t Offset) { return LoadLE32(Bytes.data() + Offset); }

void Put32(std::span<uint8_t> Bytes, uint64_t Offset, uint32_t Value) { StoreLE32(Bytes.data() + Offset, Value); }

// Reads a 32-bit value when it lies inside Bytes.
bool Read32(std::span<const uint8_t> Bytes, uint64_t Offset, uint32_t& Out) {
    if (!Inside(Bytes, Offset, 4)) return false;
    Out = Get32(Bytes, Offset);
    return true;
}

bool Read16(std::span<const uint8_t> Bytes, uint64_t Offset, uint16_t& Out) {
    if (!Inside(Bytes, Offset, 2)) return false;
    Out = Get16(Bytes, Offset);
    return true;
}

// The NUL-terminated string at Offset when its terminator lies inside Bytes.
const char* CString(std::span<const uint8_t> Bytes, uint64_t Offset) {
    if (Offset >= Bytes.size()) return nullptr;
    const uint8_t* begin = Bytes.data() + Offset;
    const uint8_t* end = Bytes.data() + Bytes.size();
    if (std::find(begin, end, 0) == end) return nullptr;
    return reinterpret_cast<const char*>(begin);
}

// Data directory Index when the optional header is long enough to hold it.
DataDirectory ReadDirectory(std::span<const uint8_t> Bytes, uint32_t OptionalOffset, uint16_t OptionalSize,
                            uint32_t Index) {
    uint32_t offset = kOptionalHeaderFixedPart + Index * 8;
    if (offset + 8 > OptionalSize) return {};
    return {Get32(Bytes, OptionalOffset + offset), Get32(Bytes, OptionalOffset + offset + 4)};
}

}  // namespace

const char* PeErrorText(PeError Error) {
    switch (Error) {
        case PeError::None:
            return "No error";
        case PeError::TruncatedHeaders:
            return "Module image: headers truncated";
        case PeError::NotPortableExecutable:
            return "Module image: not a PE image";
        case PeError::NotI386:
            return "Module image: not a 32-bit x86 image";
        case PeError::BadImageSize:
            return "Module image: bad image size";
        case PeError::SectionTableOutside:
            return "Module image: section table outside the file";
        case PeError::EntryPointOutside:
            return "Module image: entry point outside the image";
        case PeError::HeadersOutsideFile:
            return "Module image: headers outside the file";
        case PeError::SectionOutsideImage:
            return "Module image: section outside the image";
        case PeError::SectionOutsideFile:
            return "Module image: section data outside the file";
        case PeError::RelocationsOutsideImage:
            return "Module image: relocations outside the image";
        case PeError::BadRelocationBlock:
            return "Module image: bad relocation block";
        case PeError::RelocationTargetOutside:
            return "Module image: relocation outside the image";
        case PeError::ImportOutsideImage:
            return "Module image: import data outside the image";
    }
    return "Module image: unknown error";
}

PeError ReadHeaders(std::span<const uint8_t> Bytes, PeHeaders& Out) {
    if (!Inside(Bytes, 0, kDosHeaderSize)) return PeError::TruncatedHeaders;
    if (Bytes[0] != 'M' || Bytes[1] != 'Z') return PeError::NotPortableExecutable;
    PeHeaders h;
    h.NtOffset = Get32(Bytes, kLfanewOffset);
    uint64_t fileHeader = uint64_t{h.NtOffset} + 4;
    if (!Inside(Bytes, h.NtOffset, 4 + kFileHeaderSize)) return PeError::TruncatedHeaders;
    if (std::memcmp(Bytes.data() + h.NtOffset, "PE\0\0", 4) != 0) return PeError::NotPortableExecutable;
    if (Get16(Bytes, fileHeader) != kMachineI386) return PeError::NotI386;
    h.NumberOfSections = Get16(Bytes, fileHeader + 2);
    h.SizeOfOptionalHeader = Get16(Bytes, fileHeader + 16);
    uint64_t optional = fileHeader + kFileHeaderSize;
    if (h.SizeOfOptionalHeader < kOptionalHeaderFixedPart || !Inside(Bytes, optional, h.SizeOfOptionalHeader)) {
        return PeError::TruncatedHeaders;
    }
    if (Get16(Bytes, optional) != kPe32Magic) return PeError::NotI386;
    h.AddressOfEntryPoint = Get32(Bytes, optional + 16);
    h.ImageBase = Get32(Bytes, optional + 28);
    h.SizeOfImage = Get32(Bytes, optional + 56);
    h.SizeOfHeaders = Get32(Bytes, optional + 60);
    auto optionalOffset = static_cast<uint32_t>(optional);
    h.Export = ReadDirectory(Bytes, optionalOffset, h.SizeOfOptionalHeader, 0);
    h.Import = ReadDirectory(Bytes, optionalOffset, h.SizeOfOptionalHeader, 1);
    h.Resource = ReadDirectory(Bytes, optionalOffset, h.SizeOfOptionalHeader, 2);
    h.BaseRelocation = ReadDirectory(Bytes, optionalOffset, h.SizeOfOptionalHeader, 5);
    if (h.SizeOfImage == 0 || h.SizeOfHeaders > h.SizeOfImage) return PeError::BadImageSize;
    uint64_t sectionTable = optional + h.SizeOfOptionalHeader;
    if (!Inside(Bytes, sectionTable, uint64_t{h.NumberOfSections} * kSectionHeaderSize)) {
        return PeError::SectionTableOutside;
    }
    h.SectionTableOffset = static_cast<uint32_t>(sectionTable);
    if (h.AddressOfEntryPoint >= h.SizeOfImage) return PeError::EntryPointOutside;
    Out = h;
    return PeError::None;
}

SectionHeader ReadSectionHeader(std::span<const uint8_t> Bytes, const PeHeaders& Headers, uint32_t Index) {
    uint64_t at = uint64_t{Headers.SectionTableOffset} + uint64_t{Index} * kSectionHeaderSize;
    return {Get32(Bytes, at + 8), Get32(Bytes, at + 12), Get32(Bytes, at + 16), Get32(Bytes, at + 20)};
}

PeError MapSections(std::span<const uint8_t> File, const PeHeaders& Headers, std::span<uint8_t> Image) {
    if (Image.size() != Headers.SizeOfImage) return PeError::BadImageSize;
    if (!Inside(File, 0, Headers.SizeOfHeaders)) return PeError::HeadersOutsideFile;
    std::memcpy(Image.data(), File.data(), Headers.SizeOfHeaders);
    for (uint32_t i = 0; i < Headers.NumberOfSections; ++i) {
        SectionHeader section = ReadSectionHeader(File, Headers, i);
        if (section.VirtualSize == 0) continue;
        if (!RangeInside(section.VirtualAddress, section.VirtualSize, Image.size())) {
            return PeError::SectionOutsideImage;
        }
        int32_t count =
            std::min(static_cast<int32_t>(section.VirtualSize), static_cast<int32_t>(section.SizeOfRawData));
        if (count > 0 && !Inside(File, section.PointerToRawData, static_cast<uint32_t>(count))) {
            return PeError::SectionOutsideFile;
        }
        uint8_t* target = Image.data() + section.VirtualAddress;
        std::memset(target, 0, section.VirtualSize);
        if (count > 0) std::memcpy(target, File.data() + section.PointerToRawData, static_cast<uint32_t>(count));
    }
    return PeError::None;
}

PeError ApplyRelocations(std::span<uint8_t> Image, const PeHeaders& Headers, uint32_t Delta) {
    const DataDirectory& directory = Headers.BaseRelocation;
    if (directory.Size == 0) return PeError::None;
    if (!Inside(Image, directory.Rva, directory.Size)) return PeError::RelocationsOutsideImage;
    uint64_t block = directory.Rva;
    const uint64_t end = uint64_t{directory.Rva} + directory.Size;
    while (block < end) {
        if (end - block < 8) return PeError::BadRelocationBlock;
        uint32_t page = Get32(Image, block);
        uint32_t sizeOfBlock = Get32(Image, block + 4);
        if (sizeOfBlock < 8 || sizeOfBlock > end - block) return PeError::BadRelocationBlock;
        uint32_t entries = (sizeOfBlock - 8) / 2;
        for (uint32_t i = 0; i < entries; ++i) {
            uint16_t entry = Get16(Image, block + 8 + 2 * uint64_t{i});
            if ((entry >> 12) == 0) continue;
            uint64_t target = uint64_t{page} + (entry & 0x0FFF);
            if (!Inside(Image, target, 4)) return PeError::RelocationTargetOutside;
            Put32(Image, target, Get32(Image, target) + Delta);
        }
        block += 8 + 2 * uint64_t{entries};
    }
    return PeError::None;
}

PeError BindImports(std::span<uint8_t> Image, const PeHeaders& Headers, ImportBinder& Binder) {
    if (Headers.Import.Rva == 0) return PeError::None;
    for (uint64_t descriptor = Headers.Import.Rva;; descriptor += kImportDescriptorSize) {
        if (!Inside(Image, descriptor, kImportDescriptorSize)) return PeError::ImportOutsideImage;
        uint32_t originalFirstThunk = Get32(Image, descriptor);
        uint32_t nameRva = Get32(Image, descriptor + 12);
        uint32_t firstThunk = Get32(Image, descriptor + 16);
        if (nameRva == 0) return PeError::None;
        const char* library = CString(Image, nameRva);
        if (library == nullptr) return PeError::ImportOutsideImage;
        Binder.OpenLibrary(library);
        uint64_t lookup = originalFirstThunk != 0 ? originalFirstThunk : firstThunk;
        for (uint64_t n = 0;; ++n) {
            uint32_t entry = 0;
            if (!Read32(Image, lookup + 4 * n, entry)) return PeError::ImportOutsideImage;
            if (entry == 0) break;
            uint64_t slot = uint64_t{firstThunk} + 4 * n;
            if (!Inside(Image, slot, 4)) return PeError::ImportOutsideImage;
            ImportThunk thunk;
            thunk.SlotRva = static_cast<uint32_t>(slot);
            if (entry & 0x80000000u) {
                thunk.ByOrdinal = true;
                thunk.Ordinal = static_cast<uint16_t>(entry & 0xFFFF);
            } else {
                thunk.Name = CString(Image, uint64_t{entry} + 2);
                if (thunk.Name == nullptr) return PeError::ImportOutsideImage;
            }
            Put32(Image, slot, Binder.Bind(library, thunk));
        }
    }
}

uint32_t FindExportRva(std::span<const uint8_t> Image, const PeHeaders& Headers, std::string_view Name) {
    uint64_t directory = Headers.Export.Rva;
    if (directory == 0 || !Inside(Image, directory, kExportDirectorySize)) return 0;
    uint32_t numberOfNames = Get32(Image, directory + 24);
    uint32_t addressOfFunctions = Get32(Image, directory + 28);
    uint32_t addressOfNames = Get32(Image, directory + 32);
    uint32_t addressOfNameOrdinals = Get32(Image, directory + 36);
    for (uint64_t i = 0; i < numberOfNames; ++i) {
        uint32_t nameRva = 0;
        if (!Read32(Image, addressOfNames + 4 * i, nameRva)) return 0;
        const char* name = CString(Image, nameRva);
        if (name == nullptr || std::string_view(name) != Name) continue;
        uint16_t index = 0;
        uint32_t function = 0;
        if (!Read16(Image, addressOfNameOrdinals + 2 * i, index)) return 0;
        if (!Read32(Image, addressOfFunctions + 4 * uint64_t{index}, function)) return 0;
        return function < Image.size() ? function : 0;
    }
    return 0;
}

namespace {

// A resource directory's entries: where they start and how many there are.
struct ResourceDirectory {
    uint64_t Entries = 0;
    uint32_t Count = 0;
};

bool OpenResourceDirectory(std::span<const uint8_t> Image, uint64_t Offset, ResourceDirectory& Out) {
    if (!Inside(Image, Offset, kResourceDirectoryHeaderSize)) return false;
    Out.Count = uint32_t{Get16(Image, Offset + 12)} + Get16(Image, Offset + 14);
    Out.Entries = Offset + kResourceDirectoryHeaderSize;
    return Inside(Image, Out.Entries, uint64_t{Out.Count} * kResourceEntrySize);
}

// The name of a string-named entry, a 16-bit length and that many UTF-16 units.
bool ReadResourceName(std::span<const uint8_t> Image, uint64_t Offset, std::u16string& Out) {
    uint16_t length = 0;
    if (!Read16(Image, Offset, length) || !Inside(Image, Offset + 2, uint64_t{length} * 2)) return false;
    Out.resize(length);
    for (uint16_t i = 0; i < length; ++i) Out[i] = static_cast<char16_t>(Get16(Image, Offset + 2 + 2 * uint64_t{i}));
    return true;
}

// OffsetToData (relative to the resource root) of the first entry that matches Key.
bool FindEntry(std::span<const uint8_t> Image, uint64_t Root, const ResourceDirectory& Directory,
               const ResourceKey& Key, uint32_t& OffsetToData) {
    for (uint32_t i = 0; i < Directory.Count; ++i) {
        uint64_t entry = Directory.Entries + uint64_t{i} * kResourceEntrySize;
        uint32_t name = Get32(Image, entry);
        bool named = (name & 0x80000000u) != 0;
        if (Key.IsId) {
            if (named || static_cast<uint16_t>(name) != Key.Id) continue;
        } else {
            std::u16string text;
            if (!named || !ReadResourceName(Image, Root + (name & 0x7FFFFFFF), text)) continue;
            if (!Key.NameEquals || !Key.NameEquals(text)) continue;
        }
        OffsetToData = Get32(Image, entry + 4) & 0x7FFFFFFF;
        return true;
    }
    return false;
}

// The first entry whose Name's low 16 bits equal Language, named or not.
bool FindLanguage(std::span<const uint8_t> Image, const ResourceDirectory& Directory, uint16_t Language,
                  uint32_t& OffsetToData) {
    for (uint32_t i = 0; i < Directory.Count; ++i) {
        uint64_t entry = Directory.Entries + uint64_t{i} * kResourceEntrySize;
        if (static_cast<uint16_t>(Get32(Image, entry)) != Language) continue;
        OffsetToData = Get32(Image, entry + 4) & 0x7FFFFFFF;
        return true;
    }
    return false;
}

}  // namespace

bool FindResourceData(std::span<const uint8_t> Image, const PeHeaders& Headers, uint16_t Type, const ResourceKey& Name,
                      uint16_t Language, ResourceData& Out) {
    const uint64_t root = Headers.Resource.Rva;
    if (root == 0) return false;
    ResourceDirectory types, names, languages;
    uint32_t offset = 0;
    ResourceKey typeKey;
    typeKey.Id = Type;
    if (!OpenResourceDirectory(Image, root, types) || !FindEntry(Image, root, types, typeKey, offset)) return false;
    if (!OpenResourceDirectory(Image, root + offset, names) || !FindEntry(Image, root, names, Name, offset)) {
        return false;
    }
    if (!OpenResourceDirectory(Image, root + offset, languages) || !FindLanguage(Image, languages, Language, offset)) {
        return false;
    }
    uint64_t dataEntry = root + offset;
    if (!Inside(Image, dataEntry, kResourceDataEntrySize)) return false;
    ResourceData data{Get32(Image, dataEntry), Get32(Image, dataEntry + 4)};
    if (!Inside(Image, data.Rva, data.Size)) return false;
    Out = data;
    return true;
}

uint32_t PackedProductVersion(std::span<const uint8_t> VersionResource) {
    uint64_t at = kVersionFixedInfoStart;
    while (Inside(VersionResource, at, 2) && Get16(VersionResource, at) == 0) at += 2;
    if (!Inside(VersionResource, at, kVersionFixedInfoSize)) return 0;
    uint32_t ms = Get32(VersionResource, at + 16);
    uint32_t ls = Get32(VersionResource, at + 20);
    return (((ms >> 16) * 256 + (ms & 0xFFFF)) * 256 + (ls >> 16)) * 256 + (ls & 0xFFFF);
}

}  // namespace tessaly::pe
