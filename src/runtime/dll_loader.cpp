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

// The whole stream, from position 0 to its end: the memory of a view stream
// as it stands (a module held in a resource is not copied before it is
// mapped), any other stream read into Copy.
std::span<const uint8_t> WholeStream(TStream& Stream, std::vector<uint8_t>& Copy) {
    int64_t Size = Stream.GetSize();
    if (Size < 0 || Size > std::numeric_limits<int32_t>::max()) {
        throw EModuleLoadError("Module image: stream too large");
    }
    if (const auto* View = dynamic_cast<const TMemoryViewStream*>(&Stream)) {
        return {static_cast<const uint8_t*>(View->Memory()), static_cast<size_t>(Size)};
    }
    Copy.resize(static_cast<size_t>(Size));
    Stream.SetPosition(0);
    Stream.ReadBuffer(Copy.data(), static_cast<int32_t>(Size));
    return Copy;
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
    std::string Name(Library);
    size_t Slash = Name.find_last_of("\\/:");
    return Slash == std::string::npos ? Name : Name.substr(Slash + 1);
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
        const char* Proc = Thunk.ByOrdinal ? MAKEINTRESOURCEA(Thunk.Ordinal) : Thunk.Name;
        if (!Thunk.ByOrdinal)
            loader_.importedFunctions_->Add(FileNamePart(Library), Thunk.Name, image_ + Thunk.SlotRva);
        void* Address = loader_.ResolveImport(Library, Proc);
        if (Address == nullptr && library_ != nullptr) {
            Address = reinterpret_cast<void*>(GetProcAddress(library_, Proc));
        }
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Address));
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

    std::vector<uint8_t> Copy;
    const std::span<const uint8_t> File = WholeStream(Stream, Copy);
    pe::PeHeaders Headers;
    Check(pe::ReadHeaders(File, Headers));

    CommittedImage Image(Headers.SizeOfImage);
    std::span<uint8_t> Bytes(Image.Get(), Headers.SizeOfImage);
    Check(pe::MapSections(File, Headers, Bytes));
    uint32_t Delta = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Image.Get())) - Headers.ImageBase;
    Check(pe::ApplyRelocations(Bytes, Headers, Delta));

    std::vector<HMODULE> Libraries;
    ScopeExit FreeLibraries([&Libraries] {
        for (HMODULE Library : Libraries) FreeLibrary(Library);
    });
    Binder Binder(*this, Image.Get(), Libraries);
    Check(pe::BindImports(Bytes, Headers, Binder));
    FlushInstructionCache(GetCurrentProcess(), Image.Get(), Headers.SizeOfImage);

    // From here on nothing can fail: the loader owns what the load acquired.
    FreeLibraries.Dismiss();
    libraries_ = std::move(Libraries);
    imageSize_ = Headers.SizeOfImage;
    entryPoint_ = Headers.AddressOfEntryPoint;
    uint8_t* Base = Image.Release();
    if (entryPoint_ != 0) {
        // Both results are ignored on purpose: a module counts as loaded
        // whatever its initialisation reports, as it did in the player whose
        // catalogs we play, so a module that answers FALSE still serves.
        auto Entry = reinterpret_cast<DllEntryPoint>(Base + entryPoint_);
        Entry(reinterpret_cast<HINSTANCE>(Base), DLL_PROCESS_ATTACH, nullptr);
        Entry(reinterpret_cast<HINSTANCE>(Base), DLL_THREAD_ATTACH, nullptr);
    }
    imageBase_ = Base;
}

void* TDLLLoader::FindExport(const char* Name) const {
    if (imageBase_ == nullptr || Name == nullptr) return nullptr;
    std::span<const uint8_t> Image(static_cast<const uint8_t*>(imageBase_), imageSize_);
    pe::PeHeaders Headers;
    if (pe::ReadHeaders(Image, Headers) != pe::PeError::None) return nullptr;
    uint32_t Rva = pe::FindExportRva(Image, Headers, Name);
    return Rva == 0 ? nullptr : static_cast<uint8_t*>(imageBase_) + Rva;
}

void TDLLLoader::Unload() {
    importedFunctions_.reset();
    if (imageBase_ == nullptr) return;
    auto* Base = static_cast<uint8_t*>(imageBase_);
    if (entryPoint_ != 0) {
        auto Entry = reinterpret_cast<DllEntryPoint>(Base + entryPoint_);
        Entry(reinterpret_cast<HINSTANCE>(Base), DLL_PROCESS_DETACH, nullptr);
    }
    for (HMODULE Library : libraries_) FreeLibrary(Library);
    libraries_.clear();
    VirtualFree(Base, 0, MEM_RELEASE);
    imageBase_ = nullptr;
}

std::span<const uint8_t> MappedImageBytes(const void* Image) {
    if (Image == nullptr) return {};
    auto Readable = [](const MEMORY_BASIC_INFORMATION& Info, const void* Base) {
        constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                    PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        return Info.State == MEM_COMMIT && Info.AllocationBase == Base && (Info.Protect & kReadable) != 0 &&
               (Info.Protect & PAGE_GUARD) == 0;
    };
    MEMORY_BASIC_INFORMATION Info{};
    if (VirtualQuery(Image, &Info, sizeof Info) == 0 || Info.BaseAddress != Image || !Readable(Info, Image)) {
        return {};
    }
    const auto* Base = static_cast<const uint8_t*>(Image);
    pe::PeHeaders Headers;
    if (pe::ReadHeaders({Base, Info.RegionSize}, Headers) != pe::PeError::None) return {};
    // Every page up to SizeOfImage must be readable memory of the same allocation.
    size_t Covered = Info.RegionSize;
    while (Covered < Headers.SizeOfImage) {
        if (VirtualQuery(Base + Covered, &Info, sizeof Info) == 0 || !Readable(Info, Image)) return {};
        Covered += Info.RegionSize;
    }
    return {Base, Headers.SizeOfImage};
}

}  // namespace tessaly
