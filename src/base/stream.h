// Streams of the player: the abstract TStream and its memory, view, handle,
// file and resource streams. Counts are 32-bit like the system's, positions 64-bit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tessaly {

enum class TSeekOrigin : uint16_t { Beginning = 0, Current = 1, End = 2 };

// Bytes handed on without being copied: each holder keeps them alive, and
// nobody changes them while anyone else holds them.
using TSharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

class TStream {
  public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Reads up to Count bytes at the position; returns how many were read (0 at the end).
    virtual int32_t Read(void* Buffer, int32_t Count) = 0;
    // Writes up to Count bytes at the position; returns how many were taken.
    virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
    // Writes all of Bytes, like Write; a stream that can pass them on without
    // a copy keeps a reference instead. The default writes a copy.
    virtual int32_t WriteShared(const TSharedBytes& Bytes);
    // Moves the position; returns the new position.
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
    // The default learns the size by seeking to the end and back.
    virtual int64_t GetSize();
    virtual void SetSize(int64_t NewSize);

    int64_t Position() { return Seek(0, TSeekOrigin::Current); }
    void SetPosition(int64_t Value) { Seek(Value, TSeekOrigin::Beginning); }

    // Exactly Count bytes or EReadError / EWriteError.
    void ReadBuffer(void* Buffer, int32_t Count);
    void WriteBuffer(const void* Buffer, int32_t Count);
    // Copies exactly Count bytes from Source's position; EReadError when it has fewer.
    void CopyFrom(TStream& Source, int64_t Count);

    // A producer that stops early says so before it lets the stream go: what
    // it wrote is incomplete. A stream that stands for a request ends that
    // request as failed; the default ignores it.
    virtual void MarkIncomplete() {}
};

// A stream over a memory block that it does not own; writing is refused.
class TMemoryViewStream : public TStream {
  public:
    TMemoryViewStream(const void* Memory, size_t Size);

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t GetSize() override { return static_cast<int64_t>(size_); }
    void SetSize(int64_t NewSize) override;

    const void* Memory() const { return memory_; }

  protected:
    void SetView(const void* Memory, size_t Size);

  private:
    const uint8_t* memory_;
    size_t size_;
    int64_t position_ = 0;
};

// A growable stream in memory that owns its bytes.
class TMemoryStream : public TStream {
  public:
    TMemoryStream() = default;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }
    void SetSize(int64_t NewSize) override;

    // Empties the stream and sets the position to 0; keeps the allocation.
    void Clear();
    uint8_t* Memory() { return data_.data(); }
    const uint8_t* Memory() const { return data_.data(); }
    const std::vector<uint8_t>& Bytes() const { return data_; }

  private:
    std::vector<uint8_t> data_;
    int64_t position_ = 0;
};

#ifdef _WIN32

// A stream over a file handle that it does not own.
class THandleStream : public TStream {
  public:
    explicit THandleStream(HANDLE Handle) : handle_(Handle) {}

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;

    HANDLE Handle() const { return handle_; }

  protected:
    HANDLE handle_;
};

// How TFileStream opens its file.
enum class TFileMode {
    Create,            // create or truncate, read and write, no sharing
    OpenRead,          // read, others may read
    OpenReadShareAll,  // read, others may read and write meanwhile
    OpenReadWrite,     // read and write, others may read
};

// A stream that opens and owns a file; EFOpenError when it cannot be opened.
class TFileStream : public THandleStream {
  public:
    TFileStream(const std::wstring& FileName, TFileMode Mode);
    ~TFileStream() override;
};

// A read-only stream over a resource of a loaded module.
class TResourceStream : public TMemoryViewStream {
  public:
    // Raises EResNotFound-style Exception "Resource %s not found" when missing.
    TResourceStream(HMODULE Instance, const wchar_t* Name, const wchar_t* Type);
};

#endif

}  // namespace tessaly
