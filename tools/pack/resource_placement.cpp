// Where a rebuilt resource section goes in an image, and the image laid out
// again around it: ReplaceResources of pe_edit.h.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "base/little_endian.h"
#include "pe_edit.h"

namespace tessaly::pack::pe_edit {

using pe::DataDirectory;
using pe::FileLayout;
using pe::kResourceDirectory;
using pe::kSectionHeaderSize;
using pe::kSecurityDirectory;
using pe::Resource;
using pe::SectionHeader;

namespace {

// Raw data and addresses stay below 2 GiB: the player reads catalogs below that size.
constexpr uint64_t kMaxImageEnd = uint64_t{1} << 31;
// An added resource section: initialized data, readable.
constexpr uint32_t kResourceSectionCharacteristics = 0x40000040u;
// A section whose raw data was dropped keeps its addresses as uninitialized, readable data.
constexpr uint32_t kEmptiedSectionCharacteristics = 0x40000080u;
constexpr char kResourceSectionName[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
constexpr char kEmptiedSectionName[8] = {'.', 'u', 'n', 'u', 's', 'e', 'd', 0};
// A symbol record: its section number (1-based, signed 16-bit) and its count of auxiliary records.
constexpr uint32_t kSymbolSize = 18, kSymbolSectionField = 12, kSymbolAuxCountField = 17;
// The debug directory: entries that give their data's address and file offset.
constexpr uint32_t kDebugDirectory = 6, kDebugEntrySize = 28, kDebugAddressField = 20, kDebugPointerField = 24;

bool Fail(std::string* Problem, const char* Text) {
    *Problem = Text;
    return false;
}

// One section of the new layout, and where it came from in the old one.
struct Planned {
    std::array<uint8_t, kSectionHeaderSize> Header{};  // as written, but for the four placement fields
    uint32_t VirtualAddress = 0;
    uint32_t VirtualSize = 0;
    std::span<const uint8_t> Data;  // its raw data, none when empty
    uint64_t FileOrder = 0;         // raw data keeps the old file order; an added section's goes last
    bool Moves = false;             // what pointed into its old place points into the new one
    size_t OldIndex = SIZE_MAX;     // in the old section table; none for an added section
    uint32_t OldAddress = 0, OldSpan = 0;
    uint64_t OldRawStart = 0, OldRawEnd = 0;
    uint32_t RawPointer = 0, RawSize = 0;  // set when the file is written

    uint64_t Span() const { return std::max<uint64_t>(VirtualSize, std::max<uint64_t>(Data.size(), RawSize)); }
    uint32_t Characteristics() const { return LoadLE32(Header.data() + pe::kSectionCharacteristicsField); }
};

// The end of the last section (or of the headers), aligned: what SizeOfImage must say.
uint64_t ImageEnd(const FileLayout& Headers, const std::vector<Planned>& Plan) {
    uint64_t End = AlignUp(Headers.SizeOfHeaders, Headers.SectionAlignment);
    for (const auto& P : Plan) End = std::max(End, AlignUp(P.VirtualAddress + P.Span(), Headers.SectionAlignment));
    return End;
}

// The old sections in address order.
std::vector<Planned> OldSections(std::span<const uint8_t> File, const FileLayout& Headers) {
    std::vector<Planned> Plan;
    for (size_t I = 0; I < Headers.Sections.size(); ++I) {
        const SectionHeader& S = Headers.Sections[I];
        Planned P;
        std::copy_n(File.begin() + static_cast<ptrdiff_t>(Headers.SectionTableOffset + I * kSectionHeaderSize),
                    kSectionHeaderSize, P.Header.begin());
        P.VirtualAddress = P.OldAddress = S.VirtualAddress;
        P.VirtualSize = S.VirtualSize;
        if (S.SizeOfRawData != 0) P.Data = File.subspan(S.PointerToRawData, S.SizeOfRawData);
        P.FileOrder = S.PointerToRawData;
        P.Moves = true;
        P.OldIndex = I;
        P.OldSpan = static_cast<uint32_t>(
            std::min<uint64_t>(AlignUp(P.Span(), Headers.SectionAlignment), std::numeric_limits<uint32_t>::max()));
        P.OldRawStart = S.PointerToRawData;
        P.OldRawEnd = uint64_t{S.PointerToRawData} + S.SizeOfRawData;
        Plan.push_back(P);
    }
    std::stable_sort(Plan.begin(), Plan.end(),
                     [](const Planned& A, const Planned& B) { return A.VirtualAddress < B.VirtualAddress; });
    return Plan;
}

Planned AddedSection(const char (&Name)[8], uint32_t Characteristics) {
    Planned P;
    std::memcpy(P.Header.data(), Name, 8);
    StoreLE32(P.Header.data() + pe::kSectionCharacteristicsField, Characteristics);
    P.FileOrder = std::numeric_limits<uint64_t>::max();
    return P;
}

// Lays the file out again by Plan: the headers, then every section's raw
// data in file order, each at the file alignment, then whatever followed the
// old raw data (the symbol table). What points at moved bytes follows them.
class Layout {
  public:
    Layout(std::span<const uint8_t> File, const FileLayout& Headers, std::vector<Planned>& Plan)
        : file_(File), headers_(Headers), plan_(Plan) {}

    bool Write(size_t Target, std::vector<uint8_t>* Out, std::string* Problem) {
        uint64_t FirstRaw = file_.size();
        oldDataEnd_ = headers_.SizeOfHeaders;
        for (const auto& S : headers_.Sections) {
            if (S.SizeOfRawData == 0) continue;
            FirstRaw = std::min<uint64_t>(FirstRaw, S.PointerToRawData);
            oldDataEnd_ = std::max<uint64_t>(oldDataEnd_, uint64_t{S.PointerToRawData} + S.SizeOfRawData);
        }
        oldDataEnd_ = std::min<uint64_t>(oldDataEnd_, file_.size());
        const uint64_t HeadersEnd = std::min<uint64_t>(FirstRaw, headers_.SizeOfHeaders);
        const uint64_t OldTableEnd = headers_.SectionTableOffset + headers_.Sections.size() * kSectionHeaderSize;
        const uint64_t TableEnd = headers_.SectionTableOffset + plan_.size() * kSectionHeaderSize;
        if (TableEnd > HeadersEnd)
            return Fail(Problem, "no room for another section header; the resources cannot be rewritten");
        if (std::any_of(file_.begin() + static_cast<ptrdiff_t>(std::min(OldTableEnd, TableEnd)),
                        file_.begin() + static_cast<ptrdiff_t>(TableEnd), [](uint8_t B) { return B != 0; })) {
            return Fail(Problem, "the room after the section table is in use; the resources cannot be rewritten");
        }
        const uint32_t Symbols = headers_.PointerToSymbolTable;
        if (Symbols != 0 && Symbols < oldDataEnd_) {
            return Fail(Problem, "the symbol table lies among the sections' data; the resources cannot be rewritten");
        }
        if (ImageEnd(headers_, plan_) >= kMaxImageEnd)
            return Fail(Problem, "the resources would make the image too large");

        std::vector<uint8_t> Bytes(file_.begin(), file_.begin() + static_cast<ptrdiff_t>(HeadersEnd));
        if (!PlaceRawData(Bytes)) return Fail(Problem, "the resources would make the image too large");
        newDataEnd_ = Bytes.size();
        Bytes.insert(Bytes.end(), file_.begin() + static_cast<ptrdiff_t>(oldDataEnd_), file_.end());

        StoreLE16(Bytes.data() + headers_.NumberOfSectionsOffset, static_cast<uint16_t>(plan_.size()));
        for (size_t I = 0; I < plan_.size(); ++I) WriteSectionHeader(Bytes, I);
        StoreLE32(Bytes.data() + headers_.SizeOfImageOffset, static_cast<uint32_t>(ImageEnd(headers_, plan_)));
        if (Symbols != 0)
            StoreLE32(Bytes.data() + headers_.SymbolTableOffset, static_cast<uint32_t>(MapOffset(Symbols).value_or(0)));
        MoveDirectories(Bytes);
        MoveDebugData(Bytes);
        if (Symbols != 0) RenumberSymbols(Bytes, MapOffset(Symbols).value_or(0));
        const Planned& Resources = plan_[Target];
        WriteDataDirectory(Bytes, headers_, kResourceDirectory, {Resources.VirtualAddress, Resources.VirtualSize});
        *Out = std::move(Bytes);
        return true;
    }

  private:
    bool PlaceRawData(std::vector<uint8_t>& Bytes) {
        std::vector<Planned*> Order;
        for (auto& P : plan_) {
            if (!P.Data.empty()) Order.push_back(&P);
        }
        std::stable_sort(Order.begin(), Order.end(),
                         [](const Planned* A, const Planned* B) { return A->FileOrder < B->FileOrder; });
        for (Planned* P : Order) {
            const uint64_t At = AlignUp(Bytes.size(), headers_.FileAlignment);
            const uint64_t Size = AlignUp(P->Data.size(), headers_.FileAlignment);
            if (At + Size >= kMaxImageEnd) return false;
            Bytes.resize(static_cast<size_t>(At), 0);
            Bytes.insert(Bytes.end(), P->Data.begin(), P->Data.end());
            Bytes.resize(static_cast<size_t>(At + Size), 0);
            P->RawPointer = static_cast<uint32_t>(At);
            P->RawSize = static_cast<uint32_t>(Size);
        }
        return true;
    }

    void WriteSectionHeader(std::vector<uint8_t>& Bytes, size_t Index) {
        const Planned& P = plan_[Index];
        uint8_t* At = Bytes.data() + headers_.SectionTableOffset + Index * kSectionHeaderSize;
        std::copy(P.Header.begin(), P.Header.end(), At);
        StoreLE32(At + pe::kSectionVirtualSizeField, P.VirtualSize);
        StoreLE32(At + pe::kSectionVirtualAddressField, P.VirtualAddress);
        StoreLE32(At + pe::kSectionRawSizeField, P.RawSize);
        StoreLE32(At + pe::kSectionRawPointerField, P.RawSize != 0 ? P.RawPointer : 0);
    }

    // The new address of an old one inside a section that moved (or stayed).
    uint32_t MapAddress(uint32_t Rva) const {
        for (const auto& P : plan_) {
            if (P.Moves && Rva >= P.OldAddress && Rva - P.OldAddress < P.OldSpan) {
                return Rva - P.OldAddress + P.VirtualAddress;
            }
        }
        return Rva;
    }

    // The new file offset of an old one: inside a section's raw data that
    // was kept, or after all of it; nothing for dropped bytes.
    std::optional<uint64_t> MapOffset(uint64_t Offset) const {
        if (Offset >= oldDataEnd_) return Offset - oldDataEnd_ + newDataEnd_;
        for (const auto& P : plan_) {
            if (P.Moves && P.RawSize != 0 && Offset >= P.OldRawStart && Offset < P.OldRawEnd) {
                return Offset - P.OldRawStart + P.RawPointer;
            }
        }
        if (Offset < headers_.SizeOfHeaders) return Offset;
        return std::nullopt;
    }

    // Every data directory but the security one (a file offset, cleared
    // before) and the resources (written last) follows its section.
    void MoveDirectories(std::vector<uint8_t>& Bytes) const {
        for (uint32_t I = 0; I < headers_.DirectoryCount; ++I) {
            if (I == kSecurityDirectory || I == kResourceDirectory) continue;
            const DataDirectory D = headers_.DirectoryAt(file_, I);
            if (D.Rva != 0) WriteDataDirectory(Bytes, headers_, I, {MapAddress(D.Rva), D.Size});
        }
    }

    // The debug directory's entries name their data by address and by file offset.
    void MoveDebugData(std::vector<uint8_t>& Bytes) const {
        if (headers_.DirectoryCount <= kDebugDirectory) return;
        const DataDirectory D = headers_.DirectoryAt(file_, kDebugDirectory);
        size_t Offset = 0;
        if (D.Rva == 0 || !pe::RvaToOffset(file_, headers_, D.Rva, D.Size, &Offset)) return;
        const std::optional<uint64_t> NewOffset = MapOffset(Offset);
        if (!NewOffset || *NewOffset + D.Size > Bytes.size()) return;
        for (uint32_t I = 0; I + kDebugEntrySize <= D.Size; I += kDebugEntrySize) {
            const uint8_t* Old = file_.data() + Offset + I;
            uint8_t* New = Bytes.data() + *NewOffset + I;
            const uint32_t Address = LoadLE32(Old + kDebugAddressField);
            const uint32_t Pointer = LoadLE32(Old + kDebugPointerField);
            if (Address != 0) StoreLE32(New + kDebugAddressField, MapAddress(Address));
            if (Pointer != 0)
                StoreLE32(New + kDebugPointerField, static_cast<uint32_t>(MapOffset(Pointer).value_or(0)));
        }
    }

    // The symbol records name their section by its place in the table, which
    // changes when a section moves to the end.
    void RenumberSymbols(std::vector<uint8_t>& Bytes, uint64_t Table) const {
        std::vector<int16_t> NewNumber(headers_.Sections.size() + 1, 0);
        for (size_t I = 0; I < plan_.size(); ++I) {
            if (plan_[I].OldIndex < headers_.Sections.size()) {
                NewNumber[plan_[I].OldIndex + 1] = static_cast<int16_t>(I + 1);
            }
        }
        for (uint64_t Record = 0; Record < headers_.NumberOfSymbols; ++Record) {
            const uint64_t At = Table + Record * kSymbolSize;
            if (At + kSymbolSize > Bytes.size()) return;
            const auto Section = static_cast<int16_t>(LoadLE16(Bytes.data() + At + kSymbolSectionField));
            if (Section > 0 && static_cast<size_t>(Section) < NewNumber.size() && NewNumber[Section] != 0) {
                StoreLE16(Bytes.data() + At + kSymbolSectionField, static_cast<uint16_t>(NewNumber[Section]));
            }
            Record += Bytes[At + kSymbolAuxCountField];
        }
    }

    std::span<const uint8_t> file_;
    const FileLayout& headers_;
    std::vector<Planned>& plan_;
    uint64_t oldDataEnd_ = 0;
    uint64_t newDataEnd_ = 0;
};

// The section in Plan (address order) that holds the resource directory.
std::optional<size_t> ResourceSection(const std::vector<Planned>& Plan, const DataDirectory& Current) {
    if (Current.Rva == 0) return std::nullopt;
    for (size_t I = 0; I < Plan.size(); ++I) {
        if (Current.Rva >= Plan[I].OldAddress && Current.Rva - Plan[I].OldAddress < Plan[I].OldSpan) return I;
    }
    return std::nullopt;
}

}  // namespace

bool ReplaceResources(std::vector<uint8_t>& File, std::vector<Resource> Resources, std::string* Problem) {
    FileLayout Headers;
    if (!pe::ReadFileLayout(File, &Headers, Problem)) return false;
    if (Headers.DirectoryCount <= kResourceDirectory) return Fail(Problem, "the image has no resource directory slot");
    SortResources(Resources);
    std::vector<Planned> Plan = OldSections(File, Headers);
    const std::optional<size_t> Old = ResourceSection(Plan, Headers.DirectoryAt(File, kResourceDirectory));
    // The tree's size does not depend on its address.
    const uint64_t TreeSize = BuildResourceSection(Resources, 0).size();
    const uint64_t Raw = AlignUp(TreeSize, Headers.FileAlignment);

    size_t Target = 0;
    const bool Last = Old && *Old + 1 == Plan.size();
    const uint64_t Room = Old && !Last ? uint64_t{Plan[*Old + 1].VirtualAddress} - Plan[*Old].VirtualAddress : 0;
    const bool OnlyDiscardableAfter =
        Old && std::all_of(Plan.begin() + static_cast<ptrdiff_t>(*Old) + 1, Plan.end(),
                           [](const Planned& P) { return (P.Characteristics() & pe::kSectionDiscardable) != 0; });
    if (Old && (Last || std::max(TreeSize, Raw) <= Room)) {
        Target = *Old;  // rewritten where it is
        Plan[Target].Moves = false;
    } else if (OnlyDiscardableAfter && Room != 0 && Room % Headers.SectionAlignment == 0) {
        // The discardable sections after it move down into its place; it goes last.
        Planned Moved = Plan[*Old];
        Plan.erase(Plan.begin() + static_cast<ptrdiff_t>(*Old));
        for (size_t I = *Old; I < Plan.size(); ++I) Plan[I].VirtualAddress -= static_cast<uint32_t>(Room);
        Moved.Moves = false;
        Moved.FileOrder = std::numeric_limits<uint64_t>::max();
        Moved.VirtualAddress = static_cast<uint32_t>(std::min<uint64_t>(ImageEnd(Headers, Plan), kMaxImageEnd));
        Plan.push_back(Moved);
        Target = Plan.size() - 1;
    } else {
        if (Old) {
            // Its addresses stay reserved (code may point past it), its bytes go.
            Planned& Emptied = Plan[*Old];
            std::memcpy(Emptied.Header.data(), kEmptiedSectionName, 8);
            StoreLE32(Emptied.Header.data() + pe::kSectionCharacteristicsField, kEmptiedSectionCharacteristics);
            Emptied.VirtualSize = Emptied.OldSpan;
            Emptied.Data = {};
            Emptied.Moves = false;
        }
        Planned Added = AddedSection(kResourceSectionName, kResourceSectionCharacteristics);
        Added.VirtualAddress = static_cast<uint32_t>(std::min<uint64_t>(ImageEnd(Headers, Plan), kMaxImageEnd));
        Plan.push_back(Added);
        Target = Plan.size() - 1;
    }
    Planned& Section = Plan[Target];
    if (uint64_t{Section.VirtualAddress} + Raw >= kMaxImageEnd) {
        return Fail(Problem, "the resources would make the image too large");
    }
    const std::vector<uint8_t> Tree = BuildResourceSection(Resources, Section.VirtualAddress);
    Section.Data = Tree;
    Section.VirtualSize = static_cast<uint32_t>(Tree.size());
    Section.RawSize = 0;
    std::vector<uint8_t> Out;
    if (!Layout(File, Headers, Plan).Write(Target, &Out, Problem)) return false;
    File = std::move(Out);
    return true;
}

}  // namespace tessaly::pack::pe_edit
