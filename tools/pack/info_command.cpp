// tessaly-pack info: the player, its control, the package and the signature of a catalog.
#include <algorithm>
#include <fstream>
#include <optional>
#include <ostream>

#include "base/pe_image.h"
#include "catalog.h"
#include "catalog_file.h"
#include "file_io.h"
#include "findings.h"
#include "json.h"
#include "paths.h"
#include "player_image.h"

namespace tessaly::pack {

namespace {

// A missing version becomes empty text, so both the text and the JSON output print "" for it.
std::string VersionText(const std::optional<FourPartVersion>& Version) { return Version ? Version->Text() : ""; }

// What the control line says.
std::string ControlText(const ImageInfo& Info) {
    // The three cases are checked in order: no embedded control; a control whose version could not
    // be read, with ControlProblem giving the reason; and a readable version, flagged when it is
    // below kFullScreenControlVersion.
    if (!Info.HasControl) return "none: the installed control is used";
    if (!Info.ControlVersion) return "embedded, not usable: " + Info.ControlProblem;
    std::string Text = "embedded, product version " + Info.ControlVersion->Text();
    if (*Info.ControlVersion < kFullScreenControlVersion) {
        Text += " (older than " + kFullScreenControlVersion.Text() + ": the full-screen permission is never passed on)";
    }
    return Text;
}

void PrintPlayer(const ImageInfo& Info, std::ostream& Out) {
    Out << "\n  player: ";
    if (Info.PlayerVersion) {
        Out << "product version " << Info.PlayerVersion->Text() << ", file version "
            << VersionText(Info.PlayerFileVersion);
        for (const auto& [key, value] : Info.VersionStrings) Out << "\n    " << key << ": " << value;
    } else {
        Out << "no version resource";
    }
    Out << "\n  control: " << ControlText(Info);
}

void PrintPackage(const CatalogFile* File, const std::string& Problem, std::ostream& Out) {
    Out << "\n  package: ";
    if (File != nullptr) {
        uint64_t Stored = 0;
        // Stored counts only the entries' own sizes. The second figure is the whole span from
        // Tail.DataStart to End.
        for (const auto& E : File->Package.Entries) Stored += E.Size;
        Out << Counted(File->Package.Entries.size(), "file") << ", " << Stored << " bytes stored, "
            << (File->Package.End - File->Package.Tail.DataStart) << " bytes in all";
    } else {
        Out << "none (" << Problem << ")";
    }
}

void PrintJson(const std::string& Catalog, const ImageInfo& Info, const CatalogFile* File,
               const pe::CertificateTable* Signature, std::ostream& Out) {
    // The JSON is written by hand in the same shape as the text output. Missing versions are "",
    // and a missing package or signature is null.
    Out << "{\"catalog\": " << JsonString(Catalog)
        << ",\n \"player\": {\"productVersion\": " << JsonString(VersionText(Info.PlayerVersion))
        << ", \"fileVersion\": " << JsonString(VersionText(Info.PlayerFileVersion)) << ", \"strings\": {";
    for (size_t I = 0; I < Info.VersionStrings.size(); ++I) {
        Out << (I ? ", " : "") << JsonString(Info.VersionStrings[I].first) << ": "
            << JsonString(Info.VersionStrings[I].second);
    }
    Out << "}},\n \"control\": {\"embedded\": " << (Info.HasControl ? "true" : "false")
        << ", \"productVersion\": " << JsonString(VersionText(Info.ControlVersion))
        << ", \"problem\": " << JsonString(Info.ControlProblem) << "},\n \"package\": ";
    if (File != nullptr) {
        // The same sums as PrintPackage, so the text and JSON forms report the same numbers.
        uint64_t Stored = 0;
        for (const auto& E : File->Package.Entries) Stored += E.Size;
        Out << "{\"files\": " << File->Package.Entries.size() << ", \"storedBytes\": " << Stored
            << ", \"bytes\": " << (File->Package.End - File->Package.Tail.DataStart) << "}";
    } else {
        Out << "null";
    }
    Out << ",\n \"signature\": ";
    if (Signature != nullptr) {
        Out << "{\"bytes\": " << Signature->Size << "}";
    } else {
        Out << "null";
    }
    Out << "}\n";
}

}  // namespace

int Info(const fs::path& Catalog, Output Form, Console& Io) {
    const std::string QuotedCatalog = Quote(Catalog);
    std::error_code Error;
    // The size is taken by path and the stream is opened separately; if either fails, the command
    // says "cannot open" and returns 1.
    const uint64_t Size = fs::file_size(Catalog, Error);
    std::ifstream In(Catalog, std::ios::binary);
    if (Error || !In) {
        Io.Err << QuotedCatalog << ": cannot open\n";
        return 1;
    }
    CatalogFile File;
    std::string Problem;
    // A file without a readable package is still described as a player; Problem keeps the reason
    // for the package line.
    const bool HasPackage = ReadCatalogFile(Catalog, &File, &Problem);
    // The image is what lies before the package (or the signature, or the file's end).
    uint64_t ImageEnd =
        HasPackage ? std::min<uint64_t>(File.Package.Tail.DataStart, File.Package.DirectoryOffset) : Size;
    std::vector<uint8_t> Head;
    // Only the first kHeadProbeSize bytes are read (or the whole file, if it is shorter), which is
    // enough to locate the certificate table.
    if (!ReadAt(In, 0, &Head, static_cast<size_t>(std::min<uint64_t>(Size, pe::kHeadProbeSize)))) {
        Io.Err << QuotedCatalog << ": cannot read\n";
        return 1;
    }
    pe::CertificateTable Table;
    const bool Signed = pe::FindCertificateTable(Head, Size, &Table);
    // With a package, the package's start already ends the image. Without one, a signature
    // appended to the player is cut off, so DescribeImage sees only the executable's bytes.
    if (!HasPackage && Signed) ImageEnd = Table.Offset;
    std::vector<uint8_t> Image;
    ImageInfo Info;
    // The whole image is read into memory. A failed read and a rejected image both end with status
    // 1.
    if (!ReadAt(In, 0, &Image, static_cast<size_t>(ImageEnd)) || !DescribeImage(Image, &Info, &Problem)) {
        Io.Err << QuotedCatalog << ": not a player executable: " << Problem << "\n";
        return 1;
    }
    // JSON mode prints and returns before any text is written, so the two forms never mix.
    if (Form == Output::Json) {
        PrintJson(QuotedCatalog, Info, HasPackage ? &File : nullptr, Signed ? &Table : nullptr, Io.Out);
        return 0;
    }
    Io.Out << QuotedCatalog;
    PrintPlayer(Info, Io.Out);
    PrintPackage(HasPackage ? &File : nullptr, Problem, Io.Out);
    Io.Out << "\n  signature: ";
    if (Signed) {
        // Only the certificate table's size is reported; nothing here checks the signature itself.
        Io.Out << "present (" << Table.Size << " bytes)";
    } else {
        Io.Out << "none";
    }
    Io.Out << "\n";
    return 0;
}

}  // namespace tessaly::pack
