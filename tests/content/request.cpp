#include "content/request.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "isolation/moniker_hooks.h"

using Microsoft::WRL::ComPtr;

namespace tessaly::test {

TRequestResult RequestURL(const std::wstring& URL, IBindStatusCallback* Callback) {
    TRequestResult request;
    ComPtr<IBindCtx> context;
    EXPECT_EQ(S_OK, CreateBindCtx(0, &context));
    EXPECT_EQ(S_OK, RegisterBindStatusCallback(context.Get(), Callback, nullptr, 0));
    ComPtr<IMoniker> moniker;
    EXPECT_EQ(S_OK, MyCreateURLMoniker(nullptr, URL.c_str(), &moniker));
    if (!moniker) return request;
    request.Result = moniker->BindToStorage(context.Get(), nullptr, IID_IStream,
                                            reinterpret_cast<void**>(request.Object.GetAddressOf()));
    return request;
}

std::wstring FileURL(const std::wstring& Path) {
    std::wstring url = L"file:///" + Path;
    for (auto& c : url) {
        if (c == L'\\') c = L'/';
    }
    return url;
}

}  // namespace tessaly::test
