// Text conversions between the ANSI code page and UTF-16, and the
// locale-aware case-insensitive comparison that package names use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly {

// ANSI (CP_ACP) to UTF-16 and back; characters the code page lacks become '?'.
std::wstring AnsiToWide(std::string_view Text);
std::string WideToAnsi(std::wstring_view Text);

// UTF-8 to UTF-16 and back, for texts that come from tests and tools.
std::wstring Utf8ToWide(std::string_view Text);
std::string WideToUtf8(std::wstring_view Text);

// Equal without regard to case under the user's locale (CompareStringA, NORM_IGNORECASE).
bool SameTextAnsi(std::string_view A, std::string_view B);

// Whether a name argument of the system carries a 16-bit number instead of a
// string (an atom, an integer resource identifier, an ordinal): its high bits are zero.
inline bool IsNumberName(const void* Name) { return (reinterpret_cast<uintptr_t>(Name) >> 16) == 0; }

// printf-style formatting into a std::string.
std::string Format(const char* Pattern, ...);

}  // namespace tessaly
