/*
 * Edits a Windows PE image in memory. It orders resources as a resource tree needs, builds a whole
 * resource section from them, fills data directory slots, removes a trailing certificate table and
 * recomputes the header checksum. BuildResourceSection groups neighbouring entries of equal type
 * and name, so its list must first pass through SortResources. UpdateChecksum sums every byte but
 * the checksum field, so it comes after all other edits.
 */
#include "pe_edit.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "base/little_endian.h"

namespace tessaly::pack::pe_edit {

using pe::DataDirectory;
using pe::FileLayout;
using pe::kDataDirectorySize;
using pe::kResourceDataEntrySize;
using pe::kResourceDirectory;
using pe::kResourceDirectoryHeaderSize;
using pe::kResourceEntrySize;
using pe::kResourceHighBit;
using pe::kSectionHeaderSize;
using pe::kSecurityDirectory;
using pe::Resource;
using pe::ResourceId;
using pe::SectionHeader;

namespace {

char16_t Upper(char16_t C) { return (C >= u'a' && C <= u'z') ? static_cast<char16_t>(C - 32) : C; }

}  // namespace

bool ResourceIdLess(const ResourceId& A, const ResourceId& B) {
    // Names sort before numbers, and numbers sort by value. Names compare by UTF-16 unit with only
    // ASCII letters folded, so "abc" equals "ABC".
    if (A.IsName != B.IsName) return A.IsName;
    if (!A.IsName) return A.Id < B.Id;
    return std::lexicographical_compare(A.Name.begin(), A.Name.end(), B.Name.begin(), B.Name.end(),
                                        [](char16_t X, char16_t Y) { return Upper(X) < Upper(Y); });
}

void SortResources(std::vector<Resource>& Resources) {
    // Orders by type, then name, then language. The sort is stable, so resources equal in all
    // three keep their input order.
    std::stable_sort(Resources.begin(), Resources.end(), [](const Resource& A, const Resource& B) {
        if (ResourceIdLess(A.Type, B.Type)) return true;
        if (ResourceIdLess(B.Type, A.Type)) return false;
        if (ResourceIdLess(A.Name, B.Name)) return true;
        if (ResourceIdLess(B.Name, A.Name)) return false;
        return A.Language < B.Language;
    });
}

namespace {

// Builds a resource section in three passes over the sorted list: directory
// tables first, then data entries, names and the data itself.
class TreeWriter {
  public:
    explicit TreeWriter(const std::vector<Resource>& Resources) : resources_(Resources) {}

