// The SWF reader, writer and the external-call format (portable; runs in
// the native tree and under Wine).
#include <gtest/gtest.h>

#include "swf/invoke.h"
#include "swf/swf.h"
#include "swf/writer.h"

namespace tessaly::swf {
namespace {

std::vector<uint8_t> TwoFrameMovie(bool Compressed) {
    MovieWriter W(320, 240, 12);
    W.SetBackground({10, 20, 30});
    uint16_t Box = W.DefineRectangle(10, 10, 100, 50, {255, 0, 0});
    uint16_t Ball = W.DefineEllipse(200, 120, 40, 30, {0, 255, 0});
    W.Place(Box, 1);
    W.PlaceObject1(Ball, 2, Matrix{2, 2, 0, 0, 100, 200});
    W.Label("start");
    W.ShowFrame();
    W.Remove(1);
    W.RemoveObject1(Ball, 2);
    W.GetUrl("FSCommand:quit", "now");
    W.GotoFrame(0);
    W.Stop();
    W.ShowFrame();
    return W.Finish(Compressed);
}

class MovieRoundTrip : public testing::TestWithParam<bool> {};

TEST_P(MovieRoundTrip, ReadsBackWhatWasWritten) {
    Movie M = ReadMovie(TwoFrameMovie(GetParam()));
    ASSERT_EQ(M.State, Status::Complete) << M.Error;
    EXPECT_EQ(M.Head.Compressed, GetParam());
    EXPECT_EQ(M.Head.Version, 10);
    EXPECT_EQ(M.Head.FrameSize, (Rect{0, 6400, 0, 4800}));
    EXPECT_DOUBLE_EQ(M.Head.FrameRate, 12.0);
    EXPECT_EQ(M.Head.FrameCount, 2);
    ASSERT_TRUE(M.Background);
    EXPECT_EQ(*M.Background, (Rgba{10, 20, 30, 255}));
    ASSERT_EQ(M.Shapes.size(), 2u);
    const Shape& Box = M.Shapes.at(1);
    ASSERT_EQ(Box.Fills.size(), 1u);
    EXPECT_EQ(Box.Fills[0].Color, (Rgba{255, 0, 0, 255}));
    ASSERT_EQ(Box.Fills[0].Contours.size(), 1u);
    const auto& Corners = Box.Fills[0].Contours[0];
    ASSERT_EQ(Corners.size(), 5u);
    EXPECT_DOUBLE_EQ(Corners[2].X, 2200);
    EXPECT_DOUBLE_EQ(Corners[2].Y, 1200);
    const Shape& Ball = M.Shapes.at(2);
    ASSERT_EQ(Ball.Fills[0].Contours.size(), 1u);
    EXPECT_GT(Ball.Fills[0].Contours[0].size(), 16u) << "curves are flattened into several points";

    ASSERT_EQ(M.Frames.size(), 2u);
    EXPECT_EQ(M.Frames[0].Label, "start");
    ASSERT_EQ(M.Frames[0].Ops.size(), 2u);
    EXPECT_EQ(M.Frames[0].Ops[1].CharacterId, 2);
    ASSERT_TRUE(M.Frames[0].Ops[1].Transform);
    EXPECT_DOUBLE_EQ(M.Frames[0].Ops[1].Transform->ScaleX, 2);
    EXPECT_EQ(M.Frames[0].Ops[1].Transform->TranslateY, 200);
    ASSERT_EQ(M.Frames[1].Ops.size(), 2u);
    EXPECT_EQ(M.Frames[1].Ops[0].Type, DisplayOp::Kind::Remove);
    EXPECT_EQ(M.Frames[1].Ops[1].Depth, 2);
    ASSERT_EQ(M.Frames[1].Actions.size(), 3u);
    EXPECT_EQ(M.Frames[1].Actions[0].Type, Action::Kind::GetUrl);
    EXPECT_EQ(M.Frames[1].Actions[0].Url, "FSCommand:quit");
    EXPECT_EQ(M.Frames[1].Actions[0].Target, "now");
    EXPECT_EQ(M.Frames[1].Actions[1].Type, Action::Kind::GotoFrame);
    EXPECT_EQ(M.Frames[1].Actions[2].Type, Action::Kind::Stop);
}

TEST_P(MovieRoundTrip, EveryPrefixIsPartialWithTheFramesItHolds) {
    auto Bytes = TwoFrameMovie(GetParam());
    size_t FramesSeen = 0;
    for (size_t Length = 0; Length < Bytes.size(); ++Length) {
        Movie M = ReadMovie(std::span(Bytes).first(Length));
        // A compressed movie may be whole a few bytes before its end (the zlib checksum).
        if (GetParam() && Length + 8 >= Bytes.size())
            ASSERT_NE(M.State, Status::Invalid) << "prefix of " << Length << " bytes: " << M.Error;
        else
            ASSERT_EQ(M.State, Status::Partial) << "prefix of " << Length << " bytes: " << M.Error;
        ASSERT_GE(M.Frames.size(), FramesSeen);
        FramesSeen = M.Frames.size();
    }
    EXPECT_GE(FramesSeen, 1u);
    EXPECT_EQ(ReadMovie(Bytes).State, Status::Complete);
}

INSTANTIATE_TEST_SUITE_P(FwsAndCws, MovieRoundTrip, testing::Bool());

TEST(MovieReader, RefusesWhatIsNotAMovie) {
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
    } Cases[] = {
        {"signature", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}},
        {"huge length", {'F', 'W', 'S', 10, 0xFF, 0xFF, 0xFF, 0xFF, 0x50, 0, 0}},
        {"length below the header", {'F', 'W', 'S', 10, 4, 0, 0, 0, 0x50, 0, 0}},
        {"compressed, length below the header", {'C', 'W', 'S', 10, 0, 0, 0, 0, 0x78, 0x9C}},
    };
    for (const auto& C : Cases) EXPECT_EQ(ReadMovie(C.Bytes).State, Status::Invalid) << C.Name;
}

