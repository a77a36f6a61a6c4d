// tessaly-pack on the host: catalogs built, listed, extracted and checked for real.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "base/little_endian.h"
#include "catalog.h"
#include "number.h"
#include "package/format.h"
#include "paths.h"
#include "small_image.h"
#include "text.h"
#include "xml.h"
#include "swf/writer.h"

namespace tessaly::pack {
namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, because the
// stream fails and the iterator range is empty.
std::string ReadAll(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
}

// Creates any missing parent folders first, so tests can name files deep in fresh trees. The
// temporary stream is flushed and closed at the end of the statement.
void WriteAll(const fs::path& Path, const std::string& Bytes) {
    fs::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Bytes;
}

// Deterministic filler: the same Size and Seed always give the same bytes, so a test can
// regenerate expected content instead of keeping a copy, as RoundTrip does for images/b.png. Each
// byte keeps the low eight bits of one generator output.
std::string Random(size_t Size, unsigned Seed) {
    std::mt19937 Generator(Seed);
    std::string Bytes(Size, '\0');
    for (auto& C : Bytes) C = static_cast<char>(Generator());
    return Bytes;
}

// Fixture that gives each test its own scratch folder holding a small player image at player_;
// out_ and err_ capture what the operations print through io_.
class PackTest : public testing::Test {
  protected:
    void SetUp() override {
        // The folder name carries the process id and the test name, so concurrent test processes
        // and different tests never share a folder. remove_all then clears anything a crashed
        // earlier run left behind.
        root_ = fs::temp_directory_path() / ("tessaly-pack-test-" + std::to_string(::getpid()) + "-" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        player_ = root_ / "player.exe";
        // playerSize_ is kept so tests can check that a catalog begins with the player byte for
        // byte and that stored data starts right after it.
        const auto Player = test::SmallPlayer();
        WriteAll(player_, std::string(Player.begin(), Player.end()));
        playerSize_ = Player.size();
    }
    void TearDown() override { fs::remove_all(root_); }

    // A content folder with the two files every catalog needs, and a configuration.
    fs::path Content(const std::string& Config = "") {
        // Always the same folder, so repeated calls overwrite these two files but keep whatever
        // else earlier calls or the test put there. The movie's bytes are random filler, not a
        // real movie.
        fs::path Dir = root_ / "content";
        WriteAll(Dir / "MAINMOVIE.SWF", Random(300, 2));
        ConfigOptions Options;
        // An empty Config means the document that ConfigDocument writes from default options.
        WriteAll(Dir / "VLMCONFIG.XML", Config.empty() ? ConfigDocument(Options) : Config);
        return Dir;
    }

    int Run(int (*Operation)(Console&)) { return Operation(io_); }
    // An empty Player means the fixture's player. Unlike PackFolder, this leaves err_ as it is, so
    // Errors() may also show output from earlier calls.
    int PackInto(const fs::path& Output, std::vector<fs::path> Inputs, bool Replace = false,
                 const fs::path& Player = {}) {
        PackOptions Options;
        Options.Player = Player.empty() ? player_ : Player;
        Options.Inputs = std::move(Inputs);
        Options.Output = Output;
        Options.Replace = Replace;
        return Pack(Options, io_);
    }
    // Packs Dir onto the player under Mode, the error output cleared first.
    int PackFolder(const fs::path& Dir, const fs::path& Output, Strictness Mode = Strictness::Lenient) {
        err_.str("");
        PackOptions Options;
        Options.Player = player_;
        Options.Inputs = {Dir};
        Options.Output = Output;
        Options.Mode = Mode;
        return Pack(Options, io_);
    }
    std::string Errors() const { return err_.str(); }

    fs::path root_, player_;
    size_t playerSize_ = 0;
    // io_ is built from out_ and err_, so they must be constructed first, which this member order
    // guarantees; keep io_ declared after them.
    std::ostringstream out_, err_;
    Console io_{out_, err_, false};
};

// Packs a folder plus one loose file, then reads the result back through the package reader,
// Extract, List and Check; layout, order, names and bytes must all survive.
TEST_F(PackTest, RoundTripIsByteExactAndInNaturalOrder) {
    fs::path Dir = Content();
    std::map<std::string, std::string> Files;
    // Pages are written out of order to show that the stored order comes from sorting, not from
    // creation. Each page differs in size (Page × 1000 + 1, e.g. 10001 bytes for Page10) and in
    // seed, so a swapped offset would show up.
    for (int Page : {10, 2, 1, 3}) {
        std::string Name = "Page" + std::to_string(Page) + ".swf";
        Files[Name] = Random(static_cast<size_t>(Page) * 1000 + 1, static_cast<unsigned>(Page));
        WriteAll(Dir / Name, Files[Name]);
    }
    WriteAll(Dir / "images" / "b.png", Random(10, 9));
    WriteAll(root_ / "extra" / "Caf\xC3\xA9.txt", "loose file");  // UTF-8 name, stored as 1252
    fs::path CatalogBytes = root_ / "catalog.exe";
    // Inputs keep their given order: the folder's sorted contents come first and the loose file
    // last, as the expected names show.
    ASSERT_EQ(PackInto(CatalogBytes, {Dir, root_ / "extra" / "Caf\xC3\xA9.txt"}), 0) << Errors();

    std::string Bytes = ReadAll(CatalogBytes);
    ASSERT_EQ(Bytes.substr(0, playerSize_), ReadAll(player_));
    const std::span File(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
    package::Package Package;
    // ReadPackage sees the whole file through an in-memory reader; the tail's DataStart must equal
    // the player's size.
    ASSERT_EQ(package::ReadPackage(File.size(), package::ReadFromMemory(File), &Package), package::Status::Ok);
    EXPECT_EQ(Package.Tail.DataStart, playerSize_);
    std::vector<std::string> Names;
    // Entries must be contiguous: each Offset is the previous one plus its Size, starting at the
    // first byte after the player, with no gap between files.
    auto ExpectedOffset = static_cast<uint32_t>(playerSize_);
    for (const auto& E : Package.Entries) {
        Names.push_back(E.Name);
        EXPECT_EQ(E.Offset, ExpectedOffset) << E.Name;
        ExpectedOffset += E.Size;
    }
    // Natural order ignores letter case ("images" before "MAINMOVIE") and compares digit runs as
    // numbers (Page3 before Page10). The loose file's name appears here in code page 1252.
    EXPECT_EQ(Names, (std::vector<std::string>{"images/b.png", "MAINMOVIE.SWF", "Page1.swf", "Page2.swf", "Page3.swf",
                                               "Page10.swf", "VLMCONFIG.XML", "Caf\xE9.txt"}));

    fs::path Out = root_ / "out";
    ASSERT_EQ(Extract(CatalogBytes, {}, Out, kDefaultCodePage, io_), 0) << Errors();
    // Extraction turns the stored 1252 name back into UTF-8 on disk.
    for (const auto& [name, data] : Files) EXPECT_EQ(ReadAll(Out / name), data) << name;
    EXPECT_EQ(ReadAll(Out / "images" / "b.png"), Random(10, 9));
    EXPECT_EQ(ReadAll(Out / "Caf\xC3\xA9.txt"), "loose file");

    fs::path One = root_ / "one";
    // The requested name is matched without regard to case, and the file is written under its
    // stored spelling, Page3.swf.
    ASSERT_EQ(Extract(CatalogBytes, {"page3.SWF"}, One, kDefaultCodePage, io_), 0) << Errors();
    EXPECT_EQ(ReadAll(One / "Page3.swf"), Files["Page3.swf"]);
    // A name with no match makes Extract return 1 and quote the name it could not find.
    EXPECT_EQ(Extract(CatalogBytes, {"Page4.swf"}, One, kDefaultCodePage, io_), 1);
    EXPECT_NE(Errors().find("no stored file named \"Page4.swf\""), std::string::npos);

    // out_ is emptied so the searches below see only this command's output.
    out_.str("");
    ASSERT_EQ(List(CatalogBytes, Output::Json, kDefaultCodePage, io_), 0);
    EXPECT_NE(out_.str().find("{\"name\": \"Page10.swf\", \"offset\": "), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("\"Caf\xC3\xA9.txt\""), std::string::npos);
    EXPECT_EQ(Check(CatalogBytes, {}, io_), 0) << Errors();

    out_.str("");
    ASSERT_EQ(Check(CatalogBytes, {kDefaultCodePage, Strictness::Lenient, Output::Json}, io_), 0) << Errors();
    // Eight files: the eight names expected above, with no problems or findings.
    for (const char* Field : {"\"ok\": true", "\"files\": 8", "\"problems\": 0", "\"findings\": []"}) {
        EXPECT_NE(out_.str().find(Field), std::string::npos) << Field << " in " << out_.str();
    }
}

// A folder that cannot be written stops the extraction with the system's reason, said once.
TEST_F(PackTest, ExtractionIntoAnUnwritableFolderSaysWhyOnce) {
    fs::path CatalogBytes = root_ / "catalog.exe";
    ASSERT_EQ(PackFolder(Content(), CatalogBytes), 0) << Errors();
    WriteAll(root_ / "a-file", "not a folder");
    // Two failures: the target is an existing regular file, or the target lies below one; no
    // folder can be made in either case.
    for (const fs::path& Target : {root_ / "a-file", root_ / "a-file" / "below"}) {
        err_.str("");
        EXPECT_EQ(Extract(CatalogBytes, {}, Target, kDefaultCodePage, io_), 1);
        const std::string Said = Errors();
        // Exactly one line per failure, so the error is not repeated once per stored file.
        EXPECT_EQ(std::count(Said.begin(), Said.end(), '\n'), 1) << Said;
        EXPECT_NE(Said.find(": cannot create the folder: "), std::string::npos) << Said;
        // At least 30 more characters must follow the phrase; they stand for the system's own
        // reason text.
        EXPECT_GT(Said.size(), Said.find(": cannot create the folder: ") + 30) << "the system's reason follows";
    }
}

// Names the player could not look up are refused at pack time, with no output left behind; a null
// Message marks the case that must pass.
TEST_F(PackTest, RefusesWhatThePlayerCouldNotServe) {
    struct Case {
        const char* What;
        std::string FileName;
        std::string SecondName;
        const char* Message;
    } Cases[] = {
        {"51-byte name", std::string(51, 'a'), "", nullptr},
        {"52-byte name", std::string(52, 'a'), "", "at most 51 are stored"},
        {"name outside code page 1252", "\xE4\xB8\xAD.swf", "", "cannot be written in code page 1252"},
        {"names that differ in case", "Page1.swf", "PAGE1.SWF", "only in letter case"},
        {"accented names that differ in case", "\xC3\xA9t\xC3\xA9.swf", "\xC3\x89T\xC3\x89.swf", "only in letter case"},
    };
    // One content folder serves every case. Each case adds its file as a loose input from a
    // separate folder a/ (and b/ for the pairs), so the names are stored at the package's top
    // level.
    const fs::path Dir = Content();
    for (const auto& C : Cases) {
        fs::path A = root_ / "a" / C.FileName;
        WriteAll(A, "x");
        std::vector<fs::path> Inputs{Dir, A};
        // Two loose inputs from different folders whose names differ only in case collide, since
        // stored names compare without regard to case; é and É count as such a pair too.
        if (!C.SecondName.empty()) {
            fs::path B = root_ / "b" / C.SecondName;
            WriteAll(B, "y");
            Inputs.push_back(B);
        }
        err_.str("");
        fs::path CatalogBytes = root_ / "c.exe";
        int Status = PackInto(CatalogBytes, Inputs);
        if (C.Message == nullptr) {
            EXPECT_EQ(Status, 0) << C.What << ": " << Errors();
        } else {
            EXPECT_EQ(Status, 1) << C.What;
            EXPECT_NE(Errors().find(C.Message), std::string::npos) << C.What << ": " << Errors();
            EXPECT_NE(Errors().find(C.FileName), std::string::npos) << "the message names the file";
            EXPECT_FALSE(fs::exists(CatalogBytes)) << C.What;
        }
        // Per-case files and any output are removed, so the next case starts from the content
        // folder alone.
        fs::remove_all(root_ / "a");
        fs::remove_all(root_ / "b");
        fs::remove(CatalogBytes);
    }
}

TEST_F(PackTest, RefusesACatalogOf2GiB) {
    fs::path Dir = Content();
    uint64_t Stored = 0;
    // The fresh folder holds only MAINMOVIE.SWF and VLMCONFIG.XML, so Stored is the sum of their
    // two sizes.
    for (const auto& E : fs::directory_iterator(Dir)) Stored += E.file_size();
    fs::path Big = root_ / "big.bin";
    { std::ofstream(Big, std::ios::binary); }
    // resize_file makes a sparse file, so no real disk space is used. The size is chosen so that
    // adding back playerSize_, Stored and 3 × 60 + 13 gives exactly 1 << 31 (2147483648) bytes;
    // that total must be refused.
    fs::resize_file(Big, (1ull << 31) - playerSize_ - Stored - 3 * 60 - 13);  // sparse: costs no disk
    EXPECT_EQ(PackInto(root_ / "c.exe", {Dir, Big}), 1);
    EXPECT_NE(Errors().find("below 2 GiB"), std::string::npos) << Errors();
    // No output file is left when packing refuses.
    EXPECT_FALSE(fs::exists(root_ / "c.exe"));
}

TEST_F(PackTest, PlayerWithAPackageNeedsReplace) {
    fs::path Dir = Content();
    fs::path First = root_ / "first.exe", Second = root_ / "second.exe";
    ASSERT_EQ(PackInto(First, {Dir}), 0);
    // A catalog given as the player is refused unless Replace is set.
    EXPECT_EQ(PackInto(Second, {Dir}, false, First), 1);
    EXPECT_NE(Errors().find("already carries a package"), std::string::npos);
    // With Replace, the old package is dropped, so repacking the same folder reproduces the first
    // catalog byte for byte.
    ASSERT_EQ(PackInto(Second, {Dir}, true, First), 0) << Errors();
    EXPECT_EQ(ReadAll(First), ReadAll(Second));

    // A footer whose data start does not match its first stored file is not
    // trusted to say where the player ends.
    std::string Damaged = ReadAll(First);
    // Zeroes the file's last four bytes. Even with Replace, the packer must then refuse rather
    // than take the damaged value as the player's end.
    Damaged[Damaged.size() - 4] = 0;
    Damaged[Damaged.size() - 3] = 0;
    Damaged[Damaged.size() - 2] = 0;
    Damaged[Damaged.size() - 1] = 0;
    WriteAll(First, Damaged);
    err_.str("");
    EXPECT_EQ(PackInto(Second, {Dir}, true, First), 1);
    EXPECT_NE(Errors().find("is not where its stored files begin"), std::string::npos) << Errors();
}

TEST_F(PackTest, OutputMayReplaceThePlayerButNeverAnInput) {
    fs::path Dir = Content();
    fs::path CatalogBytes = root_ / "catalog.exe";
    ASSERT_EQ(PackInto(CatalogBytes, {Dir}), 0) << Errors();
    const std::string First = ReadAll(CatalogBytes);
    // Here the output path is also the player, so the catalog must be read before it is
    // overwritten; packing the same folder gives back identical bytes.
    ASSERT_EQ(PackInto(CatalogBytes, {Dir}, true, CatalogBytes), 0) << Errors();
    EXPECT_EQ(ReadAll(CatalogBytes), First);

    // A copy placed inside the content folder makes the output one of the files to store. That is
    // refused, and the existing file is left unchanged.
    fs::copy_file(CatalogBytes, Dir / "catalog.exe");
    EXPECT_EQ(PackInto(Dir / "catalog.exe", {Dir}), 1);
    EXPECT_NE(Errors().find("the output is also an input"), std::string::npos) << Errors();
    EXPECT_EQ(ReadAll(Dir / "catalog.exe"), First);
}

TEST_F(PackTest, MissingInputNamesIt) {
    EXPECT_EQ(PackInto(root_ / "c.exe", {root_ / "nowhere"}), 1);
    // The message begins with the given path, so the user sees which input is missing.
    EXPECT_NE(Errors().find("nowhere: no such file or folder"), std::string::npos) << Errors();
}

// Builds a catalog by hand so that any field can be wrong: Player, then the files.
std::string Catalog(const std::vector<std::pair<std::string, std::string>>& Files,
                    const test::Bytes& Player = test::SmallPlayer()) {
    // Nothing is checked here: names, sizes and player bytes go in as given. This lets tests build
    // catalogs the packer itself would refuse.
    std::string Bytes(Player.begin(), Player.end());
    // Prefix, the player's length, becomes the footer's data start. Each entry's Offset is an
    // absolute file position, taken before its data is appended.
    const size_t Prefix = Bytes.size();
    std::vector<package::Entry> Entries;
    for (const auto& [name, data] : Files) {
        Entries.push_back({name, static_cast<uint32_t>(Bytes.size()), static_cast<uint32_t>(data.size())});
        Bytes += data;
    }
    // Layout: player, then file data in the given order, then every encoded entry, then the footer
    // holding the entry count and the data start.
    for (const auto& E : Entries) {
        auto Encoded = package::EncodeEntry(E);
        Bytes.append(Encoded.begin(), Encoded.end());
    }
    auto Footer = package::EncodeFooter(static_cast<uint32_t>(Entries.size()), static_cast<uint32_t>(Prefix));
    return Bytes.append(Footer.begin(), Footer.end());
}

// Builds an 8-bit XML document whose root VLMFORM carries Attributes verbatim.
std::string Config(const std::string& Attributes) { return "<?xml version=\"1.0\"?><VLMFORM " + Attributes + "/>"; }

// Attributes that pass every configuration rule in these tests: a normal 880 × 600 window, fully
// opaque, titled T.
const std::string kGoodForm = "FormState=\"0\" FormWidth=\"880\" FormHeight=\"600\" FormAlpha=\"255\" FormTitle=\"T\"";

TEST_F(PackTest, CheckFindsWhatIsWrong) {
    // Overwrites With.size() bytes starting FromEnd bytes before the end of a copy, keeping its
    // length. Offsets measured from the end reach the footer without knowing the player's size.
    auto Patched = [](std::string Bytes, size_t FromEnd, const std::string& With) {
        Bytes.replace(Bytes.size() - FromEnd, With.size(), With);
        return Bytes;
    };
    const std::string Healthy = Catalog({{"MAINMOVIE.SWF", "movie"}, {"VLMCONFIG.XML", Config(kGoodForm)}});
    test::Bytes Dll = test::SmallPlayer();
    // Sets the DLL bit in the 16-bit field at 0x96 of the small player, the same field the DLL
    // case in RefusesPlayersAndPackagesThatCannotPlay patches; everything else stays a valid
    // player.
    StoreLE16(Dll.data() + 0x96, static_cast<uint16_t>(LoadLE16(Dll.data() + 0x96) | pe::kFileDll));
    struct Case {
        const char* What;
        std::string Bytes;
        int Status;
        const char* Message;
    } Cases[] = {
        {"healthy", Healthy, 0, nullptr},
        {"short file", "VBD", 1, "carries no catalog files: it is a player (or another file), not a packed catalog"},
        {"wrong magic", Patched(Healthy, 13, "XBD"), 1, "carries no catalog files"},
        {"version 2", Patched(Healthy, 10, std::string("\x02\x00", 2)), 1, "version 2 is not supported"},
        {"count too large", Patched(Healthy, 8, std::string("\xFF\xFF\xFF\x0F", 4)), 1, "does not fit"},
        {"entry past the directory", Patched(Healthy, 13 + 120 - 4, std::string("\xFF\xFF\x00\x00", 4)), 1,
         "does not lie before the directory"},
        {"no main movie", Catalog({{"VLMCONFIG.XML", Config(kGoodForm)}}), 1, "MAINMOVIE.SWF is missing"},
        {"no configuration", Catalog({{"mainmovie.swf", "m"}}), 1, "VLMCONFIG.XML is missing"},
        {"a package after bytes that are no PE file",
         Catalog({{"MAINMOVIE.SWF", "movie"}, {"VLMCONFIG.XML", Config(kGoodForm)}}, test::Bytes(100, 'P')), 1,
         "not a player executable: not a PE file"},
        {"a package after a DLL", Catalog({{"MAINMOVIE.SWF", "movie"}, {"VLMCONFIG.XML", Config(kGoodForm)}}, Dll), 1,
         "a DLL, not a program"},
    };
    // Every case is written to the same check.exe, so each message must begin with that file's
    // name.
    for (const auto& C : Cases) {
        fs::path Path = root_ / "check.exe";
        WriteAll(Path, C.Bytes);
        err_.str("");
        // Check with default options: 0 for the healthy catalog, 1 for each damaged one.
        EXPECT_EQ(Check(Path, {}, io_), C.Status) << C.What << ": " << Errors();
        if (C.Message) {
            EXPECT_NE(Errors().find(C.Message), std::string::npos) << C.What << ": " << Errors();
            EXPECT_NE(Errors().find("check.exe: "), std::string::npos) << "the message names the file";
        }
    }
}

// The configuration is judged by the rules the player reads it with, alike
// by pack (which then writes nothing) and by check; --strict fails both on
// warnings.
TEST_F(PackTest, ConfigurationIsJudgedByThePlayersRules) {
    // Form varies only state, width and alpha; height 600 and title T stay valid.
    auto Form = [](const std::string& State, const std::string& Width, const std::string& Alpha) {
        return Config("FormState=\"" + State + "\" FormWidth=\"" + Width + "\" FormHeight=\"600\" FormAlpha=\"" +
                      Alpha + "\" FormTitle=\"T\"");
    };
    struct Case {
        const char* What;
        std::string Document;
        int Status;
        const char* Message;
    } Cases[] = {
        {"healthy", Config(kGoodForm), 0, nullptr},
        {"as config writes it", ConfigDocument(ConfigOptions{}), 0, nullptr},
        {"malformed", "<VLMFORM FormState=\"0\">", 1, "not well-formed"},
        {"no title", Config("FormState=\"0\" FormWidth=\"1\" FormHeight=\"1\" FormAlpha=\"255\""), 1,
         "attribute FormTitle is missing"},
        {"letters for digits", Form("0", "9OO", "255"), 1, "FormWidth=\"9OO\" is not a number"},
        {"a separator", Form("0", "1,000", "255"), 1, "FormWidth=\"1,000\" is read by the user's regional settings"},
        {"UTF-16 declared, 8-bit written", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><VLMFORM " + kGoodForm + "/>", 1,
         "not well-formed: declared UTF-16 but written in 8-bit characters"},
        {"alpha below 128", Form("0", "880", "100"), 0, "warning: FormAlpha=\"100\" lies outside 128 to 255"},
        {"state 2", Form("2", "880", "255"), 0, "warning: FormState=\"2\" is neither 0 nor 1"},
        {"a width that is not positive", Form("0", "-5", "255"), 0, "warning: FormWidth=\"-5\" is not positive"},
        {"a width beyond any screen", Form("0", "20000", "255"), 0,
         "warning: the window (20000 x 600) is larger than any screen"},
    };
    // Each document is judged twice: once stored in a hand-built catalog and checked, once written
    // into the content folder and packed.
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        const fs::path Path = root_ / "check.exe";
        WriteAll(Path, Catalog({{"MAINMOVIE.SWF", "movie"}, {"VLMCONFIG.XML", C.Document}}));
        const fs::path Dir = Content(C.Document);
        const fs::path Packed = root_ / "packed.exe";
        for (const Strictness Mode : {Strictness::Lenient, Strictness::Strict}) {
            // Under Strict, any message, warning or error, fails. Leniently, the case's own Status
            // holds, so warnings pass. Example: "alpha below 128" gives 0 leniently and 1 under
            // Strict.
            const int Expected = C.Message != nullptr && Mode == Strictness::Strict ? 1 : C.Status;
            err_.str("");
            EXPECT_EQ(Check(Path, {kDefaultCodePage, Mode, Output::Text}, io_), Expected) << Errors();
            if (C.Message) {
                // Check names the stored file after the catalog; pack names the folder path
                // instead, as the second search shows.
                EXPECT_NE(Errors().find(std::string("check.exe: VLMCONFIG.XML: ") + C.Message), std::string::npos)
                    << Errors();
            }
            EXPECT_EQ(PackFolder(Dir, Packed, Mode), Expected) << Errors();
            // Pack leaves an output exactly when it succeeds.
            EXPECT_EQ(fs::exists(Packed), Expected == 0);
            if (C.Message) {
                EXPECT_NE(Errors().find(std::string("content/VLMCONFIG.XML: ") + C.Message), std::string::npos)
                    << Errors();
            }
            fs::remove(Packed);
        }
    }
}

// Players and packages that could not play are refused before anything is
// written, each with a message that names the file.
TEST_F(PackTest, RefusesPlayersAndPackagesThatCannotPlay) {
    // Writes Bytes as a file named Name under root_ and returns its path; that name is what the
    // messages must quote.
    auto Player = [&](const std::string& Name, const test::Bytes& Bytes) {
        WriteAll(root_ / Name, std::string(Bytes.begin(), Bytes.end()));
        return root_ / Name;
    };
    // A fresh small player with one 16-bit little-endian value overwritten at At. The offsets used
    // here read as fields behind a PE signature at 0x80: machine at 0x84, characteristics at 0x96,
    // and the optional header from 0x98 with its subsystem 68 bytes in. 0x2102 adds the DLL flag
    // 0x2000 to the executable and 32-bit flags.
    auto Patched = [](size_t At, uint16_t Value) {
        test::Bytes Image = test::SmallPlayer();
        StoreLE16(Image.data() + At, Value);
        return Image;
    };
    // A security directory naming a table inside the headers: cutting it off would cut the image.
    auto SignedInHeaders = [] {
        test::Bytes Image = test::SmallPlayer();
        // 0xF8 is 0x98 + 96, where that header's data directories begin. Each directory takes 8
        // bytes, offset then size; here they are 16 and 64, both inside the headers.
        StoreLE32(Image.data() + 0xF8 + 8 * pe::kSecurityDirectory, 16);
        StoreLE32(Image.data() + 0xF8 + 8 * pe::kSecurityDirectory + 4, 64);
        return Image;
    };
    const std::string Text = "hello\n", Markdown = "# Catalog\n\nA *catalog*.\n";
    const fs::path Good = Content();
    // Three broken folders: one without the main movie, one without the configuration, one with
    // nothing at all.
    WriteAll(root_ / "nomain" / "VLMCONFIG.XML", ConfigDocument({}));
    WriteAll(root_ / "noconfig" / "MAINMOVIE.SWF", "movie");
    fs::create_directories(root_ / "empty");
    struct Case {
        const char* What;
        fs::path Player;
        std::vector<fs::path> Inputs;
        const char* Message;
    } Cases[] = {
        {"a 6-byte text file",
         Player("text.exe", test::Bytes(Text.begin(), Text.end())),
         {Good},
         "text.exe: not a player executable: not a PE file (no \"MZ\")"},
        {"a Markdown file",
         Player("README.md", test::Bytes(Markdown.begin(), Markdown.end())),
         {Good},
         "README.md: not a player executable"},
        {"a DLL", Player("control.dll", Patched(0x96, 0x2102)), {Good}, "control.dll: a DLL, not a program"},
        {"a console program",
         Player("console.exe", Patched(0x98 + 68, pe::kSubsystemWindowsConsole)),
         {Good},
         "console.exe: not a Windows GUI program (subsystem 3)"},
        {"a 64-bit program", Player("x64.exe", Patched(0x84, 0x8664)), {Good}, "not a 32-bit x86 program"},
        {"a signature that starts in the headers",
         Player("signed.exe", SignedInHeaders()),
         {Good},
         "signed.exe: its certificate table (at 16, 64 bytes) starts inside the headers or a section's data"},
        {"an empty folder", player_, {root_ / "empty"}, "empty: no files to store"},
        {"no main movie", player_, {root_ / "nomain"}, "nomain: MAINMOVIE.SWF is missing"},
        {"no configuration", player_, {root_ / "noconfig"}, "noconfig: VLMCONFIG.XML is missing"},
        {"the same folder twice", player_, {Good, Good}, "content: given twice as an input"},
    };
    // Every case runs pack with its own player and inputs, and each must fail with status 1.
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        err_.str("");
        PackOptions Options;
        Options.Player = C.Player;
        Options.Inputs = C.Inputs;
        Options.Output = root_ / "catalog.exe";
        EXPECT_EQ(Pack(Options, io_), 1);
        EXPECT_NE(Errors().find(C.Message), std::string::npos) << Errors();
        EXPECT_FALSE(fs::exists(Options.Output));
        // The .partial file beside the output must not survive a refusal either.
        EXPECT_FALSE(fs::exists(root_ / "catalog.exe.partial"));
    }
    // The same folder given twice is said once, not once per file.
    const std::string Said = Errors();
    // err_ is emptied at the start of each pass, so Said holds only the last case's output.
    EXPECT_EQ(std::count(Said.begin(), Said.end(), '\n'), 1) << Said;
}

// Builds a one-frame movie: Build adds its tags, then the frame is shown and the movie finished.
// Version goes to the writer as the movie's version, 10 unless given.
std::string MovieBytes(const std::function<void(swf::MovieWriter&)>& Build, uint8_t Version = 10) {
    swf::MovieWriter Writer(100, 100, 12, Version);
    Build(Writer);
    Writer.ShowFrame();
    const auto Bytes = Writer.Finish(true);
    return std::string(Bytes.begin(), Bytes.end());
}

// A DoAction body pushing each string once.
std::vector<uint8_t> PushStrings(const std::vector<std::string>& Strings) {
    // Each string becomes its own push action. It holds the code byte and a two-byte length (low
    // byte size + 2, high byte 0), then a string-type zero byte, the characters and a terminating
    // zero. The one-byte length holds for strings up to 253 characters. A final zero ends the
    // action list.
    std::vector<uint8_t> Code;
    for (const auto& S : Strings) {
        Code.push_back(0x96);
        Code.push_back(static_cast<uint8_t>(S.size() + 2));
        Code.push_back(0);
        Code.push_back(0);
        Code.insert(Code.end(), S.begin(), S.end());
        Code.push_back(0);
    }
    Code.push_back(0);
    return Code;
}

TEST_F(PackTest, CheckReportsTheNamesMoviesAskForThatThePackageLacks) {
    // An empty FormTitle is accepted, so every finding below comes from the movies.
    const std::string ConfigText =
        Config("FormState=\"0\" FormWidth=\"1\" FormHeight=\"1\" FormAlpha=\"255\" FormTitle=\"\"");
    const std::string Main = MovieBytes([](swf::MovieWriter& W) {
        W.GetUrl("Page2.swf", "_level1");
        W.GetUrl("page3.SWF", "_level1");  // stored as Page3.swf: names compare without regard to case
        W.GetUrl("Page3.swf?x=1", "_level1");
        // This address produces no finding, as the exact comparison below shows.
        W.GetUrl("FSCommand:quit", "");
        // Tag 12 carries raw actions that push strings. data/missing.xml is asked for; the http
        // address is reduced to its path, sub/clip.swf; gotoAndPlay raises nothing; images/b.png
        // matches the stored images/B.PNG regardless of case.
        W.RawTag(12, PushStrings({"data/missing.xml", "http://localhost/sub/clip.swf", "gotoAndPlay", "images/b.png"}));
    });
    // Before version 6 the strings are in the code page: "Caf\xE9.txt" is Café.txt.
    const std::string Old = MovieBytes([](swf::MovieWriter& W) { W.GetUrl("Caf\xE9.txt", ""); }, 5);
    // Page2's own request is checked too, so links are followed outside the main movie as well.
    const std::string Page2 = MovieBytes([](swf::MovieWriter& W) { W.GetUrl("nowhere.swf", ""); });
    // Page3.swf holds bytes that are no movie yet adds no finding. lzma.swf is only a header
    // starting with the LZMA signature ZWS.
    const std::string CatalogBytes = Catalog({{"MAINMOVIE.SWF", Main},
                                              {"Page2.swf", Page2},
                                              {"Page3.swf", "not a movie"},
                                              {"images/B.PNG", "png"},
                                              {"old.swf", Old},
                                              {"Caf\xE9.txt", "cafe"},
                                              {"lzma.swf", std::string("ZWS\x0D\x20\x00\x00\x00", 8)},
                                              {"VLMCONFIG.XML", ConfigText}});
    fs::path Path = root_ / "refs.exe";
    WriteAll(Path, CatalogBytes);
    // Findings follow the directory's order, and within a movie the order its names are asked for.
    // The exact comparison below also proves nothing else is reported.
    const std::vector<std::string> Findings = {
        "refs.exe: MAINMOVIE.SWF: warning: asks for \"Page3.swf?x=1\", which the package lacks (the player looks "
        "the name up literally, query or fragment included)",
        "refs.exe: MAINMOVIE.SWF: warning: asks for \"data/missing.xml\", which the package lacks",
        "refs.exe: MAINMOVIE.SWF: warning: asks for \"sub/clip.swf\", which the package lacks",
        "refs.exe: Page2.swf: warning: asks for \"nowhere.swf\", which the package lacks",
        "refs.exe: lzma.swf: warning: is compressed with LZMA; the names it asks for were not checked",
    };
    // Warnings alone leave the status at 0.
    EXPECT_EQ(Check(Path, {}, io_), 0) << Errors();
    std::string Expected;
    // Each line is prefixed with the catalog's full path in UTF-8.
    for (const auto& F : Findings) Expected += PathToUtf8(root_) + "/" + F + "\n";
    EXPECT_EQ(Errors(), Expected);

    err_.str("");
    EXPECT_EQ(Check(Path, {kDefaultCodePage, Strictness::Strict, Output::Text}, io_), 1);
    // Under Strict the same five warnings fail the check, and the summary gives their count.
    EXPECT_NE(Errors().find("5 warnings (--strict fails on warnings)"), std::string::npos) << Errors();
}

// A DoAction body: Code, then the end action.
std::vector<uint8_t> Actions(std::vector<uint8_t> Code) {
    Code.push_back(0);
    return Code;
}

// A push of strings, as one action.
std::vector<uint8_t> Push(const std::vector<std::string>& Strings) {
    // Unlike PushStrings, all strings go into one push. Each is a zero type byte, its characters
    // and a terminating zero; the code byte and a two-byte length with high byte 0 are put in
    // front. Example: {"Page"} gives 0x96, 6, 0, 0, 'P', 'a', 'g', 'e', 0.
    std::vector<uint8_t> Payload;
    for (const auto& S : Strings) {
        Payload.push_back(0);
        Payload.insert(Payload.end(), S.begin(), S.end());
        Payload.push_back(0);
    }
    Payload.insert(Payload.begin(), {0x96, static_cast<uint8_t>(Payload.size()), 0});
    return Payload;
}

// Concatenates action fragments in the order given.
std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> Parts) {
    std::vector<uint8_t> All;
    for (const auto& P : Parts) All.insert(All.end(), P.begin(), P.end());
    return All;
}

