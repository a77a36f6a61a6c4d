/*
 * Finds the running executable's path with a buffer that doubles until the name fits, and cuts the
 * folder off after its last separator.
 */
#include "app/executable.h"

#include <windows.h>

#include "base/errors.h"

namespace tessaly {

std::wstring ExecutablePath() {
    std::wstring Path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD Length = GetModuleFileNameW(nullptr, Path.data(), static_cast<DWORD>(Path.size()));
        if (Length == 0) RaiseLastOSError();
        // A length equal to the buffer size means truncation, so the buffer doubles (260 to 520)
        // and the call repeats.
        if (Length < Path.size()) return Path.substr(0, Length);
        Path.resize(Path.size() * 2);
    }
}

std::wstring ExecutableFolder() {
    const std::wstring Path = ExecutablePath();
    return Path.substr(0, Path.find_last_of(L"\\/") + 1);
}

}  // namespace tessaly
