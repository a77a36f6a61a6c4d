// Drawing the stage onto a Canvas: the display lists walked in depth order,
// each object's matrix and colour transform applied, shapes, glyph text, text
// fields and buttons in their current state turned into window pixels.
#include <algorithm>
#include <cmath>

#include "canvas.h"

namespace miniflash {
namespace {

// Window pixels far beyond any window: a hostile matrix is held here rather
// than overflowing a coordinate.
constexpr double kFarPixels = 1 << 26;

int32_t PixelOf(double V) {
    if (std::isnan(V)) return 0;
    return static_cast<int32_t>(std::lround(std::clamp(V, -kFarPixels, kFarPixels)));
}

ClipRef Child(ClipRef Parent, uint16_t Depth) {
    Parent.Depths.push_back(Depth);
    return Parent;
}

struct Painter {
    Canvas& Target;
    const Layer& L;
    const Stage& Owner;  // for the variables that text fields show

    PixelPoint Map(const Affine& M, swf::Point P) const {
        swf::Point Q = M.Apply(P);
        return {PixelOf(Q.X), PixelOf(Q.Y)};
    }

    void Add(Contours& Out, const Affine& M, const std::vector<swf::Point>& Contour) const {
        if (Contour.size() < 3) return;
        for (const auto& P : Contour) Out.Points.push_back(Map(M, P));
        Out.Counts.push_back(static_cast<int32_t>(Contour.size()));
    }

    void DrawShape(const swf::Shape& S, const Affine& M, const swf::ColorTransform& Color) const {
        for (const auto& Fill : S.Fills) {
            Contours Area;
            for (const auto& Contour : Fill.Contours) Add(Area, M, Contour);
            if (Area.Counts.empty()) continue;
            if (Fill.BitmapId &&
                Target.FillBitmap(Area, L, Fill.BitmapId, M.After(Affine::From(Fill.BitmapTransform)), Color))
                continue;
            Target.FillContours(Area, Color.Apply(Fill.Color));
        }
        double Scale = M.Scale();
        for (const auto& Stroke : S.Strokes) {
            swf::Rgba C = Color.Apply(Stroke.Color);
            if (C.A == 0) continue;
            int32_t Width = std::max(1, PixelOf(Stroke.Width * Scale));
            for (const auto& Line : Stroke.Polylines) {
                std::vector<PixelPoint> Points;
                for (const auto& P : Line) Points.push_back(Map(M, P));
                if (Points.size() >= 2) Target.StrokeLine(Points, Width, C);
            }
        }
    }

    void DrawText(const swf::StaticText& T, const Affine& M, const swf::ColorTransform& Color) const {
        Affine Text = M.After(Affine::From(T.Transform));
        for (const auto& Run : T.Runs) {
            auto Font = L.Movie.Fonts.find(Run.FontId);
            if (Font == L.Movie.Fonts.end() || Font->second.EmSquare == 0) continue;
            double Scale = static_cast<double>(Run.Height) / Font->second.EmSquare;
            double Pen = Run.X;
            Contours Glyphs;
            for (auto [Index, Advance] : Run.Glyphs) {
                if (Index < Font->second.Glyphs.size()) {
                    Affine Glyph = Text.After(Affine{Scale, 0, 0, Scale, Pen, static_cast<double>(Run.Y)});
                    for (const auto& Contour : Font->second.Glyphs[Index].Contours) Add(Glyphs, Glyph, Contour);
                }
                Pen += Advance;
            }
            if (!Glyphs.Counts.empty()) Target.FillContours(Glyphs, Color.Apply(Run.Color));
        }
    }

    void DrawEditText(const swf::EditText& E, const ClipRef& Where, const Affine& M,
                      const swf::ColorTransform& Color) const {
        swf::Point A = M.Apply({static_cast<double>(E.Bounds.XMin), static_cast<double>(E.Bounds.YMin)});
        swf::Point B = M.Apply({static_cast<double>(E.Bounds.XMax), static_cast<double>(E.Bounds.YMax)});
        TextField Out;
        Out.Field = &E;
        Out.Box = {PixelOf(std::min(A.X, B.X)), PixelOf(std::min(A.Y, B.Y)), PixelOf(std::max(A.X, B.X)),
                   PixelOf(std::max(A.Y, B.Y))};
        Out.Text = E.Text;
        // The variable of the field's own timeline, or one a path names.
        if (!E.Variable.empty())
            if (auto Found = Owner.GetVariable(Where, E.Variable)) Out.Text = Found->ToString();
        auto Font = L.Movie.Fonts.find(E.FontId);
        Out.Face = Font == L.Movie.Fonts.end() ? nullptr : &Font->second;
        Out.Version = L.Movie.Head.Version;
        Out.Scale = M.Scale();
        Out.Color = Color.Apply(E.Color);
        Target.DrawTextField(Out);
    }

    void DrawCharacter(const DisplayObject& I, uint16_t Id, const ClipRef& Where, const Affine& M,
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

    void DrawClip(const Clip& C, const ClipRef& Where, const Affine& M, const swf::ColorTransform& Color) const {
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
};

}  // namespace

void Stage::Draw(Canvas& Target, const PixelRect& Client, const ViewSettings& View) const {
    swf::Rgba Background{255, 255, 255, 255};
    if (View.BackgroundColor >= 0) {
        long C = View.BackgroundColor;
        Background = {static_cast<uint8_t>(C >> 16), static_cast<uint8_t>(C >> 8), static_cast<uint8_t>(C), 255};
    } else if (auto It = layers_.find(0); It != layers_.end() && It->second.Movie.Background) {
        Background = *It->second.Movie.Background;
    }
    Target.Clear(Client, Background);

    auto T = MappingFor(Client, View);
    if (!T) return;
    Affine ToWindow{T->ScaleX, 0, 0, T->ScaleY, T->OffsetX, T->OffsetY};
    for (const auto& [Number, L] : layers_) {
        if (!L.Started) continue;
        Painter P{Target, L, *this};
        P.DrawClip(L.Root, ClipRef{Number, {}}, ToWindow, swf::ColorTransform{});
    }
}

}  // namespace miniflash