// What plays but not as the publisher may think is listed; pack and check
// pass it, and fail it under --strict.
TEST_F(PackTest, WarningsAreListedAndFailUnderStrict) {
    // GetUrl2 is a code byte with a one-byte length of 1 and a flag byte of 0; StringAdd is a
    // single code byte.
    const std::vector<uint8_t> GetUrl2 = {0x9A, 1, 0, 0};
    const std::vector<uint8_t> StringAdd = {0x21};
    // FileAttributes with its ActionScript 3 flag.
    const std::string ActionScript3 = MovieBytes([](swf::MovieWriter& W) { W.RawTag(69, {0x08, 0, 0, 0}); });
    const std::string BuiltName = MovieBytes([&](swf::MovieWriter& W) {
        // "Page" and "2.swf" are joined at run time, so the address cannot be read from the movie
        // and a warning follows. The same name pushed whole (ConstantName), or pushed apart from
        // its target (ApartName), raises none.
        W.RawTag(12, Actions(Joined({Push({"Page"}), Push({"2.swf"}), StringAdd, Push({"_level1"}), GetUrl2})));
    });
    const std::string ConstantName = MovieBytes([&](swf::MovieWriter& W) {
        W.RawTag(12, Actions(Joined({Push({"Page2.swf", "_level1"}), GetUrl2})));
    });
    const std::string ApartName = MovieBytes([&](swf::MovieWriter& W) {
        W.RawTag(12, Actions(Joined({Push({"Page2.swf"}), Push({"_level1"}), GetUrl2})));
    });
    const std::string BuiltTwice = MovieBytes([&](swf::MovieWriter& W) {
        const auto Built = Joined({Push({"Page"}), Push({"2.swf"}), StringAdd, Push({"_level1"}), GetUrl2});
        // The same built sequence twice counts as two addresses.
        W.RawTag(12, Actions(Joined({Built, Built})));
    });
    const std::string Missing = MovieBytes([](swf::MovieWriter& W) { W.GetUrl("missing.swf", "_level1"); });
    struct Case {
        const char* What;
        test::Bytes Player;
        std::string MainMovie;
        const char* Message;  // the warning, or none
    } Cases[] = {
        {"a program that is not Tessaly's player", test::SmallImage(), "movie",
         "player.exe: warning: a Windows program, but its manifest does not name Tessaly's player"},
        {"ActionScript 3 under miniflash", test::SmallPlayer(test::MiniflashLikeModule()), ActionScript3,
         "MAINMOVIE.SWF: warning: an ActionScript 3 movie; miniflash, the embedded control, runs ActionScript 1 and 2"},
        {"ActionScript 3 under another control", test::SmallPlayer(test::SmallImage()), ActionScript3, nullptr},
        {"a name built at run time", test::SmallPlayer(), BuiltName,
         "MAINMOVIE.SWF: warning: loads 1 address built at run time"},
        {"a name given whole", test::SmallPlayer(), ConstantName, nullptr},
        {"a name and a target pushed apart", test::SmallPlayer(), ApartName, nullptr},
        {"names built twice", test::SmallPlayer(), BuiltTwice,
         "MAINMOVIE.SWF: warning: loads 2 addresses built at run time"},
        {"a file the package lacks", test::SmallPlayer(), Missing,
         "MAINMOVIE.SWF: warning: asks for \"missing.swf\", which the package lacks"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        // The fixture's player file is replaced by each case's player.
        WriteAll(player_, std::string(C.Player.begin(), C.Player.end()));
        const fs::path Dir = Content();
        // Content() rewrites the configuration; the main movie is then overwritten by the case's
        // movie. Page2.swf exists so the constant names resolve.
        WriteAll(Dir / "MAINMOVIE.SWF", C.MainMovie);
        WriteAll(Dir / "Page2.swf", "page");
        const fs::path Packed = root_ / "catalog.exe";
        for (const Strictness Mode : {Strictness::Lenient, Strictness::Strict}) {
            // Warnings pass leniently and fail under Strict; cases without a message must print no
            // warning at all.
            const int Expected = C.Message != nullptr && Mode == Strictness::Strict ? 1 : 0;
            EXPECT_EQ(PackFolder(Dir, Packed, Mode), Expected) << Errors();
            EXPECT_EQ(fs::exists(Packed), Expected == 0);
            if (C.Message) {
                EXPECT_NE(Errors().find(C.Message), std::string::npos) << Errors();
            } else {
                EXPECT_EQ(Errors().find("warning"), std::string::npos) << Errors();
            }
            fs::remove(Packed);
        }
        // The catalog packed without --strict, checked.
        ASSERT_EQ(PackFolder(Dir, Packed), 0);
        err_.str("");
        // Check's prefix differs from pack's, so only the text from "warning: " on is searched
        // for.
        EXPECT_EQ(Check(Packed, {}, io_), 0) << Errors();
        if (C.Message) {
            const std::string Warning(C.Message);
            EXPECT_NE(Errors().find(Warning.substr(Warning.find("warning: "))), std::string::npos) << Errors();
        }
        // err_ is not cleared here; only the status is compared.
        EXPECT_EQ(Check(Packed, {kDefaultCodePage, Strictness::Strict, Output::Text}, io_), C.Message ? 1 : 0);
        fs::remove(Packed);
    }
}

TEST_F(PackTest, SignedCatalogIsReadBeforeItsCertificateTable) {
    // Headers that name a certificate table: "MZ", e_lfanew 64, "PE\0\0", a PE32
    // optional header with 16 directories; the table's place is filled in below.
    std::string Image(512, '\0');
    Image[0] = 'M';
    Image[1] = 'Z';
    // 0x3C holds the PE signature's offset, 64. The COFF header follows it, and the optional
    // header starts at 88 and holds 16 data directories.
    Image[0x3C] = 64;
    Image.replace(64, 4, std::string("PE\0\0", 4));
    Image[64 + 4] = 0x4C;  // x86
    Image[64 + 5] = 0x01;
    // 224 is the size of a PE32 optional header with 16 directories.
    Image[64 + 20] = static_cast<char>(224);
    Image[88] = 0x0B;
    Image[89] = 0x01;
    Image[88 + 92] = 16;
    Image[88 + 32] = 0x10;  // section alignment 0x1000
    Image[88 + 37] = 0x02;  // file alignment 0x200
    Image[88 + 68] = 2;     // a Windows GUI program
    const std::string ConfigText =
        Config("FormState=\"0\" FormWidth=\"1\" FormHeight=\"1\" FormAlpha=\"255\" FormTitle=\"\"");
    std::string CatalogBytes =
        Catalog({{"MAINMOVIE.SWF", "movie"}, {"VLMCONFIG.XML", ConfigText}}, test::Bytes(Image.begin(), Image.end()));
    // The certificate table is placed on the next multiple of 8; a catalog of 1013 bytes, for
    // example, gets 3 zero bytes. The assertion below makes sure there really is padding between
    // footer and table, which the last step depends on.
    const size_t Padding = (8 - CatalogBytes.size() % 8) % 8;
    CatalogBytes.append(Padding, '\0');
    const size_t Table = CatalogBytes.size();
    CatalogBytes += std::string(1000, 'S');
    // Writes the table's file offset and size, little-endian, into the fifth data directory (index
    // 4, the certificate table). It lies 32 bytes into the directories, which begin 96 bytes into
    // the optional header.
    for (int I = 0; I < 4; ++I) {
        CatalogBytes[88 + 96 + 32 + I] = static_cast<char>(Table >> (8 * I));
        CatalogBytes[88 + 96 + 36 + I] = static_cast<char>(1000 >> (8 * I));
    }
    ASSERT_NE(Padding, 0u);
    fs::path Path = root_ / "signed.exe";
    WriteAll(Path, CatalogBytes);
    // Check and Extract must find the package where it ends, before the certificate table, not at
    // the file's end.
    EXPECT_EQ(Check(Path, {}, io_), 0) << Errors();
    EXPECT_EQ(Extract(Path, {"MAINMOVIE.SWF"}, root_ / "out", kDefaultCodePage, io_), 0) << Errors();
    EXPECT_EQ(ReadAll(root_ / "out" / "MAINMOVIE.SWF"), "movie");
    out_.str("");
    EXPECT_EQ(Info(Path, Output::Text, io_), 0) << Errors();
    // The stored size is "movie" (5 bytes) plus the configuration document.
    EXPECT_NE(out_.str().find("package: 2 files, " + std::to_string(5 + ConfigText.size()) + " bytes stored"),
              std::string::npos)
        << out_.str();
    EXPECT_NE(out_.str().find("signature: present (1000 bytes)"), std::string::npos) << out_.str();
    // This image carries no embedded control, so Info reports that the installed one is used.
    EXPECT_NE(out_.str().find("control: none: the installed control is used"), std::string::npos) << out_.str();
    out_.str("");
    EXPECT_EQ(Info(Path, Output::Json, io_), 0) << Errors();
    for (const char* Field :
         {"\"signature\": {\"bytes\": 1000}", "\"package\": {\"files\": 2", "\"control\": {\"embedded\": false"}) {
        EXPECT_NE(out_.str().find(Field), std::string::npos) << Field << " in " << out_.str();
    }

    // The same bytes with one padding byte that is not zero: no package is found.
    CatalogBytes[Table - 1] = 1;
    WriteAll(Path, CatalogBytes);
    // With a padding byte no longer zero, Check returns 1.
    EXPECT_EQ(Check(Path, {}, io_), 1);
}

TEST_F(PackTest, ExtractNeverWritesOutsideTheFolder) {
    fs::path Path = root_ / "evil.exe";
    // Each name but the last escapes the folder by "..", an absolute path, a drive prefix or
    // backslashes; only fine/ok.swf stays inside.
    WriteAll(Path, Catalog({{"../evil.swf", "x"},
                            {"/abs.swf", "x"},
                            {"a/../../b.swf", "x"},
                            {"c:x.swf", "x"},
                            {"sub\\..\\..\\d.swf", "x"},
                            {"fine/ok.swf", "ok"}}));
    fs::path Out = root_ / "deep" / "out";
    // Extract returns 1 for the refused names but still writes the good file.
    EXPECT_EQ(Extract(Path, {}, Out, kDefaultCodePage, io_), 1);
    EXPECT_EQ(ReadAll(Out / "fine" / "ok.swf"), "ok");
    EXPECT_FALSE(fs::exists(root_ / "deep" / "evil.swf"));
    EXPECT_FALSE(fs::exists(root_ / "b.swf"));
    EXPECT_FALSE(fs::exists("/abs.swf"));
    size_t Files = 0;
    // Exactly one regular file anywhere under deep: the refused names left nothing, not even
    // inside out.
    for (auto& E : fs::recursive_directory_iterator(root_ / "deep")) Files += E.is_regular_file();
    EXPECT_EQ(Files, 1u);
}

TEST_F(PackTest, ExtractNeverWritesThroughALink) {
    fs::path Outside = root_ / "outside";
    fs::path Out = root_ / "out";
    fs::create_directories(Outside);
    fs::create_directories(Out);
    // sub links to a folder outside, and file.swf links to a file there that does not exist yet;
    // writing through either would land in Outside.
    fs::create_directory_symlink(Outside, Out / "sub");
    fs::create_symlink(Outside / "target.swf", Out / "file.swf");
    WriteAll(root_ / "c.exe", Catalog({{"sub/a.swf", "x"}, {"file.swf", "y"}, {"ok.swf", "z"}}));
    // Both linked entries are refused, yet ok.swf is still extracted.
    EXPECT_EQ(Extract(root_ / "c.exe", {}, Out, kDefaultCodePage, io_), 1);
    EXPECT_NE(Errors().find("through the link"), std::string::npos) << Errors();
    EXPECT_TRUE(fs::is_empty(Outside));
    EXPECT_EQ(ReadAll(Out / "ok.swf"), "z");
}

TEST(PackConfig, NumbersAsThePlayersConversionReadsThem) {
    struct Case {
        const char* Text;
        NumberForm Form;
        long long Value;
    } Cases[] = {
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
    // Value is compared only for NumberForm::Number. The table shows the rules. Spaces, tabs and
    // the no-break space around the number are ignored. A sign may lead with a space, trail, or be
    // parentheses. Exponents round half to even (15e-1 → 2, 25e-1 → 2, 35e-1 → 4). &H and &o read
    // hex and octal in 32 bits, so &HFFFFFFFF is -1. Anything beyond a 32-bit int is not a number.
    // Points, commas and currency depend on the locale.
    for (const auto& C : Cases) {
        long long Value = 0;
        EXPECT_EQ(ReadNumber(C.Text, &Value), C.Form) << C.Text;
        if (C.Form == NumberForm::Number) {
            EXPECT_EQ(Value, C.Value) << C.Text;
        }
    }
}

TEST(PackConfig, DocumentIsUtf16WithItsAttributes) {
    ConfigOptions Options;
    // A title with an emoji, an ampersand and quotes must survive attribute escaping and the
    // UTF-16 encoding.
    Options.Title = "Caf\xC3\xA9 & \"Co\" \xF0\x9F\x98\x80";
    Options.Width = "1024";
    std::string Document = ConfigDocument(Options);
    ASSERT_GE(Document.size(), 2u);
    // The document begins with the UTF-16LE byte order mark.
    EXPECT_EQ(Document.substr(0, 2), "\xFF\xFE");
    XmlRoot Root;
    std::string Error;
    ASSERT_TRUE(
        ParseXmlRoot(std::span(reinterpret_cast<const uint8_t*>(Document.data()), Document.size()), &Root, &Error))
        << Error;
    EXPECT_EQ(Root.Encoding, "UTF-16LE");
    EXPECT_EQ(Root.DeclaredEncoding, "utf-16");
    // Attributes come back as UTF-8, equal to what was given; FormAlpha, left unset, defaults to
    // 255.
    EXPECT_EQ(Root.Attributes["FormTitle"], Options.Title);
    EXPECT_EQ(Root.Attributes["FormWidth"], "1024");
    EXPECT_EQ(Root.Attributes["FormAlpha"], "255");
}

// The table fixes these rules: the declaration must come first with nothing before it, and its
// attributes go version, encoding, standalone in that order. A declared UTF-16 over 8-bit text is
// refused even behind a UTF-8 byte order mark. windows-1252 and ISO-8859-1 declarations are
// accepted.
TEST(PackXml, WellFormednessTable) {
    struct Case {
        const char* Document;
        bool Ok;
    } Cases[] = {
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
    // Every rejected document must also leave an error text.
    for (const auto& C : Cases) {
        std::string Text = C.Document;
        XmlRoot Root;
        std::string Error;
        EXPECT_EQ(ParseXmlRoot(std::span(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()), &Root, &Error),
                  C.Ok)
            << C.Document << " / " << Error;
        if (!C.Ok) {
            EXPECT_FALSE(Error.empty());
        }
    }
    XmlRoot Latin;
    std::string LatinError;
    // In windows-1252 byte 0x80 is the euro sign, so the expected UTF-8 proves the bytes are
    // converted through that code page and not as Latin-1.
    const std::string LatinText = "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a t=\"\x80\xE9\"/>";
    ASSERT_TRUE(ParseXmlRoot(std::span(reinterpret_cast<const uint8_t*>(LatinText.data()), LatinText.size()), &Latin,
                             &LatinError))
        << LatinError;
    EXPECT_EQ(Latin.Attributes["t"], "\xE2\x82\xAC\xC3\xA9");
    std::string Deep;
    // 100000 nested, unclosed tags: the parser must come back with false.
    for (int I = 0; I < 100000; ++I) Deep += "<a>";
    XmlRoot Root;
    std::string Error;
    EXPECT_FALSE(ParseXmlRoot(std::span(reinterpret_cast<const uint8_t*>(Deep.data()), Deep.size()), &Root, &Error));
}

TEST(PackText, NaturalOrderAndNames) {
    std::vector<std::string> Names{"Page10.swf", "page2.swf", "Page1.swf", "Page02.swf", "A.swf", "Page1b.swf"};
    // NaturalLess ignores case and compares digit runs by value: Page1 before Page1b before page2,
    // and page2 and Page02 both before Page10.
    std::sort(Names.begin(), Names.end(), NaturalLess);
    EXPECT_EQ(Names,
              (std::vector<std::string>{"A.swf", "Page1.swf", "Page1b.swf", "page2.swf", "Page02.swf", "Page10.swf"}));
    std::string Stored;
    ASSERT_TRUE(EncodeToCodePage("\xE2\x82\xAC", 1252, &Stored));
    EXPECT_EQ(Stored, "\x80");
    // 2251 names no supported code page, so encoding fails.
    EXPECT_FALSE(EncodeToCodePage("\xE2\x82\xAC", 1251 + 1000, &Stored));
    EXPECT_TRUE(SafeRelativeName("a/b.swf"));
    // Device names are refused only as a whole name or with an extension: CONSOLE and COM10 pass.
    // CON, con.swf, "nul .txt" with its trailing space, a device name inside a folder, and COM
    // with a superscript one are all refused.
    EXPECT_TRUE(SafeRelativeName("CONSOLE.swf"));
    EXPECT_TRUE(SafeRelativeName("COM10.swf"));
    for (const char* Bad : {"", "..", "a/../b", "/a", "a\\b", "c:a", "a//b", "a/", "a.", "CON", "con.swf", "nul .txt",
                            "sub/Aux.swf", "COM1.swf", "lpt9", "COM\xC2\xB9.swf", "CONIN$", "prn/x.swf"}) {
        EXPECT_FALSE(SafeRelativeName(Bad)) << Bad;
    }
}

// The outcome of one tool run; Status stays -1 unless the process exits normally.
struct ToolRun {
    int Status = -1;
    std::string Out, Err;
};

// Runs tessaly-pack with Arguments (shell words) in a scratch folder.
ToolRun RunTool(const std::string& Arguments) {
    // One scratch folder per process. The tool's output files are read back and the folder is
    // removed, so each run starts empty.
    const fs::path Scratch = fs::temp_directory_path() / ("tessaly-pack-cli-" + std::to_string(::getpid()));
    fs::create_directories(Scratch);
    // Arguments are pasted into the shell command unquoted, so they split into words as a shell
    // would; TESSALY_PACK_PATH comes from the build.
    const std::string Command =
        "cd '" + Scratch.string() + "' && " + TESSALY_PACK_PATH + " " + Arguments + " >out.txt 2>err.txt";
    ToolRun Run;
    const int Raw = std::system(Command.c_str());
    // WEXITSTATUS is read only after WIFEXITED confirms a normal exit.
    if (WIFEXITED(Raw)) Run.Status = WEXITSTATUS(Raw);
    Run.Out = ReadAll(Scratch / "out.txt");
    Run.Err = ReadAll(Scratch / "err.txt");
    fs::remove_all(Scratch);
    return Run;
}

TEST(PackCommandLine, ExitStatusTellsUsageFromProblems) {
    struct Case {
        std::string Arguments;
        int Status;
    } Cases[] = {
        {"", 2},
        {"--help", 0},
        {"-h", 0},
        {"help", 0},
        {"--version", 0},
        {"frobnicate", 2},
        {"help frobnicate", 2},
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
        {"pack p.exe d -o out.exe --version-info Bogus=1", 2},
        {"pack p.exe d -o out.exe --version-info ProductName", 2},
        {"config -o c.xml --alpha 300", 2},
        {"config -o c.xml --alpha -1", 2},
        {"config -o c.xml --width -5", 2},
        {"config -o c.xml --height 0", 2},
        {"config -o c.xml --state 7", 2},
        {"config -o c.xml --width normal", 2},
        {"config -o c.xml --state 2 --alpha 0 --width 1", 0},
    };
    // Status 2 marks a usage error, 1 a problem with a named file, and 0 help, version and a valid
    // run. config accepts state 2, alpha 0 and width 1.
    for (const auto& C : Cases) EXPECT_EQ(RunTool(C.Arguments).Status, C.Status) << C.Arguments;
}

// Usage errors take one line and point at the command's help; help comes
// per command; the version is a line of its own.
TEST(PackCommandLine, HelpAndUsageErrorsSpeakPerCommand) {
    struct Case {
        const char* Arguments;
        const char* Err;
    } Errors[] = {
        {"list a b", "tessaly-pack: list takes one catalog\nrun 'tessaly-pack list --help' for its usage\n"},
        {"config -o c.xml --state 7",
         "tessaly-pack: --state 7: expected the window state: 0 normal, 1 maximized, 2 normal\n"
         "run 'tessaly-pack config --help' for its usage\n"},
        {"config -o c.xml --width normal", "tessaly-pack: --width normal: expected the window's width in pixels"},
        {"pack p.exe d -o out.exe --version-info Bogus=1",
         "tessaly-pack: --version-info Bogus=1: KEY=VALUE expected, KEY one of ProductName"},
    };
    for (const auto& C : Errors) {
        const ToolRun Run = RunTool(C.Arguments);
        // Each usage error gives status 2 and prints nothing to stdout. stderr starts with the
        // given text and has exactly two lines: the message and the pointer to the command's help.
        EXPECT_EQ(Run.Status, 2) << C.Arguments;
        EXPECT_EQ(Run.Err.rfind(C.Err, 0), 0u) << C.Arguments << ":\n" << Run.Err;
        EXPECT_EQ(std::count(Run.Err.begin(), Run.Err.end(), '\n'), 2) << Run.Err;
        EXPECT_TRUE(Run.Out.empty()) << Run.Out;
    }
    for (const char* Command : {"pack", "list", "extract", "check", "info", "config"}) {
        for (const std::string& Form :
             {std::string(Command) + " --help", std::string(Command) + " -h x", std::string("help ") + Command}) {
            const ToolRun Run = RunTool(Form);
            EXPECT_EQ(Run.Status, 0) << Form;
            EXPECT_EQ(Run.Out.rfind(std::string("usage: tessaly-pack ") + Command, 0), 0u) << Form << ":\n" << Run.Out;
        }
    }
    // The pack help must list these options and version-info keys.
    const std::string Pack = RunTool("pack --help").Out;
    for (const char* Option : {"--control MODULE", "--control none", "--icon FILE.ico", "--version-info KEY=VALUE",
                               "--strict", "sign the catalog after packing", "OriginalFilename", "LegalTrademarks"}) {
        EXPECT_NE(Pack.find(Option), std::string::npos) << Option;
    }
    EXPECT_NE(RunTool("config --help").Out.find("0 a normal window (default), 1 maximized"), std::string::npos);
    const std::string All = RunTool("--help").Out;
    for (const char* Synopsis : {"tessaly-pack info CATALOG.exe [--json]", "tessaly-pack check CATALOG.exe"}) {
        EXPECT_NE(All.find(Synopsis), std::string::npos) << Synopsis;
    }
    // The version begins with the tool's name and fills one line.
    const ToolRun Version = RunTool("--version");
    EXPECT_EQ(Version.Out.rfind("tessaly-pack ", 0), 0u) << Version.Out;
    EXPECT_EQ(std::count(Version.Out.begin(), Version.Out.end(), '\n'), 1);
}

}  // namespace
}  // namespace tessaly::pack
