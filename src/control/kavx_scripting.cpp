/*
 * Keeps a stored copy of each Flash property and forwards reads, writes and method calls to the
 * object's IShockwaveFlash interface only when the object's generation (its major version, capped
 * at 8) is in the member's level set. Property accessors trap every failure and fall back on the
 * stored value, while most methods let a failing call raise. Events from the object enter through
 * InvokeEvent, which checks the argument count and types before calling the matching handler with
 * sender_. The IKAVXBase entry points run inside ForwardingBarrier, so exceptions end in
 * HandleEventException, and stream-based movies are handed to the unit's content manager.
 */
#include "control/kavx_scripting.h"

#include <oleauto.h>

#include <algorithm>
#include <new>
#include <utility>

#include "base/barrier.h"
#include "base/com_ptr.h"
#include "base/errors.h"
#include "base/ole_values.h"
#include "content/content_manager.h"
#include "control/unit_access.h"

namespace tessaly {

using Microsoft::WRL::ComPtr;

namespace {

using TLevelSet = uint16_t;

// Sets bit n for each generation n from From to To inclusive; for example LevelRange(3, 8) sets
// bits 3 through 8, which is 8+16+32+64+128+256 = 0x1F8. A uint16_t holds levels up to 15.
constexpr TLevelSet LevelRange(int From, int To) {
    TLevelSet Set = 0;
    for (int Level = From; Level <= To; ++Level) Set |= static_cast<TLevelSet>(1u << Level);
    return Set;
}

// FlashLevel caps the major version here, so every generation from 8 upward uses generation 8's
// sets and interface layout.
constexpr int kTopLevel = 8;
// Most properties and playback methods need generation 3 or later, the variable and
// property-by-target methods need 4 or later, FlashVars, AllowScriptAccess, MovieData and
// TGetPropertyAsNumber need 7 or 8, and CallFunction and SetReturnValue need 8.
constexpr TLevelSet k3To8 = LevelRange(3, 8);
constexpr TLevelSet k4To8 = LevelRange(4, 8);
constexpr TLevelSet k7And8 = LevelRange(7, 8);
constexpr TLevelSet kOnly8 = LevelRange(8, 8);
// SWRemote is missing from generations 3 and 6.
constexpr TLevelSet kSWRemoteLevels = LevelRange(4, 5) | LevelRange(7, 8);
// Stacking is reached only through the generation-5 table, so it is forwarded at level 5 alone.
constexpr TLevelSet kStackingLevels = LevelRange(5, 5);
// Generations whose function table ends before AllowFullScreen.
constexpr TLevelSet kShortTableLevels = LevelRange(4, 5);

// Any nonzero input becomes kWordTrue, so the booleans stored through it take one of two values; 1
// and -1 are stored alike.
WordBool Normalized(WordBool Value) { return Value != 0 ? kWordTrue : kWordFalse; }

// Generations 4 and 5 answer the same interface identifier with their own, shorter table.
IShockwaveFlash4& Generation4(IShockwaveFlash& Flash) { return reinterpret_cast<IShockwaveFlash4&>(Flash); }
IShockwaveFlash5& Generation5(IShockwaveFlash& Flash) { return reinterpret_cast<IShockwaveFlash5&>(Flash); }

// Argument Index of an event (the array holds them last-first) converted to
// Type, a by-reference argument read through its reference. DISP_E_TYPEMISMATCH
// when it cannot be converted.
HRESULT ReadArgument(const DISPPARAMS& Params, UINT Index, VARTYPE Type, TVariant& Value) {
    // Index counts from the end of the argument list. For an event with two arguments, index 1 is
    // the first argument in call order.
    VARIANT* Source = &Params.rgvarg[Index];
    TVariant Direct;
    // A by-reference argument is first copied through its reference into Direct. A null reference
    // is reported as a type mismatch without being read.
    if ((V_VT(Source) & VT_BYREF) != 0) {
        if (V_BYREF(Source) == nullptr || FAILED(VariantCopyInd(Direct.Get(), Source))) return DISP_E_TYPEMISMATCH;
        Source = Direct.Get();
    }
    // Conversion uses the standard variant rules, so a string argument "42" read as VT_I4 yields
    // 42. Every conversion failure is reported as DISP_E_TYPEMISMATCH, whatever its own code.
    if (FAILED(VariantChangeType(Value.Get(), Source, 0, Type))) return DISP_E_TYPEMISMATCH;
    return S_OK;
}

HRESULT ReadInteger(const DISPPARAMS& Params, UINT Index, int32_t& Value) {
    TVariant Converted;
    HRESULT Result = ReadArgument(Params, Index, VT_I4, Converted);
    // Value is written only on success, so the caller's default survives a failed read.
    if (SUCCEEDED(Result)) Value = V_I4(Converted.Get());
    return Result;
}

// A string argument up to its first NUL; a null string reads as empty.
HRESULT ReadString(const DISPPARAMS& Params, UINT Index, std::wstring& Value) {
    TVariant Converted;
    HRESULT Result = ReadArgument(Params, Index, VT_BSTR, Converted);
    if (FAILED(Result)) return Result;
    BSTR Text = V_BSTR(Converted.Get());
    // The copy takes the whole BSTR length from SysStringLen, which can include embedded NULs. The
    // next step then cuts the text at the first one, so L"ab\0cd" reads as L"ab".
    Value.assign(Text != nullptr ? Text : L"", Text != nullptr ? SysStringLen(Text) : 0);
    // find answers npos when there is no NUL. min turns that into erase(size()), which removes
    // nothing.
    Value.erase(std::min(Value.find(L'\0'), Value.size()));
    return S_OK;
}

// DISP_E_BADPARAMCOUNT unless Params holds exactly Count readable arguments.
HRESULT CheckCount(const DISPPARAMS* Params, UINT Count) {
    // A null argument array is accepted only when no arguments are expected.
    if (Params == nullptr || Params->cArgs != Count || (Count > 0 && Params->rgvarg == nullptr))
        return DISP_E_BADPARAMCOUNT;
    return S_OK;
}

}  // namespace

// sender_ is a reference, so Sender must outlive this object. Every event handler receives it as
// its sender.
TKAVXScripting::TKAVXScripting(TObject& Sender) : sender_(Sender) {}

TKAVXScripting::~TKAVXScripting() = default;

// Other generation checks use the Flash object, but AllowFullscreen also compares against this
// module version.
int32_t TKAVXScripting::ModuleVersion() const { return ActiveModuleVersion(); }

// This definition answers false, so the design-mode branches of GetPlaying and SetPlaying are not
// taken through it.
bool TKAVXScripting::DesignMode() const { return false; }

// ForwardEventException ends here, so an exception trapped in an event or an IKAVXBase entry point
// is dropped by this definition.
void TKAVXScripting::HandleEventException(std::exception_ptr) {}

// ---- generation ----

int32_t TKAVXScripting::FlashMajorVersion() const {
    // Without an object the answer is -1, which makes FlashLevel -1. MatchLevel then never
    // matches, since its loop starts at 0, and FlashVersion, which would throw through Flash(), is
    // not called.
    if (ScriptedObject() == nullptr) return -1;
    return FlashMajorOf(FlashVersion());
}

// A major version of 11 gives level 8, and -1 stays -1.
int32_t TKAVXScripting::FlashLevel() const { return std::min(FlashMajorVersion(), kTopLevel); }

// Answers the current level when its bit is in Levels, otherwise -1. FlashLevel is evaluated again
// for each set bit the loop reaches, and each evaluation queries the object's version. With k3To8
// at level 5, bits 3, 4 and 5 are checked, which makes three queries.
int32_t TKAVXScripting::MatchLevel(TLevels Levels) const {
    for (int32_t Level = 0; Level <= kTopLevel; ++Level) {
        if ((Levels & (1u << Level)) != 0 && FlashLevel() == Level) return Level;
    }
    return -1;
}

// Each call queries a fresh IShockwaveFlash reference, and the ComPtr releases it when the
// caller's copy goes. Without an object it throws OLE_E_BLANK instead of querying.
ComPtr<IShockwaveFlash> TKAVXScripting::Flash() const {
    IOleObject* Object = ScriptedObject();
    if (Object == nullptr) throw EOleSysError(OLE_E_BLANK);
    return QueryRequired<IShockwaveFlash>(Object, kIidIShockwaveFlash);
}

// ---- property plumbing ----
// Reads and writes trap every error: the caller sees the stored value (a
// string: the empty string once the Flash control was asked).

template <typename Value, typename Get>
Value TKAVXScripting::ReadValue(Value Stored, TLevels Levels, Get Read) const {
    // Stored is taken by value, so a successful read returns the object's answer without updating
    // the field. Without an object, outside the level set, or on any failure, the caller gets the
    // stored value.
    Value Result = Stored;
    if (ScriptedObject() == nullptr) return Result;
    IgnoreFailure("a property read answers the stored value when the Flash control cannot", [&] {
        if (MatchLevel(Levels) >= 0) {
            auto Object = Flash();
            // The read writes into a copy seeded with the current result. A read that fails after
            // writing partway therefore leaves Result as it was.
            Value Answer = Result;
            OleCheck(Read(*Object.Get(), Answer));
            Result = Answer;
        }
    });
    return Result;
}

template <typename Value, typename Put>
void TKAVXScripting::WriteValue(Value& Stored, Value Written, TLevels Levels, Put Write) {
    // The field is assigned before any forwarding, so it holds the new value even when there is no
    // object, the level does not match, or the object rejects it.
    Stored = Written;
    if (ScriptedObject() == nullptr) return;
    IgnoreFailure("the stored value is the property; the Flash control only follows it", [&] {
        // The interface from Flash() is a temporary that lives until the end of the full
        // expression, so it stays referenced while Write runs.
        if (MatchLevel(Levels) >= 0) OleCheck(Write(*Flash().Get(), Written));
    });
}

template <typename Get>
std::wstring TKAVXScripting::ReadLayoutText(const std::wstring& Stored, TLevels Levels, Get Read) const {
    std::wstring Result = Stored;
    if (ScriptedObject() == nullptr) return Result;
    IgnoreFailure("a text read answers the empty string once the Flash control was asked and failed", [&] {
        int32_t Level = MatchLevel(Levels);
        if (Level >= 0) {
            // Clearing happens before Flash() is called, so even a failure to obtain the interface
            // yields the empty string rather than the stored text.
            Result.clear();
            auto Object = Flash();
            TBstr Answer;
            // The matched level is passed on so a getter can choose a generation-specific table,
            // as SWRemote does.
            OleCheck(Read(*Object.Get(), Level, Answer.Put()));
            Result = Answer.Text();
        }
    });
    return Result;
}

template <typename Put>
void TKAVXScripting::WriteLayoutText(std::wstring& Stored, const std::wstring& Written, TLevels Levels, Put Write) {
    Stored = Written;
    if (ScriptedObject() == nullptr) return;
    IgnoreFailure("the stored text is the property; the Flash control only follows it", [&] {
        int32_t Level = MatchLevel(Levels);
        if (Level >= 0) {
            auto Object = Flash();
            // The BSTR built from Written lives until after Write returns.
            TBstr Argument(Written);
            OleCheck(Write(*Object.Get(), Level, Argument.Get()));
        }
    });
}

template <typename Get>
std::wstring TKAVXScripting::ReadText(const std::wstring& Stored, TLevels Levels, Get Read) const {
    // ReadText drops the level for properties whose accessor is the same in every generation they
    // exist in.
    return ReadLayoutText(Stored, Levels, [&Read](IShockwaveFlash& F, int32_t, BSTR* V) { return Read(F, V); });
}

template <typename Put>
void TKAVXScripting::WriteText(std::wstring& Stored, const std::wstring& Written, TLevels Levels, Put Write) {
    WriteLayoutText(Stored, Written, Levels, [&Write](IShockwaveFlash& F, int32_t, BSTR V) { return Write(F, V); });
}

// ---- properties ----

namespace {

// Adapters from the control's 32-bit integers to the interface's longs.
template <typename Get>
auto LongGetter(Get Read) {
    // The interface works in long, which is 32 bits on Windows, so the narrowing back to int32_t
    // keeps the value. Answer is seeded with V, so a getter that writes nothing leaves the seeded
    // value.
    return [Read](IShockwaveFlash& F, int32_t& V) {
        long Answer = V;
        HRESULT Result = Read(F, &Answer);
        V = static_cast<int32_t>(Answer);
        return Result;
    };
}

}  // namespace

std::wstring TKAVXScripting::GetMovie() const {
    return ReadText(movie_, k3To8, [](IShockwaveFlash& F, BSTR* V) { return F.get_Movie(V); });
}
void TKAVXScripting::SetMovie(const std::wstring& Value) {
    WriteText(movie_, Value, k3To8, [](IShockwaveFlash& F, BSTR V) { return F.put_Movie(V); });
}

int32_t TKAVXScripting::GetFrameNum() const {
    return ReadValue(frameNum_, k3To8, LongGetter([](IShockwaveFlash& F, long* V) { return F.get_FrameNum(V); }));
}
void TKAVXScripting::SetFrameNum(int32_t Value) {
    WriteValue(frameNum_, Value, k3To8, [](IShockwaveFlash& F, int32_t V) { return F.put_FrameNum(V); });
}

WordBool TKAVXScripting::GetPlaying() const {
    // In design mode the stored flag is answered without asking the object.
    if (DesignMode()) return playing_;
    return ReadValue(playing_, k3To8, [](IShockwaveFlash& F, WordBool& V) { return F.get_Playing(&V); });
}
void TKAVXScripting::SetPlaying(WordBool Value) {
    if (DesignMode()) {
        // In design mode only the stored flag changes, and the object is not told.
        playing_ = Normalized(Value);
        return;
    }
    // The value is normalized before it is both stored and forwarded, so the object and the field
    // agree.
    WriteValue(playing_, Normalized(Value), k3To8, [](IShockwaveFlash& F, WordBool V) { return F.put_Playing(V); });
}

int32_t TKAVXScripting::GetQuality() const {
    return ReadValue(quality_, k3To8, LongGetter([](IShockwaveFlash& F, long* V) { return F.get_Quality(V); }));
}
void TKAVXScripting::SetQuality(int32_t Value) {
    WriteValue(quality_, Value, k3To8, [](IShockwaveFlash& F, int32_t V) { return F.put_Quality(V); });
}

int32_t TKAVXScripting::GetScaleMode() const {
    return ReadValue(scaleMode_, k3To8, LongGetter([](IShockwaveFlash& F, long* V) { return F.get_ScaleMode(V); }));
}
void TKAVXScripting::SetScaleMode(int32_t Value) {
    WriteValue(scaleMode_, Value, k3To8, [](IShockwaveFlash& F, int32_t V) { return F.put_ScaleMode(V); });
}

int32_t TKAVXScripting::GetAlignMode() const {
    return ReadValue(alignMode_, k3To8, LongGetter([](IShockwaveFlash& F, long* V) { return F.get_AlignMode(V); }));
}
void TKAVXScripting::SetAlignMode(int32_t Value) {
    WriteValue(alignMode_, Value, k3To8, [](IShockwaveFlash& F, int32_t V) { return F.put_AlignMode(V); });
}

int32_t TKAVXScripting::GetBackgroundColor() const {
    return ReadValue(backgroundColor_, k3To8,
                     LongGetter([](IShockwaveFlash& F, long* V) { return F.get_BackgroundColor(V); }));
}
void TKAVXScripting::SetBackgroundColor(int32_t Value) {
    WriteValue(backgroundColor_, Value, k3To8, [](IShockwaveFlash& F, int32_t V) { return F.put_BackgroundColor(V); });
}

WordBool TKAVXScripting::GetLoop() const {
    return ReadValue(loop_, k3To8, [](IShockwaveFlash& F, WordBool& V) { return F.get_Loop(&V); });
}
void TKAVXScripting::SetLoop(WordBool Value) {
    WriteValue(loop_, Normalized(Value), k3To8, [](IShockwaveFlash& F, WordBool V) { return F.put_Loop(V); });
}

std::wstring TKAVXScripting::GetWMode() const {
    return ReadText(wMode_, k3To8, [](IShockwaveFlash& F, BSTR* V) { return F.get_WMode(V); });
}
void TKAVXScripting::SetWMode(const std::wstring& Value) {
    WriteText(wMode_, Value, k3To8, [](IShockwaveFlash& F, BSTR V) { return F.put_WMode(V); });
}

std::wstring TKAVXScripting::GetSAlign() const {
    return ReadText(sAlign_, k3To8, [](IShockwaveFlash& F, BSTR* V) { return F.get_SAlign(V); });
}
void TKAVXScripting::SetSAlign(const std::wstring& Value) {
    WriteText(sAlign_, Value, k3To8, [](IShockwaveFlash& F, BSTR V) { return F.put_SAlign(V); });
}

WordBool TKAVXScripting::GetMenu() const {
    return ReadValue(menu_, k3To8, [](IShockwaveFlash& F, WordBool& V) { return F.get_Menu(&V); });
}
void TKAVXScripting::SetMenu(WordBool Value) {
    WriteValue(menu_, Normalized(Value), k3To8, [](IShockwaveFlash& F, WordBool V) { return F.put_Menu(V); });
}

std::wstring TKAVXScripting::GetBase() const {
    return ReadText(base_, k3To8, [](IShockwaveFlash& F, BSTR* V) { return F.get_Base(V); });
}
void TKAVXScripting::SetBase(const std::wstring& Value) {
    WriteText(base_, Value, k3To8, [](IShockwaveFlash& F, BSTR V) { return F.put_Base(V); });
}

std::wstring TKAVXScripting::GetScale() const {
    return ReadText(scale_, k3To8, [](IShockwaveFlash& F, BSTR* V) { return F.get_Scale(V); });
}
void TKAVXScripting::SetScale(const std::wstring& Value) {
    WriteText(scale_, Value, k3To8, [](IShockwaveFlash& F, BSTR V) { return F.put_Scale(V); });
}

WordBool TKAVXScripting::GetDeviceFont() const {
    return ReadValue(deviceFont_, k3To8, [](IShockwaveFlash& F, WordBool& V) { return F.get_DeviceFont(&V); });
}
void TKAVXScripting::SetDeviceFont(WordBool Value) {
    WriteValue(deviceFont_, Normalized(Value), k3To8,
               [](IShockwaveFlash& F, WordBool V) { return F.put_DeviceFont(V); });
}

WordBool TKAVXScripting::GetEmbedMovie() const {
    return ReadValue(embedMovie_, k3To8, [](IShockwaveFlash& F, WordBool& V) { return F.get_EmbedMovie(&V); });
}
void TKAVXScripting::SetEmbedMovie(WordBool Value) {
    WriteValue(embedMovie_, Normalized(Value), k3To8,
               [](IShockwaveFlash& F, WordBool V) { return F.put_EmbedMovie(V); });
}

std::wstring TKAVXScripting::GetBGColor() const {
    return ReadText(bgColor_, k3To8, [](IShockwaveFlash& F, BSTR* V) { return F.get_BGColor(V); });
}
void TKAVXScripting::SetBGColor(const std::wstring& Value) {
    WriteText(bgColor_, Value, k3To8, [](IShockwaveFlash& F, BSTR V) { return F.put_BGColor(V); });
}

std::wstring TKAVXScripting::GetQuality2() const {
    return ReadText(quality2_, k3To8, [](IShockwaveFlash& F, BSTR* V) { return F.get_Quality2(V); });
}
void TKAVXScripting::SetQuality2(const std::wstring& Value) {
    WriteText(quality2_, Value, k3To8, [](IShockwaveFlash& F, BSTR V) { return F.put_Quality2(V); });
}

std::wstring TKAVXScripting::GetSWRemote() const {
    // At levels 4 and 5 the call goes through the generation-4 table, and at 7 and 8 through the
    // current interface. Levels 3 and 6 never reach this lambda because kSWRemoteLevels excludes
    // them.
    return ReadLayoutText(swRemote_, kSWRemoteLevels, [](IShockwaveFlash& F, int32_t Level, BSTR* V) {
        return Level <= 5 ? Generation4(F).get_SWRemote(V) : F.get_SWRemote(V);
    });
}
void TKAVXScripting::SetSWRemote(const std::wstring& Value) {
    WriteLayoutText(swRemote_, Value, kSWRemoteLevels, [](IShockwaveFlash& F, int32_t Level, BSTR V) {
        return Level <= 5 ? Generation4(F).put_SWRemote(V) : F.put_SWRemote(V);
    });
}

std::wstring TKAVXScripting::GetStacking() const {
    // Only level 5 passes kStackingLevels, so the generation-5 reinterpretation is used only for
    // an object of that generation.
    return ReadLayoutText(stacking_, kStackingLevels,
                          [](IShockwaveFlash& F, int32_t, BSTR* V) { return Generation5(F).get_Stacking(V); });
}
void TKAVXScripting::SetStacking(const std::wstring& Value) {
    WriteLayoutText(stacking_, Value, kStackingLevels,
                    [](IShockwaveFlash& F, int32_t, BSTR V) { return Generation5(F).put_Stacking(V); });
}

// Below generation 7 the text is only stored, and a read answers the stored text.
std::wstring TKAVXScripting::GetFlashVars() const {
    return ReadText(flashVars_, k7And8, [](IShockwaveFlash& F, BSTR* V) { return F.get_FlashVars(V); });
}
void TKAVXScripting::SetFlashVars(const std::wstring& Value) {
    WriteText(flashVars_, Value, k7And8, [](IShockwaveFlash& F, BSTR V) { return F.put_FlashVars(V); });
}

std::wstring TKAVXScripting::GetAllowScriptAccess() const {
    return ReadText(allowScriptAccess_, k7And8, [](IShockwaveFlash& F, BSTR* V) { return F.get_AllowScriptAccess(V); });
}
void TKAVXScripting::SetAllowScriptAccess(const std::wstring& Value) {
    WriteText(allowScriptAccess_, Value, k7And8, [](IShockwaveFlash& F, BSTR V) { return F.put_AllowScriptAccess(V); });
}

std::wstring TKAVXScripting::GetMovieData() const {
    return ReadText(movieData_, k7And8, [](IShockwaveFlash& F, BSTR* V) { return F.get_MovieData(V); });
}
void TKAVXScripting::SetMovieData(const std::wstring& Value) {
    WriteText(movieData_, Value, k7And8, [](IShockwaveFlash& F, BSTR V) { return F.put_MovieData(V); });
}

// AllowFullscreen follows the module's version instead of the generation's
// level. A generation 4 or 5 table ends before AllowFullScreen, so a Flash
// object of those generations is never asked, whatever the module claims.
WordBool TKAVXScripting::GetAllowFullscreen() const {
    WordBool Result = allowFullscreen_;
    if (ScriptedObject() == nullptr) return Result;
    IgnoreFailure("AllowFullscreen answers the stored value when the Flash control cannot", [&] {
        // The object is asked when the module version reaches kFullscreenModuleVersion and the
        // level is anything but 4 or 5. The comparison is made as unsigned.
        if (static_cast<uint32_t>(ModuleVersion()) >= kFullscreenModuleVersion && MatchLevel(kShortTableLevels) < 0) {
            auto Object = Flash();
            TBstr Answer;
            OleCheck(Object->get_AllowFullScreen(Answer.Put()));
            // Only the exact text "true" reads as kWordTrue, so "TRUE" or "1" read as false.
            Result = Answer.Text() == L"true" ? kWordTrue : kWordFalse;
        }
    });
    return Result;
}

void TKAVXScripting::SetAllowFullscreen(WordBool Value) {
    // The value is stored as given, without Normalized, and any nonzero value is forwarded as
    // "true"; 1 and -1 both send "true".
    allowFullscreen_ = Value;
    if (ScriptedObject() == nullptr) return;
    IgnoreFailure("the stored AllowFullscreen is the property; the Flash control only follows it", [&] {
        if (static_cast<uint32_t>(ModuleVersion()) >= kFullscreenModuleVersion && MatchLevel(kShortTableLevels) < 0) {
            auto Object = Flash();
            TBstr Argument(Value != 0 ? L"true" : L"false");
            OleCheck(Object->put_AllowFullScreen(Argument.Get()));
        }
    });
}

int32_t TKAVXScripting::ReadyState() const {
    // With no stored field, 0 is the answer whenever the object is not asked or fails.
    return ReadValue(int32_t{0}, k3To8, LongGetter([](IShockwaveFlash& F, long* V) { return F.get_ReadyState(V); }));
}

int32_t TKAVXScripting::TotalFrames() const {
    return ReadValue(int32_t{0}, k3To8, LongGetter([](IShockwaveFlash& F, long* V) { return F.get_TotalFrames(V); }));
}

// ---- methods ----

// A method asks for the level once per call.
template <typename Call>
void TKAVXScripting::CallAt(TLevels Levels, Call Member) {
    // The level is checked against -1 before shifting, because 1u << -1 would be undefined. Unlike
    // the property accessors, a failing call is not trapped here, so it reaches the method's
    // caller.
    const int32_t Level = FlashLevel();
    if (Level < 0 || (Levels & (1u << Level)) == 0) return;
    OleCheck(Member(*Flash().Get()));
}

void TKAVXScripting::SetZoomRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
    CallAt(k3To8, [&](IShockwaveFlash& F) { return F.SetZoomRect(Left, Top, Right, Bottom); });
}
void TKAVXScripting::Zoom(int32_t Factor) {
    CallAt(k3To8, [&](IShockwaveFlash& F) { return F.Zoom(Factor); });
}
void TKAVXScripting::Pan(int32_t X, int32_t Y, int32_t Mode) {
    CallAt(k3To8, [&](IShockwaveFlash& F) { return F.Pan(X, Y, Mode); });
}
void TKAVXScripting::Play() {
    CallAt(k3To8, [](IShockwaveFlash& F) { return F.Play(); });
}
void TKAVXScripting::Stop() {
    CallAt(k3To8, [](IShockwaveFlash& F) { return F.Stop(); });
}
void TKAVXScripting::Back() {
    CallAt(k3To8, [](IShockwaveFlash& F) { return F.Back(); });
}
void TKAVXScripting::Forward() {
    CallAt(k3To8, [](IShockwaveFlash& F) { return F.Forward(); });
}
void TKAVXScripting::Rewind() {
    CallAt(k3To8, [](IShockwaveFlash& F) { return F.Rewind(); });
}
void TKAVXScripting::StopPlay() {
    CallAt(k3To8, [](IShockwaveFlash& F) { return F.StopPlay(); });
}
void TKAVXScripting::GotoFrame(int32_t FrameNum) {
    CallAt(k3To8, [&](IShockwaveFlash& F) { return F.GotoFrame(FrameNum); });
}

