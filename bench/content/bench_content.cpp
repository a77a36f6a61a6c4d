// Streams stored files through the whole request path (player moniker, content
// manager, package handler, streaming threads, providers) and prints the time
// against its anchors: raw ReadFile of the same bytes, the system's own URL
// moniker reading the same bytes from a file: URL, and the pause-bound ideal
// (a pause of 1 ms per chunk plus the raw reading time).
#include <windows.h>

#include "../clock.h"
#include <ole2.h>
#include <psapi.h>
#include <urlmon.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "base/strings.h"
#include "base/thread.h"
#include "content/content_manager.h"
#include "isolation/moniker_hooks.h"
#include "package/format.h"
#include "package/package.h"
#include "unit/player_unit.h"

using Microsoft::WRL::ComPtr;
using namespace tessaly;
using bench::Seconds;

namespace {

constexpr uint32_t kBigSize = 64u << 20;
constexpr uint32_t kSmallSize = 4u << 20;
constexpr uint32_t kHugeSize = 256u << 20;
constexpr int kConcurrent = 16;
constexpr DWORD kBindFlags = BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE | BINDF_PULLDATA;

SIZE_T PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX Counters{};
    Counters.cb = sizeof Counters;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&Counters), sizeof Counters);
    return Counters.PagefileUsage;  // the private commit; Wine leaves PrivateUsage at 0
}

// Counts the bytes it is given and notes the end of the binding.
class TCountingCallback final : public IBindStatusCallback {
  public:
    uint64_t Received = 0;
    bool Stopped = false;
    HRESULT StopResult = S_OK;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Object) override {
        *Object = nullptr;
        if (!IsEqualIID(Iid, IID_IUnknown) && !IsEqualIID(Iid, IID_IBindStatusCallback)) return E_NOINTERFACE;
        *Object = static_cast<IBindStatusCallback*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs_)); }

    HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPriority(LONG* Priority) override {
        *Priority = THREAD_PRIORITY_NORMAL;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnProgress(ULONG, ULONG, ULONG, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT Result, LPCWSTR) override {
        Stopped = true;
        StopResult = Result;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* Flags, BINDINFO* Info) override {
        *Flags = kBindFlags;
        const ULONG Size = Info->cbSize;
        ZeroMemory(Info, Size);
        Info->cbSize = Size;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM* Medium) override {
        if (Medium == nullptr || Medium->tymed != TYMED_ISTREAM) return S_OK;
        for (;;) {
            ULONG Read = 0;
            const HRESULT Result = Medium->pstm->Read(buffer_.data(), static_cast<ULONG>(buffer_.size()), &Read);
            Received += Read;
            if (Result != S_OK || Read == 0) return S_OK;
        }
    }
    HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

  private:
    LONG refs_ = 1;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(256 * 1024);
};

std::vector<uint8_t> Pattern(size_t Size) {
    std::vector<uint8_t> Bytes(Size);
    uint32_t State = 12345;
    for (auto& B : Bytes) {
        State = State * 1103515245u + 12345u;
        B = static_cast<uint8_t>(State >> 16);
    }
    return Bytes;
}

