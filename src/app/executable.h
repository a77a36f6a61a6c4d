// The running executable's own file: the catalog that carries the package.
#pragma once

#include <string>

namespace tessaly {

// The full path of the running executable; raises when the system cannot say.
std::wstring ExecutablePath();
// Its folder, with the trailing separator.
std::wstring ExecutableFolder();

}  // namespace tessaly
