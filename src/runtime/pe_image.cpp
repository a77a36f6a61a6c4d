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
    const uint8_t* Begin = Bytes.data() + Offset;
    const uint8_t* End = Bytes.data() + Bytes.size();
    if (std::find(Begin, End, 0) == End) return nullptr;
    return reinterpret_cast<const char*>(Begin);
}

// Data directory Index when the optional header is long enough to hold it.
DataDirectory ReadDirectory(std::span<const uint8_t> Bytes, uint32_t OptionalOffset, uint16_t OptionalSize,
                            uint32_t Index) {
    uint32_t Offset = kOptionalHeaderFixedPart + Index * 8;
    if (Offset + 8 > OptionalSize) return {};
    return {Get32(Bytes, OptionalOffset + Offset), Get32(Bytes, OptionalOffset + Offset + 4)};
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
    PeHeaders H;
    H.NtOffset = Get32(Bytes, kLfanewOffset);
    uint64_t FileHeader = uint64_t{H.NtOffset} + 4;
    if (!Inside(Bytes, H.NtOffset, 4 + kFileHeaderSize)) return PeError::TruncatedHeaders;
    if (std::memcmp(Bytes.data() + H.NtOffset, "PE\0\0", 4) != 0) return PeError::NotPortableExecutable;
    if (Get16(Bytes, FileHeader) != kMachineI386) return PeError::NotI386;
    H.NumberOfSections = Get16(Bytes, FileHeader + 2);
    H.SizeOfOptionalHeader = Get16(Bytes, FileHeader + 16);
    uint64_t Optional = FileHeader + kFileHeaderSize;
    if (H.SizeOfOptionalHeader < kOptionalHeaderFixedPart || !Inside(Bytes, Optional, H.SizeOfOptionalHeader)) {
        return PeError::TruncatedHeaders;
    }
    if (Get16(Bytes, Optional) != kPe32Magic) return PeError::NotI386;
    H.AddressOfEntryPoint = Get32(Bytes, Optional + 16);
    H.ImageBase = Get32(Bytes, Optional + 28);
    H.SizeOfImage = Get32(Bytes, Optional + 56);
    H.SizeOfHeaders = Get32(Bytes, Optional + 60);
    auto OptionalOffset = static_cast<uint32_t>(Optional);
    H.Export = ReadDirectory(Bytes, OptionalOffset, H.SizeOfOptionalHeader, 0);
    H.Import = ReadDirectory(Bytes, OptionalOffset, H.SizeOfOptionalHeader, 1);
    H.Resource = ReadDirectory(Bytes, OptionalOffset, H.SizeOfOptionalHeader, 2);
    H.BaseRelocation = ReadDirectory(Bytes, OptionalOffset, H.SizeOfOptionalHeader, 5);
    if (H.SizeOfImage == 0 || H.SizeOfHeaders > H.SizeOfImage) return PeError::BadImageSize;
    uint64_t SectionTable = Optional + H.SizeOfOptionalHeader;
    if (!Inside(Bytes, SectionTable, uint64_t{H.NumberOfSections} * kSectionHeaderSize)) {
        return PeError::SectionTableOutside;
    }
    H.SectionTableOffset = static_cast<uint32_t>(SectionTable);
    if (H.AddressOfEntryPoint >= H.SizeOfImage) return PeError::EntryPointOutside;
    Out = H;
    return PeError::None;
}

SectionHeader ReadSectionHeader(std::span<const uint8_t> Bytes, const PeHeaders& Headers, uint32_t Index) {
    uint64_t At = uint64_t{Headers.SectionTableOffset} + uint64_t{Index} * kSectionHeaderSize;
    return {Get32(Bytes, At + 8), Get32(Bytes, At + 12), Get32(Bytes, At + 16), Get32(Bytes, At + 20)};
}

PeError MapSections(std::span<const uint8_t> File, const PeHeaders& Headers, std::span<uint8_t> Image) {
    if (Image.size() != Headers.SizeOfImage) return PeError::BadImageSize;
    if (!Inside(File, 0, Headers.SizeOfHeaders)) return PeError::HeadersOutsideFile;
    std::memcpy(Image.data(), File.data(), Headers.SizeOfHeaders);
    for (uint32_t I = 0; I < Headers.NumberOfSections; ++I) {
        SectionHeader Section = ReadSectionHeader(File, Headers, I);
        if (Section.VirtualSize == 0) continue;
        if (!RangeInside(Section.VirtualAddress, Section.VirtualSize, Image.size())) {
            return PeError::SectionOutsideImage;
        }
        int32_t Count =
            std::min(static_cast<int32_t>(Section.VirtualSize), static_cast<int32_t>(Section.SizeOfRawData));
        if (Count > 0 && !Inside(File, Section.PointerToRawData, static_cast<uint32_t>(Count))) {
            return PeError::SectionOutsideFile;
        }
        uint8_t* Target = Image.data() + Section.VirtualAddress;
        std::memset(Target, 0, Section.VirtualSize);
        if (Count > 0) std::memcpy(Target, File.data() + Section.PointerToRawData, static_cast<uint32_t>(Count));
    }
    return PeError::None;
}

