#include "icon_file.h"

#include <algorithm>
#include <set>

#include "base/checked.h"

namespace tessaly::pack {

namespace {

using pe::Read16;
using pe::Read32;

constexpr uint16_t kMaxImages = 1024;
constexpr size_t kDirectoryHeader = 6, kFileEntry = 16, kGroupEntry = 14;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool Fail(std::string* Problem, std::string Text) {
    *Problem = std::move(Text);
    return false;
}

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
    if (Bytes.size() < kDirectoryHeader || Read16(Bytes, 0) != 0 || Read16(Bytes, 2) != 1) {
        return Fail(Problem, "not an icon file (.ico)");
    }
    const uint16_t count = Read16(Bytes, 4);
    if (count == 0) return Fail(Problem, "the icon file holds no image");
    if (count > kMaxImages) return Fail(Problem, "the icon file holds more than 1024 images");
    if (!RangeInside(kDirectoryHeader, uint64_t{count} * kFileEntry, Bytes.size())) {
        return Fail(Problem, "the icon file's directory is cut short");
    }
    std::vector<IconImage> images;
    for (uint16_t i = 0; i < count; ++i) {
        const size_t entry = kDirectoryHeader + size_t{i} * kFileEntry;
        IconImage image;
        image.Width = Bytes[entry];
        image.Height = Bytes[entry + 1];
        image.Colors = Bytes[entry + 2];
        image.Planes = Read16(Bytes, entry + 4);
        image.BitCount = Read16(Bytes, entry + 6);
        const uint32_t size = Read32(Bytes, entry + 8), offset = Read32(Bytes, entry + 12);
        if (!RangeInside(offset, size, Bytes.size())) {
            return Fail(Problem, "image " + std::to_string(i + 1) + " of the icon file lies outside it");
        }
        auto data = Bytes.subspan(offset, size);
        const bool png = size >= sizeof kPngSignature && std::equal(data.begin(), data.begin() + 8, kPngSignature);
        if (!png && (size < 40 || Read32(data, 0) != 40)) {
            return Fail(Problem, "image " + std::to_string(i + 1) + " of the icon file is neither a bitmap nor a PNG");
        }
        image.Data.assign(data.begin(), data.end());
        images.push_back(std::move(image));
    }
    *Out = std::move(images);
    return true;
}

std::vector<uint16_t> GroupIconIds(std::span<const uint8_t> Group) {
    std::vector<uint16_t> ids;
    if (Group.size() < kDirectoryHeader) return ids;
    const uint16_t count = Read16(Group, 4);
    for (size_t i = 0; i < count && kDirectoryHeader + (i + 1) * kGroupEntry <= Group.size(); ++i) {
        ids.push_back(Read16(Group, kDirectoryHeader + i * kGroupEntry + 12));
    }
    return ids;
}

bool ReplaceMainIcon(std::vector<pe::Resource>& Resources, const std::vector<IconImage>& Images) {
    std::vector<pe::Resource> kept = Resources;
    pe::SortResources(Resources);
    auto isGroup = [](const pe::Resource& r) { return !r.Type.IsName && r.Type.Id == pe::kTypeGroupIcon; };
    auto isIcon = [](const pe::Resource& r) { return !r.Type.IsName && r.Type.Id == pe::kTypeIcon; };
    auto main = std::find_if(Resources.begin(), Resources.end(), isGroup);

    pe::Resource group;
    if (main != Resources.end()) {
        group = *main;
        // The icons the old group listed go, unless another group lists them too.
        const std::vector<uint16_t> listed = GroupIconIds(main->Data);
        std::set<uint16_t> old(listed.begin(), listed.end());
        for (auto it = Resources.begin(); it != Resources.end(); ++it) {
            if (it != main && isGroup(*it)) {
                for (uint16_t id : GroupIconIds(it->Data)) old.erase(id);
            }
        }
        Resources.erase(main);
        std::erase_if(Resources,
                      [&](const pe::Resource& r) { return isIcon(r) && !r.Name.IsName && old.count(r.Name.Id); });
    } else {
        group.Type = pe::ResourceId::Number(pe::kTypeGroupIcon);
        group.Name = pe::ResourceId::Number(1);
        auto version = std::find_if(Resources.begin(), Resources.end(), [](const pe::Resource& r) {
            return !r.Type.IsName && r.Type.Id == pe::kTypeVersion;
        });
        group.Language = version != Resources.end() ? version->Language : 0;
    }

    std::set<uint16_t> taken;
    for (const auto& r : Resources) {
        if (isIcon(r) && !r.Name.IsName) taken.insert(r.Name.Id);
    }
    group.Data.clear();
    Put16(group.Data, 0);
    Put16(group.Data, 1);
    Put16(group.Data, static_cast<uint16_t>(Images.size()));
    uint32_t next = 1;
    for (const auto& image : Images) {
        while (taken.count(static_cast<uint16_t>(next)) && next <= 0xFFFF) ++next;
        if (next > 0xFFFF) {
            Resources = std::move(kept);
            return false;
        }
        taken.insert(static_cast<uint16_t>(next));
        group.Data.push_back(image.Width);
        group.Data.push_back(image.Height);
        group.Data.push_back(image.Colors);
        group.Data.push_back(0);
        Put16(group.Data, image.Planes);
        Put16(group.Data, image.BitCount);
        Put32(group.Data, static_cast<uint32_t>(image.Data.size()));
        Put16(group.Data, static_cast<uint16_t>(next));
        Resources.push_back({pe::ResourceId::Number(pe::kTypeIcon), pe::ResourceId::Number(static_cast<uint16_t>(next)),
                             group.Language, group.CodePage, image.Data});
    }
    Resources.push_back(std::move(group));
    pe::SortResources(Resources);
    return true;
}

}  // namespace tessaly::pack