void WriteWholeFile(const std::wstring& Path, const std::vector<uint8_t>& Bytes) {
    TFileStream File(Path, TFileMode::Create);
    File.WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

// A program image of 4096 bytes followed by a package of the given files.
void WritePackage(const std::wstring& Path,
                  const std::vector<std::pair<std::string, const std::vector<uint8_t>*>>& Files) {
    TFileStream File(Path, TFileMode::Create);
    std::vector<uint8_t> Prefix(4096, 0x90);
    File.WriteBuffer(Prefix.data(), static_cast<int32_t>(Prefix.size()));
    std::vector<package::Entry> Entries;
    uint32_t Offset = static_cast<uint32_t>(Prefix.size());
    for (const auto& [name, bytes] : Files) {
        Entries.push_back({name, Offset, static_cast<uint32_t>(bytes->size())});
        File.WriteBuffer(bytes->data(), static_cast<int32_t>(bytes->size()));
        Offset += static_cast<uint32_t>(bytes->size());
    }
    for (const auto& Entry : Entries) {
        auto Encoded = package::EncodeEntry(Entry);
        File.WriteBuffer(Encoded.data(), static_cast<int32_t>(Encoded.size()));
    }
    auto Footer = package::EncodeFooter(static_cast<uint32_t>(Entries.size()), static_cast<uint32_t>(Prefix.size()));
    File.WriteBuffer(Footer.data(), static_cast<int32_t>(Footer.size()));
}

// A program image of 4096 bytes followed by a package of one file of Size
// bytes, written a few MiB at a time (the file is never whole in memory here).
void WriteLargePackage(const std::wstring& Path, const std::string& Name, uint32_t Size) {
    TFileStream File(Path, TFileMode::Create);
    std::vector<uint8_t> Prefix(4096, 0x90);
    File.WriteBuffer(Prefix.data(), static_cast<int32_t>(Prefix.size()));
    const auto Piece = Pattern(4u << 20);
    for (uint32_t Written = 0; Written < Size;) {
        const uint32_t N = std::min<uint32_t>(static_cast<uint32_t>(Piece.size()), Size - Written);
        File.WriteBuffer(Piece.data(), static_cast<int32_t>(N));
        Written += N;
    }
    auto Encoded = package::EncodeEntry({Name, static_cast<uint32_t>(Prefix.size()), Size});
    File.WriteBuffer(Encoded.data(), static_cast<int32_t>(Encoded.size()));
    auto Footer = package::EncodeFooter(1, static_cast<uint32_t>(Prefix.size()));
    File.WriteBuffer(Footer.data(), static_cast<int32_t>(Footer.size()));
}

// Reads Size bytes at Offset with ReadFile in chunks of the streaming threads' size.
void ReadRaw(const std::wstring& Path, uint32_t Offset, uint32_t Size) {
    HANDLE File = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (File == INVALID_HANDLE_VALUE) throw Exception("cannot open the package");
    SetFilePointer(File, static_cast<LONG>(Offset), nullptr, FILE_BEGIN);
    std::vector<uint8_t> Chunk(TContentProviderThread::kChunkSize);
    uint64_t Total = 0;
    while (Total < Size) {
        DWORD Read = 0;
        const DWORD Want = static_cast<DWORD>(std::min<uint64_t>(Chunk.size(), Size - Total));
        if (!ReadFile(File, Chunk.data(), Want, &Read, nullptr) || Read == 0) break;
        Total += Read;
    }
    CloseHandle(File);
    if (Total != Size) throw Exception("short read");
}

// Starts one request through the given CreateURLMoniker and keeps its bind context.
ComPtr<IBindCtx> StartRequest(decltype(&MyCreateURLMoniker) Create, const std::wstring& URL,
                              TCountingCallback& Callback) {
    ComPtr<IBindCtx> Context;
    OleCheck(CreateBindCtx(0, &Context));
    OleCheck(RegisterBindStatusCallback(Context.Get(), &Callback, nullptr, 0));
    ComPtr<IMoniker> Moniker;
    OleCheck(Create(nullptr, URL.c_str(), &Moniker));
    ComPtr<IStream> Stream;
    const HRESULT Result =
        Moniker->BindToStorage(Context.Get(), nullptr, IID_IStream, reinterpret_cast<void**>(Stream.GetAddressOf()));
    if (FAILED(Result)) throw EOleSysError("BindToStorage failed", Result);
    return Context;
}

// Runs the requests at once and waits for every one to end with all its bytes.
void Fetch(decltype(&MyCreateURLMoniker) Create, const std::vector<std::wstring>& URLs, uint64_t SizeEach) {
    std::vector<std::unique_ptr<TCountingCallback>> Callbacks;
    std::vector<ComPtr<IBindCtx>> Contexts;
    for (const auto& Url : URLs) {
        Callbacks.push_back(std::make_unique<TCountingCallback>());
        Contexts.push_back(StartRequest(Create, Url, *Callbacks.back()));
    }
    auto Done = [&] {
        for (const auto& C : Callbacks) {
            if (!C->Stopped) return false;
        }
        return true;
    };
    if (!PumpMessagesUntil(Done, 600000)) throw Exception("requests did not end");
    for (const auto& C : Callbacks) {
        if (C->Received != SizeEach || C->StopResult != S_OK) throw Exception("a request lost bytes");
    }
}

// The process's private bytes sampled every millisecond on a thread of its
// own while it lives: the highest sample is the peak.
class TPrivateBytesSampler {
  public:
    TPrivateBytesSampler()
        : thread_([this] {
              while (!stop_) {
                  SIZE_T Now = PrivateBytes();
                  SIZE_T Seen = peak_;
                  while (Now > Seen && !peak_.compare_exchange_weak(Seen, Now)) {
                  }
                  Sleep(1);
              }
          }) {}
    ~TPrivateBytesSampler() { Stop(); }
    TPrivateBytesSampler(const TPrivateBytesSampler&) = delete;
    TPrivateBytesSampler& operator=(const TPrivateBytesSampler&) = delete;

    SIZE_T Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return peak_;
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<SIZE_T> peak_{0};
    std::thread thread_;
};

// The level the process settles at: the lowest of a few samples taken while
// nothing runs.
SIZE_T SettledPrivateBytes() {
    SIZE_T Lowest = PrivateBytes();
    for (int I = 0; I < 50; ++I) {
        Sleep(2);
        Lowest = std::min(Lowest, PrivateBytes());
    }
    return Lowest;
}

// How a stored file's chunks reach the provider: handed on as they are (the
// player's path), or copied into a stream of their own first (the path before
// chunks were shared), for comparison.
enum class TChunkPath { Shared, Copied };

// Forwards every operation to the producer stream but passes shared chunks on
// as plain writes, so the provider copies each one.
class TCopyingStream final : public TStream {
  public:
    explicit TCopyingStream(std::unique_ptr<TStream> Inner) : inner_(std::move(Inner)) {}
    int32_t Read(void* Buffer, int32_t Count) override { return inner_->Read(Buffer, Count); }
    int32_t Write(const void* Buffer, int32_t Count) override { return inner_->Write(Buffer, Count); }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return inner_->Seek(Offset, Origin); }
    void MarkIncomplete() override { inner_->MarkIncomplete(); }

  private:
    std::unique_ptr<TStream> inner_;
};

