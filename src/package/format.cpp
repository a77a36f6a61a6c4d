#include "package/format.h"

#include <algorithm>
#include <cstring>

#include "base/checked.h"
#include "base/little_endian.h"

namespace tessaly::package {

Status ParseFooter(std::span<const uint8_t> Bytes, Footer* Out) {
    if (Bytes.size() != kFooterSize) return Status::Corrupt;
    if (std::memcmp(Bytes.data(), kMagic, sizeof kMagic) != 0) return Status::Corrupt;
    Out->Version = LoadLE16(Bytes.data() + 3);
    Out->Count = LoadLE32(Bytes.data() + 5);
    Out->DataStart = LoadLE32(Bytes.data() + 9);
    return Status::Ok;
}

bool LocateDirectory(uint64_t FileSize, uint32_t Count, uint64_t* Offset) {
    if (FileSize < kFooterSize) return false;
    uint64_t Length = 0;
    if (!CheckedMul<uint64_t>(Count, kEntrySize, &Length)) return false;
    uint64_t Room = FileSize - kFooterSize;
    if (Length > Room) return false;
    *Offset = Room - Length;
    return true;
}

bool ParseDirectory(std::span<const uint8_t> Bytes, uint32_t Count, std::vector<Entry>* Out) {
    uint64_t Length = 0;
    if (!CheckedMul<uint64_t>(Count, kEntrySize, &Length) || Bytes.size() != Length) return false;
    std::vector<Entry> Entries;
    Entries.reserve(Count);
    for (uint32_t I = 0; I < Count; ++I) {
        const uint8_t* P = Bytes.data() + static_cast<size_t>(I) * kEntrySize;
        Entry Entry;
        Entry.Offset = LoadLE32(P);
        Entry.Size = LoadLE32(P + 4);
        const char* Name = reinterpret_cast<const char*>(P + 8);
        Entry.Name.assign(Name, std::find(Name, Name + kMaxNameLength, '\0'));
        Entries.push_back(std::move(Entry));
    }
    Out->insert(Out->end(), std::make_move_iterator(Entries.begin()), std::make_move_iterator(Entries.end()));
    return true;
}

bool FindCertificateTable(std::span<const uint8_t> Head, uint64_t FileSize, CertificateTable* Out) {
    constexpr uint64_t kDosHeader = 64, kLfanew = 0x3C, kFileHeader = 20, kSecurityIndex = 4, kDirectorySize = 8;
    if (Head.size() < kDosHeader || Head[0] != 'M' || Head[1] != 'Z') return false;
    const uint64_t Nt = LoadLE32(Head.data() + kLfanew);
    const uint64_t Optional = Nt + 4 + kFileHeader;  // nt < 2^32: no overflow in 64 bits
    if (!RangeInside(Nt, 4 + kFileHeader + 2, Head.size())) return false;
    if (std::memcmp(Head.data() + Nt, "PE\0\0", 4) != 0) return false;
    const uint16_t OptionalSize = LoadLE16(Head.data() + Nt + 4 + 16);
    const uint16_t Magic = LoadLE16(Head.data() + Optional);
    // PE32 and PE32+ differ in where the data directories begin.
    uint64_t CountField = 0;
    if (Magic == 0x10B) {
        CountField = 92;
    } else if (Magic == 0x20B) {
        CountField = 108;
    } else {
        return false;
    }
    const uint64_t Security = CountField + 4 + kSecurityIndex * kDirectorySize;
    if (OptionalSize < Security + kDirectorySize || !RangeInside(Optional, Security + kDirectorySize, Head.size())) {
        return false;
    }
    if (LoadLE32(Head.data() + Optional + CountField) <= kSecurityIndex) return false;
    const uint64_t Offset = LoadLE32(Head.data() + Optional + Security);
    const uint64_t Size = LoadLE32(Head.data() + Optional + Security + 4);
    // A table too small for one certificate header, or one that does not end
    // the file, says nothing about where a package lies.
    if (Size < 8 || Offset == 0 || Offset + Size != FileSize) return false;
    Out->Offset = Offset;
    Out->Size = Size;
    return true;
}

namespace {

// True when a version-1 footer whose directory fits ends the first End bytes of the file.
bool FooterEndsAt(uint64_t End, const ReadAtFunction& Read) {
    if (End < kFooterSize) return false;
    std::array<uint8_t, kFooterSize> Bytes{};
    if (!Read(End - kFooterSize, Bytes)) return false;
    Footer Footer;
    uint64_t Directory = 0;
    return ParseFooter(Bytes, &Footer) == Status::Ok && Footer.Version == kVersion &&
           LocateDirectory(End, Footer.Count, &Directory);
}

}  // namespace

uint64_t LocatePackageEnd(uint64_t FileSize, const ReadAtFunction& Read) {
    // A tail that starts like a footer is read as it always was, whatever follows.
    std::array<uint8_t, kFooterSize> Tail{};
    Footer Ignored;
    if (FileSize < kFooterSize || !Read(FileSize - kFooterSize, Tail) || ParseFooter(Tail, &Ignored) == Status::Ok) {
        return FileSize;
    }
    std::vector<uint8_t> Head(static_cast<size_t>(std::min<uint64_t>(FileSize, kPeHeadProbe)));
    CertificateTable Table;
    if (!Read(0, Head) || !FindCertificateTable(Head, FileSize, &Table)) return FileSize;
    const uint64_t Padding = std::min(kMaxSignaturePadding, Table.Offset);
    std::array<uint8_t, kMaxSignaturePadding> Before{};
    if (!Read(Table.Offset - Padding, std::span<uint8_t>(Before).first(static_cast<size_t>(Padding)))) {
        return FileSize;
    }
    // The fewest padding bytes first: each candidate needs zeros between its footer and the table.
    for (uint64_t Skipped = 0; Skipped <= Padding; ++Skipped) {
        if (Skipped > 0 && Before[static_cast<size_t>(Padding - Skipped)] != 0) break;
        if (FooterEndsAt(Table.Offset - Skipped, Read)) return Table.Offset - Skipped;
    }
    return FileSize;
}

Status ParsePackage(std::span<const uint8_t> File, Footer* OutFooter, std::vector<Entry>* OutEntries) {
    const uint64_t End = LocatePackageEnd(File.size(), [&](uint64_t Offset, std::span<uint8_t> Out) {
        if (!RangeInside(Offset, Out.size(), File.size())) return false;
        std::copy_n(File.begin() + static_cast<std::ptrdiff_t>(Offset), Out.size(), Out.begin());
        return true;
    });
    File = File.first(static_cast<size_t>(End));
    if (File.size() < kFooterSize) return Status::Corrupt;
    Footer Footer;
    Status Status = ParseFooter(File.subspan(File.size() - kFooterSize), &Footer);
    if (Status != Status::Ok) return Status;
    if (Footer.Version != kVersion) return Status::UnsupportedVersion;
    uint64_t Offset = 0;
    if (!LocateDirectory(File.size(), Footer.Count, &Offset)) return Status::Corrupt;
    std::vector<Entry> Entries;
    if (!ParseDirectory(File.subspan(static_cast<size_t>(Offset), static_cast<size_t>(Footer.Count) * kEntrySize),
                        Footer.Count, &Entries)) {
        return Status::Corrupt;
    }
    *OutFooter = Footer;
    *OutEntries = std::move(Entries);
    return Status::Ok;
}

std::array<uint8_t, kFooterSize> EncodeFooter(uint32_t Count, uint32_t DataStart, uint16_t Version) {
    std::array<uint8_t, kFooterSize> Bytes{};
    std::memcpy(Bytes.data(), kMagic, sizeof kMagic);
    StoreLE16(Bytes.data() + 3, Version);
    StoreLE32(Bytes.data() + 5, Count);
    StoreLE32(Bytes.data() + 9, DataStart);
    return Bytes;
}

std::array<uint8_t, kEntrySize> EncodeEntry(const Entry& Item) {
    std::array<uint8_t, kEntrySize> Bytes{};
    StoreLE32(Bytes.data(), Item.Offset);
    StoreLE32(Bytes.data() + 4, Item.Size);
    std::memcpy(Bytes.data() + 8, Item.Name.data(), std::min(Item.Name.size(), kMaxNameLength));
    return Bytes;
}

}  // namespace tessaly::package
