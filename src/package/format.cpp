/*
 * Reads and writes the package layout through a caller-supplied ReadAtFunction, so the same code
 * serves a file or memory. ReadPackage finds the package's end with LocatePackageEnd, reads the
 * footer just before that end, checks its version, places the directory right before the footer
 * with LocateDirectory and parses it with ParseDirectory. The encoders write the same field
 * offsets that the parsers read.
 */
#include "package/format.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/checked.h"
#include "base/little_endian.h"
#include "base/pe_image.h"

namespace tessaly::package {

bool ParseFooter(std::span<const uint8_t> Bytes, Footer* Out) {
    // Only the three magic bytes are checked here; a span of any length other than 13 is refused
    // before anything is read.
    if (Bytes.size() != kFooterSize || std::memcmp(Bytes.data(), kMagic, sizeof kMagic) != 0) return false;
    Out->Version = LoadLE16(Bytes.data() + kFooterVersionField);
    Out->Count = LoadLE32(Bytes.data() + kFooterCountField);
    Out->DataStart = LoadLE32(Bytes.data() + kFooterDataStartField);
    return true;
}

// The directory ends where the footer starts: FileSize 1000 with Count 2 gives 1000 - 13 - 120 =
// 867.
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
    // A span whose length differs from Count * 60 fails before anything is appended.
    if (!CheckedMul<uint64_t>(Count, kEntrySize, &Length) || Bytes.size() != Length) return false;
    std::vector<Entry> Entries;
    Entries.reserve(Count);
    for (uint32_t I = 0; I < Count; ++I) {
        const uint8_t* P = Bytes.data() + static_cast<size_t>(I) * kEntrySize;
        Entry Entry;
        Entry.Offset = LoadLE32(P + kEntryOffsetField);
        Entry.Size = LoadLE32(P + kEntrySizeField);
        const char* Name = reinterpret_cast<const char*>(P + kEntryNameField);
        // The name stops at the first NUL or after 51 bytes, so the 52nd byte is never read.
        Entry.Name.assign(Name, std::find(Name, Name + kMaxNameLength, '\0'));
        Entries.push_back(std::move(Entry));
    }
    // Entries are appended after whatever Out already holds; ReadPackage clears Out before it
    // calls this.
    Out->insert(Out->end(), std::make_move_iterator(Entries.begin()), std::make_move_iterator(Entries.end()));
    return true;
}

ReadAtFunction ReadFromMemory(std::span<const uint8_t> Bytes) {
    return [Bytes](uint64_t Offset, std::span<uint8_t> Out) {
        // A request reaching past the buffer's end copies nothing and fails instead of reading
        // beyond it.
        if (!RangeInside(Offset, Out.size(), Bytes.size())) return false;
        std::copy_n(Bytes.begin() + static_cast<std::ptrdiff_t>(Offset), Out.size(), Out.begin());
        return true;
    };
}

namespace {

// True when a footer of a supported version whose directory fits ends the first End bytes of the file.
bool FooterEndsAt(uint64_t End, const ReadAtFunction& Read) {
    if (End < kFooterSize) return false;
    std::array<uint8_t, kFooterSize> Bytes{};
    if (!Read(End - kFooterSize, Bytes)) return false;
    Footer Footer;
    uint64_t Directory = 0;
    return ParseFooter(Bytes, &Footer) && IsSupportedVersion(Footer.Version) &&
           LocateDirectory(End, Footer.Count, &Directory);
}

}  // namespace

