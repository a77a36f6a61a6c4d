#include "pe_file.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "base/checked.h"

namespace tessaly::pack::pe {

uint16_t Read16(std::span<const uint8_t> Bytes, size_t At) {
    return static_cast<uint16_t>(Bytes[At] | (Bytes[At + 1] << 8));
}

uint32_t Read32(std::span<const uint8_t> Bytes, size_t At) {
    return static_cast<uint32_t>(Bytes[At]) | (static_cast<uint32_t>(Bytes[At + 1]) << 8) |
           (static_cast<uint32_t>(Bytes[At + 2]) << 16) | (static_cast<uint32_t>(Bytes[At + 3]) << 24);
}

void Write16(std::span<uint8_t> Bytes, size_t At, uint16_t Value) {
    Bytes[At] = static_cast<uint8_t>(Value);
    Bytes[At + 1] = static_cast<uint8_t>(Value >> 8);
}

void Write32(std::span<uint8_t> Bytes, size_t At, uint32_t Value) {
    for (size_t i = 0; i < 4; ++i) Bytes[At + i] = static_cast<uint8_t>(Value >> (8 * i));
}

namespace {

constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kDirectoryEntrySize = 8;
constexpr uint32_t kMaxSections = 96;
// Resource data copied out of one file, at most: a hostile tree can name the
// same bytes many times.
constexpr uint64_t kMaxResourceBytes = 256u << 20;
// Raw data and addresses stay below 2 GiB: the player reads catalogs below that size.
constexpr uint64_t kMaxImageEnd = uint64_t{1} << 31;
constexpr uint32_t kMaxFileAlignment = 0x10000;

bool Fail(std::string* Problem, const char* Text) {
    *Problem = Text;
    return false;
}

uint64_t AlignUp(uint64_t Value, uint64_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

bool PowerOfTwo(uint32_t Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

}  // namespace

Directory Layout::DirectoryAt(std::span<const uint8_t> File, uint32_t Index) const {
    if (Index >= DirectoryCount) return {};
    const size_t at = DirectoriesOffset + Index * kDirectoryEntrySize;
    return {Read32(File, at), Read32(File, at + 4)};
}

bool ReadLayout(std::span<const uint8_t> File, Layout* Out, std::string* Problem) {
    if (File.size() < 64 || File[0] != 'M' || File[1] != 'Z') return Fail(Problem, "not a PE file (no \"MZ\")");
    const uint64_t nt = Read32(File, 0x3C);
    if (!RangeInside(nt, 24, File.size()) || std::memcmp(File.data() + nt, "PE\0\0", 4) != 0) {
        return Fail(Problem, "not a PE file (no \"PE\" signature)");
    }
    Layout layout;
    layout.Machine = Read16(File, nt + 4);
    layout.NumberOfSectionsOffset = nt + 6;
    const uint16_t sections = Read16(File, nt + 6);
    const uint16_t optionalSize = Read16(File, nt + 20);
    layout.Characteristics = Read16(File, nt + 22);
    const uint64_t optional = nt + 24;
    if (!RangeInside(optional, optionalSize, File.size()) || optionalSize < 2) {
        return Fail(Problem, "the optional header leaves the file");
    }
    layout.Magic = Read16(File, optional);
    const uint64_t directories = layout.Magic == kMagicPe32 ? 96 : layout.Magic == kMagicPe32Plus ? 112 : 0;
    if (directories == 0) return Fail(Problem, "unknown optional header (neither PE32 nor PE32+)");
    if (optionalSize < directories) return Fail(Problem, "the optional header is too short");
    layout.SectionAlignment = Read32(File, optional + 32);
    layout.FileAlignment = Read32(File, optional + 36);
    layout.SizeOfImageOffset = optional + 56;
    layout.SizeOfImage = Read32(File, optional + 56);
    layout.SizeOfHeaders = Read32(File, optional + 60);
    layout.ChecksumOffset = optional + 64;
    layout.DirectoryCount = Read32(File, optional + directories - 4);
    layout.DirectoriesOffset = optional + directories;
    if (layout.DirectoryCount > (optionalSize - directories) / kDirectoryEntrySize) {
        return Fail(Problem, "the data directories leave the optional header");
    }
    if (!PowerOfTwo(layout.FileAlignment) || !PowerOfTwo(layout.SectionAlignment)) {
        return Fail(Problem, "the file or section alignment is not a power of two");
    }
    // Rewritten sections are padded to the file alignment: a larger one than
    // images may have would turn a small player into a catalog of gigabytes.
    if (layout.FileAlignment > kMaxFileAlignment) return Fail(Problem, "the file alignment is larger than 64 KiB");
    if (sections > kMaxSections) return Fail(Problem, "too many sections");
    layout.SectionTableOffset = optional + optionalSize;
    if (!RangeInside(layout.SectionTableOffset, uint64_t{sections} * kSectionHeaderSize, File.size())) {
        return Fail(Problem, "the section table leaves the file");
    }
    for (uint16_t i = 0; i < sections; ++i) {
        const size_t at = layout.SectionTableOffset + i * kSectionHeaderSize;
        Section section{Read32(File, at + 8), Read32(File, at + 12), Read32(File, at + 16), Read32(File, at + 20)};
        if (section.SizeOfRawData != 0 && !RangeInside(section.PointerToRawData, section.SizeOfRawData, File.size())) {
            return Fail(Problem, "a section's raw data leaves the file");
        }
        layout.Sections.push_back(section);
    }
    *Out = std::move(layout);
    return true;
}

bool RvaToOffset(std::span<const uint8_t> File, const Layout& Headers, uint32_t Rva, uint32_t Size, size_t* Offset) {
    for (const auto& section : Headers.Sections) {
        if (Rva < section.VirtualAddress) continue;
        const uint64_t into = Rva - section.VirtualAddress;
        if (!RangeInside(into, Size, section.SizeOfRawData)) continue;
        const uint64_t at = section.PointerToRawData + into;
        if (!RangeInside(at, Size, File.size())) return false;
        *Offset = static_cast<size_t>(at);
        return true;
    }
    return false;
}

namespace {

// A NUL-terminated string at Rva, at most Limit bytes long.
bool StringAt(std::span<const uint8_t> File, const Layout& Headers, uint32_t Rva, size_t Limit, std::string* Out) {
    size_t at = 0;
    if (!RvaToOffset(File, Headers, Rva, 1, &at)) return false;
    const size_t end = std::min(File.size(), at + Limit);
    const auto* begin = File.data() + at;
    const auto* nul = std::find(begin, File.data() + end, uint8_t{0});
    if (nul == File.data() + end) return false;
    Out->assign(reinterpret_cast<const char*>(begin), static_cast<size_t>(nul - begin));
    return true;
}

}  // namespace

bool ExportNames(std::span<const uint8_t> File, const Layout& Headers, std::vector<std::string>* Out) {
    Out->clear();
    const Directory exports = Headers.DirectoryAt(File, kExportDirectory);
    if (exports.Rva == 0) return true;
    size_t table = 0;
    if (!RvaToOffset(File, Headers, exports.Rva, 40, &table)) return false;
    const uint32_t count = Read32(File, table + 24);
    uint64_t length = 0;
    if (!CheckedMul<uint64_t>(count, 4, &length) || length > File.size()) return false;
    size_t names = 0;
    if (count > 0 && !RvaToOffset(File, Headers, Read32(File, table + 32), static_cast<uint32_t>(length), &names)) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        if (!StringAt(File, Headers, Read32(File, names + i * 4), 4096, &name)) return false;
        Out->push_back(std::move(name));
    }
    return true;
}

namespace {

char16_t Upper(char16_t C) { return (C >= u'a' && C <= u'z') ? static_cast<char16_t>(C - 32) : C; }

}  // namespace

bool ResourceIdLess(const ResourceId& A, const ResourceId& B) {
    if (A.IsName != B.IsName) return A.IsName;
    if (!A.IsName) return A.Id < B.Id;
    return std::lexicographical_compare(A.Name.begin(), A.Name.end(), B.Name.begin(), B.Name.end(),
                                        [](char16_t X, char16_t Y) { return Upper(X) < Upper(Y); });
}

namespace {

class TreeReader {
  public:
    TreeReader(std::span<const uint8_t> File, const Layout& Headers, size_t Base, uint32_t Size)
        : file_(File), headers_(Headers), base_(Base), size_(Size) {}

