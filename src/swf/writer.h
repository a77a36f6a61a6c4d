// The SWF writer: builds FWS and CWS movies tag by tag (background, solid
// shapes, display list, frames, AVM1 actions). Used by swfgen and the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "swf/swf.h"

namespace tessaly::swf {

// A path in twips: MoveTo starts a contour, LineTo and CurveTo extend it.
struct PathCommand {
    enum class Kind { MoveTo, LineTo, CurveTo } Type = Kind::MoveTo;
    int32_t X = 0, Y = 0;                // the end point
    int32_t ControlX = 0, ControlY = 0;  // CurveTo only
};

struct ShapeDesign {
    std::vector<PathCommand> Path;
    std::optional<Rgba> Fill;       // solid fill of the enclosed area
    std::optional<Rgba> LineColor;  // outline
    uint16_t LineWidth = 20;        // twips
    int Version = 1;                // DefineShape, DefineShape2 or DefineShape3 (with alpha)
};

class MovieWriter {
  public:
    // Stage size in pixels, frames per second, SWF version.
    MovieWriter(int WidthPixels, int HeightPixels, double FrameRate, uint8_t Version = 10);

    void SetBackground(Rgba Color);
    // Defines a shape and returns its character id.
    uint16_t DefineShape(const ShapeDesign& Design);
    // A filled rectangle in pixels, drawn with straight edges.
    uint16_t DefineRectangle(int X, int Y, int Width, int Height, Rgba Fill);
    // A filled ellipse in pixels, drawn with curved edges.
    uint16_t DefineEllipse(int CenterX, int CenterY, int RadiusX, int RadiusY, Rgba Fill);

    void Place(uint16_t CharacterId, uint16_t Depth, const Matrix& Transform = {});  // PlaceObject2
    void PlaceObject1(uint16_t CharacterId, uint16_t Depth, const Matrix& Transform = {});
    void MoveTo(uint16_t Depth, const Matrix& Transform);  // PlaceObject2, move
    void Remove(uint16_t Depth);                           // RemoveObject2
    void RemoveObject1(uint16_t CharacterId, uint16_t Depth);

    // Actions gather into one DoAction tag written before the next ShowFrame.
    void Stop();
    void Play();
    void NextFrame();
    void PrevFrame();
    void GotoFrame(uint16_t Frame);
    void GetUrl(const std::string& Url, const std::string& Target);

    void Label(const std::string& Name);
    void RawTag(uint16_t Code, const std::vector<uint8_t>& Body);
    void ShowFrame();

    // The whole file; Compressed gives CWS. The frame count is the number of ShowFrame calls.
    std::vector<uint8_t> Finish(bool Compressed) const;

  private:
    void Tag(uint16_t Code, const std::vector<uint8_t>& Body);
    void FlushActions();

    int width_, height_;
    double rate_;
    uint8_t version_;
    uint16_t nextId_ = 1;
    uint16_t frames_ = 0;
    std::vector<uint8_t> tags_;
    std::vector<uint8_t> actions_;
};

}  // namespace tessaly::swf
