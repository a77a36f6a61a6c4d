#include "text.h"

#include <cwctype>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#include <locale.h>
#endif

namespace tessaly::pack {

std::u32string DecodeUtf8(const std::string& Text) {
    std::u32string out;
    for (size_t i = 0; i < Text.size();) {
        auto b = static_cast<uint8_t>(Text[i]);
        size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        if (length > Text.size() - i) length = 1;
        char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<uint8_t>(Text[i + k]) & 0x3F);
        out.push_back(c);
        i += length;
    }
    return out;
}

namespace {

#ifndef _WIN32
bool Convert(const char* To, const char* From, const std::string& In, std::string* Out) {
    iconv_t cd = iconv_open(To, From);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string out(In.size() * 4 + 8, '\0');
    char* inPtr = const_cast<char*>(In.data());
    size_t inLeft = In.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (result == static_cast<size_t>(-1) || result != 0 || inLeft != 0) return false;  // irreversible counts too
    out.resize(out.size() - outLeft);
    *Out = std::move(out);
    return true;
}

std::string IconvName(unsigned CodePage) { return CodePage == 65001 ? "UTF-8" : "CP" + std::to_string(CodePage); }
#endif

}  // namespace

#ifdef _WIN32

bool EncodeToCodePage(const std::string& Utf8, unsigned CodePage, std::string* Out) {
    if (Utf8.empty()) {
        Out->clear();
        return true;
    }
    int wideLength =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
    if (wideLength <= 0) return false;
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), wide.data(), wideLength);
    if (CodePage == CP_UTF8) {
        *Out = Utf8;
        return true;
    }
    BOOL usedDefault = FALSE;
    int length =
        WideCharToMultiByte(CodePage, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, nullptr, 0, nullptr, &usedDefault);
    if (length <= 0 || usedDefault) return false;
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CodePage, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, out.data(), length, nullptr,
                        &usedDefault);
    if (usedDefault) return false;
    *Out = std::move(out);
    return true;
}

bool DecodeFromCodePage(const std::string& Bytes, unsigned CodePage, std::string* Utf8) {
    if (Bytes.empty()) {
        Utf8->clear();
        return true;
    }
    int wideLength =
        MultiByteToWideChar(CodePage, MB_ERR_INVALID_CHARS, Bytes.data(), static_cast<int>(Bytes.size()), nullptr, 0);
    if (wideLength <= 0) return false;
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(CodePage, 0, Bytes.data(), static_cast<int>(Bytes.size()), wide.data(), wideLength);
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, out.data(), length, nullptr, nullptr);
    *Utf8 = std::move(out);
    return true;
}

std::u32string FoldCase(const std::string& Utf8) {
    std::u32string text = DecodeUtf8(Utf8);
    for (auto& c : text) {
        if (c < 0x10000) {
            wchar_t w = static_cast<wchar_t>(c);
            CharLowerBuffW(&w, 1);
            c = static_cast<char32_t>(w);
        }
    }
    return text;
}

#else

bool EncodeToCodePage(const std::string& Utf8, unsigned CodePage, std::string* Out) {
    return Convert(IconvName(CodePage).c_str(), "UTF-8", Utf8, Out);
}

bool DecodeFromCodePage(const std::string& Bytes, unsigned CodePage, std::string* Utf8) {
    return Convert("UTF-8", IconvName(CodePage).c_str(), Bytes, Utf8);
}

std::u32string FoldCase(const std::string& Utf8) {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::u32string text = DecodeUtf8(Utf8);
    for (auto& c : text) {
        c = utf8 ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8))
                 : static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return text;
}

#endif

bool NaturalLess(const std::string& A, const std::string& B) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    size_t i = 0, j = 0;
    while (i < A.size() && j < B.size()) {
        if (isDigit(A[i]) && isDigit(B[j])) {
            size_t si = i, sj = j;
            while (si < A.size() && A[si] == '0') ++si;
            while (sj < B.size() && B[sj] == '0') ++sj;
            size_t ei = si, ej = sj;
            while (ei < A.size() && isDigit(A[ei])) ++ei;
            while (ej < B.size() && isDigit(B[ej])) ++ej;
            if (ei - si != ej - sj) return ei - si < ej - sj;
            int order = A.compare(si, ei - si, B, sj, ej - sj);
            if (order != 0) return order < 0;
            if (ei - i != ej - j) return ei - i < ej - j;  // fewer leading zeros first
            i = ei;
            j = ej;
            continue;
        }
        char a = lower(A[i]), b = lower(B[j]);
        if (a != b) return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
        ++i;
        ++j;
    }
    if (A.size() - i != B.size() - j) return A.size() - i < B.size() - j;
    return A < B;  // equal but for letter case: a fixed order all the same
}

}  // namespace tessaly::pack