PeError ApplyRelocations(std::span<uint8_t> Image, const PeHeaders& Headers, uint32_t Delta) {
    const DataDirectory& Directory = Headers.BaseRelocation;
    if (Directory.Size == 0) return PeError::None;
    if (!Inside(Image, Directory.Rva, Directory.Size)) return PeError::RelocationsOutsideImage;
    uint64_t Block = Directory.Rva;
    const uint64_t End = uint64_t{Directory.Rva} + Directory.Size;
    while (Block < End) {
        if (End - Block < 8) return PeError::BadRelocationBlock;
        uint32_t Page = Get32(Image, Block);
        uint32_t SizeOfBlock = Get32(Image, Block + 4);
        if (SizeOfBlock < 8 || SizeOfBlock > End - Block) return PeError::BadRelocationBlock;
        uint32_t Entries = (SizeOfBlock - 8) / 2;
        for (uint32_t I = 0; I < Entries; ++I) {
            uint16_t Entry = Get16(Image, Block + 8 + 2 * uint64_t{I});
            if ((Entry >> 12) == 0) continue;
            uint64_t Target = uint64_t{Page} + (Entry & 0x0FFF);
            if (!Inside(Image, Target, 4)) return PeError::RelocationTargetOutside;
            Put32(Image, Target, Get32(Image, Target) + Delta);
        }
        Block += 8 + 2 * uint64_t{Entries};
    }
    return PeError::None;
}

PeError BindImports(std::span<uint8_t> Image, const PeHeaders& Headers, ImportBinder& Binder) {
    if (Headers.Import.Rva == 0) return PeError::None;
    for (uint64_t Descriptor = Headers.Import.Rva;; Descriptor += kImportDescriptorSize) {
        if (!Inside(Image, Descriptor, kImportDescriptorSize)) return PeError::ImportOutsideImage;
        uint32_t OriginalFirstThunk = Get32(Image, Descriptor);
        uint32_t NameRva = Get32(Image, Descriptor + 12);
        uint32_t FirstThunk = Get32(Image, Descriptor + 16);
        if (NameRva == 0) return PeError::None;
        const char* Library = CString(Image, NameRva);
        if (Library == nullptr) return PeError::ImportOutsideImage;
        Binder.OpenLibrary(Library);
        uint64_t Lookup = OriginalFirstThunk != 0 ? OriginalFirstThunk : FirstThunk;
        for (uint64_t N = 0;; ++N) {
            uint32_t Entry = 0;
            if (!Read32(Image, Lookup + 4 * N, Entry)) return PeError::ImportOutsideImage;
            if (Entry == 0) break;
            uint64_t Slot = uint64_t{FirstThunk} + 4 * N;
            if (!Inside(Image, Slot, 4)) return PeError::ImportOutsideImage;
            ImportThunk Thunk;
            Thunk.SlotRva = static_cast<uint32_t>(Slot);
            if (Entry & 0x80000000u) {
                Thunk.ByOrdinal = true;
                Thunk.Ordinal = static_cast<uint16_t>(Entry & 0xFFFF);
            } else {
                Thunk.Name = CString(Image, uint64_t{Entry} + 2);
                if (Thunk.Name == nullptr) return PeError::ImportOutsideImage;
            }
            Put32(Image, Slot, Binder.Bind(Library, Thunk));
        }
    }
}

