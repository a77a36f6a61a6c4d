#include "runtime/image_resources.h"

#include <cstring>
#include <string>

#include "base/strings.h"
#include "runtime/dll_loader.h"

namespace tessaly {

namespace {

pe::ResourceKey KeyFor(LPCSTR Name) {
    pe::ResourceKey key;
    if (IsNumberName(Name)) {
        key.Id = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(Name));
        return key;
    }
    key.IsId = false;
    std::string wanted(Name);
    key.NameEquals = [wanted](std::u16string_view Stored) {
        std::wstring_view wide(reinterpret_cast<const wchar_t*>(Stored.data()), Stored.size());
        return WideToAnsi(wide) == wanted;
    };
    return key;
}

}  // namespace

bool FindResourceInImage(const void* Image, LPCSTR ResType, LPCSTR ResName, const void*& Data, DWORD& Size) {
    if (!IsNumberName(ResType)) return false;
    std::span<const uint8_t> image = MappedImageBytes(Image);
    pe::PeHeaders headers;
    if (image.empty() || pe::ReadHeaders(image, headers) != pe::PeError::None) return false;
    auto type = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(ResType));
    pe::ResourceKey name = KeyFor(ResName);
    const LCID languages[] = {GetThreadLocale(), GetSystemDefaultLCID(), GetUserDefaultLCID(), 0, 1033};
    for (LCID language : languages) {
        pe::ResourceData found;
        if (pe::FindResourceData(image, headers, type, name, LANGIDFROMLCID(language), found)) {
            Data = image.data() + found.Rva;
            Size = found.Size;
            return true;
        }
    }
    return false;
}

uint32_t ReadModuleVersion(const void* Image) {
    const void* data = nullptr;
    DWORD size = 0;
    if (!FindResourceInImage(Image, MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(1), data, size)) return 0;
    return pe::PackedProductVersion({static_cast<const uint8_t*>(data), size});
}

}  // namespace tessaly
