/*
 * Makes the player image ready for a catalog. It loads and checks the files the options name,
 * prints progress and warnings, strips any certificate table, applies the edits, and decides
 * whether the header checksum must be kept correct. The expected order is
 * CheckVersionInfoArguments on the options, then PreparePlayer on the image. Once the catalog file
 * is written, WriteCatalogChecksum computes the checksum over the whole file and patches it into
 * the header.
 */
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
    // The reason is dropped; each caller prints its own message.
    std::string Ignored;
    return pe::ReadFileLayout(Image, Out, &Ignored);
}

// Loads what the options ask to put into the player: the control module, the icon, the version strings.
bool GatherEdits(const PackOptions& Options, ImageEdits* Edits, Findings& Found, Console& Io) {
    // The literal "none" removes the embedded control; an empty option keeps whatever the player
    // carries.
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
        // An old module is only a warning; packing goes on.
        if (Version < kFullScreenControlVersion) {
            Found.Warning(Quote(Module), "product version " + Version.Text() + " is older than " +
                                             kFullScreenControlVersion.Text() +
                                             "; the player never passes on the full-screen permission to it");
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
        // Splits at the first '=', so "Comments=a=b" gives key "Comments" and value "a=b".
        Edits->VersionStrings.emplace_back(Pair.substr(0, Equals), Pair.substr(Equals + 1));
    }
    return true;
}

}  // namespace

// Throws on the first bad argument: one with no '=' or with a key outside kEditableVersionKeys.
void CheckVersionInfoArguments(const PackOptions& Options) {
    for (const auto& Pair : Options.VersionInfo) {
        const size_t Equals = Pair.find('=');
        if (Equals == std::string::npos || !IsEditableVersionKey(Pair.substr(0, Equals))) {
            throw UsageError{"--version-info " + Pair + ": KEY=VALUE expected, KEY one of " + EditableVersionKeyList()};
        }
    }
}

bool PreparePlayer(const PackOptions& Options, std::vector<uint8_t>& Image, bool* Checksum, Findings& Found,
                   Console& Io) {
    const std::string Player = Quote(Options.Player);
    ImageEdits Edits;
    // Every file is read and checked before the image is touched, so a bad option leaves Image
    // unchanged.
    if (!GatherEdits(Options, &Edits, Found, Io)) return false;
    pe::FileLayout Headers;
    if (!PlayerLayout(Image, &Headers)) {
        Io.Err << Player << ": not a PE file\n";
        return false;
    }
    // Read before any change: a nonzero value means the player carried a checksum that has to stay
    // correct.
    const uint32_t OldChecksum = LoadLE32(Image.data() + Headers.ChecksumOffset);
    bool Changed = false;
    std::string Problem;
    // The certificate table is stripped first, because ApplyImageEdits expects an image without
    // one. Refused stops with the reason it gives.
    switch (pe_edit::StripCertificateTable(Image, Headers, &Problem)) {
        case pe_edit::StripResult::Unsigned:
            break;
        case pe_edit::StripResult::Stripped:
            Io.Err << Player << ": the player was signed; its signature no longer fits the catalog and was removed "
                   << "(sign the catalog after packing)\n";
            Changed = true;
            break;
        case pe_edit::StripResult::Refused:
            Io.Err << Player << ": " << Problem << "\n";
            return false;
    }
    if (!ApplyImageEdits(Image, Edits, &Problem)) {
        Io.Err << Player << ": " << Problem << "\n";
        return false;
    }
    *Checksum = Changed || Edits.Any() || OldChecksum != 0;
    return true;
}

bool WriteCatalogChecksum(const fs::path& Catalog, const std::vector<uint8_t>& Image) {
    pe::FileLayout Headers;
    // The offset of the checksum field comes from Image's headers and is used unchanged as a
    // position in the catalog file.
    if (!PlayerLayout(Image, &Headers)) return false;
    std::fstream File(Catalog, std::ios::binary | std::ios::in | std::ios::out);
    pe_edit::Checksum Sum(Headers.ChecksumOffset);
    std::vector<char> Buffer(kCopyBlock);
    // Reads in kCopyBlock chunks until a read fails; the last, partial chunk is still summed
    // through gcount.
    while (File) {
        File.read(Buffer.data(), static_cast<std::streamsize>(Buffer.size()));
        Sum.Add(std::span(reinterpret_cast<const uint8_t*>(Buffer.data()), static_cast<size_t>(File.gcount())));
    }
    // Clears the end-of-file state left by the loop; otherwise the seek and the write would be
    // ignored.
    File.clear();
    std::array<uint8_t, 4> Field{};
    StoreLE32(Field.data(), Sum.Finish());
    File.seekp(static_cast<std::streamoff>(Headers.ChecksumOffset));
    File.write(reinterpret_cast<const char*>(Field.data()), 4);
    return static_cast<bool>(File.flush());
}

}  // namespace tessaly::pack
