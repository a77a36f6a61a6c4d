// JSON output of tessaly-pack. Portable.
#pragma once

#include <string>

namespace tessaly::pack {

// Text as a JSON string literal: quotes and backslashes escaped, control
// characters as \u escapes, other bytes (UTF-8) unchanged.
std::string JsonString(const std::string& Text);

}  // namespace tessaly::pack
