// tessaly-pack on the host: catalogs built, listed, extracted and checked for real.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "catalog.h"
#include "package/format.h"
#include "text.h"
#include "xml.h"
#include "swf/writer.h"

namespace tessaly::pack {
namespace {

std::string ReadAll(const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& Path, const std::string& Bytes) {
    fs::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Bytes;
}

std::string Random(size_t Size, unsigned Seed) {
    std::mt19937 generator(Seed);
    std::string bytes(Size, '\0');
    for (auto& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

class PackTest : public testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tessaly-pack-test-" + std::to_string(::getpid()) + "-" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        player_ = root_ / "player.exe";
        WriteAll(player_, Random(4096, 1));
    }
    void TearDown() override { fs::remove_all(root_); }

    // A content folder with the two files every catalog needs, and a configuration.
    fs::path Content(const std::string& Config = "") {
        fs::path dir = root_ / "content";
        WriteAll(dir / "MAINMOVIE.SWF", Random(300, 2));
        ConfigOptions options;
        WriteAll(dir / "VLMCONFIG.XML", Config.empty() ? ConfigDocument(options) : Config);
        return dir;
    }

    int Run(int (*Operation)(Console&)) { return Operation(io_); }
    int PackInto(const fs::path& Output, std::vector<fs::path> Inputs, bool Replace = false,
                 const fs::path& Player = {}) {
        PackOptions options;
        options.Player = Player.empty() ? player_ : Player;
        options.Inputs = std::move(Inputs);
        options.Output = Output;
        options.Replace = Replace;
        return Pack(options, io_);
    }
    std::string Errors() const { return err_.str(); }

    fs::path root_, player_;
    std::ostringstream out_, err_;
    Console io_{out_, err_, false};
};

TEST_F(PackTest, RoundTripIsByteExactAndInNaturalOrder) {
    fs::path dir = Content();
    std::map<std::string, std::string> files;
    for (int page : {10, 2, 1, 3}) {
        std::string name = "Page" + std::to_string(page) + ".swf";
        files[name] = Random(static_cast<size_t>(page) * 1000 + 1, static_cast<unsigned>(page));
        WriteAll(dir / name, files[name]);
    }
    WriteAll(dir / "images" / "b.png", Random(10, 9));
    WriteAll(root_ / "extra" / "Caf\xC3\xA9.txt", "loose file");  // UTF-8 name, stored as 1252
    fs::path catalog = root_ / "catalog.exe";
    ASSERT_EQ(PackInto(catalog, {dir, root_ / "extra" / "Caf\xC3\xA9.txt"}), 0) << Errors();

    std::string bytes = ReadAll(catalog);
    ASSERT_EQ(bytes.substr(0, 4096), ReadAll(player_));
    package::Footer footer;
    std::vector<package::Entry> entries;
    ASSERT_EQ(package::ParsePackage(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), &footer,
                                    &entries),
              package::Status::Ok);
    EXPECT_EQ(footer.DataStart, 4096u);
    std::vector<std::string> names;
    uint32_t expectedOffset = 4096;
    for (const auto& e : entries) {
        names.push_back(e.Name);
        EXPECT_EQ(e.Offset, expectedOffset) << e.Name;
        expectedOffset += e.Size;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"images/b.png", "MAINMOVIE.SWF", "Page1.swf", "Page2.swf", "Page3.swf",
                                               "Page10.swf", "VLMCONFIG.XML", "Caf\xE9.txt"}));

    fs::path out = root_ / "out";
    ASSERT_EQ(Extract(catalog, {}, out, kDefaultCodePage, io_), 0) << Errors();
    for (const auto& [name, data] : files) EXPECT_EQ(ReadAll(out / name), data) << name;
    EXPECT_EQ(ReadAll(out / "images" / "b.png"), Random(10, 9));
    EXPECT_EQ(ReadAll(out / "Caf\xC3\xA9.txt"), "loose file");

    fs::path one = root_ / "one";
    ASSERT_EQ(Extract(catalog, {"page3.SWF"}, one, kDefaultCodePage, io_), 0) << Errors();
    EXPECT_EQ(ReadAll(one / "Page3.swf"), files["Page3.swf"]);
    EXPECT_EQ(Extract(catalog, {"Page4.swf"}, one, kDefaultCodePage, io_), 1);
    EXPECT_NE(Errors().find("no stored file named \"Page4.swf\""), std::string::npos);

    out_.str("");
    ASSERT_EQ(List(catalog, true, kDefaultCodePage, io_), 0);
    EXPECT_NE(out_.str().find("{\"name\": \"Page10.swf\", \"offset\": "), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("\"Caf\xC3\xA9.txt\""), std::string::npos);
    EXPECT_EQ(Check(catalog, kDefaultCodePage, io_), 0) << Errors();
}

