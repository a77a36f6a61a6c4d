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

constexpr size_t kCopyBlock = 1 << 20;

struct StoredInput {
    fs::path Source;
    std::string Name;    // UTF-8, '/' between folders
    std::string Stored;  // in the code page
    uint64_t Size = 0;
};

// The footer and directory of a catalog, read from its tail (or from right
// before the certificate table of a catalog signed after packing).
struct Directory {
    uint64_t FileSize = 0;
    uint64_t PackageEnd = 0;  // where the footer ends
    uint64_t Offset = 0;      // where the directory starts
    Footer Tail;
    std::vector<Entry> Entries;
};

std::string Quote(const fs::path& Path) { return PathToUtf8(Path); }

bool ReadAt(std::ifstream& File, uint64_t Offset, std::vector<uint8_t>* Bytes, size_t Size) {
    Bytes->resize(Size);
    File.clear();
    File.seekg(static_cast<std::streamoff>(Offset));
    if (Size == 0) return static_cast<bool>(File);
    File.read(reinterpret_cast<char*>(Bytes->data()), static_cast<std::streamsize>(Size));
    return File.gcount() == static_cast<std::streamsize>(Size);
}

bool ReadWholeFile(const fs::path& Path, std::vector<uint8_t>* Bytes) {
    std::error_code error;
    const uint64_t size = fs::file_size(Path, error);
    std::ifstream file(Path, std::ios::binary);
    if (error || !file || size >= package::kMaxFileSize) return false;
    return ReadAt(file, 0, Bytes, static_cast<size_t>(size));
}

// Reads the directory; on failure says why in Problem.
bool ReadDirectory(const fs::path& Catalog, Directory* Out, std::string* Problem) {
    std::error_code error;
    uint64_t size = fs::file_size(Catalog, error);
    if (error) {
        *Problem = "cannot read: " + error.message();
        return false;
    }
    std::ifstream file(Catalog, std::ios::binary);
    if (!file) {
        *Problem = "cannot open";
        return false;
    }
    const uint64_t fileSize = size;
    size = package::LocatePackageEnd(size, [&](uint64_t Offset, std::span<uint8_t> Out) {
        std::vector<uint8_t> piece;
        if (!ReadAt(file, Offset, &piece, Out.size())) return false;
        std::copy(piece.begin(), piece.end(), Out.begin());
        return true;
    });
    std::vector<uint8_t> bytes;
    if (size < package::kFooterSize || !ReadAt(file, size - package::kFooterSize, &bytes, package::kFooterSize)) {
        *Problem = "too short to carry a package (no footer)";
        return false;
    }
    Footer footer;
    if (package::ParseFooter(bytes, &footer) != package::Status::Ok) {
        *Problem = "no package footer (\"VBD\" expected in the last 13 bytes)";
        return false;
    }
    if (footer.Version != package::kVersion) {
        *Problem = "package version " + std::to_string(footer.Version) + " is not supported (1 expected)";
        return false;
    }
    uint64_t offset = 0;
    if (!package::LocateDirectory(size, footer.Count, &offset)) {
        *Problem = "directory of " + std::to_string(footer.Count) + " entries does not fit in the file";
        return false;
    }
    if (!ReadAt(file, offset, &bytes, static_cast<size_t>(uint64_t{footer.Count} * package::kEntrySize))) {
        *Problem = "cannot read the directory";
        return false;
    }
    Out->FileSize = fileSize;
    Out->PackageEnd = size;
    Out->Offset = offset;
    Out->Tail = footer;
    Out->Entries.clear();
    package::ParseDirectory(bytes, footer.Count, &Out->Entries);
    return true;
}

// The preamble of list, extract and check: the catalog's directory, or a
// message naming the catalog and the problem.
bool ReadDirectoryOrReport(const fs::path& Catalog, Directory* Out, Console& Io) {
    std::string problem;
    if (ReadDirectory(Catalog, Out, &problem)) return true;
    Io.Err << Quote(Catalog) << ": " << problem << "\n";
    return false;
}

std::string DisplayName(const std::string& Stored, unsigned CodePage) {
    std::string utf8;
    if (DecodeFromCodePage(Stored, CodePage, &utf8)) return utf8;
    std::string escaped;
    for (unsigned char c : Stored) {
        if (c < 0x80 && c >= 0x20) {
            escaped += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            escaped += hex;
        }
    }
    return escaped;
}