uint32_t FindExportRva(std::span<const uint8_t> Image, const PeHeaders& Headers, std::string_view Name) {
    uint64_t Directory = Headers.Export.Rva;
    if (Directory == 0 || !Inside(Image, Directory, kExportDirectorySize)) return 0;
    uint32_t NumberOfNames = Get32(Image, Directory + 24);
    uint32_t AddressOfFunctions = Get32(Image, Directory + 28);
    uint32_t AddressOfNames = Get32(Image, Directory + 32);
    uint32_t AddressOfNameOrdinals = Get32(Image, Directory + 36);
    for (uint64_t I = 0; I < NumberOfNames; ++I) {
        uint32_t NameRva = 0;
        if (!Read32(Image, AddressOfNames + 4 * I, NameRva)) return 0;
        const char* ExportName = CString(Image, NameRva);
        if (ExportName == nullptr || std::string_view(ExportName) != Name) continue;
        uint16_t Index = 0;
        uint32_t Function = 0;
        if (!Read16(Image, AddressOfNameOrdinals + 2 * I, Index)) return 0;
        if (!Read32(Image, AddressOfFunctions + 4 * uint64_t{Index}, Function)) return 0;
        return Function < Image.size() ? Function : 0;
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
    uint16_t Length = 0;
    if (!Read16(Image, Offset, Length) || !Inside(Image, Offset + 2, uint64_t{Length} * 2)) return false;
    Out.resize(Length);
    for (uint16_t I = 0; I < Length; ++I) Out[I] = static_cast<char16_t>(Get16(Image, Offset + 2 + 2 * uint64_t{I}));
    return true;
}

// OffsetToData (relative to the resource root) of the first entry that matches Key.
bool FindEntry(std::span<const uint8_t> Image, uint64_t Root, const ResourceDirectory& Directory,
               const ResourceKey& Key, uint32_t& OffsetToData) {
    for (uint32_t I = 0; I < Directory.Count; ++I) {
        uint64_t Entry = Directory.Entries + uint64_t{I} * kResourceEntrySize;
        uint32_t Name = Get32(Image, Entry);
        bool Named = (Name & 0x80000000u) != 0;
        if (Key.IsId) {
            if (Named || static_cast<uint16_t>(Name) != Key.Id) continue;
        } else {
            std::u16string Text;
            if (!Named || !ReadResourceName(Image, Root + (Name & 0x7FFFFFFF), Text)) continue;
            if (!Key.NameEquals || !Key.NameEquals(Text)) continue;
        }
        OffsetToData = Get32(Image, Entry + 4) & 0x7FFFFFFF;
        return true;
    }
    return false;
}

// The first entry whose Name's low 16 bits equal Language, named or not.
bool FindLanguage(std::span<const uint8_t> Image, const ResourceDirectory& Directory, uint16_t Language,
                  uint32_t& OffsetToData) {
    for (uint32_t I = 0; I < Directory.Count; ++I) {
        uint64_t Entry = Directory.Entries + uint64_t{I} * kResourceEntrySize;
        if (static_cast<uint16_t>(Get32(Image, Entry)) != Language) continue;
        OffsetToData = Get32(Image, Entry + 4) & 0x7FFFFFFF;
        return true;
    }
    return false;
}

}  // namespace

bool FindResourceData(std::span<const uint8_t> Image, const PeHeaders& Headers, uint16_t Type, const ResourceKey& Name,
                      uint16_t Language, ResourceData& Out) {
    const uint64_t Root = Headers.Resource.Rva;
    if (Root == 0) return false;
    ResourceDirectory Types, Names, Languages;
    uint32_t Offset = 0;
    ResourceKey TypeKey;
    TypeKey.Id = Type;
    if (!OpenResourceDirectory(Image, Root, Types) || !FindEntry(Image, Root, Types, TypeKey, Offset)) return false;
    if (!OpenResourceDirectory(Image, Root + Offset, Names) || !FindEntry(Image, Root, Names, Name, Offset)) {
        return false;
    }
    if (!OpenResourceDirectory(Image, Root + Offset, Languages) || !FindLanguage(Image, Languages, Language, Offset)) {
        return false;
    }
    uint64_t DataEntry = Root + Offset;
    if (!Inside(Image, DataEntry, kResourceDataEntrySize)) return false;
    ResourceData Data{Get32(Image, DataEntry), Get32(Image, DataEntry + 4)};
    if (!Inside(Image, Data.Rva, Data.Size)) return false;
    Out = Data;
    return true;
}

uint32_t PackedProductVersion(std::span<const uint8_t> VersionResource) {
    uint64_t At = kVersionFixedInfoStart;
    while (Inside(VersionResource, At, 2) && Get16(VersionResource, At) == 0) At += 2;
    if (!Inside(VersionResource, At, kVersionFixedInfoSize)) return 0;
    uint32_t Ms = Get32(VersionResource, At + 16);
    uint32_t Ls = Get32(VersionResource, At + 20);
    return (((Ms >> 16) * 256 + (Ms & 0xFFFF)) * 256 + (Ls >> 16)) * 256 + (Ls & 0xFFFF);
}

}  // namespace tessaly::pe
