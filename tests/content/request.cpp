/*
 * Builds one URL request through the CreateURLMoniker replacement for tests, and turns Windows
 * paths into file: URLs.
 */
#include "content/request.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "isolation/moniker_hooks.h"

using Microsoft::WRL::ComPtr;

namespace tessaly::test {

// Each step is checked with EXPECT rather than ASSERT so the helper can return a value; if no
// moniker is made, Result keeps its default of E_UNEXPECTED.
TRequestResult RequestURL(const std::wstring& URL, IBindStatusCallback* Callback) {
    TRequestResult Request;
    ComPtr<IBindCtx> Context;
    EXPECT_EQ(S_OK, CreateBindCtx(0, &Context));
    EXPECT_EQ(S_OK, RegisterBindStatusCallback(Context.Get(), Callback, nullptr, 0));
    ComPtr<IMoniker> Moniker;
    EXPECT_EQ(S_OK, MyCreateURLMoniker(nullptr, URL.c_str(), &Moniker));
    if (!Moniker) return Request;
    Request.Result = Moniker->BindToStorage(Context.Get(), nullptr, IID_IStream,
                                            reinterpret_cast<void**>(Request.Object.GetAddressOf()));
    return Request;
}

std::wstring FileURL(const std::wstring& Path) {
    std::wstring Url = L"file:///" + Path;
    for (auto& C : Url) {
        if (C == L'\\') C = L'/';
    }
    return Url;
}

}  // namespace tessaly::test