std::string JsonString(const std::string& Text) {
    std::string out = "\"";
    for (unsigned char c : Text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Collects the files of an input: a file itself, or a folder's files in
// natural order of their paths inside it.
bool CollectInput(const fs::path& Input, std::vector<StoredInput>* Out, Console& Io) {
    std::error_code error;
    auto status = fs::status(Input, error);
    if (error || !fs::exists(status)) {
        Io.Err << Quote(Input) << ": no such file or folder\n";
        return false;
    }
    if (fs::is_regular_file(status)) {
        Out->push_back({Input, PathToUtf8(Input.filename()), {}, fs::file_size(Input)});
        return true;
    }
    if (!fs::is_directory(status)) {
        Io.Err << Quote(Input) << ": neither a file nor a folder\n";
        return false;
    }
    std::vector<StoredInput> found;
    for (auto it = fs::recursive_directory_iterator(Input, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_regular_file()) continue;
        std::string name = PathToUtf8(fs::relative(it->path(), Input));
        std::replace(name.begin(), name.end(), '\\', '/');
        found.push_back({it->path(), name, {}, it->file_size()});
    }
    if (error) {
        Io.Err << Quote(Input) << ": cannot list the folder: " << error.message() << "\n";
        return false;
    }
    std::sort(found.begin(), found.end(),
              [](const StoredInput& a, const StoredInput& b) { return NaturalLess(a.Name, b.Name); });
    Out->insert(Out->end(), found.begin(), found.end());
    return true;
}

bool CopyBytes(std::ifstream& In, std::ofstream& Out, uint64_t Count, std::vector<char>& Buffer) {
    while (Count > 0) {
        auto piece = static_cast<std::streamsize>(std::min<uint64_t>(Count, Buffer.size()));
        In.read(Buffer.data(), piece);
        if (In.gcount() != piece) return false;
        Out.write(Buffer.data(), piece);
        if (!Out) return false;
        Count -= static_cast<uint64_t>(piece);
    }
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The integer of Digits x 10^Exponent, rounded half to even as the
// system's conversion does; false beyond 64 bits.
bool ScaledInteger(const std::string& Digits, long long Exponent, long long* Value) {
    std::string whole = Digits, fraction;
    if (Exponent >= 0) {
        whole.append(static_cast<size_t>(Exponent), '0');
    } else {
        size_t cut = static_cast<size_t>(std::min<long long>(-Exponent, static_cast<long long>(whole.size())));
        fraction = std::string(static_cast<size_t>(-Exponent) - cut, '0') + whole.substr(whole.size() - cut);
        whole.erase(whole.size() - cut);
    }
    unsigned long long value = 0;
    for (char c : whole) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > (1ull << 40)) return false;
    }
    if (!fraction.empty() && fraction[0] >= '5') {
        bool exactHalf = fraction[0] == '5' && fraction.find_first_not_of('0', 1) == std::string::npos;
        if (!exactHalf || value % 2 == 1) ++value;
    }
    *Value = static_cast<long long>(value);
    return true;
}

}  // namespace

NumberForm ReadNumber(const std::string& Text, long long* Value) {
    // Blanks the system skips around a number: space, tab, line ends, no-break space.
    auto blank = [&](size_t i, size_t* length) {
        if (i < Text.size() && (Text[i] == ' ' || Text[i] == '\t' || Text[i] == '\r' || Text[i] == '\n')) {
            *length = 1;
            return true;
        }
        if (Text.compare(i, 2, "\xC2\xA0") == 0) {
            *length = 2;
            return true;
        }
        return false;
    };
    auto skipBlanks = [&](size_t i) {
        for (size_t length = 0; blank(i, &length);) i += length;
        return i;
    };
    if (Text.find_first_of(".,$") != std::string::npos) return NumberForm::LocaleDependent;

    size_t i = skipBlanks(0);
    bool negative = false, parenthesis = false, signed_ = false;
    if (i < Text.size() && Text[i] == '(') {
        parenthesis = negative = true;
        i = skipBlanks(i + 1);
    } else if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) {
        negative = Text[i] == '-';
        signed_ = true;
        i = skipBlanks(i + 1);
    }
    long long value = 0;
    if (i + 1 < Text.size() && Text[i] == '&' &&
        (Text[i + 1] == 'H' || Text[i + 1] == 'h' || Text[i + 1] == 'O' || Text[i + 1] == 'o')) {
        // &H and &O numbers are 32-bit patterns: &HFFFFFFFF is -1.
        const unsigned base = (Text[i + 1] == 'H' || Text[i + 1] == 'h') ? 16 : 8;
        i += 2;
        unsigned long long pattern = 0;
        size_t digits = 0;
        for (; i < Text.size(); ++i, ++digits) {
            char c = static_cast<char>(std::tolower(static_cast<unsigned char>(Text[i])));
            unsigned d = IsDigit(c) ? static_cast<unsigned>(c - '0') : (c >= 'a' && c <= 'f') ? 10u + (c - 'a') : 99u;
            if (d >= base) break;
            pattern = pattern * base + d;
            if (pattern > 0xFFFFFFFFull) return NumberForm::NotANumber;
        }
        if (digits == 0) return NumberForm::NotANumber;
        value = static_cast<int32_t>(static_cast<uint32_t>(pattern));
    } else {
        std::string digits;
        for (; i < Text.size() && IsDigit(Text[i]); ++i) digits += Text[i];
        if (digits.empty()) return NumberForm::NotANumber;
        long long exponent = 0;
        if (i < Text.size() && (Text[i] == 'e' || Text[i] == 'E')) {
            ++i;
            bool negativeExponent = false;
            if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) negativeExponent = Text[i++] == '-';
            size_t start = i;
            for (; i < Text.size() && IsDigit(Text[i]); ++i)
                exponent = std::min(exponent * 10 + (Text[i] - '0'), 1000ll);
            if (i == start) return NumberForm::NotANumber;
            if (negativeExponent) exponent = -exponent;
        }
        if (!ScaledInteger(digits, exponent, &value)) return NumberForm::NotANumber;
    }
    i = skipBlanks(i);
    if (parenthesis) {
        if (i >= Text.size() || Text[i] != ')') return NumberForm::NotANumber;
        i = skipBlanks(i + 1);
    } else if (!signed_ && i < Text.size() && (Text[i] == '+' || Text[i] == '-')) {
        negative = Text[i] == '-';
        i = skipBlanks(i + 1);
    }
    if (i != Text.size()) return NumberForm::NotANumber;
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return NumberForm::NotANumber;
    *Value = value;
    return NumberForm::Number;
}