int32_t TKAVXScripting::CurrentFrame() {
    // If the call is skipped the answer stays 0, as it does in PercentLoaded.
    long Result = 0;
    CallAt(k3To8, [&](IShockwaveFlash& F) { return F.CurrentFrame(&Result); });
    return Result;
}
WordBool TKAVXScripting::IsPlaying() {
    // Without an object, or below generation 3, this answers kWordTrue, as FrameLoaded does.
    VARIANT_BOOL Result = kWordTrue;
    CallAt(k3To8, [&](IShockwaveFlash& F) { return F.IsPlaying(&Result); });
    return Result;
}
int32_t TKAVXScripting::PercentLoaded() {
    long Result = 0;
    CallAt(k3To8, [&](IShockwaveFlash& F) { return F.PercentLoaded(&Result); });
    return Result;
}
WordBool TKAVXScripting::FrameLoaded(int32_t FrameNum) {
    VARIANT_BOOL Result = kWordTrue;
    CallAt(k3To8, [&](IShockwaveFlash& F) { return F.FrameLoaded(FrameNum, &Result); });
    return Result;
}

int32_t TKAVXScripting::FlashVersion() const {
    long Result = 0;
    // This calls Flash() directly, so it throws without an object. FlashMajorVersion checks for
    // the object before calling it.
    OleCheck(Flash()->FlashVersion(&Result));
    return Result;
}

