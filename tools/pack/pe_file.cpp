/*
 * Reads and edits PE images held as byte vectors. ReadLayout checks the DOS header, the file and
 * optional headers and the section table, and builds a Layout that every other function here
 * takes. RvaToOffset maps image addresses to file offsets through that Layout's section list, and
 * ExportNames and ReadResources read through it; TreeReader flattens the three-level resource tree
 * into (type, name, language) entries. SortResources puts such a list into directory order, and
 * TreeWriter lays the sorted list back out as one section's bytes. ReplaceResources chains read,
 * sort and build and then patches the section table, SizeOfImage and the resource directory;
 * UpdateChecksum covers every byte, so it belongs after all other edits.
 */
#include "pe_file.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "base/checked.h"

namespace tessaly::pack::pe {

// Little-endian: the byte at At is the low one. Neither the readers nor the writers check the
// range, so callers bound At first.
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
    // Low byte first, the same order Read32 assembles.
    for (size_t I = 0; I < 4; ++I) Bytes[At + I] = static_cast<uint8_t>(Value >> (8 * I));
}

namespace {

// One section table entry; a data directory entry below is two 32-bit fields, Rva then Size.
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kDirectoryEntrySize = 8;
// Upper bound on the section count accepted by ReadLayout.
constexpr uint32_t kMaxSections = 96;
// Resource data copied out of one file, at most: a hostile tree can name the
// same bytes many times.
constexpr uint64_t kMaxResourceBytes = 256u << 20;
// Raw data and addresses stay below 2 GiB: the player reads catalogs below that size.
constexpr uint64_t kMaxImageEnd = uint64_t{1} << 31;
// ReadLayout refuses larger file alignments, with the reason its message gives.
constexpr uint32_t kMaxFileAlignment = 0x10000;

// Always false, so a caller can write `return Fail(...)` in one line.
bool Fail(std::string* Problem, const char* Text) {
    *Problem = Text;
    return false;
}

// Works for any positive Alignment, e.g. AlignUp(0x1234, 0x200): 0x1433 / 0x200 = 10, times 0x200
// = 0x1400.
uint64_t AlignUp(uint64_t Value, uint64_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

// Clearing the lowest set bit leaves zero only when one bit was set: 0x200 & 0x1FF = 0, but 0x300
// & 0x2FF = 0x200.
bool PowerOfTwo(uint32_t Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

}  // namespace

// An index past the declared count reads as {0, 0}, which callers treat as an absent directory.
Directory Layout::DirectoryAt(std::span<const uint8_t> File, uint32_t Index) const {
    if (Index >= DirectoryCount) return {};
    const size_t At = DirectoriesOffset + Index * kDirectoryEntrySize;
    return {Read32(File, At), Read32(File, At + 4)};
}

// Out is only assigned at the end, so on any failure it keeps its old value.
bool ReadLayout(std::span<const uint8_t> File, Layout* Out, std::string* Problem) {
    // 64 bytes cover the DOS header up to the new-header offset at 0x3C.
    if (File.size() < 64 || File[0] != 'M' || File[1] != 'Z') return Fail(Problem, "not a PE file (no \"MZ\")");
    const uint64_t Nt = Read32(File, 0x3C);
    // 24 bytes: the 4-byte signature plus the 20-byte file header, whose fields are read next
    // without further checks.
    if (!RangeInside(Nt, 24, File.size()) || std::memcmp(File.data() + Nt, "PE\0\0", 4) != 0) {
        return Fail(Problem, "not a PE file (no \"PE\" signature)");
    }
    Layout Layout;
    Layout.Machine = Read16(File, Nt + 4);
    // Kept so ReplaceResources can raise the section count when it adds one.
    Layout.NumberOfSectionsOffset = Nt + 6;
    const uint16_t Sections = Read16(File, Nt + 6);
    const uint16_t OptionalSize = Read16(File, Nt + 20);
    Layout.Characteristics = Read16(File, Nt + 22);
    const uint64_t Optional = Nt + 24;
    if (!RangeInside(Optional, OptionalSize, File.size()) || OptionalSize < 2) {
        return Fail(Problem, "the optional header leaves the file");
    }
    Layout.Magic = Read16(File, Optional);
    // Offset of the data directory array inside the optional header; the directory count field
    // sits 4 bytes before it.
    const uint64_t Directories = Layout.Magic == kMagicPe32 ? 96 : Layout.Magic == kMagicPe32Plus ? 112 : 0;
    if (Directories == 0) return Fail(Problem, "unknown optional header (neither PE32 nor PE32+)");
    if (OptionalSize < Directories) return Fail(Problem, "the optional header is too short");
    Layout.SectionAlignment = Read32(File, Optional + 32);
    Layout.FileAlignment = Read32(File, Optional + 36);
    Layout.SizeOfImageOffset = Optional + 56;
    Layout.SizeOfImage = Read32(File, Optional + 56);
    Layout.SizeOfHeaders = Read32(File, Optional + 60);
    Layout.ChecksumOffset = Optional + 64;
    Layout.DirectoryCount = Read32(File, Optional + Directories - 4);
    Layout.DirectoriesOffset = Optional + Directories;
    // The declared count must fit in what the optional header has left, e.g. a PE32 header of 224
    // bytes: (224 - 96) / 8 = 16 entries at most.
    if (Layout.DirectoryCount > (OptionalSize - Directories) / kDirectoryEntrySize) {
        return Fail(Problem, "the data directories leave the optional header");
    }
    if (!PowerOfTwo(Layout.FileAlignment) || !PowerOfTwo(Layout.SectionAlignment)) {
        return Fail(Problem, "the file or section alignment is not a power of two");
    }
    // Rewritten sections are padded to the file alignment: a larger one than
    // images may have would turn a small player into a catalog of gigabytes.
    if (Layout.FileAlignment > kMaxFileAlignment) return Fail(Problem, "the file alignment is larger than 64 KiB");
    if (Sections > kMaxSections) return Fail(Problem, "too many sections");
    // The table follows the optional header by its declared size, not by the standard one.
    Layout.SectionTableOffset = Optional + OptionalSize;
    if (!RangeInside(Layout.SectionTableOffset, uint64_t{Sections} * kSectionHeaderSize, File.size())) {
        return Fail(Problem, "the section table leaves the file");
    }
    for (uint16_t I = 0; I < Sections; ++I) {
        const size_t At = Layout.SectionTableOffset + I * kSectionHeaderSize;
        Section Section{Read32(File, At + 8), Read32(File, At + 12), Read32(File, At + 16), Read32(File, At + 20)};
        // A section with no raw data has no file bytes, so its pointer is not checked.
        if (Section.SizeOfRawData != 0 && !RangeInside(Section.PointerToRawData, Section.SizeOfRawData, File.size())) {
            return Fail(Problem, "a section's raw data leaves the file");
        }
        Layout.Sections.push_back(Section);
    }
    *Out = std::move(Layout);
    return true;
}

// The first section holding the whole range in its raw data wins; addresses in a section's
// virtual-only tail, past SizeOfRawData, do not map.
bool RvaToOffset(std::span<const uint8_t> File, const Layout& Headers, uint32_t Rva, uint32_t Size, size_t* Offset) {
    for (const auto& Section : Headers.Sections) {
        if (Rva < Section.VirtualAddress) continue;
        const uint64_t Into = Rva - Section.VirtualAddress;
        if (!RangeInside(Into, Size, Section.SizeOfRawData)) continue;
        const uint64_t At = Section.PointerToRawData + Into;
        // A range inside the section's raw size but past the file's end fails outright rather than
        // trying later sections.
        if (!RangeInside(At, Size, File.size())) return false;
        *Offset = static_cast<size_t>(At);
        return true;
    }
    return false;
}

namespace {

// A NUL-terminated string at Rva, at most Limit bytes long.
bool StringAt(std::span<const uint8_t> File, const Layout& Headers, uint32_t Rva, size_t Limit, std::string* Out) {
    // At + Limit is clamped to the file's end; a string with no NUL before that point fails.
    size_t At = 0;
    if (!RvaToOffset(File, Headers, Rva, 1, &At)) return false;
    const size_t End = std::min(File.size(), At + Limit);
    const auto* Begin = File.data() + At;
    const auto* Nul = std::find(Begin, File.data() + End, uint8_t{0});
    if (Nul == File.data() + End) return false;
    Out->assign(reinterpret_cast<const char*>(Begin), static_cast<size_t>(Nul - Begin));
    return true;
}

}  // namespace

// Reads the standard export directory table: the name count at offset 24, the name pointer table's
// address at 32, each entry a 4-byte RVA.
bool ExportNames(std::span<const uint8_t> File, const Layout& Headers, std::vector<std::string>* Out) {
    Out->clear();
    const Directory Exports = Headers.DirectoryAt(File, kExportDirectory);
    // No export directory gives true with an empty list.
    if (Exports.Rva == 0) return true;
    size_t Table = 0;
    if (!RvaToOffset(File, Headers, Exports.Rva, 40, &Table)) return false;
    const uint32_t Count = Read32(File, Table + 24);
    uint64_t Length = 0;
    // Length is bounded by the file size before it is narrowed to 32 bits for RvaToOffset.
    if (!CheckedMul<uint64_t>(Count, 4, &Length) || Length > File.size()) return false;
    size_t Names = 0;
    // With no names the table address is not looked up, since it may be zero.
    if (Count > 0 && !RvaToOffset(File, Headers, Read32(File, Table + 32), static_cast<uint32_t>(Length), &Names)) {
        return false;
    }
    for (uint32_t I = 0; I < Count; ++I) {
        std::string Name;
        // Each name's RVA is resolved on its own, in any section; a name longer than 4096 bytes
        // fails.
        if (!StringAt(File, Headers, Read32(File, Names + I * 4), 4096, &Name)) return false;
        Out->push_back(std::move(Name));
    }
    return true;
}

namespace {

// Only ASCII a–z are folded; every other UTF-16 unit compares by its value.
char16_t Upper(char16_t C) { return (C >= u'a' && C <= u'z') ? static_cast<char16_t>(C - 32) : C; }

}  // namespace

// Names come before numbers: A a name and B a number gives true. Names compare case-blind, e.g.
// u"abc" < u"ABD" because 'C' < 'D'.
bool ResourceIdLess(const ResourceId& A, const ResourceId& B) {
    if (A.IsName != B.IsName) return A.IsName;
    if (!A.IsName) return A.Id < B.Id;
    return std::lexicographical_compare(A.Name.begin(), A.Name.end(), B.Name.begin(), B.Name.end(),
                                        [](char16_t X, char16_t Y) { return Upper(X) < Upper(Y); });
}

namespace {

// Offsets inside the tree count from base_, the start of the resource data in the file; only the
// data entries' RVAs go through the section table.
class TreeReader {
  public:
    TreeReader(std::span<const uint8_t> File, const Layout& Headers, size_t Base, uint32_t Size)
        : file_(File), headers_(Headers), base_(Base), size_(Size) {}

    // Problem and Out are kept in members so the recursion need not pass them; Current carries the
    // type and name down to the data entries.
    bool Read(std::vector<Resource>* Out, std::string* Problem) {
        problem_ = Problem;
        out_ = Out;
        Resource Current;
        return Walk(0, 0, Current);
    }

  private:
    // Level 0 is types, 1 names, 2 languages.
    bool Walk(uint32_t Offset, int Level, Resource& Current) {
        // Each directory may be entered only once, so a tree that points back into itself cannot
        // recurse without end.
        if (!visited_.insert(Offset).second) return Fail(problem_, "a resource directory appears twice in the tree");
        if (!RangeInside(Offset, 16, size_)) return Fail(problem_, "a resource directory leaves the section");
        const size_t At = base_ + Offset;
        // Named and numbered entry counts sit at 12 and 14 in the 16-byte table header; the
        // entries follow it, 8 bytes each.
        const uint64_t Count = uint64_t{Read16(file_, At + 12)} + Read16(file_, At + 14);
        if (!RangeInside(uint64_t{Offset} + 16, Count * 8, size_)) {
            return Fail(problem_, "a resource directory's entries leave the section");
        }
        for (uint64_t I = 0; I < Count; ++I) {
            const size_t Entry = At + 16 + static_cast<size_t>(I) * 8;
            const uint32_t Name = Read32(file_, Entry);
            const uint32_t Target = Read32(file_, Entry + 4);
            ResourceId Id;
            // High bit set: the rest is the section-relative offset of a length-prefixed name;
            // otherwise the low 16 bits are the identifier.
            if (Name & 0x80000000u) {
                if (!NameAt(Name & 0x7FFFFFFFu, &Id)) return false;
            } else {
                Id = ResourceId::Number(static_cast<uint16_t>(Name));
            }
            const bool Subdirectory = (Target & 0x80000000u) != 0;
            // Only levels 0 and 1 may point to subdirectories, and level 2 must point to data
            // entries.
            if (Subdirectory != (Level < 2)) return Fail(problem_, "the resource tree is not three levels deep");
            if (Level == 0) Current.Type = Id;
            if (Level == 1) Current.Name = Id;
            if (Subdirectory) {
                if (!Walk(Target & 0x7FFFFFFFu, Level + 1, Current)) return false;
                continue;
            }
            Current.Language = Id.Id;
            if (!DataAt(Target, Current)) return false;
            // A copy is pushed, so Current keeps its type and name for the next sibling.
            out_->push_back(Current);
        }
        return true;
    }

    // A name is a 16-bit count of UTF-16 units followed by the units, with no terminator.
    bool NameAt(uint32_t Offset, ResourceId* Out) {
        if (!RangeInside(Offset, 2, size_)) return Fail(problem_, "a resource name leaves the section");
        const uint32_t Length = Read16(file_, base_ + Offset);
        if (!RangeInside(uint64_t{Offset} + 2, uint64_t{Length} * 2, size_)) {
            return Fail(problem_, "a resource name leaves the section");
        }
        std::u16string Name;
        for (uint32_t I = 0; I < Length; ++I) Name += static_cast<char16_t>(Read16(file_, base_ + Offset + 2 + I * 2));
        *Out = ResourceId::Text(std::move(Name));
        return true;
    }

    // A data entry is 16 bytes: the data's RVA, its size, its code page, then a field left unread.
    bool DataAt(uint32_t Offset, Resource& Current) {
        if (!RangeInside(Offset, 16, size_)) return Fail(problem_, "a resource data entry leaves the section");
        const size_t Entry = base_ + Offset;
        const uint32_t Rva = Read32(file_, Entry), Size = Read32(file_, Entry + 4);
        size_t Data = 0;
        // A zero size skips the lookup; Data stays 0 and the copy below is empty.
        if (Size != 0 && !RvaToOffset(file_, headers_, Rva, Size, &Data)) {
            return Fail(problem_, "a resource's data leaves the file");
        }
        // Counted over the whole tree, so many entries naming the same bytes add up toward the
        // cap.
        copied_ += Size;
        if (copied_ > kMaxResourceBytes) return Fail(problem_, "the resources name more data than the file holds");
        Current.CodePage = Read32(file_, Entry + 8);
        Current.Data.assign(file_.begin() + static_cast<std::ptrdiff_t>(Data),
                            file_.begin() + static_cast<std::ptrdiff_t>(Data + Size));
        return true;
    }

    std::span<const uint8_t> file_;
    const Layout& headers_;
    size_t base_;
    uint32_t size_;
    std::string* problem_ = nullptr;
    std::vector<Resource>* out_ = nullptr;
    // Directory offsets already entered, for the repeat check in Walk.
    std::set<uint32_t> visited_;
    // Bytes copied so far, across all data entries.
    uint64_t copied_ = 0;
};

}  // namespace

bool ReadResources(std::span<const uint8_t> File, const Layout& Headers, std::vector<Resource>* Out,
                   std::string* Problem) {
    Out->clear();
    const Directory Directory = Headers.DirectoryAt(File, kResourceDirectory);
    // An absent or empty directory gives true with no resources.
    if (Directory.Rva == 0 || Directory.Size == 0) return true;
    // The directory's size is often rounded; what the section holds from its start is what counts.
    for (const auto& Section : Headers.Sections) {
        if (Directory.Rva < Section.VirtualAddress) continue;
        const uint64_t Into = Directory.Rva - Section.VirtualAddress;
        // The directory must start inside the section's raw data, not just its virtual range.
        if (Into >= Section.SizeOfRawData) continue;
        const auto Available = static_cast<uint32_t>(Section.SizeOfRawData - Into);
        TreeReader Reader(File, Headers, static_cast<size_t>(Section.PointerToRawData + Into),
                          std::min(Available, Directory.Size));
        std::vector<Resource> Resources;
        // The list comes out in the order the tree holds it; Out is replaced only on success.
        if (!Reader.Read(&Resources, Problem)) return false;
        *Out = std::move(Resources);
        return true;
    }
    return Fail(Problem, "the resource directory lies outside every section");
}

void SortResources(std::vector<Resource>& Resources) {
    // Stable, so entries with equal type, name and language keep their input order and all of them
    // are kept.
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
    // Holds a reference: Resources must outlive Build and stay sorted, since grouping relies on
    // equal types and names being adjacent.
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
        // A new group starts whenever the type or name differs from the group's first entry.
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
        // Data entries start right after the last directory table.
        const size_t Entries = Size;
        Size += resources_.size() * 16;
        // Each distinct name is stored once; the map gives its offset, shared by every entry that
        // uses it.
        std::map<std::u16string, size_t> Strings;
        for (const auto& R : resources_) {
            for (const auto* Id : {&R.Type, &R.Name}) {
                if (Id->IsName && Strings.emplace(Id->Name, Size).second) Size += 2 + 2 * Id->Name.size();
            }
        }
        std::vector<size_t> Data;
        for (const auto& R : resources_) {
            // Each data block starts on an 8-byte boundary, e.g. 0x13A moves to 0x140.
            Size = static_cast<size_t>(AlignUp(Size, 8));
            Data.push_back(Size);
            Size += R.Data.size();
        }
        // Zero-filled, so every table's entry counts start at 0 for Entry to increment; in the
        // example above 98 rounds to 104.
        out_.assign(static_cast<size_t>(AlignUp(Size, 8)), 0);

        for (const auto& [text, at] : Strings) {
            Write16(out_, at, static_cast<uint16_t>(text.size()));
            for (size_t I = 0; I < text.size(); ++I) Write16(out_, at + 2 + 2 * I, text[I]);
        }
        for (size_t I = 0; I < resources_.size(); ++I) {
            const size_t Entry = Entries + I * 16;
            // Data entries hold image RVAs, which is why Build needs SectionRva.
            Write32(out_, Entry, SectionRva + static_cast<uint32_t>(Data[I]));
            Write32(out_, Entry + 4, static_cast<uint32_t>(resources_[I].Data.size()));
            Write32(out_, Entry + 8, resources_[I].CodePage);
            std::copy(resources_[I].Data.begin(), resources_[I].Data.end(),
                      out_.begin() + static_cast<ptrdiff_t>(Data[I]));
        }

        // Tables are handed out in the same order the sizing pass counted them: the root, then
        // each type's table followed by its names' tables.
        size_t Next = Table(Types.size());
        const size_t Root = 0;
        for (size_t T = 0; T < Types.size(); ++T) {
            const size_t TypeTable = Next;
            Next += Table(Types[T].Names.size());
            // High bit marks a subdirectory; the rest is its offset in the section.
            Entry(Root, T, resources_[Types[T].First].Type, Strings, 0x80000000u | static_cast<uint32_t>(TypeTable));
            for (size_t N = 0; N < Types[T].Names.size(); ++N) {
                const auto& Name = Types[T].Names[N];
                const size_t NameTable = Next;
                Next += Table(Name.Count);
                Entry(TypeTable, N, resources_[Name.First].Name, Strings,
                      0x80000000u | static_cast<uint32_t>(NameTable));
                for (size_t L = 0; L < Name.Count; ++L) {
                    const size_t Index = Name.First + L;
                    // A language entry points to its data entry, without the high bit.
                    Entry(NameTable, L, ResourceId::Number(resources_[Index].Language), Strings,
                          static_cast<uint32_t>(Entries + Index * 16));
                }
            }
        }
        return std::move(out_);
    }

  private:
    // 16-byte header plus 8 bytes per entry.
    static size_t Table(size_t Count) { return 16 + 8 * Count; }

    // Entries are written at Index in sorted order, which puts named entries ahead of numbered
    // ones as the format expects.
    void Entry(size_t Table, size_t Index, const ResourceId& Id, const std::map<std::u16string, size_t>& Strings,
               uint32_t Target) {
        const size_t At = Table + 16 + Index * 8;
        Write32(out_, At, Id.IsName ? 0x80000000u | static_cast<uint32_t>(Strings.at(Id.Name)) : Id.Id);
        Write32(out_, At + 4, Target);
        // The table's header counts its named and its numbered entries.
        const size_t Count = Table + (Id.IsName ? 12 : 14);
        // Read back and bumped, so the header ends up holding the number of named and numbered
        // entries written.
        Write16(out_, Count, static_cast<uint16_t>(Read16(out_, Count) + 1));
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
    // E.g. headers of 0x400 with 0x1000 alignment give 0x1000; a section at 0x1000 of 0x234 bytes
    // raises it to 0x2000.
    uint64_t End = AlignUp(Headers.SizeOfHeaders, Headers.SectionAlignment);
    for (const auto& S : Sections) {
        End = std::max(End, AlignUp(uint64_t{S.VirtualAddress} + std::max(S.VirtualSize, S.SizeOfRawData),
                                    Headers.SectionAlignment));
    }
    Write32(File, Headers.SizeOfImageOffset, static_cast<uint32_t>(End));
}

void WriteSectionHeader(std::vector<uint8_t>& File, size_t At, const Section& S) {
    Write32(File, At + 8, S.VirtualSize);
    Write32(File, At + 12, S.VirtualAddress);
    Write32(File, At + 16, S.SizeOfRawData);
    Write32(File, At + 20, S.PointerToRawData);
}

}  // namespace

// Every refusal below comes before the first write, so a false return leaves File unchanged.
bool ReplaceResources(std::vector<uint8_t>& File, std::vector<Resource> Resources, std::string* Problem) {
    Layout Headers;
    if (!ReadLayout(File, &Headers, Problem)) return false;
    if (Headers.DirectoryCount <= kResourceDirectory) return Fail(Problem, "the image has no resource directory slot");
    // TreeWriter groups by adjacency, so the list must be sorted first.
    SortResources(Resources);
    const Directory Current = Headers.DirectoryAt(File, kResourceDirectory);

    // The last section by address, and whether it is exactly the resource section at the file's end.
    size_t Last = 0;
    for (size_t I = 1; I < Headers.Sections.size(); ++I) {
        if (Headers.Sections[I].VirtualAddress > Headers.Sections[Last].VirtualAddress) Last = I;
    }
    std::vector<Section> Sections = Headers.Sections;
    // Rewritten where it is only when the last section starts at the resource directory and its
    // raw data ends the file, so nothing after it has to move.
    const bool InPlace = !Sections.empty() && Current.Rva != 0 && Sections[Last].VirtualAddress == Current.Rva &&
                         uint64_t{Sections[Last].PointerToRawData} + Sections[Last].SizeOfRawData == File.size();
    size_t Index = Last;
    if (!InPlace) {
        // A new section header must fit before the headers end and before any section's data.
        const uint64_t HeaderEnd = Headers.SectionTableOffset + (Sections.size() + 1) * kSectionHeaderSize;
        // The new entry must end before SizeOfHeaders and before the first section's raw data.
        uint64_t Room = Headers.SizeOfHeaders;
        for (const auto& S : Sections) {
            if (S.SizeOfRawData != 0) Room = std::min<uint64_t>(Room, S.PointerToRawData);
        }
        if (HeaderEnd > Room || HeaderEnd > File.size()) {
            return Fail(Problem, "no room for another section header; the resources cannot be rewritten");
        }
        const size_t At = HeaderEnd - kSectionHeaderSize;
        // The slot must hold only zeros, so no bytes after the table are overwritten.
        if (std::any_of(File.begin() + static_cast<ptrdiff_t>(At), File.begin() + static_cast<ptrdiff_t>(HeaderEnd),
                        [](uint8_t B) { return B != 0; })) {
            return Fail(Problem, "the room after the section table is in use; the resources cannot be rewritten");
        }
        // First free address past every section, computed as UpdateImageSize does.
        uint64_t End = AlignUp(Headers.SizeOfHeaders, Headers.SectionAlignment);
        for (const auto& S : Sections) {
            End = std::max(End, AlignUp(uint64_t{S.VirtualAddress} + std::max(S.VirtualSize, S.SizeOfRawData),
                                        Headers.SectionAlignment));
        }
        // The added section's raw data starts at the file's end, padded to the file alignment.
        const uint64_t RawStart = AlignUp(File.size(), Headers.FileAlignment);
        if (End >= kMaxImageEnd || RawStart >= kMaxImageEnd) {
            return Fail(Problem, "the resources would make the image too large");
        }
        // Its sizes stay zero until the section is built below.
        Section Added;
        Added.VirtualAddress = static_cast<uint32_t>(End);
        Added.PointerToRawData = static_cast<uint32_t>(RawStart);
        Sections.push_back(Added);
        Index = Sections.size() - 1;
    }
    Section& Target = Sections[Index];
    std::vector<uint8_t> Bytes = BuildResourceSection(Resources, Target.VirtualAddress);
    // The raw size is padded to the file alignment; VirtualSize keeps the exact length.
    const uint64_t Raw = AlignUp(Bytes.size(), Headers.FileAlignment);
    if (uint64_t{Target.PointerToRawData} + Raw >= kMaxImageEnd ||
        uint64_t{Target.VirtualAddress} + Raw >= kMaxImageEnd) {
        return Fail(Problem, "the resources would make the image too large");
    }
    // An added section gets its name and flags here; a section rewritten where it is keeps its
    // own.
    if (!InPlace) {
        const size_t At = Headers.SectionTableOffset + Index * kSectionHeaderSize;
        std::memcpy(File.data() + At, ".rsrc\0\0\0", 8);
        Write32(File, At + 36, 0x40000040u);  // initialized data, readable
        Write16(File, Headers.NumberOfSectionsOffset, static_cast<uint16_t>(Sections.size()));
    }
    // Where it is, this drops the old section's bytes; when added, it pads the file with zeros up
    // to the aligned start.
    File.resize(Target.PointerToRawData, 0);
    File.insert(File.end(), Bytes.begin(), Bytes.end());
    File.resize(static_cast<size_t>(Target.PointerToRawData + Raw), 0);
    Target.VirtualSize = static_cast<uint32_t>(Bytes.size());
    Target.SizeOfRawData = static_cast<uint32_t>(Raw);
    WriteSectionHeader(File, Headers.SectionTableOffset + Index * kSectionHeaderSize, Target);
    UpdateImageSize(File, Headers, Sections);
    // The directory gets the exact tree size, not the padded one.
    const size_t Slot = Headers.DirectoriesOffset + kResourceDirectory * kDirectoryEntrySize;
    Write32(File, Slot, Target.VirtualAddress);
    Write32(File, Slot + 4, static_cast<uint32_t>(Bytes.size()));
    return true;
}

// The security directory's Rva is a file offset, so it is compared with the file's length
// directly.
bool StripCertificateTable(std::vector<uint8_t>& File, const Layout& Headers) {
    const Directory Table = Headers.DirectoryAt(File, kSecurityDirectory);
    // False only when both fields are zero.
    if (Table.Rva == 0 && Table.Size == 0) return false;
    // Truncates only when the table ends exactly at the file's end; otherwise the bytes stay and
    // only the directory is cleared, still returning true.
    if (uint64_t{Table.Rva} + Table.Size == File.size()) File.resize(Table.Rva);
    const size_t Slot = Headers.DirectoriesOffset + kSecurityDirectory * kDirectoryEntrySize;
    Write32(File, Slot, 0);
    Write32(File, Slot + 4, 0);
    return true;
}

// position_ runs across calls, so the file may be fed in any split; odd positions add their byte
// as the high half of a little-endian word.
void Checksum::Add(std::span<const uint8_t> Bytes) {
    for (uint8_t Byte : Bytes) {
        const uint64_t At = position_++;
        // The checksum field counts as zeros, so its old value never matters.
        if (At >= field_ && At < field_ + 4) continue;
        sum_ += (At & 1) ? uint64_t{Byte} << 8 : Byte;
        // Folds the carry back once the sum passes 32 bits, e.g. 0x1_0000_0005 becomes 5 + 0x10000
        // = 0x10005.
        if (sum_ > 0xFFFFFFFFu) sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
    }
}

// Folds to 16 bits and adds the byte count, e.g. 0x1FFFF becomes 0xFFFF + 1 = 0x10000, then 1;
// with 0x2000 bytes fed the result is 0x2001. Const, so it can be called again after more Add
// calls.
uint32_t Checksum::Finish() const {
    uint64_t Sum = sum_;
    while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
    return static_cast<uint32_t>(Sum + position_);
}

// The whole file is fed at once; the field is skipped while summing, so the write afterwards does
// not change the result.
void UpdateChecksum(std::vector<uint8_t>& File, const Layout& Headers) {
    Checksum Sum(Headers.ChecksumOffset);
    Sum.Add(File);
    Write32(File, Headers.ChecksumOffset, Sum.Finish());
}

}  // namespace tessaly::pack::pe
