// The exception barrier at the edge of COM methods and replacement functions,
// and the one helper for places where an error is deliberately let go.
#pragma once

#include <windows.h>

#include <new>

#include "base/errors.h"

namespace tessaly {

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

// For a COM method: E_OUTOFMEMORY when an allocation failed, Failure for any
// other exception.
template <typename Body>
HRESULT ComBarrier(Body&& Function, HRESULT Failure = E_FAIL) noexcept {
    try {
        return Function();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return Failure;
    }
}

// For a method of the player control's site: an OLE error raised inside
// answers with its own code (the control's request failed for that reason),
// any other exception with E_FAIL.
template <typename Body>
HRESULT OleErrorBarrier(Body&& Function) noexcept {
    try {
        return Function();
    } catch (const EOleSysError& Error) {
        return Error.ErrorCode();
    } catch (...) {
        return E_FAIL;
    }
}

// For a method whose caller must get its normal answer even when the work
// fails: an exception goes to OnException (which must not throw) and the
// caller gets Normal all the same.
template <typename Handler, typename Body>
HRESULT ForwardingBarrier(HRESULT Normal, Handler&& OnException, Body&& Function) noexcept {
    try {
        Function();
    } catch (...) {
        OnException();
    }
    return Normal;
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
