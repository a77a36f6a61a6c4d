// Colours (an RGB value or a system colour index) and fonts as controls keep
// them, with the OLE font object that reflects a font.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tessaly {

// 0x00BBGGRR, or 0xFF000000 plus a GetSysColor index.
using TColor = int32_t;
inline constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000);
inline constexpr TColor clWindowText = clSystemColor | COLOR_WINDOWTEXT;
inline constexpr TColor clWindow = clSystemColor | COLOR_WINDOW;
inline constexpr TColor clBtnFace = clSystemColor | COLOR_BTNFACE;

// The RGB value of Color, looking system colours up.
COLORREF ColorToRGB(TColor Color);

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// A font description. Height is in pixels (negative: the character height
// without internal leading, as LOGFONT has it); Size is the same in points.
class TFont {
  public:
    std::wstring Name = L"MS Sans Serif";
    int Height = -11;
    uint8_t Style = 0;  // TFontStyle bits
    BYTE Charset = DEFAULT_CHARSET;
    TColor Color = clWindowText;

    int Size() const;
    void SetSize(int Points);
    bool operator==(const TFont&) const = default;
};

// The screen's logical pixels per inch.
int ScreenPixelsPerInch();

// An OLE font object for Font (name, size, style and character set), made by
// the system; raises EOleSysError when it cannot be made.
IFontDisp* CreateOleFont(const TFont& Font);

}  // namespace tessaly
