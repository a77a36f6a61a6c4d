// The stage's drawing interface: what a back end (GDI in the control, a
// recording one in tests and the fuzzer) is asked to draw, in window pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "affine.h"
#include "stage.h"

namespace miniflash {

struct PixelPoint {
    int32_t X = 0, Y = 0;
};

// Closed contours one after another (Counts[I] points each), filled with the
// even-odd rule.
struct Contours {
    std::vector<PixelPoint> Points;
    std::vector<int32_t> Counts;
};

// A text field as a device font draws it.
struct TextField {
    const swf::EditText* Field = nullptr;  // alignment, margins, wrapping, border, HTML
    const swf::Font* Face = nullptr;       // the font it names, when the movie has it
    PixelRect Box;
    std::string Text;     // as the movie holds it: UTF-8 from version 6, the ANSI code page before
    uint8_t Version = 0;  // the movie's
    double Scale = 1;     // pixels per twip
    swf::Rgba Color;      // the field's colour, transformed
};

class Canvas {
  public:
    virtual ~Canvas() = default;
    virtual void Clear(const PixelRect& Area, swf::Rgba Color) = 0;
    virtual void FillContours(const Contours& Area, swf::Rgba Color) = 0;
    // One of Owner's bitmaps drawn with ToDevice (its pixels to window
    // pixels), clipped to Area and transformed by Color; false when the
    // bitmap cannot be drawn (the stage then fills Area with the fill's colour).
    virtual bool FillBitmap(const Contours& Area, const Layer& Owner, uint16_t BitmapId, const Affine& ToDevice,
                            const swf::ColorTransform& Color) = 0;
    virtual void StrokeLine(const std::vector<PixelPoint>& Line, int32_t Width, swf::Rgba Color) = 0;
    virtual void DrawTextField(const TextField& Field) = 0;
};

}  // namespace miniflash
