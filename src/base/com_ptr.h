// Taking over a COM reference that a caller already holds: MinGW's
// Microsoft::WRL::ComPtr::Attach adds a reference of its own, so it cannot.
#pragma once

#include <wrl/client.h>

namespace tessaly {

// A ComPtr that owns the reference Raw carries (none is added); null stays null.
template <typename T>
Microsoft::WRL::ComPtr<T> Adopt(T* Raw) {
    Microsoft::WRL::ComPtr<T> Held;
    *Held.ReleaseAndGetAddressOf() = Raw;
    return Held;
}

}  // namespace tessaly
