/*
 * Reads 32-bit PE images in two ways. The loader path starts with ReadHeaders, whose PeHeaders
 * drive MapSections, which lays the file out at section addresses in a buffer of SizeOfImage
 * bytes. ApplyRelocations, BindImports, FindExportRva and FindResourceData then treat each RVA
 * directly as an offset into that mapped buffer. The file path starts with ReadFileLayout on the
 * raw bytes; RvaToOffset, ExportNames and ReadResources map each RVA through the section table to
 * a file offset. Every reader checks a range with Inside before reading it with the unchecked
 * Get16 and Get32; failures come back as PeError codes or as false with a Problem text.
 */
#include "base/pe_image.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "base/checked.h"
#include "base/little_endian.h"

namespace tessaly::pe {

namespace {

// The headers every PE file has: the DOS header, which says where the NT
// headers start; the NT signature and the file header; the optional header,
// whose magic gives its format and where its data directories start.
constexpr uint32_t kDosHeaderSize = 64;
// e_lfanew, the DOS header's 32-bit offset of the NT headers; it lies inside the 64 bytes that
// HasDosHeader requires.
constexpr uint32_t kLfanewOffset = 0x3C;
constexpr uint32_t kNtFixedSize = 4 + 20;  // the signature and the file header
// File header fields, from the start of the NT headers.
constexpr uint32_t kMachineField = 4, kNumberOfSectionsField = 6, kPointerToSymbolTableField = 12,
                   kSizeOfOptionalHeaderField = 20, kCharacteristicsField = 22;
// Optional header fields, from its start; all but the image base are where they are in both formats.
constexpr uint32_t kEntryPointField = 16, kPe32ImageBaseField = 28, kSectionAlignmentField = 32,
                   kFileAlignmentField = 36, kSizeOfImageField = 56, kSizeOfHeadersField = 60, kCheckSumField = 64,
                   kSubsystemField = 68;
// What precedes the data directories (NumberOfRvaAndSizes last) in PE32 and in PE32+.
constexpr uint32_t kPe32DirectoriesStart = 96, kPe32PlusDirectoriesStart = 112;
// Indices into the data directory array, used by ReadHeaders and DirectoryAt to pick a directory.
constexpr uint32_t kImportDirectory = 1, kBaseRelocationDirectory = 5;
// The export directory table and its fields.
constexpr uint32_t kExportDirectorySize = 40;
// Offsets inside the export directory table; each lies within kExportDirectorySize, so
// ReadExportDirectory checks the table once and reads all four.
constexpr uint32_t kNumberOfNamesField = 24, kAddressOfFunctionsField = 28, kAddressOfNamesField = 32,
                   kAddressOfNameOrdinalsField = 36;
constexpr uint32_t kVersionFixedInfoStart = 38;
constexpr uint32_t kVersionFixedInfoSize = 24;
// A certificate table holds at least one certificate's 8-byte header.
constexpr uint64_t kCertificateHeaderSize = 8;
// tessaly-pack's limits. Rewritten sections are padded to the file
// alignment: a larger one than images may have would turn a small player
// into a catalog of gigabytes.
constexpr uint32_t kMaxSections = 96;
// 0x10000 is 65536 bytes, the 64 KiB named in ReadFileLayout's message.
constexpr uint32_t kMaxFileAlignment = 0x10000;
// Resource data copied out of one file, at most: a hostile tree can name the
// same bytes many times.
constexpr uint64_t kMaxResourceBytes = 256u << 20;

// Whether Offset..Offset+Length lies within Bytes. Each unchecked read below relies on a prior
// call of this for its range.
bool Inside(std::span<const uint8_t> Bytes, uint64_t Offset, uint64_t Length) {
    return RangeInside(Offset, Length, Bytes.size());
}

// Unchecked: the caller must have shown that Offset+2 lies within Bytes.
uint16_t Get16(std::span<const uint8_t> Bytes, uint64_t Offset) { return LoadLE16(Bytes.data() + Offset); }

// Unchecked: the caller must have shown that Offset+4 lies within Bytes.
uint32_t Get32(std::span<const uint8_t> Bytes, uint64_t Offset) { return LoadLE32(Bytes.data() + Offset); }

// Unchecked write: the caller must have shown that Offset+4 lies within Bytes.
void Put32(std::span<uint8_t> Bytes, uint64_t Offset, uint32_t Value) { StoreLE32(Bytes.data() + Offset, Value); }

// Reads a 32-bit value when it lies inside Bytes.
bool Read32(std::span<const uint8_t> Bytes, uint64_t Offset, uint32_t& Out) {
    // Out is left as it was when the value does not fit, so callers can start from a default.
    if (!Inside(Bytes, Offset, 4)) return false;
    Out = Get32(Bytes, Offset);
    return true;
}

// The 16-bit counterpart of Read32; Out is untouched on failure.
bool Read16(std::span<const uint8_t> Bytes, uint64_t Offset, uint16_t& Out) {
    if (!Inside(Bytes, Offset, 2)) return false;
    Out = Get16(Bytes, Offset);
    return true;
}

// The NUL-terminated string at Offset when its terminator lies inside Bytes.
const char* CString(std::span<const uint8_t> Bytes, uint64_t Offset) {
    // An Offset at or past the end has no bytes to hold a string, not even its terminator.
    if (Offset >= Bytes.size()) return nullptr;
    const uint8_t* Begin = Bytes.data() + Offset;
    const uint8_t* End = Bytes.data() + Bytes.size();
    // The terminator is searched up to the end of Bytes, so the returned pointer points into Bytes
    // and is valid only while they are.
    if (std::find(Begin, End, 0) == End) return nullptr;
    return reinterpret_cast<const char*>(Begin);
}

// Returns false so that a caller can write return Fail(Problem, ...); Problem must not be null.
bool Fail(std::string* Problem, const char* Text) {
    *Problem = Text;
    return false;
}

// Value & (Value - 1) clears the lowest set bit: 0x200 & 0x1FF is 0, so 0x200 passes; 0x300 &
// 0x2FF is 0x200, so 0x300 fails. Zero is refused separately because 0 & anything is 0.
bool PowerOfTwo(uint32_t Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

// ---- The walk of the headers that every reader below starts with.

// The file header and where the optional header starts.
struct NtHeaders {
    // Kept as 64 bits so that Offset plus field offsets cannot wrap when e_lfanew is near 4 GiB.
    uint64_t Offset = 0;  // e_lfanew: where "PE\0\0" stands
    uint16_t Machine = 0;
    uint16_t NumberOfSections = 0;
    uint16_t SizeOfOptionalHeader = 0;
    uint16_t Characteristics = 0;

    // The optional header follows the 4-byte signature and the 20-byte file header, so it is 24
    // bytes past Offset.
    uint64_t Optional() const { return Offset + kNtFixedSize; }
};

// True when Bytes hold a whole DOS header that starts with "MZ".
bool HasDosHeader(std::span<const uint8_t> Bytes) {
    // The size check comes first so that reading Bytes[0] and Bytes[1] is in range.
    return Inside(Bytes, 0, kDosHeaderSize) && Bytes[0] == 'M' && Bytes[1] == 'Z';
}

// The DOS header, the NT signature and the file header: TruncatedHeaders when
// the bytes end before either header does, NotPortableExecutable without
// "MZ" or "PE\0\0".
PeError ReadNtHeaders(std::span<const uint8_t> Bytes, NtHeaders& Out) {
    // Checked before the signature test so that a short file reports truncation rather than "not
    // PE".
    if (!Inside(Bytes, 0, kDosHeaderSize)) return PeError::TruncatedHeaders;
    if (!HasDosHeader(Bytes)) return PeError::NotPortableExecutable;
    // e_lfanew is taken as an unsigned 32-bit offset; a value past the end of Bytes fails the next
    // check.
    const uint64_t Nt = Get32(Bytes, kLfanewOffset);
    if (!Inside(Bytes, Nt, kNtFixedSize)) return PeError::TruncatedHeaders;
    // The four signature bytes include two NULs, so memcmp is used instead of a string comparison.
    if (std::memcmp(Bytes.data() + Nt, "PE\0\0", 4) != 0) return PeError::NotPortableExecutable;
    Out = {Nt, Get16(Bytes, Nt + kMachineField), Get16(Bytes, Nt + kNumberOfSectionsField),
           Get16(Bytes, Nt + kSizeOfOptionalHeaderField), Get16(Bytes, Nt + kCharacteristicsField)};
    return PeError::None;
}

// The optional header's magic, when its first two bytes lie inside Bytes; 0 otherwise.
uint16_t OptionalMagic(std::span<const uint8_t> Bytes, const NtHeaders& Nt) {
    // A magic of 0 is never a known format, so DirectoriesStart turns this into "unknown".
    return Inside(Bytes, Nt.Optional(), 2) ? Get16(Bytes, Nt.Optional()) : 0;
}

// Where the data directories start in an optional header of this magic; 0 for an unknown format.
uint32_t DirectoriesStart(uint16_t Magic) {
    // Returns 96 for PE32 and 112 for PE32+, the sizes of the fields before the directory array;
    // NumberOfRvaAndSizes is the last 4 of them.
    return Magic == kPe32Magic ? kPe32DirectoriesStart : Magic == kPe32PlusMagic ? kPe32PlusDirectoriesStart : 0;
}

// NumberOfRvaAndSizes, when the optional header is of a known format, holds
// the field and the field lies inside Bytes; 0 otherwise.
uint32_t DirectoryCount(std::span<const uint8_t> Bytes, const NtHeaders& Nt) {
    const uint32_t Start = DirectoriesStart(OptionalMagic(Bytes, Nt));
    // Start > SizeOfOptionalHeader means the header declares itself too short to contain the count
    // field at Start - 4.
    if (Start == 0 || Start > Nt.SizeOfOptionalHeader || !Inside(Bytes, Nt.Optional() + Start - 4, 4)) return 0;
    // For PE32 this reads Optional+92, the 32-bit word just before the first directory.
    return Get32(Bytes, Nt.Optional() + Start - 4);
}

// Data directory Index when the optional header is of a known format and
// long enough to hold its slot, and the slot lies inside Bytes. Whether
// NumberOfRvaAndSizes counts it is the caller's question.
bool ReadDataDirectory(std::span<const uint8_t> Bytes, const NtHeaders& Nt, uint32_t Index, DataDirectory& Out) {
    const uint32_t Start = DirectoriesStart(OptionalMagic(Bytes, Nt));
    // Widened to 64 bits so that a large Index cannot wrap the slot's offset.
    const uint64_t Slot = Start + uint64_t{Index} * kDataDirectorySize;
    // The slot must fit both in the declared optional header size and in Bytes; either failure
    // leaves Out untouched.
    if (Start == 0 || Slot + kDataDirectorySize > Nt.SizeOfOptionalHeader ||
        !Inside(Bytes, Nt.Optional() + Slot, kDataDirectorySize)) {
        return false;
    }
    Out = {Get32(Bytes, Nt.Optional() + Slot), Get32(Bytes, Nt.Optional() + Slot + 4)};
    return true;
}

// The data directory, or an empty one where ReadDataDirectory finds none.
DataDirectory DataDirectoryOrNone(std::span<const uint8_t> Bytes, const NtHeaders& Nt, uint32_t Index) {
    DataDirectory Directory;
    // The result is ignored: a missing directory leaves Directory as constructed, which
    // DataDirectory's default makes empty.
    ReadDataDirectory(Bytes, Nt, Index, Directory);
    return Directory;
}

// The section header at At, which the caller has checked lies inside Bytes.
SectionHeader SectionHeaderAt(std::span<const uint8_t> Bytes, uint64_t At) {
    // The five fields are read without checks; ReadSectionHeader and ReadFileLayout check the
    // whole section table before calling this.
    return {Get32(Bytes, At + kSectionVirtualSizeField), Get32(Bytes, At + kSectionVirtualAddressField),
            Get32(Bytes, At + kSectionRawSizeField), Get32(Bytes, At + kSectionRawPointerField),
            Get32(Bytes, At + kSectionCharacteristicsField)};
}

// ---- The structures found through the data directories.

struct ExportDirectory {
    uint32_t NumberOfNames = 0;
    uint32_t AddressOfFunctions = 0;
    uint32_t AddressOfNames = 0;
    uint32_t AddressOfNameOrdinals = 0;
};

// The export directory table at Offset; false when it leaves Bytes.
bool ReadExportDirectory(std::span<const uint8_t> Bytes, uint64_t Offset, ExportDirectory& Out) {
    // All four fields lie in the 40-byte table, so one range check covers them.
    if (!Inside(Bytes, Offset, kExportDirectorySize)) return false;
    Out = {Get32(Bytes, Offset + kNumberOfNamesField), Get32(Bytes, Offset + kAddressOfFunctionsField),
           Get32(Bytes, Offset + kAddressOfNamesField), Get32(Bytes, Offset + kAddressOfNameOrdinalsField)};
    return true;
}

// The resource tree's structures, at offsets from the tree's root (the
// bytes of Tree start there).

// A resource directory table's entries: where they start and how many there are.
struct ResourceDirectory {
    // Offset of the first entry, from the start of the tree.
    uint64_t Entries = 0;
    // Named and identified entries together; the sum of two 16-bit counts fits in 32 bits.
    uint32_t Count = 0;
};

// The table whose header is at Offset; false when the header leaves Tree (its entries may).
bool ReadResourceDirectory(std::span<const uint8_t> Tree, uint64_t Offset, ResourceDirectory& Out) {
    // Only the header is checked here; callers that read entries must also call
    // ResourceEntriesInside.
    if (!Inside(Tree, Offset, kResourceDirectoryHeaderSize)) return false;
    Out.Count = uint32_t{Get16(Tree, Offset + kResourceNamedCountField)} + Get16(Tree, Offset + kResourceIdCountField);
    Out.Entries = Offset + kResourceDirectoryHeaderSize;
    return true;
}

bool ResourceEntriesInside(std::span<const uint8_t> Tree, const ResourceDirectory& Directory) {
    // Count is widened so that its product with the entry size cannot wrap.
    return Inside(Tree, Directory.Entries, uint64_t{Directory.Count} * kResourceEntrySize);
}

// One entry of a directory table: its name (an identifier, or with the high
// bit the offset of a string) and its target (a data entry, or with the high
// bit a subdirectory).
struct ResourceEntry {
    uint32_t Name = 0;
    uint32_t Target = 0;

    // The high bit of Name marks a string name; its low 31 bits are then the name's offset from
    // the tree root.
    bool Named() const { return (Name & kResourceHighBit) != 0; }
    uint32_t NameOffset() const { return Name & ~kResourceHighBit; }
    // The high bit of Target marks a subdirectory; its low 31 bits are then its offset from the
    // tree root.
    bool Subdirectory() const { return (Target & kResourceHighBit) != 0; }
    uint32_t TargetOffset() const { return Target & ~kResourceHighBit; }
};

// Entry Index of a table whose entries lie inside Tree.
ResourceEntry ReadResourceEntry(std::span<const uint8_t> Tree, const ResourceDirectory& Directory, uint32_t Index) {
    // Unchecked: the caller must have checked the entries with ResourceEntriesInside.
    const uint64_t At = Directory.Entries + uint64_t{Index} * kResourceEntrySize;
    return {Get32(Tree, At), Get32(Tree, At + 4)};
}

// The name of a string-named entry, a 16-bit length and that many UTF-16 units.
bool ReadResourceName(std::span<const uint8_t> Tree, uint64_t Offset, std::u16string& Out) {
    uint16_t Length = 0;
    // A length of 0 gives an empty name; the units are checked as a whole before any is read.
    if (!Read16(Tree, Offset, Length) || !Inside(Tree, Offset + 2, uint64_t{Length} * 2)) return false;
    Out.resize(Length);
    // Each UTF-16 unit is read little-endian, one 16-bit word at a time.
    for (uint16_t I = 0; I < Length; ++I) Out[I] = static_cast<char16_t>(Get16(Tree, Offset + 2 + 2 * uint64_t{I}));
    return true;
}

// The data entry at Offset; false when it leaves Tree.
bool ReadResourceDataEntry(std::span<const uint8_t> Tree, uint64_t Offset, ResourceData& Out) {
    if (!Inside(Tree, Offset, kResourceDataEntrySize)) return false;
    // Three words are taken in order into ResourceData: the data's RVA, its size and its code
    // page.
    Out = {Get32(Tree, Offset), Get32(Tree, Offset + 4), Get32(Tree, Offset + 8)};
    return true;
}

}  // namespace

const char* PeErrorText(PeError Error) {
    // Every PeError value has its text; the fallback after the switch covers values outside the
    // enumeration.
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

// Out is written only when every check passes, so a failed call leaves it as it was.
PeError ReadHeaders(std::span<const uint8_t> Bytes, PeHeaders& Out) {
    NtHeaders Nt;
    if (const PeError Error = ReadNtHeaders(Bytes, Nt); Error != PeError::None) return Error;
    // Only 32-bit x86 images are accepted; other machines are refused before the optional header
    // is read.
    if (Nt.Machine != kMachineI386) return PeError::NotI386;
    const uint64_t Optional = Nt.Optional();
    // An optional header shorter than the PE32 fixed part (96 bytes) cannot hold the fields read
    // below, so this check makes their unchecked reads safe in range.
    if (Nt.SizeOfOptionalHeader < kPe32DirectoriesStart || !Inside(Bytes, Optional, Nt.SizeOfOptionalHeader)) {
        return PeError::TruncatedHeaders;
    }
    // A PE32+ header on an x86 machine is also reported as NotI386.
    if (OptionalMagic(Bytes, Nt) != kPe32Magic) return PeError::NotI386;
    PeHeaders H;
    H.NtOffset = static_cast<uint32_t>(Nt.Offset);
    H.NumberOfSections = Nt.NumberOfSections;
    H.SizeOfOptionalHeader = Nt.SizeOfOptionalHeader;
    H.AddressOfEntryPoint = Get32(Bytes, Optional + kEntryPointField);
    H.ImageBase = Get32(Bytes, Optional + kPe32ImageBaseField);
    H.SizeOfImage = Get32(Bytes, Optional + kSizeOfImageField);
    H.SizeOfHeaders = Get32(Bytes, Optional + kSizeOfHeadersField);
    // Each directory comes back empty when the optional header is too short for its slot; the
    // count in NumberOfRvaAndSizes is not consulted here.
    H.Export = DataDirectoryOrNone(Bytes, Nt, kExportDirectory);
    H.Import = DataDirectoryOrNone(Bytes, Nt, kImportDirectory);
    H.Resource = DataDirectoryOrNone(Bytes, Nt, kResourceDirectory);
    H.BaseRelocation = DataDirectoryOrNone(Bytes, Nt, kBaseRelocationDirectory);
    // A zero image size or headers larger than the image would leave no room for MapSections to
    // copy the headers into.
    if (H.SizeOfImage == 0 || H.SizeOfHeaders > H.SizeOfImage) return PeError::BadImageSize;
    // The section table starts right after the declared optional header, whatever its length.
    const uint64_t SectionTable = Optional + H.SizeOfOptionalHeader;
    if (!Inside(Bytes, SectionTable, uint64_t{H.NumberOfSections} * kSectionHeaderSize)) {
        return PeError::SectionTableOutside;
    }
    H.SectionTableOffset = static_cast<uint32_t>(SectionTable);
    // AddressOfEntryPoint is an RVA, so it must fall within SizeOfImage.
    if (H.AddressOfEntryPoint >= H.SizeOfImage) return PeError::EntryPointOutside;
    Out = H;
    return PeError::None;
}

SectionHeader ReadSectionHeader(std::span<const uint8_t> Bytes, const PeHeaders& Headers, uint32_t Index) {
    // Widened so that the table offset plus Index section headers cannot wrap; Index must be below
    // NumberOfSections.
    return SectionHeaderAt(Bytes, uint64_t{Headers.SectionTableOffset} + uint64_t{Index} * kSectionHeaderSize);
}

PeError MapSections(std::span<const uint8_t> File, const PeHeaders& Headers, std::span<uint8_t> Image) {
    // Image must be exactly SizeOfImage bytes; the section checks below compare against its size.
    if (Image.size() != Headers.SizeOfImage) return PeError::BadImageSize;
    if (!Inside(File, 0, Headers.SizeOfHeaders)) return PeError::HeadersOutsideFile;
    // SizeOfHeaders is no larger than SizeOfImage (checked by ReadHeaders), so this copy fits
    // Image.
    std::memcpy(Image.data(), File.data(), Headers.SizeOfHeaders);
    for (uint32_t I = 0; I < Headers.NumberOfSections; ++I) {
        SectionHeader Section = ReadSectionHeader(File, Headers, I);
        // A section with no virtual size takes no room in the image and is skipped, even if it has
        // raw data.
        if (Section.VirtualSize == 0) continue;
        if (!RangeInside(Section.VirtualAddress, Section.VirtualSize, Image.size())) {
            return PeError::SectionOutsideImage;
        }
        // The copied part is the smaller of the two sizes: VirtualSize 0x1800 with 0x1000 raw
        // bytes copies 0x1000 and leaves 0x800 zero; raw 0x1200 with VirtualSize 0x1000 copies
        // only 0x1000.
        int32_t Count =
            std::min(static_cast<int32_t>(Section.VirtualSize), static_cast<int32_t>(Section.SizeOfRawData));
        if (Count > 0 && !Inside(File, Section.PointerToRawData, static_cast<uint32_t>(Count))) {
            return PeError::SectionOutsideFile;
        }
        uint8_t* Target = Image.data() + Section.VirtualAddress;
        // The whole virtual range is zeroed first so that the part without raw data reads as
        // zeros.
        std::memset(Target, 0, Section.VirtualSize);
        if (Count > 0) std::memcpy(Target, File.data() + Section.PointerToRawData, static_cast<uint32_t>(Count));
    }
    return PeError::None;
}

PeError ApplyRelocations(std::span<uint8_t> Image, const PeHeaders& Headers, uint32_t Delta) {
    // Relocation data is read from the mapped Image, so MapSections must have run first.
    const DataDirectory& Directory = Headers.BaseRelocation;
    // No relocation directory means the image needs no fixups; this is success, not an error.
    if (Directory.Size == 0) return PeError::None;
    if (!Inside(Image, Directory.Rva, Directory.Size)) return PeError::RelocationsOutsideImage;
    uint64_t Block = Directory.Rva;
    const uint64_t End = uint64_t{Directory.Rva} + Directory.Size;
    // Blocks are walked one after another: each starts with its page RVA and its total size in
    // bytes, followed by 16-bit entries.
    while (Block < End) {
        if (End - Block < 8) return PeError::BadRelocationBlock;
        uint32_t Page = Get32(Image, Block);
        uint32_t SizeOfBlock = Get32(Image, Block + 4);
        // A block smaller than its own 8-byte header, or larger than what remains, would stall or
        // overrun the walk.
        if (SizeOfBlock < 8 || SizeOfBlock > End - Block) return PeError::BadRelocationBlock;
        // SizeOfBlock 12 gives (12 - 8) / 2 = 2 entries.
        uint32_t Entries = (SizeOfBlock - 8) / 2;
        for (uint32_t I = 0; I < Entries; ++I) {
            uint16_t Entry = Get16(Image, Block + 8 + 2 * uint64_t{I});
            // Each entry holds a type in its top 4 bits and a page offset in its low 12. Type 0 is
            // skipped; every other type is treated alike.
            if ((Entry >> 12) == 0) continue;
            // Page 0x1000 with entry 0x3010 gives type 3 and target 0x1000 + 0x010 = 0x1010.
            uint64_t Target = uint64_t{Page} + (Entry & 0x0FFF);
            if (!Inside(Image, Target, 4)) return PeError::RelocationTargetOutside;
            // The 32-bit word at the target gets Delta added, wrapping modulo 2^32.
            Put32(Image, Target, Get32(Image, Target) + Delta);
        }
        Block += 8 + 2 * uint64_t{Entries};
    }
    return PeError::None;
}

PeError BindImports(std::span<uint8_t> Image, const PeHeaders& Headers, ImportBinder& Binder) {
    // An import RVA of 0 means the image imports nothing. The descriptor size is not consulted:
    // the walk ends at a descriptor whose name RVA is 0.
    if (Headers.Import.Rva == 0) return PeError::None;
    for (uint64_t Descriptor = Headers.Import.Rva;; Descriptor += kImportDescriptorSize) {
        if (!Inside(Image, Descriptor, kImportDescriptorSize)) return PeError::ImportOutsideImage;
        uint32_t OriginalFirstThunk = Get32(Image, Descriptor);
        // The descriptor's name RVA at byte 12 and its address table RVA at byte 16; the first
        // word is the lookup table RVA.
        uint32_t NameRva = Get32(Image, Descriptor + 12);
        uint32_t FirstThunk = Get32(Image, Descriptor + 16);
        if (NameRva == 0) return PeError::None;
        const char* Library = CString(Image, NameRva);
        if (Library == nullptr) return PeError::ImportOutsideImage;
        // The library is opened before any of its thunks is bound; Library points into Image and
        // stays valid only while Image does.
        Binder.OpenLibrary(Library);
        // When the lookup table RVA is 0, entries are read from the address table itself, each
        // read before Bind's result overwrites its slot.
        uint64_t Lookup = OriginalFirstThunk != 0 ? OriginalFirstThunk : FirstThunk;
        for (uint64_t N = 0;; ++N) {
            uint32_t Entry = 0;
            if (!Read32(Image, Lookup + 4 * N, Entry)) return PeError::ImportOutsideImage;
            // A zero entry ends this library's list.
            if (Entry == 0) break;
            uint64_t Slot = uint64_t{FirstThunk} + 4 * N;
            if (!Inside(Image, Slot, 4)) return PeError::ImportOutsideImage;
            ImportThunk Thunk;
            Thunk.SlotRva = static_cast<uint32_t>(Slot);
            // With the high bit set, the low 16 bits are an ordinal; otherwise the entry is the
            // RVA of a name record.
            if (Entry & 0x80000000u) {
                Thunk.ByOrdinal = true;
                Thunk.Ordinal = static_cast<uint16_t>(Entry & 0xFFFF);
            } else {
                // The name starts 2 bytes past the entry's RVA, skipping the 16-bit field in front
                // of it.
                Thunk.Name = CString(Image, uint64_t{Entry} + 2);
                if (Thunk.Name == nullptr) return PeError::ImportOutsideImage;
            }
            // The slot receives whatever 32-bit value the binder returns for this thunk.
            Put32(Image, Slot, Binder.Bind(Library, Thunk));
        }
    }
}

uint32_t FindExportRva(std::span<const uint8_t> Image, const PeHeaders& Headers, std::string_view Name) {
    ExportDirectory Exports;
    // Returns 0 both for no export table and for a malformed one; 0 is the "not found" result of
    // every path.
    if (Headers.Export.Rva == 0 || !ReadExportDirectory(Image, Headers.Export.Rva, Exports)) return 0;
    // Names are compared in table order and the first match wins; a name whose string leaves Image
    // is skipped, not an error.
    for (uint64_t I = 0; I < Exports.NumberOfNames; ++I) {
        uint32_t NameRva = 0;
        if (!Read32(Image, Exports.AddressOfNames + 4 * I, NameRva)) return 0;
        const char* ExportName = CString(Image, NameRva);
        if (ExportName == nullptr || std::string_view(ExportName) != Name) continue;
        uint16_t Index = 0;
        uint32_t Function = 0;
        // The name's ordinal table entry gives the index into the function address table.
        if (!Read16(Image, Exports.AddressOfNameOrdinals + 2 * I, Index)) return 0;
        if (!Read32(Image, Exports.AddressOfFunctions + 4 * uint64_t{Index}, Function)) return 0;
        // A function RVA that is not inside Image is reported as 0, the same as not found.
        return Function < Image.size() ? Function : 0;
    }
    return 0;
}

namespace {

bool OpenResourceDirectory(std::span<const uint8_t> Tree, uint64_t Offset, ResourceDirectory& Out) {
    // Both the header and all its entries must lie in Tree before FindEntry reads any entry.
    return ReadResourceDirectory(Tree, Offset, Out) && ResourceEntriesInside(Tree, Out);
}

// The target offset of the first entry that matches Key.
bool FindEntry(std::span<const uint8_t> Tree, const ResourceDirectory& Directory, const ResourceKey& Key,
               uint32_t& OffsetToData) {
    for (uint32_t I = 0; I < Directory.Count; ++I) {
        const ResourceEntry Entry = ReadResourceEntry(Tree, Directory, I);
        // An identifier key matches only identified entries whose low 16 bits equal Key.Id.
        if (Key.IsId) {
            if (Entry.Named() || static_cast<uint16_t>(Entry.Name) != Key.Id) continue;
        } else {
            std::u16string Text;
            if (!Entry.Named() || !ReadResourceName(Tree, Entry.NameOffset(), Text)) continue;
            // A string key without a comparison function matches nothing.
            if (!Key.NameEquals || !Key.NameEquals(Text)) continue;
        }
        // The high bit is dropped, so the offset is the same whether the target is a subdirectory
        // or a data entry; the next level decides which it must be.
        OffsetToData = Entry.TargetOffset();
        return true;
    }
    return false;
}

// The first entry whose name's low 16 bits equal Language, named or not.
bool FindLanguage(std::span<const uint8_t> Tree, const ResourceDirectory& Directory, uint16_t Language,
                  uint32_t& OffsetToData) {
    for (uint32_t I = 0; I < Directory.Count; ++I) {
        const ResourceEntry Entry = ReadResourceEntry(Tree, Directory, I);
        if (static_cast<uint16_t>(Entry.Name) != Language) continue;
        OffsetToData = Entry.TargetOffset();
        return true;
    }
    return false;
}

}  // namespace

bool FindResourceData(std::span<const uint8_t> Image, const PeHeaders& Headers, uint16_t Type, const ResourceKey& Name,
                      uint16_t Language, ResourceData& Out) {
    const uint64_t Root = Headers.Resource.Rva;
    // Root equal to the image size gives an empty Tree, which fails the first directory read
    // below.
    if (Root == 0 || Root > Image.size()) return false;
    // All offsets inside the resource tree count from its root, so the tree is viewed from there.
    const std::span<const uint8_t> Tree = Image.subspan(static_cast<size_t>(Root));
    ResourceDirectory Types, Names, Languages;
    uint32_t Offset = 0;
    ResourceKey TypeKey;
    TypeKey.Id = Type;
    // The three levels are walked in turn: type by identifier, name by Key, language by its low 16
    // bits; each level's found offset opens the next.
    if (!OpenResourceDirectory(Tree, 0, Types) || !FindEntry(Tree, Types, TypeKey, Offset)) return false;
    if (!OpenResourceDirectory(Tree, Offset, Names) || !FindEntry(Tree, Names, Name, Offset)) return false;
    if (!OpenResourceDirectory(Tree, Offset, Languages) || !FindLanguage(Tree, Languages, Language, Offset)) {
        return false;
    }
    ResourceData Data;
    // The data entry's RVA is checked against the whole Image, not the Tree, because resource data
    // may lie anywhere in the image.
    if (!ReadResourceDataEntry(Tree, Offset, Data) || !Inside(Image, Data.Rva, Data.Size)) return false;
    Out = Data;
    return true;
}

uint32_t PackedProductVersion(std::span<const uint8_t> VersionResource) {
    // The search starts at the fixed offset kVersionFixedInfoStart and skips zero 16-bit words, so
    // padding before the fixed block is passed over.
    uint64_t At = kVersionFixedInfoStart;
    while (Inside(VersionResource, At, 2) && Get16(VersionResource, At) == 0) At += 2;
    // A resource too short to hold the 24 bytes from At yields 0.
    if (!Inside(VersionResource, At, kVersionFixedInfoSize)) return 0;
    uint32_t Ms = Get32(VersionResource, At + 16);
    uint32_t Ls = Get32(VersionResource, At + 20);
    // The four 16-bit parts are packed in base 256: Ms 0x00010002 and Ls 0x00030004 give
    // ((1*256+2)*256+3)*256+4 = 16909060, which is 0x01020304. A part above 255 carries into the
    // one above it.
    return (((Ms >> 16) * 256 + (Ms & 0xFFFF)) * 256 + (Ls >> 16)) * 256 + (Ls & 0xFFFF);
}

DataDirectory FileLayout::DirectoryAt(std::span<const uint8_t> File, uint32_t Index) const {
    // Directories beyond NumberOfRvaAndSizes read as empty.
    if (Index >= DirectoryCount) return {};
    // Unchecked reads: ReadFileLayout has shown that DirectoryCount entries fit in the optional
    // header, which lies inside the same File.
    const size_t At = DirectoriesOffset + Index * kDataDirectorySize;
    return {Get32(File, At), Get32(File, At + 4)};
}

bool ReadFileLayout(std::span<const uint8_t> File, FileLayout* Out, std::string* Problem) {
    NtHeaders Nt;
    // Any failure of the NT header walk is reported by whether the "MZ" header was present, so a
    // short file reads as "no MZ".
    if (ReadNtHeaders(File, Nt) != PeError::None) {
        return Fail(Problem, HasDosHeader(File) ? "not a PE file (no \"PE\" signature)" : "not a PE file (no \"MZ\")");
    }
    FileLayout Layout;
    Layout.Machine = Nt.Machine;
    Layout.Characteristics = Nt.Characteristics;
    // PointerToSymbolTable and NumberOfSymbols lie at 12 and 16 of the file header, both within
    // the 24 bytes ReadNtHeaders checked.
    Layout.SymbolTableOffset = static_cast<size_t>(Nt.Offset + kPointerToSymbolTableField);
    Layout.PointerToSymbolTable = Get32(File, Layout.SymbolTableOffset);
    Layout.NumberOfSymbols = Get32(File, Layout.SymbolTableOffset + 4);
    // The offsets of fields are kept so that a caller can rewrite them in place.
    Layout.NumberOfSectionsOffset = static_cast<size_t>(Nt.Offset + kNumberOfSectionsField);
    const uint64_t Optional = Nt.Optional();
    const uint16_t OptionalSize = Nt.SizeOfOptionalHeader;
    // At least 2 bytes are needed to read the magic.
    if (!Inside(File, Optional, OptionalSize) || OptionalSize < 2) {
        return Fail(Problem, "the optional header leaves the file");
    }
    Layout.Magic = OptionalMagic(File, Nt);
    const uint32_t Directories = DirectoriesStart(Layout.Magic);
    if (Directories == 0) return Fail(Problem, "unknown optional header (neither PE32 nor PE32+)");
    // The header must cover everything up to the data directories (96 or 112 bytes), so the fields
    // read next, the last being the subsystem at 68, are in range.
    if (OptionalSize < Directories) return Fail(Problem, "the optional header is too short");
    Layout.SectionAlignment = Get32(File, Optional + kSectionAlignmentField);
    Layout.FileAlignment = Get32(File, Optional + kFileAlignmentField);
    Layout.SizeOfImageOffset = static_cast<size_t>(Optional + kSizeOfImageField);
    Layout.SizeOfImage = Get32(File, Optional + kSizeOfImageField);
    Layout.SizeOfHeaders = Get32(File, Optional + kSizeOfHeadersField);
    Layout.ChecksumOffset = static_cast<size_t>(Optional + kCheckSumField);
    Layout.Subsystem = Get16(File, Optional + kSubsystemField);
    Layout.DirectoryCount = DirectoryCount(File, Nt);
    Layout.DirectoriesOffset = static_cast<size_t>(Optional + Directories);
    // The count is compared with the whole entries that fit after Directories, so a count too
    // large for the header is refused rather than clipped.
    if (Layout.DirectoryCount > (OptionalSize - Directories) / kDataDirectorySize) {
        return Fail(Problem, "the data directories leave the optional header");
    }
    if (!PowerOfTwo(Layout.FileAlignment) || !PowerOfTwo(Layout.SectionAlignment)) {
        return Fail(Problem, "the file or section alignment is not a power of two");
    }
    // Only checked after the power-of-two test, so a value of 0 has already failed.
    if (Layout.FileAlignment > kMaxFileAlignment) return Fail(Problem, "the file alignment is larger than 64 KiB");
    if (Nt.NumberOfSections > kMaxSections) return Fail(Problem, "too many sections");
    // The section table starts after the declared optional header, which may be longer than the
    // directories it holds.
    Layout.SectionTableOffset = static_cast<size_t>(Optional + OptionalSize);
    if (!Inside(File, Layout.SectionTableOffset, uint64_t{Nt.NumberOfSections} * kSectionHeaderSize)) {
        return Fail(Problem, "the section table leaves the file");
    }
    for (uint16_t I = 0; I < Nt.NumberOfSections; ++I) {
        const SectionHeader Section =
            SectionHeaderAt(File, Layout.SectionTableOffset + uint64_t{I} * kSectionHeaderSize);
        // A section without raw data may have any raw pointer; others must lie wholly in the file.
        if (Section.SizeOfRawData != 0 && !Inside(File, Section.PointerToRawData, Section.SizeOfRawData)) {
            return Fail(Problem, "a section's raw data leaves the file");
        }
        Layout.Sections.push_back(Section);
    }
    *Out = std::move(Layout);
    return true;
}

// RVAs are mapped through the sections' raw data only; bytes in a section's virtual tail beyond
// SizeOfRawData have no file offset.
bool RvaToOffset(std::span<const uint8_t> File, const FileLayout& Headers, uint32_t Rva, uint32_t Size,
                 size_t* Offset) {
    // The first section whose raw data holds all of Rva..Rva+Size wins. With VA 0x2000, raw
    // pointer 0x600 and raw size 0x400, Rva 0x2010 of 4 bytes gives offset 0x610.
    for (const auto& Section : Headers.Sections) {
        if (Rva < Section.VirtualAddress) continue;
        const uint64_t Into = Rva - Section.VirtualAddress;
        if (!RangeInside(Into, Size, Section.SizeOfRawData)) continue;
        const uint64_t At = Section.PointerToRawData + Into;
        // When the matching section's data leaves the file, the mapping fails without trying later
        // sections.
        if (!Inside(File, At, Size)) return false;
        *Offset = static_cast<size_t>(At);
        return true;
    }
    return false;
}

namespace {

// A NUL-terminated string at Rva, at most Limit bytes long.
bool StringAt(std::span<const uint8_t> File, const FileLayout& Headers, uint32_t Rva, size_t Limit, std::string* Out) {
    size_t At = 0;
    // Only the string's first byte has to map through a section; the rest is bounded by the file
    // and by Limit.
    if (!RvaToOffset(File, Headers, Rva, 1, &At)) return false;
    const size_t End = std::min(File.size(), At + Limit);
    const auto* Begin = File.data() + At;
    const auto* Nul = std::find(Begin, File.data() + End, uint8_t{0});
    // No terminator within Limit bytes, or before the end of the file, fails the read.
    if (Nul == File.data() + End) return false;
    Out->assign(reinterpret_cast<const char*>(Begin), static_cast<size_t>(Nul - Begin));
    return true;
}

}  // namespace

bool ExportNames(std::span<const uint8_t> File, const FileLayout& Headers, std::vector<std::string>* Out) {
    Out->clear();
    const DataDirectory Directory = Headers.DirectoryAt(File, kExportDirectory);
    // A file without an export directory has no names; this is success with an empty list.
    if (Directory.Rva == 0) return true;
    size_t Table = 0;
    ExportDirectory Exports;
    // The 40-byte table must map as a whole before its fields are read.
    if (!RvaToOffset(File, Headers, Directory.Rva, kExportDirectorySize, &Table) ||
        !ReadExportDirectory(File, Table, Exports)) {
        return false;
    }
    const uint32_t Count = Exports.NumberOfNames;
    uint64_t Length = 0;
    // Count * 4 is the byte length of the name pointer table; a length beyond the file cannot map
    // and is refused early.
    if (!CheckedMul<uint64_t>(Count, 4, &Length) || Length > File.size()) return false;
    size_t Names = 0;
    // With no names the table is not mapped, since a zero-length range needs no offset.
    if (Count > 0 && !RvaToOffset(File, Headers, Exports.AddressOfNames, static_cast<uint32_t>(Length), &Names)) {
        return false;
    }
    for (uint32_t I = 0; I < Count; ++I) {
        std::string Name;
        // Each name is read in table order and limited to 4096 bytes; one unreadable name fails
        // the whole list.
        if (!StringAt(File, Headers, Get32(File, Names + uint64_t{I} * 4), 4096, &Name)) return false;
        Out->push_back(std::move(Name));
    }
    return true;
}

namespace {

// Reads a whole resource tree (three levels: type, name, language) into a
// list, refusing loops and copies of more data than a file can hold.
class TreeReader {
  public:
    // Each reader serves one Read call: visited_ and copied_ are never reset.
    TreeReader(std::span<const uint8_t> File, const FileLayout& Headers, std::span<const uint8_t> Tree)
        : file_(File), headers_(Headers), tree_(Tree) {}

    bool Read(std::vector<Resource>* Out, std::string* Problem) {
        problem_ = Problem;
        out_ = Out;
        Resource Current;
        // Current is shared through the recursion: level 0 sets its type, level 1 its name, and
        // each data entry gets a copy pushed.
        return Walk(0, 0, Current);
    }

  private:
    bool Walk(uint32_t Offset, int Level, Resource& Current) {
        // A directory offset seen before is refused, so loops and shared subdirectories end the
        // walk with an error instead of recursing.
        if (!visited_.insert(Offset).second) return Fail(problem_, "a resource directory appears twice in the tree");
        ResourceDirectory Directory;
        if (!ReadResourceDirectory(tree_, Offset, Directory)) {
            return Fail(problem_, "a resource directory leaves the section");
        }
        if (!ResourceEntriesInside(tree_, Directory)) {
            return Fail(problem_, "a resource directory's entries leave the section");
        }
        for (uint32_t I = 0; I < Directory.Count; ++I) {
            const ResourceEntry Entry = ReadResourceEntry(tree_, Directory, I);
            ResourceId Id;
            if (Entry.Named()) {
                std::u16string Name;
                if (!ReadResourceName(tree_, Entry.NameOffset(), Name)) {
                    return Fail(problem_, "a resource name leaves the section");
                }
                Id = ResourceId::Text(std::move(Name));
            } else {
                Id = ResourceId::Number(static_cast<uint16_t>(Entry.Name));
            }
            // Entries at levels 0 and 1 must be subdirectories and entries at level 2 must be
            // data, which also bounds the recursion at three levels.
            if (Entry.Subdirectory() != (Level < 2))
                return Fail(problem_, "the resource tree is not three levels deep");
            if (Level == 0) Current.Type = Id;
            if (Level == 1) Current.Name = Id;
            if (Entry.Subdirectory()) {
                if (!Walk(Entry.TargetOffset(), Level + 1, Current)) return false;
                continue;
            }
            Current.Language = Id.Id;
            // Entry.Target has its high bit clear here, since it is not a subdirectory, so it is
            // already an offset from the root.
            if (!DataAt(Entry.Target, Current)) return false;
            out_->push_back(Current);
        }
        return true;
    }

    bool DataAt(uint32_t Offset, Resource& Current) {
        ResourceData Entry;
        if (!ReadResourceDataEntry(tree_, Offset, Entry)) {
            return Fail(problem_, "a resource data entry leaves the section");
        }
        size_t Data = 0;
        // A zero-size resource needs no mapping; Data stays 0 and the copy below is empty.
        if (Entry.Size != 0 && !RvaToOffset(file_, headers_, Entry.Rva, Entry.Size, &Data)) {
            return Fail(problem_, "a resource's data leaves the file");
        }
        // The total is counted before the copy so that the limit stops the walk before the bytes
        // are copied.
        copied_ += Entry.Size;
        if (copied_ > kMaxResourceBytes) return Fail(problem_, "the resources name more data than the file holds");
        Current.CodePage = Entry.CodePage;
        // The range was shown by RvaToOffset to lie inside the file.
        Current.Data.assign(file_.begin() + static_cast<std::ptrdiff_t>(Data),
                            file_.begin() + static_cast<std::ptrdiff_t>(Data + Entry.Size));
        return true;
    }

    std::span<const uint8_t> file_;
    const FileLayout& headers_;
    std::span<const uint8_t> tree_;
    std::string* problem_ = nullptr;
    std::vector<Resource>* out_ = nullptr;
    std::set<uint32_t> visited_;
    uint64_t copied_ = 0;
};

}  // namespace

bool ReadResources(std::span<const uint8_t> File, const FileLayout& Headers, std::vector<Resource>* Out,
                   std::string* Problem) {
    // Out is cleared first, so on failure it is left empty.
    Out->clear();
    const DataDirectory Directory = Headers.DirectoryAt(File, kResourceDirectory);
    // A missing or empty resource directory means no resources; this is success.
    if (Directory.Rva == 0 || Directory.Size == 0) return true;
    // The directory's size is often rounded; what the section holds from its start is what counts.
    for (const auto& Section : Headers.Sections) {
        if (Directory.Rva < Section.VirtualAddress) continue;
        const uint64_t Into = Directory.Rva - Section.VirtualAddress;
        if (Into >= Section.SizeOfRawData) continue;
        // How many raw bytes the section holds from the directory's start; the tree is cut to the
        // smaller of this and the directory's size.
        const auto Available = static_cast<uint32_t>(Section.SizeOfRawData - Into);
        TreeReader Reader(
            File, Headers,
            File.subspan(static_cast<size_t>(Section.PointerToRawData + Into), std::min(Available, Directory.Size)));
        std::vector<Resource> Resources;
        // Resources are collected apart and moved into Out only when the whole tree reads without
        // error.
        if (!Reader.Read(&Resources, Problem)) return false;
        *Out = std::move(Resources);
        return true;
    }
    return Fail(Problem, "the resource directory lies outside every section");
}

// Head only needs to hold the headers; FileSize is the size of the whole file.
bool FindCertificateTable(std::span<const uint8_t> Head, uint64_t FileSize, CertificateTable* Out) {
    NtHeaders Nt;
    DataDirectory Table;
    // The directory must fit in the optional header and also be counted by NumberOfRvaAndSizes.
    if (ReadNtHeaders(Head, Nt) != PeError::None || !ReadDataDirectory(Head, Nt, kSecurityDirectory, Table) ||
        DirectoryCount(Head, Nt) <= kSecurityDirectory) {
        return false;
    }
    // A table too small for one certificate header, or one that does not end the file, is none.
    if (Table.Size < kCertificateHeaderSize || Table.Rva == 0 || uint64_t{Table.Rva} + Table.Size != FileSize) {
        return false;
    }
    Out->Offset = Table.Rva;
    Out->Size = Table.Size;
    return true;
}

}  // namespace tessaly::pe