namespace {

const Entry* Find(const std::vector<Entry>& Entries, const std::string& Utf8Name, unsigned CodePage) {
    std::u32string key = FoldCase(Utf8Name);
    for (const auto& entry : Entries) {
        if (FoldCase(DisplayName(entry.Name, CodePage)) == key) return &entry;
    }
    return nullptr;
}

}  // namespace

fs::path PathFromUtf8(const std::string& Text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(Text.data()), Text.size()));
}

std::string PathToUtf8(const fs::path& Path) {
    std::u8string text = Path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

namespace {

// Windows opens a device, not a file, for these names with any extension.
bool IsDeviceName(const std::string& Part) {
    std::string stem = Part.substr(0, Part.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (auto& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$") {
        return true;
    }
    if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)) return false;
    const std::string number = stem.substr(3);
    return (number.size() == 1 && IsDigit(number[0])) || number == "\xC2\xB9" || number == "\xC2\xB2" ||
           number == "\xC2\xB3";
}

// A symbolic link, junction or other reparse point: writing through it could
// land anywhere.
bool IsLink(const fs::path& Path) {
#ifdef _WIN32
    DWORD attributes = GetFileAttributesW(Path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(Path, error));
#endif
}

// The first link met on the way from Directory down to Directory/Name, if any.
bool PassesThroughLink(const fs::path& Directory, const std::string& Name, fs::path* Link) {
    fs::path at = Directory;
    for (const auto& part : PathFromUtf8(Name)) {
        at /= part;
        if (IsLink(at)) {
            *Link = at;
            return true;
        }
    }
    return false;
}

}  // namespace

