#include "player_image.h"

#include <algorithm>

#include "pe_file.h"

namespace tessaly::pack {

namespace {

const pe::ResourceId kBdataType = pe::ResourceId::Text(u"BIN");
const pe::ResourceId kBdataName = pe::ResourceId::Text(u"BDATA");

bool Fail(std::string* Problem, std::string Text) {
    *Problem = std::move(Text);
    return false;
}

bool SameName(const pe::ResourceId& A, const pe::ResourceId& B) {
    return !pe::ResourceIdLess(A, B) && !pe::ResourceIdLess(B, A);
}

bool IsBdata(const pe::Resource& R) { return SameName(R.Type, kBdataType) && SameName(R.Name, kBdataName); }

bool IsVersion(const pe::Resource& R) { return !R.Type.IsName && R.Type.Id == pe::kTypeVersion; }

}  // namespace

bool CheckControlModule(std::span<const uint8_t> Module, FourPartVersion* Version, std::string* Problem) {
    pe::Layout headers;
    std::string why;
    if (!pe::ReadLayout(Module, &headers, &why)) return Fail(Problem, why);
    if (headers.Machine != pe::kMachineI386 || headers.Magic != pe::kMagicPe32) {
        return Fail(Problem, "not a 32-bit x86 module (the player is 32-bit)");
    }
    if (!(headers.Characteristics & pe::kFileDll)) return Fail(Problem, "not a DLL");
    std::vector<std::string> exports;
    if (!pe::ExportNames(Module, headers, &exports)) return Fail(Problem, "its export directory cannot be read");
    if (std::find(exports.begin(), exports.end(), "DllGetClassObject") == exports.end()) {
        return Fail(Problem, "it does not export DllGetClassObject, so it is no ActiveX control");
    }
    std::vector<pe::Resource> resources;
    if (!pe::ReadResources(Module, headers, &resources, &why)) return Fail(Problem, "its resources: " + why);
    auto version = std::find_if(resources.begin(), resources.end(), IsVersion);
    VersionBlock root;
    if (version == resources.end()) return Fail(Problem, "it has no version resource");
    if (!ReadVersionInfo(version->Data, &root) || !ProductVersion(root, Version)) {
        return Fail(Problem, "its version resource cannot be read");
    }
    return true;
}

bool IsEditableVersionKey(const std::string& Key) {
    for (const char* k :
         {"ProductName", "FileDescription", "CompanyName", "LegalCopyright", "FileVersion", "ProductVersion"}) {
        if (Key == k) return true;
    }
    return false;
}

bool ApplyImageEdits(std::vector<uint8_t>& Image, const ImageEdits& Edits, std::string* Problem) {
    if (!Edits.Any()) return true;
    pe::Layout headers;
    std::string why;
    if (!pe::ReadLayout(Image, &headers, &why)) return Fail(Problem, "the player: " + why);
    std::vector<pe::Resource> resources;
    if (!pe::ReadResources(Image, headers, &resources, &why)) return Fail(Problem, "the player's resources: " + why);

    if (Edits.ControlAction != ImageEdits::Control::Keep) {
        auto old = std::find_if(resources.begin(), resources.end(), IsBdata);
        const uint16_t language = old != resources.end() ? old->Language : 0;
        std::erase_if(resources, IsBdata);
        if (Edits.ControlAction == ImageEdits::Control::Replace) {
            resources.push_back({kBdataType, kBdataName, language, 0, Edits.ControlModule});
        }
    }
    if (Edits.Icon && !ReplaceMainIcon(resources, *Edits.Icon)) {
        return Fail(Problem, "the player has no free identifier left for the icon's images");
    }
    if (!Edits.VersionStrings.empty()) {
        auto version = std::find_if(resources.begin(), resources.end(), IsVersion);
        VersionBlock root;
        if (version == resources.end()) return Fail(Problem, "the player has no version resource to rewrite");
        if (!ReadVersionInfo(version->Data, &root)) return Fail(Problem, "the player's version resource is malformed");
        for (const auto& [key, value] : Edits.VersionStrings) {
            if (!SetVersionString(root, Utf16FromUtf8(key), Utf16FromUtf8(value))) {
                return Fail(Problem, "the player's version resource has no string table");
            }
        }
        version->Data = WriteVersionInfo(root);
        if (version->Data.empty()) return Fail(Problem, "the version strings are too long for a version resource");
    }
    std::vector<uint8_t> edited = Image;
    if (!pe::ReplaceResources(edited, std::move(resources), &why)) return Fail(Problem, "the player: " + why);
    Image = std::move(edited);
    return true;
}

bool DescribeImage(std::span<const uint8_t> Image, ImageInfo* Out, std::string* Problem) {
    pe::Layout headers;
    if (!pe::ReadLayout(Image, &headers, Problem)) return false;
    std::vector<pe::Resource> resources;
    if (!pe::ReadResources(Image, headers, &resources, Problem)) return false;
    ImageInfo info;
    auto version = std::find_if(resources.begin(), resources.end(), IsVersion);
    VersionBlock root;
    if (version != resources.end() && ReadVersionInfo(version->Data, &root)) {
        FourPartVersion v;
        if (ProductVersion(root, &v)) info.PlayerVersion = v;
        VersionString(root, u"ProductVersion", &info.ProductVersionText);
    }
    auto control = std::find_if(resources.begin(), resources.end(), IsBdata);
    if (control != resources.end()) {
        info.HasControl = true;
        FourPartVersion v;
        if (CheckControlModule(control->Data, &v, &info.ControlProblem)) info.ControlVersion = v;
    }
    *Out = std::move(info);
    return true;
}

}  // namespace tessaly::pack
