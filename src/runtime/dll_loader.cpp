#include "runtime/dll_loader.h"

#include <limits>
#include <utility>

#include "base/handles.h"

namespace tessaly {

namespace {

using DllEntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

void Check(pe::PeError Error) {
    if (Error != pe::PeError::None) throw EModuleLoadError(pe::PeErrorText(Error));
}

// The whole stream, from position 0 to its end.
std::vector<uint8_t> ReadWholeStream(TStream& Stream) {
    int64_t size = Stream.GetSize();
    if (size < 0 || size > std::numeric_limits<int32_t>::max()) {
        throw EModuleLoadError("Module image: stream too large");
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    Stream.SetPosition(0);
    Stream.ReadBuffer(bytes.data(), static_cast<int32_t>(size));
    return bytes;
}

// Memory committed for an image; released unless the load hands it on.
class CommittedImage {
  public:
    explicit CommittedImage(uint32_t Size)
        : memory_(static_cast<uint8_t*>(VirtualAlloc(nullptr, Size, MEM_COMMIT, PAGE_EXECUTE_READWRITE))) {
        if (memory_ == nullptr) throw EModuleLoadError("Module image: cannot commit memory for the image");
    }
    ~CommittedImage() {
        if (memory_ != nullptr) VirtualFree(memory_, 0, MEM_RELEASE);
    }
    CommittedImage(const CommittedImage&) = delete;
    CommittedImage& operator=(const CommittedImage&) = delete;

    uint8_t* Get() const { return memory_; }
    uint8_t* Release() { return std::exchange(memory_, nullptr); }

  private:
    uint8_t* memory_;
};

// The file-name part of a library name as stored in a descriptor.
std::string FileNamePart(const char* Library) {
    std::string name(Library);
    size_t slash = name.find_last_of("\\/:");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

void TImportedFunctions::Add(std::string LibraryName, std::string FunctionName, void* Slot) {
    items_.push_back(std::make_unique<TImportedFunction>(std::move(LibraryName), std::move(FunctionName), Slot));
}

// Binds each import: recorded when by name, offered to ResolveImport, then to
// the system through the library the descriptor loaded.
class TDLLLoader::Binder : public pe::ImportBinder {
  public:
    Binder(TDLLLoader& Loader, uint8_t* Image, std::vector<HMODULE>& Libraries)
        : loader_(Loader), image_(Image), libraries_(Libraries) {}

    void OpenLibrary(const char* Library) override {
        // Room for the handle first: a handle that is loaded is always in the list that frees it.
        libraries_.emplace_back();
        library_ = LoadLibraryA(Library);
        if (library_ != nullptr) {
            libraries_.back() = library_;
        } else {
            libraries_.pop_back();
        }
    }

    uint32_t Bind(const char* Library, const pe::ImportThunk& Thunk) override {
        const char* proc = Thunk.ByOrdinal ? MAKEINTRESOURCEA(Thunk.Ordinal) : Thunk.Name;
        if (!Thunk.ByOrdinal)
            loader_.importedFunctions_->Add(FileNamePart(Library), Thunk.Name, image_ + Thunk.SlotRva);
        void* address = loader_.ResolveImport(Library, proc);
        if (address == nullptr && library_ != nullptr) {
            address = reinterpret_cast<void*>(GetProcAddress(library_, proc));
        }
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
    }

  private:
    TDLLLoader& loader_;
    uint8_t* image_;
    std::vector<HMODULE>& libraries_;
    HMODULE library_ = nullptr;
};

TDLLLoader::~TDLLLoader() { Unload(); }

void* TDLLLoader::ResolveImport(const char*, const char*) { return nullptr; }

void TDLLLoader::LoadFromStream(TStream& Stream) {
    if (imageBase_ != nullptr) throw EModuleLoadError("Module image: a module is already loaded");
    libraries_.clear();
    importedFunctions_ = std::make_unique<TImportedFunctions>();

    std::vector<uint8_t> file = ReadWholeStream(Stream);
    pe::PeHeaders headers;
    Check(pe::ReadHeaders(file, headers));

    CommittedImage image(headers.SizeOfImage);
    std::span<uint8_t> bytes(image.Get(), headers.SizeOfImage);
    Check(pe::MapSections(file, headers, bytes));
    uint32_t delta = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image.Get())) - headers.ImageBase;
    Check(pe::ApplyRelocations(bytes, headers, delta));

    std::vector<HMODULE> libraries;
    ScopeExit freeLibraries([&libraries] {
        for (HMODULE library : libraries) FreeLibrary(library);
    });
    Binder binder(*this, image.Get(), libraries);
    Check(pe::BindImports(bytes, headers, binder));
    FlushInstructionCache(GetCurrentProcess(), image.Get(), headers.SizeOfImage);

    // From here on nothing can fail: the loader owns what the load acquired.
    freeLibraries.Dismiss();
    libraries_ = std::move(libraries);
    imageSize_ = headers.SizeOfImage;
    entryPoint_ = headers.AddressOfEntryPoint;
    uint8_t* base = image.Release();
    if (entryPoint_ != 0) {
        // Both results are ignored on purpose: a module counts as loaded
        // whatever its initialisation reports, as it did in the player whose
        // catalogs we play, so a module that answers FALSE still serves.
        auto entry = reinterpret_cast<DllEntryPoint>(base + entryPoint_);
        entry(reinterpret_cast<HINSTANCE>(base), DLL_PROCESS_ATTACH, nullptr);
        entry(reinterpret_cast<HINSTANCE>(base), DLL_THREAD_ATTACH, nullptr);
    }
    imageBase_ = base;
}

void* TDLLLoader::FindExport(const char* Name) const {
    if (imageBase_ == nullptr || Name == nullptr) return nullptr;
    std::span<const uint8_t> image(static_cast<const uint8_t*>(imageBase_), imageSize_);
    pe::PeHeaders headers;
    if (pe::ReadHeaders(image, headers) != pe::PeError::None) return nullptr;
    uint32_t rva = pe::FindExportRva(image, headers, Name);
    return rva == 0 ? nullptr : static_cast<uint8_t*>(imageBase_) + rva;
}

void TDLLLoader::Unload() {
    importedFunctions_.reset();
    if (imageBase_ == nullptr) return;
    auto* base = static_cast<uint8_t*>(imageBase_);
    if (entryPoint_ != 0) {
        auto entry = reinterpret_cast<DllEntryPoint>(base + entryPoint_);
        entry(reinterpret_cast<HINSTANCE>(base), DLL_PROCESS_DETACH, nullptr);
    }
    for (HMODULE library : libraries_) FreeLibrary(library);
    libraries_.clear();
    VirtualFree(base, 0, MEM_RELEASE);
    imageBase_ = nullptr;
}

std::span<const uint8_t> MappedImageBytes(const void* Image) {
    if (Image == nullptr) return {};
    auto readable = [](const MEMORY_BASIC_INFORMATION& info, const void* base) {
        constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                    PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        return info.State == MEM_COMMIT && info.AllocationBase == base && (info.Protect & kReadable) != 0 &&
               (info.Protect & PAGE_GUARD) == 0;
    };
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(Image, &info, sizeof info) == 0 || info.BaseAddress != Image || !readable(info, Image)) {
        return {};
    }
    const auto* base = static_cast<const uint8_t*>(Image);
    pe::PeHeaders headers;
    if (pe::ReadHeaders({base, info.RegionSize}, headers) != pe::PeError::None) return {};
    // Every page up to SizeOfImage must be readable memory of the same allocation.
    size_t covered = info.RegionSize;
    while (covered < headers.SizeOfImage) {
        if (VirtualQuery(base + covered, &info, sizeof info) == 0 || !readable(info, Image)) return {};
        covered += info.RegionSize;
    }
    return {base, headers.SizeOfImage};
}

}  // namespace tessaly
