// Overflow-safe integer arithmetic for parsers and offsets; portable (no Windows).
// Each function returns false instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

namespace tessaly {

template <typename T>
constexpr bool CheckedAdd(T A, T B, T* Out) {
    static_assert(std::is_integral_v<T>);
    if constexpr (std::is_signed_v<T>) {
        if ((B > 0 && A > std::numeric_limits<T>::max() - B) || (B < 0 && A < std::numeric_limits<T>::min() - B)) {
            return false;
        }
    } else {
        if (A > std::numeric_limits<T>::max() - B) return false;
    }
    *Out = static_cast<T>(A + B);
    return true;
}

template <typename T>
constexpr bool CheckedMul(T A, T B, T* Out) {
    static_assert(std::is_integral_v<T> && std::is_unsigned_v<T>);
    if (A != 0 && B > std::numeric_limits<T>::max() / A) return false;
    *Out = static_cast<T>(A * B);
    return true;
}

// True when [offset, offset + length) lies inside [0, size).
constexpr bool RangeInside(uint64_t Offset, uint64_t Length, uint64_t Size) {
    return Offset <= Size && Length <= Size - Offset;
}

}  // namespace tessaly