TEST_F(PackTest, RefusesWhatThePlayerCouldNotServe) {
    struct Case {
        const char* what;
        std::string fileName;
        std::string secondName;
        const char* message;
    } cases[] = {
        {"51-byte name", std::string(51, 'a'), "", nullptr},
        {"52-byte name", std::string(52, 'a'), "", "at most 51 are stored"},
        {"name outside code page 1252", "\xE4\xB8\xAD.swf", "", "cannot be written in code page 1252"},
        {"names that differ in case", "Page1.swf", "PAGE1.SWF", "only in letter case"},
        {"accented names that differ in case", "\xC3\xA9t\xC3\xA9.swf", "\xC3\x89T\xC3\x89.swf", "only in letter case"},
    };
    for (const auto& c : cases) {
        fs::path a = root_ / "a" / c.fileName;
        WriteAll(a, "x");
        std::vector<fs::path> inputs{a};
        if (!c.secondName.empty()) {
            fs::path b = root_ / "b" / c.secondName;
            WriteAll(b, "y");
            inputs.push_back(b);
        }
        err_.str("");
        fs::path catalog = root_ / "c.exe";
        int status = PackInto(catalog, inputs);
        if (c.message == nullptr) {
            EXPECT_EQ(status, 0) << c.what << ": " << Errors();
        } else {
            EXPECT_EQ(status, 1) << c.what;
            EXPECT_NE(Errors().find(c.message), std::string::npos) << c.what << ": " << Errors();
            EXPECT_NE(Errors().find(c.fileName), std::string::npos) << "the message names the file";
            EXPECT_FALSE(fs::exists(catalog)) << c.what;
        }
        fs::remove_all(root_ / "a");
        fs::remove_all(root_ / "b");
        fs::remove(catalog);
    }
}

TEST_F(PackTest, RefusesACatalogOf2GiB) {
    fs::path big = root_ / "big.bin";
    { std::ofstream(big, std::ios::binary); }
    fs::resize_file(big, (1ull << 31) - 4096 - 60 - 13);  // sparse: costs no disk
    EXPECT_EQ(PackInto(root_ / "c.exe", {big}), 1);
    EXPECT_NE(Errors().find("below 2 GiB"), std::string::npos) << Errors();
    EXPECT_FALSE(fs::exists(root_ / "c.exe"));
}

TEST_F(PackTest, PlayerWithAPackageNeedsReplace) {
    fs::path dir = Content();
    fs::path first = root_ / "first.exe", second = root_ / "second.exe";
    ASSERT_EQ(PackInto(first, {dir}), 0);
    EXPECT_EQ(PackInto(second, {dir}, false, first), 1);
    EXPECT_NE(Errors().find("already carries a package"), std::string::npos);
    ASSERT_EQ(PackInto(second, {dir}, true, first), 0) << Errors();
    EXPECT_EQ(ReadAll(first), ReadAll(second));

    // A footer whose data start does not match its first stored file is not
    // trusted to say where the player ends.
    std::string damaged = ReadAll(first);
    damaged[damaged.size() - 4] = 0;
    damaged[damaged.size() - 3] = 0;
    damaged[damaged.size() - 2] = 0;
    damaged[damaged.size() - 1] = 0;
    WriteAll(first, damaged);
    err_.str("");
    EXPECT_EQ(PackInto(second, {dir}, true, first), 1);
    EXPECT_NE(Errors().find("is not where its stored files begin"), std::string::npos) << Errors();
}

