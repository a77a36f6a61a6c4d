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

// Raw data and addresses stay below 2 GiB: the player reads catalogs below that size.
constexpr uint64_t kMaxImageEnd = uint64_t{1} << 31;
// An added section's characteristics: initialized data, readable.
constexpr uint32_t kResourceSectionCharacteristics = 0x40000040u;

bool Fail(std::string* Problem, const char* Text) {
    *Problem = Text;
    return false;
}

uint64_t AlignUp(uint64_t Value, uint64_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

char16_t Upper(char16_t C) { return (C >= u'a' && C <= u'z') ? static_cast<char16_t>(C - 32) : C; }

}  // namespace

bool ResourceIdLess(const ResourceId& A, const ResourceId& B) {
    if (A.IsName != B.IsName) return A.IsName;
    if (!A.IsName) return A.Id < B.Id;
    return std::lexicographical_compare(A.Name.begin(), A.Name.end(), B.Name.begin(), B.Name.end(),
                                        [](char16_t X, char16_t Y) { return Upper(X) < Upper(Y); });
}

void SortResources(std::vector<Resource>& Resources) {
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
        out_.assign(static_cast<size_t>(AlignUp(Size, 8)), 0);

        for (const auto& [text, at] : Strings) {
            StoreLE16(out_.data() + at, static_cast<uint16_t>(text.size()));
            for (size_t I = 0; I < text.size(); ++I) StoreLE16(out_.data() + at + 2 + 2 * I, text[I]);
        }
        for (size_t I = 0; I < resources_.size(); ++I) {
            uint8_t* Entry = out_.data() + Entries + I * kResourceDataEntrySize;
            StoreLE32(Entry, SectionRva + static_cast<uint32_t>(Data[I]));
            StoreLE32(Entry + 4, static_cast<uint32_t>(resources_[I].Data.size()));
            StoreLE32(Entry + 8, resources_[I].CodePage);
            std::copy(resources_[I].Data.begin(), resources_[I].Data.end(),
                      out_.begin() + static_cast<ptrdiff_t>(Data[I]));
        }

        size_t Next = Table(Types.size());
        const size_t Root = 0;
        for (size_t T = 0; T < Types.size(); ++T) {
            const size_t TypeTable = Next;
            Next += Table(Types[T].Names.size());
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
        StoreLE32(At, Id.IsName ? kResourceHighBit | static_cast<uint32_t>(Strings.at(Id.Name)) : Id.Id);
        StoreLE32(At + 4, Target);
        // The table's header counts its named and its numbered entries.
        uint8_t* Count = out_.data() + Table + (Id.IsName ? pe::kResourceNamedCountField : pe::kResourceIdCountField);
        StoreLE16(Count, static_cast<uint16_t>(LoadLE16(Count) + 1));
    }

    const std::vector<Resource>& resources_;
    std::vector<uint8_t> out_;
};

}  // namespace

std::vector<uint8_t> BuildResourceSection(const std::vector<Resource>& Resources, uint32_t SectionRva) {
    return TreeWriter(Resources).Build(SectionRva);
}

namespace {

// The end of the last section (or of the headers), aligned: what SizeOfImage must say.
uint64_t ImageEnd(const FileLayout& Headers, const std::vector<SectionHeader>& Sections) {
    uint64_t End = AlignUp(Headers.SizeOfHeaders, Headers.SectionAlignment);
    for (const auto& S : Sections) {
        End = std::max(End, AlignUp(uint64_t{S.VirtualAddress} + std::max(S.VirtualSize, S.SizeOfRawData),
                                    Headers.SectionAlignment));
    }
    return End;
}

void WriteSectionHeader(std::vector<uint8_t>& File, size_t At, const SectionHeader& S) {
    StoreLE32(File.data() + At + pe::kSectionVirtualSizeField, S.VirtualSize);
    StoreLE32(File.data() + At + pe::kSectionVirtualAddressField, S.VirtualAddress);
    StoreLE32(File.data() + At + pe::kSectionRawSizeField, S.SizeOfRawData);
    StoreLE32(File.data() + At + pe::kSectionRawPointerField, S.PointerToRawData);
}

void WriteDataDirectory(std::vector<uint8_t>& File, const FileLayout& Headers, uint32_t Index,
                        const DataDirectory& Directory) {
    const size_t Slot = Headers.DirectoriesOffset + Index * kDataDirectorySize;
    StoreLE32(File.data() + Slot, Directory.Rva);
    StoreLE32(File.data() + Slot + 4, Directory.Size);
}

}  // namespace

