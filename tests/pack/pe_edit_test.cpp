// tessaly-pack's edits of the player, judged by the system: the catalogs it
// writes carry the control module, show their icon and version strings, keep
// a valid checksum, still run and still find their package.
#include <gtest/gtest.h>

#include <windows.h>
#include <imagehlp.h>
#include <shellapi.h>

#include <functional>
#include <sstream>

#include "catalog.h"
#include "icon_file.h"
#include "pe_file.h"
#include "support/fixtures.h"

namespace tessaly::pack {
namespace {

fs::path Fixture(const char* Name) { return fs::path(test::ProgramFolder()) / Name; }

std::vector<uint8_t> Bytes(const fs::path& Path) { return test::ReadFileBytes(Path.wstring()); }

// A 32-bit icon image of Size x Size pixels in one colour (BGRA), with its mask.
std::vector<uint8_t> IconImage(int Size, uint32_t Bgra) {
    std::vector<uint8_t> image(40, 0);
    pe::Write32(image, 0, 40);
    pe::Write32(image, 4, static_cast<uint32_t>(Size));
    pe::Write32(image, 8, static_cast<uint32_t>(Size * 2));
    pe::Write16(image, 12, 1);
    pe::Write16(image, 14, 32);
    for (int i = 0; i < Size * Size; ++i) {
        for (int b = 0; b < 4; ++b) image.push_back(static_cast<uint8_t>(Bgra >> (8 * b)));
    }
    image.resize(image.size() + static_cast<size_t>((Size + 31) / 32 * 4 * Size), 0);
    return image;
}

// An icon file with one image per size, each in its own colour.
std::vector<uint8_t> IconFile(const std::vector<std::pair<int, uint32_t>>& Images) {
    std::vector<uint8_t> file(6 + 16 * Images.size(), 0);
    pe::Write16(file, 2, 1);
    pe::Write16(file, 4, static_cast<uint16_t>(Images.size()));
    for (size_t i = 0; i < Images.size(); ++i) {
        const auto image = IconImage(Images[i].first, Images[i].second);
        const size_t entry = 6 + 16 * i;
        file[entry] = static_cast<uint8_t>(Images[i].first);
        file[entry + 1] = static_cast<uint8_t>(Images[i].first);
        pe::Write16(file, entry + 4, 1);
        pe::Write16(file, entry + 6, 32);
        pe::Write32(file, entry + 8, static_cast<uint32_t>(image.size()));
        pe::Write32(file, entry + 12, static_cast<uint32_t>(file.size()));
        file.insert(file.end(), image.begin(), image.end());
    }
    return file;
}

// Width and top-left pixel (BGRA) of an icon's colour bitmap.
struct IconLook {
    int Width = 0;
    uint32_t Pixel = 0;
};

IconLook Look(HICON Icon) {
    ICONINFO info{};
    IconLook look;
    if (!GetIconInfo(Icon, &info)) return look;
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    look.Width = bitmap.bmWidth;
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = bitmap.bmWidth;
    format.bmiHeader.biHeight = bitmap.bmHeight;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    std::vector<uint32_t> pixels(static_cast<size_t>(bitmap.bmWidth * bitmap.bmHeight));
    HDC screen = GetDC(nullptr);
    GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(bitmap.bmHeight), pixels.data(), &format, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    look.Pixel = pixels.empty() ? 0 : pixels[0] | 0xFF000000u;
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return look;
}

std::wstring VersionString(const fs::path& File, const wchar_t* Key) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(File.c_str(), &ignored);
    if (size == 0) return L"<no version>";
    std::vector<uint8_t> block(size);
    if (!GetFileVersionInfoW(File.c_str(), 0, size, block.data())) return L"<no version>";
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + Key;
    if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) return L"<missing>";
    return std::wstring(value, length > 0 && value[length - 1] == 0 ? length - 1 : length);
}