    bool Read(std::vector<Resource>* Out, std::string* Problem) {
        problem_ = Problem;
        out_ = Out;
        Resource current;
        return Walk(0, 0, current);
    }

  private:
    bool Walk(uint32_t Offset, int Level, Resource& Current) {
        if (!visited_.insert(Offset).second) return Fail(problem_, "a resource directory appears twice in the tree");
        if (!RangeInside(Offset, 16, size_)) return Fail(problem_, "a resource directory leaves the section");
        const size_t at = base_ + Offset;
        const uint64_t count = uint64_t{Read16(file_, at + 12)} + Read16(file_, at + 14);
        if (!RangeInside(uint64_t{Offset} + 16, count * 8, size_)) {
            return Fail(problem_, "a resource directory's entries leave the section");
        }
        for (uint64_t i = 0; i < count; ++i) {
            const size_t entry = at + 16 + static_cast<size_t>(i) * 8;
            const uint32_t name = Read32(file_, entry);
            const uint32_t target = Read32(file_, entry + 4);
            ResourceId id;
            if (name & 0x80000000u) {
                if (!NameAt(name & 0x7FFFFFFFu, &id)) return false;
            } else {
                id = ResourceId::Number(static_cast<uint16_t>(name));
            }
            const bool subdirectory = (target & 0x80000000u) != 0;
            if (subdirectory != (Level < 2)) return Fail(problem_, "the resource tree is not three levels deep");
            if (Level == 0) Current.Type = id;
            if (Level == 1) Current.Name = id;
            if (subdirectory) {
                if (!Walk(target & 0x7FFFFFFFu, Level + 1, Current)) return false;
                continue;
            }
            Current.Language = id.Id;
            if (!DataAt(target, Current)) return false;
            out_->push_back(Current);
        }
        return true;
    }