    std::vector<uint8_t> Build(uint32_t SectionRva) {
        // Group the sorted list into types, and each type into names.
        struct NameGroup {
            size_t First, Count;
        };
        struct TypeGroup {
            size_t First;
            std::vector<NameGroup> Names;
        };
        std::vector<TypeGroup> Types;
        for (size_t I = 0; I < resources_.size(); ++I) {
            const auto& R = resources_[I];
            // Only neighbours are compared, so equal types or names that lie apart in an unsorted
            // list would form separate groups.
            if (Types.empty() || !(resources_[Types.back().First].Type == R.Type)) Types.push_back({I, {}});
            auto& Names = Types.back().Names;
            if (Names.empty() || !(resources_[Names.back().First].Name == R.Name)) Names.push_back({I, 0});
            ++Names.back().Count;
        }
        // Directory tables: the root, each type's, each name's.
        size_t Size = Table(Types.size());
        for (const auto& Type : Types) {
            Size += Table(Type.Names.size());
            for (const auto& Name : Type.Names) Size += Table(Name.Count);
        }
        // The layout is every directory table, then one data entry per resource from Entries on.
        // After those comes each distinct name string once, as a 16-bit length and its UTF-16
        // units, at the place of its first use. Last comes each resource's data on an 8-byte
        // boundary.
        const size_t Entries = Size;
        Size += resources_.size() * kResourceDataEntrySize;
        std::map<std::u16string, size_t> Strings;
        for (const auto& R : resources_) {
            for (const auto* Id : {&R.Type, &R.Name}) {
                if (Id->IsName && Strings.emplace(Id->Name, Size).second) Size += 2 + 2 * Id->Name.size();
            }
        }
        std::vector<size_t> Data;
        for (const auto& R : resources_) {
            Size = static_cast<size_t>(AlignUp(Size, 8));
            Data.push_back(Size);
            Size += R.Data.size();
        }
        // The zero fill pads between blocks and starts every table header's entry counts at zero
        // for Entry to increment.
        out_.assign(static_cast<size_t>(AlignUp(Size, 8)), 0);

        for (const auto& [text, at] : Strings) {
            StoreLE16(out_.data() + at, static_cast<uint16_t>(text.size()));
            for (size_t I = 0; I < text.size(); ++I) StoreLE16(out_.data() + at + 2 + 2 * I, text[I]);
        }
        for (size_t I = 0; I < resources_.size(); ++I) {
            uint8_t* Entry = out_.data() + Entries + I * kResourceDataEntrySize;
            // A data entry holds an image-relative address (section address plus offset), the size
            // and the code page. Directory entries hold offsets within the section instead.
            StoreLE32(Entry, SectionRva + static_cast<uint32_t>(Data[I]));
            StoreLE32(Entry + 4, static_cast<uint32_t>(resources_[I].Data.size()));
            StoreLE32(Entry + 8, resources_[I].CodePage);
            std::copy(resources_[I].Data.begin(), resources_[I].Data.end(),
                      out_.begin() + static_cast<ptrdiff_t>(Data[I]));
        }

        // Tables are handed out in the sizing pass's order: the root, then each type's table
        // followed by its names' tables. The last one therefore ends exactly at Entries.
        size_t Next = Table(Types.size());
        const size_t Root = 0;
        for (size_t T = 0; T < Types.size(); ++T) {
            const size_t TypeTable = Next;
            Next += Table(Types[T].Names.size());
            // The high bit marks the target as another directory table. Language entries lack it
            // and point at data entries.
            Entry(Root, T, resources_[Types[T].First].Type, Strings,
                  kResourceHighBit | static_cast<uint32_t>(TypeTable));
            for (size_t N = 0; N < Types[T].Names.size(); ++N) {
                const auto& Name = Types[T].Names[N];
                const size_t NameTable = Next;
                Next += Table(Name.Count);
                Entry(TypeTable, N, resources_[Name.First].Name, Strings,
                      kResourceHighBit | static_cast<uint32_t>(NameTable));
                for (size_t L = 0; L < Name.Count; ++L) {
                    const size_t Index = Name.First + L;
                    Entry(NameTable, L, ResourceId::Number(resources_[Index].Language), Strings,
                          static_cast<uint32_t>(Entries + Index * kResourceDataEntrySize));
                }
            }
        }
        return std::move(out_);
    }

  private:
    static size_t Table(size_t Count) { return kResourceDirectoryHeaderSize + kResourceEntrySize * Count; }

    void Entry(size_t Table, size_t Index, const ResourceId& Id, const std::map<std::u16string, size_t>& Strings,
               uint32_t Target) {
        uint8_t* At = out_.data() + Table + kResourceDirectoryHeaderSize + Index * kResourceEntrySize;
        // A named id stores the high bit with its string's offset, and a numbered id stores the
        // number itself.
        StoreLE32(At, Id.IsName ? kResourceHighBit | static_cast<uint32_t>(Strings.at(Id.Name)) : Id.Id);
        StoreLE32(At + 4, Target);
        // The table's header counts its named and its numbered entries.
        uint8_t* Count = out_.data() + Table + (Id.IsName ? pe::kResourceNamedCountField : pe::kResourceIdCountField);
        // The sort puts named ids before numbered ones in every table, which matches the header's
        // two separate counts.
        StoreLE16(Count, static_cast<uint16_t>(LoadLE16(Count) + 1));
    }

