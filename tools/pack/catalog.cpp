/*
 * Implements the packer's commands: pack, list, extract, check, info and config. A catalog is a
 * player executable followed by stored files, a directory of fixed-size entries and a footer,
 * optionally with a certificate table after them; ReadDirectory finds the footer from the tail and
 * every reading command starts from its result. Pack reads the player into memory, strips any old
 * package under --replace, then its signature, applies edits, collects and validates inputs,
 * writes everything to a ".partial" file, appends directory and footer, writes the checksum if
 * needed and renames. Check validates layout, required files, the configuration's attributes
 * through ReadNumber, and the names the stored movies ask for.
 */
#include "catalog.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <ostream>
#include <span>
#include <sstream>

#include "base/xml_escape.h"
#include "package/format.h"
#include "pe_file.h"
#include "player_image.h"
#include "references.h"
#include "swf/swf.h"
#include "text.h"
#include "xml.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tessaly::pack {

namespace {

using package::Entry;
using package::Footer;

// One MiB, used as the copy buffer and as the block size when summing the checksum.
constexpr size_t kCopyBlock = 1 << 20;

// Size is taken when the input is collected, and exactly that many bytes are copied later; Stored
// stays empty until Pack encodes Name into the code page.
struct StoredInput {
    fs::path Source;
    std::string Name;    // UTF-8, '/' between folders
    std::string Stored;  // in the code page
    uint64_t Size = 0;
};

// The footer and directory of a catalog, read from its tail (or from right
// before the certificate table of a catalog signed after packing).
struct Directory {
    // FileSize is the whole file, including any certificate table after the package, so it can
    // exceed PackageEnd.
    uint64_t FileSize = 0;
    uint64_t PackageEnd = 0;  // where the footer ends
    uint64_t Offset = 0;      // where the directory starts
    Footer Tail;
    std::vector<Entry> Entries;
};

// No quote marks are added; the path is just rendered as UTF-8 for messages.
std::string Quote(const fs::path& Path) { return PathToUtf8(Path); }

// clear() comes first so an earlier end-of-file or failure does not block the seek. With Size 0
// the result says only whether the seek succeeded; otherwise it is true only when all Size bytes
// arrive. Bytes is resized even when the read fails.
bool ReadAt(std::ifstream& File, uint64_t Offset, std::vector<uint8_t>* Bytes, size_t Size) {
    Bytes->resize(Size);
    File.clear();
    File.seekg(static_cast<std::streamoff>(Offset));
    if (Size == 0) return static_cast<bool>(File);
    File.read(reinterpret_cast<char*>(Bytes->data()), static_cast<std::streamsize>(Size));
    return File.gcount() == static_cast<std::streamsize>(Size);
}

// A size error, an open failure or a size at or above kMaxFileSize all give false before anything
// is read.
bool ReadWholeFile(const fs::path& Path, std::vector<uint8_t>* Bytes) {
    std::error_code Error;
    const uint64_t Size = fs::file_size(Path, Error);
    std::ifstream File(Path, std::ios::binary);
    if (Error || !File || Size >= package::kMaxFileSize) return false;
    return ReadAt(File, 0, Bytes, static_cast<size_t>(Size));
}

// Reads the directory; on failure says why in Problem.
bool ReadDirectory(const fs::path& Catalog, Directory* Out, std::string* Problem) {
    std::error_code Error;
    uint64_t Size = fs::file_size(Catalog, Error);
    if (Error) {
        *Problem = "cannot read: " + Error.message();
        return false;
    }
    std::ifstream File(Catalog, std::ios::binary);
    if (!File) {
        *Problem = "cannot open";
        return false;
    }
    const uint64_t FileSize = Size;
    // LocatePackageEnd gets the file size and a reader callback, and returns where the package
    // ends, which lies before a certificate table when the catalog was signed after packing. The
    // callback reads through a temporary vector and copies it into the span it was given.
    Size = package::LocatePackageEnd(Size, [&](uint64_t Offset, std::span<uint8_t> Into) {
        std::vector<uint8_t> Piece;
        if (!ReadAt(File, Offset, &Piece, Into.size())) return false;
        std::copy(Piece.begin(), Piece.end(), Into.begin());
        return true;
    });
    std::vector<uint8_t> Bytes;
    // The footer is the last kFooterSize bytes before PackageEnd.
    if (Size < package::kFooterSize || !ReadAt(File, Size - package::kFooterSize, &Bytes, package::kFooterSize)) {
        *Problem = "too short to carry a package (no footer)";
        return false;
    }
    Footer Footer;
    if (package::ParseFooter(Bytes, &Footer) != package::Status::Ok) {
        *Problem = "no package footer (\"VBD\" expected in the last 13 bytes)";
        return false;
    }
    if (Footer.Version != package::kVersion) {
        *Problem = "package version " + std::to_string(Footer.Version) + " is not supported (1 expected)";
        return false;
    }
    uint64_t Offset = 0;
    // LocateDirectory derives where the directory starts from PackageEnd and the entry count, and
    // refuses a count that does not fit in front of the footer.
    if (!package::LocateDirectory(Size, Footer.Count, &Offset)) {
        *Problem = "directory of " + std::to_string(Footer.Count) + " entries does not fit in the file";
        return false;
    }
    // The count is widened to 64 bits before the multiplication so the byte count cannot wrap.
    if (!ReadAt(File, Offset, &Bytes, static_cast<size_t>(uint64_t{Footer.Count} * package::kEntrySize))) {
        *Problem = "cannot read the directory";
        return false;
    }
    // Out is written only after every read has succeeded, so on failure the caller's Directory is
    // left as it was.
    Out->FileSize = FileSize;
    Out->PackageEnd = Size;
    Out->Offset = Offset;
    Out->Tail = Footer;
    Out->Entries.clear();
    package::ParseDirectory(Bytes, Footer.Count, &Out->Entries);
    return true;
}

// The preamble of list, extract and check: the catalog's directory, or a
// message naming the catalog and the problem.
bool ReadDirectoryOrReport(const fs::path& Catalog, Directory* Out, Console& Io) {
    std::string Problem;
    if (ReadDirectory(Catalog, Out, &Problem)) return true;
    Io.Err << Quote(Catalog) << ": " << Problem << "\n";
    return false;
}

// Names that decode in the code page are shown as UTF-8; otherwise bytes 0x20 to 0x7F are kept and
// every other byte becomes \xNN, so byte 0xE9 shows as "\xE9".
std::string DisplayName(const std::string& Stored, unsigned CodePage) {
    std::string Utf8;
    if (DecodeFromCodePage(Stored, CodePage, &Utf8)) return Utf8;
    std::string Escaped;
    for (unsigned char C : Stored) {
        if (C < 0x80 && C >= 0x20) {
            Escaped += static_cast<char>(C);
        } else {
            char Hex[8];
            std::snprintf(Hex, sizeof Hex, "\\x%02X", C);
            Escaped += Hex;
        }
    }
    return Escaped;
}

std::string JsonString(const std::string& Text) {
    std::string Out = "\"";
    for (unsigned char C : Text) {
        if (C == '"' || C == '\\') {
            Out += '\\';
            Out += static_cast<char>(C);
        } else if (C < 0x20) {
            char Hex[8];
            std::snprintf(Hex, sizeof Hex, "\\u%04x", C);
            Out += Hex;
        } else {
            Out += static_cast<char>(C);
        }
    }
    return Out + "\"";
}

// Collects the files of an input: a file itself, or a folder's files in
// natural order of their paths inside it.
bool CollectInput(const fs::path& Input, std::vector<StoredInput>* Out, Console& Io) {
    std::error_code Error;
    auto Status = fs::status(Input, Error);
    if (Error || !fs::exists(Status)) {
        Io.Err << Quote(Input) << ": no such file or folder\n";
        return false;
    }
    if (fs::is_regular_file(Status)) {
        // A single file is stored under its bare file name, without any of its folders.
        Out->push_back({Input, PathToUtf8(Input.filename()), {}, fs::file_size(Input)});
        return true;
    }
    if (!fs::is_directory(Status)) {
        Io.Err << Quote(Input) << ": neither a file nor a folder\n";
        return false;
    }
    std::vector<StoredInput> Found;
    for (auto It = fs::recursive_directory_iterator(Input, Error); !Error && It != fs::recursive_directory_iterator();
         It.increment(Error)) {
        // Folders and any other non-regular entries are never stored.
        if (!It->is_regular_file()) continue;
        std::string Name = PathToUtf8(fs::relative(It->path(), Input));
        // Stored names always use '/', whatever separator the platform's relative path produced.
        std::replace(Name.begin(), Name.end(), '\\', '/');
        Found.push_back({It->path(), Name, {}, It->file_size()});
    }
    // An iterator error ends the loop above and is reported here, rather than yielding a partial
    // list.
    if (Error) {
        Io.Err << Quote(Input) << ": cannot list the folder: " << Error.message() << "\n";
        return false;
    }
    std::sort(Found.begin(), Found.end(),
              [](const StoredInput& A, const StoredInput& B) { return NaturalLess(A.Name, B.Name); });
    Out->insert(Out->end(), Found.begin(), Found.end());
    return true;
}

// Copies Count bytes in buffer-sized pieces: 2.5 MiB with the 1 MiB buffer takes pieces of 1, 1
// and 0.5 MiB. A short read, as when the source shrank, or a failed write returns false at once.
bool CopyBytes(std::ifstream& In, std::ofstream& Out, uint64_t Count, std::vector<char>& Buffer) {
    while (Count > 0) {
        auto Piece = static_cast<std::streamsize>(std::min<uint64_t>(Count, Buffer.size()));
        In.read(Buffer.data(), Piece);
        if (In.gcount() != Piece) return false;
        Out.write(Buffer.data(), Piece);
        if (!Out) return false;
        Count -= static_cast<uint64_t>(Piece);
    }
    return true;
}

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// The integer of Digits x 10^Exponent, rounded half to even as the
// system's conversion does; false beyond 64 bits.
bool ScaledInteger(const std::string& Digits, long long Exponent, long long* Value) {
    std::string Whole = Digits, Fraction;
    if (Exponent >= 0) {
        Whole.append(static_cast<size_t>(Exponent), '0');
    } else {
        size_t Cut = static_cast<size_t>(std::min<long long>(-Exponent, static_cast<long long>(Whole.size())));
        Fraction = std::string(static_cast<size_t>(-Exponent) - Cut, '0') + Whole.substr(Whole.size() - Cut);
        Whole.erase(Whole.size() - Cut);
    }
    unsigned long long Result = 0;
    for (char C : Whole) {
        Result = Result * 10 + static_cast<unsigned>(C - '0');
        // The whole part is refused once it passes 2^40, which also keeps Result * 10 far from
        // overflowing.
        if (Result > (1ull << 40)) return false;
    }
    // Only the first fraction digit decides whether to round up; the rest matters only when
    // telling an exact half from more than half.
    if (!Fraction.empty() && Fraction[0] >= '5') {
        bool ExactHalf = Fraction[0] == '5' && Fraction.find_first_not_of('0', 1) == std::string::npos;
        if (!ExactHalf || Result % 2 == 1) ++Result;
    }
    *Value = static_cast<long long>(Result);
    return true;
}

}  // namespace

