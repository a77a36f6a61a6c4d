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

Status ParsePackage(std::span<const uint8_t> File, Footer* OutFooter, std::vector<Entry>* OutEntries) {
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
