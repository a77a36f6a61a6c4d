// Streaming a 64 MiB stored file through TContentProviderThread, against raw
// ReadFile of the same bytes in the same chunks; and the mean pause between chunks.
#include <windows.h>

#include "../clock.h"
#include <ole2.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/thread.h"
#include "package/format.h"
#include "package/package.h"

using namespace tessaly;
using bench::Now;

namespace {

constexpr uint32_t kFileSize = 64u << 20;

class CountingStream : public TStream {
  public:
    explicit CountingStream(std::atomic<uint64_t>* Total, std::atomic<bool>* Freed) : total_(Total), freed_(Freed) {}
    ~CountingStream() override { *freed_ = true; }
    int32_t Write(const void*, int32_t Count) override {
        *total_ += static_cast<uint64_t>(Count);
        return Count;
    }
    int32_t Read(void*, int32_t) override { return 0; }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }

  private:
    std::atomic<uint64_t>* total_;
    std::atomic<bool>* freed_;
};

std::wstring WriteCatalog() {
    wchar_t Folder[MAX_PATH];
    GetTempPathW(MAX_PATH, Folder);
    std::wstring Path = std::wstring(Folder) + L"tessaly-bench-catalog.exe";
    HANDLE File = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    std::vector<uint8_t> Block(1 << 20);
    for (size_t I = 0; I < Block.size(); ++I) Block[I] = static_cast<uint8_t>(I * 31);
    DWORD Written = 0;
    WriteFile(File, Block.data(), 4096, &Written, nullptr);  // the "player"
    for (uint32_t Done = 0; Done < kFileSize; Done += Block.size()) {
        WriteFile(File, Block.data(), static_cast<DWORD>(Block.size()), &Written, nullptr);
    }
    auto Entry = package::EncodeEntry({"big.swf", 4096, kFileSize});
    auto Footer = package::EncodeFooter(1, 4096);
    WriteFile(File, Entry.data(), static_cast<DWORD>(Entry.size()), &Written, nullptr);
    WriteFile(File, Footer.data(), static_cast<DWORD>(Footer.size()), &Written, nullptr);
    CloseHandle(File);
    return Path;
}

double RawRead(const std::wstring& Path) {
    HANDLE File = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<uint8_t> Chunk(TContentProviderThread::kChunkSize);
    double Start = Now();
    SetFilePointer(File, 4096, nullptr, FILE_BEGIN);
    uint64_t Total = 0;
    DWORD Read = 0;
    while (Total < kFileSize && ReadFile(File, Chunk.data(), static_cast<DWORD>(Chunk.size()), &Read, nullptr) &&
           Read) {
        Total += Read;
    }
    double Seconds = Now() - Start;
    CloseHandle(File);
    return Seconds;
}

double Streamed(TVLMBinReader& Reader, uint64_t* Delivered) {
    std::atomic<uint64_t> Total{0};
    std::atomic<bool> Freed{false};
    double Start = Now();
    std::unique_ptr<TStream> Target = std::make_unique<CountingStream>(&Total, &Freed);
    Reader.StreamResource("big.swf", Target)->Start();
    PumpMessagesUntil([&] { return Freed.load(); }, 600000);
    *Delivered = Total;
    return Now() - Start;
}

double MeanPause(void (*Wait)(DWORD), int Count) {
    double Start = Now();
    for (int I = 0; I < Count; ++I) Wait(1);
    return (Now() - Start) / Count * 1000.0;
}

}  // namespace

int main() {
    OleInitialize(nullptr);
    InitializeMainThread();
    std::wstring Path = WriteCatalog();
    TVLMBinReader Reader(Path);
    Reader.ReadDirectory();

    RawRead(Path);  // warm the cache
    double Raw = 1e9, StreamedTime = 1e9;
    uint64_t Delivered = 0;
    for (int Round = 0; Round < 3; ++Round) {
        Raw = std::min(Raw, RawRead(Path));
        StreamedTime = std::min(StreamedTime, Streamed(Reader, &Delivered));
    }
    const double Mib = kFileSize / 1048576.0;
    std::printf("stream 64 MiB stored file: %.1f ms (%.0f MiB/s), %llu bytes delivered\n", StreamedTime * 1000,
                Mib / StreamedTime, static_cast<unsigned long long>(Delivered));
    std::printf("raw ReadFile, same chunks: %.1f ms (%.0f MiB/s)\n", Raw * 1000, Mib / Raw);
    std::printf("ratio streaming/raw: %.2f (640 chunks, each followed by the 1 ms pause)\n", StreamedTime / Raw);
    std::printf("mean pause between chunks: %.3f ms (Sleep(1): %.3f ms)\n",
                MeanPause(TContentProviderThread::Pause, 200), MeanPause([](DWORD Ms) { Sleep(Ms); }, 200));
    DeleteFileW(Path.c_str());
    FinalizeMainThread();
    OleUninitialize();
    return Delivered == kFileSize ? 0 : 1;
}
