// The exception barrier at the edge of COM methods and replacement functions,
// and the one helper for places where an error is deliberately let go.
#pragma once

#include <windows.h>

#include <new>

#include "base/errors.h"

namespace tessaly {

// The HRESULT that the exception being handled stands for: an OLE error's own
// code, E_OUTOFMEMORY for a failed allocation, Failure for anything else. Only
// inside a catch handler.
inline HRESULT CurrentExceptionHResult(HRESULT Failure) noexcept {
    try {
        throw;
    } catch (const EOleSysError& Error) {
        return Error.ErrorCode();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return Failure;
    }
}

// Runs Body and returns its result; any exception gives Failure instead.
template <typename Result, typename Body>
Result Barrier(Result Failure, Body&& Function) noexcept {
    try {
        return Function();
    } catch (...) {
        return Failure;
    }
}

// The same for a replacement of a system function that reports its failures
// through the thread's last error: a failure also sets it to Error.
template <typename Result, typename Body>
Result BarrierWithLastError(Result Failure, DWORD Error, Body&& Function) noexcept {
    try {
        return Function();
    } catch (...) {
        SetLastError(Error);
        return Failure;
    }
}

// For a COM method: the exception's HRESULT (CurrentExceptionHResult), Failure
// for an exception that carries none.
template <typename Body>
HRESULT ComBarrier(Body&& Function, HRESULT Failure = E_FAIL) noexcept {
    try {
        return Function();
    } catch (...) {
        return CurrentExceptionHResult(Failure);
    }
}

// Runs Body where a failure has nowhere to go and changes nothing the caller
// relies on; Reason says why at the call, for the reader.
template <typename Body>
void IgnoreFailure([[maybe_unused]] const char* Reason, Body&& Function) noexcept {
    try {
        Function();
    } catch (...) {
        // Reason holds: the caller carries on as if Body had done nothing.
    }
}

}  // namespace tessaly
