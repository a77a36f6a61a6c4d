#include "prepare_player.h"

#include <array>
#include <fstream>
#include <ostream>
#include <span>

#include "base/little_endian.h"
#include "file_io.h"
#include "icon_file.h"
#include "paths.h"
#include "pe_edit.h"
#include "player_image.h"

namespace tessaly::pack {

namespace {

// Reads the player's PE headers, when it has any.
bool PlayerLayout(const std::vector<uint8_t>& Image, pe::FileLayout* Out) {
    std::string Ignored;
    return pe::ReadFileLayout(Image, Out, &Ignored);
}

// Loads what the options ask to put into the player: the control module, the icon, the version strings.
bool GatherEdits(const PackOptions& Options, ImageEdits* Edits, Console& Io) {
    if (Options.Control == "none") {
        Edits->ControlAction = ImageEdits::Control::Remove;
        Io.Out << "control: none embedded; the player uses the control installed on the system\n";
    } else if (!Options.Control.empty()) {
        const fs::path Module = PathFromUtf8(Options.Control);
        std::vector<uint8_t> Bytes;
        std::string Problem;
        FourPartVersion Version;
        if (!ReadWholeFile(Module, &Bytes)) {
            Io.Err << Quote(Module) << ": cannot read the control module\n";
            return false;
        }
        if (!CheckControlModule(Bytes, &Version, &Problem)) {
            Io.Err << Quote(Module) << ": not a Flash control module the player can use: " << Problem << "\n";
            return false;
        }
        Io.Out << "control: " << Quote(Module) << ", product version " << Version.Text() << "\n";
        if (Version < kFullScreenControlVersion) {
            Io.Err << Quote(Module) << ": warning: product version " << Version.Text() << " is older than "
                   << kFullScreenControlVersion.Text()
                   << "; the player never passes on the full-screen permission to it\n";
        }
        Edits->ControlAction = ImageEdits::Control::Replace;
        Edits->ControlModule = std::move(Bytes);
    }
    if (!Options.Icon.empty()) {
        std::vector<uint8_t> Bytes;
        std::vector<IconImage> Images;
        std::string Problem;
        if (!ReadWholeFile(Options.Icon, &Bytes)) {
            Io.Err << Quote(Options.Icon) << ": cannot read the icon\n";
            return false;
        }
        if (!ReadIconFile(Bytes, &Images, &Problem)) {
            Io.Err << Quote(Options.Icon) << ": " << Problem << "\n";
            return false;
        }
        Edits->Icon = std::move(Images);
    }
    for (const auto& Pair : Options.VersionInfo) {
        const size_t Equals = Pair.find('=');
        const std::string Key = Pair.substr(0, Equals);
        if (Equals == std::string::npos || !IsEditableVersionKey(Key)) {
            Io.Err << "--version-info " << Pair
                   << ": KEY=VALUE expected, KEY one of ProductName, FileDescription, CompanyName, LegalCopyright, "
                      "FileVersion, ProductVersion\n";
            return false;
        }
        Edits->VersionStrings.emplace_back(Key, Pair.substr(Equals + 1));
    }
    return true;
}

}  // namespace

bool PreparePlayer(const PackOptions& Options, std::vector<uint8_t>& Image, bool* Checksum, Console& Io) {
    const std::string Player = Quote(Options.Player);
    ImageEdits Edits;
    if (!GatherEdits(Options, &Edits, Io)) return false;
    pe::FileLayout Headers;
    if (!PlayerLayout(Image, &Headers)) {
        if (Edits.Any()) {
            Io.Err << Player << ": not a PE file; --control, --icon and --version-info need the player executable\n";
            return false;
        }
        return true;
    }
    const uint32_t OldChecksum = LoadLE32(Image.data() + Headers.ChecksumOffset);
    bool Changed = false;
    if (pe_edit::StripCertificateTable(Image, Headers)) {
        Io.Err << Player << ": the player was signed; its signature no longer fits the catalog and was removed "
               << "(sign the catalog after packing)\n";
        Changed = true;
    }
    std::string Problem;
    if (!ApplyImageEdits(Image, Edits, &Problem)) {
        Io.Err << Player << ": " << Problem << "\n";
        return false;
    }
    *Checksum = Changed || Edits.Any() || OldChecksum != 0;
    return true;
}

bool WriteCatalogChecksum(const fs::path& Catalog, const std::vector<uint8_t>& Image) {
    pe::FileLayout Headers;
    if (!PlayerLayout(Image, &Headers)) return false;
    std::fstream File(Catalog, std::ios::binary | std::ios::in | std::ios::out);
    pe_edit::Checksum Sum(Headers.ChecksumOffset);
    std::vector<char> Buffer(kCopyBlock);
    while (File) {
        File.read(Buffer.data(), static_cast<std::streamsize>(Buffer.size()));
        Sum.Add(std::span(reinterpret_cast<const uint8_t*>(Buffer.data()), static_cast<size_t>(File.gcount())));
    }
    File.clear();
    std::array<uint8_t, 4> Field{};
    StoreLE32(Field.data(), Sum.Finish());
    File.seekp(static_cast<std::streamoff>(Headers.ChecksumOffset));
    File.write(reinterpret_cast<const char*>(Field.data()), 4);
    return static_cast<bool>(File.flush());
}

}  // namespace tessaly::pack
