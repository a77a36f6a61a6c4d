/*
 * Converts text between a code page (ANSI or UTF-8) and UTF-16, compares ANSI text without regard
 * to case, and formats printf-style into a std::string. Each conversion calls the system twice:
 * first with no buffer to learn the length, then into a string of exactly that size.
 */
#include "base/strings.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace tessaly {

namespace {

// An empty view returns early because the system rejects a zero input length. For any other input,
// the first call counts UTF-16 units and the second fills them, so the result never has a trailing
// null.
std::wstring ToWide(UINT CodePage, std::string_view Text) {
    if (Text.empty()) return {};
    int Length = MultiByteToWideChar(CodePage, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    std::wstring Result(static_cast<size_t>(Length), L'\0');
    MultiByteToWideChar(CodePage, 0, Text.data(), static_cast<int>(Text.size()), Result.data(), Length);
    return Result;
}

std::string FromWide(UINT CodePage, std::wstring_view Text) {
    if (Text.empty()) return {};
    int Length =
        WideCharToMultiByte(CodePage, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0, nullptr, nullptr);
    std::string Result(static_cast<size_t>(Length), '\0');
    WideCharToMultiByte(CodePage, 0, Text.data(), static_cast<int>(Text.size()), Result.data(), Length, nullptr,
                        nullptr);
    return Result;
}

}  // namespace

std::wstring AnsiToWide(std::string_view Text) { return ToWide(CP_ACP, Text); }
std::string WideToAnsi(std::wstring_view Text) { return FromWide(CP_ACP, Text); }
std::wstring Utf8ToWide(std::string_view Text) { return ToWide(CP_UTF8, Text); }
std::string WideToUtf8(std::wstring_view Text) { return FromWide(CP_UTF8, Text); }

bool SameTextAnsi(std::string_view A, std::string_view B) {
    return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, A.data(), static_cast<int>(A.size()), B.data(),
                          static_cast<int>(B.size())) == CSTR_EQUAL;
}

// The arguments are walked twice. vsnprintf on the va_copy measures the text, and the original
// list then fills the buffer. For example, Format("%d", 42) measures 2, allocates 3 for the
// terminator vsnprintf writes, and keeps "42". A length of zero or an error yields an empty
// string.
std::string Format(const char* Pattern, ...) {
    va_list Args;
    va_start(Args, Pattern);
    va_list Copy;
    va_copy(Copy, Args);
    int Length = std::vsnprintf(nullptr, 0, Pattern, Copy);
    va_end(Copy);
    std::string Result;
    if (Length > 0) {
        std::vector<char> Buffer(static_cast<size_t>(Length) + 1);
        std::vsnprintf(Buffer.data(), Buffer.size(), Pattern, Args);
        Result.assign(Buffer.data(), static_cast<size_t>(Length));
    }
    va_end(Args);
    return Result;
}

}  // namespace tessaly
