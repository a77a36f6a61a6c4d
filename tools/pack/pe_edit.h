// Editing PE files for tessaly-pack: the resources written back as a
// section, the certificate table stripped and the header checksum. What it
// reads it reads through the PE view (base/pe_image.h). Portable: no Windows API.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/pe_image.h"

// tessaly-pack's own PE code, only what edits; pe:: is the view.
namespace tessaly::pack::pe_edit {

// The system's order in a resource directory: names (by their upper-case
// letters) before identifiers (by value).
bool ResourceIdLess(const pe::ResourceId& A, const pe::ResourceId& B);

// Sorts the resources into directory order.
void SortResources(std::vector<pe::Resource>& Resources);

// A resource section holding Resources (in directory order), to be placed at SectionRva.
std::vector<uint8_t> BuildResourceSection(const std::vector<pe::Resource>& Resources, uint32_t SectionRva);

// Replaces the image's resources with one resource section built whole
// (resource_placement.cpp). The section holding the resource directory is
// rewritten where it is when it is the last by address or the new tree fits
// its address range; otherwise, when only discardable sections (relocations,
// debug data) follow it, they move down into its place and the resources go
// after them; otherwise its raw data is dropped (its addresses stay reserved,
// as an empty section) and the resources go into a section added at the end.
// An image without resources gets that added section. The raw data of every
// section after a changed one, the symbol table and the debug directory's
// file offsets move with the bytes; symbols keep their sections; SizeOfImage,
// the section table and the data directories follow; the checksum does not
// (see Checksum). False with the reason in Problem, the file then unchanged.
bool ReplaceResources(std::vector<uint8_t>& File, std::vector<pe::Resource> Resources, std::string* Problem);

// Value rounded up to a multiple of Alignment (a power of two or any positive number).
uint64_t AlignUp(uint64_t Value, uint64_t Alignment);

// Writes data directory Index (< Headers.DirectoryCount).
void WriteDataDirectory(std::vector<uint8_t>& File, const pe::FileLayout& Headers, uint32_t Index,
                        const pe::DataDirectory& Directory);

// Removes the certificate table that ends the file and clears the security
// directory (only clears it when the table lies past the file's end: a
// catalog's image without the package its signature followed). A table that
// starts inside the headers or before the end of any section's raw data, or
// that ends elsewhere than the file, is refused (Problem says why) and the
// file left as it was: cutting it off would cut the image.
enum class StripResult { Unsigned, Stripped, Refused };
StripResult StripCertificateTable(std::vector<uint8_t>& File, const pe::FileLayout& Headers, std::string* Problem);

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
void UpdateChecksum(std::vector<uint8_t>& File, const pe::FileLayout& Headers);

}  // namespace tessaly::pack::pe_edit
