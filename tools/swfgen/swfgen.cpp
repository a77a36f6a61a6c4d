// swfgen: writes the movies of the demo catalog and single test movies.
//
//   swfgen demo <folder>              MAINMOVIE.SWF and page01.swf ... page10.swf
//   swfgen page <file.swf> <n> [fws]  page n alone (CWS unless "fws")
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "swf/writer.h"

namespace {

using tessaly::swf::Matrix;
using tessaly::swf::MovieWriter;
using tessaly::swf::PathCommand;
using tessaly::swf::Rgba;
using tessaly::swf::ShapeDesign;

constexpr int kPages = 10;
constexpr int kWidth = 800, kHeight = 600;

Rgba Hue(int Step, uint8_t Light) {
    const double Pi = 3.14159265358979323846;
    double A = Step * 2 * Pi / kPages;
    auto Channel = [&](double Offset) {
        return static_cast<uint8_t>(Light / 2 + (255 - Light / 2) * (0.5 + 0.5 * std::cos(A + Offset)) * 0.8);
    };
    return {Channel(0), Channel(2 * Pi / 3), Channel(4 * Pi / 3), 255};
}

// A page: a panel, a title bar, a ball that rolls across in its frames and
// an outlined triangle; the last frame stops.
std::vector<uint8_t> Page(int Number, bool Compressed) {
    MovieWriter W(kWidth, kHeight, 12);
    uint16_t Panel = W.DefineRectangle(60, 80, 680, 460, Hue(Number, 230));
    uint16_t Bar = W.DefineRectangle(60, 80, 680, 50, Hue(Number + 3, 90));
    uint16_t Ball = W.DefineEllipse(0, 0, 40, 40, Hue(Number + 5, 160));
    ShapeDesign Triangle;
    Triangle.Version = 2;
    Triangle.Fill = Hue(Number + 7, 200);
    Triangle.LineColor = Rgba{40, 40, 40, 255};
    Triangle.LineWidth = 60;
    Triangle.Path = {{PathCommand::Kind::MoveTo, 600 * 20, 400 * 20},
                     {PathCommand::Kind::LineTo, 700 * 20, 500 * 20},
                     {PathCommand::Kind::LineTo, 500 * 20, 500 * 20},
                     {PathCommand::Kind::LineTo, 600 * 20, 400 * 20}};
    uint16_t Mark = W.DefineShape(Triangle);
    W.Place(Panel, 1);
    W.Place(Bar, 2);
    W.Place(Mark, 4);
    const int Frames = 4 + Number % 3;
    for (int Frame = 0; Frame < Frames; ++Frame) {
        Matrix At;
        At.TranslateX = (140 + Frame * 80) * 20;
        At.TranslateY = (300 + (Frame % 2) * 40) * 20;
        if (Frame == 0)
            W.Place(Ball, 3, At);
        else
            W.MoveTo(3, At);
        if (Frame == Frames - 1) W.Stop();
        W.ShowFrame();
    }
    return W.Finish(Compressed);
}

// The main movie: a frame per page, each loading its page into layer 1;
// the timeline loops, so the catalog turns its pages by itself.
std::vector<uint8_t> MainMovie() {
    MovieWriter W(kWidth, kHeight, 0.5);
    W.SetBackground({32, 48, 72, 255});
    uint16_t Strip = W.DefineRectangle(0, 560, 800, 40, {16, 24, 36, 255});
    W.Place(Strip, 1);
    uint16_t Marker = W.DefineRectangle(0, 570, 70, 20, {240, 200, 80, 255});
    for (int Number = 1; Number <= kPages; ++Number) {
        Matrix At;
        At.TranslateX = (10 + (Number - 1) * 78) * 20;
        if (Number == 1)
            W.Place(Marker, 2, At);
        else
            W.MoveTo(2, At);
        char Name[32];
        std::snprintf(Name, sizeof Name, "page%02d.swf", Number);
        W.GetUrl(Name, "_level1");
        W.ShowFrame();
    }
    return W.Finish(true);
}

bool Save(const std::filesystem::path& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    if (!Out) std::fprintf(stderr, "swfgen: cannot write %s\n", Path.string().c_str());
    return static_cast<bool>(Out);
}

int Usage() {
    std::fprintf(stderr, "usage: swfgen demo <folder>\n       swfgen page <file.swf> <number> [fws]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "demo") == 0) {
        std::filesystem::path Folder = argv[2];
        std::error_code Error;
        std::filesystem::create_directories(Folder, Error);
        bool Ok = Save(Folder / "MAINMOVIE.SWF", MainMovie());
        for (int Number = 1; Number <= kPages; ++Number) {
            char Name[32];
            std::snprintf(Name, sizeof Name, "page%02d.swf", Number);
            Ok = Save(Folder / Name, Page(Number, Number % 2 == 0)) && Ok;
        }
        return Ok ? 0 : 1;
    }
    if (argc >= 4 && std::strcmp(argv[1], "page") == 0) {
        int Number = std::atoi(argv[3]);
        bool Fws = argc >= 5 && std::strcmp(argv[4], "fws") == 0;
        return Save(argv[2], Page(Number, !Fws)) ? 0 : 1;
    }
    return Usage();
}
