#include <gtest/gtest.h>

#include "base/errors.h"
#include "content/content_test.h"
#include "content/fakes.h"
#include "isolation/moniker_hooks.h"

using Microsoft::WRL::ComPtr;
using Strings = std::vector<std::string>;

namespace tessaly::test {
namespace {

using MonikerTest = ContentTest;

std::wstring DisplayName(IMoniker* Moniker) {
    ComPtr<IBindCtx> context;
    CreateBindCtx(0, &context);
    LPOLESTR name = nullptr;
    EXPECT_EQ(S_OK, Moniker->GetDisplayName(context.Get(), nullptr, &name));
    std::wstring result = name != nullptr ? name : L"";
    CoTaskMemFree(name);
    return result;
}

TEST_F(MonikerTest, EveryURLGetsAPlayerMonikerThatAnswersLikeTheSystemOne) {
    for (const wchar_t* url : {L"http://localhost/Page3.swf", L"https://example.invalid/a?b=c", L"file:///C:/x/y.swf",
                               L"about:blank", L"ftp://host/file"}) {
        ComPtr<IMoniker> ours;
        ComPtr<IMoniker> system;
        ASSERT_EQ(S_OK, MyCreateURLMoniker(nullptr, url, &ours)) << Narrow(url);
        ASSERT_EQ(S_OK, ContentManager->SystemURLMonikers().CreateURLMoniker(nullptr, url, &system)) << Narrow(url);
        ComPtr<IBinding> binding;
        EXPECT_EQ(S_OK, ours.As(&binding)) << Narrow(url);  // only the player's moniker is a binding
        EXPECT_EQ(DisplayName(system.Get()), DisplayName(ours.Get())) << Narrow(url);
        DWORD ourHash = 1;
        DWORD systemHash = 2;
        EXPECT_EQ(system->Hash(&systemHash), ours->Hash(&ourHash));
        EXPECT_EQ(systemHash, ourHash);
        CLSID ourClass{};
        CLSID systemClass{};
        EXPECT_EQ(system->GetClassID(&systemClass), ours->GetClassID(&ourClass));
        EXPECT_TRUE(IsEqualCLSID(systemClass, ourClass));
        EXPECT_EQ(S_OK, ours->IsEqual(system.Get()));
    }
}

TEST_F(MonikerTest, AContextMonikerReachesTheSystemMoniker) {
    ComPtr<IMoniker> context;
    ASSERT_EQ(S_OK, ContentManager->SystemURLMonikers().CreateURLMoniker(nullptr, L"http://localhost/dir/", &context));
    ComPtr<IMoniker> ours;
    ASSERT_EQ(S_OK, MyCreateURLMoniker(context.Get(), L"page.swf", &ours));
    EXPECT_EQ(L"http://localhost/dir/page.swf", DisplayName(ours.Get()));
}

TEST_F(MonikerTest, PersistenceIsRefusedAndBindingFunctionsFail) {
    ComPtr<IMoniker> moniker;
    ASSERT_EQ(S_OK, MyCreateURLMoniker(nullptr, L"http://localhost/a.swf", &moniker));
    ComPtr<IPersistStream> persistStream;
    ComPtr<IPersist> persist;
    EXPECT_EQ(E_NOINTERFACE, moniker.As(&persistStream));
    EXPECT_EQ(E_NOINTERFACE, moniker.As(&persist));
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(S_OK, moniker.As(&unknown));
    ComPtr<IBinding> binding;
    ASSERT_EQ(S_OK, moniker.As(&binding));
    LONG priority = 0;
    CLSID protocol{};
    DWORD result = 0;
    LPOLESTR text = nullptr;
    EXPECT_EQ(E_FAIL, binding->Abort());
    EXPECT_EQ(E_FAIL, binding->Suspend());
    EXPECT_EQ(E_FAIL, binding->Resume());
    EXPECT_EQ(E_FAIL, binding->SetPriority(1));
    EXPECT_EQ(E_FAIL, binding->GetPriority(&priority));
    EXPECT_EQ(E_FAIL, binding->GetBindResult(&protocol, &result, &text, nullptr));
}

HRESULT WINAPI FailingCreateURLMoniker(IMoniker*, LPCWSTR, IMoniker** Moniker) {
    *Moniker = nullptr;
    return E_OUTOFMEMORY;
}

TEST_F(MonikerTest, WithoutASystemMonikerForwardedFunctionsFailAndOutSlotsAreCleared) {
    const TSystemURLMonikers real = ContentManager->SystemURLMonikers();
    TSystemURLMonikers failing = real;
    failing.CreateURLMoniker = FailingCreateURLMoniker;
    ContentManager->SetSystemURLMonikers(failing);
    ComPtr<IMoniker> moniker;
    const HRESULT created = MyCreateURLMoniker(nullptr, L"http://localhost/a.swf", &moniker);
    ContentManager->SetSystemURLMonikers(real);
    ASSERT_EQ(S_OK, created);

    IMoniker* const garbage = reinterpret_cast<IMoniker*>(static_cast<uintptr_t>(0x10));
    IMoniker* out = garbage;
    IMoniker* left = garbage;
    EXPECT_EQ(E_FAIL, moniker->Reduce(nullptr, 0, &left, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(garbage, left);  // in and out: left as it was
    out = garbage;
    EXPECT_EQ(E_FAIL, moniker->ComposeWith(nullptr, FALSE, &out));
    EXPECT_EQ(nullptr, out);
    out = garbage;
    EXPECT_EQ(E_FAIL, moniker->Inverse(&out));
    EXPECT_EQ(nullptr, out);
    out = garbage;
    EXPECT_EQ(E_FAIL, moniker->CommonPrefixWith(nullptr, &out));
    EXPECT_EQ(nullptr, out);
    out = garbage;
    EXPECT_EQ(E_FAIL, moniker->RelativePathTo(nullptr, &out));
    EXPECT_EQ(nullptr, out);
    out = garbage;
    ULONG eaten = 0;
    EXPECT_EQ(E_FAIL, moniker->ParseDisplayName(nullptr, nullptr, const_cast<LPOLESTR>(L"x"), &eaten, &out));
    EXPECT_EQ(nullptr, out);
    IEnumMoniker* enumerator = reinterpret_cast<IEnumMoniker*>(static_cast<uintptr_t>(0x10));
    EXPECT_EQ(E_FAIL, moniker->Enum(TRUE, &enumerator));
    EXPECT_EQ(nullptr, enumerator);
    LPOLESTR name = reinterpret_cast<LPOLESTR>(static_cast<uintptr_t>(0x10));
    DWORD value = 0;
    CLSID classId{};
    ULARGE_INTEGER size{};
    FILETIME time{};
    EXPECT_EQ(E_FAIL, moniker->GetDisplayName(nullptr, nullptr, &name));
    EXPECT_EQ(nullptr, name);
    EXPECT_EQ(E_FAIL, moniker->Hash(&value));
    EXPECT_EQ(E_FAIL, moniker->IsSystemMoniker(&value));
    EXPECT_EQ(E_FAIL, moniker->GetClassID(&classId));
    EXPECT_EQ(E_FAIL, moniker->IsDirty());
    EXPECT_EQ(E_FAIL, moniker->GetSizeMax(&size));
    EXPECT_EQ(E_FAIL, moniker->IsEqual(nullptr));
    EXPECT_EQ(E_FAIL, moniker->IsRunning(nullptr, nullptr, nullptr));
    EXPECT_EQ(E_FAIL, moniker->GetTimeOfLastChange(nullptr, nullptr, &time));
    EXPECT_EQ(E_FAIL, moniker->Load(nullptr));
    EXPECT_EQ(E_FAIL, moniker->Save(nullptr, FALSE));
    EXPECT_EQ(E_FAIL, moniker->BindToObject(nullptr, nullptr, IID_IUnknown, reinterpret_cast<void**>(&out)));
}

TEST_F(MonikerTest, AMissingURLIsAnEmptyOneAndAMissingOutSlotIsRefused) {
    IMoniker* out = reinterpret_cast<IMoniker*>(static_cast<uintptr_t>(0x10));
    EXPECT_EQ(E_INVALIDARG, MyCreateURLMoniker(nullptr, L"http://localhost/", nullptr));
    ASSERT_EQ(S_OK, MyCreateURLMoniker(nullptr, nullptr, &out));
    ComPtr<IMoniker> moniker;
    moniker.Attach(out);
    ASSERT_NE(nullptr, moniker.Get());
    ComPtr<IBinding> binding;
    EXPECT_EQ(S_OK, moniker.As(&binding));
    // Its request reaches the content manager like any other and finds nobody.
    TRecordingCallback callback;
    ComPtr<IBindCtx> context;
    ASSERT_EQ(S_OK, CreateBindCtx(0, &context));
    ASSERT_EQ(S_OK, RegisterBindStatusCallback(context.Get(), &callback, nullptr, 0));
    IStream* stream = reinterpret_cast<IStream*>(static_cast<uintptr_t>(0x10));
    EXPECT_EQ(MK_E_NOSTORAGE,
              moniker->BindToStorage(context.Get(), nullptr, IID_IStream, reinterpret_cast<void**>(&stream)));
    EXPECT_EQ(nullptr, stream);
}

TEST(SystemURLMonikers, AModuleWithoutTheFunctionsIsRefusedWithTheNameOfTheFirstMissing) {
    std::string message;
    try {
        LookUpSystemURLMonikers(GetModuleHandleW(L"kernel32.dll"));
    } catch (const Exception& Error) {
        message = Error.what();
    }
    EXPECT_EQ(message, "GetProcAddress(CreateURLMoniker) failed");
}

TEST(ForwardingCallback, ForwardsEveryNotificationAndFurtherInterfacesToThePreviousCallback) {
    TRecordingCallback previous(true);
    {
        ComPtr<TMyBindStatusCallback> forwarding(new TMyBindStatusCallback());
        forwarding->Previous = &previous;
        ComPtr<IHttpNegotiate> negotiate;
        ASSERT_EQ(S_OK, forwarding.As(&negotiate));
        EXPECT_EQ(static_cast<IHttpNegotiate*>(&previous), negotiate.Get());
        ComPtr<IBindStatusCallback> self;
        ASSERT_EQ(S_OK, forwarding.As(&self));
        EXPECT_EQ(static_cast<IBindStatusCallback*>(forwarding.Get()), self.Get());

        EXPECT_EQ(S_OK, forwarding->OnStartBinding(0, nullptr));
        BINDINFO info{};
        info.cbSize = sizeof info;
        DWORD flags = 0;
        EXPECT_EQ(S_OK, forwarding->GetBindInfo(&flags, &info));
        EXPECT_EQ(previous.BindFlags, flags);
        previous.DataResult = E_ABORT;
        EXPECT_EQ(E_ABORT, forwarding->OnDataAvailable(5, 0, nullptr, nullptr));
        EXPECT_EQ(S_OK, forwarding->OnStopBinding(S_OK, nullptr));
    }
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "GetBindInfo", "OnDataAvailable 5 0",
                       "OnStopBinding 0x00000000 no-text"}),
              previous.Calls());
    EXPECT_EQ(1, previous.References());
}

TEST(ForwardingCallback, WithoutAPreviousCallbackAnswersOnlyItself) {
    ComPtr<TMyBindStatusCallback> forwarding(new TMyBindStatusCallback());
    ComPtr<IHttpNegotiate> negotiate;
    EXPECT_EQ(E_NOINTERFACE, forwarding.As(&negotiate));
    LONG priority = 0;
    BINDINFO info{};
    DWORD flags = 0;
    EXPECT_EQ(E_NOTIMPL, forwarding->OnStartBinding(0, nullptr));
    EXPECT_EQ(E_NOTIMPL, forwarding->GetPriority(&priority));
    EXPECT_EQ(E_NOTIMPL, forwarding->OnLowResource(0));
    EXPECT_EQ(E_NOTIMPL, forwarding->OnProgress(0, 0, 0, nullptr));
    EXPECT_EQ(E_NOTIMPL, forwarding->OnStopBinding(S_OK, nullptr));
    EXPECT_EQ(E_NOTIMPL, forwarding->GetBindInfo(&flags, &info));
    EXPECT_EQ(E_NOTIMPL, forwarding->OnDataAvailable(5, 0, nullptr, nullptr));
    EXPECT_EQ(E_NOTIMPL, forwarding->OnObjectAvailable(IID_IUnknown, nullptr));
}

}  // namespace
}  // namespace tessaly::test
