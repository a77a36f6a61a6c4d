/*
 * Turns colours and font sizes into what GDI and OLE use: system colours through GetSysColor, and
 * sizes between pixels and points through the screen's vertical DPI, which falls back to 96.
 */
#include "ui/graphics.h"

#include "base/errors.h"

namespace tessaly {

COLORREF ColorToRGB(TColor Color) {
    if ((Color & clSystemColor) == clSystemColor) return GetSysColor(Color & 0xFF);
    return static_cast<COLORREF>(Color);
}

int ScreenPixelsPerInch() {
    HDC Screen = GetDC(nullptr);
    int Ppi = GetDeviceCaps(Screen, LOGPIXELSY);
    ReleaseDC(nullptr, Screen);
    return Ppi > 0 ? Ppi : 96;
}

// At 96 ppi, Height -11 gives 8 points (8.25 rounded); SetSize(8) gives back -11 (10.67 rounded).
int TFont::Size() const { return -MulDiv(Height, 72, ScreenPixelsPerInch()); }

void TFont::SetSize(int Points) { Height = -MulDiv(Points, ScreenPixelsPerInch(), 72); }

IFontDisp* CreateOleFont(const TFont& Font) {
    FONTDESC Description{};
    Description.cbSizeofstruct = sizeof(Description);
    Description.lpstrName = const_cast<LPOLESTR>(Font.Name.c_str());
    // The OLE font measures in points, as a currency value (1/10000 units),
    // computed from the pixel height so that no precision is lost in between.
    Description.cySize.int64 = -MulDiv(Font.Height, 72 * 10000, ScreenPixelsPerInch());
    Description.sWeight = static_cast<SHORT>((Font.Style & fsBold) ? FW_BOLD : FW_NORMAL);
    Description.sCharset = Font.Charset;
    Description.fItalic = (Font.Style & fsItalic) != 0;
    Description.fUnderline = (Font.Style & fsUnderline) != 0;
    Description.fStrikethrough = (Font.Style & fsStrikeOut) != 0;
    IFontDisp* Result = nullptr;
    // OleCheck raises on a failed HRESULT; the caller owns the returned reference.
    OleCheck(OleCreateFontIndirect(&Description, IID_IFontDisp, reinterpret_cast<void**>(&Result)));
    return Result;
}

}  // namespace tessaly
