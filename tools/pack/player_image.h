// The player's image as tessaly-pack edits it: the Flash control module in
// resource "BDATA" of type "BIN", the main icon and the version strings; and
// what `info` tells about an image. Portable.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "icon_file.h"
#include "version_info.h"

namespace tessaly::pack {

// A module older than this never gets the full-screen permission passed on.
inline constexpr FourPartVersion kFullScreenControlVersion = {{9, 0, 28, 0}};

// Checks that Module is a 32-bit x86 DLL exporting DllGetClassObject with a
// version resource; its product version goes to Version. False with the
// reason in Problem.
bool CheckControlModule(std::span<const uint8_t> Module, FourPartVersion* Version, std::string* Problem);

// The version strings --version-info may set. FileVersion and ProductVersion
// written as up to four numbers ("1.2.3.4") set the binary versions too,
// which the system's file properties and installers compare.
inline constexpr const char* kEditableVersionKeys[] = {
    "ProductName",    "FileDescription",  "CompanyName",  "LegalCopyright", "FileVersion",
    "ProductVersion", "OriginalFilename", "InternalName", "Comments",       "LegalTrademarks"};
bool IsEditableVersionKey(const std::string& Key);
// "ProductName, FileDescription, ..." for messages.
std::string EditableVersionKeyList();

struct ImageEdits {
    enum class Control { Keep, Replace, Remove } ControlAction = Control::Keep;
    std::vector<uint8_t> ControlModule;                               // for Replace
    std::optional<std::vector<IconImage>> Icon;                       // the new main icon
    std::vector<std::pair<std::string, std::string>> VersionStrings;  // key, value (UTF-8)
    bool Any() const { return ControlAction != Control::Keep || Icon || !VersionStrings.empty(); }
};

// Applies the edits to a PE image (one without certificate table or
// package); false with the reason in Problem, the image then unchanged.
bool ApplyImageEdits(std::vector<uint8_t>& Image, const ImageEdits& Edits, std::string* Problem);

// The Flash control module a player carries, as far as the checks tell them
// apart: miniflash names itself so in its version strings (InternalName).
enum class EmbeddedControl { None, Miniflash, Other };
inline constexpr char16_t kMiniflashInternalName[] = u"miniflash";

// The control in the image's resource "BDATA"; None also when the image's
// resources cannot be read.
EmbeddedControl FindEmbeddedControl(std::span<const uint8_t> Image);

// Whether the image's manifest names Tessaly's player as its assembly.
bool IsTessalyPlayer(std::span<const uint8_t> Image);

struct ImageInfo {
    std::optional<FourPartVersion> PlayerVersion;                     // the fixed product version
    std::optional<FourPartVersion> PlayerFileVersion;                 // the fixed file version
    std::vector<std::pair<std::string, std::string>> VersionStrings;  // of the first string table, UTF-8
    bool HasControl = false;
    std::optional<FourPartVersion> ControlVersion;  // when the module has a readable version
    std::string ControlProblem;                     // why the embedded module would not be accepted
};

// What the image's resources say; false with the reason in Problem when
// the headers or the resource tree cannot be read.
bool DescribeImage(std::span<const uint8_t> Image, ImageInfo* Out, std::string* Problem);

}  // namespace tessaly::pack
