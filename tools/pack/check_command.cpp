// tessaly-pack check: what in a catalog the player could not serve or read.
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string_view>

#include "catalog.h"
#include "catalog_file.h"
#include "file_io.h"
#include "number.h"
#include "package/catalog_names.h"
#include "paths.h"
#include "references.h"
#include "swf/swf.h"
#include "text.h"
#include "xml.h"

namespace tessaly::pack {

namespace {

using package::Entry;

// What the check finds, each a line on Err that names the catalog.
class Findings {
  public:
    Findings(const fs::path& Catalog, Console& Io) : catalog_(Quote(Catalog)), io_(Io) {}

    void Problem(const std::string& Text) {
        io_.Err << catalog_ << ": " << Text << "\n";
        ++problems_;
    }
    void Warning(const std::string& Text) {
        io_.Err << catalog_ << ": warning: " << Text << "\n";
        ++warnings_;
    }
    int Problems() const { return problems_; }
    int Warnings() const { return warnings_; }

  private:
    std::string catalog_;
    Console& io_;
    int problems_ = 0;
    int warnings_ = 0;
};

// The file's size, where the data starts, and where each stored file lies.
void CheckLayout(const CatalogFile& File, unsigned CodePage, Findings& Found) {
    const package::Package& Package = File.Package;
    if (File.Size >= package::kMaxFileSize) Found.Problem("the file is 2 GiB or more; the player cannot read it");
    if (Package.Tail.DataStart > Package.DirectoryOffset) Found.Problem("the data start lies past the directory");
    for (const auto& E : Package.Entries) {
        std::string Name = DisplayName(E.Name, CodePage);
        if (uint64_t{E.Offset} + E.Size > Package.DirectoryOffset) {
            Found.Problem("\"" + Name + "\" (offset " + std::to_string(E.Offset) + ", size " + std::to_string(E.Size) +
                          ") does not lie before the directory");
        } else if (E.Offset < Package.Tail.DataStart) {
            Found.Warning("\"" + Name + "\" starts before the package's data start");
        }
        if (FindEntry(Package.Entries, Name, CodePage) != &E)
            Found.Warning("\"" + Name + "\" repeats an earlier name; only the first is served");
    }
}

// The two files every catalog stores.
void CheckRequiredFiles(const CatalogFile& File, unsigned CodePage, Findings& Found) {
    for (const std::string_view Required : {package::kMainMovieName.Text(), package::kConfigurationName.Text()}) {
        if (FindEntry(File.Package.Entries, std::string(Required), CodePage) == nullptr) {
            Found.Problem(std::string(Required) + " is missing");
        }
    }
}

// The configuration's attributes as the player reads them.
void CheckConfigurationValues(const XmlRoot& Root, Findings& Found) {
    const std::string Config(package::kConfigurationName.Text());
    for (const std::string_view Name :
         {package::kFormState.Text(), package::kFormWidth.Text(), package::kFormHeight.Text(),
          package::kFormAlpha.Text(), package::kFormTitle.Text()}) {
        const std::string Attribute(Name);
        auto It = Root.Attributes.find(Attribute);
        if (It == Root.Attributes.end()) {
            Found.Problem(Config + ": attribute " + Attribute + " is missing");
            continue;
        }
        if (Name == package::kFormTitle.Text()) continue;
        long long Value = 0;
        const NumberForm Form = ReadNumber(It->second, &Value);
        const std::string Written = Config + ": " + Attribute + "=\"" + It->second + "\"";
        if (Form == NumberForm::LocaleDependent) {
            Found.Problem(Written +
                          " is read by the user's regional settings ('.' and ',' are separators there, or "
                          "refused); write a whole number");
        } else if (Form == NumberForm::NotANumber) {
            Found.Problem(Written + " is not a number");
        } else if (Name == package::kFormAlpha.Text() && (Value < 128 || Value > 255)) {
            Found.Warning(Written + " lies outside 128 to 255; the player raises it to 128 and keeps its low 8 bits");
        } else if (Name == package::kFormState.Text() && Value != 0 && Value != 1) {
            Found.Warning(Written + " is neither 0 nor 1; the player keeps its low 8 bits and maximizes only on 1");
        }
    }
}

// The stored configuration: readable, well-formed, and its attributes.
void CheckConfiguration(const fs::path& Catalog, const CatalogFile& File, unsigned CodePage, Findings& Found) {
    const std::string Config(package::kConfigurationName.Text());
    const Entry* Stored = FindEntry(File.Package.Entries, Config, CodePage);
    if (Stored == nullptr || uint64_t{Stored->Offset} + Stored->Size > File.Package.DirectoryOffset) return;
    std::ifstream In(Catalog, std::ios::binary);
    std::vector<uint8_t> Bytes;
    XmlRoot Root;
    std::string XmlError;
    if (!ReadAt(In, Stored->Offset, &Bytes, Stored->Size)) {
        Found.Problem("cannot read " + Config);
    } else if (!ParseXmlRoot(Bytes, &Root, &XmlError)) {
        Found.Problem(Config + " is not well-formed: " + XmlError);
    } else {
        CheckConfigurationValues(Root, Found);
    }
}

// The names each stored movie asks for that the package lacks, each handed to Finding.
void CheckReferences(const fs::path& Catalog, const CatalogFile& File, unsigned CodePage,
                     const std::function<void(const std::string&)>& Finding) {
    const package::Package& Package = File.Package;
    std::ifstream In(Catalog, std::ios::binary);
    std::map<std::u32string, bool> Seen;
    for (const auto& E : Package.Entries) {
        const std::string Movie = DisplayName(E.Name, CodePage);
        if (!Seen.emplace(FoldCase(Movie), true).second) continue;
        if (uint64_t{E.Offset} + E.Size > Package.DirectoryOffset || E.Size < 8) continue;
        std::vector<uint8_t> Head;
        if (!ReadAt(In, E.Offset, &Head, 8)) continue;
        if (Head[0] == 'Z' && Head[1] == 'W' && Head[2] == 'S') {
            Finding("\"" + Movie + "\" is compressed with LZMA; the names it asks for were not checked");
            continue;
        }
        if (!LooksLikeMovie(Head)) continue;
        if (E.Size > swf::kMaxMovieBytes) {
            Finding("\"" + Movie + "\" is too large for its references to be checked");
            continue;
        }
        std::vector<uint8_t> Bytes;
        if (!ReadAt(In, E.Offset, &Bytes, E.Size)) continue;
        const MovieStrings Strings = ScanMovie(Bytes);
        if (!Strings.Problem.empty()) {
            Finding("\"" + Movie + "\": " + Strings.Problem +
                    "; its references were checked as far as it could be read");
        }
        std::set<std::string> Reported;
        auto Consider = [&](const std::string& Text, bool IsAddress) {
            std::string Utf8 = Text;
            if (Strings.Version < 6 && !DecodeFromCodePage(Text, CodePage, &Utf8)) return;
            const std::optional<std::string> Name = PackageNameOf(Utf8, IsAddress);
            if (!Name || !Reported.insert(*Name).second) return;
            if (FindEntry(Package.Entries, *Name, CodePage) != nullptr) return;
            std::string Message = "\"" + Movie + "\" asks for \"" + *Name + "\", which the package lacks";
            if (HasQueryOrFragment(*Name)) {
                Message += " (the player looks the name up literally, query or fragment included)";
            }
            Finding(Message);
        };
        for (const auto& Address : Strings.Addresses) Consider(Address, true);
        for (const auto& Text : Strings.Strings) Consider(Text, false);
    }
}

}  // namespace

int Check(const fs::path& Catalog, unsigned CodePage, Console& Io, bool Strict) {
    CatalogFile File;
    if (!ReadCatalogFileOrReport(Catalog, &File, Io)) return 1;
    Findings Found(Catalog, Io);
    CheckLayout(File, CodePage, Found);
    CheckRequiredFiles(File, CodePage, Found);
    CheckConfiguration(Catalog, File, CodePage, Found);
    // Under --strict the names the package lacks are problems.
    CheckReferences(Catalog, File, CodePage, [&](const std::string& Text) {
        if (Strict) {
            Found.Problem(Text);
        } else {
            Found.Warning(Text);
        }
    });
    const std::string QuotedCatalog = Quote(Catalog);
    if (Found.Problems() == 0) {
        Io.Out << QuotedCatalog << ": OK, " << File.Package.Entries.size() << " files"
               << (Found.Warnings() ? ", " + std::to_string(Found.Warnings()) + " warnings" : "") << "\n";
        return 0;
    }
    Io.Err << QuotedCatalog << ": " << Found.Problems() << (Found.Problems() == 1 ? " problem" : " problems") << "\n";
    return 1;
}

}  // namespace tessaly::pack