// The processor time this process has used so far, all threads, in seconds.
double ProcessorSeconds() {
    FILETIME Creation, Exit, Kernel, User;
    if (!GetProcessTimes(GetCurrentProcess(), &Creation, &Exit, &Kernel, &User)) return 0;
    auto Seconds100Ns = [](const FILETIME& Time) {
        return static_cast<double>(uint64_t{Time.dwHighDateTime} << 32 | Time.dwLowDateTime) / 1e7;
    };
    return Seconds100Ns(Kernel) + Seconds100Ns(User);
}

struct TStreamingFigures {
    double Time = 0;
    double Processor = 0;  // processor time of the whole process meanwhile
    SIZE_T Baseline = 0;
    SIZE_T Peak = 0;
};

// One request for URL of SizeEach bytes, timed, with the private bytes before
// (settled, after a warm-up request) and at their peak while it streams.
TStreamingFigures MeasureRequest(const std::wstring& URL, uint64_t Size) {
    TStreamingFigures Figures;
    Figures.Baseline = SettledPrivateBytes();
    TPrivateBytesSampler Sampler;
    const double ProcessorBefore = ProcessorSeconds();
    Figures.Time = Seconds([&] { Fetch(MyCreateURLMoniker, {URL}, Size); });
    Figures.Processor = ProcessorSeconds() - ProcessorBefore;
    Figures.Peak = Sampler.Stop();
    return Figures;
}

