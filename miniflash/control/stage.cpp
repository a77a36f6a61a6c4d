#include "stage.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace miniflash {
namespace {

// Nested frame jumps that one frame's actions may cause (GotoFrame into a
// frame whose actions jump again): enough for real movies, finite for loops.
constexpr int kMaxJumpDepth = 8;

COLORREF ToColorRef(swf::Rgba C) { return RGB(C.R, C.G, C.B); }

struct StageTransform {
    double ScaleX = 1, ScaleY = 1, OffsetX = 0, OffsetY = 0;  // pixels = twips * Scale + Offset
    POINT Map(swf::Point P) const {
        return {static_cast<LONG>(std::lround(P.X * ScaleX + OffsetX)),
                static_cast<LONG>(std::lround(P.Y * ScaleY + OffsetY))};
    }
};

StageTransform Fit(const swf::Rect& Shown, const RECT& Client, const ViewSettings& View) {
    double Width = std::max(1, Shown.XMax - Shown.XMin), Height = std::max(1, Shown.YMax - Shown.YMin);
    double ClientWidth = Client.right - Client.left, ClientHeight = Client.bottom - Client.top;
    StageTransform T;
    double Sx = ClientWidth / Width, Sy = ClientHeight / Height;
    switch (View.ScaleMode) {
        case ViewSettings::NoBorder:
            T.ScaleX = T.ScaleY = std::max(Sx, Sy);
            break;
        case ViewSettings::ExactFit:
            T.ScaleX = Sx;
            T.ScaleY = Sy;
            break;
        case ViewSettings::NoScale:
            T.ScaleX = T.ScaleY = 1.0 / 20;
            break;
        default:
            T.ScaleX = T.ScaleY = std::min(Sx, Sy);
            break;
    }
    double SpareX = ClientWidth - Width * T.ScaleX, SpareY = ClientHeight - Height * T.ScaleY;
    double AlignX = (View.AlignMode & 1) ? 0 : (View.AlignMode & 2) ? 1 : 0.5;
    double AlignY = (View.AlignMode & 4) ? 0 : (View.AlignMode & 8) ? 1 : 0.5;
    T.OffsetX = Client.left + SpareX * AlignX - Shown.XMin * T.ScaleX;
    T.OffsetY = Client.top + SpareY * AlignY - Shown.YMin * T.ScaleY;
    return T;
}

void DrawShape(HDC Dc, const swf::Shape& S, const swf::Matrix& M, const StageTransform& T) {
    std::vector<POINT> Points;
    std::vector<INT> Counts;
    for (const auto& Fill : S.Fills) {
        Points.clear();
        Counts.clear();
        for (const auto& Contour : Fill.Contours) {
            if (Contour.size() < 3) continue;
            for (const auto& P : Contour) Points.push_back(T.Map(M.Apply(P)));
            Counts.push_back(static_cast<INT>(Contour.size()));
        }
        if (Counts.empty()) continue;
        HBRUSH Brush = CreateSolidBrush(ToColorRef(Fill.Color));
        HGDIOBJ OldBrush = SelectObject(Dc, Brush);
        HGDIOBJ OldPen = SelectObject(Dc, GetStockObject(NULL_PEN));
        PolyPolygon(Dc, Points.data(), Counts.data(), static_cast<int>(Counts.size()));
        SelectObject(Dc, OldPen);
        SelectObject(Dc, OldBrush);
        DeleteObject(Brush);
    }
    double Scale = std::sqrt(std::fabs(M.ScaleX * M.ScaleY - M.Skew0 * M.Skew1)) * T.ScaleX;
    for (const auto& Stroke : S.Strokes) {
        int Width = std::max(1, static_cast<int>(std::lround(Stroke.Width * Scale)));
        HPEN Pen = CreatePen(PS_SOLID, Width, ToColorRef(Stroke.Color));
        HGDIOBJ OldPen = SelectObject(Dc, Pen);
        for (const auto& Line : Stroke.Polylines) {
            Points.clear();
            for (const auto& P : Line) Points.push_back(T.Map(M.Apply(P)));
            if (Points.size() >= 2) Polyline(Dc, Points.data(), static_cast<int>(Points.size()));
        }
        SelectObject(Dc, OldPen);
        DeleteObject(Pen);
    }
}

}  // namespace

Layer* Stage::Find(int Number) {
    auto It = layers_.find(Number);
    return It == layers_.end() ? nullptr : &It->second;
}

Layer& Stage::Ensure(int Number) { return layers_[Number]; }

void Stage::Unload(int Number) { layers_.erase(Number); }

void Stage::UnloadAll() { layers_.clear(); }

bool Stage::Update(int Number, bool DataComplete) {
    Layer* L = Find(Number);
    if (!L) return false;
    L->DataComplete = DataComplete;
    L->Movie = swf::ReadMovie(L->Bytes);
    if (L->Started || L->Movie.Frames.empty() || L->Movie.State == swf::Status::Invalid) return false;
    L->Started = true;
    L->Playing = true;
    Enter(*L, Number, 0, 0);
    return true;
}