    bool NameAt(uint32_t Offset, ResourceId* Out) {
        if (!RangeInside(Offset, 2, size_)) return Fail(problem_, "a resource name leaves the section");
        const uint32_t length = Read16(file_, base_ + Offset);
        if (!RangeInside(uint64_t{Offset} + 2, uint64_t{length} * 2, size_)) {
            return Fail(problem_, "a resource name leaves the section");
        }
        std::u16string name;
        for (uint32_t i = 0; i < length; ++i) name += static_cast<char16_t>(Read16(file_, base_ + Offset + 2 + i * 2));
        *Out = ResourceId::Text(std::move(name));
        return true;
    }

    bool DataAt(uint32_t Offset, Resource& Current) {
        if (!RangeInside(Offset, 16, size_)) return Fail(problem_, "a resource data entry leaves the section");
        const size_t entry = base_ + Offset;
        const uint32_t rva = Read32(file_, entry), size = Read32(file_, entry + 4);
        size_t data = 0;
        if (size != 0 && !RvaToOffset(file_, headers_, rva, size, &data)) {
            return Fail(problem_, "a resource's data leaves the file");
        }
        copied_ += size;
        if (copied_ > kMaxResourceBytes) return Fail(problem_, "the resources name more data than the file holds");
        Current.CodePage = Read32(file_, entry + 8);
        Current.Data.assign(file_.begin() + static_cast<std::ptrdiff_t>(data),
                            file_.begin() + static_cast<std::ptrdiff_t>(data + size));
        return true;
    }

