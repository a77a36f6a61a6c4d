// A non-owning, bounds-checked view of a 32-bit x86 PE image: the headers, and
// the steps that map, relocate and bind it, find exports, resources and the
// version. Portable: it reads and writes only the spans it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace tessaly::pe {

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

inline constexpr uint32_t kSectionHeaderSize = 40;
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

}  // namespace tessaly::pe
