// How the player reads the window values of its configuration document
// (VLMCONFIG.XML): which attributes it needs, in the order it reads them, and
// the limits it puts on their numbers. The player applies these rules at
// start; tessaly-pack judges a catalog by them. Portable.
#pragma once

#include <array>
#include <cstdint>

#include "package/catalog_names.h"

namespace tessaly::package {

// The numbers as the document gives them, after the integer conversion.
struct FormNumbers {
    int32_t State = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Alpha = 0;
};

struct FormAttribute {
    std::string_view Name;
    const wchar_t* Wide;
    int32_t FormNumbers::*Number;  // where its integer goes; none for the title, read as text
};

// Every attribute must be present; the player reads them in this order and
// refuses the document at the first one it cannot read.
inline constexpr std::array<FormAttribute, 5> kFormAttributes = {{
    {kFormState.Text(), kFormState.Wide, &FormNumbers::State},
    {kFormWidth.Text(), kFormWidth.Wide, &FormNumbers::Width},
    {kFormHeight.Text(), kFormHeight.Wide, &FormNumbers::Height},
    {kFormAlpha.Text(), kFormAlpha.Wide, &FormNumbers::Alpha},
    {kFormTitle.Text(), kFormTitle.Wide, nullptr},
}};

// The state that maximizes the window; any other leaves it normal.
inline constexpr uint8_t kMaximizedState = 1;
// The opacity is raised to at least this; 255 is opaque.
inline constexpr int32_t kMinFormAlpha = 128;
inline constexpr uint8_t kOpaqueAlpha = 255;

struct ScreenSize {
    int32_t Width = 0;
    int32_t Height = 0;
};

// What the player makes of them: the state and the opacity keep their low 8
// bits (the opacity raised to kMinFormAlpha first), the size is cut to the
// screen's.
struct FormValues {
    uint8_t State = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    uint8_t Alpha = kOpaqueAlpha;
};
FormValues LimitFormValues(const FormNumbers& Numbers, ScreenSize Screen);

}  // namespace tessaly::package
