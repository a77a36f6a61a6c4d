/*
 * Implements the stream classes declared in stream.h. TStream's ReadBuffer, WriteBuffer and
 * CopyFrom loop over each subclass's Read and Write until an exact count is moved, and raise when
 * a call makes no progress. The two memory streams share SeekTarget, which checks the seek for
 * overflow, and Available, which limits a read to the bytes that remain. THandleStream maps onto
 * ReadFile, WriteFile and SetFilePointerEx. TFileStream opens the handle it passes to
 * THandleStream, and TResourceStream points a view at a locked module resource.
 */
#include "base/stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/checked.h"
#include "base/errors.h"
#include "base/strings.h"

namespace tessaly {

namespace {

// Where a seek lands; raises ERangeError instead of wrapping.
int64_t SeekTarget(int64_t Offset, TSeekOrigin Origin, int64_t Position, int64_t Size) {
    int64_t Base = 0;
    switch (Origin) {
        case TSeekOrigin::Beginning:
            Base = 0;
            break;
        case TSeekOrigin::Current:
            Base = Position;
            break;
        case TSeekOrigin::End:
            Base = Size;
            break;
    }
    int64_t Target = 0;
    // The target is not clamped, so it may be negative or beyond Size; Available then lets such a
    // position read nothing. Only overflow raises, for example Current with Position at INT64_MAX
    // and an Offset of 1.
    if (!CheckedAdd(Base, Offset, &Target)) throw ERangeError();
    return Target;
}

// How many of Count bytes can be read at Position of a block of Size bytes.
int32_t Available(int64_t Position, int64_t Size, int32_t Count) {
    // A non-positive count, a negative position, or a position at or past the end reads 0 bytes,
    // which ReadBuffer takes as the end of the data.
    if (Count <= 0 || Position < 0 || Position >= Size) return 0;
    // For example, Position 90, Size 100 and Count 16 give 10. The result fits int32 because it is
    // at most Count.
    return static_cast<int32_t>(std::min<int64_t>(Count, Size - Position));
}

}  // namespace

int64_t TStream::GetSize() {
    // Uses the virtual Seek to learn the size, then restores the position it read first.
    int64_t Position = Seek(0, TSeekOrigin::Current);
    int64_t Size = Seek(0, TSeekOrigin::End);
    Seek(Position, TSeekOrigin::Beginning);
    return Size;
}

void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
    auto* Out = static_cast<uint8_t*>(Buffer);
    while (Count > 0) {
        int32_t N = Read(Out, Count);
        // A zero or negative Read counts as running out of data. A short positive read only loops
        // for the rest.
        if (N <= 0) throw EReadError();
        Out += N;
        Count -= N;
    }
}

int32_t TStream::WriteShared(const TSharedBytes& Bytes) {
    return Write(Bytes->data(), static_cast<int32_t>(Bytes->size()));
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
    auto* In = static_cast<const uint8_t*>(Buffer);
    while (Count > 0) {
        int32_t N = Write(In, Count);
        if (N <= 0) throw EWriteError();
        In += N;
        Count -= N;
    }
}

void TStream::CopyFrom(TStream& Source, int64_t Count) {
    constexpr int32_t kBufferSize = 64 * 1024;
    // The buffer holds the smaller of Count and 64 KiB, and is empty when Count is not positive.
    // With Count 100000 it holds 65536 bytes, and the loop copies 65536 bytes, then 34464.
    std::vector<uint8_t> Buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(Count, 0), kBufferSize)));
    while (Count > 0) {
        int32_t N = static_cast<int32_t>(std::min<int64_t>(Count, kBufferSize));
        Source.ReadBuffer(Buffer.data(), N);
        WriteBuffer(Buffer.data(), N);
        Count -= N;
    }
}

// ---- TMemoryViewStream ----

TMemoryViewStream::TMemoryViewStream(const void* Memory, size_t Size)
    : memory_(static_cast<const uint8_t*>(Memory)), size_(Size) {}

void TMemoryViewStream::SetView(const void* Memory, size_t Size) {
    memory_ = static_cast<const uint8_t*>(Memory);
    size_ = Size;
    // A new view always starts reading at position 0.
    position_ = 0;
}

int32_t TMemoryViewStream::Read(void* Buffer, int32_t Count) {
    int32_t N = Available(position_, GetSize(), Count);
    if (N > 0) {
        std::memcpy(Buffer, memory_ + position_, static_cast<size_t>(N));
        position_ += N;
    }
    return N;
}

int32_t TMemoryViewStream::Write(const void*, int32_t) { throw EWriteError("Can't write to a read-only stream"); }

int64_t TMemoryViewStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    position_ = SeekTarget(Offset, Origin, position_, GetSize());
    return position_;
}

void TMemoryViewStream::SetSize(int64_t) { throw EWriteError("Can't change the size of a read-only stream"); }