void Stage::Apply(Layer& L, const swf::Frame& F) {
    for (const auto& Op : F.Ops) {
        if (Op.Type == swf::DisplayOp::Kind::Remove) {
            L.Display.erase(Op.Depth);
            continue;
        }
        auto It = L.Display.find(Op.Depth);
        if (Op.Move && It != L.Display.end()) {
            if (Op.CharacterId) It->second.CharacterId = *Op.CharacterId;
            if (Op.Transform) It->second.Transform = *Op.Transform;
        } else if (Op.CharacterId) {
            L.Display[Op.Depth] = {*Op.CharacterId, Op.Transform.value_or(swf::Matrix{})};
        }
    }
}

void Stage::Enter(Layer& L, int Number, uint32_t Frame, int Depth) {
    const auto& Frames = L.Movie.Frames;
    if (Frames.empty()) return;
    Frame = std::min<uint32_t>(Frame, static_cast<uint32_t>(Frames.size() - 1));
    if (Frame == L.Frame + 1 && !L.Display.empty()) {
        Apply(L, Frames[Frame]);
    } else {
        L.Display.clear();
        for (uint32_t I = 0; I <= Frame; ++I) Apply(L, Frames[I]);
    }
    L.Frame = Frame;
    RunActions(L, Number, Frame, Depth);
}

void Stage::RunActions(Layer& L, int Number, uint32_t Frame, int Depth) {
    if (Frame >= L.Movie.Frames.size()) return;
    // A copy: a jump below re-enters frames and reads the movie again.
    const std::vector<swf::Action> Actions = L.Movie.Frames[Frame].Actions;
    for (const auto& A : Actions) {
        switch (A.Type) {
            case swf::Action::Kind::Stop:
                L.Playing = false;
                break;
            case swf::Action::Kind::Play:
                L.Playing = true;
                break;
            case swf::Action::Kind::GetUrl:
                requests_.push_back({Number, A.Url, A.Target});
                break;
            case swf::Action::Kind::NextFrame:
            case swf::Action::Kind::PrevFrame:
            case swf::Action::Kind::GotoFrame: {
                if (Depth >= kMaxJumpDepth) break;
                uint32_t Target = A.Type == swf::Action::Kind::GotoFrame   ? A.Frame
                                  : A.Type == swf::Action::Kind::NextFrame ? L.Frame + 1
                                                                           : (L.Frame > 0 ? L.Frame - 1 : 0);
                if (A.Type != swf::Action::Kind::GotoFrame) L.Playing = false;
                Enter(L, Number, Target, Depth + 1);
                break;
            }
        }
    }
}

void Stage::Tick(bool Loop) {
    for (auto& [Number, L] : layers_) {
        if (!L.Started || !L.Playing) continue;
        size_t Loaded = L.Movie.Frames.size();
        if (L.Frame + 1 < Loaded) {
            Enter(L, Number, L.Frame + 1, 0);
        } else if (L.DataComplete && Loaded > 1 && Loop) {
            Enter(L, Number, 0, 0);
        } else if (L.DataComplete) {
            L.Playing = Loaded > 1 && Loop;
        }
    }
}

void Stage::Goto(int Number, uint32_t Frame) {
    if (Layer* L = Find(Number); L && L->Started) Enter(*L, Number, Frame, 0);
}

void Stage::CallFrame(int Number, uint32_t Frame) {
    if (Layer* L = Find(Number); L && L->Started) RunActions(*L, Number, Frame, 0);
}

std::vector<UrlRequest> Stage::TakeRequests() { return std::exchange(requests_, {}); }

std::optional<swf::Rect> Stage::StageRect() const {
    auto It = layers_.find(0);
    if (It == layers_.end() || It->second.Movie.State == swf::Status::Invalid || It->second.Bytes.size() < 8 ||
        It->second.Movie.Head.FrameSize == swf::Rect{})
        return std::nullopt;
    return It->second.Movie.Head.FrameSize;
}

void Stage::Paint(HDC Dc, const RECT& Client, const ViewSettings& View) const {
    COLORREF Background = RGB(255, 255, 255);
    if (View.BackgroundColor >= 0) {
        long C = View.BackgroundColor;
        Background = RGB((C >> 16) & 0xFF, (C >> 8) & 0xFF, C & 0xFF);
    } else if (auto It = layers_.find(0); It != layers_.end() && It->second.Movie.Background) {
        Background = ToColorRef(*It->second.Movie.Background);
    }
    HBRUSH Brush = CreateSolidBrush(Background);
    FillRect(Dc, &Client, Brush);
    DeleteObject(Brush);

    auto Stage = StageRect();
    if (!Stage) return;
    StageTransform T = Fit(View.Zoom.value_or(*Stage), Client, View);
    for (const auto& [Number, L] : layers_) {
        if (!L.Started) continue;
        for (const auto& [Depth, Object] : L.Display) {
            auto Shape = L.Movie.Shapes.find(Object.CharacterId);
            if (Shape != L.Movie.Shapes.end()) DrawShape(Dc, Shape->second, Object.Transform, T);
        }
    }
}

}  // namespace miniflash
