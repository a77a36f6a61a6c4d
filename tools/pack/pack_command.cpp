// tessaly-pack pack: a catalog made of a player and the files to store.
#include <algorithm>
#include <fstream>
#include <ostream>

#include "catalog.h"
#include "catalog_checks.h"
#include "catalog_file.h"
#include "file_io.h"
#include "findings.h"
#include "inputs.h"
#include "package/catalog_names.h"
#include "package/format.h"
#include "paths.h"
#include "prepare_player.h"

namespace tessaly::pack {

namespace {

// Reads the player's image, which the catalog starts with: the whole file,
// or what precedes the package it already carries (stripped only with
// --replace, and only when it is consistent). Player stays open until the
// catalog is in place.
bool ReadPlayerImage(const PackOptions& Options, std::ifstream& Player, std::vector<uint8_t>* Image, Console& Io) {
    const std::string Quoted = Quote(Options.Player);
    Player.open(Options.Player, std::ios::binary);
    std::error_code Error;
    uint64_t Size = fs::file_size(Options.Player, Error);
    if (!Player || Error) {
        Io.Err << Quoted << ": cannot open the player\n";
        return false;
    }
    CatalogFile Existing;
    std::string Problem;
    if (ReadCatalogFile(Options.Player, &Existing, &Problem)) {
        const package::Package& Package = Existing.Package;
        if (!Options.Replace) {
            Io.Err << Quoted << ": already carries a package of " << Package.Entries.size()
                   << " files (use --replace to strip it first)\n";
            return false;
        }
        // Only a consistent package is stripped: its data start must be where
        // its first stored file begins (or its directory, when it has none).
        uint64_t FirstByte = Package.DirectoryOffset;
        for (const auto& Entry : Package.Entries) FirstByte = std::min<uint64_t>(FirstByte, Entry.Offset);
        if (Package.Tail.DataStart != FirstByte) {
            Io.Err << Quoted << ": the package's data start (" << Package.Tail.DataStart
                   << ") is not where its stored files begin (" << FirstByte << "); cannot strip it\n";
            return false;
        }
        Size = Package.Tail.DataStart;
    }
    if (!ReadAt(Player, 0, Image, static_cast<size_t>(Size))) {
        Io.Err << Quoted << ": cannot read the player\n";
        return false;
    }
    return true;
}

// The catalog's size: the image, the stored files, the directory and the
// footer; false, saying so, when the player could not read a catalog that large.
bool CatalogSize(const PackOptions& Options, uint64_t ImageSize, const std::vector<StoredInput>& Inputs,
                 uint64_t* Total, Console& Io) {
    *Total = ImageSize + Inputs.size() * package::kEntrySize + package::kFooterSize;
    for (const auto& Input : Inputs) *Total += Input.Size;
    if (*Total >= package::kMaxFileSize) {
        Io.Err << Quote(Options.Output) << ": the catalog would be " << *Total
               << " bytes; the player reads catalogs below 2 GiB\n";
        return false;
    }
    return true;
}

// Writes the catalog into Out: the image, the stored files (with a progress
// line), the directory and the footer. False with the reason in Problem.
bool WritePackage(std::ofstream& Out, const std::vector<uint8_t>& Image, const std::vector<StoredInput>& Inputs,
                  uint64_t Total, const PackOptions& Options, Console& Io, std::string* Problem) {
    Out.write(reinterpret_cast<const char*>(Image.data()), static_cast<std::streamsize>(Image.size()));
    if (!Out) {
        *Problem = Quote(Options.Output) + ": cannot write the catalog";
        return false;
    }
    std::vector<char> Buffer(kCopyBlock);
    std::vector<package::Entry> Entries;
    uint64_t Written = Image.size();
    for (size_t I = 0; I < Inputs.size(); ++I) {
        const auto& Input = Inputs[I];
        std::ifstream In(Input.Source, std::ios::binary);
        if (!In || !CopyBytes(In, Out, Input.Size, Buffer)) {
            *Problem = Quote(Input.Source) + ": cannot read the file (did it change while packing?)";
            return false;
        }
        Entries.push_back({Input.Stored, static_cast<uint32_t>(Written), static_cast<uint32_t>(Input.Size)});
        Written += Input.Size;
        if (Io.Progress) {
            Io.Err << "\rpacking: " << (I + 1) << "/" << Inputs.size() << " files, " << (Written * 100 / Total) << "%"
                   << std::flush;
        }
    }
    if (Io.Progress) Io.Err << "\n";
    for (const auto& Entry : Entries) {
        auto Bytes = package::EncodeEntry(Entry);
        Out.write(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
    }
    auto Footer = package::EncodeFooter(static_cast<uint32_t>(Entries.size()), static_cast<uint32_t>(Image.size()));
    Out.write(reinterpret_cast<const char*>(Footer.data()), Footer.size());
    Out.close();
    if (!Out) {
        *Problem = Quote(Options.Output) + ": cannot write the catalog";
        return false;
    }
    return true;
}

// Writes the catalog beside the output and renames it at the end: never a
// half catalog. The player is closed before the rename, which may replace it.
int WriteCatalog(const PackOptions& Options, const std::vector<uint8_t>& Image, const std::vector<StoredInput>& Inputs,
                 uint64_t Total, bool Checksum, std::ifstream& Player, Console& Io) {
    fs::path Temporary = Options.Output;
    Temporary += ".partial";
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    if (!Out) {
        Io.Err << Quote(Options.Output) << ": cannot create the catalog\n";
        return 1;
    }
    std::error_code Error;
    auto Fail = [&](const std::string& Message) {
        Out.close();
        fs::remove(Temporary, Error);
        Io.Err << Message << "\n";
        if (Io.Progress) Io.Err.flush();
        return 1;
    };
    std::string Problem;
    if (!WritePackage(Out, Image, Inputs, Total, Options, Io, &Problem)) return Fail(Problem);
    if (Checksum && !WriteCatalogChecksum(Temporary, Image)) {
        return Fail(Quote(Options.Output) + ": cannot write the checksum");
    }
    const auto Permissions = fs::status(Options.Player).permissions();
    Player.close();  // Windows renames nothing over a file still open
    fs::rename(Temporary, Options.Output, Error);
    if (Error) return Fail(Quote(Options.Output) + ": cannot write the catalog: " + Error.message());
    fs::permissions(Options.Output, Permissions, Error);
    Io.Out << Quote(Options.Output) << ": " << Inputs.size() << " files, " << Total << " bytes\n";
    return 0;
}

// The inputs as the checks read them: each file from its source.
std::vector<PackageFile> InputFiles(const std::vector<StoredInput>& Inputs) {
    std::vector<PackageFile> Files;
    for (const auto& Input : Inputs) {
        const fs::path Source = Input.Source;
        Files.push_back({Input.Name, Quote(Source), Input.Size, [Source](size_t Count, std::vector<uint8_t>* Bytes) {
                             std::ifstream In(Source, std::ios::binary);
                             return ReadAt(In, 0, Bytes, Count);
                         }});
    }
    return Files;
}

// What messages about the package as a whole name: the input, or the inputs.
std::string InputsSubject(const PackOptions& Options) {
    std::string Subject;
    for (const auto& Input : Options.Inputs) Subject += (Subject.empty() ? "" : ", ") + Quote(Input);
    return Subject;
}

}  // namespace

int Pack(const PackOptions& Options, Console& Io) {
    CheckVersionInfoArguments(Options);
    std::ifstream Player;
    std::vector<uint8_t> Image;
    if (!ReadPlayerImage(Options, Player, &Image, Io)) return 1;
    Findings Found(Io);
    CheckPlayerImage(Image, Quote(Options.Player), Found);
    if (Found.Problems() > 0) return 1;
    bool Checksum = false;
    if (!PreparePlayer(Options, Image, &Checksum, Found, Io)) return 1;
    std::vector<StoredInput> Inputs;
    if (!CollectInputs(Options, &Inputs, Io) || !NameInputs(Options.CodePage, Inputs, Io)) return 1;
    if (Inputs.empty()) {
        Found.Problem(InputsSubject(Options), "no files to store; a catalog needs at least " +
                                                  std::string(package::kMainMovieName.Text()) + " and " +
                                                  std::string(package::kConfigurationName.Text()));
    } else {
        CheckPackageFiles(InputFiles(Inputs), InputsSubject(Options), FindEmbeddedControl(Image), Options.CodePage,
                          Found);
    }
    if (Found.Fail(Options.Mode)) {
        Io.Err << Quote(Options.Output) << ": not written: " << Found.Summary()
               << (Found.Problems() == 0 ? " (--strict fails on warnings)" : "") << "\n";
        return 1;
    }
    uint64_t Total = 0;
    if (!CatalogSize(Options, Image.size(), Inputs, &Total, Io)) return 1;
    return WriteCatalog(Options, Image, Inputs, Total, Checksum, Player, Io);
}

}  // namespace tessaly::pack