TEST_F(PackTest, OutputMayReplaceThePlayerButNeverAnInput) {
    fs::path dir = Content();
    fs::path catalog = root_ / "catalog.exe";
    ASSERT_EQ(PackInto(catalog, {dir}), 0) << Errors();
    const std::string first = ReadAll(catalog);
    ASSERT_EQ(PackInto(catalog, {dir}, true, catalog), 0) << Errors();
    EXPECT_EQ(ReadAll(catalog), first);

    fs::copy_file(catalog, dir / "catalog.exe");
    EXPECT_EQ(PackInto(dir / "catalog.exe", {dir}), 1);
    EXPECT_NE(Errors().find("the output is also an input"), std::string::npos) << Errors();
    EXPECT_EQ(ReadAll(dir / "catalog.exe"), first);
}

TEST_F(PackTest, MissingInputNamesIt) {
    EXPECT_EQ(PackInto(root_ / "c.exe", {root_ / "nowhere"}), 1);
    EXPECT_NE(Errors().find("nowhere: no such file or folder"), std::string::npos) << Errors();
}

// Builds a catalog by hand so that any field can be wrong.
std::string Catalog(const std::vector<std::pair<std::string, std::string>>& Files, size_t Prefix = 100) {
    std::string bytes(Prefix, 'P');
    std::vector<package::Entry> entries;
    for (const auto& [name, data] : Files) {
        entries.push_back({name, static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(data.size())});
        bytes += data;
    }
    for (const auto& e : entries) {
        auto encoded = package::EncodeEntry(e);
        bytes.append(encoded.begin(), encoded.end());
    }
    auto footer = package::EncodeFooter(static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(Prefix));
    return bytes.append(footer.begin(), footer.end());
}

std::string Config(const std::string& Attributes) { return "<?xml version=\"1.0\"?><VLMFORM " + Attributes + "/>"; }

