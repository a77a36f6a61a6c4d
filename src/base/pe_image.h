// PE files and images: the one view of their bytes, non-owning and bounds-
// checked, that the loader, the package's signature search and tessaly-pack
// share. Portable: it reads (and the loader's steps write) only the spans it
// is given. Two levels rest on one walk of the headers:
//  - the loader's steps over a 32-bit x86 image: ReadHeaders, MapSections,
//    ApplyRelocations, BindImports, FindExportRva, FindResourceData;
//  - PE files of any machine and either format (PE32, PE32+) as tessaly-pack
//    reads them: ReadFileLayout, RvaToOffset, ExportNames, ReadResources; and
//    the certificate table that ends a signed file: FindCertificateTable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::pe {

// The format's numbers that callers check and tessaly-pack's editors write by.
inline constexpr uint16_t kMachineI386 = 0x014C;
inline constexpr uint16_t kPe32Magic = 0x010B;
inline constexpr uint16_t kPe32PlusMagic = 0x020B;
inline constexpr uint16_t kFileDll = 0x2000;  // a file header characteristic
inline constexpr uint16_t kSubsystemWindowsGui = 2, kSubsystemWindowsConsole = 3;
// A section characteristic: the loader may drop the section once the image is loaded.
inline constexpr uint32_t kSectionDiscardable = 0x02000000u;
inline constexpr uint32_t kExportDirectory = 0, kResourceDirectory = 2, kSecurityDirectory = 4;
inline constexpr uint32_t kDataDirectorySize = 8;
// A section header: its fields, from the header's start.
inline constexpr uint32_t kSectionHeaderSize = 40;
inline constexpr uint32_t kSectionVirtualSizeField = 8, kSectionVirtualAddressField = 12, kSectionRawSizeField = 16,
                          kSectionRawPointerField = 20, kSectionCharacteristicsField = 36;
// The resource tree: a directory table is a header (with its counts of named
// and of numbered entries) and 8-byte entries; a data entry is the data's
// RVA, its size and its code page. The high bit of an entry's name marks a
// string name, that of its target a subdirectory.
inline constexpr uint32_t kResourceDirectoryHeaderSize = 16, kResourceEntrySize = 8, kResourceDataEntrySize = 16;
inline constexpr uint32_t kResourceNamedCountField = 12, kResourceIdCountField = 14;
inline constexpr uint32_t kResourceHighBit = 0x80000000u;
inline constexpr uint16_t kTypeIcon = 3, kTypeGroupIcon = 14, kTypeVersion = 16;

// Why an image was refused. Each value names the first check that failed.
enum class PeError {
    None,
    TruncatedHeaders,         // the DOS or NT headers do not fit the bytes
    NotPortableExecutable,    // no "MZ" or "PE\0\0" signature
    NotI386,                  // machine type other than x86, or not a PE32 optional header
    BadImageSize,             // SizeOfImage 0, or SizeOfHeaders larger than the image
    SectionTableOutside,      // the section table does not fit the headers' bytes
    EntryPointOutside,        // AddressOfEntryPoint beyond SizeOfImage
    HeadersOutsideFile,       // SizeOfHeaders beyond the file
    SectionOutsideImage,      // a section's virtual range beyond SizeOfImage
    SectionOutsideFile,       // a section's raw data beyond the file
    RelocationsOutsideImage,  // the relocation directory beyond the image
    BadRelocationBlock,       // a block shorter than its header or longer than the directory
    RelocationTargetOutside,  // a relocated 32-bit value beyond the image
    ImportOutsideImage,       // a descriptor, name, lookup entry or slot beyond the image
};

// The message an error carries out of the loader.
const char* PeErrorText(PeError Error);

struct DataDirectory {
    uint32_t Rva = 0;
    uint32_t Size = 0;
};

struct SectionHeader {
    uint32_t VirtualSize = 0;
    uint32_t VirtualAddress = 0;
    uint32_t SizeOfRawData = 0;
    uint32_t PointerToRawData = 0;
    uint32_t Characteristics = 0;
};

// The header fields the loader works with. Offsets are from the start of the bytes.
struct PeHeaders {
    uint32_t NtOffset = 0;  // e_lfanew
    uint16_t NumberOfSections = 0;
    uint16_t SizeOfOptionalHeader = 0;
    uint32_t AddressOfEntryPoint = 0;
    uint32_t ImageBase = 0;
    uint32_t SizeOfImage = 0;
    uint32_t SizeOfHeaders = 0;
    DataDirectory Export;
    DataDirectory Import;
    DataDirectory Resource;
    DataDirectory BaseRelocation;
    uint32_t SectionTableOffset = 0;
};

inline constexpr uint32_t kImportDescriptorSize = 20;

// Reads and checks the headers of a file or of a mapped image: signatures,
// x86 PE32, every field used later against SizeOfImage, and the section table
// against Bytes.
PeError ReadHeaders(std::span<const uint8_t> Bytes, PeHeaders& Out);

// The Index-th section header; Index < NumberOfSections of headers read from Bytes.
SectionHeader ReadSectionHeader(std::span<const uint8_t> Bytes, const PeHeaders& Headers, uint32_t Index);

// Copies the headers, then for each section zero-fills VirtualSize bytes at its
// address and copies min(VirtualSize, SizeOfRawData) bytes of its raw data
// (signed minimum; nothing when it is not positive). Image is SizeOfImage bytes.
PeError MapSections(std::span<const uint8_t> File, const PeHeaders& Headers, std::span<uint8_t> Image);

// Adds Delta to the 32-bit value of every relocation entry whose type is not 0,
// whatever its type. Runs with a Delta of 0 too.
PeError ApplyRelocations(std::span<uint8_t> Image, const PeHeaders& Headers, uint32_t Delta);