// ---- TMemoryStream ----

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
    int32_t N = Available(position_, GetSize(), Count);
    if (N > 0) {
        std::memcpy(Buffer, data_.data() + position_, static_cast<size_t>(N));
        position_ += N;
    }
    return N;
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
    int64_t End = 0;
    // A non-positive count, a negative position or an overflowing end takes nothing, so
    // WriteBuffer raises EWriteError.
    if (Count <= 0 || position_ < 0 || !CheckedAdd<int64_t>(position_, Count, &End)) return 0;
    // Writing past the end grows the vector. After a seek beyond the end, the gap is zero-filled
    // by the resize.
    if (End > static_cast<int64_t>(data_.size())) SetSize(End);
    std::memcpy(data_.data() + position_, Buffer, static_cast<size_t>(Count));
    position_ = End;
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    position_ = SeekTarget(Offset, Origin, position_, GetSize());
    return position_;
}

void TMemoryStream::SetSize(int64_t NewSize) {
    // A size above half of size_t's range raises ERangeError before resize is tried.
    if (NewSize < 0 || static_cast<uint64_t>(NewSize) > std::numeric_limits<size_t>::max() / 2) {
        throw ERangeError("Out of memory while expanding memory stream");
    }
    data_.resize(static_cast<size_t>(NewSize));
    // Shrinking below the position moves the position back to the new end.
    if (position_ > NewSize) position_ = NewSize;
}

void TMemoryStream::Clear() {
    data_.clear();
    position_ = 0;
}

// ---- THandleStream, TFileStream ----

int32_t THandleStream::Read(void* Buffer, int32_t Count) {
    DWORD Read = 0;
    // A non-positive Count or a failed ReadFile returns 0, the same as the end of the file.
    if (Count <= 0 || !ReadFile(handle_, Buffer, static_cast<DWORD>(Count), &Read, nullptr)) return 0;
    return static_cast<int32_t>(Read);
}

int32_t THandleStream::Write(const void* Buffer, int32_t Count) {
    DWORD Written = 0;
    if (Count <= 0 || !WriteFile(handle_, Buffer, static_cast<DWORD>(Count), &Written, nullptr)) return 0;
    return static_cast<int32_t>(Written);
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    LARGE_INTEGER Distance;
    Distance.QuadPart = Offset;
    LARGE_INTEGER Position;
    // The TSeekOrigin values 0, 1 and 2 are passed on directly as FILE_BEGIN, FILE_CURRENT and
    // FILE_END. A failed move returns -1.
    if (!SetFilePointerEx(handle_, Distance, &Position, static_cast<DWORD>(Origin))) return -1;
    return Position.QuadPart;
}

void THandleStream::SetSize(int64_t NewSize) {
    int64_t Previous = Position();
    // Cuts or extends the file by moving the pointer to NewSize and setting the end of the file
    // there. A failed seek or SetEndOfFile raises the last OS error.
    if (Seek(NewSize, TSeekOrigin::Beginning) != NewSize || !SetEndOfFile(handle_)) RaiseLastOSError();
    // The old position is restored only when it lies before NewSize; otherwise the pointer stays
    // at the new end.
    if (Previous < NewSize) Seek(Previous, TSeekOrigin::Beginning);
}

TFileStream::TFileStream(const std::wstring& FileName, TFileMode Mode) : THandleStream(INVALID_HANDLE_VALUE) {
    DWORD Access = GENERIC_READ;
    DWORD Share = FILE_SHARE_READ;
    DWORD Disposition = OPEN_EXISTING;
    switch (Mode) {
        case TFileMode::Create:
            Access = GENERIC_READ | GENERIC_WRITE;
            Share = 0;
            Disposition = CREATE_ALWAYS;
            break;
        case TFileMode::OpenRead:
            break;
        case TFileMode::OpenReadShareAll:
            Share = FILE_SHARE_READ | FILE_SHARE_WRITE;
            break;
        case TFileMode::OpenReadWrite:
            Access = GENERIC_READ | GENERIC_WRITE;
            break;
    }
    handle_ = CreateFileW(FileName.c_str(), Access, Share, nullptr, Disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        // The error code is taken right after CreateFileW, before building the message can change
        // it.
        DWORD Code = GetLastError();
        throw EFOpenError("Cannot open file \"" + WideToAnsi(FileName) + "\". " + SystemErrorMessage(Code));
    }
}

TFileStream::~TFileStream() {
    // THandleStream never closes its handle; TFileStream owns the one it opened.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

// ---- TResourceStream ----

TResourceStream::TResourceStream(HMODULE Instance, const wchar_t* Name, const wchar_t* Type)
    : TMemoryViewStream(nullptr, 0) {
    HRSRC Info = FindResourceW(Instance, Name, Type);
    // Each step runs only when the one before it succeeded, so any failure ends with Bytes null.
    HGLOBAL Loaded = Info ? LoadResource(Instance, Info) : nullptr;
    const void* Bytes = Loaded ? LockResource(Loaded) : nullptr;
    if (Bytes == nullptr) {
        std::string Described =
            IS_INTRESOURCE(Name) ? std::to_string(reinterpret_cast<uintptr_t>(Name)) : WideToAnsi(Name);
        throw Exception("Resource " + Described + " not found");
    }
    // The view spans SizeofResource bytes of memory that belongs to the module, not to the stream.
    SetView(Bytes, SizeofResource(Instance, Info));
}

}  // namespace tessaly