bool ReplaceResources(std::vector<uint8_t>& File, std::vector<Resource> Resources, std::string* Problem) {
    FileLayout Headers;
    if (!pe::ReadFileLayout(File, &Headers, Problem)) return false;
    if (Headers.DirectoryCount <= kResourceDirectory) return Fail(Problem, "the image has no resource directory slot");
    SortResources(Resources);
    const DataDirectory Current = Headers.DirectoryAt(File, kResourceDirectory);

    // The last section by address, and whether it is exactly the resource section at the file's end.
    size_t Last = 0;
    for (size_t I = 1; I < Headers.Sections.size(); ++I) {
        if (Headers.Sections[I].VirtualAddress > Headers.Sections[Last].VirtualAddress) Last = I;
    }
    std::vector<SectionHeader> Sections = Headers.Sections;
    const bool InPlace = !Sections.empty() && Current.Rva != 0 && Sections[Last].VirtualAddress == Current.Rva &&
                         uint64_t{Sections[Last].PointerToRawData} + Sections[Last].SizeOfRawData == File.size();
    size_t Index = Last;
    if (!InPlace) {
        // A new section header must fit before the headers end and before any section's data.
        const uint64_t HeaderEnd = Headers.SectionTableOffset + (Sections.size() + 1) * kSectionHeaderSize;
        uint64_t Room = Headers.SizeOfHeaders;
        for (const auto& S : Sections) {
            if (S.SizeOfRawData != 0) Room = std::min<uint64_t>(Room, S.PointerToRawData);
        }
        if (HeaderEnd > Room || HeaderEnd > File.size()) {
            return Fail(Problem, "no room for another section header; the resources cannot be rewritten");
        }
        const size_t At = HeaderEnd - kSectionHeaderSize;
        if (std::any_of(File.begin() + static_cast<ptrdiff_t>(At), File.begin() + static_cast<ptrdiff_t>(HeaderEnd),
                        [](uint8_t B) { return B != 0; })) {
            return Fail(Problem, "the room after the section table is in use; the resources cannot be rewritten");
        }
        const uint64_t End = ImageEnd(Headers, Sections);
        const uint64_t RawStart = AlignUp(File.size(), Headers.FileAlignment);
        if (End >= kMaxImageEnd || RawStart >= kMaxImageEnd) {
            return Fail(Problem, "the resources would make the image too large");
        }
        SectionHeader Added;
        Added.VirtualAddress = static_cast<uint32_t>(End);
        Added.PointerToRawData = static_cast<uint32_t>(RawStart);
        Sections.push_back(Added);
        Index = Sections.size() - 1;
    }
    SectionHeader& Target = Sections[Index];
    std::vector<uint8_t> Bytes = BuildResourceSection(Resources, Target.VirtualAddress);
    const uint64_t Raw = AlignUp(Bytes.size(), Headers.FileAlignment);
    if (uint64_t{Target.PointerToRawData} + Raw >= kMaxImageEnd ||
        uint64_t{Target.VirtualAddress} + Raw >= kMaxImageEnd) {
        return Fail(Problem, "the resources would make the image too large");
    }
    if (!InPlace) {
        const size_t At = Headers.SectionTableOffset + Index * kSectionHeaderSize;
        std::memcpy(File.data() + At, ".rsrc\0\0\0", 8);
        StoreLE32(File.data() + At + pe::kSectionCharacteristicsField, kResourceSectionCharacteristics);
        StoreLE16(File.data() + Headers.NumberOfSectionsOffset, static_cast<uint16_t>(Sections.size()));
    }
    File.resize(Target.PointerToRawData, 0);
    File.insert(File.end(), Bytes.begin(), Bytes.end());
    File.resize(static_cast<size_t>(Target.PointerToRawData + Raw), 0);
    Target.VirtualSize = static_cast<uint32_t>(Bytes.size());
    Target.SizeOfRawData = static_cast<uint32_t>(Raw);
    WriteSectionHeader(File, Headers.SectionTableOffset + Index * kSectionHeaderSize, Target);
    StoreLE32(File.data() + Headers.SizeOfImageOffset, static_cast<uint32_t>(ImageEnd(Headers, Sections)));
    WriteDataDirectory(File, Headers, kResourceDirectory, {Target.VirtualAddress, static_cast<uint32_t>(Bytes.size())});
    return true;
}

namespace {

// Where the headers and every section's raw data end: a certificate table
// that starts before this is no trailing table and is not cut off.
uint64_t EndOfImageData(const FileLayout& Headers) {
    uint64_t End = std::max<uint64_t>(Headers.SizeOfHeaders,
                                      Headers.SectionTableOffset + Headers.Sections.size() * kSectionHeaderSize);
    for (const SectionHeader& Section : Headers.Sections) {
        End = std::max(End, uint64_t{Section.PointerToRawData} + Section.SizeOfRawData);
    }
    return End;
}

}  // namespace

bool StripCertificateTable(std::vector<uint8_t>& File, const FileLayout& Headers) {
    const DataDirectory Table = Headers.DirectoryAt(File, kSecurityDirectory);
    if (Table.Rva == 0 && Table.Size == 0) return false;
    const bool Trailing = uint64_t{Table.Rva} + Table.Size == File.size() && Table.Rva >= EndOfImageData(Headers);
    if (Trailing) File.resize(Table.Rva);
    WriteDataDirectory(File, Headers, kSecurityDirectory, {});
    return true;
}

void Checksum::Add(std::span<const uint8_t> Bytes) {
    for (uint8_t Byte : Bytes) {
        const uint64_t At = position_++;
        if (At >= field_ && At < field_ + 4) continue;
        sum_ += (At & 1) ? uint64_t{Byte} << 8 : Byte;
        if (sum_ > 0xFFFFFFFFu) sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
    }
}

uint32_t Checksum::Finish() const {
    uint64_t Sum = sum_;
    while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
    return static_cast<uint32_t>(Sum + position_);
}

void UpdateChecksum(std::vector<uint8_t>& File, const FileLayout& Headers) {
    Checksum Sum(Headers.ChecksumOffset);
    Sum.Add(File);
    StoreLE32(File.data() + Headers.ChecksumOffset, Sum.Finish());
}

}  // namespace tessaly::pack::pe_edit