TEST_F(PackTest, CheckFindsWhatIsWrong) {
    const std::string good = "FormState=\"0\" FormWidth=\"880\" FormHeight=\"600\" FormAlpha=\"255\" FormTitle=\"T\"";
    auto withConfig = [](const std::string& config) {
        return Catalog({{"MAINMOVIE.SWF", "movie"}, {"VLMCONFIG.XML", config}});
    };
    auto patched = [](std::string bytes, size_t fromEnd, const std::string& with) {
        bytes.replace(bytes.size() - fromEnd, with.size(), with);
        return bytes;
    };
    const std::string healthy = withConfig(Config(good));
    struct Case {
        const char* what;
        std::string bytes;
        int status;
        const char* message;
    } cases[] = {
        {"healthy", healthy, 0, nullptr},
        {"short file", "VBD", 1, "too short"},
        {"wrong magic", patched(healthy, 13, "XBD"), 1, "no package footer"},
        {"width with a separator",
         withConfig(Config("FormState=\"0\" FormWidth=\"1,000\" FormHeight=\"1\" FormAlpha=\"255\" FormTitle=\"\"")), 1,
         "FormWidth=\"1,000\" is read by the user's regional settings"},
        {"version 2", patched(healthy, 10, std::string("\x02\x00", 2)), 1, "version 2 is not supported"},
        {"count too large", patched(healthy, 8, std::string("\xFF\xFF\xFF\x0F", 4)), 1, "does not fit"},
        {"entry past the directory", patched(healthy, 13 + 120 - 4, std::string("\xFF\xFF\x00\x00", 4)), 1,
         "does not lie before the directory"},
        {"no main movie", Catalog({{"VLMCONFIG.XML", Config(good)}}), 1, "MAINMOVIE.SWF is missing"},
        {"no configuration", Catalog({{"mainmovie.swf", "m"}}), 1, "VLMCONFIG.XML is missing"},
        {"malformed configuration", withConfig("<VLMFORM FormState=\"0\">"), 1, "not well-formed"},
        {"missing title", withConfig(Config("FormState=\"0\" FormWidth=\"1\" FormHeight=\"1\" FormAlpha=\"255\"")), 1,
         "FormTitle is missing"},
        {"width not a number",
         withConfig(Config("FormState=\"0\" FormWidth=\"wide\" FormHeight=\"1\" FormAlpha=\"255\" FormTitle=\"\"")), 1,
         "FormWidth=\"wide\" is not a number"},
        {"alpha below 128",
         withConfig(Config("FormState=\"0\" FormWidth=\"1\" FormHeight=\"1\" FormAlpha=\"100\" FormTitle=\"\"")), 0,
         "warning: VLMCONFIG.XML: FormAlpha=\"100\""},
        {"state 2",
         withConfig(Config("FormState=\"2\" FormWidth=\"1\" FormHeight=\"1\" FormAlpha=\"255\" FormTitle=\"\"")), 0,
         "warning: VLMCONFIG.XML: FormState=\"2\""},
        {"UTF-16 configuration", withConfig(ConfigDocument(ConfigOptions{})), 0, nullptr},
    };
    for (const auto& c : cases) {
        fs::path path = root_ / "check.exe";
        WriteAll(path, c.bytes);
        err_.str("");
        EXPECT_EQ(Check(path, kDefaultCodePage, io_), c.status) << c.what << ": " << Errors();
        if (c.message) {
            EXPECT_NE(Errors().find(c.message), std::string::npos) << c.what << ": " << Errors();
            EXPECT_NE(Errors().find("check.exe: "), std::string::npos) << "the message names the file";
        }
    }
}

std::string MovieBytes(const std::function<void(swf::MovieWriter&)>& Build, uint8_t Version = 10) {
    swf::MovieWriter writer(100, 100, 12, Version);
    Build(writer);
    writer.ShowFrame();
    const auto bytes = writer.Finish(true);
    return std::string(bytes.begin(), bytes.end());
}

// A DoAction body pushing each string once.
std::vector<uint8_t> PushStrings(const std::vector<std::string>& Strings) {
    std::vector<uint8_t> code;
    for (const auto& s : Strings) {
        code.push_back(0x96);
        code.push_back(static_cast<uint8_t>(s.size() + 2));
        code.push_back(0);
        code.push_back(0);
        code.insert(code.end(), s.begin(), s.end());
        code.push_back(0);
    }
    code.push_back(0);
    return code;
}

