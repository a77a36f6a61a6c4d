// Runs every step of the PE view over arbitrary bytes: headers, mapping,
// relocation, import binding, export, resource and version lookups.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "runtime/pe_image.h"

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
    std::span<const uint8_t> file(Data, Size);
    PeHeaders headers;
    if (ReadHeaders(file, headers) != PeError::None) return 0;
    for (uint32_t i = 0; i < headers.NumberOfSections; ++i) ReadSectionHeader(file, headers, i);
    if (headers.SizeOfImage > kMaxImage) return 0;
    std::vector<uint8_t> image(headers.SizeOfImage);
    if (MapSections(file, headers, image) != PeError::None) return 0;

    // The mapped image is what the lookups read; they run before the image is changed.
    PeHeaders mapped;
    if (ReadHeaders(image, mapped) == PeError::None) {
        FindExportRva(image, mapped, "DllGetClassObject");
        ResourceKey byName;
        byName.IsId = false;
        byName.NameEquals = [](std::u16string_view Name) { return Name == u"BDATA"; };
        ResourceKey version;
        version.Id = 1;
        ResourceData found;
        for (uint16_t language : {uint16_t{0}, uint16_t{1033}}) {
            FindResourceData(image, mapped, 10, byName, language, found);
            if (FindResourceData(image, mapped, 16, version, language, found)) {
                PackedProductVersion(std::span<const uint8_t>(image).subspan(found.Rva, found.Size));
            }
        }
    }
    if (ApplyRelocations(image, headers, 0x10000000u - headers.ImageBase) != PeError::None) return 0;
    ReadingBinder binder;
    BindImports(image, headers, binder);
    return 0;
}
