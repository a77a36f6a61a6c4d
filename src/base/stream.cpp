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
    int64_t base = 0;
    switch (Origin) {
        case TSeekOrigin::Beginning:
            base = 0;
            break;
        case TSeekOrigin::Current:
            base = Position;
            break;
        case TSeekOrigin::End:
            base = Size;
            break;
    }
    int64_t target = 0;
    if (!CheckedAdd(base, Offset, &target)) throw ERangeError();
    return target;
}

// How many of Count bytes can be read at Position of a block of Size bytes.
int32_t Available(int64_t Position, int64_t Size, int32_t Count) {
    if (Count <= 0 || Position < 0 || Position >= Size) return 0;
    return static_cast<int32_t>(std::min<int64_t>(Count, Size - Position));
}

}  // namespace

int64_t TStream::GetSize() {
    int64_t position = Seek(0, TSeekOrigin::Current);
    int64_t size = Seek(0, TSeekOrigin::End);
    Seek(position, TSeekOrigin::Beginning);
    return size;
}

void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
    auto* out = static_cast<uint8_t*>(Buffer);
    while (Count > 0) {
        int32_t n = Read(out, Count);
        if (n <= 0) throw EReadError();
        out += n;
        Count -= n;
    }
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
    auto* in = static_cast<const uint8_t*>(Buffer);
    while (Count > 0) {
        int32_t n = Write(in, Count);
        if (n <= 0) throw EWriteError();
        in += n;
        Count -= n;
    }
}

void TStream::CopyFrom(TStream& Source, int64_t Count) {
    constexpr int32_t kBufferSize = 64 * 1024;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(Count, 0), kBufferSize)));
    while (Count > 0) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, kBufferSize));
        Source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        Count -= n;
    }
}

// ---- TMemoryViewStream ----

TMemoryViewStream::TMemoryViewStream(const void* Memory, size_t Size)
    : memory_(static_cast<const uint8_t*>(Memory)), size_(Size) {}

void TMemoryViewStream::SetView(const void* Memory, size_t Size) {
    memory_ = static_cast<const uint8_t*>(Memory);
    size_ = Size;
    position_ = 0;
}

int32_t TMemoryViewStream::Read(void* Buffer, int32_t Count) {
    int32_t n = Available(position_, GetSize(), Count);
    if (n > 0) {
        std::memcpy(Buffer, memory_ + position_, static_cast<size_t>(n));
        position_ += n;
    }
    return n;
}

int32_t TMemoryViewStream::Write(const void*, int32_t) { throw EWriteError("Can't write to a read-only stream"); }

int64_t TMemoryViewStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    position_ = SeekTarget(Offset, Origin, position_, GetSize());
    return position_;
}

void TMemoryViewStream::SetSize(int64_t) { throw EWriteError("Can't change the size of a read-only stream"); }

// ---- TMemoryStream ----

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
    int32_t n = Available(position_, GetSize(), Count);
    if (n > 0) {
        std::memcpy(Buffer, data_.data() + position_, static_cast<size_t>(n));
        position_ += n;
    }
    return n;
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
    int64_t end = 0;
    if (Count <= 0 || position_ < 0 || !CheckedAdd<int64_t>(position_, Count, &end)) return 0;
    if (end > static_cast<int64_t>(data_.size())) SetSize(end);
    std::memcpy(data_.data() + position_, Buffer, static_cast<size_t>(Count));
    position_ = end;
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    position_ = SeekTarget(Offset, Origin, position_, GetSize());
    return position_;
}

void TMemoryStream::SetSize(int64_t NewSize) {
    if (NewSize < 0 || static_cast<uint64_t>(NewSize) > std::numeric_limits<size_t>::max() / 2) {
        throw ERangeError("Out of memory while expanding memory stream");
    }
    data_.resize(static_cast<size_t>(NewSize));
    if (position_ > NewSize) position_ = NewSize;
}

void TMemoryStream::Clear() {
    data_.clear();
    position_ = 0;
}

// ---- THandleStream, TFileStream ----

int32_t THandleStream::Read(void* Buffer, int32_t Count) {
    DWORD read = 0;
    if (Count <= 0 || !ReadFile(handle_, Buffer, static_cast<DWORD>(Count), &read, nullptr)) return 0;
    return static_cast<int32_t>(read);
}

int32_t THandleStream::Write(const void* Buffer, int32_t Count) {
    DWORD written = 0;
    if (Count <= 0 || !WriteFile(handle_, Buffer, static_cast<DWORD>(Count), &written, nullptr)) return 0;
    return static_cast<int32_t>(written);
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    LARGE_INTEGER distance;
    distance.QuadPart = Offset;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(handle_, distance, &position, static_cast<DWORD>(Origin))) return -1;
    return position.QuadPart;
}

void THandleStream::SetSize(int64_t NewSize) {
    int64_t position = Position();
    if (Seek(NewSize, TSeekOrigin::Beginning) != NewSize || !SetEndOfFile(handle_)) RaiseLastOSError();
    if (position < NewSize) Seek(position, TSeekOrigin::Beginning);
}

TFileStream::TFileStream(const std::wstring& FileName, TFileMode Mode) : THandleStream(INVALID_HANDLE_VALUE) {
    DWORD access = GENERIC_READ;
    DWORD share = FILE_SHARE_READ;
    DWORD disposition = OPEN_EXISTING;
    switch (Mode) {
        case TFileMode::Create:
            access = GENERIC_READ | GENERIC_WRITE;
            share = 0;
            disposition = CREATE_ALWAYS;
            break;
        case TFileMode::OpenRead:
            break;
        case TFileMode::OpenReadShareAll:
            share = FILE_SHARE_READ | FILE_SHARE_WRITE;
            break;
        case TFileMode::OpenReadWrite:
            access = GENERIC_READ | GENERIC_WRITE;
            break;
    }
    handle_ = CreateFileW(FileName.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        throw EFOpenError("Cannot open file \"" + WideToAnsi(FileName) + "\". " + SystemErrorMessage(code));
    }
}

TFileStream::~TFileStream() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

// ---- TResourceStream ----

TResourceStream::TResourceStream(HMODULE Instance, const wchar_t* Name, const wchar_t* Type)
    : TMemoryViewStream(nullptr, 0) {
    HRSRC info = FindResourceW(Instance, Name, Type);
    HGLOBAL loaded = info ? LoadResource(Instance, info) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) {
        std::string name = IS_INTRESOURCE(Name) ? std::to_string(reinterpret_cast<uintptr_t>(Name)) : WideToAnsi(Name);
        throw Exception("Resource " + name + " not found");
    }
    SetView(bytes, SizeofResource(Instance, info));
}

}  // namespace tessaly
