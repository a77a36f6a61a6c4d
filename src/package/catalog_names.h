// The fixed names of a catalog, spelled once for the player (UTF-16) and for
// tessaly-pack (8-bit): the address under which the player answers a movie's
// requests from the package, the two files every catalog stores, and the
// configuration document's element and attributes. Portable.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessaly::package {

// An ASCII name in both widths, NUL-terminated in each.
template <size_t Size>
struct AsciiName {
    char Narrow[Size] = {};
    wchar_t Wide[Size] = {};

    explicit consteval AsciiName(const char (&Text)[Size]) {
        for (size_t I = 0; I < Size; ++I) {
            if (static_cast<unsigned char>(Text[I]) >= 0x80) throw "an ASCII name only";
            Narrow[I] = Text[I];
            Wide[I] = static_cast<wchar_t>(Text[I]);
        }
    }
    constexpr std::string_view Text() const { return {Narrow, Size - 1}; }
    constexpr std::wstring_view WideText() const { return {Wide, Size - 1}; }
};

// A movie's request for an address that starts with this (case-sensitive) is
// answered with the stored file named by the rest.
inline constexpr AsciiName kPackageUrl("http://localhost/");

// The movie the player loads first, and the configuration of its window.
inline constexpr AsciiName kMainMovieName("MAINMOVIE.SWF");
inline constexpr AsciiName kConfigurationName("VLMCONFIG.XML");

// The assembly name in the player's manifest (src/app/tessaly.manifest),
// by which tessaly-pack knows a Tessaly player.
inline constexpr AsciiName kPlayerAssemblyName("Tessaly.Player");

// The configuration's root element and its attributes: window state (1
// maximizes), width, height, opacity (128 to 255) and title.
inline constexpr AsciiName kFormElement("VLMFORM");
inline constexpr AsciiName kFormState("FormState");
inline constexpr AsciiName kFormWidth("FormWidth");
inline constexpr AsciiName kFormHeight("FormHeight");
inline constexpr AsciiName kFormAlpha("FormAlpha");
inline constexpr AsciiName kFormTitle("FormTitle");

}  // namespace tessaly::package
