/*
 * Lists a package file and serves its stored files. ReadDirectory reads the package through
 * package::ReadPackage over a TFileStream and keeps each entry behind its own pointer.
 * ExtractResource and StreamResource hold Lock, find the entry with Lookup and open a fresh stream
 * on the file for it, so readers never share a file position.
 */
#include <algorithm>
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
    // ReadBuffer takes an int32_t count, so reads go in 1 MiB pieces; 3 MiB plus 5 bytes takes
    // four reads.
    constexpr uint64_t kPiece = 1 << 20;
    for (uint64_t Done = 0; Done < Size;) {
        int32_t Piece = static_cast<int32_t>(std::min(kPiece, Size - Done));
        Stream.ReadBuffer(Buffer + Done, Piece);
        Done += static_cast<uint64_t>(Piece);
    }
}

}  // namespace

TVLMBinReader::TVLMBinReader(const std::wstring& FileName) : fileName_(FileName) {}

TVLMBinReader::~TVLMBinReader() { ClearItems(); }

void TVLMBinReader::ClearItems() { items_.clear(); }

void TVLMBinReader::ReadDirectory() {
    TFileStream File(fileName_, TFileMode::OpenReadShareAll);
    const auto FileSize = static_cast<uint64_t>(File.GetSize());
    // A range outside the file returns false, which ReadPackage turns into a status, while errors
    // from the stream itself propagate as exceptions.
    auto ReadAt = [&](uint64_t Offset, std::span<uint8_t> Out) {
        if (!RangeInside(Offset, Out.size(), FileSize)) return false;
        File.SetPosition(static_cast<int64_t>(Offset));
        ReadInto(File, Out.data(), Out.size());
        return true;
    };
    // The package: at the file's end, or before the signature of a catalog signed after packing.
    package::Package Package;
    const package::Status Status = package::ReadPackage(FileSize, ReadAt, &Package);
    if (Status == package::Status::UnsupportedVersion) throw Exception("VLMBinRec unsupported version!");
    // Every status other than Ok and UnsupportedVersion is reported as the same corrupt-header
    // error.
    if (Status != package::Status::Ok) throw Exception(kHeaderCorrupt);

    // Nothing is appended until ReadPackage has succeeded.
    items_.reserve(items_.size() + Package.Entries.size());
    for (auto& Entry : Package.Entries) items_.push_back(std::make_unique<TVLMBinRecItem>(std::move(Entry)));
}

const TVLMBinRecItem* TVLMBinReader::Lookup(const std::string& Name) const {
    for (const auto& Item : items_) {
        // When names are equal apart from case, the earliest entry wins.
        if (SameTextAnsi(Item->Name, Name)) return Item.get();
    }
    return nullptr;
}

std::unique_ptr<TMemoryStream> TVLMBinReader::ExtractResource(const std::string& Name) {
    TLockGuard Guard(Lock);
    const TVLMBinRecItem* Item = Lookup(Name);
    if (Item == nullptr) throw Exception(Format("Resource not found! \"%s\"", Name.c_str()));
    const std::unique_ptr<TFileStream> File = OpenStoredFile(*Item);
    auto Result = std::make_unique<TMemoryStream>();
    Result->SetSize(Item->Size);
    ReadInto(*File, Result->Memory(), Item->Size);
    Result->SetPosition(Item->Size);
    return Result;
}

TContentProviderThread* TVLMBinReader::StreamResource(const std::string& Name, std::unique_ptr<TStream>& Target) {
    TLockGuard Guard(Lock);
    const TVLMBinRecItem* Item = Lookup(Name);
    if (Item == nullptr) return nullptr;
    // OpenStoredFile throws before the thread is built, and only the constructor moves Target, so
    // a throw leaves Target with the caller.
    return new TContentProviderThread(OpenStoredFile(*Item), Item->Size, Target, streaming_);
}

std::unique_ptr<TFileStream> TVLMBinReader::OpenStoredFile(const TVLMBinRecItem& Item) const {
    auto File = std::make_unique<TFileStream>(fileName_, TFileMode::OpenReadShareAll);
    // A stored file that runs past the end of the file could only be cut off:
    // a read error before anything is allocated or streamed for it.
    if (uint64_t{Item.Offset} + Item.Size > static_cast<uint64_t>(File->GetSize())) throw EReadError();
    File->SetPosition(Item.Offset);
    return File;
}

// The group is shared with every thread this reader made, so the stop reaches threads that outlive
// the reader's wait.
bool TVLMBinReader::StopStreaming(DWORD TimeoutMs) { return streaming_->Stop(TimeoutMs); }

}  // namespace tessaly