// The bytes of resource Name of type Type, as the system finds them.
std::optional<std::vector<uint8_t>> ResourceBytes(const fs::path& File, const wchar_t* Type, const wchar_t* Name) {
    HMODULE module = LoadLibraryExW(File.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return std::nullopt;
    std::optional<std::vector<uint8_t>> bytes;
    if (HRSRC found = FindResourceW(module, Name, Type)) {
        const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
        bytes.emplace(data, data + SizeofResource(module, found));
    }
    FreeLibrary(module);
    return bytes;
}

BOOL CALLBACK CountOne(HMODULE, LPCWSTR, LPWSTR, LONG_PTR Count) {
    ++*reinterpret_cast<int*>(Count);
    return TRUE;
}

int CountResources(const fs::path& File, LPCWSTR Type) {
    HMODULE module = LoadLibraryExW(File.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return -1;
    int count = 0;
    EnumResourceNamesW(module, Type, CountOne, reinterpret_cast<LONG_PTR>(&count));
    FreeLibrary(module);
    return count;
}

BOOL CALLBACK TakeFirstName(HMODULE, LPCWSTR, LPWSTR Name, LONG_PTR Out) {
    auto* name = reinterpret_cast<std::wstring*>(Out);
    *name = IS_INTRESOURCE(Name) ? L"#" + std::to_wstring(reinterpret_cast<uintptr_t>(Name)) : Name;
    return FALSE;
}

// The images the first icon group lists, in its order, as the system finds them.
std::vector<std::vector<uint8_t>> MainIconImages(const fs::path& File) {
    std::vector<std::vector<uint8_t>> images;
    HMODULE module = LoadLibraryExW(File.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return images;
    std::wstring group;
    EnumResourceNamesW(module, MAKEINTRESOURCEW(14), TakeFirstName, reinterpret_cast<LONG_PTR>(&group));
    FreeLibrary(module);
    const auto bytes = ResourceBytes(File, MAKEINTRESOURCEW(14), group.c_str());
    if (!bytes) return images;
    for (uint16_t id : GroupIconIds(*bytes)) {
        images.push_back(
            ResourceBytes(File, MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(id)).value_or(std::vector<uint8_t>{}));
    }
    return images;
}

uint16_t SectionCount(const fs::path& File) {
    const auto bytes = Bytes(File);
    pe::Layout layout;
    std::string problem;
    return pe::ReadLayout(bytes, &layout, &problem) ? static_cast<uint16_t>(layout.Sections.size()) : 0;
}

class PeEditTest : public testing::Test {
  protected:
    PeEditTest() : root_(dir_.Path()) {
        probe_ = test::Pattern(300001, 5);  // three chunks for the streaming thread
        fs::create_directories(root_ / "content");
        test::WriteFileBytes((root_ / "content" / "probe.bin").wstring(), probe_);
        test::WriteFileBytes((root_ / "content" / "MAINMOVIE.SWF").wstring(), test::Pattern(100, 6));
        const std::string config = ConfigDocument({});
        test::WriteFileBytes((root_ / "content" / "VLMCONFIG.XML").wstring(), {config.begin(), config.end()});
    }

    PackOptions Options(const fs::path& Output) {
        PackOptions options;
        options.Player = Fixture("pk_player.exe");
        options.Inputs = {root_ / "content"};
        options.Output = Output;
        return options;
    }

    int Run(const PackOptions& Options) {
        out_.str("");
        err_.str("");
        return Pack(Options, io_);
    }

    // Runs the catalog, which streams probe.bin out of its own package; true when the copy is exact.
    void ExpectPlays(const fs::path& Catalog) {
        const fs::path copy = root_ / "probe.out";
        fs::remove(copy);
        EXPECT_EQ(test::RunProgram(L"\"" + Catalog.wstring() + L"\" probe.bin \"" + copy.wstring() + L"\""), 0u)
            << Catalog;
        EXPECT_EQ(test::ReadFileBytes(copy.wstring()), probe_) << Catalog;
    }

    void ExpectValidChecksum(const fs::path& Catalog) {
        auto bytes = Bytes(Catalog);
        DWORD stored = 0, computed = 0;
        ASSERT_NE(CheckSumMappedFile(bytes.data(), static_cast<DWORD>(bytes.size()), &stored, &computed), nullptr);
        EXPECT_EQ(stored, computed) << Catalog;
        EXPECT_NE(stored, 0u) << Catalog;
    }

    fs::path Icon(const char* Name, const std::vector<std::pair<int, uint32_t>>& Images) {
        const fs::path path = root_ / Name;
        test::WriteFileBytes(path.wstring(), IconFile(Images));
        return path;
    }

    test::TempDir dir_;
    fs::path root_;
    std::vector<uint8_t> probe_;
    std::ostringstream out_, err_;
    Console io_{out_, err_, false};
};

TEST_F(PeEditTest, ControlModulesAreCheckedBeforeTheyAreEmbedded) {
    auto damaged = [&](const char* Name, const std::function<void(std::vector<uint8_t>&)>& Damage) {
        auto bytes = Bytes(Fixture("pk_control_new.dll"));
        Damage(bytes);
        const fs::path path = root_ / Name;
        test::WriteFileBytes(path.wstring(), bytes);
        return path;
    };
    const fs::path x64 =
        damaged("x64.dll", [](std::vector<uint8_t>& b) { pe::Write16(b, pe::Read32(b, 0x3C) + 4, 0x8664); });
    const fs::path cut = damaged("cut.dll", [](std::vector<uint8_t>& b) { b.resize(300); });
    const fs::path text = damaged("text.dll", [](std::vector<uint8_t>& b) { b.assign(500, 'x'); });
    struct Case {
        fs::path module;
        int status;
        const char* out;  // on the standard output
        const char* err;  // on the error output
    } cases[] = {
        {Fixture("pk_control_new.dll"), 0, "product version 10.1.52.14", nullptr},
        {Fixture("pk_control_full_screen.dll"), 0, "product version 9.0.28.0", nullptr},
        {Fixture("pk_control_old.dll"), 0, "product version 9.0.16.0",
         "warning: product version 9.0.16.0 is older than 9.0.28.0; the player never passes on the full-screen"},
        {Fixture("pk_control_no_class_object.dll"), 1, nullptr, "does not export DllGetClassObject"},
        {Fixture("pk_control_no_version.dll"), 1, nullptr, "it has no version resource"},
        {Fixture("pk_player.exe"), 1, nullptr, "not a DLL"},
        {x64, 1, nullptr, "not a 32-bit x86 module"},
        {cut, 1, nullptr, "leaves the file"},
        {text, 1, nullptr, "not a PE file"},
        {root_ / "missing.dll", 1, nullptr, "cannot read the control module"},
    };
    for (const auto& c : cases) {
        const fs::path output = root_ / "catalog.exe";
        fs::remove(output);
        auto options = Options(output);
        options.Control = PathToUtf8(c.module);
        EXPECT_EQ(Run(options), c.status) << c.module << ": " << err_.str();
        if (c.out) {
            EXPECT_NE(out_.str().find(c.out), std::string::npos) << c.module << ": " << out_.str();
        }
        if (c.err) {
            EXPECT_NE(err_.str().find(c.err), std::string::npos) << c.module << ": " << err_.str();
        } else {
            EXPECT_EQ(err_.str(), "") << c.module;
        }
        EXPECT_EQ(fs::exists(output), c.status == 0) << c.module;
    }
}

TEST_F(PeEditTest, EmbeddedControlIsTheModuleAndNoneRemovesIt) {
    const fs::path with = root_ / "with.exe", without = root_ / "without.exe";
    auto options = Options(with);
    options.Control = PathToUtf8(Fixture("pk_control_new.dll"));
    ASSERT_EQ(Run(options), 0) << err_.str();
    EXPECT_EQ(ResourceBytes(with, L"BIN", L"BDATA"), Bytes(Fixture("pk_control_new.dll")));
    ExpectPlays(with);
    ExpectValidChecksum(with);

    options = Options(without);
    options.Control = "none";
    ASSERT_EQ(Run(options), 0) << err_.str();
    EXPECT_EQ(ResourceBytes(without, L"BIN", L"BDATA"), std::nullopt);
    EXPECT_EQ(VersionString(without, L"ProductName"), L"Tessaly") << "the other resources stay";
    ExpectPlays(without);

    std::ostringstream info;
    Console infoIo{info, err_, false};
    ASSERT_EQ(Info(with, infoIo), 0);
    EXPECT_NE(info.str().find("control: embedded, product version 10.1.52.14"), std::string::npos) << info.str();
    EXPECT_NE(info.str().find("player: version 1.2.0.5 (ProductVersion \"1.2\")"), std::string::npos) << info.str();
    EXPECT_NE(info.str().find("package: 3 files"), std::string::npos) << info.str();
    info.str("");
    const fs::path old = root_ / "old.exe";
    options = Options(old);
    options.Control = PathToUtf8(Fixture("pk_control_old.dll"));
    ASSERT_EQ(Run(options), 0) << err_.str();
    ASSERT_EQ(Info(old, infoIo), 0);
    EXPECT_NE(info.str().find("product version 9.0.16.0 (older than 9.0.28.0: the full-screen permission is never"),
              std::string::npos)
        << info.str();
    info.str("");
    ASSERT_EQ(Info(without, infoIo), 0);
    EXPECT_NE(info.str().find("control: none: the installed control is used"), std::string::npos) << info.str();
    EXPECT_NE(info.str().find("signature: none"), std::string::npos) << info.str();
}

TEST_F(PeEditTest, IconAndVersionStringsReachTheSystem) {
    const uint32_t red = 0xFFFF0000, green = 0xFF00FF00, grey = 0xFF808080;
    const fs::path catalog = root_ / "branded.exe";
    auto options = Options(catalog);
    options.Icon = Icon("brand.ico", {{16, red}, {32, green}, {48, grey}});
    options.VersionInfo = {
        "ProductName=Katalog \xC3\x9C"
        "ber \xC3\x84pfel \xE2\x82\xAC",  // Katalog Über Äpfel €
        "CompanyName=\xC4\x9Cr\xC3\xBC\xC3\x9F"
        "e",  // Ĝrüße
        "LegalCopyright=\xC2\xA9 2026", "FileVersion=2.0.0.1"};
    ASSERT_EQ(Run(options), 0) << err_.str();

    EXPECT_EQ(ExtractIconExW(catalog.c_str(), -1, nullptr, nullptr, 0), 1u);
    HICON large = nullptr, small = nullptr;
    ASSERT_EQ(ExtractIconExW(catalog.c_str(), 0, &large, &small, 1), 2u);
    const IconLook big = Look(large), little = Look(small);
    EXPECT_EQ(big.Width, GetSystemMetrics(SM_CXICON));
    EXPECT_EQ(big.Pixel, green);
    EXPECT_EQ(little.Width, GetSystemMetrics(SM_CXSMICON));
    EXPECT_TRUE(little.Pixel == red || little.Pixel == green) << "Wine may scale the 32-pixel image down";
    EXPECT_EQ(MainIconImages(catalog),
              (std::vector<std::vector<uint8_t>>{IconImage(16, red), IconImage(32, green), IconImage(48, grey)}));
    DestroyIcon(large);
    DestroyIcon(small);
    EXPECT_EQ(CountResources(catalog, MAKEINTRESOURCEW(3)), 3) << "the old icon image is gone";

    EXPECT_EQ(VersionString(catalog, L"ProductName"), L"Katalog \u00DCber \u00C4pfel \u20AC");
    EXPECT_EQ(VersionString(catalog, L"CompanyName"), L"\u011Cr\u00FC\u00DFe");
    EXPECT_EQ(VersionString(catalog, L"LegalCopyright"), L"\u00A9 2026");
    EXPECT_EQ(VersionString(catalog, L"FileVersion"), L"2.0.0.1");
    EXPECT_EQ(VersionString(catalog, L"FileDescription"), L"Stand-in player") << "strings not named stay";
    EXPECT_EQ(ResourceBytes(catalog, L"BIN", L"BDATA").value_or(std::vector<uint8_t>{}).size(), 23u)
        << "the player's module stays without --control";
    ExpectPlays(catalog);
    ExpectValidChecksum(catalog);
}

TEST_F(PeEditTest, ASecondEditRewritesTheResourceSectionInPlace) {
    const fs::path first = root_ / "first.exe", second = root_ / "second.exe";
    auto options = Options(first);
    options.Icon = Icon("three.ico", {{16, 0xFF0000FF}, {32, 0xFF00FFFF}, {48, 0xFFFFFF00}});
    ASSERT_EQ(Run(options), 0) << err_.str();
    EXPECT_EQ(SectionCount(first), SectionCount(Fixture("pk_player.exe")) + 1)
        << "the player's resources are not last: a new section";

    options = Options(second);
    options.Player = first;
    options.Replace = true;
    options.Control = PathToUtf8(Fixture("pk_control_new.dll"));
    options.Icon = Icon("one.ico", {{32, 0xFF123456}});
    ASSERT_EQ(Run(options), 0) << err_.str();
    EXPECT_EQ(SectionCount(second), SectionCount(first)) << "the last section grew in place";
    EXPECT_EQ(CountResources(second, MAKEINTRESOURCEW(3)), 1);
    HICON large = nullptr;
    ASSERT_EQ(ExtractIconExW(second.c_str(), 0, &large, nullptr, 1), 1u);
    EXPECT_EQ(Look(large).Pixel, 0xFF123456u);
    DestroyIcon(large);
    EXPECT_EQ(ResourceBytes(second, L"BIN", L"BDATA"), Bytes(Fixture("pk_control_new.dll")));
    ExpectPlays(second);
    ExpectValidChecksum(second);
}

TEST_F(PeEditTest, RefusedIconsAndVersionKeysLeaveNoCatalog) {
    const fs::path output = root_ / "catalog.exe";
    auto notIcon = root_ / "cursor.ico";
    auto cursor = IconFile({{16, 0}});
    cursor[2] = 2;  // a cursor file
    test::WriteFileBytes(notIcon.wstring(), cursor);
    auto outside = root_ / "outside.ico";
    auto cut = IconFile({{16, 0}});
    cut.resize(cut.size() - 1);
    test::WriteFileBytes(outside.wstring(), cut);
    struct Case {
        std::function<void(PackOptions&)> set;
        const char* err;
    } cases[] = {
        {[&](PackOptions& o) { o.Icon = notIcon; }, "not an icon file"},
        {[&](PackOptions& o) { o.Icon = outside; }, "image 1 of the icon file lies outside it"},
        {[&](PackOptions& o) { o.VersionInfo = {"Comments=x"}; }, "KEY one of ProductName"},
        {[&](PackOptions& o) { o.VersionInfo = {"ProductName"}; }, "KEY=VALUE expected"},
        {[&](PackOptions& o) {
             o.Player = Fixture("pk_control_no_version.dll");
             o.VersionInfo = {"ProductName=x"};
         },
         "no version resource to rewrite"},
    };
    for (const auto& c : cases) {
        auto options = Options(output);
        c.set(options);
        EXPECT_EQ(Run(options), 1) << c.err;
        EXPECT_NE(err_.str().find(c.err), std::string::npos) << err_.str();
        EXPECT_FALSE(fs::exists(output)) << c.err;
    }
}

}  // namespace
}  // namespace tessaly::pack