// Accepts blanks, a leading sign or parentheses, &H or &O numbers, or decimal digits with an
// optional exponent, then a trailing sign only when there was no leading one, and requires the
// whole text to be used and the value to fit 32 bits. " (12) " and "12-" give -12, "1e2" gives
// 100, and "25e-1" gives 2.
NumberForm ReadNumber(const std::string& Text, long long* Value) {
    // Blanks the system skips around a number: space, tab, line ends, no-break space.
    auto Blank = [&](size_t I, size_t* Length) {
        if (I < Text.size() && (Text[I] == ' ' || Text[I] == '\t' || Text[I] == '\r' || Text[I] == '\n')) {
            *Length = 1;
            return true;
        }
        if (Text.compare(I, 2, "\xC2\xA0") == 0) {
            *Length = 2;
            return true;
        }
        return false;
    };
    auto SkipBlanks = [&](size_t I) {
        for (size_t Length = 0; Blank(I, &Length);) I += Length;
        return I;
    };
    // Checked before any parsing, so "1.0", "1,000" and "$5" are reported as locale-dependent
    // rather than as not a number.
    if (Text.find_first_of(".,$") != std::string::npos) return NumberForm::LocaleDependent;

    size_t I = SkipBlanks(0);
    bool Negative = false, Parenthesis = false, Signed = false;
    // Parentheses mean negative and demand a closing ')' later; a leading sign rules out a
    // trailing one.
    if (I < Text.size() && Text[I] == '(') {
        Parenthesis = Negative = true;
        I = SkipBlanks(I + 1);
    } else if (I < Text.size() && (Text[I] == '+' || Text[I] == '-')) {
        Negative = Text[I] == '-';
        Signed = true;
        I = SkipBlanks(I + 1);
    }
    long long Parsed = 0;
    if (I + 1 < Text.size() && Text[I] == '&' &&
        (Text[I + 1] == 'H' || Text[I + 1] == 'h' || Text[I + 1] == 'O' || Text[I + 1] == 'o')) {
        // &H and &O numbers are 32-bit patterns: &HFFFFFFFF is -1.
        const unsigned Base = (Text[I + 1] == 'H' || Text[I + 1] == 'h') ? 16 : 8;
        I += 2;
        unsigned long long Pattern = 0;
        size_t Digits = 0;
        // Digits counts accepted digits, so a bare "&H" is refused. A character outside the base
        // stops the loop and is left for the final end-of-text check, so "&HFG" fails there.
        for (; I < Text.size(); ++I, ++Digits) {
            char C = static_cast<char>(std::tolower(static_cast<unsigned char>(Text[I])));
            // 99 stands for any character that is no digit in either base, so the test below
            // always breaks on it.
            unsigned D = IsDigit(C) ? static_cast<unsigned>(C - '0') : (C >= 'a' && C <= 'f') ? 10u + (C - 'a') : 99u;
            if (D >= Base) break;
            Pattern = Pattern * Base + D;
            // More than 32 bits is refused at once: "&H100000000" is not a number.
            if (Pattern > 0xFFFFFFFFull) return NumberForm::NotANumber;
        }
        if (Digits == 0) return NumberForm::NotANumber;
        // The 32-bit pattern is read as signed, so "&H80000000" gives -2147483648.
        Parsed = static_cast<int32_t>(static_cast<uint32_t>(Pattern));
    } else {
        std::string Digits;
        for (; I < Text.size() && IsDigit(Text[I]); ++I) Digits += Text[I];
        if (Digits.empty()) return NumberForm::NotANumber;
        long long Exponent = 0;
        if (I < Text.size() && (Text[I] == 'e' || Text[I] == 'E')) {
            ++I;
            bool NegativeExponent = false;
            if (I < Text.size() && (Text[I] == '+' || Text[I] == '-')) NegativeExponent = Text[I++] == '-';
            size_t Start = I;
            for (; I < Text.size() && IsDigit(Text[I]); ++I)
                Exponent = std::min(Exponent * 10 + (Text[I] - '0'), 1000ll);
            if (I == Start) return NumberForm::NotANumber;
            if (NegativeExponent) Exponent = -Exponent;
        }
        if (!ScaledInteger(Digits, Exponent, &Parsed)) return NumberForm::NotANumber;
    }
    I = SkipBlanks(I);
    if (Parenthesis) {
        if (I >= Text.size() || Text[I] != ')') return NumberForm::NotANumber;
        I = SkipBlanks(I + 1);
    } else if (!Signed && I < Text.size() && (Text[I] == '+' || Text[I] == '-')) {
        Negative = Text[I] == '-';
        I = SkipBlanks(I + 1);
    }
    if (I != Text.size()) return NumberForm::NotANumber;
    if (Negative) Parsed = -Parsed;
    // The range is checked after the sign is applied: "-2147483648" is accepted, "2147483648" is
    // not, and "-&H80000000" becomes 2147483648 and is refused.
    if (Parsed < INT32_MIN || Parsed > INT32_MAX) return NumberForm::NotANumber;
    *Value = Parsed;
    return NumberForm::Number;
}