bool SafeRelativeName(const std::string& Utf8) {
    if (Utf8.empty() || Utf8.front() == '/') return false;
    for (unsigned char c : Utf8) {
        if (c < 0x20 || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') {
            return false;
        }
    }
    size_t start = 0;
    while (start <= Utf8.size()) {
        size_t end = Utf8.find('/', start);
        if (end == std::string::npos) end = Utf8.size();
        std::string part = Utf8.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.back() == '.' || part.back() == ' ' ||
            IsDeviceName(part)) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

namespace {

// Reads the player's PE headers, when it has any.
bool PlayerLayout(const std::vector<uint8_t>& Image, pe::Layout* Out) {
    std::string ignored;
    return pe::ReadLayout(Image, Out, &ignored);
}

// Loads what the options ask to put into the player: the control module, the icon, the version strings.
bool GatherEdits(const PackOptions& Options, ImageEdits* Edits, Console& Io) {
    if (Options.Control == "none") {
        Edits->ControlAction = ImageEdits::Control::Remove;
        Io.Out << "control: none embedded; the player uses the control installed on the system\n";
    } else if (!Options.Control.empty()) {
        const fs::path module = PathFromUtf8(Options.Control);
        std::vector<uint8_t> bytes;
        std::string problem;
        FourPartVersion version;
        if (!ReadWholeFile(module, &bytes)) {
            Io.Err << Quote(module) << ": cannot read the control module\n";
            return false;
        }
        if (!CheckControlModule(bytes, &version, &problem)) {
            Io.Err << Quote(module) << ": not a Flash control module the player can use: " << problem << "\n";
            return false;
        }
        Io.Out << "control: " << Quote(module) << ", product version " << version.Text() << "\n";
        if (version < kFullScreenControlVersion) {
            Io.Err << Quote(module) << ": warning: product version " << version.Text() << " is older than "
                   << kFullScreenControlVersion.Text()
                   << "; the player never passes on the full-screen permission to it\n";
        }
        Edits->ControlAction = ImageEdits::Control::Replace;
        Edits->ControlModule = std::move(bytes);
    }
    if (!Options.Icon.empty()) {
        std::vector<uint8_t> bytes;
        std::vector<IconImage> images;
        std::string problem;
        if (!ReadWholeFile(Options.Icon, &bytes)) {
            Io.Err << Quote(Options.Icon) << ": cannot read the icon\n";
            return false;
        }
        if (!ReadIconFile(bytes, &images, &problem)) {
            Io.Err << Quote(Options.Icon) << ": " << problem << "\n";
            return false;
        }
        Edits->Icon = std::move(images);
    }
    for (const auto& pair : Options.VersionInfo) {
        const size_t equals = pair.find('=');
        const std::string key = pair.substr(0, equals);
        if (equals == std::string::npos || !IsEditableVersionKey(key)) {
            Io.Err << "--version-info " << pair
                   << ": KEY=VALUE expected, KEY one of ProductName, FileDescription, CompanyName, LegalCopyright, "
                      "FileVersion, ProductVersion\n";
            return false;
        }
        Edits->VersionStrings.emplace_back(key, pair.substr(equals + 1));
    }
    return true;
}

// Strips the player's signature and applies the edits the options ask for.
// Checksum says whether the header checksum must be written for the catalog.
bool PrepareImage(const PackOptions& Options, std::vector<uint8_t>& Image, bool* Checksum, Console& Io) {
    const std::string player = Quote(Options.Player);
    ImageEdits edits;
    if (!GatherEdits(Options, &edits, Io)) return false;
    pe::Layout headers;
    if (!PlayerLayout(Image, &headers)) {
        if (edits.Any()) {
            Io.Err << player << ": not a PE file; --control, --icon and --version-info need the player executable\n";
            return false;
        }
        return true;
    }
    const uint32_t oldChecksum = pe::Read32(Image, headers.ChecksumOffset);
    bool changed = false;
    if (pe::StripCertificateTable(Image, headers)) {
        Io.Err << player << ": the player was signed; its signature no longer fits the catalog and was removed "
               << "(sign the catalog after packing)\n";
        changed = true;
    }
    std::string problem;
    if (!ApplyImageEdits(Image, edits, &problem)) {
        Io.Err << player << ": " << problem << "\n";
        return false;
    }
    *Checksum = changed || edits.Any() || oldChecksum != 0;
    return true;
}

// Writes the header checksum of the whole catalog file into it.
bool WriteChecksum(const fs::path& Catalog, const std::vector<uint8_t>& Image) {
    pe::Layout headers;
    if (!PlayerLayout(Image, &headers)) return false;
    std::fstream file(Catalog, std::ios::binary | std::ios::in | std::ios::out);
    pe::Checksum sum(headers.ChecksumOffset);
    std::vector<char> buffer(kCopyBlock);
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        sum.Add(std::span(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(file.gcount())));
    }
    file.clear();
    std::array<uint8_t, 4> field{};
    pe::Write32(field, 0, sum.Finish());
    file.seekp(static_cast<std::streamoff>(headers.ChecksumOffset));
    file.write(reinterpret_cast<const char*>(field.data()), 4);
    return static_cast<bool>(file.flush());
}

}  // namespace

