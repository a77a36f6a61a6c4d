/*
 * Converts names between UTF-8 and a Windows code page, folds letter case and orders names
 * naturally. Windows builds convert through UTF-16 with the system's wide-character calls; other
 * builds use iconv and name the code page as "CP" plus its number. Both share DecodeUtf8, which
 * FoldCase uses to get code points before lowering each one. NaturalLess works on bytes alone.
 */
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
    std::u32string Out;
    for (size_t I = 0; I < Text.size();) {
        auto B = static_cast<uint8_t>(Text[I]);
        // The lead byte's top bits pick the sequence length, and a byte that cannot lead one
        // counts as one code point; for example C3 A9 gives length 2, C = 0x03, then (0x03 << 6) |
        // 0x29 = 0xE9.
        size_t Length = B < 0x80 ? 1 : (B >> 5) == 6 ? 2 : (B >> 4) == 14 ? 3 : (B >> 3) == 30 ? 4 : 1;
        // A sequence cut short by the end of the text leaves its lead byte to stand for itself,
        // and decoding goes on at the next byte.
        if (Length > Text.size() - I) Length = 1;
        char32_t C = Length == 1 ? B : Length == 2 ? (B & 0x1F) : Length == 3 ? (B & 0x0F) : (B & 0x07);
        for (size_t K = 1; K < Length; ++K) C = (C << 6) | (static_cast<uint8_t>(Text[I + K]) & 0x3F);
        Out.push_back(C);
        I += Length;
    }
    return Out;
}

