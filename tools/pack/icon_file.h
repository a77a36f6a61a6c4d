// Icon files (.ico) and the resources that carry an icon in an executable:
// one RT_ICON per image and an RT_GROUP_ICON that lists them. Portable.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pe_edit.h"

namespace tessaly::pack {

struct IconImage {
    uint8_t Width = 0, Height = 0, Colors = 0;  // 0 stands for 256 in width and height
    uint16_t Planes = 0, BitCount = 0;
    std::vector<uint8_t> Data;  // a DIB (BITMAPINFOHEADER on) or a PNG file
};

// Reads the images of an icon file; false with the reason in Problem.
bool ReadIconFile(std::span<const uint8_t> Bytes, std::vector<IconImage>* Out, std::string* Problem);

// Replaces the main icon group (the first in directory order) with Images:
// the icons only the old group used go, the new ones take the lowest free
// identifiers, and the group keeps its name and language. Without a group,
// group 1 is added in the language of the version resource (neutral when none).
// False, Resources then unchanged, when the identifiers run out.
bool ReplaceMainIcon(std::vector<pe::Resource>& Resources, const std::vector<IconImage>& Images);

// The icon identifiers a group resource lists.
std::vector<uint16_t> GroupIconIds(std::span<const uint8_t> Group);

}  // namespace tessaly::pack