void TKAVXScripting::LoadMovie(int32_t Layer, const std::wstring& Url) {
    // Unlike the other methods, any failure here is trapped, including one raised while building
    // the BSTR, so loading a layer never throws to the caller.
    IgnoreFailure("a movie that cannot be loaded leaves the layer as it was, as a failed fetch would", [&] {
        TBstr Address(Url);
        CallAt(k3To8, [&](IShockwaveFlash& F) { return F.LoadMovie(Layer, Address.Get()); });
    });
}

void TKAVXScripting::TGotoFrame(const std::wstring& Target, int32_t FrameNum) {
    TBstr T(Target);
    CallAt(k3To8, [&](IShockwaveFlash& F) { return F.TGotoFrame(T.Get(), FrameNum); });
}
void TKAVXScripting::TGotoLabel(const std::wstring& Target, const std::wstring& Label) {
    TBstr T(Target), L(Label);
    CallAt(k3To8, [&](IShockwaveFlash& F) { return F.TGotoLabel(T.Get(), L.Get()); });
}
int32_t TKAVXScripting::TCurrentFrame(const std::wstring& Target) {
    TBstr T(Target);
    long Result = 0;
    CallAt(k3To8, [&](IShockwaveFlash& F) { return F.TCurrentFrame(T.Get(), &Result); });
    return Result;
}
std::wstring TKAVXScripting::TCurrentLabel(const std::wstring& Target) {
    TBstr T(Target), Result;
    CallAt(k3To8, [&](IShockwaveFlash& F) { return F.TCurrentLabel(T.Get(), Result.Put()); });
    return Result.Text();
}
void TKAVXScripting::TPlay(const std::wstring& Target) {
    TBstr T(Target);
    CallAt(k3To8, [&](IShockwaveFlash& F) { return F.TPlay(T.Get()); });
}
void TKAVXScripting::TStopPlay(const std::wstring& Target) {
    TBstr T(Target);
    CallAt(k3To8, [&](IShockwaveFlash& F) { return F.TStopPlay(T.Get()); });
}
void TKAVXScripting::SetVariable(const std::wstring& Name, const std::wstring& Value) {
    TBstr N(Name), V(Value);
    // Variables and property-by-target calls start at generation 4, so below that they do nothing,
    // and their getters answer an empty string or 0.
    CallAt(k4To8, [&](IShockwaveFlash& F) { return F.SetVariable(N.Get(), V.Get()); });
}
std::wstring TKAVXScripting::GetVariable(const std::wstring& Name) {
    TBstr N(Name), Result;
    CallAt(k4To8, [&](IShockwaveFlash& F) { return F.GetVariable(N.Get(), Result.Put()); });
    return Result.Text();
}
void TKAVXScripting::TSetProperty(const std::wstring& Target, int32_t Property, const std::wstring& Value) {
    TBstr T(Target), V(Value);
    CallAt(k4To8, [&](IShockwaveFlash& F) { return F.TSetProperty(T.Get(), Property, V.Get()); });
}
std::wstring TKAVXScripting::TGetProperty(const std::wstring& Target, int32_t Property) {
    TBstr T(Target), Result;
    CallAt(k4To8, [&](IShockwaveFlash& F) { return F.TGetProperty(T.Get(), Property, Result.Put()); });
    return Result.Text();
}
void TKAVXScripting::TCallFrame(const std::wstring& Target, int32_t FrameNum) {
    TBstr T(Target);
    CallAt(k4To8, [&](IShockwaveFlash& F) { return F.TCallFrame(T.Get(), FrameNum); });
}
void TKAVXScripting::TCallLabel(const std::wstring& Target, const std::wstring& Label) {
    TBstr T(Target), L(Label);
    CallAt(k4To8, [&](IShockwaveFlash& F) { return F.TCallLabel(T.Get(), L.Get()); });
}
void TKAVXScripting::TSetPropertyNum(const std::wstring& Target, int32_t Property, double Value) {
    TBstr T(Target);
    CallAt(k4To8, [&](IShockwaveFlash& F) { return F.TSetPropertyNum(T.Get(), Property, Value); });
}
double TKAVXScripting::TGetPropertyNum(const std::wstring& Target, int32_t Property) {
    TBstr T(Target);
    double Result = 0.0;
    CallAt(k4To8, [&](IShockwaveFlash& F) { return F.TGetPropertyNum(T.Get(), Property, &Result); });
    return Result;
}
double TKAVXScripting::TGetPropertyAsNumber(const std::wstring& Target, int32_t Property) {
    TBstr T(Target);
    double Result = 0.0;
    // This is forwarded only at generation 7 or 8, and the answer stays 0.0 otherwise.
    CallAt(k7And8, [&](IShockwaveFlash& F) { return F.TGetPropertyAsNumber(T.Get(), Property, &Result); });
    return Result;
}
std::wstring TKAVXScripting::CallFunction(const std::wstring& Request) {
    TBstr R(Request), Result;
    // This is forwarded only at level 8. Any other level answers the empty result.
    CallAt(kOnly8, [&](IShockwaveFlash& F) { return F.CallFunction(R.Get(), Result.Put()); });
    return Result.Text();
}
void TKAVXScripting::SetReturnValue(const std::wstring& ReturnValue) {
    TBstr R(ReturnValue);
    CallAt(kOnly8, [&](IShockwaveFlash& F) { return F.SetReturnValue(R.Get()); });
}