    std::span<const uint8_t> file_;
    const Layout& headers_;
    size_t base_;
    uint32_t size_;
    std::string* problem_ = nullptr;
    std::vector<Resource>* out_ = nullptr;
    std::set<uint32_t> visited_;
    uint64_t copied_ = 0;
};

}  // namespace

bool ReadResources(std::span<const uint8_t> File, const Layout& Headers, std::vector<Resource>* Out,
                   std::string* Problem) {
    Out->clear();
    const Directory directory = Headers.DirectoryAt(File, kResourceDirectory);
    if (directory.Rva == 0 || directory.Size == 0) return true;
    // The directory's size is often rounded; what the section holds from its start is what counts.
    for (const auto& section : Headers.Sections) {
        if (directory.Rva < section.VirtualAddress) continue;
        const uint64_t into = directory.Rva - section.VirtualAddress;
        if (into >= section.SizeOfRawData) continue;
        const auto available = static_cast<uint32_t>(section.SizeOfRawData - into);
        TreeReader reader(File, Headers, static_cast<size_t>(section.PointerToRawData + into),
                          std::min(available, directory.Size));
        std::vector<Resource> resources;
        if (!reader.Read(&resources, Problem)) return false;
        *Out = std::move(resources);
        return true;
    }
    return Fail(Problem, "the resource directory lies outside every section");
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
        std::vector<TypeGroup> types;
        for (size_t i = 0; i < resources_.size(); ++i) {
            const auto& r = resources_[i];
            if (types.empty() || !(resources_[types.back().First].Type == r.Type)) types.push_back({i, {}});
            auto& names = types.back().Names;
            if (names.empty() || !(resources_[names.back().First].Name == r.Name)) names.push_back({i, 0});
            ++names.back().Count;
        }
        // Directory tables: the root, each type's, each name's.
        size_t size = Table(types.size());
        for (const auto& type : types) {
            size += Table(type.Names.size());
            for (const auto& name : type.Names) size += Table(name.Count);
        }
        const size_t entries = size;
        size += resources_.size() * 16;
        std::map<std::u16string, size_t> strings;
        for (const auto& r : resources_) {
            for (const auto* id : {&r.Type, &r.Name}) {
                if (id->IsName && strings.emplace(id->Name, size).second) size += 2 + 2 * id->Name.size();
            }
        }
        std::vector<size_t> data;
        for (const auto& r : resources_) {
            size = static_cast<size_t>(AlignUp(size, 8));
            data.push_back(size);
            size += r.Data.size();
        }
        out_.assign(static_cast<size_t>(AlignUp(size, 8)), 0);

        for (const auto& [text, at] : strings) {
            Write16(out_, at, static_cast<uint16_t>(text.size()));
            for (size_t i = 0; i < text.size(); ++i) Write16(out_, at + 2 + 2 * i, text[i]);
        }
        for (size_t i = 0; i < resources_.size(); ++i) {
            const size_t entry = entries + i * 16;
            Write32(out_, entry, SectionRva + static_cast<uint32_t>(data[i]));
            Write32(out_, entry + 4, static_cast<uint32_t>(resources_[i].Data.size()));
            Write32(out_, entry + 8, resources_[i].CodePage);
            std::copy(resources_[i].Data.begin(), resources_[i].Data.end(),
                      out_.begin() + static_cast<ptrdiff_t>(data[i]));
        }

        size_t next = Table(types.size());
        const size_t root = 0;
        for (size_t t = 0; t < types.size(); ++t) {
            const size_t typeTable = next;
            next += Table(types[t].Names.size());
            Entry(root, t, resources_[types[t].First].Type, strings, 0x80000000u | static_cast<uint32_t>(typeTable));
            for (size_t n = 0; n < types[t].Names.size(); ++n) {
                const auto& name = types[t].Names[n];
                const size_t nameTable = next;
                next += Table(name.Count);
                Entry(typeTable, n, resources_[name.First].Name, strings,
                      0x80000000u | static_cast<uint32_t>(nameTable));
                for (size_t l = 0; l < name.Count; ++l) {
                    const size_t index = name.First + l;
                    Entry(nameTable, l, ResourceId::Number(resources_[index].Language), strings,
                          static_cast<uint32_t>(entries + index * 16));
                }
            }
        }
        return std::move(out_);
    }

