// Errors of the player: exceptions that carry the system's own message texts.
// Raised inside the player; COM methods and replacement functions catch them.
#pragma once

#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tessaly {

// Base of every error the player raises; the message is the user-visible text.
class Exception : public std::runtime_error {
  public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A stream could not supply the bytes a caller required.
class EReadError : public Exception {
  public:
    explicit EReadError(const std::string& message = "Stream read error") : Exception(message) {}
};

// A stream could not take the bytes a caller wrote.
class EWriteError : public Exception {
  public:
    explicit EWriteError(const std::string& message = "Stream write error") : Exception(message) {}
};

// A file could not be opened; the message names the file and the system's reason.
class EFOpenError : public Exception {
  public:
    using Exception::Exception;
};

// A value was outside the range an operation accepts.
class ERangeError : public Exception {
  public:
    explicit ERangeError(const std::string& message = "Range check error") : Exception(message) {}
};

class EOleError : public Exception {
  public:
    using Exception::Exception;
};

#ifdef _WIN32
// A failing COM call that the player required; carries the result code.
class EOleSysError : public EOleError {
  public:
    explicit EOleSysError(HRESULT code);
    EOleSysError(const std::string& message, HRESULT code) : EOleError(message), code_(code) {}
    HRESULT ErrorCode() const { return code_; }

  private:
    HRESULT code_;
};

// Raises EOleSysError when the result is a failure.
inline void OleCheck(HRESULT result) {
    if (FAILED(result)) throw EOleSysError(result);
}

// The system's text for an error code, without the trailing line break.
std::string SystemErrorMessage(DWORD code);

// Raises an Exception with the system's text for GetLastError().
[[noreturn]] void RaiseLastOSError();
#endif

}  // namespace tessaly
