// tessaly-pack info: the player, its control, the package and the signature of a catalog.
#include <algorithm>
#include <fstream>
#include <ostream>

#include "base/pe_image.h"
#include "catalog.h"
#include "catalog_file.h"
#include "file_io.h"
#include "paths.h"
#include "player_image.h"

namespace tessaly::pack {

namespace {

void PrintPlayer(const ImageInfo& Info, std::ostream& Out) {
    Out << "\n  player: ";
    if (Info.PlayerVersion) {
        Out << "version " << Info.PlayerVersion->Text();
        if (!Info.ProductVersionText.empty()) {
            Out << " (ProductVersion \"" << Utf8FromUtf16(Info.ProductVersionText) << "\")";
        }
    } else {
        Out << "no version resource";
    }
    Out << "\n  control: ";
    if (!Info.HasControl) {
        Out << "none: the installed control is used";
    } else if (Info.ControlVersion) {
        Out << "embedded, product version " << Info.ControlVersion->Text();
        if (*Info.ControlVersion < kFullScreenControlVersion) {
            Out << " (older than " << kFullScreenControlVersion.Text()
                << ": the full-screen permission is never passed on)";
        }
    } else {
        Out << "embedded, not usable: " << Info.ControlProblem;
    }
}

void PrintPackage(const CatalogFile* File, const std::string& Problem, std::ostream& Out) {
    Out << "\n  package: ";
    if (File != nullptr) {
        uint64_t Stored = 0;
        for (const auto& E : File->Package.Entries) Stored += E.Size;
        Out << File->Package.Entries.size() << " files, " << Stored << " bytes stored, "
            << (File->Package.End - File->Package.Tail.DataStart) << " bytes in all";
    } else {
        Out << "none (" << Problem << ")";
    }
}

}  // namespace

int Info(const fs::path& Catalog, Console& Io) {
    const std::string QuotedCatalog = Quote(Catalog);
    std::error_code Error;
    const uint64_t Size = fs::file_size(Catalog, Error);
    std::ifstream In(Catalog, std::ios::binary);
    if (Error || !In) {
        Io.Err << QuotedCatalog << ": cannot open\n";
        return 1;
    }
    CatalogFile File;
    std::string Problem;
    const bool HasPackage = ReadCatalogFile(Catalog, &File, &Problem);
    // The image is what lies before the package (or the signature, or the file's end).
    uint64_t ImageEnd =
        HasPackage ? std::min<uint64_t>(File.Package.Tail.DataStart, File.Package.DirectoryOffset) : Size;
    std::vector<uint8_t> Head;
    if (!ReadAt(In, 0, &Head, static_cast<size_t>(std::min<uint64_t>(Size, pe::kHeadProbeSize)))) {
        Io.Err << QuotedCatalog << ": cannot read\n";
        return 1;
    }
    pe::CertificateTable Table;
    const bool Signed = pe::FindCertificateTable(Head, Size, &Table);
    if (!HasPackage && Signed) ImageEnd = Table.Offset;
    std::vector<uint8_t> Image;
    ImageInfo Info;
    if (!ReadAt(In, 0, &Image, static_cast<size_t>(ImageEnd)) || !DescribeImage(Image, &Info, &Problem)) {
        Io.Err << QuotedCatalog << ": not a player executable: " << Problem << "\n";
        return 1;
    }
    Io.Out << QuotedCatalog;
    PrintPlayer(Info, Io.Out);
    PrintPackage(HasPackage ? &File : nullptr, Problem, Io.Out);
    Io.Out << "\n  signature: ";
    if (Signed) {
        Io.Out << "present (" << Table.Size << " bytes)";
    } else {
        Io.Out << "none";
    }
    Io.Out << "\n";
    return 0;
}

}  // namespace tessaly::pack