// ---- movies from streams ----

void TKAVXScripting::SetMovieFromStream(TStream& Stream) {
    // The stream is registered with the unit's content manager rather than read here. The false
    // flag with -1 names the main movie, while LoadLayerFromStream passes true and its layer.
    UnitContentManager().RegisterMovieData(this, false, Stream, -1);
}

void TKAVXScripting::LoadLayerFromStream(int32_t Layer, TStream& Stream) {
    UnitContentManager().RegisterMovieData(this, true, Stream, Layer);
}

std::unique_ptr<TSynchronizedStreamWrapper> TKAVXScripting::OpenMovieStream() {
    // The caller owns the returned wrapper through the unique_ptr.
    return UnitContentManager().RegisterMovieStream(this, false, -1);
}

std::unique_ptr<TSynchronizedStreamWrapper> TKAVXScripting::OpenLayerStream(int32_t Layer) {
    return UnitContentManager().RegisterMovieStream(this, true, Layer);
}

// ---- events ----

HRESULT TKAVXScripting::InvokeEvent(DISPID Id, DISPPARAMS* Params) {
    // An event whose handler is unset answers S_OK without its arguments being read or checked. An
    // unknown DISPID answers DISP_E_MEMBERNOTFOUND.
    try {
        switch (Id) {
            case kDispidReadyStateChange:
                return OnReadyStateChange ? RaiseReadyStateChange(Params) : S_OK;
            case kDispidProgress:
                return OnProgress ? RaiseProgress(Params) : S_OK;
            case kDispidFSCommand:
                return OnFSCommand ? RaiseFSCommand(Params) : S_OK;
            case kDispidFlashCall:
                return OnFlashCall ? AnswerFlashCall(Params) : S_OK;
            default:
                return DISP_E_MEMBERNOTFOUND;
        }
    } catch (...) {
        // An exception from reading arguments or from a handler is forwarded, and the object is
        // still answered S_OK.
        ForwardEventException();
        return S_OK;
    }
}

