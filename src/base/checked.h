// Overflow-safe integer arithmetic for parsers and offsets; portable (no Windows).
// Each function returns false instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

namespace tessaly {

template <typename T>
constexpr bool CheckedAdd(T a, T b, T* out) {
    static_assert(std::is_integral_v<T>);
    if constexpr (std::is_signed_v<T>) {
        if ((b > 0 && a > std::numeric_limits<T>::max() - b) || (b < 0 && a < std::numeric_limits<T>::min() - b)) {
            return false;
        }
    } else {
        if (a > std::numeric_limits<T>::max() - b) return false;
    }
    *out = static_cast<T>(a + b);
    return true;
}

template <typename T>
constexpr bool CheckedMul(T a, T b, T* out) {
    static_assert(std::is_integral_v<T> && std::is_unsigned_v<T>);
    if (a != 0 && b > std::numeric_limits<T>::max() / a) return false;
    *out = static_cast<T>(a * b);
    return true;
}

// True when [offset, offset + length) lies inside [0, size).
constexpr bool RangeInside(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

}  // namespace tessaly
