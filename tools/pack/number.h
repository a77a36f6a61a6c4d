// Numbers in a catalog's configuration as the player reads them. Portable.
#pragma once

#include <string>

namespace tessaly::pack {

// How the player's conversion of a configuration value to a 32-bit integer
// (VariantChangeType to VT_I4 under the user's locale) reads a text.
enum class NumberForm {
    Number,           // the same value under every locale
    NotANumber,       // refused under every locale, or out of range
    LocaleDependent,  // has '.', ',' or '$': read differently or refused by locale
};
NumberForm ReadNumber(const std::string& Text, long long* Value);

}  // namespace tessaly::pack