void TKAVXScripting::ForwardEventException() noexcept {
    // Any exception thrown by HandleEventException itself is swallowed, so this function keeps its
    // noexcept promise.
    IgnoreFailure("the handler of an event's error is the last stop; its own error has nowhere to go",
                  [&] { HandleEventException(std::current_exception()); });
}

HRESULT TKAVXScripting::RaiseReadyStateChange(DISPPARAMS* Params) {
    int32_t NewState = 0;
    // The handler runs only when the count and the conversion both succeed. Otherwise the failing
    // HRESULT goes back to the object, such as DISP_E_BADPARAMCOUNT for zero or two arguments.
    HRESULT Result = CheckCount(Params, 1);
    if (SUCCEEDED(Result)) Result = ReadInteger(*Params, 0, NewState);
    if (FAILED(Result)) return Result;
    OnReadyStateChange(sender_, NewState);
    return S_OK;
}

HRESULT TKAVXScripting::RaiseProgress(DISPPARAMS* Params) {
    int32_t PercentDone = 0;
    HRESULT Result = CheckCount(Params, 1);
    if (SUCCEEDED(Result)) Result = ReadInteger(*Params, 0, PercentDone);
    if (FAILED(Result)) return Result;
    OnProgress(sender_, PercentDone);
    return S_OK;
}

