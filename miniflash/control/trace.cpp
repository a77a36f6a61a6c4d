#include "trace.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace miniflash {
namespace {

SRWLOCK g_traceLock = SRWLOCK_INIT;

std::wstring TracePath() {
    wchar_t Buffer[MAX_PATH * 2];
    DWORD Length = GetEnvironmentVariableW(L"MINIFLASH_TRACE", Buffer, MAX_PATH * 2);
    if (Length == 0 || Length >= MAX_PATH * 2) return {};
    return std::wstring(Buffer, Length);
}

void AppendEscaped(std::string& Line, std::string_view Value) {
    for (char C : Value) {
        switch (C) {
            case ' ':
                Line += "%20";
                break;
            case '\t':
                Line += "%09";
                break;
            case '\r':
                Line += "%0D";
                break;
            case '\n':
                Line += "%0A";
                break;
            case '%':
                Line += "%25";
                break;
            case '=':
                Line += "%3D";
                break;
            default:
                Line.push_back(C);
        }
    }
}

}  // namespace

std::string ToUtf8(std::wstring_view Text) {
    if (Text.empty()) return {};
    int Size =
        WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0, nullptr, nullptr);
    std::string Out(static_cast<size_t>(Size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Out.data(), Size, nullptr, nullptr);
    return Out;
}

std::wstring FromUtf8(std::string_view Text) {
    if (Text.empty()) return {};
    int Size = MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    std::wstring Out(static_cast<size_t>(Size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Out.data(), Size);
    return Out;
}

TraceLine::TraceLine(std::string_view Kind, std::string_view Name)
    : enabled_(GetEnvironmentVariableW(L"MINIFLASH_TRACE", nullptr, 0) > 0) {
    if (!enabled_) return;
    AppendEscaped(line_, Kind);
    if (!Name.empty()) {
        line_ += ' ';
        AppendEscaped(line_, Name);
    }
}

TraceLine& TraceLine::operator()(std::string_view Key, std::string_view Value) {
    if (!enabled_) return *this;
    line_ += ' ';
    line_ += Key;
    line_ += '=';
    AppendEscaped(line_, Value);
    return *this;
}

TraceLine& TraceLine::operator()(std::string_view Key, std::wstring_view Value) {
    if (!enabled_) return *this;
    return (*this)(Key, std::string_view(ToUtf8(Value)));
}

TraceLine& TraceLine::operator()(std::string_view Key, long long Value) {
    if (!enabled_) return *this;
    return (*this)(Key, std::string_view(std::to_string(Value)));
}

TraceLine& TraceLine::Hex(std::string_view Key, unsigned long long Value) {
    if (!enabled_) return *this;
    char Text[24];
    std::snprintf(Text, sizeof Text, "0x%llx", Value);
    return (*this)(Key, std::string_view(Text));
}

TraceLine::~TraceLine() {
    if (!enabled_) return;
    std::wstring Path = TracePath();
    if (Path.empty()) return;
    line_ += '\n';
    // The C runtime opens the file itself, so writing the trace never shows up
    // among the control's own uses of the file functions.
    AcquireSRWLockExclusive(&g_traceLock);
    if (FILE* File = _wfopen(Path.c_str(), L"ab")) {
        std::fwrite(line_.data(), 1, line_.size(), File);
        std::fclose(File);
    }
    ReleaseSRWLockExclusive(&g_traceLock);
}

}  // namespace miniflash