TEST_F(PackTest, CheckReportsTheNamesMoviesAskForThatThePackageLacks) {
    const std::string config =
        Config("FormState=\"0\" FormWidth=\"1\" FormHeight=\"1\" FormAlpha=\"255\" FormTitle=\"\"");
    const std::string main = MovieBytes([](swf::MovieWriter& w) {
        w.GetUrl("Page2.swf", "_level1");
        w.GetUrl("page3.SWF", "_level1");  // stored as Page3.swf: names compare without regard to case
        w.GetUrl("Page3.swf?x=1", "_level1");
        w.GetUrl("FSCommand:quit", "");
        w.RawTag(12, PushStrings({"data/missing.xml", "http://localhost/sub/clip.swf", "gotoAndPlay", "images/b.png"}));
    });
    // Before version 6 the strings are in the code page: "Caf\xE9.txt" is Café.txt.
    const std::string old = MovieBytes([](swf::MovieWriter& w) { w.GetUrl("Caf\xE9.txt", ""); }, 5);
    const std::string page2 = MovieBytes([](swf::MovieWriter& w) { w.GetUrl("nowhere.swf", ""); });
    const std::string catalog = Catalog({{"MAINMOVIE.SWF", main},
                                         {"Page2.swf", page2},
                                         {"Page3.swf", "not a movie"},
                                         {"images/B.PNG", "png"},
                                         {"old.swf", old},
                                         {"Caf\xE9.txt", "cafe"},
                                         {"lzma.swf", std::string("ZWS\x0D\x20\x00\x00\x00", 8)},
                                         {"VLMCONFIG.XML", config}});
    fs::path path = root_ / "refs.exe";
    WriteAll(path, catalog);
    const std::vector<std::string> findings = {
        "refs.exe: warning: \"MAINMOVIE.SWF\" asks for \"Page3.swf?x=1\", which the package lacks (the player looks "
        "the name up literally, query or fragment included)",
        "refs.exe: warning: \"MAINMOVIE.SWF\" asks for \"data/missing.xml\", which the package lacks",
        "refs.exe: warning: \"MAINMOVIE.SWF\" asks for \"sub/clip.swf\", which the package lacks",
        "refs.exe: warning: \"Page2.swf\" asks for \"nowhere.swf\", which the package lacks",
        "refs.exe: warning: \"lzma.swf\" is compressed with LZMA; the names it asks for were not checked",
    };
    EXPECT_EQ(Check(path, kDefaultCodePage, io_), 0) << Errors();
    std::string expected;
    for (const auto& f : findings) expected += PathToUtf8(root_) + "/" + f + "\n";
    EXPECT_EQ(Errors(), expected);

    err_.str("");
    EXPECT_EQ(Check(path, kDefaultCodePage, io_, true), 1);
    EXPECT_NE(Errors().find("\"Page2.swf\" asks for \"nowhere.swf\", which the package lacks\n"), std::string::npos)
        << Errors();
    EXPECT_EQ(Errors().find("warning"), std::string::npos) << "strict findings are problems";
    EXPECT_NE(Errors().find("5 problems"), std::string::npos) << Errors();
}

