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
    explicit Exception(const std::string& Message) : std::runtime_error(Message) {}
};

// A stream could not supply the bytes a caller required.
class EReadError : public Exception {
  public:
    explicit EReadError(const std::string& Message = "Stream read error") : Exception(Message) {}
};

// A stream could not take the bytes a caller wrote.
class EWriteError : public Exception {
  public:
    explicit EWriteError(const std::string& Message = "Stream write error") : Exception(Message) {}
};

// A file could not be opened; the message names the file and the system's reason.
class EFOpenError : public Exception {
  public:
    using Exception::Exception;
};

// A value was outside the range an operation accepts.
class ERangeError : public Exception {
  public:
    explicit ERangeError(const std::string& Message = "Range check error") : Exception(Message) {}
};

class EOleError : public Exception {
  public:
    using Exception::Exception;
};

#ifdef _WIN32
// A failing COM call that the player required; carries the result code.
class EOleSysError : public EOleError {
  public:
    explicit EOleSysError(HRESULT Code);
    EOleSysError(const std::string& Message, HRESULT Code) : EOleError(Message), code_(Code) {}
    HRESULT ErrorCode() const { return code_; }

  private:
    HRESULT code_;
};

// Raises EOleSysError when the result is a failure.
inline void OleCheck(HRESULT Result) {
    if (FAILED(Result)) throw EOleSysError(Result);
}

// The system's text for an error code, without the trailing line break.
std::string SystemErrorMessage(DWORD Code);

// Raises an Exception with the system's text for GetLastError().
[[noreturn]] void RaiseLastOSError();
#endif

}  // namespace tessaly
