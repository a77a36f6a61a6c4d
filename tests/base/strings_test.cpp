/*
 * Checks the string helpers against the Windows ANSI code page: conversion to and from wide text,
 * case-insensitive comparison under the locale, printf-style formatting, and the OLE error type
 * with its check function.
 */
#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/strings.h"

namespace tessaly {
namespace {

TEST(Strings, AnsiRoundTripInTheUsersCodePage) {
    // The expected wide text holds only under code page 1252, so other systems skip rather than
    // fail.
    if (GetACP() != 1252) GTEST_SKIP() << "needs code page 1252";
    const std::string Ansi = "Caf\xE9 \x80";
    EXPECT_EQ(AnsiToWide(Ansi), L"Caf\u00E9 \u20AC");
    EXPECT_EQ(WideToAnsi(AnsiToWide(Ansi)), Ansi);
    // A character the code page cannot hold comes back as a question mark.
    EXPECT_EQ(WideToAnsi(L"\u4E2D"), "?");
    EXPECT_EQ(AnsiToWide(""), L"");
}

TEST(Strings, SameTextAnsiIgnoresCaseUnderTheLocale) {
    struct Case {
        const char* A;
        const char* B;
        bool Same;
    } Cases[] = {
        {"MAINMOVIE.SWF", "mainmovie.swf", true},
        {"Page3.swf", "PAGE3.SWF", true},
        {"Page3.swf", "Page3.swf?x=1", false},
        {"", "", true},
        {"a", "", false},
        {"\xC9t\xE9", "\xE9T\xC9", true},  // accented letters of code page 1252
    };
    for (const auto& C : Cases) EXPECT_EQ(SameTextAnsi(C.A, C.B), C.Same) << C.A << " / " << C.B;
}

TEST(Strings, SameTextAnsiComparesEmbeddedLengths) {
    // Both views share the first two bytes, but the embedded zero counts toward the length, so the
    // texts must differ.
    EXPECT_FALSE(SameTextAnsi(std::string_view("ab\0c", 4), std::string_view("ab", 2)));
}

TEST(Strings, FormatSubstitutes) {
    EXPECT_EQ(Format("Resource not found! \"%s\"", "x.swf"), "Resource not found! \"x.swf\"");
    // The digit, the hyphen and 300 letters give 302 characters, so a long result is not cut
    // short.
    EXPECT_EQ(Format("%d-%s", 7, std::string(300, 'a').c_str()).size(), 302u);
}

TEST(Errors, OleSysErrorCarriesItsCode) {
    EOleSysError Error(E_NOINTERFACE);
    EXPECT_EQ(Error.ErrorCode(), E_NOINTERFACE);
    EXPECT_FALSE(std::string(Error.what()).empty());
    EXPECT_THROW(OleCheck(E_FAIL), EOleSysError);
    // S_FALSE is a success code, so only failing codes throw.
    EXPECT_NO_THROW(OleCheck(S_FALSE));
}

}  // namespace
}  // namespace tessaly
