// Text helpers of tessaly-pack: names between UTF-8 and a Windows code page,
// case folding for the letter-case clash check, and natural name order.
#pragma once

#include <string>

namespace tessaly::pack {

// UTF-8 to the code page; false when a character has no exact form there.
bool EncodeToCodePage(const std::string& Utf8, unsigned CodePage, std::string* Out);
// Code page bytes to UTF-8; false when the bytes are not valid in the code page.
bool DecodeFromCodePage(const std::string& Bytes, unsigned CodePage, std::string* Utf8);
// Code points of a UTF-8 text; a malformed byte stands for itself.
std::u32string DecodeUtf8(const std::string& Text);
// A key that is equal for two names that differ only in letter case.
std::u32string FoldCase(const std::string& Utf8);
// Natural order: digit runs compare by value, so Page2 comes before Page10.
bool NaturalLess(const std::string& A, const std::string& B);

}  // namespace tessaly::pack
