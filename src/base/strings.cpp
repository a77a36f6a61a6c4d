#include "base/strings.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace tessaly {

namespace {

std::wstring ToWide(UINT CodePage, std::string_view Text) {
    if (Text.empty()) return {};
    int length = MultiByteToWideChar(CodePage, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CodePage, 0, Text.data(), static_cast<int>(Text.size()), result.data(), length);
    return result;
}

std::string FromWide(UINT CodePage, std::wstring_view Text) {
    if (Text.empty()) return {};
    int length =
        WideCharToMultiByte(CodePage, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CodePage, 0, Text.data(), static_cast<int>(Text.size()), result.data(), length, nullptr,
                        nullptr);
    return result;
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

std::string Format(const char* Pattern, ...) {
    va_list args;
    va_start(args, Pattern);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, Pattern, copy);
    va_end(copy);
    std::string result;
    if (length > 0) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), Pattern, args);
        result.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(args);
    return result;
}

}  // namespace tessaly