uint64_t LocatePackageEnd(uint64_t FileSize, const ReadAtFunction& Read) {
    // A tail that starts like a footer is read as it always was, whatever follows.
    std::array<uint8_t, kFooterSize> Tail{};
    Footer Ignored;
    // A failed read also returns FileSize, so ReadPackage meets and reports the same failure
    // itself.
    if (FileSize < kFooterSize || !Read(FileSize - kFooterSize, Tail) || ParseFooter(Tail, &Ignored)) return FileSize;
    std::vector<uint8_t> Head(static_cast<size_t>(std::min<uint64_t>(FileSize, pe::kHeadProbeSize)));
    pe::CertificateTable Table;
    if (!Read(0, Head) || !pe::FindCertificateTable(Head, FileSize, &Table)) return FileSize;
    // The cap keeps Table.Offset - Padding from going below zero when the table starts within 7
    // bytes of the file's start.
    const uint64_t Padding = std::min(kMaxSignaturePadding, Table.Offset);
    std::array<uint8_t, kMaxSignaturePadding> Before{};
    if (!Read(Table.Offset - Padding, std::span<uint8_t>(Before).first(static_cast<size_t>(Padding)))) {
        return FileSize;
    }
    // The fewest padding bytes first: each candidate needs zeros between its footer and the table.
    for (uint64_t Skipped = 0; Skipped <= Padding; ++Skipped) {
        // Before[Padding - Skipped] is the byte at Table.Offset - Skipped. The bytes closer to the
        // table were checked on earlier passes, so with Padding 7 and Skipped 3 the three bytes
        // before the table are known to be zero.
        if (Skipped > 0 && Before[static_cast<size_t>(Padding - Skipped)] != 0) break;
        if (FooterEndsAt(Table.Offset - Skipped, Read)) return Table.Offset - Skipped;
    }
    return FileSize;
}

Status ReadPackage(uint64_t FileSize, const ReadAtFunction& Read, Package* Out) {
    *Out = {};
    Out->End = LocatePackageEnd(FileSize, Read);
    std::array<uint8_t, kFooterSize> FooterBytes{};
    // End is below 13 only when the file itself is shorter than a footer.
    if (Out->End < kFooterSize || !Read(Out->End - kFooterSize, FooterBytes)) return Status::NoFooter;
    // Tail is filled even when the version is then refused, so the caller can see that version.
    if (!ParseFooter(FooterBytes, &Out->Tail)) return Status::NotAFooter;
    if (!IsSupportedVersion(Out->Tail.Version)) return Status::UnsupportedVersion;
    // In a file beyond 4 GiB the directory's length can exceed what a 32-bit
    // size_t holds; such a directory is no directory of ours.
    const uint64_t Length = uint64_t{Out->Tail.Count} * kEntrySize;
    if (!LocateDirectory(Out->End, Out->Tail.Count, &Out->DirectoryOffset) ||
        Length > std::numeric_limits<size_t>::max()) {
        return Status::DirectoryOutside;
    }
    std::vector<uint8_t> Directory(static_cast<size_t>(Length));
    if (!Read(Out->DirectoryOffset, Directory)) return Status::DirectoryUnreadable;
    if (!ParseDirectory(Directory, Out->Tail.Count, &Out->Entries)) return Status::DirectoryOutside;
    return Status::Ok;
}

// The bytes start zeroed and every field is then written, so no byte of the footer is left
// undefined.
std::array<uint8_t, kFooterSize> EncodeFooter(uint32_t Count, uint32_t DataStart, uint16_t Version) {
    std::array<uint8_t, kFooterSize> Bytes{};
    std::memcpy(Bytes.data(), kMagic, sizeof kMagic);
    StoreLE16(Bytes.data() + kFooterVersionField, Version);
    StoreLE32(Bytes.data() + kFooterCountField, Count);
    StoreLE32(Bytes.data() + kFooterDataStartField, DataStart);
    return Bytes;
}

std::array<uint8_t, kEntrySize> EncodeEntry(const Entry& Item) {
    std::array<uint8_t, kEntrySize> Bytes{};
    StoreLE32(Bytes.data() + kEntryOffsetField, Item.Offset);
    StoreLE32(Bytes.data() + kEntrySizeField, Item.Size);
    // A longer name is cut to 51 bytes, and the zeroed array leaves at least the last byte zero,
    // which ends the name for ParseDirectory.
    std::memcpy(Bytes.data() + kEntryNameField, Item.Name.data(), std::min(Item.Name.size(), kMaxNameLength));
    return Bytes;
}

}  // namespace tessaly::package