  private:
    static size_t Table(size_t Count) { return 16 + 8 * Count; }

    void Entry(size_t Table, size_t Index, const ResourceId& Id, const std::map<std::u16string, size_t>& Strings,
               uint32_t Target) {
        const size_t at = Table + 16 + Index * 8;
        Write32(out_, at, Id.IsName ? 0x80000000u | static_cast<uint32_t>(Strings.at(Id.Name)) : Id.Id);
        Write32(out_, at + 4, Target);
        // The table's header counts its named and its numbered entries.
        const size_t count = Table + (Id.IsName ? 12 : 14);
        Write16(out_, count, static_cast<uint16_t>(Read16(out_, count) + 1));
    }

    const std::vector<Resource>& resources_;
    std::vector<uint8_t> out_;
};

}  // namespace

std::vector<uint8_t> BuildResourceSection(const std::vector<Resource>& Resources, uint32_t SectionRva) {
    return TreeWriter(Resources).Build(SectionRva);
}

namespace {

// Keeps SizeOfImage equal to the end of the last section, aligned.
void UpdateImageSize(std::vector<uint8_t>& File, const Layout& Headers, const std::vector<Section>& Sections) {
    uint64_t end = AlignUp(Headers.SizeOfHeaders, Headers.SectionAlignment);
    for (const auto& s : Sections) {
        end = std::max(end, AlignUp(uint64_t{s.VirtualAddress} + std::max(s.VirtualSize, s.SizeOfRawData),
                                    Headers.SectionAlignment));
    }
    Write32(File, Headers.SizeOfImageOffset, static_cast<uint32_t>(end));
}

void WriteSectionHeader(std::vector<uint8_t>& File, size_t At, const Section& S) {
    Write32(File, At + 8, S.VirtualSize);
    Write32(File, At + 12, S.VirtualAddress);
    Write32(File, At + 16, S.SizeOfRawData);
    Write32(File, At + 20, S.PointerToRawData);
}

}  // namespace

