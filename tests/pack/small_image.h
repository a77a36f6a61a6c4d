// Small PE images made in memory for tessaly-pack's native tests: a bare
// image, and players made of it (a Windows GUI program whose manifest names
// Tessaly's player), with or without a miniflash-like control module.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "base/pe_image.h"
#include "package/catalog_names.h"
#include "pe_edit.h"
#include "version_info.h"

namespace tessaly::pack::test {

using Bytes = std::vector<uint8_t>;

// Headers in 0x200 bytes (NT headers at 0x80, the section table at 0x178)
// and one section at RVA 0x1000, raw at 0x200, of 0x200 bytes; a GUI program.
inline Bytes SmallImage() {
    Bytes Image(0x400, 0);
    Image[0] = 'M';
    Image[1] = 'Z';
    StoreLE32(Image.data() + 0x3C, 0x80);
    std::copy_n("PE\0\0", 4, Image.begin() + 0x80);
    StoreLE16(Image.data() + 0x84, pe::kMachineI386);
    StoreLE16(Image.data() + 0x86, 1);
    StoreLE16(Image.data() + 0x94, 224);
    StoreLE16(Image.data() + 0x96, 0x0102);
    const size_t Optional = 0x98;
    StoreLE16(Image.data() + Optional, pe::kPe32Magic);
    StoreLE32(Image.data() + Optional + 32, 0x1000);  // section alignment
    StoreLE32(Image.data() + Optional + 36, 0x200);   // file alignment
    StoreLE32(Image.data() + Optional + 56, 0x2000);  // SizeOfImage
    StoreLE32(Image.data() + Optional + 60, 0x200);   // SizeOfHeaders
    StoreLE16(Image.data() + Optional + 68, pe::kSubsystemWindowsGui);
    StoreLE32(Image.data() + Optional + 92, 16);
    std::copy_n(".text\0\0", 8, Image.begin() + 0x178);
    StoreLE32(Image.data() + 0x178 + 8, 0x200);
    StoreLE32(Image.data() + 0x178 + 12, 0x1000);
    StoreLE32(Image.data() + 0x178 + 16, 0x200);
    StoreLE32(Image.data() + 0x178 + 20, 0x200);
    return Image;
}

inline pe::Resource TextResource(pe::ResourceId Type, pe::ResourceId Name, const std::string& Text) {
    return {std::move(Type), std::move(Name), 1033, 0, Bytes(Text.begin(), Text.end())};
}

// A version resource whose string table says InternalName.
inline Bytes VersionResource(const std::u16string& InternalName) {
    VersionBlock Root{u"VS_VERSION_INFO", 0, Bytes(52, 0), {}};
    StoreLE32(Root.Value.data(), 0xFEEF04BDu);
    Root.Children.push_back({u"StringFileInfo", 1, {}, {{u"040904B0", 1, {}, {}}}});
    SetVersionString(Root, u"InternalName", InternalName);
    return WriteVersionInfo(Root);
}

// A player: SmallImage with a manifest naming Tessaly's player, and, when
// Control is given, that module as resource "BDATA".
inline Bytes SmallPlayer(const Bytes& Control = {}) {
    Bytes Image = SmallImage();
    std::vector<pe::Resource> Resources = {TextResource(
        pe::ResourceId::Number(24), pe::ResourceId::Number(1),
        "<assembly><assemblyIdentity name=\"" + std::string(package::kPlayerAssemblyName.Text()) + "\"/></assembly>")};
    if (!Control.empty()) {
        Resources.push_back({pe::ResourceId::Text(u"BIN"), pe::ResourceId::Text(u"BDATA"), 0, 0, Control});
    }
    std::string Problem;
    pe_edit::ReplaceResources(Image, Resources, &Problem);
    return Image;
}

// A module that names itself miniflash in its version strings.
inline Bytes MiniflashLikeModule() {
    Bytes Module = SmallImage();
    std::string Problem;
    pe_edit::ReplaceResources(
        Module,
        {{pe::ResourceId::Number(pe::kTypeVersion), pe::ResourceId::Number(1), 1033, 0, VersionResource(u"miniflash")}},
        &Problem);
    return Module;
}

}  // namespace tessaly::pack::test
