/*
 * Turns system error codes into readable text and raises exceptions that carry it. The system's
 * message has trailing newlines, spaces and periods trimmed, and a hex form stands in when the
 * system has no text. EOleSysError and RaiseLastOSError both build their messages this way.
 */
#include "base/errors.h"

#include <cstdio>

namespace tessaly {

std::string SystemErrorMessage(DWORD Code) {
    char* Text = nullptr;
    DWORD Length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, Code, 0, reinterpret_cast<char*>(&Text), 0, nullptr);
    std::string Message;
    if (Length != 0 && Text != nullptr) {
        Message.assign(Text, Length);
        // For example, "Access is denied.\r\n" becomes "Access is denied".
        while (!Message.empty() &&
               (Message.back() == '\n' || Message.back() == '\r' || Message.back() == ' ' || Message.back() == '.')) {
            Message.pop_back();
        }
    }
    if (Text != nullptr) LocalFree(Text);
    if (Message.empty()) {
        char Buffer[32];
        // Code 5 with no system text gives "Error 0x00000005".
        std::snprintf(Buffer, sizeof Buffer, "Error 0x%08lX", static_cast<unsigned long>(Code));
        Message = Buffer;
    }
    return Message;
}

// The HRESULT's bits serve as the message code, and the code itself is kept for ErrorCode.
EOleSysError::EOleSysError(HRESULT Code) : EOleError(SystemErrorMessage(static_cast<DWORD>(Code))), code_(Code) {}

void RaiseLastOSError() {
    // The code is read first, before any other call can overwrite the thread's last error.
    DWORD Code = GetLastError();
    char Prefix[48];
    std::snprintf(Prefix, sizeof Prefix, "System Error.  Code: %lu.\n", static_cast<unsigned long>(Code));
    throw Exception(Prefix + SystemErrorMessage(Code));
}

}  // namespace tessaly
