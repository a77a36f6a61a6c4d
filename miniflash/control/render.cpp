// Drawing the stage with GDI: shapes (solid, translucent and bitmap fills),
// glyph text, device-font text fields, buttons in their current state and
// sprites, with their matrices and colour transforms.
#include <ole2.h>
#include <olectl.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <map>

#include <wrl/client.h>

#include "affine.h"
#include "base/xml_escape.h"
#include "gdi.h"
#include "stage.h"
#include "trace.h"

namespace miniflash {
namespace {

COLORREF ToColorRef(swf::Rgba C) { return RGB(C.R, C.G, C.B); }

ClipRef Child(ClipRef Parent, uint16_t Depth) {
    Parent.Depths.push_back(Depth);
    return Parent;
}

struct Painter {
    HDC Dc;
    RECT Client;
    const Layer& L;
    const Stage& Owner;  // for the variables that text fields show

    POINT Map(const Affine& M, swf::Point P) const {
        swf::Point Q = M.Apply(P);
        return {static_cast<LONG>(std::lround(Q.X)), static_cast<LONG>(std::lround(Q.Y))};
    }

    // Fills the polygons in Color; a colour that is not opaque is blended
    // through a mask, since GDI polygons have no alpha.
    void FillPolygons(const std::vector<POINT>& Points, const std::vector<INT>& Counts, swf::Rgba Color) const {
        if (Counts.empty() || Color.A == 0) return;
        if (Color.A == 255) {
            GdiObject<HBRUSH> Brush(CreateSolidBrush(ToColorRef(Color)));
            Selection UseBrush(Dc, Brush.Get()), UsePen(Dc, GetStockObject(NULL_PEN));
            PolyPolygon(Dc, Points.data(), Counts.data(), static_cast<int>(Counts.size()));
            return;
        }
        RECT Box{LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
        for (const POINT& P : Points) {
            Box.left = std::min(Box.left, P.x);
            Box.top = std::min(Box.top, P.y);
            Box.right = std::max(Box.right, P.x + 1);
            Box.bottom = std::max(Box.bottom, P.y + 1);
        }
        RECT Area;
        if (!IntersectRect(&Area, &Box, &Client)) return;
        int Width = Area.right - Area.left, Height = Area.bottom - Area.top;
        BITMAPINFO Info{};
        Info.bmiHeader = {sizeof(BITMAPINFOHEADER), Width, -Height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* Bits = nullptr;
        GdiObject<HBITMAP> Mask(CreateDIBSection(Dc, &Info, DIB_RGB_COLORS, &Bits, nullptr, 0));
        MemoryDc MaskDc(Dc);
        if (!Mask || !MaskDc) return;
        Selection UseMask(MaskDc.Get(), Mask.Get());
        SetPolyFillMode(MaskDc.Get(), ALTERNATE);
        std::vector<POINT> Moved(Points);
        for (POINT& P : Moved) {
            P.x -= Area.left;
            P.y -= Area.top;
        }
        Selection UseBrush(MaskDc.Get(), GetStockObject(WHITE_BRUSH)), UsePen(MaskDc.Get(), GetStockObject(NULL_PEN));
        PolyPolygon(MaskDc.Get(), Moved.data(), Counts.data(), static_cast<int>(Counts.size()));
        GdiFlush();
        auto* Pixel = static_cast<uint32_t*>(Bits);
        uint32_t Blended = (uint32_t{Color.A} << 24) | (uint32_t{Color.R} * Color.A / 255u << 16) |
                           (uint32_t{Color.G} * Color.A / 255u << 8) | (uint32_t{Color.B} * Color.A / 255u);
        for (size_t I = 0; I < static_cast<size_t>(Width) * Height; ++I) Pixel[I] = (Pixel[I] & 0xFFFFFF) ? Blended : 0;
        BLENDFUNCTION Blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        AlphaBlend(Dc, Area.left, Area.top, Width, Height, MaskDc.Get(), 0, 0, Width, Height, Blend);
    }

    const Layer::Decoded* BitmapPixels(uint16_t Id) const;

    // A bitmap fill: the bitmap drawn with its matrix, clipped to the fill's area.
    void FillBitmap(const swf::FillRegion& Fill, const std::vector<POINT>& Points, const std::vector<INT>& Counts,
                    const Affine& M, const swf::ColorTransform& Color) const {
        const Layer::Decoded* Pixels = BitmapPixels(Fill.BitmapId);
        if (!Pixels) {
            FillPolygons(Points, Counts, Color.Apply(Fill.Color));
            return;
        }
        Affine ToDevice = M.After(Affine::From(Fill.BitmapTransform));
        std::vector<uint8_t> Bgra = Pixels->Bgra;
        if (!(Color == swf::ColorTransform{})) {
            for (size_t I = 0; I + 3 < Bgra.size(); I += 4) {
                uint8_t A = Bgra[I + 3];
                swf::Rgba C{A ? static_cast<uint8_t>(Bgra[I + 2] * 255 / A) : uint8_t{0},
                            A ? static_cast<uint8_t>(Bgra[I + 1] * 255 / A) : uint8_t{0},
                            A ? static_cast<uint8_t>(Bgra[I] * 255 / A) : uint8_t{0}, A};
                C = Color.Apply(C);
                Bgra[I] = static_cast<uint8_t>(C.B * C.A / 255);
                Bgra[I + 1] = static_cast<uint8_t>(C.G * C.A / 255);
                Bgra[I + 2] = static_cast<uint8_t>(C.R * C.A / 255);
                Bgra[I + 3] = C.A;
            }
        }
        SavedDc Saved(Dc);
        BeginPath(Dc);
        PolyPolygon(Dc, Points.data(), Counts.data(), static_cast<int>(Counts.size()));
        EndPath(Dc);
        SelectClipPath(Dc, RGN_AND);
        BITMAPINFO Info{};
        int Width = static_cast<int>(Pixels->Width), Height = static_cast<int>(Pixels->Height);
        Info.bmiHeader = {sizeof(BITMAPINFOHEADER), Width, -Height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* Bits = nullptr;
        GdiObject<HBITMAP> Source(CreateDIBSection(Dc, &Info, DIB_RGB_COLORS, &Bits, nullptr, 0));
        MemoryDc SourceDc(Dc);
        if (!Source || !SourceDc) return;
        std::copy(Bgra.begin(), Bgra.end(), static_cast<uint8_t*>(Bits));
        Selection UseSource(SourceDc.Get(), Source.Get());
        BLENDFUNCTION Blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        if (ToDevice.B == 0 && ToDevice.C == 0) {
            // Scaled and moved only: stretched into place.
            double Left = ToDevice.Tx, Top = ToDevice.Ty;
            double Right = ToDevice.Tx + ToDevice.A * Width, Bottom = ToDevice.Ty + ToDevice.D * Height;
            int X = static_cast<int>(std::lround(std::min(Left, Right)));
            int Y = static_cast<int>(std::lround(std::min(Top, Bottom)));
            int W = static_cast<int>(std::lround(std::fabs(Right - Left)));
            int H = static_cast<int>(std::lround(std::fabs(Bottom - Top)));
            if (W > 0 && H > 0) AlphaBlend(Dc, X, Y, W, H, SourceDc.Get(), 0, 0, Width, Height, Blend);
        } else {
            // Rotated or skewed: drawn through the device's world transform,
            // which the saved state takes back.
            SetGraphicsMode(Dc, GM_ADVANCED);
            XFORM Form{static_cast<FLOAT>(ToDevice.A),  static_cast<FLOAT>(ToDevice.B),
                       static_cast<FLOAT>(ToDevice.C),  static_cast<FLOAT>(ToDevice.D),
                       static_cast<FLOAT>(ToDevice.Tx), static_cast<FLOAT>(ToDevice.Ty)};
            SetWorldTransform(Dc, &Form);
            AlphaBlend(Dc, 0, 0, Width, Height, SourceDc.Get(), 0, 0, Width, Height, Blend);
        }
    }

    void DrawShape(const swf::Shape& S, const Affine& M, const swf::ColorTransform& Color) const {
        std::vector<POINT> Points;
        std::vector<INT> Counts;
        for (const auto& Fill : S.Fills) {
            Points.clear();
            Counts.clear();
            for (const auto& Contour : Fill.Contours) {
                if (Contour.size() < 3) continue;
                for (const auto& P : Contour) Points.push_back(Map(M, P));
                Counts.push_back(static_cast<INT>(Contour.size()));
            }
            if (Counts.empty()) continue;
            if (Fill.BitmapId)
                FillBitmap(Fill, Points, Counts, M, Color);
            else
                FillPolygons(Points, Counts, Color.Apply(Fill.Color));
        }
        double Scale = M.Scale();
        for (const auto& Stroke : S.Strokes) {
            swf::Rgba C = Color.Apply(Stroke.Color);
            if (C.A == 0) continue;
            int Width = std::max(1, static_cast<int>(std::lround(Stroke.Width * Scale)));
            GdiObject<HPEN> Pen(CreatePen(PS_SOLID, Width, ToColorRef(C)));
            Selection UsePen(Dc, Pen.Get());
            for (const auto& Line : Stroke.Polylines) {
                Points.clear();
                for (const auto& P : Line) Points.push_back(Map(M, P));
                if (Points.size() >= 2) Polyline(Dc, Points.data(), static_cast<int>(Points.size()));
            }
        }
    }

    void DrawText(const swf::StaticText& T, const Affine& M, const swf::ColorTransform& Color) const {
        Affine Text = M.After(Affine::From(T.Transform));
        std::vector<POINT> Points;
        std::vector<INT> Counts;
        for (const auto& Run : T.Runs) {
            auto Font = L.Movie.Fonts.find(Run.FontId);
            if (Font == L.Movie.Fonts.end()) continue;
            double Scale = static_cast<double>(Run.Height) / Font->second.EmSquare;
            double Pen = Run.X;
            Points.clear();
            Counts.clear();
            for (auto [Index, Advance] : Run.Glyphs) {
                if (Index < Font->second.Glyphs.size()) {
                    Affine Glyph = Text.After(Affine{Scale, 0, 0, Scale, Pen, static_cast<double>(Run.Y)});
                    for (const auto& Contour : Font->second.Glyphs[Index].Contours) {
                        if (Contour.size() < 3) continue;
                        for (const auto& P : Contour) Points.push_back(Map(Glyph, P));
                        Counts.push_back(static_cast<INT>(Contour.size()));
                    }
                }
                Pen += Advance;
            }
            FillPolygons(Points, Counts, Color.Apply(Run.Color));
        }
    }

    void DrawEditText(const swf::EditText& E, const ClipRef& Where, const Affine& M,
                      const swf::ColorTransform& Color) const;
    void DrawCharacter(const DisplayObject& I, uint16_t Id, const ClipRef& Where, const Affine& M,
                       const swf::ColorTransform& Color) const;
    void DrawClip(const Clip& C, const ClipRef& Where, const Affine& M, const swf::ColorTransform& Color) const;
};

std::wstring Widen(const std::string& Text, uint8_t Version) {
    if (Version >= 6) return FromUtf8(Text);
    int Length = MultiByteToWideChar(CP_ACP, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    std::wstring Out(static_cast<size_t>(std::max(0, Length)), L'\0');
    if (Length > 0) MultiByteToWideChar(CP_ACP, 0, Text.data(), static_cast<int>(Text.size()), Out.data(), Length);
    return Out;
}

// The text of an HTML field without its markup: breaks become new lines,
// the five entities their characters.
std::wstring PlainOfHtml(const std::wstring& Html) {
    std::wstring Out;
    for (size_t I = 0; I < Html.size(); ++I) {
        if (Html[I] == L'<') {
            size_t End = Html.find(L'>', I);
            if (End == std::wstring::npos) break;
            std::wstring Tag = Html.substr(I + 1, End - I - 1);
            for (auto& C : Tag) C = static_cast<wchar_t>(towlower(C));
            if (Tag.rfind(L"br", 0) == 0 || Tag == L"/p") Out += L'\r';
            I = End;
        } else if (Html[I] == L'&') {
            wchar_t Character = L'&';
            const size_t Length = tessaly::MatchXmlEntity(std::wstring_view(Html).substr(I), &Character);
            Out += Character;
            if (Length > 0) I += Length - 1;
        } else {
            Out += Html[I];
        }
    }
    return Out;
}

int CALLBACK NoteFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM Seen) {
    *reinterpret_cast<bool*>(Seen) = true;
    return 0;
}

bool FaceExists(HDC Dc, const std::wstring& Face) {
    LOGFONTW Wanted{};
    Wanted.lfCharSet = DEFAULT_CHARSET;
    wcsncpy(Wanted.lfFaceName, Face.c_str(), LF_FACESIZE - 1);
    bool Found = false;
    EnumFontFamiliesExW(Dc, &Wanted, NoteFace, reinterpret_cast<LPARAM>(&Found), 0);
    return Found;
}

// The device font for a field: the movie's font by name, the usual face for
// the three generic names, and a scalable face the system has when neither
// is there (a missing face would fall back to a bitmap font of one size).
std::wstring FaceOf(HDC Dc, const swf::Font* F) {
    std::string Name = F ? F->Name : std::string();
    std::wstring Wanted = Name.empty() || Name == "_sans" ? L"Arial"
                          : Name == "_serif"              ? L"Times New Roman"
                          : Name == "_typewriter"         ? L"Courier New"
                                                          : FromUtf8(Name);
    // Looked up once per name: drawing is on the thread of the control's window.
    thread_local std::map<std::wstring, std::wstring> g_chosen;
    auto It = g_chosen.find(Wanted);
    if (It != g_chosen.end()) return It->second;
    std::wstring Face = Wanted;
    for (const std::wstring& Candidate : {Wanted, std::wstring(L"Arial"), std::wstring(L"Tahoma")}) {
        if (FaceExists(Dc, Candidate)) {
            Face = Candidate;
            break;
        }
    }
    return g_chosen[Wanted] = Face;
}

}  // namespace

const Layer::Decoded* Painter::BitmapPixels(uint16_t Id) const {
    auto Found = L.DecodedBitmaps.find(Id);
    if (Found != L.DecodedBitmaps.end()) return Found->second.Bgra.empty() ? nullptr : &Found->second;
    auto B = L.Movie.Bitmaps.find(Id);
    Layer::Decoded& Out = L.DecodedBitmaps[Id];  // an empty entry remembers a failure
    if (B == L.Movie.Bitmaps.end()) return nullptr;
    if (!B->second.Bgra.empty()) {
        Out = {B->second.Width, B->second.Height, B->second.Bgra};
        return &Out;
    }
    // JPEG data: decoded by the system's picture loader.
    const auto& Bytes = B->second.Encoded;
    if (Bytes.empty()) return nullptr;
    Microsoft::WRL::ComPtr<IStream> Stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &Stream)) ||
        FAILED(Stream->Write(Bytes.data(), static_cast<ULONG>(Bytes.size()), nullptr)))
        return nullptr;
    LARGE_INTEGER Start{};
    Stream->Seek(Start, STREAM_SEEK_SET, nullptr);
    Microsoft::WRL::ComPtr<IPicture> Picture;
    HRESULT Loaded = OleLoadPicture(Stream.Get(), static_cast<LONG>(Bytes.size()), FALSE, IID_IPicture,
                                    reinterpret_cast<void**>(Picture.GetAddressOf()));
    TraceLine("bitmap")("id", Id)("decoder", "OleLoadPicture").Hex("result", static_cast<unsigned long>(Loaded));
    if (FAILED(Loaded) || !Picture) return nullptr;
    OLE_HANDLE Handle = 0;
    BITMAP Info{};
    if (SUCCEEDED(Picture->get_Handle(&Handle)) &&
        GetObjectW(reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(Handle)), sizeof Info, &Info) && Info.bmWidth > 0 &&
        Info.bmHeight > 0 &&
        static_cast<uint64_t>(Info.bmWidth) * static_cast<uint64_t>(Info.bmHeight) <= swf::kMaxBitmapPixels) {
        BITMAPINFO Want{};
        Want.bmiHeader = {sizeof(BITMAPINFOHEADER), Info.bmWidth, -Info.bmHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        std::vector<uint8_t> Bgra(static_cast<size_t>(Info.bmWidth) * Info.bmHeight * 4);
        WindowDc Screen(nullptr);
        int Rows = GetDIBits(Screen.Get(), reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(Handle)), 0,
                             static_cast<UINT>(Info.bmHeight), Bgra.data(), &Want, DIB_RGB_COLORS);
        if (Rows == Info.bmHeight) {
            const auto& Alpha = B->second.Alpha;
            bool HasAlpha = Alpha.size() == Bgra.size() / 4;
            for (size_t I = 0; I < Bgra.size() / 4; ++I) {
                uint8_t A = HasAlpha ? Alpha[I] : 255;
                for (int C = 0; C < 3; ++C) Bgra[I * 4 + C] = static_cast<uint8_t>(Bgra[I * 4 + C] * A / 255);
                Bgra[I * 4 + 3] = A;
            }
            Out = {static_cast<uint32_t>(Info.bmWidth), static_cast<uint32_t>(Info.bmHeight), std::move(Bgra)};
        }
    }
    return Out.Bgra.empty() ? nullptr : &Out;
}

