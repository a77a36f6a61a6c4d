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
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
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
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
    return counters.PagefileUsage;  // the private commit; Wine leaves PrivateUsage at 0
}

// Counts the bytes it is given and notes the end of the binding.
class TCountingCallback final : public IBindStatusCallback {
  public:
    uint64_t Received = 0;
    bool Stopped = false;
    bool SampleMemory = false;
    SIZE_T PeakPrivate = 0;  // the process's highest private bytes seen at a delivery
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
        const ULONG size = Info->cbSize;
        ZeroMemory(Info, size);
        Info->cbSize = size;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM* Medium) override {
        if (Medium == nullptr || Medium->tymed != TYMED_ISTREAM) return S_OK;
        if (SampleMemory) PeakPrivate = std::max(PeakPrivate, PrivateBytes());
        for (;;) {
            ULONG read = 0;
            const HRESULT result = Medium->pstm->Read(buffer_.data(), static_cast<ULONG>(buffer_.size()), &read);
            Received += read;
            if (result != S_OK || read == 0) return S_OK;
        }
    }
    HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

  private:
    LONG refs_ = 1;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(256 * 1024);
};

std::vector<uint8_t> Pattern(size_t Size) {
    std::vector<uint8_t> bytes(Size);
    uint32_t state = 12345;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

void WriteWholeFile(const std::wstring& Path, const std::vector<uint8_t>& Bytes) {
    TFileStream file(Path, TFileMode::Create);
    file.WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

// A program image of 4096 bytes followed by a package of the given files.
void WritePackage(const std::wstring& Path,
                  const std::vector<std::pair<std::string, const std::vector<uint8_t>*>>& Files) {
    TFileStream file(Path, TFileMode::Create);
    std::vector<uint8_t> prefix(4096, 0x90);
    file.WriteBuffer(prefix.data(), static_cast<int32_t>(prefix.size()));
    std::vector<package::Entry> entries;
    uint32_t offset = static_cast<uint32_t>(prefix.size());
    for (const auto& [name, bytes] : Files) {
        entries.push_back({name, offset, static_cast<uint32_t>(bytes->size())});
        file.WriteBuffer(bytes->data(), static_cast<int32_t>(bytes->size()));
        offset += static_cast<uint32_t>(bytes->size());
    }
    for (const auto& entry : entries) {
        auto encoded = package::EncodeEntry(entry);
        file.WriteBuffer(encoded.data(), static_cast<int32_t>(encoded.size()));
    }
    auto footer = package::EncodeFooter(static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(prefix.size()));
    file.WriteBuffer(footer.data(), static_cast<int32_t>(footer.size()));
}

// A program image of 4096 bytes followed by a package of one file of Size
// bytes, written a few MiB at a time (the file is never whole in memory here).
void WriteLargePackage(const std::wstring& Path, const std::string& Name, uint32_t Size) {
    TFileStream file(Path, TFileMode::Create);
    std::vector<uint8_t> prefix(4096, 0x90);
    file.WriteBuffer(prefix.data(), static_cast<int32_t>(prefix.size()));
    const auto piece = Pattern(4u << 20);
    for (uint32_t written = 0; written < Size;) {
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(piece.size()), Size - written);
        file.WriteBuffer(piece.data(), static_cast<int32_t>(n));
        written += n;
    }
    auto encoded = package::EncodeEntry({Name, static_cast<uint32_t>(prefix.size()), Size});
    file.WriteBuffer(encoded.data(), static_cast<int32_t>(encoded.size()));
    auto footer = package::EncodeFooter(1, static_cast<uint32_t>(prefix.size()));
    file.WriteBuffer(footer.data(), static_cast<int32_t>(footer.size()));
}

// Reads Size bytes at Offset with ReadFile in chunks of the streaming threads' size.
void ReadRaw(const std::wstring& Path, uint32_t Offset, uint32_t Size) {
    HANDLE file = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw Exception("cannot open the package");
    SetFilePointer(file, static_cast<LONG>(Offset), nullptr, FILE_BEGIN);
    std::vector<uint8_t> chunk(TContentProviderThread::ChunkSize);
    uint64_t total = 0;
    while (total < Size) {
        DWORD read = 0;
        const DWORD want = static_cast<DWORD>(std::min<uint64_t>(chunk.size(), Size - total));
        if (!ReadFile(file, chunk.data(), want, &read, nullptr) || read == 0) break;
        total += read;
    }
    CloseHandle(file);
    if (total != Size) throw Exception("short read");
}

// Starts one request through the given CreateURLMoniker and keeps its bind context.
ComPtr<IBindCtx> StartRequest(decltype(&MyCreateURLMoniker) Create, const std::wstring& URL,
                              TCountingCallback& Callback) {
    ComPtr<IBindCtx> context;
    OleCheck(CreateBindCtx(0, &context));
    OleCheck(RegisterBindStatusCallback(context.Get(), &Callback, nullptr, 0));
    ComPtr<IMoniker> moniker;
    OleCheck(Create(nullptr, URL.c_str(), &moniker));
    ComPtr<IStream> stream;
    const HRESULT result =
        moniker->BindToStorage(context.Get(), nullptr, IID_IStream, reinterpret_cast<void**>(stream.GetAddressOf()));
    if (FAILED(result)) throw EOleSysError("BindToStorage failed", result);
    return context;
}

// Runs the requests at once and waits for every one to end with all its bytes.
// Returns the highest private bytes seen at a delivery when SampleMemory is set.
SIZE_T Fetch(decltype(&MyCreateURLMoniker) Create, const std::vector<std::wstring>& URLs, uint64_t SizeEach,
             bool SampleMemory = false) {
    std::vector<std::unique_ptr<TCountingCallback>> callbacks;
    std::vector<ComPtr<IBindCtx>> contexts;
    for (const auto& url : URLs) {
        callbacks.push_back(std::make_unique<TCountingCallback>());
        callbacks.back()->SampleMemory = SampleMemory;
        contexts.push_back(StartRequest(Create, url, *callbacks.back()));
    }
    auto done = [&] {
        for (const auto& c : callbacks) {
            if (!c->Stopped) return false;
        }
        return true;
    };
    if (!PumpMessagesUntil(done, 600000)) throw Exception("requests did not end");
    for (const auto& c : callbacks) {
        if (c->Received != SizeEach || c->StopResult != S_OK) throw Exception("a request lost bytes");
    }
    SIZE_T peak = 0;
    for (const auto& c : callbacks) peak = std::max(peak, c->PeakPrivate);
    return peak;
}

std::wstring FileURL(std::wstring Path) {
    for (auto& c : Path) {
        if (c == L'\\') c = L'/';
    }
    return L"file:///" + Path;
}

void Report(const char* What, double Time, const char* Anchor, double AnchorTime) {
    std::printf("%-44s %8.3f s   %6.2f x %s\n", What, Time, Time / AnchorTime, Anchor);
}

int Run() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring dir = std::wstring(temp) + L"tessaly-bench-content-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring packagePath = dir + L"\\catalog.exe";
    const std::wstring loosePath = dir + L"\\big.bin";
    const std::wstring smallLoosePath = dir + L"\\small.bin";
    const std::wstring hugePackagePath = dir + L"\\huge.exe";

    const auto big = Pattern(kBigSize);
    const auto small = Pattern(kSmallSize);
    WritePackage(packagePath, {{"big.bin", &big}, {"small.bin", &small}});
    WriteWholeFile(loosePath, big);
    WriteWholeFile(smallLoosePath, small);

    // The player's unit, as the application starts it (without a Flash module here).
    TPlayerControlUnit unit(GetModuleHandleW(nullptr));
    const auto systemCreateURLMoniker = unit.Content().SystemURLMonikers().CreateURLMoniker;
    TVLMBinReader reader(packagePath);
    reader.ReadDirectory();
    WriteLargePackage(hugePackagePath, "huge.bin", kHugeSize);
    TVLMBinReader hugeReader(hugePackagePath);
    hugeReader.ReadDirectory();
    unit.SetGlobalResourceHandler([&](const std::wstring& URL, std::unique_ptr<TStream>& Stream, bool& Handled) {
        const std::wstring prefix = L"http://localhost/";
        if (URL.compare(0, prefix.size(), prefix) != 0) return;
        const std::string name = WideToAnsi(URL.substr(prefix.size()));
        TContentProviderThread* thread = (name == "huge.bin" ? hugeReader : reader).StreamResource(name, Stream);
        if (thread == nullptr) return;
        thread->Start();
        Handled = true;
    });

    // Warm the file cache and urlmon once before measuring.
    ReadRaw(packagePath, 4096, kBigSize);
    Fetch(systemCreateURLMoniker, {FileURL(smallLoosePath)}, kSmallSize);
    Fetch(MyCreateURLMoniker, {L"http://localhost/small.bin"}, kSmallSize);

    const double raw = Seconds([&] { ReadRaw(packagePath, 4096, kBigSize); });
    const double system = Seconds([&] { Fetch(systemCreateURLMoniker, {FileURL(loosePath)}, kBigSize); });
    const double player = Seconds([&] { Fetch(MyCreateURLMoniker, {L"http://localhost/big.bin"}, kBigSize); });

    // The streaming threads pause about 1 ms after every chunk: the floor of the player's time.
    const int chunks =
        static_cast<int>((kBigSize + TContentProviderThread::ChunkSize - 1) / TContentProviderThread::ChunkSize);
    const double pauses = Seconds([&] {
        for (int i = 0; i < chunks; ++i) TContentProviderThread::Pause(1);
    });

    std::vector<std::wstring> smallURLs(kConcurrent, L"http://localhost/small.bin");
    const double sequential = Seconds([&] {
        for (const auto& url : smallURLs) Fetch(MyCreateURLMoniker, {url}, kSmallSize);
    });
    const double concurrent = Seconds([&] { Fetch(MyCreateURLMoniker, smallURLs, kSmallSize); });

    std::printf("64 MiB stored file, chunks of %d bytes\n", TContentProviderThread::ChunkSize);
    Report("raw ReadFile", raw, "raw ReadFile", raw);
    Report("system URL moniker, file: URL", system, "raw ReadFile", raw);
    Report("player request path", player, "raw ReadFile", raw);
    Report("player request path", player, "system URL moniker", system);
    Report("its pauses between chunks alone", pauses, "player request path", player);
    // The pause-bound ideal: every chunk's pause of 1 ms plus the reading alone,
    // as if reading and delivering cost nothing beside the pauses.
    const double ideal = chunks * 0.001 + raw;
    std::printf("%-44s %8.3f s   %6.2f x player request path (goal >= 0.85)\n",
                "pause-bound ideal (chunks x 1 ms + raw read)", ideal, ideal / player);
    std::printf("%-44s %8.3f s   %6.2f x player request path\n", "  with the pauses as measured here", pauses + raw,
                (pauses + raw) / player);
    std::printf("%d requests of 4 MiB\n", kConcurrent);
    Report("one after another", sequential, "one after another", sequential);
    Report("all at once", concurrent, "one after another", sequential);

    // Where the bytes of a long stream live on the player's side: private
    // bytes at the deliveries of a 256 MiB stored file, against before it.
    const SIZE_T before = PrivateBytes();
    double hugeTime = 0;
    SIZE_T hugePeak = 0;
    hugeTime = Seconds([&] { hugePeak = Fetch(MyCreateURLMoniker, {L"http://localhost/huge.bin"}, kHugeSize, true); });
    const double above = static_cast<double>(hugePeak > before ? hugePeak - before : 0) / (1 << 20);
    std::printf("256 MiB stored file through the request path (%.3f s), the reader dropping what it read\n", hugeTime);
    std::printf("%-44s %8.2f MiB (start %.2f MiB, peak %.2f MiB)\n", "private bytes above the start", above,
                static_cast<double>(before) / (1 << 20), static_cast<double>(hugePeak) / (1 << 20));
    std::printf("%-44s %8.4f x the file's 256 MiB\n", "", above / 256);

    unit.SetGlobalResourceHandler({});
    DeleteFileW(packagePath.c_str());
    DeleteFileW(loosePath.c_str());
    DeleteFileW(smallLoosePath.c_str());
    DeleteFileW(hugePackagePath.c_str());
    RemoveDirectoryW(dir.c_str());
    return 0;
}

}  // namespace

int main() {
    if (FAILED(OleInitialize(nullptr))) return 2;
    InitializeMainThread();
    int result = 1;
    try {
        result = Run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_content: %s\n", error.what());
    }
    FinalizeMainThread();
    OleUninitialize();
    return result;
}