HRESULT TKAVXScripting::RaiseFSCommand(DISPPARAMS* Params) {
    std::wstring Command, Args;
    HRESULT Result = CheckCount(Params, 2);
    // Arguments are held last-first, so index 1 is the command, the first in call order, and index
    // 0 is its arguments.
    if (SUCCEEDED(Result)) Result = ReadString(*Params, 1, Command);
    if (SUCCEEDED(Result)) Result = ReadString(*Params, 0, Args);
    if (FAILED(Result)) return Result;
    OnFSCommand(sender_, Command, Args);
    return S_OK;
}

// A request that carries the marker is answered here and never reaches the handler.
HRESULT TKAVXScripting::AnswerFlashCall(DISPPARAMS* Params) {
    std::wstring Request;
    HRESULT Result = CheckCount(Params, 1);
    if (SUCCEEDED(Result)) Result = ReadString(*Params, 0, Request);
    if (FAILED(Result)) return Result;
    // The marker may appear anywhere in the request. The reply goes through SetReturnValue, which
    // acts only at level 8 and whose failure InvokeEvent traps.
    if (Request.find(kFlashCallMarker) != std::wstring::npos)
        SetReturnValue(kFlashCallReply);
    else
        OnFlashCall(sender_, Request);
    return S_OK;
}