void Painter::DrawEditText(const swf::EditText& E, const ClipRef& Where, const Affine& M,
                           const swf::ColorTransform& Color) const {
    swf::Point A = M.Apply({static_cast<double>(E.Bounds.XMin), static_cast<double>(E.Bounds.YMin)});
    swf::Point B = M.Apply({static_cast<double>(E.Bounds.XMax), static_cast<double>(E.Bounds.YMax)});
    RECT Box{static_cast<LONG>(std::lround(std::min(A.X, B.X))), static_cast<LONG>(std::lround(std::min(A.Y, B.Y))),
             static_cast<LONG>(std::lround(std::max(A.X, B.X))), static_cast<LONG>(std::lround(std::max(A.Y, B.Y)))};
    double Scale = M.Scale();
    if (E.Border) {
        FillRect(Dc, &Box, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        FrameRect(Dc, &Box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    std::string Source = E.Text;
    if (!E.Variable.empty()) {
        // The variable of the field's own timeline, or one a path names.
        if (auto Found = Owner.GetVariable(Where, E.Variable)) Source = Found->ToString();
    }
    std::wstring Text = Widen(Source, L.Movie.Head.Version);
    if (E.Html) Text = PlainOfHtml(Text);
    std::wstring Lines;
    for (size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] == L'\r' || Text[I] == L'\n') {
            Lines += L"\r\n";
            if (Text[I] == L'\r' && I + 1 < Text.size() && Text[I + 1] == L'\n') ++I;
        } else {
            Lines += Text[I];
        }
    }
    if (Lines.empty()) return;
    auto Font = L.Movie.Fonts.find(E.FontId);
    const swf::Font* Face = Font == L.Movie.Fonts.end() ? nullptr : &Font->second;
    int Pixels = std::max(1, static_cast<int>(std::lround(E.Height * Scale)));
    GdiObject<HFONT> Handle(CreateFontW(
        -Pixels, 0, 0, 0, Face && Face->Bold ? FW_BOLD : FW_NORMAL, Face && Face->Italic, FALSE, FALSE, DEFAULT_CHARSET,
        OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, FaceOf(Dc, Face).c_str()));
    Selection UseFont(Dc, Handle.Get());
    swf::Rgba C = Color.Apply(E.Color);
    SetTextColor(Dc, ToColorRef(C));
    SetBkMode(Dc, TRANSPARENT);
    RECT Inside = Box;
    Inside.left += static_cast<LONG>(std::lround((E.LeftMargin + 40) * Scale));
    Inside.right -= static_cast<LONG>(std::lround((E.RightMargin + 40) * Scale));
    Inside.top += static_cast<LONG>(std::lround(40 * Scale));
    UINT Format = DT_NOPREFIX | DT_EXPANDTABS | (E.WordWrap ? DT_WORDBREAK : 0) |
                  (E.Align == 1   ? DT_RIGHT
                   : E.Align == 2 ? DT_CENTER
                                  : DT_LEFT);
    if (!E.Multiline && !E.WordWrap) Format |= DT_SINGLELINE;
    ::DrawTextW(Dc, Lines.c_str(), static_cast<int>(Lines.size()), &Inside, Format);
}

void Painter::DrawCharacter(const DisplayObject& I, uint16_t Id, const ClipRef& Where, const Affine& M,
                            const swf::ColorTransform& Color) const {
    const swf::Movie& Movie = L.Movie;
    if (auto S = Movie.Shapes.find(Id); S != Movie.Shapes.end()) {
        DrawShape(S->second, M, Color);
    } else if (auto T = Movie.Texts.find(Id); T != Movie.Texts.end()) {
        DrawText(T->second, M, Color);
    } else if (auto E = Movie.EditTexts.find(Id); E != Movie.EditTexts.end()) {
        DrawEditText(E->second, Where, M, Color);
    } else if (auto B = Movie.Buttons.find(Id); B != Movie.Buttons.end()) {
        std::vector<const swf::ButtonRecord*> Shown;
        for (const auto& R : B->second.Records)
            if (R.States & I.ButtonState) Shown.push_back(&R);
        std::stable_sort(Shown.begin(), Shown.end(), [](auto* X, auto* Y) { return X->Depth < Y->Depth; });
        for (const auto* R : Shown)
            if (!Movie.Buttons.count(R->CharacterId))
                DrawCharacter(I, R->CharacterId, Where, M.After(Affine::From(R->Transform)), R->Color.Then(Color));
    }
}

void Painter::DrawClip(const Clip& C, const ClipRef& Where, const Affine& M, const swf::ColorTransform& Color) const {
    for (const auto& [Depth, I] : C.Display) {
        if (!I.Visible || I.ClipDepth) continue;  // masks are not drawn
        Affine Placed = M.After(Affine::From(I.Transform));
        swf::ColorTransform Tinted = I.Color.Then(Color);
        if (I.Sprite)
            DrawClip(*I.Sprite, Child(Where, Depth), Placed, Tinted);
        else
            DrawCharacter(I, I.CharacterId, Where, Placed, Tinted);
    }
}

void Stage::Paint(HDC Dc, const RECT& Client, const ViewSettings& View) const {
    COLORREF Background = RGB(255, 255, 255);
    if (View.BackgroundColor >= 0) {
        long C = View.BackgroundColor;
        Background = RGB((C >> 16) & 0xFF, (C >> 8) & 0xFF, C & 0xFF);
    } else if (auto It = layers_.find(0); It != layers_.end() && It->second.Movie.Background) {
        Background = ToColorRef(*It->second.Movie.Background);
    }
    GdiObject<HBRUSH> Brush(CreateSolidBrush(Background));
    FillRect(Dc, &Client, Brush.Get());

    auto T = MappingFor(Client, View);
    if (!T) return;
    Affine ToWindow{T->ScaleX, 0, 0, T->ScaleY, T->OffsetX, T->OffsetY};
    for (const auto& [Number, L] : layers_) {
        if (!L.Started) continue;
        Painter P{Dc, Client, L, *this};
        P.DrawClip(L.Root, ClipRef{Number, {}}, ToWindow, swf::ColorTransform{});
    }
}

}  // namespace miniflash
