// COM references: taking over one a caller already holds, and asking an object
// for another interface, where the helper's name says whether it may fail.
#pragma once

#include <wrl/client.h>

#include "base/errors.h"

namespace tessaly {

// A ComPtr that owns the reference Raw carries (none is added); null stays
// null. MinGW's Microsoft::WRL::ComPtr::Attach adds a reference of its own, so
// it cannot serve here.
template <typename T>
Microsoft::WRL::ComPtr<T> Adopt(T* Raw) {
    Microsoft::WRL::ComPtr<T> Held;
    *Held.ReleaseAndGetAddressOf() = Raw;
    return Held;
}

// Object's interface Iid, or null when Object is null or does not answer it:
// for an interface the caller can do without.
template <typename T>
Microsoft::WRL::ComPtr<T> QueryOptional(IUnknown* Object, REFIID Iid) noexcept {
    Microsoft::WRL::ComPtr<T> Result;
    if (Object == nullptr) return Result;
    if (FAILED(Object->QueryInterface(Iid, reinterpret_cast<void**>(Result.GetAddressOf())))) Result.Reset();
    return Result;
}

// Object's interface Iid, never null: raises EOleSysError with the query's
// failure, or E_NOINTERFACE when a query that succeeded gave no pointer.
template <typename T>
Microsoft::WRL::ComPtr<T> QueryRequired(IUnknown* Object, REFIID Iid) {
    if (Object == nullptr) throw EOleSysError(E_POINTER);
    Microsoft::WRL::ComPtr<T> Result;
    OleCheck(Object->QueryInterface(Iid, reinterpret_cast<void**>(Result.GetAddressOf())));
    if (!Result) throw EOleSysError(E_NOINTERFACE);
    return Result;
}

}  // namespace tessaly
