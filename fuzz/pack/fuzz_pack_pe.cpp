// tessaly-pack's PE editing over arbitrary bytes: headers, exports, the
// resource tree read and written back, the version resource, icons, the
// control check, the replacement of the resources, the embedded control and
// the player's manifest, and the signature stripping.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "icon_file.h"
#include "pe_edit.h"
#include "player_image.h"
#include "version_info.h"

namespace {

using namespace tessaly::pack;
namespace pe = tessaly::pe;

// Files larger than this are skipped: the editor holds several copies.
constexpr size_t kMaxFile = 4u << 20;

void Check(bool Condition) {
    if (!Condition) __builtin_trap();
}

bool SameResources(const std::vector<pe::Resource>& A, const std::vector<pe::Resource>& B) {
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); ++I) {
        if (!(A[I].Type == B[I].Type) || !(A[I].Name == B[I].Name) || A[I].Language != B[I].Language ||
            A[I].Data != B[I].Data) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > kMaxFile) return 0;
    std::span<const uint8_t> File(Data, Size);

    // The same bytes as a version resource and as an icon file.
    VersionBlock Root;
    if (ReadVersionInfo(File, &Root)) {
        const auto Written = WriteVersionInfo(Root);
        VersionBlock Again;
        Check(ReadVersionInfo(Written, &Again) && WriteVersionInfo(Again) == Written);
        SetVersionString(Root, u"ProductName", u"x\u00E9");
    }
    std::vector<IconImage> Images;
    std::string Problem;
    const bool IsIcon = ReadIconFile(File, &Images, &Problem);

    pe::FileLayout Layout;
    if (!pe::ReadFileLayout(File, &Layout, &Problem)) return 0;
    std::vector<std::string> Names;
    pe::ExportNames(File, Layout, &Names);
    FourPartVersion Version;
    CheckControlModule(File, &Version, &Problem);
    ImageInfo Info;
    DescribeImage(File, &Info, &Problem);

    std::vector<pe::Resource> Resources;
    if (!pe::ReadResources(File, Layout, &Resources, &Problem)) return 0;
    // A section built from the resources reads back as the same resources.
    pe_edit::SortResources(Resources);
    std::vector<uint8_t> Image(File.begin(), File.end());
    if (pe_edit::ReplaceResources(Image, Resources, &Problem)) {
        pe::FileLayout Edited;
        std::vector<pe::Resource> Back;
        Check(pe::ReadFileLayout(Image, &Edited, &Problem));
        Check(pe::ReadResources(Image, Edited, &Back, &Problem));
        Check(SameResources(Back, Resources));
        pe_edit::UpdateChecksum(Image, Edited);
    }
    ImageEdits Edits;
    Edits.ControlAction = ImageEdits::Control::Replace;
    Edits.ControlModule.assign(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(Size, 64)));
    if (IsIcon) Edits.Icon = Images;
    Edits.VersionStrings = {{"ProductName", "T\xC3\xA9ssaly"}};
    std::vector<uint8_t> Edited(File.begin(), File.end());
    ApplyImageEdits(Edited, Edits, &Problem);
    FindEmbeddedControl(File);
    IsTessalyPlayer(File);
    // A refused certificate table leaves the file as it was.
    std::vector<uint8_t> Unsigned(File.begin(), File.end());
    if (pe_edit::StripCertificateTable(Unsigned, Layout, &Problem) == pe_edit::StripResult::Refused) {
        Check(std::equal(Unsigned.begin(), Unsigned.end(), File.begin(), File.end()));
    }
    return 0;
}
