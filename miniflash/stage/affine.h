// Affine maps between the coordinate spaces of the stage: a character's own,
// its parents', the stage's twips and the window's pixels.
#pragma once

#include <cmath>
#include <optional>

#include "swf/swf.h"

namespace miniflash {

// x' = A*x + C*y + Tx; y' = B*x + D*y + Ty.
struct Affine {
    double A = 1, B = 0, C = 0, D = 1, Tx = 0, Ty = 0;

    static Affine From(const tessaly::swf::Matrix& M) {
        return {
            M.ScaleX, M.Skew0, M.Skew1, M.ScaleY, static_cast<double>(M.TranslateX), static_cast<double>(M.TranslateY)};
    }
    tessaly::swf::Point Apply(tessaly::swf::Point P) const { return {A * P.X + C * P.Y + Tx, B * P.X + D * P.Y + Ty}; }
    // Inner first, then this one.
    Affine After(const Affine& Inner) const {
        return {A * Inner.A + C * Inner.B, B * Inner.A + D * Inner.B,        A * Inner.C + C * Inner.D,
                B * Inner.C + D * Inner.D, A * Inner.Tx + C * Inner.Ty + Tx, B * Inner.Tx + D * Inner.Ty + Ty};
    }
    std::optional<Affine> Inverse() const {
        double Det = A * D - B * C;
        if (std::fabs(Det) < 1e-12) return std::nullopt;
        Affine I{D / Det, -B / Det, -C / Det, A / Det, 0, 0};
        I.Tx = -(I.A * Tx + I.C * Ty);
        I.Ty = -(I.B * Tx + I.D * Ty);
        return I;
    }
    double Scale() const { return std::sqrt(std::fabs(A * D - B * C)); }
};

}  // namespace miniflash
