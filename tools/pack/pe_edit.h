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

// Replaces the image's resources. The section that holds the resource
// directory is rewritten in place when it is the image's last section and
// nothing follows its raw data; otherwise a new section is added after the
// last one, at the end of the file. SizeOfImage, the section table and the
// resource directory follow; the checksum does not (see Checksum).
bool ReplaceResources(std::vector<uint8_t>& File, std::vector<pe::Resource> Resources, std::string* Problem);

// Removes a certificate table that ends the file and clears the security
// directory. True when there was one.
bool StripCertificateTable(std::vector<uint8_t>& File, const pe::FileLayout& Headers);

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