TEST(MovieReader, ReportsATagThatRunsPastTheEnd) {
    MovieWriter W(100, 100, 12);
    W.ShowFrame();
    auto Bytes = W.Finish(false);
    Bytes.resize(Bytes.size() - 2);                              // no End tag
    Bytes.insert(Bytes.end(), {0x3F, 0x03, 50, 0, 0, 0, 1, 2});  // DoAction claiming 50 bytes, holding 2
    for (int I = 0; I < 4; ++I) Bytes[4 + I] = static_cast<uint8_t>(Bytes.size() >> (8 * I));
    Movie M = ReadMovie(Bytes);
    EXPECT_EQ(M.State, Status::Invalid);
    EXPECT_NE(M.Error.find("past the end"), std::string::npos) << M.Error;
    EXPECT_EQ(M.Frames.size(), 1u) << "the frames before the damage are kept";
}

TEST(MovieReader, RefusesAMalformedShape) {
    MovieWriter W(100, 100, 12);
    W.RawTag(2, {1, 0, 0xFF});  // DefineShape whose bounds run out of bytes
    W.ShowFrame();
    Movie M = ReadMovie(W.Finish(false));
    EXPECT_EQ(M.State, Status::Invalid);
    EXPECT_NE(M.Error.find("unexpected end"), std::string::npos) << M.Error;
}

TEST(MovieReader, SkipsTagsItDoesNotRun) {
    MovieWriter W(100, 100, 24, 9);
    W.RawTag(69, {0x08, 0, 0, 0});                // FileAttributes: ActionScript 3
    W.RawTag(82, {1, 0, 0, 0, 'm', 0, 1, 2, 3});  // DoABC
    W.RawTag(76, {0, 0});                         // SymbolClass
    W.DefineRectangle(0, 0, 10, 10, {1, 2, 3});
    W.ShowFrame();
    Movie M = ReadMovie(W.Finish(true));
    ASSERT_EQ(M.State, Status::Complete) << M.Error;
    EXPECT_EQ(M.SkippedTags, 3u);
    EXPECT_EQ(M.Shapes.size(), 1u);
    EXPECT_EQ(M.Frames.size(), 1u);
}

TEST(MovieReader, OutlinedShapeHasStrokes) {
    MovieWriter W(100, 100, 12);
    ShapeDesign Design;
    Design.Version = 3;
    Design.LineColor = Rgba{0, 0, 255, 128};
    Design.LineWidth = 40;
    Design.Path = {{PathCommand::Kind::MoveTo, 0, 0},
                   {PathCommand::Kind::LineTo, 200, 0},
                   {PathCommand::Kind::CurveTo, 200, 200, 300, 100}};
    W.DefineShape(Design);
    W.ShowFrame();
    Movie M = ReadMovie(W.Finish(false));
    ASSERT_EQ(M.State, Status::Complete) << M.Error;
    const Shape& S = M.Shapes.at(1);
    EXPECT_TRUE(S.Fills.empty());
    ASSERT_EQ(S.Strokes.size(), 1u);
    EXPECT_EQ(S.Strokes[0].Width, 40);
    EXPECT_EQ(S.Strokes[0].Color, (Rgba{0, 0, 255, 128}));
    ASSERT_EQ(S.Strokes[0].Polylines.size(), 1u);
    EXPECT_DOUBLE_EQ(S.Strokes[0].Polylines[0].back().X, 200);
    EXPECT_DOUBLE_EQ(S.Strokes[0].Polylines[0].back().Y, 200);
}

TEST(Hash, IsFnv1a) {
    EXPECT_EQ(HashText({}), "811c9dc5");
    const uint8_t A[] = {'a'};
    EXPECT_EQ(HashText(A), "e40c292c");
}

TEST(Invoke, ReadsRequests) {
    auto R = ParseInvoke(
        "<invoke name=\"readFile\" returntype=\"xml\"><arguments><string>C:\\a &amp; b.txt</string>"
        "<number>12</number><true/><null/></arguments></invoke>");
    ASSERT_TRUE(R);
    EXPECT_EQ(R->Name, "readFile");
    EXPECT_EQ(R->ReturnType, "xml");
    ASSERT_EQ(R->Arguments.size(), 4u);
    EXPECT_EQ(R->Arguments[0].Text, "C:\\a & b.txt");
    EXPECT_EQ(R->Arguments[1].Type, InvokeArgument::Kind::Number);
    EXPECT_EQ(R->Arguments[1].Text, "12");
    EXPECT_EQ(R->Arguments[2].Type, InvokeArgument::Kind::True);
    EXPECT_EQ(R->Arguments[3].Type, InvokeArgument::Kind::Null);
    auto Bare = ParseInvoke("<invoke name='x'/>");
    ASSERT_TRUE(Bare);
    EXPECT_TRUE(Bare->Arguments.empty());
}

TEST(Invoke, RefusesMalformedRequests) {
    for (const char* Text : {"", "<invoke>", "<invoke name=\"\"></invoke>", "<invoke name=\"a\"><arguments>",
                             "<invoke name=\"a\"><arguments><string>x</arguments></invoke>",
                             "<invoke name=\"a\"><arguments><string>&bogus;</string></arguments></invoke>",
                             "<invoke name=\"a\"></invoke> trailing", "<call name=\"a\"/>"})
        EXPECT_FALSE(ParseInvoke(Text)) << Text;
    EXPECT_EQ(EscapeXml("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&apos;");
}

}  // namespace
}  // namespace tessaly::swf
