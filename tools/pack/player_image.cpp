#include "player_image.h"

#include <algorithm>

#include "pe_edit.h"

namespace tessaly::pack {

namespace {

const pe::ResourceId kBdataType = pe::ResourceId::Text(u"BIN");
const pe::ResourceId kBdataName = pe::ResourceId::Text(u"BDATA");

bool Fail(std::string* Problem, std::string Text) {
    *Problem = std::move(Text);
    return false;
}

bool SameName(const pe::ResourceId& A, const pe::ResourceId& B) {
    return !pe_edit::ResourceIdLess(A, B) && !pe_edit::ResourceIdLess(B, A);
}

bool IsBdata(const pe::Resource& R) { return SameName(R.Type, kBdataType) && SameName(R.Name, kBdataName); }

bool IsVersion(const pe::Resource& R) { return !R.Type.IsName && R.Type.Id == pe::kTypeVersion; }

}  // namespace

bool CheckControlModule(std::span<const uint8_t> Module, FourPartVersion* Version, std::string* Problem) {
    pe::FileLayout Headers;
    std::string Why;
    if (!pe::ReadFileLayout(Module, &Headers, &Why)) return Fail(Problem, Why);
    if (Headers.Machine != pe::kMachineI386 || Headers.Magic != pe::kPe32Magic) {
        return Fail(Problem, "not a 32-bit x86 module (the player is 32-bit)");
    }
    if (!(Headers.Characteristics & pe::kFileDll)) return Fail(Problem, "not a DLL");
    std::vector<std::string> Exports;
    if (!pe::ExportNames(Module, Headers, &Exports)) return Fail(Problem, "its export directory cannot be read");
    if (std::find(Exports.begin(), Exports.end(), "DllGetClassObject") == Exports.end()) {
        return Fail(Problem, "it does not export DllGetClassObject, so it is no ActiveX control");
    }
    std::vector<pe::Resource> Resources;
    if (!pe::ReadResources(Module, Headers, &Resources, &Why)) return Fail(Problem, "its resources: " + Why);
    auto VersionResource = std::find_if(Resources.begin(), Resources.end(), IsVersion);
    VersionBlock Root;
    if (VersionResource == Resources.end()) return Fail(Problem, "it has no version resource");
    if (!ReadVersionInfo(VersionResource->Data, &Root) || !ProductVersion(Root, Version)) {
        return Fail(Problem, "its version resource cannot be read");
    }
    return true;
}

bool IsEditableVersionKey(const std::string& Key) {
    for (const char* K :
         {"ProductName", "FileDescription", "CompanyName", "LegalCopyright", "FileVersion", "ProductVersion"}) {
        if (Key == K) return true;
    }
    return false;
}

bool ApplyImageEdits(std::vector<uint8_t>& Image, const ImageEdits& Edits, std::string* Problem) {
    if (!Edits.Any()) return true;
    pe::FileLayout Headers;
    std::string Why;
    if (!pe::ReadFileLayout(Image, &Headers, &Why)) return Fail(Problem, "the player: " + Why);
    std::vector<pe::Resource> Resources;
    if (!pe::ReadResources(Image, Headers, &Resources, &Why)) {
        return Fail(Problem, "the player's resources: " + Why);
    }

    if (Edits.ControlAction != ImageEdits::Control::Keep) {
        auto Old = std::find_if(Resources.begin(), Resources.end(), IsBdata);
        const uint16_t Language = Old != Resources.end() ? Old->Language : 0;
        std::erase_if(Resources, IsBdata);
        if (Edits.ControlAction == ImageEdits::Control::Replace) {
            Resources.push_back({kBdataType, kBdataName, Language, 0, Edits.ControlModule});
        }
    }
    if (Edits.Icon && !ReplaceMainIcon(Resources, *Edits.Icon)) {
        return Fail(Problem, "the player has no free identifier left for the icon's images");
    }
    if (!Edits.VersionStrings.empty()) {
        auto Version = std::find_if(Resources.begin(), Resources.end(), IsVersion);
        VersionBlock Root;
        if (Version == Resources.end()) return Fail(Problem, "the player has no version resource to rewrite");
        if (!ReadVersionInfo(Version->Data, &Root)) return Fail(Problem, "the player's version resource is malformed");
        for (const auto& [key, value] : Edits.VersionStrings) {
            if (!SetVersionString(Root, Utf16FromUtf8(key), Utf16FromUtf8(value))) {
                return Fail(Problem, "the player's version resource has no string table");
            }
        }
        Version->Data = WriteVersionInfo(Root);
        if (Version->Data.empty()) return Fail(Problem, "the version strings are too long for a version resource");
    }
    std::vector<uint8_t> Edited = Image;
    if (!pe_edit::ReplaceResources(Edited, std::move(Resources), &Why)) return Fail(Problem, "the player: " + Why);
    Image = std::move(Edited);
    return true;
}

bool DescribeImage(std::span<const uint8_t> Image, ImageInfo* Out, std::string* Problem) {
    pe::FileLayout Headers;
    if (!pe::ReadFileLayout(Image, &Headers, Problem)) return false;
    std::vector<pe::Resource> Resources;
    if (!pe::ReadResources(Image, Headers, &Resources, Problem)) return false;
    ImageInfo Info;
    auto Version = std::find_if(Resources.begin(), Resources.end(), IsVersion);
    VersionBlock Root;
    if (Version != Resources.end() && ReadVersionInfo(Version->Data, &Root)) {
        FourPartVersion V;
        if (ProductVersion(Root, &V)) Info.PlayerVersion = V;
        VersionString(Root, u"ProductVersion", &Info.ProductVersionText);
    }
    auto Control = std::find_if(Resources.begin(), Resources.end(), IsBdata);
    if (Control != Resources.end()) {
        Info.HasControl = true;
        FourPartVersion V;
        if (CheckControlModule(Control->Data, &V, &Info.ControlProblem)) Info.ControlVersion = V;
    }
    *Out = std::move(Info);
    return true;
}

}  // namespace tessaly::pack