int Pack(const PackOptions& Options, Console& Io) {
    const std::string player = Quote(Options.Player);
    std::ifstream playerFile(Options.Player, std::ios::binary);
    std::error_code error;
    uint64_t playerSize = fs::file_size(Options.Player, error);
    if (!playerFile || error) {
        Io.Err << player << ": cannot open the player\n";
        return 1;
    }

    // A player that already carries a package is refused, or stripped first.
    Directory existing;
    std::string problem;
    if (ReadDirectory(Options.Player, &existing, &problem)) {
        if (!Options.Replace) {
            Io.Err << player << ": already carries a package of " << existing.Entries.size()
                   << " files (use --replace to strip it first)\n";
            return 1;
        }
        // Only a consistent package is stripped: its data start must be where
        // its first stored file begins (or its directory, when it has none).
        uint64_t firstByte = existing.Offset;
        for (const auto& entry : existing.Entries) firstByte = std::min<uint64_t>(firstByte, entry.Offset);
        if (existing.Tail.DataStart != firstByte) {
            Io.Err << player << ": the package's data start (" << existing.Tail.DataStart
                   << ") is not where its stored files begin (" << firstByte << "); cannot strip it\n";
            return 1;
        }
        playerSize = existing.Tail.DataStart;
    }

    // The player's image, signature stripped and edited, is written from memory.
    std::vector<uint8_t> image;
    if (!ReadAt(playerFile, 0, &image, static_cast<size_t>(playerSize))) {
        Io.Err << player << ": cannot read the player\n";
        return 1;
    }
    bool checksum = false;
    if (!PrepareImage(Options, image, &checksum, Io)) return 1;
    playerSize = image.size();

    std::vector<StoredInput> inputs;
    for (const auto& input : Options.Inputs) {
        if (!CollectInput(input, &inputs, Io)) return 1;
    }

    // The catalog may replace its own player (it is written aside and renamed),
    // but packing the output into itself would store its old bytes.
    for (const auto& input : inputs) {
        if (fs::equivalent(input.Source, Options.Output, error)) {
            Io.Err << Quote(Options.Output) << ": the output is also an input (" << Quote(input.Source) << ")\n";
            return 1;
        }
    }

    bool ok = true;
    std::map<std::u32string, std::string> folded;
    for (auto& input : inputs) {
        const std::string source = Quote(input.Source);
        if (!EncodeToCodePage(input.Name, Options.CodePage, &input.Stored)) {
            Io.Err << source << ": the name \"" << input.Name << "\" cannot be written in code page "
                   << Options.CodePage << "\n";
            ok = false;
            continue;
        }
        if (input.Stored.size() > package::kMaxNameLength) {
            Io.Err << source << ": the name \"" << input.Name << "\" is " << input.Stored.size()
                   << " bytes long; at most 51 are stored\n";
            ok = false;
        }
        auto [it, fresh] = folded.emplace(FoldCase(input.Name), input.Name);
        if (!fresh) {
            Io.Err << source << ": the name \"" << input.Name << "\" differs from \"" << it->second
                   << "\" only in letter case; the player would find only the first\n";
            ok = false;
        }
    }
    if (!ok) return 1;

    uint64_t total = playerSize + inputs.size() * package::kEntrySize + package::kFooterSize;
    for (const auto& input : inputs) total += input.Size;
    if (total >= package::kMaxFileSize) {
        Io.Err << Quote(Options.Output) << ": the catalog would be " << total
               << " bytes; the player reads catalogs below 2 GiB\n";
        return 1;
    }

    // Written beside the output and renamed at the end: never a half catalog.
    fs::path temporary = Options.Output;
    temporary += ".partial";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
        Io.Err << Quote(Options.Output) << ": cannot create the catalog\n";
        return 1;
    }
    std::vector<char> buffer(kCopyBlock);
    std::vector<Entry> entries;
    uint64_t written = 0;
    auto fail = [&](const std::string& message) {
        out.close();
        fs::remove(temporary, error);
        Io.Err << message << "\n";
        if (Io.Progress) Io.Err.flush();
        return 1;
    };
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out) return fail(Quote(Options.Output) + ": cannot write the catalog");
    written = playerSize;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const auto& input = inputs[i];
        std::ifstream in(input.Source, std::ios::binary);
        if (!in || !CopyBytes(in, out, input.Size, buffer)) {
            return fail(Quote(input.Source) + ": cannot read the file (did it change while packing?)");
        }
        entries.push_back({input.Stored, static_cast<uint32_t>(written), static_cast<uint32_t>(input.Size)});
        written += input.Size;
        if (Io.Progress) {
            Io.Err << "\rpacking: " << (i + 1) << "/" << inputs.size() << " files, " << (written * 100 / total) << "%"
                   << std::flush;
        }
    }
    if (Io.Progress) Io.Err << "\n";
    for (const auto& entry : entries) {
        auto bytes = package::EncodeEntry(entry);
        out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    auto footer = package::EncodeFooter(static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(playerSize));
    out.write(reinterpret_cast<const char*>(footer.data()), footer.size());
    out.close();
    if (!out) return fail(Quote(Options.Output) + ": cannot write the catalog");
    if (checksum && !WriteChecksum(temporary, image))
        return fail(Quote(Options.Output) + ": cannot write the checksum");
    const auto permissions = fs::status(Options.Player).permissions();
    playerFile.close();  // Windows renames nothing over a file still open
    fs::rename(temporary, Options.Output, error);
    if (error) return fail(Quote(Options.Output) + ": cannot write the catalog: " + error.message());
    fs::permissions(Options.Output, permissions, error);
    Io.Out << Quote(Options.Output) << ": " << entries.size() << " files, " << total << " bytes\n";
    return 0;
}

