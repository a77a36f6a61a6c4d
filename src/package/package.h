// The content package at the tail of the player's own file: TVLMBinReader lists
// it and extracts stored files; TContentProviderThread streams one in chunks.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/stream.h"
#include "base/sync.h"
#include "base/thread.h"
#include "package/format.h"

namespace tessaly {

// One directory entry: the format's own entry (name in ANSI, as stored).
using TVLMBinRecItem = package::Entry;

class TContentProviderThread;

// The streaming threads of one reader: how many still run, whether they are
// asked to end, and which of them may be blocked in a read. Shared with each
// thread, so it outlives a reader that stopped waiting for them. Any thread.
class TStreamingGroup {
  public:
    std::atomic<bool> Stopping{false};
    std::atomic<int32_t> Running{0};

    // Asks every thread to end at its next chunk, cancels the read each one is
    // blocked in, and waits, serving their calls to the main thread, until all
    // have ended or TimeoutMs has passed. True when none still runs. Main thread.
    bool Stop(DWORD TimeoutMs);

    // While it lives, a read of the calling thread may be cancelled by Stop;
    // the read then fails. Without a group it does nothing.
    class TCancellableReads {
      public:
        explicit TCancellableReads(TStreamingGroup* Group);
        ~TCancellableReads();
        TCancellableReads(const TCancellableReads&) = delete;
        TCancellableReads& operator=(const TCancellableReads&) = delete;

      private:
        TStreamingGroup* group_;
        UniqueKernelHandle thread_;
    };

  private:
    void CancelReads();

    TCriticalSection lock_;
    std::vector<HANDLE> readers_;  // guarded by lock_; each owned by its TCancellableReads
};

class TVLMBinReader {
  public:
    explicit TVLMBinReader(const std::wstring& FileName);
    ~TVLMBinReader();
    TVLMBinReader(const TVLMBinReader&) = delete;
    TVLMBinReader& operator=(const TVLMBinReader&) = delete;

    // Reads the footer and the directory and appends one item per entry; a
    // second call appends them again. On any error Items stays as it was.
    void ReadDirectory();
    void ClearItems();

    // A new memory stream with the stored file's bytes, its position at the end.
    // Raises "Resource not found! \"%s\"" or a read error.
    std::unique_ptr<TMemoryStream> ExtractResource(const std::string& Name);

    // A new, suspended streaming thread that owns Target from now on, or null
    // when no entry has that name (Target then stays with the caller). The
    // caller starts the thread. Raises, leaving Target with the caller, when
    // the file cannot be opened or the entry runs past its end.
    TContentProviderThread* StreamResource(const std::string& Name, std::unique_ptr<TStream>& Target);

    // Stops every streaming thread of this reader (TStreamingGroup::Stop): its
    // consumer sees a body cut short, also when the thread was blocked in a
    // read. Threads made afterwards end before their first chunk. True when
    // none still runs. Main thread; the player calls it before anything the
    // threads feed goes away.
    bool StopStreaming(DWORD TimeoutMs);

    // The first item whose name equals Name without regard to case; callers hold Lock.
    const TVLMBinRecItem* Lookup(const std::string& Name) const;

    const std::wstring& FileName() const { return fileName_; }
    const std::vector<std::unique_ptr<TVLMBinRecItem>>& Items() const { return items_; }
    TCriticalSection Lock;

  private:
    // The package file opened anew at Item's first byte; raises EReadError
    // when the stored file runs past the file's end.
    std::unique_ptr<TFileStream> OpenStoredFile(const TVLMBinRecItem& Item) const;

    std::wstring fileName_;
    std::vector<std::unique_ptr<TVLMBinRecItem>> items_;
    std::shared_ptr<TStreamingGroup> streaming_ = std::make_shared<TStreamingGroup>();
};

// Streams one stored file into Target: chunks are read on this thread and each
// is written into Target (WriteShared: Target may keep the chunk instead of
// copying it) on the main thread while this thread waits. After each
// delivered chunk the thread pauses about 1 ms, and reads the next chunk while
// that pause runs.
// A body that ends early (a read error, a cancelled read, the consumer's error)
// is marked incomplete before Target is freed; a consumer that refuses a write
// ends it normally.
class TContentProviderThread : public TThread {
  public:
    // 100 MiB / 1000 with the remainder dropped: the chunk size of the player
    // whose catalogs we read, kept so a movie sees the same data notifications.
    static constexpr int32_t kChunkSize = 104857600 / 1000;  // 104,857 bytes

    // Reads Size bytes of Source from its position. Target is moved in; the
    // thread owns both from now on. A thread of a Group counts as running there
    // until it is gone, ends early when the group is stopping, and lets the
    // group cancel a read it is blocked in.
    TContentProviderThread(std::unique_ptr<TStream> Source, uint32_t Size, std::unique_ptr<TStream>& Target,
                           std::shared_ptr<TStreamingGroup> Group = nullptr);
    ~TContentProviderThread() override;

    // Waits about Milliseconds between chunks.
    static void Pause(DWORD Milliseconds);

  protected:
    void Execute() override;

  private:
    // Counts the thread in its group from construction to the end of its destruction.
    class TMembership {
      public:
        explicit TMembership(std::shared_ptr<TStreamingGroup> Group);
        ~TMembership();
        TMembership(const TMembership&) = delete;
        TMembership& operator=(const TMembership&) = delete;
        bool Stopping() const { return group_ && group_->Stopping; }
        TStreamingGroup* Group() const { return group_.get(); }

      private:
        std::shared_ptr<TStreamingGroup> group_;
    };

    void ReadChunk();
    void DeliverChunk();
    // Starts the pause after a delivered chunk (on the main thread, at the end
    // of the delivery); WaitPause waits out what is left of it on this thread.
    void StartPause();
    void WaitPause();

    TMembership membership_;  // first: still counted while the members below go
    std::unique_ptr<TStream> source_;
    uint32_t remaining_;
    bool stopped_ = false;
    std::unique_ptr<TStream> target_;
    // The chunk being read and delivered, handed to Target without a copy,
    // and a spare: a chunk Target still holds is never read into again.
    std::shared_ptr<std::vector<uint8_t>> chunk_;
    std::shared_ptr<std::vector<uint8_t>> spare_;
    // The pause's clock: a high-resolution waitable timer of this thread, or,
    // where there is none, the performance counter at the pause's start.
    UniqueKernelHandle pauseTimer_;
    bool pauseArmed_ = false;
    LARGE_INTEGER pauseStart_{};
};

}  // namespace tessaly