// ---- IKAVXBase ----
// An exception on the way (a handler's, or no memory) goes to
// HandleEventException; the caller gets the function's normal result.

HRESULT STDMETHODCALLTYPE TKAVXScripting::PutMovie(LPCWSTR Url) {
    // The first argument is what the caller gets, the second runs on an exception, and the third
    // is the work. A null Url is stored and forwarded as the empty string.
    return ForwardingBarrier(
        S_OK, [this] { ForwardEventException(); }, [&] { SetMovie(Url != nullptr ? Url : L""); });
}

HRESULT STDMETHODCALLTYPE TKAVXScripting::LoadMovie(int Layer, LPCWSTR Url) {
    return ForwardingBarrier(
        S_OK, [this] { ForwardEventException(); },
        [&] { LoadMovie(static_cast<int32_t>(Layer), std::wstring(Url != nullptr ? Url : L"")); });
}

HRESULT STDMETHODCALLTYPE TKAVXScripting::GetBase(BSTR* Base) {
    // The output is cleared before any work, so an empty or failed read leaves it null.
    if (Base == nullptr) return E_POINTER;
    *Base = nullptr;
    return ForwardingBarrier(
        S_OK, [this] { ForwardEventException(); },
        [&] {
            std::wstring Text = GetBase();
            // An empty text is returned as a null BSTR, which COM reads as an empty string. Detach
            // hands ownership of the string to the caller.
            if (!Text.empty()) *Base = TBstr(Text).Detach();
        });
}

