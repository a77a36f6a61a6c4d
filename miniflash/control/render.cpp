// Drawing the stage with GDI: the canvas that fills contours (solid and
// translucent), draws the movie's bitmaps (decoded once, JPEGs by the system)
// and text fields in a device font, and painting the stage with it.
#include "render.h"

#include <ole2.h>
#include <olectl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cwchar>
#include <map>

#include <wrl/client.h>

#include "base/handles.h"
#include "base/xml_escape.h"
#include "gdi.h"
#include "stage/canvas.h"
#include "trace.h"

namespace miniflash {
namespace {

COLORREF ToColorRef(swf::Rgba C) { return RGB(C.R, C.G, C.B); }

std::vector<POINT> ToPoints(const std::vector<PixelPoint>& Points) {
    std::vector<POINT> Out;
    Out.reserve(Points.size());
    for (const PixelPoint& P : Points) Out.push_back({P.X, P.Y});
    return Out;
}

BITMAPINFO TopDownInfo(uint32_t Width, uint32_t Height) {
    BITMAPINFO Info{};
    Info.bmiHeader = {
        sizeof(BITMAPINFOHEADER), static_cast<LONG>(Width), -static_cast<LONG>(Height), 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    return Info;
}

// A movie's bitmap as drawn: premultiplied blue, green, red and alpha, rows
// top to bottom, in memory that a device bitmap can be made over for each
// draw without copying it.
class GdiImage final : public BitmapImage {
  public:
    GdiImage(uint32_t Width, uint32_t Height) : width_(Width), height_(Height) {
        const uint64_t Bytes = uint64_t{Width} * Height * 4;
        section_.Reset(
            CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(Bytes), nullptr));
        if (section_) pixels_ = static_cast<uint8_t*>(MapViewOfFile(section_.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    }
    GdiImage(const GdiImage&) = delete;
    GdiImage& operator=(const GdiImage&) = delete;
    ~GdiImage() override {
        if (pixels_) UnmapViewOfFile(pixels_);
    }

    bool Valid() const { return pixels_ != nullptr; }
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    size_t Size() const { return size_t{width_} * height_ * 4; }
    uint8_t* Pixels() const { return pixels_; }
    // A device bitmap over the pixels themselves.
    GdiObject<HBITMAP> DeviceBitmap(HDC Dc) const {
        BITMAPINFO Info = TopDownInfo(width_, height_);
        void* Bits = nullptr;
        return GdiObject<HBITMAP>(CreateDIBSection(Dc, &Info, DIB_RGB_COLORS, &Bits, section_.Get(), 0));
    }

  private:
    uint32_t width_, height_;
    tessaly::UniqueKernelHandle section_;
    uint8_t* pixels_ = nullptr;
};

// A JPEG decoded by the system's picture loader into Out, which has the size
// the JPEG's frame header gave; false when the decoder fails or makes an
// image of another size.
bool DecodeJpeg(uint16_t Id, const swf::Bitmap& B, GdiImage& Out) {
    const auto& Bytes = B.Encoded;
    Microsoft::WRL::ComPtr<IStream> Stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &Stream)) ||
        FAILED(Stream->Write(Bytes.data(), static_cast<ULONG>(Bytes.size()), nullptr)))
        return false;
    LARGE_INTEGER Start{};
    Stream->Seek(Start, STREAM_SEEK_SET, nullptr);
    Microsoft::WRL::ComPtr<IPicture> Picture;
    HRESULT Loaded = OleLoadPicture(Stream.Get(), static_cast<LONG>(Bytes.size()), FALSE, IID_IPicture,
                                    reinterpret_cast<void**>(Picture.GetAddressOf()));
    TraceLine("bitmap")("id", Id)("decoder", "OleLoadPicture").Hex("result", static_cast<unsigned long>(Loaded));
    OLE_HANDLE Handle = 0;
    BITMAP Info{};
    if (FAILED(Loaded) || !Picture || FAILED(Picture->get_Handle(&Handle))) return false;
    HBITMAP Decoded = reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(Handle));
    if (!GetObjectW(Decoded, sizeof Info, &Info) || Info.bmWidth != static_cast<LONG>(Out.Width()) ||
        Info.bmHeight != static_cast<LONG>(Out.Height()))
        return false;
    BITMAPINFO Want = TopDownInfo(Out.Width(), Out.Height());
    WindowDc Screen(nullptr);
    if (GetDIBits(Screen.Get(), Decoded, 0, Out.Height(), Out.Pixels(), &Want, DIB_RGB_COLORS) !=
        static_cast<int>(Out.Height()))
        return false;
    uint8_t* Pixels = Out.Pixels();
    const size_t Count = Out.Size() / 4;
    const bool HasAlpha = B.Alpha.size() == Count;
    for (size_t I = 0; I < Count; ++I) {
        uint8_t A = HasAlpha ? B.Alpha[I] : 255;
        for (int C = 0; C < 3; ++C) Pixels[I * 4 + C] = static_cast<uint8_t>(Pixels[I * 4 + C] * A / 255);
        Pixels[I * 4 + 3] = A;
    }
    return true;
}