bool ReplaceResources(std::vector<uint8_t>& File, std::vector<Resource> Resources, std::string* Problem) {
    Layout headers;
    if (!ReadLayout(File, &headers, Problem)) return false;
    if (headers.DirectoryCount <= kResourceDirectory) return Fail(Problem, "the image has no resource directory slot");
    SortResources(Resources);
    const Directory current = headers.DirectoryAt(File, kResourceDirectory);

    // The last section by address, and whether it is exactly the resource section at the file's end.
    size_t last = 0;
    for (size_t i = 1; i < headers.Sections.size(); ++i) {
        if (headers.Sections[i].VirtualAddress > headers.Sections[last].VirtualAddress) last = i;
    }
    std::vector<Section> sections = headers.Sections;
    const bool inPlace = !sections.empty() && current.Rva != 0 && sections[last].VirtualAddress == current.Rva &&
                         uint64_t{sections[last].PointerToRawData} + sections[last].SizeOfRawData == File.size();
    size_t index = last;
    if (!inPlace) {
        // A new section header must fit before the headers end and before any section's data.
        const uint64_t headerEnd = headers.SectionTableOffset + (sections.size() + 1) * kSectionHeaderSize;
        uint64_t room = headers.SizeOfHeaders;
        for (const auto& s : sections) {
            if (s.SizeOfRawData != 0) room = std::min<uint64_t>(room, s.PointerToRawData);
        }
        if (headerEnd > room || headerEnd > File.size()) {
            return Fail(Problem, "no room for another section header; the resources cannot be rewritten");
        }
        const size_t at = headerEnd - kSectionHeaderSize;
        if (std::any_of(File.begin() + static_cast<ptrdiff_t>(at), File.begin() + static_cast<ptrdiff_t>(headerEnd),
                        [](uint8_t b) { return b != 0; })) {
            return Fail(Problem, "the room after the section table is in use; the resources cannot be rewritten");
        }
        uint64_t end = AlignUp(headers.SizeOfHeaders, headers.SectionAlignment);
        for (const auto& s : sections) {
            end = std::max(end, AlignUp(uint64_t{s.VirtualAddress} + std::max(s.VirtualSize, s.SizeOfRawData),
                                        headers.SectionAlignment));
        }
        const uint64_t rawStart = AlignUp(File.size(), headers.FileAlignment);
        if (end >= kMaxImageEnd || rawStart >= kMaxImageEnd) {
            return Fail(Problem, "the resources would make the image too large");
        }
        Section added;
        added.VirtualAddress = static_cast<uint32_t>(end);
        added.PointerToRawData = static_cast<uint32_t>(rawStart);
        sections.push_back(added);
        index = sections.size() - 1;
    }
    Section& target = sections[index];
    std::vector<uint8_t> bytes = BuildResourceSection(Resources, target.VirtualAddress);
    const uint64_t raw = AlignUp(bytes.size(), headers.FileAlignment);
    if (uint64_t{target.PointerToRawData} + raw >= kMaxImageEnd ||
        uint64_t{target.VirtualAddress} + raw >= kMaxImageEnd) {
        return Fail(Problem, "the resources would make the image too large");
    }
    if (!inPlace) {
        const size_t at = headers.SectionTableOffset + index * kSectionHeaderSize;
        std::memcpy(File.data() + at, ".rsrc\0\0\0", 8);
        Write32(File, at + 36, 0x40000040u);  // initialized data, readable
        Write16(File, headers.NumberOfSectionsOffset, static_cast<uint16_t>(sections.size()));
    }
    File.resize(target.PointerToRawData, 0);
    File.insert(File.end(), bytes.begin(), bytes.end());
    File.resize(static_cast<size_t>(target.PointerToRawData + raw), 0);
    target.VirtualSize = static_cast<uint32_t>(bytes.size());
    target.SizeOfRawData = static_cast<uint32_t>(raw);
    WriteSectionHeader(File, headers.SectionTableOffset + index * kSectionHeaderSize, target);
    UpdateImageSize(File, headers, sections);
    const size_t slot = headers.DirectoriesOffset + kResourceDirectory * kDirectoryEntrySize;
    Write32(File, slot, target.VirtualAddress);
    Write32(File, slot + 4, static_cast<uint32_t>(bytes.size()));
    return true;
}

bool StripCertificateTable(std::vector<uint8_t>& File, const Layout& Headers) {
    const Directory table = Headers.DirectoryAt(File, kSecurityDirectory);
    if (table.Rva == 0 && table.Size == 0) return false;
    if (uint64_t{table.Rva} + table.Size == File.size()) File.resize(table.Rva);
    const size_t slot = Headers.DirectoriesOffset + kSecurityDirectory * kDirectoryEntrySize;
    Write32(File, slot, 0);
    Write32(File, slot + 4, 0);
    return true;
}

void Checksum::Add(std::span<const uint8_t> Bytes) {
    for (uint8_t byte : Bytes) {
        const uint64_t at = position_++;
        if (at >= field_ && at < field_ + 4) continue;
        sum_ += (at & 1) ? uint64_t{byte} << 8 : byte;
        if (sum_ > 0xFFFFFFFFu) sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
    }
}

uint32_t Checksum::Finish() const {
    uint64_t sum = sum_;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + position_);
}

void UpdateChecksum(std::vector<uint8_t>& File, const Layout& Headers) {
    Checksum sum(Headers.ChecksumOffset);
    sum.Add(File);
    Write32(File, Headers.ChecksumOffset, sum.Finish());
}

}  // namespace tessaly::pack::pe
