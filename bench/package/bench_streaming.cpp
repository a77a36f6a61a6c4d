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
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    std::wstring path = std::wstring(folder) + L"tessaly-bench-catalog.exe";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    std::vector<uint8_t> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 31);
    DWORD written = 0;
    WriteFile(file, block.data(), 4096, &written, nullptr);  // the "player"
    for (uint32_t done = 0; done < kFileSize; done += block.size()) {
        WriteFile(file, block.data(), static_cast<DWORD>(block.size()), &written, nullptr);
    }
    auto entry = package::EncodeEntry({"big.swf", 4096, kFileSize});
    auto footer = package::EncodeFooter(1, 4096);
    WriteFile(file, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr);
    WriteFile(file, footer.data(), static_cast<DWORD>(footer.size()), &written, nullptr);
    CloseHandle(file);
    return path;
}

double RawRead(const std::wstring& Path) {
    HANDLE file = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<uint8_t> chunk(TContentProviderThread::ChunkSize);
    double start = Now();
    SetFilePointer(file, 4096, nullptr, FILE_BEGIN);
    uint64_t total = 0;
    DWORD read = 0;
    while (total < kFileSize && ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr) &&
           read) {
        total += read;
    }
    double seconds = Now() - start;
    CloseHandle(file);
    return seconds;
}

double Streamed(TVLMBinReader& Reader, uint64_t* Delivered) {
    std::atomic<uint64_t> total{0};
    std::atomic<bool> freed{false};
    double start = Now();
    std::unique_ptr<TStream> target = std::make_unique<CountingStream>(&total, &freed);
    Reader.StreamResource("big.swf", target)->Start();
    PumpMessagesUntil([&] { return freed.load(); }, 600000);
    *Delivered = total;
    return Now() - start;
}

double MeanPause(void (*Wait)(DWORD), int Count) {
    double start = Now();
    for (int i = 0; i < Count; ++i) Wait(1);
    return (Now() - start) / Count * 1000.0;
}

}  // namespace

int main() {
    OleInitialize(nullptr);
    InitializeMainThread();
    std::wstring path = WriteCatalog();
    TVLMBinReader reader(path);
    reader.ReadDirectory();

    RawRead(path);  // warm the cache
    double raw = 1e9, streamed = 1e9;
    uint64_t delivered = 0;
    for (int round = 0; round < 3; ++round) {
        raw = std::min(raw, RawRead(path));
        streamed = std::min(streamed, Streamed(reader, &delivered));
    }
    const double mib = kFileSize / 1048576.0;
    std::printf("stream 64 MiB stored file: %.1f ms (%.0f MiB/s), %llu bytes delivered\n", streamed * 1000,
                mib / streamed, static_cast<unsigned long long>(delivered));
    std::printf("raw ReadFile, same chunks: %.1f ms (%.0f MiB/s)\n", raw * 1000, mib / raw);
    std::printf("ratio streaming/raw: %.2f (640 chunks, each followed by the 1 ms pause)\n", streamed / raw);
    std::printf("mean pause between chunks: %.3f ms (Sleep(1): %.3f ms)\n",
                MeanPause(TContentProviderThread::Pause, 200), MeanPause([](DWORD ms) { Sleep(ms); }, 200));
    DeleteFileW(path.c_str());
    FinalizeMainThread();
    OleUninitialize();
    return delivered == kFileSize ? 0 : 1;
}
