/*
 * Reads and rewrites the resource table of a PE image, checks a candidate control module, and
 * reports what an image holds. Each entry point parses the headers with pe::ReadFileLayout and
 * then the resource list with pe::ReadResources. It finds the BDATA, version or manifest entries
 * with std::find_if over that vector. ApplyImageEdits changes the vector in memory and writes it
 * back with pe_edit::ReplaceResources, working on a copy so that a failure leaves the caller's
 * image as it was. DescribeImage runs CheckControlModule on the embedded module, so it applies the
 * same rules as packing does.
 */
#include "player_image.h"

#include <algorithm>

#include "package/catalog_names.h"
#include "pe_edit.h"

namespace tessaly::pack {

namespace {

// The control resource is matched by a text type and a text name, never by numeric ids.
const pe::ResourceId kBdataType = pe::ResourceId::Text(u"BIN");
const pe::ResourceId kBdataName = pe::ResourceId::Text(u"BDATA");

// Stores the message and returns false, so every failure path can be written as a single `return
// Fail(...)`.
bool Fail(std::string* Problem, std::string Text) {
    *Problem = std::move(Text);
    return false;
}

// Equality is derived from the ordering: two ids are the same when neither sorts before the other,
// so it agrees with whatever ResourceIdLess treats as equivalent.
bool SameName(const pe::ResourceId& A, const pe::ResourceId& B) {
    return !pe_edit::ResourceIdLess(A, B) && !pe_edit::ResourceIdLess(B, A);
}

bool IsBdata(const pe::Resource& R) { return SameName(R.Type, kBdataType) && SameName(R.Name, kBdataName); }

// Only numeric types can match; a named type is never taken for the version resource.
bool IsVersion(const pe::Resource& R) { return !R.Type.IsName && R.Type.Id == pe::kTypeVersion; }

// An application manifest: resource type 24.
constexpr uint16_t kTypeManifest = 24;

// Discards the reason, for callers that only need to know whether the resources could be read.
bool ReadImageResources(std::span<const uint8_t> Image, std::vector<pe::Resource>* Resources) {
    pe::FileLayout Headers;
    std::string Ignored;
    return pe::ReadFileLayout(Image, &Headers, &Ignored) && pe::ReadResources(Image, Headers, Resources, &Ignored);
}

}  // namespace

// The checks run in a fixed order, and only the first one that fails is reported: machine and PE32
// magic, the DLL flag, the DllGetClassObject export, then the version resource.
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
    // Only the first version resource in the list is used, whatever its language.
    auto VersionResource = std::find_if(Resources.begin(), Resources.end(), IsVersion);
    VersionBlock Root;
    if (VersionResource == Resources.end()) return Fail(Problem, "it has no version resource");
    if (!ReadVersionInfo(VersionResource->Data, &Root) || !ProductVersion(Root, Version)) {
        return Fail(Problem, "its version resource cannot be read");
    }
    return true;
}

// Exact, case-sensitive comparison against the fixed key list.
bool IsEditableVersionKey(const std::string& Key) {
    return std::any_of(std::begin(kEditableVersionKeys), std::end(kEditableVersionKeys),
                       [&](const char* K) { return Key == K; });
}

std::string EditableVersionKeyList() {
    std::string List;
    // The separator is added before every item but the first, so {"A", "B"} gives "A, B".
    for (const char* K : kEditableVersionKeys) List += (List.empty() ? "" : ", ") + std::string(K);
    return List;
}