namespace {

// Names are compared case-folded through their display form, and the first match is returned, so a
// later entry whose name differs only in letter case is never found.
const Entry* Find(const std::vector<Entry>& Entries, const std::string& Utf8Name, unsigned CodePage) {
    std::u32string Key = FoldCase(Utf8Name);
    for (const auto& Entry : Entries) {
        if (FoldCase(DisplayName(Entry.Name, CodePage)) == Key) return &Entry;
    }
    return nullptr;
}

}  // namespace

// The bytes are reinterpreted as UTF-8 unchanged; nothing here checks that they are valid.
fs::path PathFromUtf8(const std::string& Text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(Text.data()), Text.size()));
}

std::string PathToUtf8(const fs::path& Path) {
    std::u8string Text = Path.u8string();
    return std::string(reinterpret_cast<const char*>(Text.data()), Text.size());
}

namespace {

// Windows opens a device, not a file, for these names with any extension.
bool IsDeviceName(const std::string& Part) {
    std::string Stem = Part.substr(0, Part.find('.'));
    while (!Stem.empty() && Stem.back() == ' ') Stem.pop_back();
    for (auto& C : Stem) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    if (Stem == "CON" || Stem == "PRN" || Stem == "AUX" || Stem == "NUL" || Stem == "CONIN$" || Stem == "CONOUT$") {
        return true;
    }
    if (Stem.size() < 4 || (Stem.compare(0, 3, "COM") != 0 && Stem.compare(0, 3, "LPT") != 0)) return false;
    const std::string Number = Stem.substr(3);
    return (Number.size() == 1 && IsDigit(Number[0])) || Number == "\xC2\xB9" || Number == "\xC2\xB2" ||
           Number == "\xC2\xB3";
}

// A symbolic link, junction or other reparse point: writing through it could
// land anywhere.
bool IsLink(const fs::path& Path) {
#ifdef _WIN32
    DWORD Attributes = GetFileAttributesW(Path.c_str());
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    std::error_code Error;
    return fs::is_symlink(fs::symlink_status(Path, Error));
#endif
}

// The first link met on the way from Directory down to Directory/Name, if any.
bool PassesThroughLink(const fs::path& Directory, const std::string& Name, fs::path* Link) {
    fs::path At = Directory;
    for (const auto& Part : PathFromUtf8(Name)) {
        At /= Part;
        if (IsLink(At)) {
            *Link = At;
            return true;
        }
    }
    return false;
}

}  // namespace