    // Only a reference is kept, so the list must outlive the writer, as it does in
    // BuildResourceSection.
    const std::vector<Resource>& resources_;
    std::vector<uint8_t> out_;
};

}  // namespace

std::vector<uint8_t> BuildResourceSection(const std::vector<Resource>& Resources, uint32_t SectionRva) {
    return TreeWriter(Resources).Build(SectionRva);
}

// Rounds up to a multiple of a nonzero Alignment: AlignUp(13, 8) is 16, and AlignUp(16, 8) stays
// 16.
uint64_t AlignUp(uint64_t Value, uint64_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

void WriteDataDirectory(std::vector<uint8_t>& File, const FileLayout& Headers, uint32_t Index,
                        const DataDirectory& Directory) {
    const size_t Slot = Headers.DirectoriesOffset + Index * kDataDirectorySize;
    StoreLE32(File.data() + Slot, Directory.Rva);
    StoreLE32(File.data() + Slot + 4, Directory.Size);
}

namespace {

// Where the headers and every section's raw data end: a certificate table
// must start at or after this.
uint64_t EndOfImageData(const FileLayout& Headers) {
    uint64_t End = std::max<uint64_t>(Headers.SizeOfHeaders,
                                      Headers.SectionTableOffset + Headers.Sections.size() * kSectionHeaderSize);
    for (const SectionHeader& Section : Headers.Sections) {
        End = std::max(End, uint64_t{Section.PointerToRawData} + Section.SizeOfRawData);
    }
    return End;
}

}  // namespace

StripResult StripCertificateTable(std::vector<uint8_t>& File, const FileLayout& Headers, std::string* Problem) {
    const DataDirectory Table = Headers.DirectoryAt(File, kSecurityDirectory);
    // Both fields zero means no signature. Address zero with a nonzero size fails the next check,
    // since zero lies inside the headers.
    if (Table.Rva == 0 && Table.Size == 0) return StripResult::Unsigned;
    // The directory's address is used as a file offset, as a certificate table's is, so it is
    // compared with and cut at File.size().
    const uint64_t Start = Table.Rva, End = Start + Table.Size;
    const std::string Where =
        "its certificate table (at " + std::to_string(Start) + ", " + std::to_string(Table.Size) + " bytes) ";
    if (Start < EndOfImageData(Headers)) {
        *Problem = Where +
                   "starts inside the headers or a section's data, where no signature can be; the file is "
                   "damaged: rebuild or re-sign the player";
        return StripResult::Refused;
    }
    if (Start >= File.size()) {
        // The table of a catalog signed after packing lies past the package,
        // which the caller has already cut off: only the slot is left.
        WriteDataDirectory(File, Headers, kSecurityDirectory, {});
        return StripResult::Stripped;
    }
    // A table inside the file must end exactly at its end. Bytes after it, or a size running past
    // it, are refused.
    if (End != File.size()) {
        *Problem = Where +
                   "does not end the file, as a signature does; the file is damaged: rebuild or re-sign the "
                   "player";
        return StripResult::Refused;
    }
    File.resize(Table.Rva);
    WriteDataDirectory(File, Headers, kSecurityDirectory, {});
    return StripResult::Stripped;
}

void Checksum::Add(std::span<const uint8_t> Bytes) {
    for (uint8_t Byte : Bytes) {
        // position_ carries across calls, so the file can be fed in pieces and byte parity still
        // picks the low or high half of each 16-bit word. The four checksum bytes are skipped but
        // still counted.
        const uint64_t At = position_++;
        if (At >= field_ && At < field_ + 4) continue;
        sum_ += (At & 1) ? uint64_t{Byte} << 8 : Byte;
        // The carry is folded back whenever the sum passes 32 bits, which bounds it without
        // changing the folded result: 0x100000000 becomes 0x10000.
        if (sum_ > 0xFFFFFFFFu) sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
    }
}

uint32_t Checksum::Finish() const {
    uint64_t Sum = sum_;
    while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
    // After folding to 16 bits, the byte count, checksum field included, is added, so the result
    // is the word sum plus the file length.
    return static_cast<uint32_t>(Sum + position_);
}

void UpdateChecksum(std::vector<uint8_t>& File, const FileLayout& Headers) {
    // Passing the field's offset makes the sum skip the old value still in File.
    Checksum Sum(Headers.ChecksumOffset);
    Sum.Add(File);
    StoreLE32(File.data() + Headers.ChecksumOffset, Sum.Finish());
}

}  // namespace tessaly::pack::pe_edit
