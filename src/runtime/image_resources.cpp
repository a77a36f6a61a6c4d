#include "runtime/image_resources.h"

#include <cstring>
#include <string>

#include "base/strings.h"
#include "runtime/dll_loader.h"

namespace tessaly {

namespace {

pe::ResourceKey KeyFor(LPCSTR Name) {
    pe::ResourceKey Key;
    if (IsNumberName(Name)) {
        Key.Id = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(Name));
        return Key;
    }
    Key.IsId = false;
    std::string Wanted(Name);
    Key.NameEquals = [Wanted](std::u16string_view Stored) {
        std::wstring_view Wide(reinterpret_cast<const wchar_t*>(Stored.data()), Stored.size());
        return WideToAnsi(Wide) == Wanted;
    };
    return Key;
}

}  // namespace

bool FindResourceInImage(const void* Image, LPCSTR ResType, LPCSTR ResName, const void*& Data, DWORD& Size) {
    if (!IsNumberName(ResType)) return false;
    std::span<const uint8_t> Bytes = MappedImageBytes(Image);
    pe::PeHeaders Headers;
    if (Bytes.empty() || pe::ReadHeaders(Bytes, Headers) != pe::PeError::None) return false;
    auto Type = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(ResType));
    pe::ResourceKey Name = KeyFor(ResName);
    const LCID Languages[] = {GetThreadLocale(), GetSystemDefaultLCID(), GetUserDefaultLCID(), 0, 1033};
    for (LCID Language : Languages) {
        pe::ResourceData Found;
        if (pe::FindResourceData(Bytes, Headers, Type, Name, LANGIDFROMLCID(Language), Found)) {
            Data = Bytes.data() + Found.Rva;
            Size = Found.Size;
            return true;
        }
    }
    return false;
}

uint32_t ReadModuleVersion(const void* Image) {
    const void* Data = nullptr;
    DWORD Size = 0;
    if (!FindResourceInImage(Image, MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(1), Data, Size)) return 0;
    return pe::PackedProductVersion({static_cast<const uint8_t*>(Data), Size});
}

}  // namespace tessaly
