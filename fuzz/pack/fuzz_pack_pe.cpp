// tessaly-pack's PE editing over arbitrary bytes: headers, exports, the
// resource tree read and written back, the version resource, icons, the
// control check and the replacement of the resources.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "icon_file.h"
#include "pe_file.h"
#include "player_image.h"
#include "version_info.h"

namespace {

using namespace tessaly::pack;

// Files larger than this are skipped: the editor holds several copies.
constexpr size_t kMaxFile = 4u << 20;

void Check(bool Condition) {
    if (!Condition) __builtin_trap();
}

bool SameResources(const std::vector<pe::Resource>& A, const std::vector<pe::Resource>& B) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
        if (!(A[i].Type == B[i].Type) || !(A[i].Name == B[i].Name) || A[i].Language != B[i].Language ||
            A[i].Data != B[i].Data) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > kMaxFile) return 0;
    std::span<const uint8_t> file(Data, Size);

    // The same bytes as a version resource and as an icon file.
    VersionBlock root;
    if (ReadVersionInfo(file, &root)) {
        const auto written = WriteVersionInfo(root);
        VersionBlock again;
        Check(ReadVersionInfo(written, &again) && WriteVersionInfo(again) == written);
        SetVersionString(root, u"ProductName", u"x\u00E9");
    }
    std::vector<IconImage> images;
    std::string problem;
    const bool isIcon = ReadIconFile(file, &images, &problem);

    pe::Layout layout;
    if (!pe::ReadLayout(file, &layout, &problem)) return 0;
    std::vector<std::string> names;
    pe::ExportNames(file, layout, &names);
    FourPartVersion version;
    CheckControlModule(file, &version, &problem);
    ImageInfo info;
    DescribeImage(file, &info, &problem);

    std::vector<pe::Resource> resources;
    if (!pe::ReadResources(file, layout, &resources, &problem)) return 0;
    // A section built from the resources reads back as the same resources.
    pe::SortResources(resources);
    std::vector<uint8_t> image(file.begin(), file.end());
    if (pe::ReplaceResources(image, resources, &problem)) {
        pe::Layout edited;
        std::vector<pe::Resource> back;
        Check(pe::ReadLayout(image, &edited, &problem));
        Check(pe::ReadResources(image, edited, &back, &problem));
        Check(SameResources(back, resources));
        pe::UpdateChecksum(image, edited);
    }
    ImageEdits edits;
    edits.ControlAction = ImageEdits::Control::Replace;
    edits.ControlModule.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(Size, 64)));
    if (isIcon) edits.Icon = images;
    edits.VersionStrings = {{"ProductName", "T\xC3\xA9ssaly"}};
    std::vector<uint8_t> edited(file.begin(), file.end());
    ApplyImageEdits(edited, edits, &problem);
    std::vector<uint8_t> unsigned_(file.begin(), file.end());
    pe::StripCertificateTable(unsigned_, layout);
    return 0;
}