HRESULT STDMETHODCALLTYPE TKAVXScripting::LoadExternalResource(LPCWSTR Url, TStream* Stream) {
    // S_FALSE tells the caller no handler is attached, as distinct from S_OK for a handler that
    // ran.
    if (!OnLoadExternalResource) return S_FALSE;
    return ForwardingBarrier(
        S_OK, [this] { ForwardEventException(); },
        [&] { OnLoadExternalResource(sender_, Url != nullptr ? Url : L"", Stream); });
}

HRESULT STDMETHODCALLTYPE TKAVXScripting::LoadExternalResourceEx(LPCWSTR Url, TStream* Stream, bool* Handled) {
    // Handled is checked before the handler, so a null pointer gets E_POINTER even when no handler
    // is attached.
    if (Handled == nullptr) return E_POINTER;
    if (!OnLoadExternalResourceEx) return S_FALSE;
    return ForwardingBarrier(
        S_OK, [this] { ForwardEventException(); },
        [&] { OnLoadExternalResourceEx(sender_, Url != nullptr ? Url : L"", Stream, *Handled); });
}

HRESULT STDMETHODCALLTYPE TKAVXScripting::LoadExternalResourceAsync(LPCWSTR Path, TStream** Stream) {
    // A null Stream slot gets E_POINTER before the handler check. The handler receives the slot by
    // reference and may set it.
    if (Stream == nullptr) return E_POINTER;
    if (!OnLoadExternalResourceAsync) return S_FALSE;
    return ForwardingBarrier(
        S_OK, [this] { ForwardEventException(); },
        [&] { OnLoadExternalResourceAsync(sender_, Path != nullptr ? Path : L"", *Stream); });
}

HRESULT STDMETHODCALLTYPE TKAVXScripting::UnloadExternalResourceAsync(TStream* Stream) {
    // Without a handler this answers S_FALSE and leaves the stream untouched.
    if (!OnUnloadExternalResourceAsync) return S_FALSE;
    return ForwardingBarrier(
        S_OK, [this] { ForwardEventException(); }, [&] { OnUnloadExternalResourceAsync(sender_, Stream); });
}

}  // namespace tessaly
