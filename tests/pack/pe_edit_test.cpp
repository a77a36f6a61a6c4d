// tessaly-pack's edits of the player, judged by the system: the catalogs it
// writes carry the control module, show their icon and version strings, keep
// a valid checksum, still run and still find their package.
#include <gtest/gtest.h>

#include <windows.h>
#include <imagehlp.h>
#include <shellapi.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "base/little_endian.h"
#include "catalog.h"
#include "icon_file.h"
#include "paths.h"
#include "pe_edit.h"
#include "support/fixtures.h"

namespace tessaly::pack {
namespace {

// Packs a fixture player with a content folder and checks each catalog it writes through the
// system's own readers. LoadLibraryEx in data-file mode reads the resources, the version APIs read
// strings and fixed versions, ExtractIconEx with GetDIBits reads the icon, and CheckSumMappedFile
// checks the header checksum. A real run of each catalog streams probe.bin back out of its
// package. The free helpers at the top build icon files in memory and read results back. The
// PeEditTest fixture creates the content on construction, builds PackOptions, captures Pack's
// output in two string streams and offers ExpectPlays and ExpectValidChecksum.
fs::path Fixture(const char* Name) { return fs::path(test::ProgramFolder()) / Name; }

std::vector<uint8_t> Bytes(const fs::path& Path) { return test::ReadFileBytes(Path.wstring()); }

// A 32-bit icon image of Size x Size pixels in one colour (BGRA), with its mask.
std::vector<uint8_t> IconImage(int Size, uint32_t Bgra) {
    // The 40-byte BITMAPINFOHEADER gives width Size and a doubled height, because an icon's DIB
    // height counts the colour rows and the AND mask stacked together; a Size of 16 writes a
    // height of 32.
    std::vector<uint8_t> Image(40, 0);
    StoreLE32(Image.data(), 40);
    StoreLE32(Image.data() + 4, static_cast<uint32_t>(Size));
    StoreLE32(Image.data() + 8, static_cast<uint32_t>(Size * 2));
    // One plane at 32 bits per pixel; compression and the remaining fields stay zero, which means
    // uncompressed BI_RGB.
    StoreLE16(Image.data() + 12, 1);
    StoreLE16(Image.data() + 14, 32);
    // Each pixel is Bgra stored little-endian, low byte first, so blue comes first; a 16x16 image
    // adds 1024 colour bytes.
    for (int I = 0; I < Size * Size; ++I) {
        for (int B = 0; B < 4; ++B) Image.push_back(static_cast<uint8_t>(Bgra >> (8 * B)));
    }
    // The AND mask has one bit per pixel, with each row padded to 32 bits, so (Size+31)/32*4 bytes
    // per row. Size 16 gives 4 x 16 = 64 bytes and 48 gives 8 x 48 = 384. All bits are zero, so
    // every pixel shows its colour.
    Image.resize(Image.size() + static_cast<size_t>((Size + 31) / 32 * 4 * Size), 0);
    return Image;
}

// An icon file with one image per size, each in its own colour.
std::vector<uint8_t> IconFile(const std::vector<std::pair<int, uint32_t>>& Images) {
    // A 6-byte ICONDIR (reserved, type, count) is followed by one 16-byte entry per image; the
    // image data is appended only after all the entries.
    std::vector<uint8_t> File(6 + 16 * Images.size(), 0);
    // Type 1 marks an icon; the refusal test overwrites this byte with 2 to make a cursor file.
    StoreLE16(File.data() + 2, 1);
    StoreLE16(File.data() + 4, static_cast<uint16_t>(Images.size()));
    for (size_t I = 0; I < Images.size(); ++I) {
        const auto Image = IconImage(Images[I].first, Images[I].second);
        const size_t Entry = 6 + 16 * I;
        File[Entry] = static_cast<uint8_t>(Images[I].first);
        File[Entry + 1] = static_cast<uint8_t>(Images[I].first);
        StoreLE16(File.data() + Entry + 4, 1);
        StoreLE16(File.data() + Entry + 6, 32);
        // The offset is File.size() before this image is appended. For sizes 16 and 32 the first
        // image starts at 6 + 32 = 38 and is 40 + 1024 + 64 = 1128 bytes long, so the second
        // starts at 1166.
        StoreLE32(File.data() + Entry + 8, static_cast<uint32_t>(Image.size()));
        StoreLE32(File.data() + Entry + 12, static_cast<uint32_t>(File.size()));
        File.insert(File.end(), Image.begin(), Image.end());
    }
    return File;
}

// Width and top-left pixel (BGRA) of an icon's colour bitmap.
struct IconLook {
    int Width = 0;
    uint32_t Pixel = 0;
};

// Returns a zero IconLook when GetIconInfo fails. Otherwise it reads the colour bitmap back as a
// 32-bit DIB with positive height, which is bottom-up, so Pixels[0] is the bottom-left pixel. The
// test icons have one colour, so any pixel gives the same answer.
IconLook Look(HICON Icon) {
    ICONINFO InfoText{};
    IconLook Look;
    // GetIconInfo creates copies of the colour and mask bitmaps that the caller owns, so both are
    // deleted before returning.
    if (!GetIconInfo(Icon, &InfoText)) return Look;
    BITMAP Bitmap{};
    GetObjectW(InfoText.hbmColor, sizeof Bitmap, &Bitmap);
    Look.Width = Bitmap.bmWidth;
    BITMAPINFO Format{};
    Format.bmiHeader.biSize = sizeof Format.bmiHeader;
    Format.bmiHeader.biWidth = Bitmap.bmWidth;
    Format.bmiHeader.biHeight = Bitmap.bmHeight;
    Format.bmiHeader.biPlanes = 1;
    Format.bmiHeader.biBitCount = 32;
    // One uint32_t per pixel matches the 32-bit request, so the buffer holds all bmHeight rows
    // GetDIBits writes.
    std::vector<uint32_t> Pixels(static_cast<size_t>(Bitmap.bmWidth * Bitmap.bmHeight));
    // GetDIBits needs a device context to convert the format; the screen DC serves and is released
    // right after.
    HDC Screen = GetDC(nullptr);
    GetDIBits(Screen, InfoText.hbmColor, 0, static_cast<UINT>(Bitmap.bmHeight), Pixels.data(), &Format, DIB_RGB_COLORS);
    ReleaseDC(nullptr, Screen);
    // Alpha is forced to 0xFF so the result compares with the opaque BGRA constants the tests use,
    // whatever alpha the read-back holds; an empty bitmap gives 0.
    Look.Pixel = Pixels.empty() ? 0 : Pixels[0] | 0xFF000000u;
    DeleteObject(InfoText.hbmColor);
    DeleteObject(InfoText.hbmMask);
    return Look;
}

// Reads one string from the US English, Unicode (040904b0) table only. "<no version>" means the
// file has no version block, and "<missing>" means that table lacks the key.
std::wstring VersionString(const fs::path& File, const wchar_t* Key) {
    DWORD Ignored = 0;
    const DWORD Size = GetFileVersionInfoSizeW(File.c_str(), &Ignored);
    if (Size == 0) return L"<no version>";
    std::vector<uint8_t> Block(Size);
    if (!GetFileVersionInfoW(File.c_str(), 0, Size, Block.data())) return L"<no version>";
    wchar_t* Value = nullptr;
    UINT Length = 0;
    const std::wstring Path = std::wstring(L"\\StringFileInfo\\040904b0\\") + Key;
    if (!VerQueryValueW(Block.data(), Path.c_str(), reinterpret_cast<void**>(&Value), &Length)) return L"<missing>";
    return std::wstring(Value, Length > 0 && Value[Length - 1] == 0 ? Length - 1 : Length);
}

// The bytes of resource Name of type Type, as the system finds them.
std::optional<std::vector<uint8_t>> ResourceBytes(const fs::path& File, const wchar_t* Type, const wchar_t* Name) {
    // Data-file loading maps the file's resources without running any of its code.
    HMODULE Module = LoadLibraryExW(File.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (Module == nullptr) return std::nullopt;
    std::optional<std::vector<uint8_t>> Image;
    // FindResourceW takes the name before the type; a missing resource leaves the optional empty,
    // which tests compare with std::nullopt.
    if (HRSRC Found = FindResourceW(Module, Name, Type)) {
        const auto* Data = static_cast<const uint8_t*>(LockResource(LoadResource(Module, Found)));
        // The bytes are copied while the module is still loaded, because the locked pointer points
        // into its mapping and FreeLibrary follows.
        Image.emplace(Data, Data + SizeofResource(Module, Found));
    }
    FreeLibrary(Module);
    return Image;
}

// Enumeration callback: the LONG_PTR carries a pointer to the caller's int, which grows by one per
// name; returning TRUE keeps enumerating.
BOOL CALLBACK CountOne(HMODULE, LPCWSTR, LPWSTR, LONG_PTR Count) {
    ++*reinterpret_cast<int*>(Count);
    return TRUE;
}

// Returns -1 when the file cannot be loaded, which keeps that apart from a count of 0 names.
int CountResources(const fs::path& File, LPCWSTR Type) {
    HMODULE Module = LoadLibraryExW(File.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (Module == nullptr) return -1;
    int Count = 0;
    EnumResourceNamesW(Module, Type, CountOne, reinterpret_cast<LONG_PTR>(&Count));
    FreeLibrary(Module);
    return Count;
}

// Keeps the first name and returns FALSE to stop the enumeration. Integer IDs become "#n" text,
// the form FindResourceW accepts for numeric names, so ID 1 becomes "#1".
BOOL CALLBACK TakeFirstName(HMODULE, LPCWSTR, LPWSTR Name, LONG_PTR Out) {
    auto* Taken = reinterpret_cast<std::wstring*>(Out);
    *Taken = IS_INTRESOURCE(Name) ? L"#" + std::to_wstring(reinterpret_cast<uintptr_t>(Name)) : Name;
    return FALSE;
}

// The images the first icon group lists, in its order, as the system finds them.
std::vector<std::vector<uint8_t>> MainIconImages(const fs::path& File) {
    std::vector<std::vector<uint8_t>> Images;
    HMODULE Module = LoadLibraryExW(File.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (Module == nullptr) return Images;
    std::wstring Group;
    // Type 14 is RT_GROUP_ICON; only the first group in enumeration order is taken.
    EnumResourceNamesW(Module, MAKEINTRESOURCEW(14), TakeFirstName, reinterpret_cast<LONG_PTR>(&Group));
    // The group name now lives in a std::wstring, so the module can be freed before ResourceBytes
    // loads the file again.
    FreeLibrary(Module);
    const auto Image = ResourceBytes(File, MAKEINTRESOURCEW(14), Group.c_str());
    if (!Image) return Images;
    // Type 3 is RT_ICON. An ID whose image cannot be found adds an empty vector in its place, so a
    // comparison with the expected images fails instead of shifting the positions.
    for (uint16_t Id : GroupIconIds(*Image)) {
        Images.push_back(
            ResourceBytes(File, MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(Id)).value_or(std::vector<uint8_t>{}));
    }
    return Images;
}

// Returns 0 when the layout cannot be read.
uint16_t SectionCount(const fs::path& File) {
    const auto Image = Bytes(File);
    pe::FileLayout Layout;
    std::string Problem;
    return pe::ReadFileLayout(Image, &Layout, &Problem) ? static_cast<uint16_t>(Layout.Sections.size()) : 0;
}

// The sections named ".rsrc", and whether the resource directory lies in the one there is.
int ResourceSections(const fs::path& File, bool* DirectoryInside) {
    const auto Image = Bytes(File);
    pe::FileLayout Layout;
    std::string Problem;
    if (!pe::ReadFileLayout(Image, &Layout, &Problem)) return -1;
    // The directory counts as inside a section when VirtualAddress <= RVA < VirtualAddress +
    // VirtualSize.
    const uint32_t Directory = Layout.DirectoryAt(Image, pe::kResourceDirectory).Rva;
    int Count = 0;
    *DirectoryInside = false;
    for (size_t I = 0; I < Layout.Sections.size(); ++I) {
        // Names are read straight from the 40-byte headers; strnlen stops at 8 because a full
        // eight-character name has no terminating null.
        const char* Name = reinterpret_cast<const char*>(Image.data() + Layout.SectionTableOffset + I * 40);
        if (std::string(Name, strnlen(Name, 8)) != ".rsrc") continue;
        ++Count;
        const auto& S = Layout.Sections[I];
        *DirectoryInside = Directory >= S.VirtualAddress && Directory < S.VirtualAddress + S.VirtualSize;
    }
    return Count;
}

// The binary file and product versions, as the system reads them from the root block.
std::pair<std::wstring, std::wstring> FixedVersions(const fs::path& File) {
    DWORD Ignored = 0;
    const DWORD Size = GetFileVersionInfoSizeW(File.c_str(), &Ignored);
    std::vector<uint8_t> Block(Size);
    VS_FIXEDFILEINFO* Fixed = nullptr;
    UINT Length = 0;
    if (Size == 0 || !GetFileVersionInfoW(File.c_str(), 0, Size, Block.data()) ||
        !VerQueryValueW(Block.data(), L"\\", reinterpret_cast<void**>(&Fixed), &Length) || Length < sizeof *Fixed) {
        return {L"<none>", L"<none>"};
    }
    // Each version is two DWORDs holding two 16-bit parts each, high word first: MS 0x00020000
    // with LS 0x00000001 reads as 2.0.0.1.
    auto Text = [](DWORD High, DWORD Low) {
        return std::to_wstring(HIWORD(High)) + L"." + std::to_wstring(LOWORD(High)) + L"." +
               std::to_wstring(HIWORD(Low)) + L"." + std::to_wstring(LOWORD(Low));
    };
    return {Text(Fixed->dwFileVersionMS, Fixed->dwFileVersionLS),
            Text(Fixed->dwProductVersionMS, Fixed->dwProductVersionLS)};
}

// Each test gets a fresh temporary directory with content/ holding probe.bin, MAINMOVIE.SWF and
// VLMCONFIG.XML, the three files Info later reports as the package.
class PeEditTest : public testing::Test {
  protected:
    // root_ is initialised from dir_, which works because dir_ is declared before root_ and is
    // therefore constructed first.
    PeEditTest() : root_(dir_.Path()) {
        probe_ = test::Pattern(300001, 5);  // three chunks for the streaming thread
        fs::create_directories(root_ / "content");
        test::WriteFileBytes((root_ / "content" / "probe.bin").wstring(), probe_);
        test::WriteFileBytes((root_ / "content" / "MAINMOVIE.SWF").wstring(), test::Pattern(100, 6));
        // ConfigDocument with no entries gives the configuration text, which is written as raw
        // bytes.
        const std::string Config = ConfigDocument({});
        test::WriteFileBytes((root_ / "content" / "VLMCONFIG.XML").wstring(), {Config.begin(), Config.end()});
    }

    // Minimal settings: the fixture player, the content folder as the only input, and the given
    // output. Tests then change Control, Icon, VersionInfo, Player or Replace on the returned
    // copy.
    PackOptions Options(const fs::path& Output) {
        PackOptions PackSettings;
        PackSettings.Player = Fixture("pk_player.exe");
        PackSettings.Inputs = {root_ / "content"};
        PackSettings.Output = Output;
        return PackSettings;
    }

    // Pack's exit status; 2 for a usage error, as the command line says.
    int Run(const PackOptions& Options) {
        // Both streams are emptied so each run's messages can be searched on their own; io_ writes
        // into them.
        out_.str("");
        err_.str("");
        try {
            return Pack(Options, io_);
        } catch (const UsageError& Error) {
            err_ << Error.Message;
            return 2;
        }
    }

    // Runs the catalog, which streams probe.bin out of its own package; true when the copy is exact.
    void ExpectPlays(const fs::path& Catalog) {
        const fs::path Copy = root_ / "probe.out";
        // A copy left by an earlier run is removed, so a catalog that writes nothing cannot pass
        // on a stale file.
        fs::remove(Copy);
        // The command line names probe.bin as the package entry and the copy's path, both quoted;
        // exit code 0 and a byte-for-byte match with probe_ are both required.
        EXPECT_EQ(test::RunProgram(L"\"" + Catalog.wstring() + L"\" probe.bin \"" + Copy.wstring() + L"\""), 0u)
            << Catalog;
        EXPECT_EQ(test::ReadFileBytes(Copy.wstring()), probe_) << Catalog;
    }

    void ExpectValidChecksum(const fs::path& Catalog) {
        auto Image = Bytes(Catalog);
        DWORD Stored = 0, Computed = 0;
        // CheckSumMappedFile returns the NT headers, or null when the bytes are not an image, and
        // reports both the stored and the recomputed checksum. Zero is rejected too, because a
        // header without a checksum holds 0.
        ASSERT_NE(CheckSumMappedFile(Image.data(), static_cast<DWORD>(Image.size()), &Stored, &Computed), nullptr);
        EXPECT_EQ(Stored, Computed) << Catalog;
        EXPECT_NE(Stored, 0u) << Catalog;
    }

    // Writes IconFile(Images) under root_ and returns its path for PackOptions.Icon.
    fs::path Icon(const char* Name, const std::vector<std::pair<int, uint32_t>>& Images) {
        const fs::path Path = root_ / Name;
        test::WriteFileBytes(Path.wstring(), IconFile(Images));
        return Path;
    }

    test::TempDir dir_;
    fs::path root_;
    std::vector<uint8_t> probe_;
    std::ostringstream out_, err_;
    // io_ is declared after out_ and err_, so the streams it refers to already exist when it is
    // constructed.
    Console io_{out_, err_, false};
};

// A status of 0 must leave a catalog and print the module's product version on stdout. A failure
// must leave no output file. stderr must hold the expected text, or be empty when none is given.
TEST_F(PeEditTest, ControlModulesAreCheckedBeforeTheyAreEmbedded) {
    // Copies the good control module, applies one change and saves the result under root_, so each
    // broken case differs from a valid DLL in one place.
    auto Damaged = [&](const char* Name, const std::function<void(std::vector<uint8_t>&)>& Damage) {
        auto Image = Bytes(Fixture("pk_control_new.dll"));
        Damage(Image);
        const fs::path Path = root_ / Name;
        test::WriteFileBytes(Path.wstring(), Image);
        return Path;
    };
    // Offset 0x3C holds the PE header's offset, and 4 bytes past the signature is the COFF machine
    // field; 0x8664 marks x64.
    const fs::path X64 = Damaged(
        "x64.dll", [](std::vector<uint8_t>& B) { StoreLE16(B.data() + LoadLE32(B.data() + 0x3C) + 4, 0x8664); });
    // Cut to 300 bytes, so the structures the headers describe lie past the end of the file.
    const fs::path Cut = Damaged("cut.dll", [](std::vector<uint8_t>& B) { B.resize(300); });
    // 500 bytes of 'x' carry no MZ signature at all.
    const fs::path Text = Damaged("text.dll", [](std::vector<uint8_t>& B) { B.assign(500, 'x'); });
    struct Case {
        fs::path Module;
        int Status;
        const char* Out;  // on the standard output
        const char* Err;  // on the error output
    } Cases[] = {
        {Fixture("pk_control_new.dll"), 0, "product version 10.1.52.14", nullptr},
        {Fixture("pk_control_full_screen.dll"), 0, "product version 9.0.28.0", nullptr},
        {Fixture("pk_control_old.dll"), 0, "product version 9.0.16.0",
         "warning: product version 9.0.16.0 is older than 9.0.28.0; the player never passes on the full-screen"},
        {Fixture("pk_control_no_class_object.dll"), 1, nullptr, "does not export DllGetClassObject"},
        {Fixture("pk_control_no_version.dll"), 1, nullptr, "it has no version resource"},
        {Fixture("pk_player.exe"), 1, nullptr, "not a DLL"},
        {X64, 1, nullptr, "not a 32-bit x86 module"},
        {Cut, 1, nullptr, "leaves the file"},
        {Text, 1, nullptr, "not a PE file"},
        {root_ / "missing.dll", 1, nullptr, "cannot read the control module"},
    };
    for (const auto& C : Cases) {
        // The output is removed before each case, so the exists check at the end judges this case
        // alone.
        const fs::path Output = root_ / "catalog.exe";
        fs::remove(Output);
        auto PackSettings = Options(Output);
        PackSettings.Control = PathToUtf8(C.Module);
        EXPECT_EQ(Run(PackSettings), C.Status) << C.Module << ": " << err_.str();
        if (C.Out) {
            EXPECT_NE(out_.str().find(C.Out), std::string::npos) << C.Module << ": " << out_.str();
        }
        if (C.Err) {
            EXPECT_NE(err_.str().find(C.Err), std::string::npos) << C.Module << ": " << err_.str();
        } else {
            // Cases without expected error text must write nothing to stderr, so even a stray
            // warning fails them.
            EXPECT_EQ(err_.str(), "") << C.Module;
        }
        EXPECT_EQ(fs::exists(Output), C.Status == 0) << C.Module;
    }
}

// Packs with the new control, then with none, then with the old one, and checks both the resources
// and Info's text report for each catalog.
TEST_F(PeEditTest, EmbeddedControlIsTheModuleAndNoneRemovesIt) {
    const fs::path With = root_ / "with.exe", Without = root_ / "without.exe";
    auto PackSettings = Options(With);
    PackSettings.Control = PathToUtf8(Fixture("pk_control_new.dll"));
    ASSERT_EQ(Run(PackSettings), 0) << err_.str();
    // BIN/BDATA must hold exactly the bytes of the DLL file that was passed as Control.
    EXPECT_EQ(ResourceBytes(With, L"BIN", L"BDATA"), Bytes(Fixture("pk_control_new.dll")));
    ExpectPlays(With);
    ExpectValidChecksum(With);

    PackSettings = Options(Without);
    PackSettings.Control = "none";
    ASSERT_EQ(Run(PackSettings), 0) << err_.str();
    // With "none" the BDATA resource is removed entirely rather than emptied, while the version
    // strings remain.
    EXPECT_EQ(ResourceBytes(Without, L"BIN", L"BDATA"), std::nullopt);
    EXPECT_EQ(VersionString(Without, L"ProductName"), L"Tessaly") << "the other resources stay";
    ExpectPlays(Without);

    std::ostringstream InfoText;
    // A separate Console sends Info's report into InfoText while errors still go to err_.
    Console InfoIo{InfoText, err_, false};
    ASSERT_EQ(Info(With, Output::Text, InfoIo), 0);
    EXPECT_NE(InfoText.str().find("control: embedded, product version 10.1.52.14"), std::string::npos)
        << InfoText.str();
    EXPECT_NE(InfoText.str().find("player: product version 1.2.0.5, file version 1.2.0.0\n"), std::string::npos)
        << InfoText.str();
    EXPECT_NE(InfoText.str().find("\n    ProductVersion: 1.2\n"), std::string::npos) << InfoText.str();
    EXPECT_NE(InfoText.str().find("package: 3 files"), std::string::npos) << InfoText.str();
    // InfoText is emptied before each Info call, so each search sees only one catalog's report.
    InfoText.str("");
    const fs::path Old = root_ / "old.exe";
    PackSettings = Options(Old);
    PackSettings.Control = PathToUtf8(Fixture("pk_control_old.dll"));
    ASSERT_EQ(Run(PackSettings), 0) << err_.str();
    ASSERT_EQ(Info(Old, Output::Text, InfoIo), 0);
    EXPECT_NE(InfoText.str().find("product version 9.0.16.0 (older than 9.0.28.0: the full-screen permission is never"),
              std::string::npos)
        << InfoText.str();
    InfoText.str("");
    ASSERT_EQ(Info(Without, Output::Text, InfoIo), 0);
    EXPECT_NE(InfoText.str().find("control: none: the installed control is used"), std::string::npos) << InfoText.str();
    EXPECT_NE(InfoText.str().find("signature: none"), std::string::npos) << InfoText.str();
}

// Brands a catalog with a three-image icon and eight version strings, then reads both back through
// the shell and the version APIs.
TEST_F(PeEditTest, IconAndVersionStringsReachTheSystem) {
    // Constants read as 0xAARRGGBB, so stored little-endian they are B, G, R, A bytes; Red is
    // alpha FF with red FF.
    const uint32_t Red = 0xFFFF0000, Green = 0xFF00FF00, Grey = 0xFF808080;
    const fs::path Catalog = root_ / "branded.exe";
    auto PackSettings = Options(Catalog);
    PackSettings.Icon = Icon("brand.ico", {{16, Red}, {32, Green}, {48, Grey}});
    PackSettings.VersionInfo = {
        "ProductName=Katalog \xC3\x9C"
        "ber \xC3\x84pfel \xE2\x82\xAC",  // Katalog Über Äpfel €
        "CompanyName=\xC4\x9Cr\xC3\xBC\xC3\x9F"
        "e",  // Ĝrüße
        "LegalCopyright=\xC2\xA9 2026",
        "FileVersion=2.0.0.1",
        "OriginalFilename=katalog.exe",
        "InternalName=katalog",
        "Comments=Spring",
        "LegalTrademarks=Katalog\xE2\x84\xA2"};
    ASSERT_EQ(Run(PackSettings), 0) << err_.str();

    // Index -1 with null outputs returns the number of icons; 1 means the new group replaced the
    // player's instead of being added beside it.
    EXPECT_EQ(ExtractIconExW(Catalog.c_str(), -1, nullptr, nullptr, 0), 1u);
    HICON Large = nullptr, Small = nullptr;
    // Asking for one large and one small icon from index 0 returns 2 when both come back.
    ASSERT_EQ(ExtractIconExW(Catalog.c_str(), 0, &Large, &Small, 1), 2u);
    const IconLook Big = Look(Large), Little = Look(Small);
    // Expecting Green assumes the large icon metric is 32, so the 32-pixel image is chosen without
    // scaling.
    EXPECT_EQ(Big.Width, GetSystemMetrics(SM_CXICON));
    EXPECT_EQ(Big.Pixel, Green);
    EXPECT_EQ(Little.Width, GetSystemMetrics(SM_CXSMICON));
    // The small icon may be the 16-pixel red image or the green one scaled down, so either colour
    // passes.
    EXPECT_TRUE(Little.Pixel == Red || Little.Pixel == Green) << "Wine may scale the 32-pixel image down";
    // The group lists its images in the icon file's order, and each RT_ICON resource must hold
    // that image's bytes unchanged.
    EXPECT_EQ(MainIconImages(Catalog),
              (std::vector<std::vector<uint8_t>>{IconImage(16, Red), IconImage(32, Green), IconImage(48, Grey)}));
    DestroyIcon(Large);
    DestroyIcon(Small);
    // Three RT_ICON resources in all means the player's own image went with the group it belonged
    // to.
    EXPECT_EQ(CountResources(Catalog, MAKEINTRESOURCEW(3)), 3) << "the old icon image is gone";

    // The values given to Pack as UTF-8 come back through the version API as UTF-16, including
    // two- and three-byte characters.
    EXPECT_EQ(VersionString(Catalog, L"ProductName"), L"Katalog \u00DCber \u00C4pfel \u20AC");
    EXPECT_EQ(VersionString(Catalog, L"CompanyName"), L"\u011Cr\u00FC\u00DFe");
    EXPECT_EQ(VersionString(Catalog, L"LegalCopyright"), L"\u00A9 2026");
    EXPECT_EQ(VersionString(Catalog, L"FileVersion"), L"2.0.0.1");
    EXPECT_EQ(VersionString(Catalog, L"OriginalFilename"), L"katalog.exe");
    EXPECT_EQ(VersionString(Catalog, L"InternalName"), L"katalog");
    EXPECT_EQ(VersionString(Catalog, L"Comments"), L"Spring");
    EXPECT_EQ(VersionString(Catalog, L"LegalTrademarks"), L"Katalog\u2122");
    EXPECT_EQ(FixedVersions(Catalog), std::make_pair(std::wstring(L"2.0.0.1"), std::wstring(L"1.2.0.5")))
        << "a numeric FileVersion sets the binary file version, and only that";
    EXPECT_EQ(VersionString(Catalog, L"FileDescription"), L"Stand-in player") << "strings not named stay";
    EXPECT_EQ(ResourceBytes(Catalog, L"BIN", L"BDATA").value_or(std::vector<uint8_t>{}).size(), 23u)
        << "the player's module stays without --control";
    ExpectPlays(Catalog);
    ExpectValidChecksum(Catalog);
}

// The first pack moves the resources without adding a section. The second pack uses that catalog
// as its player and adds a control and a one-image icon, which must reuse the resource section now
// at the end.
TEST_F(PeEditTest, ASecondEditRewritesTheResourceSectionInPlace) {
    const fs::path First = root_ / "first.exe", Second = root_ / "second.exe";
    auto PackSettings = Options(First);
    PackSettings.Icon = Icon("three.ico", {{16, 0xFF0000FF}, {32, 0xFF00FFFF}, {48, 0xFFFFFF00}});
    ASSERT_EQ(Run(PackSettings), 0) << err_.str();
    bool Inside = false;
    // Exactly one .rsrc section exists and it contains the resource directory.
    EXPECT_EQ(ResourceSections(First, &Inside), 1);
    EXPECT_TRUE(Inside);
    EXPECT_EQ(SectionCount(First), SectionCount(Fixture("pk_player.exe"))) << "the resources moved, no section added";

    PackSettings = Options(Second);
    PackSettings.Player = First;
    // Replace is set only here, where the player is itself a catalog that already carries a
    // package.
    PackSettings.Replace = true;
    PackSettings.Control = PathToUtf8(Fixture("pk_control_new.dll"));
    PackSettings.Icon = Icon("one.ico", {{32, 0xFF123456}});
    ASSERT_EQ(Run(PackSettings), 0) << err_.str();
    EXPECT_EQ(SectionCount(Second), SectionCount(First)) << "the last section grew in place";
    EXPECT_EQ(ResourceSections(Second, &Inside), 1);
    EXPECT_TRUE(Inside);
    // One RT_ICON is left, so all three images of the first icon were removed rather than kept
    // beside the new one.
    EXPECT_EQ(CountResources(Second, MAKEINTRESOURCEW(3)), 1);
    HICON Large = nullptr;
    ASSERT_EQ(ExtractIconExW(Second.c_str(), 0, &Large, nullptr, 1), 1u);
    // 0xFF123456 already has alpha FF, so Look's forcing of the alpha byte leaves it unchanged.
    EXPECT_EQ(Look(Large).Pixel, 0xFF123456u);
    DestroyIcon(Large);
    EXPECT_EQ(ResourceBytes(Second, L"BIN", L"BDATA"), Bytes(Fixture("pk_control_new.dll")));
    ExpectPlays(Second);
    ExpectValidChecksum(Second);
}

// A catalog is the player, the change of its resources and the package:
// no old resource section or module is carried along.
TEST_F(PeEditTest, ResourceEditsChangeTheSizeByWhatChanged) {
    // Sizes are signed so differences can go negative and be checked with std::abs.
    const auto Size = [](const fs::path& File) { return static_cast<int64_t>(fs::file_size(File)); };
    const int64_t Player = Size(Fixture("pk_player.exe"));
    const int64_t Module = Size(Fixture("pk_control_new.dll"));
    const fs::path Plain = root_ / "plain.exe", Versioned = root_ / "versioned.exe", Controlled = root_ / "control.exe",
                   None = root_ / "none.exe";
    ASSERT_EQ(Run(Options(Plain)), 0) << err_.str();
    // Package is what the content and its packing add to the player file.
    const int64_t Package = Size(Plain) - Player;
    auto PackSettings = Options(Versioned);
    PackSettings.VersionInfo = {"ProductName=Katalog", "FileVersion=2.0.0.1"};
    ASSERT_EQ(Run(PackSettings), 0) << err_.str();
    PackSettings = Options(Controlled);
    PackSettings.Control = PathToUtf8(Fixture("pk_control_new.dll"));
    ASSERT_EQ(Run(PackSettings), 0) << err_.str();
    PackSettings = Options(None);
    // None is packed from the Controlled catalog, so the module added there must come back out.
    PackSettings.Player = Controlled;
    PackSettings.Replace = true;
    PackSettings.Control = "none";
    ASSERT_EQ(Run(PackSettings), 0) << err_.str();

    // Differences are allowed up to one page, leaving room for section alignment padding.
    const int64_t Page = 4096;
    EXPECT_GE(Size(Versioned) - Size(Plain), 0);
    EXPECT_LT(Size(Versioned) - Size(Plain), Page) << "a version string grows the player by its bytes";
    EXPECT_LT(std::abs(Size(Controlled) - Size(Plain) - Module), Page) << "a module grows it by the module";
    EXPECT_LT(std::abs(Size(Controlled) - Size(None) - Module), Page) << "none takes the module out again";
    EXPECT_LE(Size(None), Player + Package) << "the player's own module is gone too";
    // Every edited catalog must keep a single resource section holding the directory, the player's
    // section count, and a working run with a valid checksum.
    for (const auto& Catalog : {Versioned, Controlled, None}) {
        bool Inside = false;
        EXPECT_EQ(ResourceSections(Catalog, &Inside), 1) << Catalog;
        EXPECT_TRUE(Inside) << Catalog;
        EXPECT_EQ(SectionCount(Catalog), SectionCount(Fixture("pk_player.exe"))) << Catalog;
        ExpectPlays(Catalog);
        ExpectValidChecksum(Catalog);
    }
}

// Each case changes one option. The status tells read failures (1) from usage errors (2), and no
// catalog file may be left behind.
TEST_F(PeEditTest, RefusedIconsAndVersionKeysLeaveNoCatalog) {
    const fs::path Output = root_ / "catalog.exe";
    auto NotIcon = root_ / "cursor.ico";
    auto Cursor = IconFile({{16, 0}});
    Cursor[2] = 2;  // a cursor file
    test::WriteFileBytes(NotIcon.wstring(), Cursor);
    auto Outside = root_ / "outside.ico";
    auto Cut = IconFile({{16, 0}});
    // Dropping the last byte makes image 1's stated size run one byte past the end of the file.
    Cut.resize(Cut.size() - 1);
    test::WriteFileBytes(Outside.wstring(), Cut);
    test::WriteFileBytes((root_ / "console.exe").wstring(), [] {
        auto Image = Bytes(Fixture("pk_player.exe"));
        // The signature is at the offset stored at 0x3C; +24 skips the signature and the COFF
        // header, and optional-header offset 68 is the subsystem field.
        StoreLE16(Image.data() + LoadLE32(Image.data() + 0x3C) + 24 + 68, 3);  // the console subsystem
        return Image;
    }());
    struct Case {
        std::function<void(PackOptions&)> Set;
        int Status;
        const char* Err;
    } Cases[] = {
        {[&](PackOptions& O) { O.Icon = NotIcon; }, 1, "not an icon file"},
        {[&](PackOptions& O) { O.Icon = Outside; }, 1, "image 1 of the icon file lies outside it"},
        {[&](PackOptions& O) { O.VersionInfo = {"Build=x"}; }, 2, "KEY one of ProductName"},
        {[&](PackOptions& O) { O.VersionInfo = {"ProductName"}; }, 2, "KEY=VALUE expected"},
        {[&](PackOptions& O) { O.Player = Fixture("pk_control_no_version.dll"); }, 1, "a DLL, not a program"},
        {[&](PackOptions& O) { O.Player = root_ / "console.exe"; }, 1, "not a Windows GUI program (subsystem 3)"},
    };
    // Each case starts from fresh Options, so only the change made by Set differs from a valid
    // pack.
    for (const auto& C : Cases) {
        auto PackSettings = Options(Output);
        C.Set(PackSettings);
        EXPECT_EQ(Run(PackSettings), C.Status) << C.Err;
        EXPECT_NE(err_.str().find(C.Err), std::string::npos) << err_.str();
        EXPECT_FALSE(fs::exists(Output)) << C.Err;
    }
}

}  // namespace
}  // namespace tessaly::pack
