// One URL request made the way the Flash control makes it: a bind context with
// the caller's callback registered by urlmon, a moniker from the
// CreateURLMoniker replacement, and BindToStorage for a stream.
#pragma once

#include <windows.h>
#include <urlmon.h>
#include <wrl/client.h>

#include <string>

namespace tessaly::test {

struct TRequestResult {
    HRESULT Result = E_UNEXPECTED;
    Microsoft::WRL::ComPtr<IUnknown> Object;  // what BindToStorage put in its out slot
};

TRequestResult RequestURL(const std::wstring& URL, IBindStatusCallback* Callback);

// A file: URL for a path.
std::wstring FileURL(const std::wstring& Path);

}  // namespace tessaly::test
