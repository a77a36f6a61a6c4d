// The exception barrier at the edge of COM methods and replacement functions:
// no exception leaves either; each becomes the function's failure value.
#pragma once

#include <windows.h>

#include <new>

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

}  // namespace tessaly
