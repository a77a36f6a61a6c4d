/*
 * Decides whether a configuration text reads as the same 32-bit integer under every locale, and
 * which integer. ReadNumber first sends any text with '.', ',' or '$' to LocaleDependent. It then
 * walks the rest by hand: blanks, a leading sign or parenthesis, an &H/&O pattern or decimal
 * digits with an optional exponent, a trailing sign, and more blanks. ScaledInteger turns decimal
 * digits and exponent into an integer. The sign and the 32-bit range are applied only at the end.
 */
#include "number.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace tessaly::pack {

namespace {

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// The integer of Digits x 10^Exponent, rounded half to even as the
// system's conversion does; false beyond 64 bits.
bool ScaledInteger(const std::string& Digits, long long Exponent, long long* Value) {
    // Splits the digits where the exponent puts the point. Digits "125" with Exponent -1 give
    // Whole "12" and Fraction "5". Digits "5" with Exponent -2 give Cut 1, Fraction "05" and an
    // empty Whole, so the result is 0.
    std::string Whole = Digits, Fraction;
    if (Exponent >= 0) {
        Whole.append(static_cast<size_t>(Exponent), '0');
    } else {
        size_t Cut = static_cast<size_t>(std::min<long long>(-Exponent, static_cast<long long>(Whole.size())));
        Fraction = std::string(static_cast<size_t>(-Exponent) - Cut, '0') + Whole.substr(Whole.size() - Cut);
        Whole.erase(Whole.size() - Cut);
    }
    unsigned long long Result = 0;
    for (char C : Whole) {
        Result = Result * 10 + static_cast<unsigned>(C - '0');
        // Stopping past 2^40 keeps Result * 10 + 9 inside 64 bits, and such values fail the
        // caller's 32-bit check anyway.
        if (Result > (1ull << 40)) return false;
    }
    // Only the first fraction digit and whether the rest are zeros matter. "125"e-1 stays 12
    // because it is an exact half and 12 is even. "135"e-1 becomes 14. "1251"e-2 becomes 13.
    if (!Fraction.empty() && Fraction[0] >= '5') {
        bool ExactHalf = Fraction[0] == '5' && Fraction.find_first_not_of('0', 1) == std::string::npos;
        if (!ExactHalf || Result % 2 == 1) ++Result;
    }
    *Value = static_cast<long long>(Result);
    return true;
}

}  // namespace

NumberForm ReadNumber(const std::string& Text, long long* Value) {
    // Blanks the system skips around a number: space, tab, line ends, no-break space.
    auto Blank = [&](size_t I, size_t* Length) {
        if (I < Text.size() && (Text[I] == ' ' || Text[I] == '\t' || Text[I] == '\r' || Text[I] == '\n')) {
            *Length = 1;
            return true;
        }
        if (Text.compare(I, 2, "\xC2\xA0") == 0) {
            *Length = 2;
            return true;
        }
        return false;
    };
    auto SkipBlanks = [&](size_t I) {
        for (size_t Length = 0; Blank(I, &Length);) I += Length;
        return I;
    };
    // This check comes before any parsing, so such a text is LocaleDependent even when it would
    // otherwise be refused.
    if (Text.find_first_of(".,$") != std::string::npos) return NumberForm::LocaleDependent;

    size_t I = SkipBlanks(0);
    bool Negative = false, Parenthesis = false, Signed = false;
    // An opening parenthesis means negative and demands a closing one. A leading sign rules out a
    // trailing one. "(5)" and "5-" both give -5.
    if (I < Text.size() && Text[I] == '(') {
        Parenthesis = Negative = true;
        I = SkipBlanks(I + 1);
    } else if (I < Text.size() && (Text[I] == '+' || Text[I] == '-')) {
        Negative = Text[I] == '-';
        Signed = true;
        I = SkipBlanks(I + 1);
    }
    long long Parsed = 0;
    if (I + 1 < Text.size() && Text[I] == '&' &&
        (Text[I + 1] == 'H' || Text[I + 1] == 'h' || Text[I + 1] == 'O' || Text[I + 1] == 'o')) {
        // &H and &O numbers are 32-bit patterns: &HFFFFFFFF is -1.
        const unsigned Base = (Text[I + 1] == 'H' || Text[I + 1] == 'h') ? 16 : 8;
        I += 2;
        unsigned long long Pattern = 0;
        size_t Digits = 0;
        for (; I < Text.size(); ++I, ++Digits) {
            char C = static_cast<char>(std::tolower(static_cast<unsigned char>(Text[I])));
            // Any character that is not a hex digit maps to 99 and ends the digits. For &O, '8'
            // and '9' end them too.
            unsigned D = IsDigit(C) ? static_cast<unsigned>(C - '0') : (C >= 'a' && C <= 'f') ? 10u + (C - 'a') : 99u;
            if (D >= Base) break;
            Pattern = Pattern * Base + D;
            if (Pattern > 0xFFFFFFFFull) return NumberForm::NotANumber;
        }
        if (Digits == 0) return NumberForm::NotANumber;
        // The pattern is read as signed, so &H80000000 is INT32_MIN. A sign still applies later:
        // "-&HFFFFFFFF" gives 1.
        Parsed = static_cast<int32_t>(static_cast<uint32_t>(Pattern));
    } else {
        std::string Digits;
        for (; I < Text.size() && IsDigit(Text[I]); ++I) Digits += Text[I];
        if (Digits.empty()) return NumberForm::NotANumber;
        long long Exponent = 0;
        if (I < Text.size() && (Text[I] == 'e' || Text[I] == 'E')) {
            ++I;
            bool NegativeExponent = false;
            if (I < Text.size() && (Text[I] == '+' || Text[I] == '-')) NegativeExponent = Text[I++] == '-';
            size_t Start = I;
            for (; I < Text.size() && IsDigit(Text[I]); ++I)
                Exponent = std::min(Exponent * 10 + (Text[I] - '0'), 1000ll);
            if (I == Start) return NumberForm::NotANumber;
            if (NegativeExponent) Exponent = -Exponent;
        }
        if (!ScaledInteger(Digits, Exponent, &Parsed)) return NumberForm::NotANumber;
    }
    I = SkipBlanks(I);
    if (Parenthesis) {
        if (I >= Text.size() || Text[I] != ')') return NumberForm::NotANumber;
        I = SkipBlanks(I + 1);
    } else if (!Signed && I < Text.size() && (Text[I] == '+' || Text[I] == '-')) {
        Negative = Text[I] == '-';
        I = SkipBlanks(I + 1);
    }
    if (I != Text.size()) return NumberForm::NotANumber;
    if (Negative) Parsed = -Parsed;
    // The range is checked after negation, so "-2147483648" passes and "2147483648" does not.
    if (Parsed < INT32_MIN || Parsed > INT32_MAX) return NumberForm::NotANumber;
    *Value = Parsed;
    return NumberForm::Number;
}

}  // namespace tessaly::pack