namespace {

#ifndef _WIN32
bool Convert(const char* To, const char* From, const std::string& In, std::string* Out) {
    iconv_t Cd = iconv_open(To, From);
    if (Cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Output room is four bytes per input byte plus eight; iconv reports running out of room as
    // failure, so a longer result returns false rather than being cut.
    std::string Buffer(In.size() * 4 + 8, '\0');
    char* InPtr = const_cast<char*>(In.data());
    size_t InLeft = In.size();
    char* OutPtr = Buffer.data();
    size_t OutLeft = Buffer.size();
    size_t Result = iconv(Cd, &InPtr, &InLeft, &OutPtr, &OutLeft);
    iconv_close(Cd);
    if (Result == static_cast<size_t>(-1) || Result != 0 || InLeft != 0) return false;  // irreversible counts too
    Buffer.resize(Buffer.size() - OutLeft);
    *Out = std::move(Buffer);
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
    // This first pass only measures, and MB_ERR_INVALID_CHARS makes malformed UTF-8 fail here, so
    // even a UTF-8 target returns false for it.
    int WideLength =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
    if (WideLength <= 0) return false;
    std::wstring Wide(static_cast<size_t>(WideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), Wide.data(), WideLength);
    if (CodePage == CP_UTF8) {
        *Out = Utf8;
        return true;
    }
    // WC_NO_BEST_FIT_CHARS and the UsedDefault flag make a character without an exact form in the
    // code page fail instead of being replaced by a look-alike or the default character.
    BOOL UsedDefault = FALSE;
    int Length =
        WideCharToMultiByte(CodePage, WC_NO_BEST_FIT_CHARS, Wide.data(), WideLength, nullptr, 0, nullptr, &UsedDefault);
    if (Length <= 0 || UsedDefault) return false;
    std::string Buffer(static_cast<size_t>(Length), '\0');
    WideCharToMultiByte(CodePage, WC_NO_BEST_FIT_CHARS, Wide.data(), WideLength, Buffer.data(), Length, nullptr,
                        &UsedDefault);
    if (UsedDefault) return false;
    *Out = std::move(Buffer);
    return true;
}

bool DecodeFromCodePage(const std::string& Bytes, unsigned CodePage, std::string* Utf8) {
    if (Bytes.empty()) {
        Utf8->clear();
        return true;
    }
    int WideLength =
        MultiByteToWideChar(CodePage, MB_ERR_INVALID_CHARS, Bytes.data(), static_cast<int>(Bytes.size()), nullptr, 0);
    if (WideLength <= 0) return false;
    std::wstring Wide(static_cast<size_t>(WideLength), L'\0');
    MultiByteToWideChar(CodePage, 0, Bytes.data(), static_cast<int>(Bytes.size()), Wide.data(), WideLength);
    int Length = WideCharToMultiByte(CP_UTF8, 0, Wide.data(), WideLength, nullptr, 0, nullptr, nullptr);
    std::string Out(static_cast<size_t>(Length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Wide.data(), WideLength, Out.data(), Length, nullptr, nullptr);
    *Utf8 = std::move(Out);
    return true;
}

std::u32string FoldCase(const std::string& Utf8) {
    std::u32string Text = DecodeUtf8(Utf8);
    for (auto& C : Text) {
        // Only code points below 0x10000 fit one wchar_t here, so characters above that stay
        // unchanged in the key.
        if (C < 0x10000) {
            wchar_t W = static_cast<wchar_t>(C);
            CharLowerBuffW(&W, 1);
            C = static_cast<char32_t>(W);
        }
    }
    return Text;
}

#else

bool EncodeToCodePage(const std::string& Utf8, unsigned CodePage, std::string* Out) {
    return Convert(IconvName(CodePage).c_str(), "UTF-8", Utf8, Out);
}

bool DecodeFromCodePage(const std::string& Bytes, unsigned CodePage, std::string* Utf8) {
    return Convert("UTF-8", IconvName(CodePage).c_str(), Bytes, Utf8);
}

std::u32string FoldCase(const std::string& Utf8) {
    // The UTF-8 locale is made once, on first use; where it cannot be made, towlower uses the
    // process's current locale.
    static locale_t g_utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::u32string Text = DecodeUtf8(Utf8);
    for (auto& C : Text) {
        C = g_utf8 ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(C), g_utf8))
                   : static_cast<char32_t>(std::towlower(static_cast<wint_t>(C)));
    }
    return Text;
}

#endif

bool NaturalLess(const std::string& A, const std::string& B) {
    auto IsDigit = [](char C) { return C >= '0' && C <= '9'; };
    auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; };
    size_t I = 0, J = 0;
    while (I < A.size() && J < B.size()) {
        // Leading zeros are skipped so the longer remaining digit run is the larger number, and
        // runs of equal length compare by bytes, which matches numeric order. For Page2 against
        // Page10, "2" has length 1 and "10" length 2, so Page2 comes first.
        if (IsDigit(A[I]) && IsDigit(B[J])) {
            size_t Si = I, Sj = J;
            while (Si < A.size() && A[Si] == '0') ++Si;
            while (Sj < B.size() && B[Sj] == '0') ++Sj;
            size_t Ei = Si, Ej = Sj;
            while (Ei < A.size() && IsDigit(A[Ei])) ++Ei;
            while (Ej < B.size() && IsDigit(B[Ej])) ++Ej;
            if (Ei - Si != Ej - Sj) return Ei - Si < Ej - Sj;
            int Order = A.compare(Si, Ei - Si, B, Sj, Ej - Sj);
            if (Order != 0) return Order < 0;
            if (Ei - I != Ej - J) return Ei - I < Ej - J;  // fewer leading zeros first
            I = Ei;
            J = Ej;
            continue;
        }
        // Only ASCII letters are lowered; every other byte, UTF-8 sequences included, compares as
        // an unsigned value.
        char Left = Lower(A[I]), Right = Lower(B[J]);
        if (Left != Right) return static_cast<unsigned char>(Left) < static_cast<unsigned char>(Right);
        ++I;
        ++J;
    }
    // When one name is a prefix of the other, the shorter one comes first.
    if (A.size() - I != B.size() - J) return A.size() - I < B.size() - J;
    return A < B;  // equal but for letter case: a fixed order all the same
}

}  // namespace tessaly::pack
