/*
 * Checks the player's URL moniker replacement, MyCreateURLMoniker, against the system's urlmon
 * monikers that the content manager holds, and checks the forwarding bind-status callback that
 * stands in front of a previous callback. For each URL the tests build a moniker both ways and
 * compare display names, hashes, class IDs and equality. They then swap in a failing system
 * CreateURLMoniker and expect every forwarded call to fail and clear its out slots. A full request
 * made through RequestURL has a streaming thread write into the handled resource while the main
 * thread pumps messages, and the test checks the order of callback calls and the reference counts.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/errors.h"
#include "base/handles.h"
#include "base/thread.h"
#include "content/content_test.h"
#include "content/fakes.h"
#include "content/request.h"
#include "isolation/moniker_hooks.h"

using Microsoft::WRL::ComPtr;
using Strings = std::vector<std::string>;

namespace tessaly::test {
namespace {

using MonikerTest = ContentTest;

// Asks for the name with a fresh bind context and no left moniker, copies it and frees the
// COM-allocated buffer. A null name gives an empty string, and a failing call is only recorded by
// EXPECT_EQ, so the test carries on.
std::wstring DisplayName(IMoniker* Moniker) {
    ComPtr<IBindCtx> Context;
    CreateBindCtx(0, &Context);
    LPOLESTR Name = nullptr;
    EXPECT_EQ(S_OK, Moniker->GetDisplayName(Context.Get(), nullptr, &Name));
    std::wstring Result = Name != nullptr ? Name : L"";
    CoTaskMemFree(Name);
    return Result;
}

// The list includes schemes other than HTTP, and each URL is built both ways so every answer can
// be matched against the system moniker's for that URL.
TEST_F(MonikerTest, EveryURLGetsAPlayerMonikerThatAnswersLikeTheSystemOne) {
    for (const wchar_t* Url : {L"http://localhost/Page3.swf", L"https://example.invalid/a?b=c", L"file:///C:/x/y.swf",
                               L"about:blank", L"ftp://host/file"}) {
        ComPtr<IMoniker> Ours;
        ComPtr<IMoniker> System;
        ASSERT_EQ(S_OK, MyCreateURLMoniker(nullptr, Url, &Ours)) << Narrow(Url);
        ASSERT_EQ(S_OK, contentManager_->SystemURLMonikers().CreateURLMoniker(nullptr, Url, &System)) << Narrow(Url);
        ComPtr<IBinding> Binding;
        EXPECT_EQ(S_OK, Ours.As(&Binding)) << Narrow(Url);  // only the player's moniker is a binding
        EXPECT_EQ(DisplayName(System.Get()), DisplayName(Ours.Get())) << Narrow(Url);
        // Different starting values keep the comparison below from passing when neither Hash call
        // writes its slot.
        DWORD OurHash = 1;
        DWORD SystemHash = 2;
        // The HRESULTs are compared as well as the values, so a failure must be the same failure
        // on both sides.
        EXPECT_EQ(System->Hash(&SystemHash), Ours->Hash(&OurHash));
        EXPECT_EQ(SystemHash, OurHash);
        CLSID OurClass{};
        CLSID SystemClass{};
        EXPECT_EQ(System->GetClassID(&SystemClass), Ours->GetClassID(&OurClass));
        EXPECT_TRUE(IsEqualCLSID(SystemClass, OurClass));
        // The replacement also calls itself equal to the system moniker it stands beside.
        EXPECT_EQ(S_OK, Ours->IsEqual(System.Get()));
    }
}

TEST_F(MonikerTest, AContextMonikerReachesTheSystemMoniker) {
    ComPtr<IMoniker> Context;
    ASSERT_EQ(S_OK, contentManager_->SystemURLMonikers().CreateURLMoniker(nullptr, L"http://localhost/dir/", &Context));
    ComPtr<IMoniker> Ours;
    ASSERT_EQ(S_OK, MyCreateURLMoniker(Context.Get(), L"page.swf", &Ours));
    EXPECT_EQ(L"http://localhost/dir/page.swf", DisplayName(Ours.Get()));
}

// QueryInterface hides IPersist and IPersistStream but still answers IUnknown and IBinding, and
// each IBinding method tried here returns E_FAIL.
TEST_F(MonikerTest, PersistenceIsRefusedAndBindingFunctionsFail) {
    ComPtr<IMoniker> Moniker;
    ASSERT_EQ(S_OK, MyCreateURLMoniker(nullptr, L"http://localhost/a.swf", &Moniker));
    ComPtr<IPersistStream> PersistStream;
    ComPtr<IPersist> Persist;
    EXPECT_EQ(E_NOINTERFACE, Moniker.As(&PersistStream));
    EXPECT_EQ(E_NOINTERFACE, Moniker.As(&Persist));
    ComPtr<IUnknown> Unknown;
    EXPECT_EQ(S_OK, Moniker.As(&Unknown));
    ComPtr<IBinding> Binding;
    ASSERT_EQ(S_OK, Moniker.As(&Binding));
    LONG Priority = 0;
    CLSID Protocol{};
    DWORD Result = 0;
    LPOLESTR Text = nullptr;
    EXPECT_EQ(E_FAIL, Binding->Abort());
    EXPECT_EQ(E_FAIL, Binding->Suspend());
    EXPECT_EQ(E_FAIL, Binding->Resume());
    EXPECT_EQ(E_FAIL, Binding->SetPriority(1));
    EXPECT_EQ(E_FAIL, Binding->GetPriority(&Priority));
    EXPECT_EQ(E_FAIL, Binding->GetBindResult(&Protocol, &Result, &Text, nullptr));
}

// Stands in for the system CreateURLMoniker: it nulls its out slot and fails with E_OUTOFMEMORY
// every time.
HRESULT WINAPI FailingCreateURLMoniker(IMoniker*, LPCWSTR, IMoniker** Moniker) {
    *Moniker = nullptr;
    return E_OUTOFMEMORY;
}

TEST_F(MonikerTest, WithoutASystemMonikerForwardedFunctionsFailAndOutSlotsAreCleared) {
    // The real function table is kept so it can be put back right after the single creation,
    // before any assertion can return and leave the fixture with the failing table.
    const TSystemURLMonikers Real = contentManager_->SystemURLMonikers();
    TSystemURLMonikers Failing = Real;
    Failing.CreateURLMoniker = FailingCreateURLMoniker;
    contentManager_->SetSystemURLMonikers(Failing);
    ComPtr<IMoniker> Moniker;
    const HRESULT Created = MyCreateURLMoniker(nullptr, L"http://localhost/a.swf", &Moniker);
    contentManager_->SetSystemURLMonikers(Real);
    // Creation still succeeds without a system moniker; only the forwarded calls fail.
    ASSERT_EQ(S_OK, Created);

    // A non-null sentinel lets each check tell that an out slot was written to nullptr rather than
    // left untouched.
    IMoniker* const Garbage = reinterpret_cast<IMoniker*>(static_cast<uintptr_t>(0x10));
    IMoniker* Out = Garbage;
    IMoniker* Left = Garbage;
    EXPECT_EQ(E_FAIL, Moniker->Reduce(nullptr, 0, &Left, &Out));
    EXPECT_EQ(nullptr, Out);
    EXPECT_EQ(Garbage, Left);  // in and out: left as it was
    // The slot is reset to the sentinel before each call, so a nullptr seen afterwards comes from
    // that call alone.
    Out = Garbage;
    EXPECT_EQ(E_FAIL, Moniker->ComposeWith(nullptr, FALSE, &Out));
    EXPECT_EQ(nullptr, Out);
    Out = Garbage;
    EXPECT_EQ(E_FAIL, Moniker->Inverse(&Out));
    EXPECT_EQ(nullptr, Out);
    Out = Garbage;
    EXPECT_EQ(E_FAIL, Moniker->CommonPrefixWith(nullptr, &Out));
    EXPECT_EQ(nullptr, Out);
    Out = Garbage;
    EXPECT_EQ(E_FAIL, Moniker->RelativePathTo(nullptr, &Out));
    EXPECT_EQ(nullptr, Out);
    Out = Garbage;
    ULONG Eaten = 0;
    EXPECT_EQ(E_FAIL, Moniker->ParseDisplayName(nullptr, nullptr, const_cast<LPOLESTR>(L"x"), &Eaten, &Out));
    EXPECT_EQ(nullptr, Out);
    // Enum and GetDisplayName take their own pointer types, so each gets its own sentinel.
    IEnumMoniker* Enumerator = reinterpret_cast<IEnumMoniker*>(static_cast<uintptr_t>(0x10));
    EXPECT_EQ(E_FAIL, Moniker->Enum(TRUE, &Enumerator));
    EXPECT_EQ(nullptr, Enumerator);
    LPOLESTR Name = reinterpret_cast<LPOLESTR>(static_cast<uintptr_t>(0x10));
    DWORD Value = 0;
    CLSID ClassId{};
    ULARGE_INTEGER Size{};
    FILETIME Time{};
    EXPECT_EQ(E_FAIL, Moniker->GetDisplayName(nullptr, nullptr, &Name));
    EXPECT_EQ(nullptr, Name);
    // Calls that have no interface out slot are checked only for E_FAIL.
    EXPECT_EQ(E_FAIL, Moniker->Hash(&Value));
    EXPECT_EQ(E_FAIL, Moniker->IsSystemMoniker(&Value));
    EXPECT_EQ(E_FAIL, Moniker->GetClassID(&ClassId));
    EXPECT_EQ(E_FAIL, Moniker->IsDirty());
    EXPECT_EQ(E_FAIL, Moniker->GetSizeMax(&Size));
    EXPECT_EQ(E_FAIL, Moniker->IsEqual(nullptr));
    EXPECT_EQ(E_FAIL, Moniker->IsRunning(nullptr, nullptr, nullptr));
    EXPECT_EQ(E_FAIL, Moniker->GetTimeOfLastChange(nullptr, nullptr, &Time));
    EXPECT_EQ(E_FAIL, Moniker->Load(nullptr));
    EXPECT_EQ(E_FAIL, Moniker->Save(nullptr, FALSE));
    EXPECT_EQ(E_FAIL, Moniker->BindToObject(nullptr, nullptr, IID_IUnknown, reinterpret_cast<void**>(&Out)));
}

// A null out pointer is refused with E_INVALIDARG, while a null URL is accepted and gives a
// working moniker.
TEST_F(MonikerTest, AMissingURLIsAnEmptyOneAndAMissingOutSlotIsRefused) {
    IMoniker* Out = reinterpret_cast<IMoniker*>(static_cast<uintptr_t>(0x10));
    EXPECT_EQ(E_INVALIDARG, MyCreateURLMoniker(nullptr, L"http://localhost/", nullptr));
    ASSERT_EQ(S_OK, MyCreateURLMoniker(nullptr, nullptr, &Out));
    ComPtr<IMoniker> Moniker;
    // Attach takes over the reference placed in Out without adding another, so the ComPtr releases
    // it when the test ends.
    Moniker.Attach(Out);
    ASSERT_NE(nullptr, Moniker.Get());
    ComPtr<IBinding> Binding;
    EXPECT_EQ(S_OK, Moniker.As(&Binding));
    // Its request reaches the content manager like any other and finds nobody.
    TRecordingCallback Callback;
    ComPtr<IBindCtx> Context;
    ASSERT_EQ(S_OK, CreateBindCtx(0, &Context));
    ASSERT_EQ(S_OK, RegisterBindStatusCallback(Context.Get(), &Callback, nullptr, 0));
    IStream* Stream = reinterpret_cast<IStream*>(static_cast<uintptr_t>(0x10));
    // No handler serves the empty URL, so the bind fails with MK_E_NOSTORAGE and the stream slot,
    // seeded with the sentinel, comes back null.
    EXPECT_EQ(MK_E_NOSTORAGE,
              Moniker->BindToStorage(Context.Get(), nullptr, IID_IStream, reinterpret_cast<void**>(&Stream)));
    EXPECT_EQ(nullptr, Stream);
}

// The control's own start-up order: it registers its download as the
// callback, binds, lets go of the bind context and the moniker, and may drop
// its own reference to the download (a cancelled or replaced load) before the
// first chunk arrives from a streaming thread. From the answered bind to the
// end of the request the chain holds a reference of its own, every call
// reaches the download on the main thread, and the end releases it.
TEST_F(MonikerTest, TheRequestKeepsThePreviousCallbackUntilItEndsWhateverItsOwnerDoes) {
    // These bytes are 15 long, which is the 15 in the expected OnDataAvailable record.
    const std::vector<uint8_t> Movie = Bytes("FWS movie bytes");
    // A manual-reset event, created unsignalled, holds the streaming thread back until the request
    // is set up and the counts are checked.
    UniqueKernelHandle Go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(Go);
    std::unique_ptr<TStream> Writer;
    // The handler takes ownership of the offered stream and marks it handled, so the test can
    // write into it later from another thread.
    SetGlobalResourceHandler([&](const std::wstring&, std::unique_ptr<TStream>& Stream, bool& Handled) {
        Writer = std::move(Stream);
        Handled = true;
    });
    TRecordingCallback Download(true);
    // The bind answers asynchronously, and by then the handler has already run, so Writer is set.
    ASSERT_EQ(MK_S_ASYNCHRONOUS, RequestURL(L"http://localhost/MAINMOVIE.SWF", &Download).Result);
    ASSERT_TRUE(Writer);
    // Bind context and moniker are gone; the control's reference (the fake's
    // own) is the one it may drop now: the other belongs to the request.
    EXPECT_EQ(2, Download.References());
    // Nothing reaches the download before bytes arrive.
    EXPECT_TRUE(Download.Calls().empty());

    // The whole movie goes out in one write, and resetting Writer then lets the stream go, after
    // which the test waits for the stop.
    std::thread Streaming([&] {
        WaitForSingleObject(Go.Get(), INFINITE);
        Writer->Write(Movie.data(), static_cast<int32_t>(Movie.size()));
        Writer.reset();
    });
    SetEvent(Go.Get());
    // Messages are pumped on this thread because the download is called on the main thread; the
    // 10000 bound ends the wait if no stop comes.
    const bool Ended = PumpMessagesUntil([&] { return Download.Stops() > 0; }, 10000);
    // The thread is joined before any assertion, because destroying a joinable std::thread
    // terminates the program.
    Streaming.join();
    ASSERT_TRUE(Ended);
    EXPECT_EQ(Movie, Download.Data());
    // The expected order is the response, the start, one data record for the 15 bytes, and a stop
    // with S_OK.
    EXPECT_EQ((Strings{"OnResponse 200 HTTP/1.1 200 OK\r\nContent-Length: -1\r\n (null) empty-slot",
                       "OnStartBinding 0 no-binding", "OnDataAvailable 5 15 content-stream",
                       "OnStopBinding 0x00000000 no-text"}),
              Download.Calls());
    // Every notification must come on this pumping thread, even though the bytes were written on
    // the streaming one.
    EXPECT_TRUE(Download.AllCallsOn(GetCurrentThreadId()));
    // When the request ends it lets go of its own reference, which leaves only the fake's.
    EXPECT_EQ(1, Download.References());
}

// kernel32 lacks the urlmon functions, so the look-up throws, and its message names
// CreateURLMoniker as the first one missing.
TEST(SystemURLMonikers, AModuleWithoutTheFunctionsIsRefusedWithTheNameOfTheFirstMissing) {
    std::string Message;
    try {
        LookUpSystemURLMonikers(GetModuleHandleW(L"kernel32.dll"));
    } catch (const Exception& Error) {
        Message = Error.what();
    }
    EXPECT_EQ(Message, "GetProcAddress(CreateURLMoniker) failed");
}

TEST(ForwardingCallback, ForwardsEveryNotificationAndFurtherInterfacesToThePreviousCallback) {
    TRecordingCallback Previous(true);
    {
        // The scope ends the forwarder's life before the final counts are read.
        ComPtr<TMyBindStatusCallback> Forwarding(new TMyBindStatusCallback());
        Forwarding->Previous = &Previous;
        ComPtr<IHttpNegotiate> Negotiate;
        // Interfaces the forwarder lacks are answered by the previous callback, so the pointer
        // handed out is Previous's own IHttpNegotiate.
        ASSERT_EQ(S_OK, Forwarding.As(&Negotiate));
        EXPECT_EQ(static_cast<IHttpNegotiate*>(&Previous), Negotiate.Get());
        ComPtr<IBindStatusCallback> Self;
        ASSERT_EQ(S_OK, Forwarding.As(&Self));
        // IBindStatusCallback, by contrast, is the forwarder itself.
        EXPECT_EQ(static_cast<IBindStatusCallback*>(Forwarding.Get()), Self.Get());

        EXPECT_EQ(S_OK, Forwarding->OnStartBinding(0, nullptr));
        BINDINFO Info{};
        Info.cbSize = sizeof Info;
        DWORD Flags = 0;
        EXPECT_EQ(S_OK, Forwarding->GetBindInfo(&Flags, &Info));
        // The flags come back as the previous callback's BindFlags.
        EXPECT_EQ(Previous.BindFlags, Flags);
        // The previous callback's result is passed back unchanged, here E_ABORT.
        Previous.DataResult = E_ABORT;
        EXPECT_EQ(E_ABORT, Forwarding->OnDataAvailable(5, 0, nullptr, nullptr));
        EXPECT_EQ(S_OK, Forwarding->OnStopBinding(S_OK, nullptr));
    }
    EXPECT_EQ((Strings{"OnStartBinding 0 no-binding", "GetBindInfo", "OnDataAvailable 5 0",
                       "OnStopBinding 0x00000000 no-text"}),
              Previous.Calls());
    // Only the fake's own reference is left once the forwarder is gone.
    EXPECT_EQ(1, Previous.References());
}

// With Previous left unset, no further interface is offered and every notification returns
// E_NOTIMPL.
TEST(ForwardingCallback, WithoutAPreviousCallbackAnswersOnlyItself) {
    ComPtr<TMyBindStatusCallback> Forwarding(new TMyBindStatusCallback());
    ComPtr<IHttpNegotiate> Negotiate;
    EXPECT_EQ(E_NOINTERFACE, Forwarding.As(&Negotiate));
    LONG Priority = 0;
    BINDINFO Info{};
    DWORD Flags = 0;
    EXPECT_EQ(E_NOTIMPL, Forwarding->OnStartBinding(0, nullptr));
    EXPECT_EQ(E_NOTIMPL, Forwarding->GetPriority(&Priority));
    EXPECT_EQ(E_NOTIMPL, Forwarding->OnLowResource(0));
    EXPECT_EQ(E_NOTIMPL, Forwarding->OnProgress(0, 0, 0, nullptr));
    EXPECT_EQ(E_NOTIMPL, Forwarding->OnStopBinding(S_OK, nullptr));
    EXPECT_EQ(E_NOTIMPL, Forwarding->GetBindInfo(&Flags, &Info));
    EXPECT_EQ(E_NOTIMPL, Forwarding->OnDataAvailable(5, 0, nullptr, nullptr));
    EXPECT_EQ(E_NOTIMPL, Forwarding->OnObjectAvailable(IID_IUnknown, nullptr));
}

}  // namespace
}  // namespace tessaly::test