TEST_F(PackTest, SignedCatalogIsReadBeforeItsCertificateTable) {
    // Headers that name a certificate table: "MZ", e_lfanew 64, "PE\0\0", a PE32
    // optional header with 16 directories; the table's place is filled in below.
    std::string image(512, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image[0x3C] = 64;
    image.replace(64, 4, std::string("PE\0\0", 4));
    image[64 + 20] = static_cast<char>(224);
    image[88] = 0x0B;
    image[89] = 0x01;
    image[88 + 92] = 16;
    image[88 + 32] = 0x10;  // section alignment 0x1000
    image[88 + 37] = 0x02;  // file alignment 0x200
    const std::string config =
        Config("FormState=\"0\" FormWidth=\"1\" FormHeight=\"1\" FormAlpha=\"255\" FormTitle=\"\"");
    std::string catalog = Catalog({{"MAINMOVIE.SWF", "movie"}, {"VLMCONFIG.XML", config}}, image.size());
    catalog.replace(0, image.size(), image);
    const size_t padding = (8 - catalog.size() % 8) % 8;
    catalog.append(padding, '\0');
    const size_t table = catalog.size();
    catalog += std::string(1000, 'S');
    for (int i = 0; i < 4; ++i) {
        catalog[88 + 96 + 32 + i] = static_cast<char>(table >> (8 * i));
        catalog[88 + 96 + 36 + i] = static_cast<char>(1000 >> (8 * i));
    }
    ASSERT_NE(padding, 0u);
    fs::path path = root_ / "signed.exe";
    WriteAll(path, catalog);
    EXPECT_EQ(Check(path, kDefaultCodePage, io_), 0) << Errors();
    EXPECT_EQ(Extract(path, {"MAINMOVIE.SWF"}, root_ / "out", kDefaultCodePage, io_), 0) << Errors();
    EXPECT_EQ(ReadAll(root_ / "out" / "MAINMOVIE.SWF"), "movie");
    out_.str("");
    EXPECT_EQ(Info(path, io_), 0) << Errors();
    EXPECT_NE(out_.str().find("package: 2 files, " + std::to_string(5 + config.size()) + " bytes stored"),
              std::string::npos)
        << out_.str();
    EXPECT_NE(out_.str().find("signature: present (1000 bytes)"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("control: none: the installed control is used"), std::string::npos) << out_.str();

    // The same bytes with one padding byte that is not zero: no package is found.
    catalog[table - 1] = 1;
    WriteAll(path, catalog);
    EXPECT_EQ(Check(path, kDefaultCodePage, io_), 1);
}

TEST_F(PackTest, EditsNeedAPlayerExecutable) {
    fs::path dir = Content();
    PackOptions options;
    options.Player = player_;
    options.Inputs = {dir};
    options.Output = root_ / "catalog.exe";
    options.VersionInfo = {"ProductName=x"};
    EXPECT_EQ(Pack(options, io_), 1);
    EXPECT_NE(Errors().find("not a PE file; --control, --icon and --version-info need the player executable"),
              std::string::npos)
        << Errors();
    EXPECT_FALSE(fs::exists(options.Output));
}

TEST_F(PackTest, ExtractNeverWritesOutsideTheFolder) {
    fs::path path = root_ / "evil.exe";
    WriteAll(path, Catalog({{"../evil.swf", "x"},
                            {"/abs.swf", "x"},
                            {"a/../../b.swf", "x"},
                            {"c:x.swf", "x"},
                            {"sub\\..\\..\\d.swf", "x"},
                            {"fine/ok.swf", "ok"}}));
    fs::path out = root_ / "deep" / "out";
    EXPECT_EQ(Extract(path, {}, out, kDefaultCodePage, io_), 1);
    EXPECT_EQ(ReadAll(out / "fine" / "ok.swf"), "ok");
    EXPECT_FALSE(fs::exists(root_ / "deep" / "evil.swf"));
    EXPECT_FALSE(fs::exists(root_ / "b.swf"));
    EXPECT_FALSE(fs::exists("/abs.swf"));
    size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(root_ / "deep")) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST_F(PackTest, ExtractNeverWritesThroughALink) {
    fs::path outside = root_ / "outside";
    fs::path out = root_ / "out";
    fs::create_directories(outside);
    fs::create_directories(out);
    fs::create_directory_symlink(outside, out / "sub");
    fs::create_symlink(outside / "target.swf", out / "file.swf");
    WriteAll(root_ / "c.exe", Catalog({{"sub/a.swf", "x"}, {"file.swf", "y"}, {"ok.swf", "z"}}));
    EXPECT_EQ(Extract(root_ / "c.exe", {}, out, kDefaultCodePage, io_), 1);
    EXPECT_NE(Errors().find("through the link"), std::string::npos) << Errors();
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(ReadAll(out / "ok.swf"), "z");
}

TEST(PackConfig, NumbersAsThePlayersConversionReadsThem) {
    struct Case {
        const char* text;
        NumberForm form;
        long long value;
    } cases[] = {
        {"880", NumberForm::Number, 880},
        {" 12\t", NumberForm::Number, 12},
        {"\xC2\xA0"
         "12",
         NumberForm::Number, 12},
        {"+12", NumberForm::Number, 12},
        {"- 12", NumberForm::Number, -12},
        {"5-", NumberForm::Number, -5},
        {"(5)", NumberForm::Number, -5},
        {"1e3", NumberForm::Number, 1000},
        {"1E+2", NumberForm::Number, 100},
        {"15e-1", NumberForm::Number, 2},
        {"25e-1", NumberForm::Number, 2},
        {"35e-1", NumberForm::Number, 4},
        {"2551e-1", NumberForm::Number, 255},
        {"&H10", NumberForm::Number, 16},
        {"&o17", NumberForm::Number, 15},
        {"&HFFFFFFFF", NumberForm::Number, -1},
        {"2147483647", NumberForm::Number, 2147483647},
        {"-2147483648", NumberForm::Number, -2147483648ll},
        {"2147483648", NumberForm::NotANumber, 0},
        {"1e10", NumberForm::NotANumber, 0},
        {"&H100000000", NumberForm::NotANumber, 0},
        {"", NumberForm::NotANumber, 0},
        {" ", NumberForm::NotANumber, 0},
        {"1 2", NumberForm::NotANumber, 0},
        {"0x10", NumberForm::NotANumber, 0},
        {"--12", NumberForm::NotANumber, 0},
        {"12abc", NumberForm::NotANumber, 0},
        {"1e", NumberForm::NotANumber, 0},
        {"&H", NumberForm::NotANumber, 0},
        {"2.5", NumberForm::LocaleDependent, 0},
        {"880.", NumberForm::LocaleDependent, 0},
        {"1,000", NumberForm::LocaleDependent, 0},
        {"$5", NumberForm::LocaleDependent, 0},
    };
    for (const auto& c : cases) {
        long long value = 0;
        EXPECT_EQ(ReadNumber(c.text, &value), c.form) << c.text;
        if (c.form == NumberForm::Number) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(PackConfig, DocumentIsUtf16WithItsAttributes) {
    ConfigOptions options;
    options.Title = "Caf\xC3\xA9 & \"Co\" \xF0\x9F\x98\x80";
    options.Width = "1024";
    std::string document = ConfigDocument(options);
    ASSERT_GE(document.size(), 2u);
    EXPECT_EQ(document.substr(0, 2), "\xFF\xFE");
    XmlRoot root;
    std::string error;
    ASSERT_TRUE(
        ParseXmlRoot(std::span(reinterpret_cast<const uint8_t*>(document.data()), document.size()), &root, &error))
        << error;
    EXPECT_EQ(root.Encoding, "UTF-16LE");
    EXPECT_EQ(root.DeclaredEncoding, "utf-16");
    EXPECT_EQ(root.Attributes["FormTitle"], options.Title);
    EXPECT_EQ(root.Attributes["FormWidth"], "1024");
    EXPECT_EQ(root.Attributes["FormAlpha"], "255");
}

TEST(PackXml, WellFormednessTable) {
    struct Case {
        const char* document;
        bool ok;
    } cases[] = {
        {"<a/>", true},
        {"<?xml version=\"1.0\"?>\n<!-- c --><a x='1' y=\"&lt;&#65;&#x42;\"><b/>text<![CDATA[<>]]></a>\n<?pi x?>",
         true},
        {"<!DOCTYPE a [<!ENTITY e \"x\">]><a/>", true},
        {"", false},
        {"<a>", false},
        {"<a></b>", false},
        {"<a x=1/>", false},
        {"<a x='1' x='2'/>", false},
        {"<a x='<'/>", false},
        {"<a>&nope;</a>", false},
        {"<a/><b/>", false},
        {"<a/>trailing", false},
        {" <?xml version=\"1.0\"?><a/>", false},
        {"<a>&#0;</a>", false},
        {"<a x='1'y='2'/>", false},
        {"<a><!-- unterminated </a>", false},
        {"\xC3(<a/>", false},
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a t=\"caf\xE9\"/>", true},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a t=\"caf\xE9\"/>", true},
        {"<?xml version=\"1.0\" encoding=\"utf-16\"?><a/>", false},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-16\"?><a/>", false},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", true},
        {"<?xml version=\"1.0\" encoding=\"bogus\"?><a/>", false},
        {"<?xml encoding=\"utf-8\"?><a/>", false},
        {"<?xml version=\"2.0\"?><a/>", false},
        {"<?xml version=\"1.0\" standalone=\"yes\" encoding=\"utf-8\"?><a/>", false},
        {"<?xml version=\"1.0\" foo=\"bar\"?><a/>", false},
        {"<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?><a/>", true},
    };
    for (const auto& c : cases) {
        std::string text = c.document;
        XmlRoot root;
        std::string error;
        EXPECT_EQ(ParseXmlRoot(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), &root, &error),
                  c.ok)
            << c.document << " / " << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
        }
    }
    XmlRoot latin;
    std::string latinError;
    const std::string latinText = "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a t=\"\x80\xE9\"/>";
    ASSERT_TRUE(ParseXmlRoot(std::span(reinterpret_cast<const uint8_t*>(latinText.data()), latinText.size()), &latin,
                             &latinError))
        << latinError;
    EXPECT_EQ(latin.Attributes["t"], "\xE2\x82\xAC\xC3\xA9");
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    XmlRoot root;
    std::string error;
    EXPECT_FALSE(ParseXmlRoot(std::span(reinterpret_cast<const uint8_t*>(deep.data()), deep.size()), &root, &error));
}

