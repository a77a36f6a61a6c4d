/*
 * Judges a catalog the way the player would start it: the player executable's headers, the two
 * fixed top-level files, the configuration's window values, and the names each stored movie asks
 * for. CheckPackageFiles builds one case-folded index of the files and passes it down. Every
 * lookup, whether for a fixed file or for a name a movie asks for, therefore matches names as
 * FoldCase compares them. Each check writes problems or warnings into the shared Findings.
 * CheckPackageFiles runs its later checks whatever the earlier ones found. Files are read on
 * demand through each PackageFile's Read callback, so a check fetches only the bytes it needs.
 */
#include "catalog_checks.h"

#include <map>
#include <optional>
#include <set>

#include "base/pe_image.h"
#include "number.h"
#include "package/catalog_names.h"
#include "package/form_rules.h"
#include "references.h"
#include "swf/swf.h"
#include "text.h"
#include "xml.h"

namespace tessaly::pack {

namespace {

// The largest screens sold (8K): a window size beyond it is surely a mistake,
// which the player would cut to the screen it finds.
constexpr package::ScreenSize kLargestScreen = {7680, 4320};

// The files by the key the player looks names up with; the first of a name wins.
using FileIndex = std::map<std::u32string, const PackageFile*>;

// emplace leaves an existing key alone, so when two names fold to the same key the earlier file in
// Files stays indexed. The stored pointers point into Files, which must outlive the index.
FileIndex IndexFiles(const std::vector<PackageFile>& Files) {
    FileIndex Index;
    for (const auto& File : Files) Index.emplace(FoldCase(File.Name), &File);
    return Index;
}

// The asked name is folded the same way the keys were, so "Main.swf" finds a file stored as
// "MAIN.SWF". The result is null when no key matches.
const PackageFile* Lookup(const FileIndex& Index, std::string_view Name) {
    auto It = Index.find(FoldCase(std::string(Name)));
    return It == Index.end() ? nullptr : It->second;
}

// Files larger than swf::kMaxMovieBytes are refused before any read, which keeps the size_t cast
// and the buffer bounded. nullopt stands for both a too-large file and a failed read, and callers
// cannot tell the two apart.
std::optional<std::vector<uint8_t>> ReadWhole(const PackageFile& File) {
    std::vector<uint8_t> Bytes;
    if (File.Size > swf::kMaxMovieBytes || !File.Read(static_cast<size_t>(File.Size), &Bytes)) return std::nullopt;
    return Bytes;
}

// The window values the player would make of the numbers, judged.
void CheckFormNumbers(const package::FormNumbers& Numbers, const std::map<std::string, std::string>& Written,
                      const std::string& Subject, Findings& Found) {
    // Renders an attribute as it was written, e.g. Width="-5". at() throws on an absent name, so
    // this is reached only after every attribute was found.
    auto Shown = [&](std::string_view Name) {
        return std::string(Name) + "=\"" + Written.at(std::string(Name)) + "\"";
    };
    // These are the values the player ends up using, with the size capped at kLargestScreen. Each
    // warning below compares them with the raw numbers.
    const package::FormValues Values = package::LimitFormValues(Numbers, kLargestScreen);
    const std::pair<std::string_view, int32_t> Sizes[] = {{package::kFormWidth.Text(), Numbers.Width},
                                                          {package::kFormHeight.Text(), Numbers.Height}};
    for (const auto& [name, value] : Sizes) {
        // A size of 0 or less, e.g. Height="0", still lets the document load, so it is only a
        // warning.
        if (value <= 0) {
            Found.Warning(Subject, Shown(name) +
                                       " is not positive; the window shrinks to the smallest the system allows: "
                                       "give the size in pixels");
        }
    }
    // One warning covers either dimension lowered by the cap, e.g. 10000 x 600 is reported because
    // 10000 exceeds 7680.
    if (Values.Width < Numbers.Width || Values.Height < Numbers.Height) {
        Found.Warning(Subject, "the window (" + std::to_string(Numbers.Width) + " x " + std::to_string(Numbers.Height) +
                                   ") is larger than any screen; the player cuts it to the screen's size");
    }
    // Any alpha that the limit changed is reported, together with the range taken from the package
    // constants.
    if (Values.Alpha != Numbers.Alpha) {
        Found.Warning(Subject, Shown(package::kFormAlpha.Text()) + " lies outside " +
                                   std::to_string(package::kMinFormAlpha) + " to " +
                                   std::to_string(package::kOpaqueAlpha) + "; the player raises it to " +
                                   std::to_string(package::kMinFormAlpha) + " and keeps its low 8 bits");
    }
    // Two cases warn: the limit changed the state, or the state is neither 0 nor kMaximizedState
    // even though the limit left it alone.
    if (Values.State != Numbers.State || (Numbers.State != 0 && Numbers.State != package::kMaximizedState)) {
        Found.Warning(Subject, Shown(package::kFormState.Text()) +
                                   " is neither 0 nor 1; the player keeps its low 8 bits and maximizes only on 1");
    }
}

// The names a movie asks for that no stored file answers.
void CheckMovieReferences(const PackageFile& Movie, const std::vector<uint8_t>& Bytes, const FileIndex& Index,
                          unsigned CodePage, Findings& Found) {
    // A non-empty Problem means scanning stopped partway, so the names checked below are only
    // those read before that point.
    const MovieStrings Strings = ScanMovie(Bytes);
    if (!Strings.Problem.empty()) {
        Found.Warning(Movie.Subject, Strings.Problem + "; its references were checked as far as it could be read");
    }
    // Names assembled at run time are only counted, because their text does not appear in the
    // movie.
    if (Strings.RuntimeNames > 0) {
        Found.Warning(Movie.Subject, "loads " + Counted(Strings.RuntimeNames, "address", "addresses") +
                                         " built at run time; the files they name cannot be checked");
    }
    // Reported limits each missing name to one warning, however many constants name it.
    std::set<std::string> Reported;
    auto Consider = [&](const std::string& Text, bool IsAddress) {
        std::string Utf8 = Text;
        // Movies below version 6 hold text in the code page rather than UTF-8, so that text is
        // decoded first. Text that fails to decode is dropped without a finding.
        if (Strings.Version < 6 && !DecodeFromCodePage(Text, CodePage, &Utf8)) return;
        const std::optional<std::string> Name = PackageNameOf(Utf8, IsAddress);
        // Insertion happens before the lookup, so names that are found also enter Reported, and
        // each name is looked up once.
        if (!Name || !Reported.insert(*Name).second || Lookup(Index, *Name) != nullptr) return;
        std::string Message = "asks for \"" + *Name + "\", which the package lacks";
        // Lookup compares the whole name, so "a.swf?x=1" does not match a stored "a.swf". The hint
        // tells the publisher why.
        if (HasQueryOrFragment(*Name))
            Message += " (the player looks the name up literally, query or fragment included)";
        Found.Warning(Movie.Subject, Message);
    };
    // Addresses are considered before plain strings, so a name that appears as both is judged the
    // way PackageNameOf treats an address.
    for (const auto& Address : Strings.Addresses) Consider(Address, true);
    for (const auto& Text : Strings.Strings) Consider(Text, false);
}

void CheckMovies(const std::vector<PackageFile>& Files, const FileIndex& Index, unsigned CodePage, Findings& Found) {
    std::set<std::u32string> Seen;
    for (const auto& File : Files) {
        // Only the first file of each folded name is checked, as the index serves it. Files under
        // 8 bytes cannot hold the header read next.
        if (!Seen.insert(FoldCase(File.Name)).second || File.Size < 8) continue;
        std::vector<uint8_t> Head;
        if (!File.Read(8, &Head)) continue;
        // A "ZWS" signature marks an LZMA-compressed movie, whose contents are not scanned here.
        // It is reported rather than passed silently.
        if (Head[0] == 'Z' && Head[1] == 'W' && Head[2] == 'S') {
            Found.Warning(File.Subject, "is compressed with LZMA; the names it asks for were not checked");
            continue;
        }
        // Files whose header does not look like a movie are skipped without a finding.
        if (!LooksLikeMovie(Head)) continue;
        const auto Bytes = ReadWhole(File);
        if (!Bytes) {
            Found.Warning(File.Subject, "is too large for its references to be checked");
            continue;
        }
        CheckMovieReferences(File, *Bytes, Index, CodePage, Found);
    }
}

}  // namespace

// The tests go from broadest to narrowest, and each returns on its own problem: a readable PE
// layout, then a 32-bit x86 image, then not a DLL, then the GUI subsystem. Only the first failure
// is reported. Returning Found.Problem's result requires that it return void.
void CheckPlayerImage(std::span<const uint8_t> Image, const std::string& Subject, Findings& Found) {
    const std::string Fix = "; give tessaly.exe (or a catalog with --replace) as the player";
    pe::FileLayout Headers;
    std::string Why;
    if (!pe::ReadFileLayout(Image, &Headers, &Why))
        return Found.Problem(Subject, "not a player executable: " + Why + Fix);
    if (Headers.Machine != pe::kMachineI386 || Headers.Magic != pe::kPe32Magic) {
        return Found.Problem(Subject, "a PE file for another machine, not a 32-bit x86 program" + Fix);
    }
    if (Headers.Characteristics & pe::kFileDll) return Found.Problem(Subject, "a DLL, not a program" + Fix);
    if (Headers.Subsystem != pe::kSubsystemWindowsGui) {
        return Found.Problem(Subject,
                             "not a Windows GUI program (subsystem " + std::to_string(Headers.Subsystem) + ")" + Fix);
    }
    // An image that passes every header test but fails IsTessalyPlayer gets only a warning, since
    // another program might still read the package.
    if (!IsTessalyPlayer(Image)) {
        Found.Warning(Subject,
                      "a Windows program, but its manifest does not name Tessaly's player; the catalog "
                      "plays only if this program reads the package as tessaly.exe does");
    }
}

void CheckConfigurationDocument(std::span<const uint8_t> Document, const std::string& Subject, Findings& Found) {
    XmlRoot Root;
    std::string XmlError;
    if (!ParseXmlRoot(Document, &Root, &XmlError)) {
        return Found.Problem(Subject, "not well-formed: " + XmlError +
                                          "; the player refuses it at start (tessaly-pack config writes one it reads)");
    }
    package::FormNumbers Numbers;
    bool Readable = true;
    // Every attribute in kFormAttributes is required. Each missing one is reported, not only the
    // first, and each clears Readable.
    for (const package::FormAttribute& Attribute : package::kFormAttributes) {
        const std::string Name(Attribute.Name);
        auto It = Root.Attributes.find(Name);
        if (It == Root.Attributes.end()) {
            Found.Problem(Subject, "attribute " + Name + " is missing; the player refuses a document without it");
            Readable = false;
            continue;
        }
        // Attributes with a null Number pointer only need to be present. The others must also read
        // as whole numbers.
        if (Attribute.Number == nullptr) continue;
        long long Value = 0;
        const NumberForm Form = ReadNumber(It->second, &Value);
        const std::string Written = Name + "=\"" + It->second + "\"";
        // A value whose reading depends on regional settings, e.g. one containing '.' or ',',
        // counts as a problem just like a non-number.
        if (Form == NumberForm::LocaleDependent) {
            Found.Problem(Subject, Written +
                                       " is read by the user's regional settings ('.' and ',' are separators "
                                       "there, or refused); write a whole number");
            Readable = false;
        } else if (Form == NumberForm::NotANumber) {
            Found.Problem(Subject, Written + " is not a number; write a whole number");
            Readable = false;
        } else {
            // Stored through the member pointer, so each attribute fills its own field of Numbers.
            Numbers.*Attribute.Number = static_cast<int32_t>(Value);
        }
    }
    // Numbers are judged only when every attribute was present and numeric. CheckFormNumbers
    // relies on that for its Numbers fields and its Written.at lookups.
    if (Readable) CheckFormNumbers(Numbers, Root.Attributes, Subject, Found);
}

void CheckPackageFiles(const std::vector<PackageFile>& Files, const std::string& Package, EmbeddedControl Control,
                       unsigned CodePage, Findings& Found) {
    // The index is built once and shared by both fixed-file lookups and CheckMovies.
    const FileIndex Index = IndexFiles(Files);
    const PackageFile* Main = Lookup(Index, package::kMainMovieName.Text());
    const PackageFile* Configuration = Lookup(Index, package::kConfigurationName.Text());
    // Each missing fixed file is its own problem, and the remaining checks still run.
    if (Main == nullptr) {
        Found.Problem(Package, std::string(package::kMainMovieName.Text()) +
                                   " is missing; the player starts with this movie: store it at the package's top");
    }
    if (Configuration == nullptr) {
        Found.Problem(Package, std::string(package::kConfigurationName.Text()) +
                                   " is missing; the player reads its window from it: write one with "
                                   "'tessaly-pack config' and store it at the package's top");
    } else {
        std::vector<uint8_t> Document;
        // The whole document is read at its stored size. A read failure is reported against the
        // file itself, not the package.
        if (!Configuration->Read(static_cast<size_t>(Configuration->Size), &Document)) {
            Found.Problem(Configuration->Subject, "cannot be read");
        } else {
            CheckConfigurationDocument(Document, Configuration->Subject, Found);
        }
    }
    // ActionScript 3 matters only under this embedded control. A main movie that is too large or
    // unreadable gets no warning here.
    if (Main != nullptr && Control == EmbeddedControl::Miniflash) {
        const auto Bytes = ReadWhole(*Main);
        if (Bytes && swf::ReadMovie(*Bytes, true).ActionScript3) {
            Found.Warning(Main->Subject,
                          "an ActionScript 3 movie; miniflash, the embedded control, runs ActionScript 1 and 2 "
                          "only: embed your Flash control module with --control");
        }
    }
    // This runs over every file, the main movie included, so names missing from the main movie are
    // reported too.
    CheckMovies(Files, Index, CodePage, Found);
}

}  // namespace tessaly::pack