double MiB(SIZE_T Bytes) { return static_cast<double>(Bytes) / (1 << 20); }

std::wstring FileURL(std::wstring Path) {
    for (auto& C : Path) {
        if (C == L'\\') C = L'/';
    }
    return L"file:///" + Path;
}

void Report(const char* What, double Time, const char* Anchor, double AnchorTime) {
    std::printf("%-44s %8.3f s   %6.2f x %s\n", What, Time, Time / AnchorTime, Anchor);
}

int Run() {
    wchar_t Temp[MAX_PATH];
    GetTempPathW(MAX_PATH, Temp);
    const std::wstring Dir = std::wstring(Temp) + L"tessaly-bench-content-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(Dir.c_str(), nullptr);
    const std::wstring PackagePath = Dir + L"\\catalog.exe";
    const std::wstring LoosePath = Dir + L"\\big.bin";
    const std::wstring SmallLoosePath = Dir + L"\\small.bin";
    const std::wstring HugePackagePath = Dir + L"\\huge.exe";

    const auto Big = Pattern(kBigSize);
    const auto Small = Pattern(kSmallSize);
    WritePackage(PackagePath, {{"big.bin", &Big}, {"small.bin", &Small}});
    WriteWholeFile(LoosePath, Big);
    WriteWholeFile(SmallLoosePath, Small);

    // The player's unit, as the application starts it (without a Flash module here).
    TPlayerControlUnit Unit(GetModuleHandleW(nullptr));
    const auto SystemCreateUrlMoniker = Unit.Content().SystemURLMonikers().CreateURLMoniker;
    TVLMBinReader Reader(PackagePath);
    Reader.ReadDirectory();
    WriteLargePackage(HugePackagePath, "huge.bin", kHugeSize);
    TVLMBinReader HugeReader(HugePackagePath);
    HugeReader.ReadDirectory();
    TChunkPath Path = TChunkPath::Shared;
    Unit.SetGlobalResourceHandler([&](const std::wstring& URL, std::unique_ptr<TStream>& Stream, bool& Handled) {
        const std::wstring Prefix = L"http://localhost/";
        if (URL.compare(0, Prefix.size(), Prefix) != 0) return;
        const std::string Name = WideToAnsi(URL.substr(Prefix.size()));
        std::unique_ptr<TStream> Target = std::move(Stream);
        if (Path == TChunkPath::Copied) Target = std::make_unique<TCopyingStream>(std::move(Target));
        TContentProviderThread* Thread = (Name == "huge.bin" ? HugeReader : Reader).StreamResource(Name, Target);
        if (Thread == nullptr) {
            Stream = std::move(Target);  // declined: the caller keeps its stream
            return;
        }
        Thread->Start();
        Handled = true;
    });

    // Warm the file cache and urlmon once before measuring.
    ReadRaw(PackagePath, 4096, kBigSize);
    Fetch(SystemCreateUrlMoniker, {FileURL(SmallLoosePath)}, kSmallSize);
    Fetch(MyCreateURLMoniker, {L"http://localhost/small.bin"}, kSmallSize);

    const double Raw = Seconds([&] { ReadRaw(PackagePath, 4096, kBigSize); });
    const double System = Seconds([&] { Fetch(SystemCreateUrlMoniker, {FileURL(LoosePath)}, kBigSize); });
    const double Player = Seconds([&] { Fetch(MyCreateURLMoniker, {L"http://localhost/big.bin"}, kBigSize); });

    // The streaming threads pause about 1 ms after every chunk: the floor of the player's time.
    const int Chunks =
        static_cast<int>((kBigSize + TContentProviderThread::kChunkSize - 1) / TContentProviderThread::kChunkSize);
    const double Pauses = Seconds([&] {
        for (int I = 0; I < Chunks; ++I) TContentProviderThread::Pause(1);
    });

    std::vector<std::wstring> SmallUrLs(kConcurrent, L"http://localhost/small.bin");
    const double Sequential = Seconds([&] {
        for (const auto& Url : SmallUrLs) Fetch(MyCreateURLMoniker, {Url}, kSmallSize);
    });
    const double Concurrent = Seconds([&] { Fetch(MyCreateURLMoniker, SmallUrLs, kSmallSize); });

    std::printf("64 MiB stored file, chunks of %d bytes\n", TContentProviderThread::kChunkSize);
    Report("raw ReadFile", Raw, "raw ReadFile", Raw);
    Report("system URL moniker, file: URL", System, "raw ReadFile", Raw);
    Report("player request path", Player, "raw ReadFile", Raw);
    Report("player request path", Player, "system URL moniker", System);
    Report("its pauses between chunks alone", Pauses, "player request path", Player);
    // The pause-bound ideal: every chunk's pause of 1 ms plus the reading alone,
    // as if reading and delivering cost nothing beside the pauses.
    const double Ideal = Chunks * 0.001 + Raw;
    std::printf("%-44s %8.3f s   %6.2f x player request path (goal >= 0.85)\n",
                "pause-bound ideal (chunks x 1 ms + raw read)", Ideal, Ideal / Player);
    std::printf("%-44s %8.3f s   %6.2f x player request path\n", "  with the pauses as measured here", Pauses + Raw,
                (Pauses + Raw) / Player);
    std::printf("%d requests of 4 MiB\n", kConcurrent);
    Report("one after another", Sequential, "one after another", Sequential);
    Report("all at once", Concurrent, "one after another", Sequential);

    // The chunk path on its own: the player's (each chunk handed on as it is)
    // against copying each chunk into a stream of its own first, as the path
    // did before; time for the 64 MiB file, private bytes while the 256 MiB
    // file streams (the reader dropping what it read), each after a warm-up
    // request of its kind.
    std::printf("chunk path: each chunk handed on as it is, against a copy of each chunk first\n");
    for (const TChunkPath Kind : {TChunkPath::Copied, TChunkPath::Shared}) {
        Path = Kind;
        const char* Name = Kind == TChunkPath::Shared ? "one copy (shared chunks)" : "two copies (chunk copied)";
        Fetch(MyCreateURLMoniker, {L"http://localhost/small.bin"}, kSmallSize);
        const TStreamingFigures Medium = MeasureRequest(L"http://localhost/big.bin", kBigSize);
        const TStreamingFigures Huge = MeasureRequest(L"http://localhost/huge.bin", kHugeSize);
        std::printf("  %-28s 64 MiB in %6.3f s = %5.2f x raw ReadFile; processor %6.3f s\n", Name, Medium.Time,
                    Medium.Time / Raw, Medium.Processor);
        std::printf(
            "  %-28s 256 MiB in %6.3f s; private bytes %7.2f MiB settled before, peak %7.2f MiB = "
            "%6.2f MiB above\n",
            "", Huge.Time, MiB(Huge.Baseline), MiB(Huge.Peak), MiB(Huge.Peak) - MiB(Huge.Baseline));
    }
    Path = TChunkPath::Shared;

    Unit.SetGlobalResourceHandler({});
    DeleteFileW(PackagePath.c_str());
    DeleteFileW(LoosePath.c_str());
    DeleteFileW(SmallLoosePath.c_str());
    DeleteFileW(HugePackagePath.c_str());
    RemoveDirectoryW(Dir.c_str());
    return 0;
}

}  // namespace

int main() {
    if (FAILED(OleInitialize(nullptr))) return 2;
    InitializeMainThread();
    int Result = 1;
    try {
        Result = Run();
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "bench_content: %s\n", Error.what());
    }
    FinalizeMainThread();
    OleUninitialize();
    return Result;
}