TEST(PackText, NaturalOrderAndNames) {
    std::vector<std::string> names{"Page10.swf", "page2.swf", "Page1.swf", "Page02.swf", "A.swf", "Page1b.swf"};
    std::sort(names.begin(), names.end(), NaturalLess);
    EXPECT_EQ(names,
              (std::vector<std::string>{"A.swf", "Page1.swf", "Page1b.swf", "page2.swf", "Page02.swf", "Page10.swf"}));
    std::string stored;
    ASSERT_TRUE(EncodeToCodePage("\xE2\x82\xAC", 1252, &stored));
    EXPECT_EQ(stored, "\x80");
    EXPECT_FALSE(EncodeToCodePage("\xE2\x82\xAC", 1251 + 1000, &stored));
    EXPECT_TRUE(SafeRelativeName("a/b.swf"));
    EXPECT_TRUE(SafeRelativeName("CONSOLE.swf"));
    EXPECT_TRUE(SafeRelativeName("COM10.swf"));
    for (const char* bad : {"", "..", "a/../b", "/a", "a\\b", "c:a", "a//b", "a/", "a.", "CON", "con.swf", "nul .txt",
                            "sub/Aux.swf", "COM1.swf", "lpt9", "COM\xC2\xB9.swf", "CONIN$", "prn/x.swf"}) {
        EXPECT_FALSE(SafeRelativeName(bad)) << bad;
    }
}

