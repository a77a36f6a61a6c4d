// tessaly-pack check: what in a catalog the player could not serve or read.
#include <algorithm>
#include <fstream>
#include <memory>
#include <ostream>

#include "catalog.h"
#include "catalog_checks.h"
#include "catalog_file.h"
#include "file_io.h"
#include "findings.h"
#include "json.h"
#include "paths.h"

namespace tessaly::pack {

namespace {

// The file's size, where the data starts, and where each stored file lies.
void CheckLayout(const CatalogFile& File, const std::string& Subject, unsigned CodePage, Findings& Found) {
    const package::Package& Package = File.Package;
    // The player cannot read a file of kMaxFileSize or more, so this is a problem, not a warning.
    if (File.Size >= package::kMaxFileSize) {
        Found.Problem(Subject, "the file is 2 GiB or more; the player cannot read it");
    }
    if (Package.Tail.DataStart > Package.DirectoryOffset)
        Found.Problem(Subject, "the data start lies past the directory");
    for (const auto& E : Package.Entries) {
        std::string Name = DisplayName(E.Name, CodePage);
        // Offset is widened to 64 bits before adding, so the sum cannot wrap and slip under
        // DirectoryOffset.
        if (uint64_t{E.Offset} + E.Size > Package.DirectoryOffset) {
            Found.Problem(Subject, "\"" + Name + "\" (offset " + std::to_string(E.Offset) + ", size " +
                                       std::to_string(E.Size) + ") does not lie before the directory");
        } else if (E.Offset < Package.Tail.DataStart) {
            Found.Warning(Subject, "\"" + Name + "\" starts before the package's data start");
        }
        // FindEntry returns the first entry with the same folded name. A later duplicate therefore
        // gets a different pointer and is warned about. Comparing pointers rather than names keeps
        // the first copy from being reported.
        if (FindEntry(Package.Entries, Name, CodePage) != &E) {
            Found.Warning(Subject, "\"" + Name + "\" repeats an earlier name; only the first is served");
        }
    }
}

// The stored files that lie before the directory, each read from the catalog on demand.
std::vector<PackageFile> StoredFiles(const std::string& Subject, const CatalogFile& File,
                                     const std::shared_ptr<std::ifstream>& In, unsigned CodePage) {
    std::vector<PackageFile> Files;
    for (const auto& E : File.Package.Entries) {
        // Entries that run past the directory are left out, and CheckLayout already reported them,
        // so no Read goes past the stored data.
        if (uint64_t{E.Offset} + E.Size > File.Package.DirectoryOffset) continue;
        const std::string Name = DisplayName(E.Name, CodePage);
        const uint64_t Offset = E.Offset;
        // Each lambda holds the shared stream and its own offset, so a file's Read stays usable
        // after this function returns.
        Files.push_back({Name, Subject + ": " + Name, E.Size, [In, Offset](size_t Count, std::vector<uint8_t>* Bytes) {
                             return ReadAt(*In, Offset, Bytes, Count);
                         }});
    }
    return Files;
}

// The player's image: what lies before the package.
bool ReadImage(std::ifstream& In, const CatalogFile& File, std::vector<uint8_t>* Image) {
    // The image ends at the earlier of DataStart and the directory, so a DataStart lying past the
    // directory cannot pull the directory into the image.
    const uint64_t End = std::min<uint64_t>(File.Package.Tail.DataStart, File.Package.DirectoryOffset);
    return ReadAt(In, 0, Image, static_cast<size_t>(End));
}

}  // namespace

int Check(const fs::path& Catalog, const CheckOptions& Options, Console& Io) {
    CatalogFile File;
    if (!ReadCatalogFileOrReport(Catalog, &File, Io)) return 1;
    const std::string Subject = Quote(Catalog);
    Findings Found(Io);
    // The stream is shared because every PackageFile reader made by StoredFiles keeps a reference
    // to it.
    auto In = std::make_shared<std::ifstream>(Catalog, std::ios::binary);
    std::vector<uint8_t> Image;
    if (!ReadImage(*In, File, &Image)) {
        Found.Problem(Subject, "cannot read the player's part");
    } else {
        CheckPlayerImage(Image, Subject, Found);
    }
    // The layout and package checks run even when the player part failed, so one run reports
    // everything found.
    CheckLayout(File, Subject, Options.CodePage, Found);
    CheckPackageFiles(StoredFiles(Subject, File, In, Options.CodePage), Subject, FindEmbeddedControl(Image),
                      Options.CodePage, Found);
    const bool Failed = Found.Fail(Options.Mode);
    if (Options.Form == Output::Json) {
        Io.Out << "{\"catalog\": " << JsonString(PathToUtf8(Catalog)) << ", \"ok\": " << (Failed ? "false" : "true")
               << ", \"files\": " << File.Package.Entries.size() << ", \"problems\": " << Found.Problems()
               << ", \"warnings\": " << Found.Warnings() << ",\n \"findings\": " << Found.Json() << "}\n";
    } else if (!Failed) {
        Io.Out << Subject << ": OK, " << Counted(File.Package.Entries.size(), "file")
               << (Found.Warnings() ? ", " + Found.Summary() : "") << "\n";
    } else {
        // With no problems, failure can only come from warnings under the chosen mode, hence the
        // --strict note.
        Io.Err << Subject << ": " << Found.Summary() << (Found.Problems() == 0 ? " (--strict fails on warnings)" : "")
               << "\n";
    }
    return Failed ? 1 : 0;
}

}  // namespace tessaly::pack