bool ApplyImageEdits(std::vector<uint8_t>& Image, const ImageEdits& Edits, std::string* Problem) {
    // With nothing to do, it returns true without parsing, so even a non-PE image passes.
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
        // The new module keeps the old BDATA's language, or 0 when there was none.
        const uint16_t Language = Old != Resources.end() ? Old->Language : 0;
        // Every BDATA entry is removed, in any language, so at most one is left after a Replace.
        std::erase_if(Resources, IsBdata);
        if (Edits.ControlAction == ImageEdits::Control::Replace) {
            Resources.push_back({kBdataType, kBdataName, Language, 0, Edits.ControlModule});
        }
    }
    // A false return from the icon replacement ends the call before anything is written back.
    if (Edits.Icon && !ReplaceMainIcon(Resources, *Edits.Icon)) {
        return Fail(Problem, "the player has no free identifier left for the icon's images");
    }
    if (!Edits.VersionStrings.empty()) {
        auto Version = std::find_if(Resources.begin(), Resources.end(), IsVersion);
        VersionBlock Root;
        if (Version == Resources.end()) return Fail(Problem, "the player has no version resource to rewrite");
        if (!ReadVersionInfo(Version->Data, &Root)) return Fail(Problem, "the player's version resource is malformed");
        // Edits apply in order, so a key given twice ends with its last value.
        for (const auto& [key, value] : Edits.VersionStrings) {
            if (!SetVersionString(Root, Utf16FromUtf8(key), Utf16FromUtf8(value))) {
                return Fail(Problem, "the player's version resource has no string table");
            }
            FourPartVersion Number;
            // Only FileVersion and ProductVersion values that parse as numbers also set the binary
            // version; "1.2 beta" changes the string alone.
            if ((key == "FileVersion" || key == "ProductVersion") && ParseFourPartVersion(value, &Number)) {
                const bool Set = key == "FileVersion" ? SetFileVersion(Root, Number) : SetProductVersion(Root, Number);
                if (!Set) return Fail(Problem, "the player's version resource has no binary version block");
            }
        }
        Version->Data = WriteVersionInfo(Root);
        // An empty result from WriteVersionInfo marks a table too large to encode.
        if (Version->Data.empty()) return Fail(Problem, "the version strings are too long for a version resource");
    }
    // Works on a copy; Image is replaced only after ReplaceResources succeeds.
    std::vector<uint8_t> Edited = Image;
    if (!pe_edit::ReplaceResources(Edited, std::move(Resources), &Why)) return Fail(Problem, "the player: " + Why);
    Image = std::move(Edited);
    return true;
}

// None when the image's resources are unreadable or it has no BDATA. Miniflash only when the
// module's InternalName equals kMiniflashInternalName exactly. Any other module, including one
// whose own resources cannot be read, is Other.
EmbeddedControl FindEmbeddedControl(std::span<const uint8_t> Image) {
    std::vector<pe::Resource> Resources;
    if (!ReadImageResources(Image, &Resources)) return EmbeddedControl::None;
    auto Control = std::find_if(Resources.begin(), Resources.end(), IsBdata);
    if (Control == Resources.end()) return EmbeddedControl::None;
    std::vector<pe::Resource> ModuleResources;
    VersionBlock Root;
    std::u16string Name;
    if (ReadImageResources(Control->Data, &ModuleResources)) {
        auto Version = std::find_if(ModuleResources.begin(), ModuleResources.end(), IsVersion);
        if (Version != ModuleResources.end() && ReadVersionInfo(Version->Data, &Root) &&
            VersionString(Root, u"InternalName", &Name) && Name == kMiniflashInternalName) {
            return EmbeddedControl::Miniflash;
        }
    }
    return EmbeddedControl::Other;
}

// Searches the raw bytes of every type-24 resource for the text name="…" holding the player
// assembly name; any one match is enough.
bool IsTessalyPlayer(std::span<const uint8_t> Image) {
    std::vector<pe::Resource> Resources;
    if (!ReadImageResources(Image, &Resources)) return false;
    const std::string_view Needle = package::kPlayerAssemblyName.Text();
    const std::string Quoted = "name=\"" + std::string(Needle) + "\"";
    return std::any_of(Resources.begin(), Resources.end(), [&](const pe::Resource& R) {
        if (R.Type.IsName || R.Type.Id != kTypeManifest) return false;
        const std::string_view Text(reinterpret_cast<const char*>(R.Data.data()), R.Data.size());
        return Text.find(Quoted) != std::string_view::npos;
    });
}

// Only unreadable headers or an unreadable resource tree return false. A missing or malformed
// version resource just leaves those fields empty. A control module that fails CheckControlModule
// records its reason in ControlProblem instead of failing the call. Out is assigned only at the
// end.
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
        if (FileVersion(Root, &V)) Info.PlayerFileVersion = V;
        Info.VersionStrings = VersionStrings(Root);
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
