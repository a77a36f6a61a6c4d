// PE files as bytes on disk, for tessaly-pack: checked headers and sections,
// the export names, the resource tree read into a list and written back as a
// section, the certificate table and the header checksum. Portable: no Windows API.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessaly::pack::pe {

inline constexpr uint16_t kMachineI386 = 0x14C;
inline constexpr uint16_t kMagicPe32 = 0x10B;
inline constexpr uint16_t kMagicPe32Plus = 0x20B;
inline constexpr uint16_t kFileDll = 0x2000;
inline constexpr uint32_t kExportDirectory = 0, kResourceDirectory = 2, kSecurityDirectory = 4;

struct Section {
    uint32_t VirtualSize = 0;
    uint32_t VirtualAddress = 0;
    uint32_t SizeOfRawData = 0;
    uint32_t PointerToRawData = 0;
};

struct Directory {
    uint32_t Rva = 0;  // a file offset for the security directory
    uint32_t Size = 0;
};

// The checked headers of a PE file. Offsets count from the start of the file.
struct Layout {
    uint16_t Machine = 0;
    uint16_t Characteristics = 0;
    uint16_t Magic = 0;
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
    std::vector<Section> Sections;

    Directory DirectoryAt(std::span<const uint8_t> File, uint32_t Index) const;
};

// Reads the headers and the section table; false with the reason in Problem
// when the bytes are no PE file or a header field leaves them.
bool ReadLayout(std::span<const uint8_t> File, Layout* Out, std::string* Problem);

// The file offset of [Rva, Rva + Size) when it lies in one section's raw data.
bool RvaToOffset(std::span<const uint8_t> File, const Layout& Headers, uint32_t Rva, uint32_t Size, size_t* Offset);

// The names of the export directory, in table order; false when it leaves the file.
bool ExportNames(std::span<const uint8_t> File, const Layout& Headers, std::vector<std::string>* Out);

// A resource type or name: an integer identifier, or a UTF-16 name.
struct ResourceId {
    bool IsName = false;
    uint16_t Id = 0;
    std::u16string Name;

    static ResourceId Number(uint16_t Value) { return {false, Value, {}}; }
    static ResourceId Text(std::u16string Value) { return {true, 0, std::move(Value)}; }
    bool operator==(const ResourceId&) const = default;
};

// The system's order in a resource directory: names (by their upper-case
// letters) before identifiers (by value).
bool ResourceIdLess(const ResourceId& A, const ResourceId& B);

inline constexpr uint16_t kTypeIcon = 3, kTypeGroupIcon = 14, kTypeVersion = 16;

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
bool ReadResources(std::span<const uint8_t> File, const Layout& Headers, std::vector<Resource>* Out,
                   std::string* Problem);

// Sorts the resources into directory order.
void SortResources(std::vector<Resource>& Resources);

// A resource section holding Resources (in directory order), to be placed at SectionRva.
std::vector<uint8_t> BuildResourceSection(const std::vector<Resource>& Resources, uint32_t SectionRva);

// Replaces the image's resources. The section that holds the resource
// directory is rewritten in place when it is the image's last section and
// nothing follows its raw data; otherwise a new section is added after the
// last one, at the end of the file. SizeOfImage, the section table and the
// resource directory follow; the checksum does not (see Checksum).
bool ReplaceResources(std::vector<uint8_t>& File, std::vector<Resource> Resources, std::string* Problem);

// Removes a certificate table that ends the file and clears the security
// directory. True when there was one.
bool StripCertificateTable(std::vector<uint8_t>& File, const Layout& Headers);

// The header checksum of a file, fed in pieces in file order: 16-bit words
// summed with end-around carry, the checksum field itself left out, plus
// the file's length.
class Checksum {
  public:
    explicit Checksum(uint64_t ChecksumOffset) : field_(ChecksumOffset) {}
    void Add(std::span<const uint8_t> Bytes);
    uint32_t Finish() const;

  private:
    uint64_t field_;
    uint64_t position_ = 0;
    uint64_t sum_ = 0;
};

// Writes the checksum of the whole file into its header.
void UpdateChecksum(std::vector<uint8_t>& File, const Layout& Headers);

uint16_t Read16(std::span<const uint8_t> Bytes, size_t At);
uint32_t Read32(std::span<const uint8_t> Bytes, size_t At);
void Write16(std::span<uint8_t> Bytes, size_t At, uint16_t Value);
void Write32(std::span<uint8_t> Bytes, size_t At, uint32_t Value);

}  // namespace tessaly::pack::pe