int List(const fs::path& Catalog, bool Json, unsigned CodePage, Console& Io) {
    Directory directory;
    if (!ReadDirectoryOrReport(Catalog, &directory, Io)) return 1;
    if (Json) {
        Io.Out << "[";
        for (size_t i = 0; i < directory.Entries.size(); ++i) {
            const auto& e = directory.Entries[i];
            Io.Out << (i ? ",\n " : "\n ") << "{\"name\": " << JsonString(DisplayName(e.Name, CodePage))
                   << ", \"offset\": " << e.Offset << ", \"size\": " << e.Size << "}";
        }
        Io.Out << (directory.Entries.empty() ? "]\n" : "\n]\n");
        return 0;
    }
    for (const auto& e : directory.Entries) {
        char line[64];
        std::snprintf(line, sizeof line, "%10u %10u  ", e.Offset, e.Size);
        Io.Out << line << DisplayName(e.Name, CodePage) << "\n";
    }
    return 0;
}

int Extract(const fs::path& Catalog, const std::vector<std::string>& Names, const fs::path& Target, unsigned CodePage,
            Console& Io) {
    const std::string catalog = Quote(Catalog);
    Directory directory;
    if (!ReadDirectoryOrReport(Catalog, &directory, Io)) return 1;
    std::vector<const Entry*> wanted;
    int status = 0;
    if (Names.empty()) {
        std::map<std::u32string, bool> seen;
        for (const auto& e : directory.Entries) {
            if (seen.emplace(FoldCase(DisplayName(e.Name, CodePage)), true).second) {
                wanted.push_back(&e);
            } else {
                Io.Err << catalog << ": \"" << DisplayName(e.Name, CodePage)
                       << "\" repeats an earlier name and is never served; skipped\n";
            }
        }
    } else {
        for (const auto& name : Names) {
            const Entry* e = Find(directory.Entries, name, CodePage);
            if (e == nullptr) {
                Io.Err << catalog << ": no stored file named \"" << name << "\"\n";
                status = 1;
            } else {
                wanted.push_back(e);
            }
        }
    }
    std::ifstream in(Catalog, std::ios::binary);
    std::vector<char> buffer(kCopyBlock);
    std::error_code error;
    for (const Entry* e : wanted) {
        std::string name = DisplayName(e->Name, CodePage);
        if (!SafeRelativeName(name)) {
            Io.Err << catalog << ": \"" << name << "\" would be written outside " << Quote(Target) << "; skipped\n";
            status = 1;
            continue;
        }
        if (uint64_t{e->Offset} + e->Size > directory.Offset) {
            Io.Err << catalog << ": \"" << name << "\" extends past the stored data; skipped\n";
            status = 1;
            continue;
        }
        fs::path link;
        if (PassesThroughLink(Target, name, &link)) {
            Io.Err << catalog << ": \"" << name << "\" would be written through the link " << Quote(link)
                   << "; skipped\n";
            status = 1;
            continue;
        }
        fs::path destination = Target / PathFromUtf8(name);
        fs::create_directories(destination.parent_path(), error);
        std::ofstream out(destination, std::ios::binary | std::ios::trunc);
        in.clear();
        in.seekg(static_cast<std::streamoff>(e->Offset));
        if (!out || !CopyBytes(in, out, e->Size, buffer)) {
            Io.Err << Quote(destination) << ": cannot write the extracted file\n";
            status = 1;
            continue;
        }
        Io.Out << Quote(destination) << "\n";
    }
    return status;
}

namespace {

// The names each stored movie asks for that the package lacks. Findings go
// to Report (problems under --strict) or Warn.
void CheckReferences(const fs::path& Catalog, const Directory& Package, unsigned CodePage,
                     const std::function<void(const std::string&)>& Finding) {
    std::ifstream in(Catalog, std::ios::binary);
    std::map<std::u32string, bool> seen;
    for (const auto& e : Package.Entries) {
        const std::string movie = DisplayName(e.Name, CodePage);
        if (!seen.emplace(FoldCase(movie), true).second) continue;
        if (uint64_t{e.Offset} + e.Size > Package.Offset || e.Size < 8) continue;
        std::vector<uint8_t> head;
        if (!ReadAt(in, e.Offset, &head, 8)) continue;
        if (head[0] == 'Z' && head[1] == 'W' && head[2] == 'S') {
            Finding("\"" + movie + "\" is compressed with LZMA; the names it asks for were not checked");
            continue;
        }
        if (!LooksLikeMovie(head)) continue;
        if (e.Size > swf::kMaxMovieBytes) {
            Finding("\"" + movie + "\" is too large for its references to be checked");
            continue;
        }
        std::vector<uint8_t> bytes;
        if (!ReadAt(in, e.Offset, &bytes, e.Size)) continue;
        const MovieStrings strings = ScanMovie(bytes);
        if (!strings.Problem.empty()) {
            Finding("\"" + movie + "\": " + strings.Problem +
                    "; its references were checked as far as it could be read");
        }
        std::set<std::string> reported;
        auto consider = [&](const std::string& Text, bool IsAddress) {
            std::string utf8 = Text;
            if (strings.Version < 6 && !DecodeFromCodePage(Text, CodePage, &utf8)) return;
            const std::optional<std::string> name = PackageNameOf(utf8, IsAddress);
            if (!name || !reported.insert(*name).second) return;
            if (Find(Package.Entries, *name, CodePage) != nullptr) return;
            std::string text = "\"" + movie + "\" asks for \"" + *name + "\", which the package lacks";
            if (HasQueryOrFragment(*name)) {
                text += " (the player looks the name up literally, query or fragment included)";
            }
            Finding(text);
        };
        for (const auto& address : strings.Addresses) consider(address, true);
        for (const auto& text : strings.Strings) consider(text, false);
    }
}

}  // namespace

