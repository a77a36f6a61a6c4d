#include "package/format.h"

#include <algorithm>
#include <cstring>

#include "base/checked.h"
#include "base/little_endian.h"

namespace tessaly::package {

namespace {

void Write16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Write32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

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
    uint64_t length = 0;
    if (!CheckedMul<uint64_t>(Count, kEntrySize, &length)) return false;
    uint64_t room = FileSize - kFooterSize;
    if (length > room) return false;
    *Offset = room - length;
    return true;
}

bool ParseDirectory(std::span<const uint8_t> Bytes, uint32_t Count, std::vector<Entry>* Out) {
    uint64_t length = 0;
    if (!CheckedMul<uint64_t>(Count, kEntrySize, &length) || Bytes.size() != length) return false;
    std::vector<Entry> entries;
    entries.reserve(Count);
    for (uint32_t i = 0; i < Count; ++i) {
        const uint8_t* p = Bytes.data() + static_cast<size_t>(i) * kEntrySize;
        Entry entry;
        entry.Offset = LoadLE32(p);
        entry.Size = LoadLE32(p + 4);
        const char* name = reinterpret_cast<const char*>(p + 8);
        entry.Name.assign(name, std::find(name, name + kMaxNameLength, '\0'));
        entries.push_back(std::move(entry));
    }
    Out->insert(Out->end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    return true;
}

bool FindCertificateTable(std::span<const uint8_t> Head, uint64_t FileSize, CertificateTable* Out) {
    constexpr uint64_t kDosHeader = 64, kLfanew = 0x3C, kFileHeader = 20, kSecurityIndex = 4, kDirectorySize = 8;
    if (Head.size() < kDosHeader || Head[0] != 'M' || Head[1] != 'Z') return false;
    const uint64_t nt = Read32(Head.data() + kLfanew);
    const uint64_t optional = nt + 4 + kFileHeader;  // nt < 2^32: no overflow in 64 bits
    if (!RangeInside(nt, 4 + kFileHeader + 2, Head.size())) return false;
    if (std::memcmp(Head.data() + nt, "PE\0\0", 4) != 0) return false;
    const uint16_t optionalSize = Read16(Head.data() + nt + 4 + 16);
    const uint16_t magic = Read16(Head.data() + optional);
    // PE32 and PE32+ differ in where the data directories begin.
    uint64_t countField = 0;
    if (magic == 0x10B) {
        countField = 92;
    } else if (magic == 0x20B) {
        countField = 108;
    } else {
        return false;
    }
    const uint64_t security = countField + 4 + kSecurityIndex * kDirectorySize;
    if (optionalSize < security + kDirectorySize || !RangeInside(optional, security + kDirectorySize, Head.size())) {
        return false;
    }
    if (Read32(Head.data() + optional + countField) <= kSecurityIndex) return false;
    const uint64_t offset = Read32(Head.data() + optional + security);
    const uint64_t size = Read32(Head.data() + optional + security + 4);
    // A table too small for one certificate header, or one that does not end
    // the file, says nothing about where a package lies.
    if (size < 8 || offset == 0 || offset + size != FileSize) return false;
    Out->Offset = offset;
    Out->Size = size;
    return true;
}

namespace {

// True when a version-1 footer whose directory fits ends the first End bytes of the file.
bool FooterEndsAt(uint64_t End, const ReadAtFunction& Read) {
    if (End < kFooterSize) return false;
    std::array<uint8_t, kFooterSize> bytes{};
    if (!Read(End - kFooterSize, bytes)) return false;
    Footer footer;
    uint64_t directory = 0;
    return ParseFooter(bytes, &footer) == Status::Ok && footer.Version == kVersion &&
           LocateDirectory(End, footer.Count, &directory);
}

}  // namespace

uint64_t LocatePackageEnd(uint64_t FileSize, const ReadAtFunction& Read) {
    // A tail that starts like a footer is read as it always was, whatever follows.
    std::array<uint8_t, kFooterSize> tail{};
    Footer ignored;
    if (FileSize < kFooterSize || !Read(FileSize - kFooterSize, tail) || ParseFooter(tail, &ignored) == Status::Ok) {
        return FileSize;
    }
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(FileSize, kPeHeadProbe)));
    CertificateTable table;
    if (!Read(0, head) || !FindCertificateTable(head, FileSize, &table)) return FileSize;
    const uint64_t padding = std::min(kMaxSignaturePadding, table.Offset);
    std::array<uint8_t, kMaxSignaturePadding> before{};
    if (!Read(table.Offset - padding, std::span<uint8_t>(before).first(static_cast<size_t>(padding)))) {
        return FileSize;
    }
    // The fewest padding bytes first: each candidate needs zeros between its footer and the table.
    for (uint64_t skipped = 0; skipped <= padding; ++skipped) {
        if (skipped > 0 && before[static_cast<size_t>(padding - skipped)] != 0) break;
        if (FooterEndsAt(table.Offset - skipped, Read)) return table.Offset - skipped;
    }
    return FileSize;
}

Status ParsePackage(std::span<const uint8_t> File, Footer* OutFooter, std::vector<Entry>* OutEntries) {
    const uint64_t end = LocatePackageEnd(File.size(), [&](uint64_t Offset, std::span<uint8_t> Out) {
        if (!RangeInside(Offset, Out.size(), File.size())) return false;
        std::copy_n(File.begin() + static_cast<std::ptrdiff_t>(Offset), Out.size(), Out.begin());
        return true;
    });
    File = File.first(static_cast<size_t>(end));
    if (File.size() < kFooterSize) return Status::Corrupt;
    Footer footer;
    Status status = ParseFooter(File.subspan(File.size() - kFooterSize), &footer);
    if (status != Status::Ok) return status;
    if (footer.Version != kVersion) return Status::UnsupportedVersion;
    uint64_t offset = 0;
    if (!LocateDirectory(File.size(), footer.Count, &offset)) return Status::Corrupt;
    std::vector<Entry> entries;
    if (!ParseDirectory(File.subspan(static_cast<size_t>(offset), static_cast<size_t>(footer.Count) * kEntrySize),
                        footer.Count, &entries)) {
        return Status::Corrupt;
    }
    *OutFooter = footer;
    *OutEntries = std::move(entries);
    return Status::Ok;
}

std::array<uint8_t, kFooterSize> EncodeFooter(uint32_t Count, uint32_t DataStart, uint16_t Version) {
    std::array<uint8_t, kFooterSize> bytes{};
    std::memcpy(bytes.data(), kMagic, sizeof kMagic);
    Write16(bytes.data() + 3, Version);
    Write32(bytes.data() + 5, Count);
    Write32(bytes.data() + 9, DataStart);
    return bytes;
}

std::array<uint8_t, kEntrySize> EncodeEntry(const Entry& Item) {
    std::array<uint8_t, kEntrySize> bytes{};
    Write32(bytes.data(), Item.Offset);
    Write32(bytes.data() + 4, Item.Size);
    std::memcpy(bytes.data() + 8, Item.Name.data(), std::min(Item.Name.size(), kMaxNameLength));
    return bytes;
}

}  // namespace tessaly::package