// The image of one of a movie's bitmaps, made once; null when it cannot be drawn.
std::shared_ptr<const GdiImage> MakeImage(uint16_t Id, const swf::Bitmap& B) {
    if (B.Width == 0 || B.Height == 0 || uint64_t{B.Width} * B.Height > swf::kMaxBitmapPixels) return nullptr;
    auto Image = std::make_shared<GdiImage>(B.Width, B.Height);
    if (!Image->Valid()) return nullptr;
    if (!B.Bgra.empty()) {
        if (B.Bgra.size() != Image->Size()) return nullptr;
        std::copy(B.Bgra.begin(), B.Bgra.end(), Image->Pixels());
        return Image;
    }
    if (B.Encoded.empty() || !DecodeJpeg(Id, B, *Image)) return nullptr;
    return Image;
}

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

class GdiCanvas final : public Canvas {
  public:
    GdiCanvas(HDC Dc, const RECT& Client) : dc_(Dc), client_(Client) {}

    void Clear(const PixelRect& Area, swf::Rgba Color) override {
        GdiObject<HBRUSH> Brush(CreateSolidBrush(ToColorRef(Color)));
        RECT Box{Area.Left, Area.Top, Area.Right, Area.Bottom};
        FillRect(dc_, &Box, Brush.Get());
    }