int Check(const fs::path& Catalog, unsigned CodePage, Console& Io, bool Strict) {
    const std::string catalog = Quote(Catalog);
    Directory directory;
    if (!ReadDirectoryOrReport(Catalog, &directory, Io)) return 1;
    int problems = 0;
    int warnings = 0;
    auto report = [&](const std::string& text) {
        Io.Err << catalog << ": " << text << "\n";
        ++problems;
    };
    auto warn = [&](const std::string& text) {
        Io.Err << catalog << ": warning: " << text << "\n";
        ++warnings;
    };
    if (directory.FileSize >= package::kMaxFileSize) report("the file is 2 GiB or more; the player cannot read it");
    if (directory.Tail.DataStart > directory.Offset) report("the data start lies past the directory");
    for (const auto& e : directory.Entries) {
        std::string name = DisplayName(e.Name, CodePage);
        if (uint64_t{e.Offset} + e.Size > directory.Offset) {
            report("\"" + name + "\" (offset " + std::to_string(e.Offset) + ", size " + std::to_string(e.Size) +
                   ") does not lie before the directory");
        } else if (e.Offset < directory.Tail.DataStart) {
            warn("\"" + name + "\" starts before the package's data start");
        }
        if (Find(directory.Entries, name, CodePage) != &e)
            warn("\"" + name + "\" repeats an earlier name; only the first is served");
    }
    for (const char* required : {"MAINMOVIE.SWF", "VLMCONFIG.XML"}) {
        if (Find(directory.Entries, required, CodePage) == nullptr) report(std::string(required) + " is missing");
    }

    const Entry* config = Find(directory.Entries, "VLMCONFIG.XML", CodePage);
    if (config != nullptr && uint64_t{config->Offset} + config->Size <= directory.Offset) {
        std::ifstream in(Catalog, std::ios::binary);
        std::vector<uint8_t> bytes;
        XmlRoot root;
        std::string xmlError;
        if (!ReadAt(in, config->Offset, &bytes, config->Size)) {
            report("cannot read VLMCONFIG.XML");
        } else if (!ParseXmlRoot(bytes, &root, &xmlError)) {
            report("VLMCONFIG.XML is not well-formed: " + xmlError);
        } else {
            for (const char* attribute : {"FormState", "FormWidth", "FormHeight", "FormAlpha", "FormTitle"}) {
                auto it = root.Attributes.find(attribute);
                if (it == root.Attributes.end()) {
                    report(std::string("VLMCONFIG.XML: attribute ") + attribute + " is missing");
                    continue;
                }
                if (std::string(attribute) == "FormTitle") continue;
                long long value = 0;
                const NumberForm form = ReadNumber(it->second, &value);
                if (form == NumberForm::LocaleDependent) {
                    report(std::string("VLMCONFIG.XML: ") + attribute + "=\"" + it->second +
                           "\" is read by the user's regional settings ('.' and ',' are separators there, or "
                           "refused); write a whole number");
                } else if (form == NumberForm::NotANumber) {
                    report(std::string("VLMCONFIG.XML: ") + attribute + "=\"" + it->second + "\" is not a number");
                } else if (std::string(attribute) == "FormAlpha" && (value < 128 || value > 255)) {
                    warn("VLMCONFIG.XML: FormAlpha=\"" + it->second +
                         "\" lies outside 128 to 255; the player raises it to 128 and keeps its low 8 bits");
                } else if (std::string(attribute) == "FormState" && value != 0 && value != 1) {
                    warn("VLMCONFIG.XML: FormState=\"" + it->second +
                         "\" is neither 0 nor 1; the player keeps its low 8 bits and maximizes only on 1");
                }
            }
        }
    }
    CheckReferences(Catalog, directory, CodePage, [&](const std::string& Text) {
        if (Strict) {
            report(Text);
        } else {
            warn(Text);
        }
    });
    if (problems == 0) {
        Io.Out << catalog << ": OK, " << directory.Entries.size() << " files"
               << (warnings ? ", " + std::to_string(warnings) + " warnings" : "") << "\n";
        return 0;
    }
    Io.Err << catalog << ": " << problems << (problems == 1 ? " problem" : " problems") << "\n";
    return 1;
}

