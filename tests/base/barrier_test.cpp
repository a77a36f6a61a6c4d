/*
 * Checks the exception barriers and the COM query helpers. Each barrier runs a body and turns
 * whatever it raises into a return value, so each barrier test loops over kThrownCases, one body
 * per kind of exception, and compares that value with the table. TCountedObject counts its
 * references so that QueryOptional and QueryRequired can be seen to leave the count as they found
 * it.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/barrier.h"
#include "base/com_ptr.h"

namespace tessaly {
namespace {

// Differs from E_FAIL and E_OUTOFMEMORY, so a ComAnswer of kFailure shows that ComBarrier answered
// the caller's value and not one of its own.
constexpr HRESULT kFailure = E_UNEXPECTED;

// Each kind of exception a body may raise, with what each barrier that maps
// exceptions answers for it.
struct TThrownCase {
    const char* Name;
    void (*Throw)();
    HRESULT ComAnswer;
    HRESULT OleErrorAnswer;
};

// Only an EOleSysError makes OleErrorBarrier answer the code it carries, and only bad_alloc makes
// ComBarrier answer E_OUTOFMEMORY; everything else, down to a thrown int, answers kFailure and
// E_FAIL. The lambdas capture nothing, so they convert to the plain pointer Throw.
const TThrownCase kThrownCases[] = {
    {"OLE error", [] { throw EOleSysError(E_ACCESSDENIED); }, kFailure, E_ACCESSDENIED},
    {"failed allocation", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY, E_FAIL},
    {"player exception", [] { throw Exception("raised"); }, kFailure, E_FAIL},
    {"library exception", [] { throw std::runtime_error("raised"); }, kFailure, E_FAIL},
    {"not an exception class", [] { throw 7; }, kFailure, E_FAIL},
};

TEST(Barrier, ComAndOleErrorBarriersAnswerTheirHResults) {
    for (const TThrownCase& Case : kThrownCases) {
        SCOPED_TRACE(Case.Name);
        auto Raise = [&]() -> HRESULT {
            Case.Throw();
            return S_OK;
        };
        EXPECT_EQ(ComBarrier(Raise, kFailure), Case.ComAnswer);
        EXPECT_EQ(OleErrorBarrier(Raise), Case.OleErrorAnswer);
    }
    EXPECT_EQ(ComBarrier([] { return S_FALSE; }), S_FALSE);
    // Without a failure argument, a body's own HRESULT passes through and an exception answers
    // E_FAIL.
    EXPECT_EQ(ComBarrier([]() -> HRESULT { throw Exception("raised"); }), E_FAIL);
    EXPECT_EQ(OleErrorBarrier([] { return S_FALSE; }), S_FALSE);
}

TEST(Barrier, ForwardingBarrierHandsTheExceptionOnAndAnswersNormally) {
    for (const TThrownCase& Case : kThrownCases) {
        SCOPED_TRACE(Case.Name);
        int Forwarded = 0;
        EXPECT_EQ(ForwardingBarrier(
                      S_FALSE, [&] { ++Forwarded; }, [&] { Case.Throw(); }),
                  S_FALSE);
        // The callback ran once for the exception, and the barrier still answered the S_FALSE it
        // was given.
        EXPECT_EQ(Forwarded, 1);
    }
    int Forwarded = 0;
    EXPECT_EQ(ForwardingBarrier(
                  S_OK, [&] { ++Forwarded; }, [] {}),
              S_OK);
    // A body that returns normally gets the given value back, and the callback is not called.
    EXPECT_EQ(Forwarded, 0);
}

TEST(Barrier, PlainBarriersAnswerTheirFailureValue) {
    for (const TThrownCase& Case : kThrownCases) {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(Barrier<int>(-1,
                               [&] {
                                   Case.Throw();
                                   return 5;
                               }),
                  -1);
        // Cleared first, so the check below shows that the barrier set ERROR_READ_FAULT itself.
        SetLastError(NO_ERROR);
        EXPECT_EQ(BarrierWithLastError<int>(-1, ERROR_READ_FAULT,
                                            [&] {
                                                Case.Throw();
                                                return 5;
                                            }),
                  -1);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_READ_FAULT));
    }
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(BarrierWithLastError<int>(-1, ERROR_READ_FAULT, [] { return 5; }), 5);
    // On success the body's result comes back and the last error stays as the caller set it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(Barrier, IgnoreFailureRunsTheBodyAndLetsItsErrorGo) {
    for (const TThrownCase& Case : kThrownCases) {
        SCOPED_TRACE(Case.Name);
        int Reached = 0;
        IgnoreFailure("the test throws on purpose", [&] {
            ++Reached;
            Case.Throw();
            ++Reached;
        });
        // The body ran up to the throw and no further, and the exception did not leave
        // IgnoreFailure.
        EXPECT_EQ(Reached, 1);
    }
}

// An object that answers IUnknown only, or also IStream when asked to, and
// counts its references so that a leak or an extra release fails the test.
class TCountedObject final : public IUnknown {
  public:
    // Refuse denies IStream, Succeed hands out this object, and SucceedWithoutPointer answers S_OK
    // with a null pointer, which the helpers must treat as a refusal.
    enum class TAnswer { Refuse, Succeed, SucceedWithoutPointer };

    explicit TCountedObject(TAnswer Answer) : answer_(Answer) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Object) override {
        *Object = nullptr;
        if (IsEqualIID(Iid, IID_IUnknown)) {
            *Object = static_cast<IUnknown*>(this);
        } else if (IsEqualIID(Iid, IID_IStream) && answer_ == TAnswer::Succeed) {
            *Object = static_cast<IUnknown*>(this);
        } else if (IsEqualIID(Iid, IID_IStream) && answer_ == TAnswer::SucceedWithoutPointer) {
            return S_OK;
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refCount_); }
    // Never deletes: the object lives on the test's stack, and its count only has to be compared.
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refCount_); }
    LONG RefCount() const { return refCount_; }

  private:
    TAnswer answer_;
    LONG refCount_ = 1;
};

TEST(ComQuery, OptionalGivesNullAndRequiredRaisesWhenRefused) {
    struct TCase {
        TCountedObject::TAnswer Answer;
        bool Found;
        HRESULT Raised;
    };
    const TCase Cases[] = {
        {TCountedObject::TAnswer::Succeed, true, S_OK},
        {TCountedObject::TAnswer::Refuse, false, E_NOINTERFACE},
        {TCountedObject::TAnswer::SucceedWithoutPointer, false, E_NOINTERFACE},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(static_cast<int>(Case.Answer));
        TCountedObject Object(Case.Answer);
        {
            const auto Optional = QueryOptional<IStream>(&Object, IID_IStream);
            EXPECT_EQ(Optional != nullptr, Case.Found);
            // While Optional is held the count is 2, one added by the successful query; it drops
            // back when Optional leaves this block.
            EXPECT_EQ(Object.RefCount(), Case.Found ? 2 : 1);
        }
        try {
            const auto Required = QueryRequired<IStream>(&Object, IID_IStream);
            EXPECT_TRUE(Case.Found);
            EXPECT_NE(Required, nullptr);
        } catch (const EOleSysError& Error) {
            EXPECT_FALSE(Case.Found);
            EXPECT_EQ(Error.ErrorCode(), Case.Raised);
        }
        // Back to 1 whether IStream was found, refused or raised for: nothing leaked and nothing
        // was released twice.
        EXPECT_EQ(Object.RefCount(), 1);
    }
    EXPECT_EQ(QueryOptional<IStream>(nullptr, IID_IStream), nullptr);
    EXPECT_THROW(QueryRequired<IStream>(nullptr, IID_IStream), EOleSysError);
}

}  // namespace
}  // namespace tessaly