    // A colour that is not opaque is blended through a mask, since GDI
    // polygons have no alpha.
    void FillContours(const Contours& Area, swf::Rgba Color) override {
        if (Area.Counts.empty() || Color.A == 0) return;
        std::vector<POINT> Points = ToPoints(Area.Points);
        const auto* Counts = reinterpret_cast<const INT*>(Area.Counts.data());
        const int Polygons = static_cast<int>(Area.Counts.size());
        if (Color.A == 255) {
            GdiObject<HBRUSH> Brush(CreateSolidBrush(ToColorRef(Color)));
            Selection UseBrush(dc_, Brush.Get()), UsePen(dc_, GetStockObject(NULL_PEN));
            PolyPolygon(dc_, Points.data(), Counts, Polygons);
            return;
        }
        RECT Box{LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
        for (const POINT& P : Points) {
            Box.left = std::min(Box.left, P.x);
            Box.top = std::min(Box.top, P.y);
            Box.right = std::max(Box.right, P.x + 1);
            Box.bottom = std::max(Box.bottom, P.y + 1);
        }
        RECT Shown;
        if (!IntersectRect(&Shown, &Box, &client_)) return;
        int Width = Shown.right - Shown.left, Height = Shown.bottom - Shown.top;
        BITMAPINFO Info = TopDownInfo(static_cast<uint32_t>(Width), static_cast<uint32_t>(Height));
        void* Bits = nullptr;
        GdiObject<HBITMAP> Mask(CreateDIBSection(dc_, &Info, DIB_RGB_COLORS, &Bits, nullptr, 0));
        MemoryDc MaskDc(dc_);
        if (!Mask || !MaskDc) return;
        Selection UseMask(MaskDc.Get(), Mask.Get());
        SetPolyFillMode(MaskDc.Get(), ALTERNATE);
        for (POINT& P : Points) {
            P.x -= Shown.left;
            P.y -= Shown.top;
        }
        Selection UseBrush(MaskDc.Get(), GetStockObject(WHITE_BRUSH)), UsePen(MaskDc.Get(), GetStockObject(NULL_PEN));
        PolyPolygon(MaskDc.Get(), Points.data(), Counts, Polygons);
        GdiFlush();
        auto* Pixel = static_cast<uint32_t*>(Bits);
        uint32_t Blended = (uint32_t{Color.A} << 24) | (uint32_t{Color.R} * Color.A / 255u << 16) |
                           (uint32_t{Color.G} * Color.A / 255u << 8) | (uint32_t{Color.B} * Color.A / 255u);
        for (size_t I = 0; I < static_cast<size_t>(Width) * Height; ++I) Pixel[I] = (Pixel[I] & 0xFFFFFF) ? Blended : 0;
        BLENDFUNCTION Blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        AlphaBlend(dc_, Shown.left, Shown.top, Width, Height, MaskDc.Get(), 0, 0, Width, Height, Blend);
    }

    // Without a colour transform the bitmap is drawn from its own pixels; with
    // one, from a transformed copy made for this draw.
    bool FillBitmap(const Contours& Area, const Layer& Owner, uint16_t BitmapId, const Affine& ToDevice,
                    const swf::ColorTransform& Color) override {
        const GdiImage* Image = ImageOf(Owner, BitmapId);
        if (!Image) return false;
        GdiObject<HBITMAP> Source = Color == swf::ColorTransform{} ? Image->DeviceBitmap(dc_) : Tinted(*Image, Color);
        MemoryDc SourceDc(dc_);
        if (!Source || !SourceDc) return true;
        std::vector<POINT> Points = ToPoints(Area.Points);
        SavedDc Saved(dc_);
        BeginPath(dc_);
        PolyPolygon(dc_, Points.data(), reinterpret_cast<const INT*>(Area.Counts.data()),
                    static_cast<int>(Area.Counts.size()));
        EndPath(dc_);
        SelectClipPath(dc_, RGN_AND);
        Selection UseSource(SourceDc.Get(), Source.Get());
        BLENDFUNCTION Blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        const int Width = static_cast<int>(Image->Width()), Height = static_cast<int>(Image->Height());
        if (ToDevice.B == 0 && ToDevice.C == 0) {
            // Scaled and moved only: stretched into place.
            double Left = ToDevice.Tx, Top = ToDevice.Ty;
            double Right = ToDevice.Tx + ToDevice.A * Width, Bottom = ToDevice.Ty + ToDevice.D * Height;
            auto Pixel = [](double V) { return static_cast<int>(std::lround(std::clamp(V, -1e8, 1e8))); };
            int X = Pixel(std::min(Left, Right)), Y = Pixel(std::min(Top, Bottom));
            int W = Pixel(std::fabs(Right - Left)), H = Pixel(std::fabs(Bottom - Top));
            if (W > 0 && H > 0) AlphaBlend(dc_, X, Y, W, H, SourceDc.Get(), 0, 0, Width, Height, Blend);
        } else {
            // Rotated or skewed: drawn through the device's world transform,
            // which the saved state takes back.
            SetGraphicsMode(dc_, GM_ADVANCED);
            XFORM Form{static_cast<FLOAT>(ToDevice.A),  static_cast<FLOAT>(ToDevice.B),
                       static_cast<FLOAT>(ToDevice.C),  static_cast<FLOAT>(ToDevice.D),
                       static_cast<FLOAT>(ToDevice.Tx), static_cast<FLOAT>(ToDevice.Ty)};
            SetWorldTransform(dc_, &Form);
            AlphaBlend(dc_, 0, 0, Width, Height, SourceDc.Get(), 0, 0, Width, Height, Blend);
        }
        return true;
    }

    void StrokeLine(const std::vector<PixelPoint>& Line, int32_t Width, swf::Rgba Color) override {
        GdiObject<HPEN> Pen(CreatePen(PS_SOLID, Width, ToColorRef(Color)));
        Selection UsePen(dc_, Pen.Get());
        std::vector<POINT> Points = ToPoints(Line);
        Polyline(dc_, Points.data(), static_cast<int>(Points.size()));
    }

    void DrawTextField(const TextField& Field) override;

  private:
    // The image of a bitmap, made at its first draw and kept with the layer.
    static const GdiImage* ImageOf(const Layer& Owner, uint16_t Id) {
        auto Found = Owner.Images.find(Id);
        if (Found != Owner.Images.end()) return static_cast<const GdiImage*>(Found->second.get());
        auto B = Owner.Movie.Bitmaps.find(Id);
        if (B == Owner.Movie.Bitmaps.end()) return nullptr;  // perhaps not read yet
        std::shared_ptr<const GdiImage> Made = MakeImage(Id, B->second);
        Owner.Images[Id] = Made;
        return Made.get();
    }

    GdiObject<HBITMAP> Tinted(const GdiImage& Image, const swf::ColorTransform& Color) const {
        BITMAPINFO Info = TopDownInfo(Image.Width(), Image.Height());
        void* Bits = nullptr;
        GdiObject<HBITMAP> Copy(CreateDIBSection(dc_, &Info, DIB_RGB_COLORS, &Bits, nullptr, 0));
        if (Copy) Tint(Image.Pixels(), static_cast<uint8_t*>(Bits), Image.Size(), Color);
        return Copy;
    }

    static void Tint(const uint8_t* From, uint8_t* To, size_t Size, const swf::ColorTransform& Color) {
        for (size_t I = 0; I + 3 < Size; I += 4) {
            uint8_t A = From[I + 3];
            swf::Rgba C{A ? static_cast<uint8_t>(std::min(255, From[I + 2] * 255 / A)) : uint8_t{0},
                        A ? static_cast<uint8_t>(std::min(255, From[I + 1] * 255 / A)) : uint8_t{0},
                        A ? static_cast<uint8_t>(std::min(255, From[I] * 255 / A)) : uint8_t{0}, A};
            C = Color.Apply(C);
            To[I] = static_cast<uint8_t>(C.B * C.A / 255);
            To[I + 1] = static_cast<uint8_t>(C.G * C.A / 255);
            To[I + 2] = static_cast<uint8_t>(C.R * C.A / 255);
            To[I + 3] = C.A;
        }
    }

    HDC dc_;
    RECT client_;
};

void GdiCanvas::DrawTextField(const TextField& Field) {
    const swf::EditText& E = *Field.Field;
    RECT Box{Field.Box.Left, Field.Box.Top, Field.Box.Right, Field.Box.Bottom};
    const double Scale = Field.Scale;
    if (E.Border) {
        FillRect(dc_, &Box, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        FrameRect(dc_, &Box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    std::wstring Text = Widen(Field.Text, Field.Version);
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
    const swf::Font* Face = Field.Face;
    auto Pixels = [](double V) { return static_cast<int>(std::lround(std::clamp(V, -1e8, 1e8))); };
    int Height = std::max(1, Pixels(E.Height * Scale));
    GdiObject<HFONT> Handle(CreateFontW(
        -Height, 0, 0, 0, Face && Face->Bold ? FW_BOLD : FW_NORMAL, Face && Face->Italic, FALSE, FALSE, DEFAULT_CHARSET,
        OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, FaceOf(dc_, Face).c_str()));
    Selection UseFont(dc_, Handle.Get());
    SetTextColor(dc_, ToColorRef(Field.Color));
    SetBkMode(dc_, TRANSPARENT);
    RECT Inside = Box;
    Inside.left += Pixels((E.LeftMargin + 40) * Scale);
    Inside.right -= Pixels((E.RightMargin + 40) * Scale);
    Inside.top += Pixels(40 * Scale);
    UINT Format = DT_NOPREFIX | DT_EXPANDTABS | (E.WordWrap ? DT_WORDBREAK : 0) |
                  (E.Align == 1   ? DT_RIGHT
                   : E.Align == 2 ? DT_CENTER
                                  : DT_LEFT);
    if (!E.Multiline && !E.WordWrap) Format |= DT_SINGLELINE;
    ::DrawTextW(dc_, Lines.c_str(), static_cast<int>(Lines.size()), &Inside, Format);
}

}  // namespace

PixelRect PixelRectOf(const RECT& R) { return {R.left, R.top, R.right, R.bottom}; }

void PaintStage(const Stage& Shown, HDC Dc, const RECT& Client, const ViewSettings& View) {
    GdiCanvas Canvas(Dc, Client);
    Shown.Draw(Canvas, PixelRectOf(Client), View);
}

}  // namespace miniflash
