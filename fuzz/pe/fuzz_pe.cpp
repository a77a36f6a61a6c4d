// Runs every step of the PE view over arbitrary bytes: headers, mapping,
// relocation, import binding, export, resource and version lookups.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "base/pe_image.h"

namespace {

using namespace tessaly::pe;

// Images larger than this are skipped: the loader would ask the system for the memory.
constexpr uint32_t kMaxImage = 16u << 20;

// Reads every name it is handed, so that a name running past the image shows.
class ReadingBinder : public ImportBinder {
  public:
    void OpenLibrary(const char* Library) override { length_ += std::strlen(Library); }
    uint32_t Bind(const char*, const ImportThunk& Thunk) override {
        if (!Thunk.ByOrdinal) length_ += std::strlen(Thunk.Name);
        return Thunk.SlotRva;
    }

  private:
    size_t length_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::span<const uint8_t> File(Data, Size);
    PeHeaders Headers;
    if (ReadHeaders(File, Headers) != PeError::None) return 0;
    for (uint32_t I = 0; I < Headers.NumberOfSections; ++I) ReadSectionHeader(File, Headers, I);
    if (Headers.SizeOfImage > kMaxImage) return 0;
    std::vector<uint8_t> Image(Headers.SizeOfImage);
    if (MapSections(File, Headers, Image) != PeError::None) return 0;

    // The mapped image is what the lookups read; they run before the image is changed.
    PeHeaders Mapped;
    if (ReadHeaders(Image, Mapped) == PeError::None) {
        FindExportRva(Image, Mapped, "DllGetClassObject");
        ResourceKey ByName;
        ByName.IsId = false;
        ByName.NameEquals = [](std::u16string_view Name) { return Name == u"BDATA"; };
        ResourceKey Version;
        Version.Id = 1;
        ResourceData Found;
        for (uint16_t Language : {uint16_t{0}, uint16_t{1033}}) {
            FindResourceData(Image, Mapped, 10, ByName, Language, Found);
            if (FindResourceData(Image, Mapped, 16, Version, Language, Found)) {
                PackedProductVersion(std::span<const uint8_t>(Image).subspan(Found.Rva, Found.Size));
            }
        }
    }
    if (ApplyRelocations(Image, Headers, 0x10000000u - Headers.ImageBase) != PeError::None) return 0;
    ReadingBinder Binder;
    BindImports(Image, Headers, Binder);
    return 0;
}
