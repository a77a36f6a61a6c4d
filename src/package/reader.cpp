#include <algorithm>
#include <limits>
#include <span>

#include "base/checked.h"
#include "base/errors.h"
#include "base/strings.h"
#include "package/format.h"
#include "package/package.h"

namespace tessaly {

namespace {

const char kHeaderCorrupt[] = "VLMBinRec header corrupt!";

// Reads exactly Size bytes from the stream's position into Buffer.
void ReadInto(TStream& Stream, uint8_t* Buffer, uint64_t Size) {
    constexpr uint64_t kPiece = 1 << 20;
    for (uint64_t done = 0; done < Size;) {
        int32_t piece = static_cast<int32_t>(std::min(kPiece, Size - done));
        Stream.ReadBuffer(Buffer + done, piece);
        done += static_cast<uint64_t>(piece);
    }
}

std::vector<uint8_t> ReadExactly(TStream& Stream, uint64_t Size) {
    if (Size > std::numeric_limits<size_t>::max()) throw EReadError();
    std::vector<uint8_t> bytes(static_cast<size_t>(Size));
    ReadInto(Stream, bytes.data(), Size);
    return bytes;
}

}  // namespace

TVLMBinReader::TVLMBinReader(const std::wstring& FileName) : FileName_(FileName) {}

TVLMBinReader::~TVLMBinReader() { ClearItems(); }

void TVLMBinReader::ClearItems() { Items_.clear(); }

void TVLMBinReader::ReadDirectory() {
    TFileStream file(FileName_, TFileMode::OpenReadShareAll);
    // A catalog signed after packing carries its package before the signature.
    const auto fileSize = static_cast<uint64_t>(file.GetSize());
    const auto size =
        static_cast<int64_t>(package::LocatePackageEnd(fileSize, [&](uint64_t Offset, std::span<uint8_t> Out) {
            if (!RangeInside(Offset, Out.size(), fileSize)) return false;
            file.SetPosition(static_cast<int64_t>(Offset));
            ReadInto(file, Out.data(), Out.size());
            return true;
        }));
    if (size < static_cast<int64_t>(package::kFooterSize)) throw Exception(kHeaderCorrupt);

    file.SetPosition(size - static_cast<int64_t>(package::kFooterSize));
    std::vector<uint8_t> footerBytes = ReadExactly(file, package::kFooterSize);
    package::Footer footer;
    if (package::ParseFooter(footerBytes, &footer) != package::Status::Ok) throw Exception(kHeaderCorrupt);
    if (footer.Version != package::kVersion) throw Exception("VLMBinRec unsupported version!");

    uint64_t directoryOffset = 0;
    if (!package::LocateDirectory(static_cast<uint64_t>(size), footer.Count, &directoryOffset)) {
        throw Exception(kHeaderCorrupt);
    }
    // In a file beyond 4 GiB the directory's length can exceed what a 32-bit
    // size_t holds; such a directory is no directory of ours.
    const uint64_t directoryLength = uint64_t{footer.Count} * package::kEntrySize;
    if (directoryLength > std::numeric_limits<size_t>::max()) throw Exception(kHeaderCorrupt);
    file.SetPosition(static_cast<int64_t>(directoryOffset));
    std::vector<uint8_t> directory = ReadExactly(file, directoryLength);
    std::vector<package::Entry> entries;
    if (!package::ParseDirectory(directory, footer.Count, &entries)) throw Exception(kHeaderCorrupt);

    Items_.reserve(Items_.size() + entries.size());
    for (auto& entry : entries) Items_.push_back(std::make_unique<TVLMBinRecItem>(std::move(entry)));
}

const TVLMBinRecItem* TVLMBinReader::Lookup(const std::string& Name) const {
    for (const auto& item : Items_) {
        if (SameTextAnsi(item->Name, Name)) return item.get();
    }
    return nullptr;
}

std::unique_ptr<TMemoryStream> TVLMBinReader::ExtractResource(const std::string& Name) {
    TLockGuard guard(Lock);
    const TVLMBinRecItem* item = Lookup(Name);
    if (item == nullptr) throw Exception(Format("Resource not found! \"%s\"", Name.c_str()));
    TFileStream file(FileName_, TFileMode::OpenReadShareAll);
    // A stored file that runs past the end of the file is a read error before
    // anything is allocated for it.
    if (uint64_t{item->Offset} + item->Size > static_cast<uint64_t>(file.GetSize())) throw EReadError();
    auto result = std::make_unique<TMemoryStream>();
    file.SetPosition(item->Offset);
    result->SetSize(item->Size);
    ReadInto(file, result->Memory(), item->Size);
    result->SetPosition(item->Size);
    return result;
}

TContentProviderThread* TVLMBinReader::StreamResource(const std::string& Name, std::unique_ptr<TStream>& Target) {
    TLockGuard guard(Lock);
    const TVLMBinRecItem* item = Lookup(Name);
    if (item == nullptr) return nullptr;
    return new TContentProviderThread(FileName_, item->Offset, item->Size, Target, Streaming);
}

bool TVLMBinReader::StopStreaming(DWORD TimeoutMs) {
    Streaming->Stopping = true;
    return PumpMessagesUntil([this] { return Streaming->Running == 0; }, TimeoutMs);
}

}  // namespace tessaly
