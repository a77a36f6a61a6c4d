/*
 * Reads .ico files into IconImage records and rebuilds an executable's icon resources from them.
 * ReadIconFile checks the 6-byte header and each 16-byte directory entry, then copies each image's
 * bytes. ReplaceMainIcon removes the first group icon and the icons only that group listed. It
 * then writes a new group whose 14-byte entries end in an icon identifier instead of a file
 * offset, and adds one icon resource for each image. GroupIconIds reads those identifiers back
 * from a group's bytes.
 */
#include "icon_file.h"

#include <algorithm>
#include <set>

#include "base/checked.h"
#include "base/little_endian.h"

namespace tessaly::pack {

namespace {

constexpr uint16_t kMaxImages = 1024;
constexpr size_t kDirectoryHeader = 6, kFileEntry = 16, kGroupEntry = 14;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Stores the reason and returns false, so each failure path is a single return statement.
bool Fail(std::string* Problem, std::string Text) {
    *Problem = std::move(Text);
    return false;
}

// Little-endian, low byte first: Put16(Out, 0x1234) appends 0x34, then 0x12.
void Put16(std::vector<uint8_t>& Out, uint16_t Value) {
    Out.push_back(static_cast<uint8_t>(Value));
    Out.push_back(static_cast<uint8_t>(Value >> 8));
}

void Put32(std::vector<uint8_t>& Out, uint32_t Value) {
    Put16(Out, static_cast<uint16_t>(Value));
    Put16(Out, static_cast<uint16_t>(Value >> 16));
}

}  // namespace

bool ReadIconFile(std::span<const uint8_t> Bytes, std::vector<IconImage>* Out, std::string* Problem) {
    // The header must be reserved word 0 and type 1 (icon); anything else, or fewer than 6 bytes,
    // is not an icon file.
    if (Bytes.size() < kDirectoryHeader || LoadLE16(Bytes.data()) != 0 || LoadLE16(Bytes.data() + 2) != 1) {
        return Fail(Problem, "not an icon file (.ico)");
    }
    const uint16_t Count = LoadLE16(Bytes.data() + 4);
    if (Count == 0) return Fail(Problem, "the icon file holds no image");
    if (Count > kMaxImages) return Fail(Problem, "the icon file holds more than 1024 images");
    // The whole directory must fit: with Count 3, bytes 6 up to 6 + 3 * 16 = 54 must lie inside
    // the file.
    if (!RangeInside(kDirectoryHeader, uint64_t{Count} * kFileEntry, Bytes.size())) {
        return Fail(Problem, "the icon file's directory is cut short");
    }
    std::vector<IconImage> Images;
    for (uint16_t I = 0; I < Count; ++I) {
        const size_t Entry = kDirectoryHeader + size_t{I} * kFileEntry;
        IconImage Image;
        Image.Width = Bytes[Entry];
        Image.Height = Bytes[Entry + 1];
        Image.Colors = Bytes[Entry + 2];
        Image.Planes = LoadLE16(Bytes.data() + Entry + 4);
        Image.BitCount = LoadLE16(Bytes.data() + Entry + 6);
        const uint32_t Size = LoadLE32(Bytes.data() + Entry + 8), Offset = LoadLE32(Bytes.data() + Entry + 12);
        // Offset and Size come from the file itself, so the range is checked before subspan uses
        // them.
        if (!RangeInside(Offset, Size, Bytes.size())) {
            return Fail(Problem, "image " + std::to_string(I + 1) + " of the icon file lies outside it");
        }
        auto Data = Bytes.subspan(Offset, Size);
        // A PNG starts with the 8-byte signature; any other image must start with a 40-byte
        // BITMAPINFOHEADER, whose first field (its own size) is 40.
        const bool Png = Size >= sizeof kPngSignature && std::equal(Data.begin(), Data.begin() + 8, kPngSignature);
        if (!Png && (Size < 40 || LoadLE32(Data.data()) != 40)) {
            return Fail(Problem, "image " + std::to_string(I + 1) + " of the icon file is neither a bitmap nor a PNG");
        }
        Image.Data.assign(Data.begin(), Data.end());
        Images.push_back(std::move(Image));
    }
    *Out = std::move(Images);
    return true;
}

std::vector<uint16_t> GroupIconIds(std::span<const uint8_t> Group) {
    std::vector<uint16_t> Ids;
    // A short group yields no identifiers rather than an error. The loop also stops at the last
    // whole entry, so a Count larger than the data is cut down.
    if (Group.size() < kDirectoryHeader) return Ids;
    const uint16_t Count = LoadLE16(Group.data() + 4);
    for (size_t I = 0; I < Count && kDirectoryHeader + (I + 1) * kGroupEntry <= Group.size(); ++I) {
        Ids.push_back(LoadLE16(Group.data() + kDirectoryHeader + I * kGroupEntry + 12));
    }
    return Ids;
}

bool ReplaceMainIcon(std::vector<pe::Resource>& Resources, const std::vector<IconImage>& Images) {
    // A copy taken before any change. It is restored when identifiers run out, so the caller gets
    // Resources back unchanged.
    std::vector<pe::Resource> Kept = Resources;
    // Sorting first makes the main group the first one in directory order.
    pe_edit::SortResources(Resources);
    auto IsGroup = [](const pe::Resource& R) { return !R.Type.IsName && R.Type.Id == pe::kTypeGroupIcon; };
    auto IsIcon = [](const pe::Resource& R) { return !R.Type.IsName && R.Type.Id == pe::kTypeIcon; };
    auto Main = std::find_if(Resources.begin(), Resources.end(), IsGroup);

    pe::Resource Group;
    if (Main != Resources.end()) {
        Group = *Main;
        // The icons the old group listed go, unless another group lists them too.
        const std::vector<uint16_t> Listed = GroupIconIds(Main->Data);
        // Old starts with every icon the old group listed. Identifiers that any other group lists
        // are then taken out, so only icons used by the replaced group alone are deleted.
        std::set<uint16_t> Old(Listed.begin(), Listed.end());
        for (auto It = Resources.begin(); It != Resources.end(); ++It) {
            if (It != Main && IsGroup(*It)) {
                for (uint16_t Id : GroupIconIds(It->Data)) Old.erase(Id);
            }
        }
        Resources.erase(Main);
        std::erase_if(Resources,
                      [&](const pe::Resource& R) { return IsIcon(R) && !R.Name.IsName && Old.count(R.Name.Id); });
    } else {
        // With no group, group 1 is created in the version resource's language, or language 0 when
        // there is no version resource.
        Group.Type = pe::ResourceId::Number(pe::kTypeGroupIcon);
        Group.Name = pe::ResourceId::Number(1);
        auto Version = std::find_if(Resources.begin(), Resources.end(), [](const pe::Resource& R) {
            return !R.Type.IsName && R.Type.Id == pe::kTypeVersion;
        });
        Group.Language = Version != Resources.end() ? Version->Language : 0;
    }

    // Identifiers freed by the removal above are not in Taken, so the new icons reuse them first.
    std::set<uint16_t> Taken;
    for (const auto& R : Resources) {
        if (IsIcon(R) && !R.Name.IsName) Taken.insert(R.Name.Id);
    }
    Group.Data.clear();
    // Group header: reserved 0, type 1, then the number of images.
    Put16(Group.Data, 0);
    Put16(Group.Data, 1);
    Put16(Group.Data, static_cast<uint16_t>(Images.size()));
    uint32_t Next = 1;
    for (const auto& Image : Images) {
        while (Taken.count(static_cast<uint16_t>(Next)) && Next <= 0xFFFF) ++Next;
        // Past 0xFFFF no 16-bit identifier is left; the original resources come back from Kept.
        if (Next > 0xFFFF) {
            Resources = std::move(Kept);
            return false;
        }
        Taken.insert(static_cast<uint16_t>(Next));
        Group.Data.push_back(Image.Width);
        Group.Data.push_back(Image.Height);
        Group.Data.push_back(Image.Colors);
        Group.Data.push_back(0);
        Put16(Group.Data, Image.Planes);
        Put16(Group.Data, Image.BitCount);
        Put32(Group.Data, static_cast<uint32_t>(Image.Data.size()));
        Put16(Group.Data, static_cast<uint16_t>(Next));
        // Each new icon takes the group's language and code page.
        Resources.push_back({pe::ResourceId::Number(pe::kTypeIcon), pe::ResourceId::Number(static_cast<uint16_t>(Next)),
                             Group.Language, Group.CodePage, Image.Data});
    }
    Resources.push_back(std::move(Group));
    // Sorted again so the added entries sit in directory order.
    pe_edit::SortResources(Resources);
    return true;
}

}  // namespace tessaly::pack
