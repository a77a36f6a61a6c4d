#include "base/errors.h"

#include <cstdio>

namespace tessaly {

std::string SystemErrorMessage(DWORD code) {
    char* text = nullptr;
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message;
    if (length != 0 && text != nullptr) {
        message.assign(text, length);
        while (!message.empty() &&
               (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.')) {
            message.pop_back();
        }
    }
    if (text != nullptr) LocalFree(text);
    if (message.empty()) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "Error 0x%08lX", static_cast<unsigned long>(code));
        message = buffer;
    }
    return message;
}

EOleSysError::EOleSysError(HRESULT code) : EOleError(SystemErrorMessage(static_cast<DWORD>(code))), code_(code) {}

void RaiseLastOSError() {
    DWORD code = GetLastError();
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "System Error.  Code: %lu.\n", static_cast<unsigned long>(code));
    throw Exception(prefix + SystemErrorMessage(code));
}

}  // namespace tessaly