int Info(const fs::path& Catalog, Console& Io) {
    const std::string catalog = Quote(Catalog);
    std::vector<uint8_t> head;
    std::error_code error;
    const uint64_t size = fs::file_size(Catalog, error);
    std::ifstream in(Catalog, std::ios::binary);
    if (error || !in) {
        Io.Err << catalog << ": cannot open\n";
        return 1;
    }
    Directory directory;
    std::string problem;
    const bool hasPackage = ReadDirectory(Catalog, &directory, &problem);
    // The image is what lies before the package (or the signature, or the file's end).
    uint64_t imageEnd = hasPackage ? std::min<uint64_t>(directory.Tail.DataStart, directory.Offset) : size;
    if (!ReadAt(in, 0, &head, static_cast<size_t>(std::min<uint64_t>(size, package::kPeHeadProbe)))) {
        Io.Err << catalog << ": cannot read\n";
        return 1;
    }
    package::CertificateTable table;
    const bool signed_ = package::FindCertificateTable(head, size, &table);
    if (!hasPackage && signed_) imageEnd = table.Offset;
    std::vector<uint8_t> image;
    ImageInfo info;
    if (!ReadAt(in, 0, &image, static_cast<size_t>(imageEnd)) || !DescribeImage(image, &info, &problem)) {
        Io.Err << catalog << ": not a player executable: " << problem << "\n";
        return 1;
    }
    Io.Out << catalog << "\n  player: ";
    if (info.PlayerVersion) {
        Io.Out << "version " << info.PlayerVersion->Text();
        if (!info.ProductVersionText.empty()) {
            Io.Out << " (ProductVersion \"" << Utf8FromUtf16(info.ProductVersionText) << "\")";
        }
    } else {
        Io.Out << "no version resource";
    }
    Io.Out << "\n  control: ";
    if (!info.HasControl) {
        Io.Out << "none: the installed control is used";
    } else if (info.ControlVersion) {
        Io.Out << "embedded, product version " << info.ControlVersion->Text();
        if (*info.ControlVersion < kFullScreenControlVersion) {
            Io.Out << " (older than " << kFullScreenControlVersion.Text()
                   << ": the full-screen permission is never passed on)";
        }
    } else {
        Io.Out << "embedded, not usable: " << info.ControlProblem;
    }
    Io.Out << "\n  package: ";
    if (hasPackage) {
        uint64_t stored = 0;
        for (const auto& e : directory.Entries) stored += e.Size;
        Io.Out << directory.Entries.size() << " files, " << stored << " bytes stored, "
               << (directory.PackageEnd - directory.Tail.DataStart) << " bytes in all";
    } else {
        Io.Out << "none (" << problem << ")";
    }
    Io.Out << "\n  signature: ";
    if (signed_) {
        Io.Out << "present (" << table.Size << " bytes)";
    } else {
        Io.Out << "none";
    }
    Io.Out << "\n";
    return 0;
}

std::string ConfigDocument(const ConfigOptions& Options) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<VLMFORM FormState=\"" +
                       EscapeXml(Options.State) + "\" FormWidth=\"" + EscapeXml(Options.Width) + "\" FormHeight=\"" +
                       EscapeXml(Options.Height) + "\" FormAlpha=\"" + EscapeXml(Options.Alpha) + "\" FormTitle=\"" +
                       EscapeXml(Options.Title) + "\"/>\r\n";
    // UTF-16LE with a byte-order mark.
    std::string out = "\xFF\xFE";
    auto unit = [&](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (char32_t c : DecodeUtf8(text)) {
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

int Config(const ConfigOptions& Options, Console& Io) {
    for (const auto* value : {&Options.Width, &Options.Height, &Options.Alpha, &Options.State}) {
        long long number = 0;
        if (ReadNumber(*value, &number) != NumberForm::Number) {
            Io.Err << Quote(Options.Output) << ": \"" << *value << "\" is not a whole number\n";
            return 1;
        }
    }
    std::string document = ConfigDocument(Options);
    std::ofstream out(Options.Output, std::ios::binary | std::ios::trunc);
    out.write(document.data(), static_cast<std::streamsize>(document.size()));
    out.close();
    if (!out) {
        Io.Err << Quote(Options.Output) << ": cannot write the configuration\n";
        return 1;
    }
    Io.Out << Quote(Options.Output) << "\n";
    return 0;
}

}  // namespace tessaly::pack
