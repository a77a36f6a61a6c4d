// tessaly-pack extract: writes stored files of a catalog into a folder.
#include <cerrno>
#include <fstream>
#include <system_error>
#include <map>
#include <ostream>

#include "catalog.h"
#include "catalog_file.h"
#include "file_io.h"
#include "paths.h"
#include "text.h"

namespace tessaly::pack {

namespace {

using package::Entry;

// The entries to extract: those named (each one the player would serve
// under that name), or every entry the player serves. Status becomes 1 for
// a name the package lacks.
std::vector<const Entry*> WantedEntries(const std::string& QuotedCatalog, const std::vector<Entry>& Entries,
                                        const std::vector<std::string>& Names, unsigned CodePage, int* Status,
                                        Console& Io) {
    std::vector<const Entry*> Wanted;
    if (Names.empty()) {
        std::map<std::u32string, bool> Seen;
        for (const auto& E : Entries) {
            if (Seen.emplace(FoldCase(DisplayName(E.Name, CodePage)), true).second) {
                Wanted.push_back(&E);
            } else {
                Io.Err << QuotedCatalog << ": \"" << DisplayName(E.Name, CodePage)
                       << "\" repeats an earlier name and is never served; skipped\n";
            }
        }
        return Wanted;
    }
    for (const auto& Name : Names) {
        const Entry* E = FindEntry(Entries, Name, CodePage);
        if (E == nullptr) {
            Io.Err << QuotedCatalog << ": no stored file named \"" << Name << "\"\n";
            *Status = 1;
        } else {
            Wanted.push_back(E);
        }
    }
    return Wanted;
}

// What ExtractEntry did: written, skipped (said why), or failed in a way
// that would fail every other file too (said why, with the system's reason).
enum class Extracted { Written, Skipped, Failed };

// The system's reason for the last failed file operation.
std::string SystemReason() { return std::error_code(errno, std::generic_category()).message(); }

// Writes one stored file under Target, unless its name or its place make that unsafe.
Extracted ExtractEntry(const std::string& QuotedCatalog, const CatalogFile& File, const Entry& E,
                       const fs::path& Target, unsigned CodePage, std::ifstream& In, std::vector<char>& Buffer,
                       Console& Io) {
    std::string Name = DisplayName(E.Name, CodePage);
    if (!SafeRelativeName(Name)) {
        Io.Err << QuotedCatalog << ": \"" << Name << "\" would be written outside " << Quote(Target) << "; skipped\n";
        return Extracted::Skipped;
    }
    if (uint64_t{E.Offset} + E.Size > File.Package.DirectoryOffset) {
        Io.Err << QuotedCatalog << ": \"" << Name << "\" extends past the stored data; skipped\n";
        return Extracted::Skipped;
    }
    fs::path Link;
    if (PassesThroughLink(Target, Name, &Link)) {
        Io.Err << QuotedCatalog << ": \"" << Name << "\" would be written through the link " << Quote(Link)
               << "; skipped\n";
        return Extracted::Skipped;
    }
    fs::path Destination = Target / PathFromUtf8(Name);
    std::error_code Error;
    fs::create_directories(Destination.parent_path(), Error);
    if (Error) {
        Io.Err << Quote(Destination.parent_path()) << ": cannot create the folder: " << Error.message() << "\n";
        return Extracted::Failed;
    }
    errno = 0;
    std::ofstream Out(Destination, std::ios::binary | std::ios::trunc);
    if (!Out) {
        Io.Err << Quote(Destination) << ": cannot write the extracted file: " << SystemReason() << "\n";
        return Extracted::Failed;
    }
    In.clear();
    In.seekg(static_cast<std::streamoff>(E.Offset));
    if (!CopyBytes(In, Out, E.Size, Buffer)) {
        Io.Err << Quote(Destination) << ": cannot write the extracted file (is the disk full?)\n";
        return Extracted::Failed;
    }
    Io.Out << Quote(Destination) << "\n";
    return Extracted::Written;
}

}  // namespace

int Extract(const fs::path& Catalog, const std::vector<std::string>& Names, const fs::path& Target, unsigned CodePage,
            Console& Io) {
    const std::string QuotedCatalog = Quote(Catalog);
    CatalogFile File;
    if (!ReadCatalogFileOrReport(Catalog, &File, Io)) return 1;
    int Status = 0;
    const std::vector<const Entry*> Wanted =
        WantedEntries(QuotedCatalog, File.Package.Entries, Names, CodePage, &Status, Io);
    std::ifstream In(Catalog, std::ios::binary);
    std::vector<char> Buffer(kCopyBlock);
    std::error_code Error;
    fs::create_directories(Target, Error);
    if (Error) {
        Io.Err << Quote(Target) << ": cannot create the folder: " << Error.message() << "\n";
        return 1;
    }
    for (const Entry* E : Wanted) {
        switch (ExtractEntry(QuotedCatalog, File, *E, Target, CodePage, In, Buffer, Io)) {
            case Extracted::Written:
                break;
            case Extracted::Skipped:
                Status = 1;
                break;
            case Extracted::Failed:
                Io.Err << QuotedCatalog << ": extraction stopped\n";
                return 1;
        }
    }
    return Status;
}

}  // namespace tessaly::pack