// Rejects empty names, a leading '/', control characters and characters Windows refuses in names,
// then tests each '/'-separated part.
bool SafeRelativeName(const std::string& Utf8) {
    if (Utf8.empty() || Utf8.front() == '/') return false;
    for (unsigned char C : Utf8) {
        if (C < 0x20 || C == '\\' || C == ':' || C == '*' || C == '?' || C == '"' || C == '<' || C == '>' || C == '|') {
            return false;
        }
    }
    size_t Start = 0;
    // The last part ends at the string's end, after which Start passes the size and the loop
    // stops; a trailing '/' or "a//b" yields an empty part and fails.
    while (Start <= Utf8.size()) {
        size_t End = Utf8.find('/', Start);
        if (End == std::string::npos) End = Utf8.size();
        std::string Part = Utf8.substr(Start, End - Start);
        if (Part.empty() || Part == "." || Part == ".." || Part.back() == '.' || Part.back() == ' ' ||
            IsDeviceName(Part)) {
            return false;
        }
        Start = End + 1;
    }
    return true;
}

namespace {

// Reads the player's PE headers, when it has any.
bool PlayerLayout(const std::vector<uint8_t>& Image, pe::Layout* Out) {
    std::string Ignored;
    return pe::ReadLayout(Image, Out, &Ignored);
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
        // Split at the first '=', so the value may contain '=' itself.
        const size_t Equals = Pair.find('=');
        const std::string Key = Pair.substr(0, Equals);
        // Without '=', Key is the whole pair, so the npos test must come first in the message's
        // condition.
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

// Strips the player's signature and applies the edits the options ask for.
// Checksum says whether the header checksum must be written for the catalog.
bool PrepareImage(const PackOptions& Options, std::vector<uint8_t>& Image, bool* Checksum, Console& Io) {
    const std::string Player = Quote(Options.Player);
    ImageEdits Edits;
    if (!GatherEdits(Options, &Edits, Io)) return false;
    pe::Layout Headers;
    if (!PlayerLayout(Image, &Headers)) {
        if (Edits.Any()) {
            Io.Err << Player << ": not a PE file; --control, --icon and --version-info need the player executable\n";
            return false;
        }
        return true;
    }
    // Read before stripping and editing, since both rewrite the headers.
    const uint32_t OldChecksum = pe::Read32(Image, Headers.ChecksumOffset);
    bool Changed = false;
    if (pe::StripCertificateTable(Image, Headers)) {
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

// Writes the header checksum of the whole catalog file into it.
bool WriteChecksum(const fs::path& Catalog, const std::vector<uint8_t>& Image) {
    pe::Layout Headers;
    if (!PlayerLayout(Image, &Headers)) return false;
    std::fstream File(Catalog, std::ios::binary | std::ios::in | std::ios::out);
    pe::Checksum Sum(Headers.ChecksumOffset);
    std::vector<char> Buffer(kCopyBlock);
    // The last, partial block is still added because gcount counts what it read before end-of-file
    // stopped the loop.
    while (File) {
        File.read(Buffer.data(), static_cast<std::streamsize>(Buffer.size()));
        Sum.Add(std::span(reinterpret_cast<const uint8_t*>(Buffer.data()), static_cast<size_t>(File.gcount())));
    }
    // End-of-file left the stream failed; clear() lets the seek and write go through.
    File.clear();
    std::array<uint8_t, 4> Field{};
    pe::Write32(Field, 0, Sum.Finish());
    File.seekp(static_cast<std::streamoff>(Headers.ChecksumOffset));
    File.write(reinterpret_cast<const char*>(Field.data()), 4);
    return static_cast<bool>(File.flush());
}

}  // namespace

// Returns 0 on success and 1 on any failure, with the reason written to Io.Err.
int Pack(const PackOptions& Options, Console& Io) {
    const std::string Player = Quote(Options.Player);
    std::ifstream PlayerFile(Options.Player, std::ios::binary);
    std::error_code Error;
    // PlayerSize starts as the whole file and shrinks to the old package's data start under
    // --replace.
    uint64_t PlayerSize = fs::file_size(Options.Player, Error);
    if (!PlayerFile || Error) {
        Io.Err << Player << ": cannot open the player\n";
        return 1;
    }

    // A player that already carries a package is refused, or stripped first.
    Directory Existing;
    std::string Problem;
    if (ReadDirectory(Options.Player, &Existing, &Problem)) {
        if (!Options.Replace) {
            Io.Err << Player << ": already carries a package of " << Existing.Entries.size()
                   << " files (use --replace to strip it first)\n";
            return 1;
        }
        // Only a consistent package is stripped: its data start must be where
        // its first stored file begins (or its directory, when it has none).
        uint64_t FirstByte = Existing.Offset;
        for (const auto& Entry : Existing.Entries) FirstByte = std::min<uint64_t>(FirstByte, Entry.Offset);
        if (Existing.Tail.DataStart != FirstByte) {
            Io.Err << Player << ": the package's data start (" << Existing.Tail.DataStart
                   << ") is not where its stored files begin (" << FirstByte << "); cannot strip it\n";
            return 1;
        }
        // Everything from the old data start on, old files, directory, footer and any signature
        // after them, is dropped from the image.
        PlayerSize = Existing.Tail.DataStart;
    }

    // The player's image, signature stripped and edited, is written from memory.
    std::vector<uint8_t> Image;
    if (!ReadAt(PlayerFile, 0, &Image, static_cast<size_t>(PlayerSize))) {
        Io.Err << Player << ": cannot read the player\n";
        return 1;
    }
    bool Checksum = false;
    if (!PrepareImage(Options, Image, &Checksum, Io)) return 1;
    // Edits may have grown or shrunk the image, so its size is taken again.
    PlayerSize = Image.size();

    std::vector<StoredInput> Inputs;
    for (const auto& Input : Options.Inputs) {
        if (!CollectInput(Input, &Inputs, Io)) return 1;
    }

    // The catalog may replace its own player (it is written aside and renamed),
    // but packing the output into itself would store its old bytes.
    for (const auto& Input : Inputs) {
        // An output that does not exist yet compares unequal, so a first pack passes.
        if (fs::equivalent(Input.Source, Options.Output, Error)) {
            Io.Err << Quote(Options.Output) << ": the output is also an input (" << Quote(Input.Source) << ")\n";
            return 1;
        }
    }

    bool Ok = true;
    // Maps each case-folded name to the first spelling met; a second input folding to the same key
    // is an error. Errors are collected for every input before returning.
    std::map<std::u32string, std::string> Folded;
    for (auto& Input : Inputs) {
        const std::string Source = Quote(Input.Source);
        if (!EncodeToCodePage(Input.Name, Options.CodePage, &Input.Stored)) {
            Io.Err << Source << ": the name \"" << Input.Name << "\" cannot be written in code page "
                   << Options.CodePage << "\n";
            Ok = false;
            continue;
        }
        if (Input.Stored.size() > package::kMaxNameLength) {
            Io.Err << Source << ": the name \"" << Input.Name << "\" is " << Input.Stored.size()
                   << " bytes long; at most 51 are stored\n";
            Ok = false;
        }
        auto [it, fresh] = Folded.emplace(FoldCase(Input.Name), Input.Name);
        if (!fresh) {
            Io.Err << Source << ": the name \"" << Input.Name << "\" differs from \"" << it->second
                   << "\" only in letter case; the player would find only the first\n";
            Ok = false;
        }
    }
    if (!Ok) return 1;

    // Player, directory, footer and all file sizes: a player of 1,000,000 bytes and two files of
    // 500 bytes gives 1,001,000 + 2 * kEntrySize + kFooterSize. This is checked before any file is
    // created.
    uint64_t Total = PlayerSize + Inputs.size() * package::kEntrySize + package::kFooterSize;
    for (const auto& Input : Inputs) Total += Input.Size;
    if (Total >= package::kMaxFileSize) {
        Io.Err << Quote(Options.Output) << ": the catalog would be " << Total
               << " bytes; the player reads catalogs below 2 GiB\n";
        return 1;
    }

    // Written beside the output and renamed at the end: never a half catalog.
    fs::path Temporary = Options.Output;
    Temporary += ".partial";
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    if (!Out) {
        Io.Err << Quote(Options.Output) << ": cannot create the catalog\n";
        return 1;
    }
    std::vector<char> Buffer(kCopyBlock);
    std::vector<Entry> Entries;
    uint64_t Written = 0;
    // Closes and deletes the ".partial" file so no half-written catalog remains, then reports;
    // stderr is flushed when a progress line is shown.
    auto Fail = [&](const std::string& Message) {
        Out.close();
        fs::remove(Temporary, Error);
        Io.Err << Message << "\n";
        if (Io.Progress) Io.Err.flush();
        return 1;
    };
    Out.write(reinterpret_cast<const char*>(Image.data()), static_cast<std::streamsize>(Image.size()));
    if (!Out) return Fail(Quote(Options.Output) + ": cannot write the catalog");
    Written = PlayerSize;
    for (size_t I = 0; I < Inputs.size(); ++I) {
        const auto& Input = Inputs[I];
        std::ifstream In(Input.Source, std::ios::binary);
        if (!In || !CopyBytes(In, Out, Input.Size, Buffer)) {
            return Fail(Quote(Input.Source) + ": cannot read the file (did it change while packing?)");
        }
        // An entry's offset is its position in the catalog: the player size plus the sizes of all
        // earlier files, so with a 1,000,000-byte player and a first file of 500 bytes the first
        // two offsets are 1,000,000 and 1,000,500.
        Entries.push_back({Input.Stored, static_cast<uint32_t>(Written), static_cast<uint32_t>(Input.Size)});
        Written += Input.Size;
        if (Io.Progress) {
            // The percentage is of Total, which includes the directory and footer not yet written,
            // so the last line shows just under 100 for small catalogs.
            Io.Err << "\rpacking: " << (I + 1) << "/" << Inputs.size() << " files, " << (Written * 100 / Total) << "%"
                   << std::flush;
        }
    }
    if (Io.Progress) Io.Err << "\n";
    for (const auto& Entry : Entries) {
        auto Bytes = package::EncodeEntry(Entry);
        Out.write(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
    }
    // The footer records the entry count and the player size as the data start.
    auto Footer = package::EncodeFooter(static_cast<uint32_t>(Entries.size()), static_cast<uint32_t>(PlayerSize));
    Out.write(reinterpret_cast<const char*>(Footer.data()), Footer.size());
    Out.close();
    // Checked after close so a failure while flushing on close is caught too.
    if (!Out) return Fail(Quote(Options.Output) + ": cannot write the catalog");
    // The checksum is computed over the finished temporary file, so it covers the stored files,
    // directory and footer.
    if (Checksum && !WriteChecksum(Temporary, Image))
        return Fail(Quote(Options.Output) + ": cannot write the checksum");
    // The player's permissions are copied to the catalog after the rename; a failure there does
    // not fail the pack.
    const auto Permissions = fs::status(Options.Player).permissions();
    PlayerFile.close();  // Windows renames nothing over a file still open
    fs::rename(Temporary, Options.Output, Error);
    if (Error) return Fail(Quote(Options.Output) + ": cannot write the catalog: " + Error.message());
    fs::permissions(Options.Output, Permissions, Error);
    Io.Out << Quote(Options.Output) << ": " << Entries.size() << " files, " << Total << " bytes\n";
    return 0;
}

// JSON output is an array with one object per entry, each starting on its own line, and "[]" when
// empty; text output right-aligns offset and size in 10-character columns before the name.
int List(const fs::path& Catalog, bool Json, unsigned CodePage, Console& Io) {
    Directory Directory;
    if (!ReadDirectoryOrReport(Catalog, &Directory, Io)) return 1;
    if (Json) {
        Io.Out << "[";
        for (size_t I = 0; I < Directory.Entries.size(); ++I) {
            const auto& E = Directory.Entries[I];
            Io.Out << (I ? ",\n " : "\n ") << "{\"name\": " << JsonString(DisplayName(E.Name, CodePage))
                   << ", \"offset\": " << E.Offset << ", \"size\": " << E.Size << "}";
        }
        Io.Out << (Directory.Entries.empty() ? "]\n" : "\n]\n");
        return 0;
    }
    for (const auto& E : Directory.Entries) {
        char Line[64];
        std::snprintf(Line, sizeof Line, "%10u %10u  ", E.Offset, E.Size);
        Io.Out << Line << DisplayName(E.Name, CodePage) << "\n";
    }
    return 0;
}

// Without names every entry is extracted, skipping any whose name repeats an earlier one in letter
// case; with names each is looked up and a missing one sets status 1 without stopping the rest.
// Each entry must then have a safe name, lie before the directory and reach its destination
// through no link; one that fails is skipped, status becomes 1 and extraction goes on.
int Extract(const fs::path& Catalog, const std::vector<std::string>& Names, const fs::path& Target, unsigned CodePage,
            Console& Io) {
    const std::string QuotedCatalog = Quote(Catalog);
    Directory Directory;
    if (!ReadDirectoryOrReport(Catalog, &Directory, Io)) return 1;
    std::vector<const Entry*> Wanted;
    int Status = 0;
    if (Names.empty()) {
        std::map<std::u32string, bool> Seen;
        for (const auto& E : Directory.Entries) {
            if (Seen.emplace(FoldCase(DisplayName(E.Name, CodePage)), true).second) {
                Wanted.push_back(&E);
            } else {
                Io.Err << QuotedCatalog << ": \"" << DisplayName(E.Name, CodePage)
                       << "\" repeats an earlier name and is never served; skipped\n";
            }
        }
    } else {
        for (const auto& Name : Names) {
            const Entry* E = Find(Directory.Entries, Name, CodePage);
            if (E == nullptr) {
                Io.Err << QuotedCatalog << ": no stored file named \"" << Name << "\"\n";
                Status = 1;
            } else {
                Wanted.push_back(E);
            }
        }
    }
    std::ifstream In(Catalog, std::ios::binary);
    std::vector<char> Buffer(kCopyBlock);
    std::error_code Error;
    for (const Entry* E : Wanted) {
        std::string Name = DisplayName(E->Name, CodePage);
        if (!SafeRelativeName(Name)) {
            Io.Err << QuotedCatalog << ": \"" << Name << "\" would be written outside " << Quote(Target)
                   << "; skipped\n";
            Status = 1;
            continue;
        }
        // Widened to 64 bits so offset plus size cannot wrap.
        if (uint64_t{E->Offset} + E->Size > Directory.Offset) {
            Io.Err << QuotedCatalog << ": \"" << Name << "\" extends past the stored data; skipped\n";
            Status = 1;
            continue;
        }
        fs::path Link;
        if (PassesThroughLink(Target, Name, &Link)) {
            Io.Err << QuotedCatalog << ": \"" << Name << "\" would be written through the link " << Quote(Link)
                   << "; skipped\n";
            Status = 1;
            continue;
        }
        fs::path Destination = Target / PathFromUtf8(Name);
        // A failure to create folders is left to the open below, which then reports it.
        fs::create_directories(Destination.parent_path(), Error);
        std::ofstream Out(Destination, std::ios::binary | std::ios::trunc);
        // clear() so a failure left by the previous entry's copy does not block this seek.
        In.clear();
        In.seekg(static_cast<std::streamoff>(E->Offset));
        if (!Out || !CopyBytes(In, Out, E->Size, Buffer)) {
            Io.Err << Quote(Destination) << ": cannot write the extracted file\n";
            Status = 1;
            continue;
        }
        Io.Out << Quote(Destination) << "\n";
    }
    return Status;
}

namespace {

// The names each stored movie asks for that the package lacks. Findings go
// to Report (problems under --strict) or Warn.
void CheckReferences(const fs::path& Catalog, const Directory& Package, unsigned CodePage,
                     const std::function<void(const std::string&)>& Finding) {
    std::ifstream In(Catalog, std::ios::binary);
    std::map<std::u32string, bool> Seen;
    for (const auto& E : Package.Entries) {
        const std::string Movie = DisplayName(E.Name, CodePage);
        if (!Seen.emplace(FoldCase(Movie), true).second) continue;
        if (uint64_t{E.Offset} + E.Size > Package.Offset || E.Size < 8) continue;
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
            // Movies below version 6 hold their strings in the code page; a string that does not
            // decode is skipped without a finding.
            if (Strings.Version < 6 && !DecodeFromCodePage(Text, CodePage, &Utf8)) return;
            const std::optional<std::string> Name = PackageNameOf(Utf8, IsAddress);
            if (!Name || !Reported.insert(*Name).second) return;
            if (Find(Package.Entries, *Name, CodePage) != nullptr) return;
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

// Report counts problems and Warn warnings; only problems make the result 1. Strict turns every
// reference finding into a problem.
int Check(const fs::path& Catalog, unsigned CodePage, Console& Io, bool Strict) {
    const std::string QuotedCatalog = Quote(Catalog);
    Directory Directory;
    if (!ReadDirectoryOrReport(Catalog, &Directory, Io)) return 1;
    int Problems = 0;
    int Warnings = 0;
    auto Report = [&](const std::string& Text) {
        Io.Err << QuotedCatalog << ": " << Text << "\n";
        ++Problems;
    };
    auto Warn = [&](const std::string& Text) {
        Io.Err << QuotedCatalog << ": warning: " << Text << "\n";
        ++Warnings;
    };
    if (Directory.FileSize >= package::kMaxFileSize) Report("the file is 2 GiB or more; the player cannot read it");
    if (Directory.Tail.DataStart > Directory.Offset) Report("the data start lies past the directory");
    for (const auto& E : Directory.Entries) {
        std::string Name = DisplayName(E.Name, CodePage);
        if (uint64_t{E.Offset} + E.Size > Directory.Offset) {
            Report("\"" + Name + "\" (offset " + std::to_string(E.Offset) + ", size " + std::to_string(E.Size) +
                   ") does not lie before the directory");
        } else if (E.Offset < Directory.Tail.DataStart) {
            Warn("\"" + Name + "\" starts before the package's data start");
        }
        // Find returns the first match, so any other result means this entry repeats an earlier
        // name.
        if (Find(Directory.Entries, Name, CodePage) != &E)
            Warn("\"" + Name + "\" repeats an earlier name; only the first is served");
    }
    for (const char* Required : {"MAINMOVIE.SWF", "VLMCONFIG.XML"}) {
        if (Find(Directory.Entries, Required, CodePage) == nullptr) Report(std::string(Required) + " is missing");
    }

    const Entry* Config = Find(Directory.Entries, "VLMCONFIG.XML", CodePage);
    // The configuration is read only when it lies before the directory; otherwise the layout check
    // above has already reported it.
    if (Config != nullptr && uint64_t{Config->Offset} + Config->Size <= Directory.Offset) {
        std::ifstream In(Catalog, std::ios::binary);
        std::vector<uint8_t> Bytes;
        XmlRoot Root;
        std::string XmlError;
        if (!ReadAt(In, Config->Offset, &Bytes, Config->Size)) {
            Report("cannot read VLMCONFIG.XML");
        } else if (!ParseXmlRoot(Bytes, &Root, &XmlError)) {
            Report("VLMCONFIG.XML is not well-formed: " + XmlError);
        } else {
            for (const char* Attribute : {"FormState", "FormWidth", "FormHeight", "FormAlpha", "FormTitle"}) {
                auto It = Root.Attributes.find(Attribute);
                if (It == Root.Attributes.end()) {
                    Report(std::string("VLMCONFIG.XML: attribute ") + Attribute + " is missing");
                    continue;
                }
                // FormTitle only has to exist; the other attributes must read as whole numbers.
                if (std::string(Attribute) == "FormTitle") continue;
                long long Value = 0;
                const NumberForm Form = ReadNumber(It->second, &Value);
                if (Form == NumberForm::LocaleDependent) {
                    Report(std::string("VLMCONFIG.XML: ") + Attribute + "=\"" + It->second +
                           "\" is read by the user's regional settings ('.' and ',' are separators there, or "
                           "refused); write a whole number");
                } else if (Form == NumberForm::NotANumber) {
                    Report(std::string("VLMCONFIG.XML: ") + Attribute + "=\"" + It->second + "\" is not a number");
                } else if (std::string(Attribute) == "FormAlpha" && (Value < 128 || Value > 255)) {
                    Warn("VLMCONFIG.XML: FormAlpha=\"" + It->second +
                         "\" lies outside 128 to 255; the player raises it to 128 and keeps its low 8 bits");
                } else if (std::string(Attribute) == "FormState" && Value != 0 && Value != 1) {
                    Warn("VLMCONFIG.XML: FormState=\"" + It->second +
                         "\" is neither 0 nor 1; the player keeps its low 8 bits and maximizes only on 1");
                }
            }
        }
    }
    CheckReferences(Catalog, Directory, CodePage, [&](const std::string& Text) {
        if (Strict) {
            Report(Text);
        } else {
            Warn(Text);
        }
    });
    if (Problems == 0) {
        Io.Out << QuotedCatalog << ": OK, " << Directory.Entries.size() << " files"
               << (Warnings ? ", " + std::to_string(Warnings) + " warnings" : "") << "\n";
        return 0;
    }
    Io.Err << QuotedCatalog << ": " << Problems << (Problems == 1 ? " problem" : " problems") << "\n";
    return 1;
}

int Info(const fs::path& Catalog, Console& Io) {
    const std::string QuotedCatalog = Quote(Catalog);
    std::vector<uint8_t> Head;
    std::error_code Error;
    const uint64_t Size = fs::file_size(Catalog, Error);
    std::ifstream In(Catalog, std::ios::binary);
    if (Error || !In) {
        Io.Err << QuotedCatalog << ": cannot open\n";
        return 1;
    }
    Directory Directory;
    std::string Problem;
    const bool HasPackage = ReadDirectory(Catalog, &Directory, &Problem);
    // The image is what lies before the package (or the signature, or the file's end).
    uint64_t ImageEnd = HasPackage ? std::min<uint64_t>(Directory.Tail.DataStart, Directory.Offset) : Size;
    // Only the first kPeHeadProbe bytes, or the whole file if shorter, are read to find the
    // certificate table.
    if (!ReadAt(In, 0, &Head, static_cast<size_t>(std::min<uint64_t>(Size, package::kPeHeadProbe)))) {
        Io.Err << QuotedCatalog << ": cannot read\n";
        return 1;
    }
    package::CertificateTable Table;
    const bool Signed = package::FindCertificateTable(Head, Size, &Table);
    if (!HasPackage && Signed) ImageEnd = Table.Offset;
    std::vector<uint8_t> Image;
    ImageInfo Info;
    if (!ReadAt(In, 0, &Image, static_cast<size_t>(ImageEnd)) || !DescribeImage(Image, &Info, &Problem)) {
        Io.Err << QuotedCatalog << ": not a player executable: " << Problem << "\n";
        return 1;
    }
    Io.Out << QuotedCatalog << "\n  player: ";
    if (Info.PlayerVersion) {
        Io.Out << "version " << Info.PlayerVersion->Text();
        if (!Info.ProductVersionText.empty()) {
            Io.Out << " (ProductVersion \"" << Utf8FromUtf16(Info.ProductVersionText) << "\")";
        }
    } else {
        Io.Out << "no version resource";
    }
    Io.Out << "\n  control: ";
    if (!Info.HasControl) {
        Io.Out << "none: the installed control is used";
    } else if (Info.ControlVersion) {
        Io.Out << "embedded, product version " << Info.ControlVersion->Text();
        if (*Info.ControlVersion < kFullScreenControlVersion) {
            Io.Out << " (older than " << kFullScreenControlVersion.Text()
                   << ": the full-screen permission is never passed on)";
        }
    } else {
        Io.Out << "embedded, not usable: " << Info.ControlProblem;
    }
    Io.Out << "\n  package: ";
    if (HasPackage) {
        uint64_t Stored = 0;
        for (const auto& E : Directory.Entries) Stored += E.Size;
        // Bytes in all run from the data start to PackageEnd, so they include the directory, the
        // footer and any gaps between stored files.
        Io.Out << Directory.Entries.size() << " files, " << Stored << " bytes stored, "
               << (Directory.PackageEnd - Directory.Tail.DataStart) << " bytes in all";
    } else {
        Io.Out << "none (" << Problem << ")";
    }
    Io.Out << "\n  signature: ";
    if (Signed) {
        Io.Out << "present (" << Table.Size << " bytes)";
    } else {
        Io.Out << "none";
    }
    Io.Out << "\n";
    return 0;
}

// The attributes are escaped into UTF-8 text, which is then written as UTF-16LE after a byte-order
// mark. A code point above 0xFFFF becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
// 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
std::string ConfigDocument(const ConfigOptions& Options) {
    std::string Text = "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<VLMFORM FormState=\"" +
                       EscapeXml(Options.State) + "\" FormWidth=\"" + EscapeXml(Options.Width) + "\" FormHeight=\"" +
                       EscapeXml(Options.Height) + "\" FormAlpha=\"" + EscapeXml(Options.Alpha) + "\" FormTitle=\"" +
                       EscapeXml(Options.Title) + "\"/>\r\n";
    // UTF-16LE with a byte-order mark.
    std::string Out = "\xFF\xFE";
    // Low byte first, as little-endian order requires.
    auto Unit = [&](uint32_t U) {
        Out += static_cast<char>(U & 0xFF);
        Out += static_cast<char>(U >> 8);
    };
    for (char32_t C : DecodeUtf8(Text)) {
        if (C >= 0x10000) {
            Unit(0xD800 + ((C - 0x10000) >> 10));
            Unit(0xDC00 + ((C - 0x10000) & 0x3FF));
        } else {
            Unit(C);
        }
    }
    return Out;
}

// Width, Height, Alpha and State must each read as a plain number through ReadNumber, so "1.0" or
// "800px" is refused; ranges are not checked here, and the title is taken as it is.
int Config(const ConfigOptions& Options, Console& Io) {
    for (const auto* Value : {&Options.Width, &Options.Height, &Options.Alpha, &Options.State}) {
        long long Number = 0;
        if (ReadNumber(*Value, &Number) != NumberForm::Number) {
            Io.Err << Quote(Options.Output) << ": \"" << *Value << "\" is not a whole number\n";
            return 1;
        }
    }
    std::string Document = ConfigDocument(Options);
    std::ofstream Out(Options.Output, std::ios::binary | std::ios::trunc);
    Out.write(Document.data(), static_cast<std::streamsize>(Document.size()));
    Out.close();
    // Checked after close, so a failed open, write or flush all end up here.
    if (!Out) {
        Io.Err << Quote(Options.Output) << ": cannot write the configuration\n";
        return 1;
    }
    Io.Out << Quote(Options.Output) << "\n";
    return 0;
}

}  // namespace tessaly::pack