TEST(PackCommandLine, ExitStatusTellsUsageFromProblems) {
    const std::string tool = TESSALY_PACK_PATH;
    struct Case {
        std::string arguments;
        int status;
    } cases[] = {
        {"", 2},
        {"--help", 0},
        {"frobnicate", 2},
        {"list", 2},
        {"list a b", 2},
        {"pack player.exe", 2},
        {"list --bogus x", 2},
        {"pack p.exe d -o out.exe --codepage abc", 2},
        {"list /nonexistent/catalog.exe", 1},
        {"check /nonexistent/catalog.exe", 1},
        {"check /nonexistent/catalog.exe --strict", 1},
        {"info", 2},
        {"info /nonexistent/catalog.exe", 1},
        {"pack p.exe d -o out.exe --control", 2},
        {"pack p.exe d -o out.exe --version-info", 2},
    };
    for (const auto& c : cases) {
        int raw = std::system((tool + " " + c.arguments + " >/dev/null 2>&1").c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), c.status) << c.arguments;
    }
    FILE* help = popen((tool + " --help").c_str(), "r");
    ASSERT_NE(help, nullptr);
    std::string text;
    for (char buffer[256]; fgets(buffer, sizeof buffer, help);) text += buffer;
    pclose(help);
    for (const char* option : {"--control MODULE", "--control none", "--icon FILE.ico", "--version-info KEY=VALUE",
                               "--strict", "tessaly-pack info CATALOG.exe", "sign the catalog after packing"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace tessaly::pack