// One entry of an import lookup table.
struct ImportThunk {
    bool ByOrdinal = false;
    uint16_t Ordinal = 0;        // when ByOrdinal
    const char* Name = nullptr;  // NUL-terminated inside the image, when by name
    uint32_t SlotRva = 0;        // the import-address-table slot that receives the address
};

// What binding asks of its caller, once per descriptor and once per entry.
class ImportBinder {
  public:
    virtual ~ImportBinder() = default;
    // A descriptor names Library (NUL-terminated inside the image).
    virtual void OpenLibrary(const char* Library) = 0;
    // The address to store in the entry's slot (0 when nothing supplies it).
    virtual uint32_t Bind(const char* Library, const ImportThunk& Thunk) = 0;
};

// Walks the import descriptors until one whose Name is 0, and each lookup
// table (OriginalFirstThunk, or FirstThunk when that is 0) until a zero entry,
// storing Binder's answer in each slot. Every descriptor, name, entry and slot
// is checked against the image before it is used.
PeError BindImports(std::span<uint8_t> Image, const PeHeaders& Headers, ImportBinder& Binder);

// RVA of the function exported under Name (exact, case-sensitive, linear over
// the name table); 0 when there is none or the export data leaves the image.
uint32_t FindExportRva(std::span<const uint8_t> Image, const PeHeaders& Headers, std::string_view Name);

// A resource name or type: an integer identifier, or a string matched by a predicate.
struct ResourceKey {
    bool IsId = true;
    uint16_t Id = 0;
    std::function<bool(std::u16string_view)> NameEquals;
};

struct ResourceData {
    uint32_t Rva = 0;
    uint32_t Size = 0;
    uint32_t CodePage = 0;
};

// Looks up type / name / language in the resource tree of a mapped image: the
// first entry that matches at each level. False when one is missing or any
// directory, entry, name or data range leaves the image.
bool FindResourceData(std::span<const uint8_t> Image, const PeHeaders& Headers, uint16_t Type, const ResourceKey& Name,
                      uint16_t Language, ResourceData& Out);

// The packed product version (((MS.hi * 256 + MS.lo) * 256 + LS.hi) * 256 + LS.lo,
// 32-bit, parts not masked) of a version resource's bytes: the fixed block is
// the first non-zero word from byte 38 on. 0 when the block does not fit.
uint32_t PackedProductVersion(std::span<const uint8_t> VersionResource);

// The headers of a PE file of any machine and either format, checked for
// what tessaly-pack reads and edits. Offsets count from the start of the file.
struct FileLayout {
    uint16_t Machine = 0;
    uint16_t Characteristics = 0;
    uint16_t Magic = 0;
    uint16_t Subsystem = 0;
    uint32_t PointerToSymbolTable = 0;  // the COFF symbol table (and the long section names after it), or 0
    uint32_t NumberOfSymbols = 0;       // its records, auxiliary ones included
    size_t SymbolTableOffset = 0;       // of that pointer
    uint32_t FileAlignment = 0;
    uint32_t SectionAlignment = 0;
    uint32_t SizeOfImage = 0;
    uint32_t SizeOfHeaders = 0;
    size_t NumberOfSectionsOffset = 0;
    size_t SizeOfImageOffset = 0;
    size_t ChecksumOffset = 0;
    size_t DirectoriesOffset = 0;  // of the first data directory
    uint32_t DirectoryCount = 0;
    size_t SectionTableOffset = 0;
    std::vector<SectionHeader> Sections;

    // Data directory Index; nothing beyond DirectoryCount.
    DataDirectory DirectoryAt(std::span<const uint8_t> File, uint32_t Index) const;
};

// Reads the headers and the section table; false with the reason in Problem
// when the bytes are no PE file or a header field leaves them.
bool ReadFileLayout(std::span<const uint8_t> File, FileLayout* Out, std::string* Problem);

// The file offset of [Rva, Rva + Size) when it lies in one section's raw data.
bool RvaToOffset(std::span<const uint8_t> File, const FileLayout& Headers, uint32_t Rva, uint32_t Size, size_t* Offset);

// The names of the export directory, in table order; false when it leaves the file.
bool ExportNames(std::span<const uint8_t> File, const FileLayout& Headers, std::vector<std::string>* Out);

// A resource type or name: an integer identifier, or a UTF-16 name.
struct ResourceId {
    bool IsName = false;
    uint16_t Id = 0;
    std::u16string Name;

    static ResourceId Number(uint16_t Value) { return {false, Value, {}}; }
    static ResourceId Text(std::u16string Value) { return {true, 0, std::move(Value)}; }
    bool operator==(const ResourceId&) const = default;
};

struct Resource {
    ResourceId Type;
    ResourceId Name;
    uint16_t Language = 0;
    uint32_t CodePage = 0;
    std::vector<uint8_t> Data;
};

// The resources of the file, in directory order (type, name, language); an
// image without a resource directory has none. False with the reason in
// Problem when the tree is not the usual three levels or leaves the file.
bool ReadResources(std::span<const uint8_t> File, const FileLayout& Headers, std::vector<Resource>* Out,
                   std::string* Problem);

// A signed file ends with its certificate table (the security directory,
// whose "RVA" is a file offset).
struct CertificateTable {
    uint64_t Offset = 0;
    uint64_t Size = 0;
};

// The file bytes to hand FindCertificateTable: the PE headers of every real image lie within them.
inline constexpr size_t kHeadProbeSize = 4096;

// The certificate table named by the PE headers (of either format) in Head,
// the file's first bytes, when it ends a file of FileSize bytes and can hold
// a certificate's header; false for anything else.
bool FindCertificateTable(std::span<const uint8_t> Head, uint64_t FileSize, CertificateTable* Out);

}  // namespace tessaly::pe
