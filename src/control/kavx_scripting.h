// The player control's scripting surface: its Flash-backed properties, the
// wrappers of the Flash control's methods, its events and its IKAVXBase face.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <wrl/client.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "base/object.h"
#include "base/stream.h"
#include "content/stream_adapters.h"
#include "content/kavx_base.h"
#include "control/shockwave_flash.h"

namespace tessaly {

// A 16-bit boolean whose true is -1; a property that normalises stores -1 or 0.
using WordBool = int16_t;
inline constexpr WordBool kWordTrue = -1;
inline constexpr WordBool kWordFalse = 0;

// Event types. The sender is always the control that raises the event.
using TKAVXOnReadyStateChange = std::function<void(TObject& Sender, int32_t NewState)>;
using TKAVXOnProgress = std::function<void(TObject& Sender, int32_t PercentDone)>;
using TKAVXFSCommand = std::function<void(TObject& Sender, const std::wstring& Command, const std::wstring& Args)>;
using TKAVXFlashCall = std::function<void(TObject& Sender, const std::wstring& Request)>;
// Stream stays the caller's: the handler writes the resource into it.
using TKAVXOnLoadExternalResource = std::function<void(TObject& Sender, const std::wstring& URL, TStream* Stream)>;
// A handler that sets Handled takes Stream over (writes it on any thread and
// deletes it when the resource is complete); otherwise it must not keep it.
using TKAVXOnLoadExternalResourceEx =
    std::function<void(TObject& Sender, const std::wstring& URL, TStream* Stream, bool& Handled)>;
// A stream stored into Stream serves the file and passes to the caller.
using TKAVXOnLoadExternalResourceAsync =
    std::function<void(TObject& Sender, const std::wstring& Path, TStream*& Stream)>;
// Raised for a stream the previous event supplied, just before it is deleted.
using TKAVXOnUnloadExternalResourceAsync = std::function<void(TObject& Sender, TStream* Stream)>;

// The request marker of a FlashCall that the control answers itself, and its reply.
inline constexpr wchar_t kFlashCallMarker[] = L"{8533542B-B75B-417a-A972-3AD945F14852}";
inline constexpr wchar_t kFlashCallReply[] = L"<string>{242DF42C-A9ED-4209-B1E2-FD3633BAEEE7}</string>";

// The packed module version from which AllowFullscreen reaches the Flash control: 9.0.28.0.
inline constexpr uint32_t kFullscreenModuleVersion = 0x09001C00;

// Everything of the player control that talks to the Flash object through
// IShockwaveFlash or answers its events. The control supplies the Flash object
// and IUnknown; this class never caches the Flash object's generation.
// Main thread only, except the four resource events (any thread, see IKAVXBase).
class TKAVXScripting : public IKAVXBase {
  public:
    explicit TKAVXScripting(TObject& Sender);
    virtual ~TKAVXScripting();
    TKAVXScripting(const TKAVXScripting&) = delete;
    TKAVXScripting& operator=(const TKAVXScripting&) = delete;

    // Bits 16 to 23 of FlashVersion; -1 without a Flash object. Raises
    // EOleSysError when the Flash object refuses the version query.
    int32_t FlashMajorVersion() const;
    // FlashMajorVersion capped at 8; asked anew at every call.
    int32_t FlashLevel() const;

    // Properties. A write stores the value and passes it on at the property's
    // levels; a read asks the Flash control there and otherwise returns the
    // stored copy. Neither raises: after a refused read a string property
    // yields the empty string, a number or boolean its stored value.
    std::wstring GetMovie() const;
    void SetMovie(const std::wstring& Value);
    int32_t GetFrameNum() const;
    void SetFrameNum(int32_t Value);
    WordBool GetPlaying() const;
    void SetPlaying(WordBool Value);
    int32_t GetQuality() const;
    void SetQuality(int32_t Value);
    int32_t GetScaleMode() const;
    void SetScaleMode(int32_t Value);
    int32_t GetAlignMode() const;
    void SetAlignMode(int32_t Value);
    int32_t GetBackgroundColor() const;
    void SetBackgroundColor(int32_t Value);
    WordBool GetLoop() const;
    void SetLoop(WordBool Value);
    std::wstring GetWMode() const;
    void SetWMode(const std::wstring& Value);
    std::wstring GetSAlign() const;
    void SetSAlign(const std::wstring& Value);
    WordBool GetMenu() const;
    void SetMenu(WordBool Value);
    std::wstring GetBase() const;
    void SetBase(const std::wstring& Value);
    std::wstring GetScale() const;
    void SetScale(const std::wstring& Value);
    WordBool GetDeviceFont() const;
    void SetDeviceFont(WordBool Value);
    WordBool GetEmbedMovie() const;
    void SetEmbedMovie(WordBool Value);
    std::wstring GetBGColor() const;
    void SetBGColor(const std::wstring& Value);
    std::wstring GetQuality2() const;
    void SetQuality2(const std::wstring& Value);
    std::wstring GetSWRemote() const;
    void SetSWRemote(const std::wstring& Value);
    std::wstring GetStacking() const;
    void SetStacking(const std::wstring& Value);
    std::wstring GetFlashVars() const;
    void SetFlashVars(const std::wstring& Value);
    std::wstring GetAllowScriptAccess() const;
    void SetAllowScriptAccess(const std::wstring& Value);
    std::wstring GetMovieData() const;
    void SetMovieData(const std::wstring& Value);
    // Passed on as "true"/"false" at any level once the module is 9.0.28.0 or
    // later; stored as written (not normalised).
    WordBool GetAllowFullscreen() const;
    void SetAllowFullscreen(WordBool Value);
    // Read-only, 0 below level 3 and after a refused read.
    int32_t ReadyState() const;
    int32_t TotalFrames() const;

    // Methods. Each calls the Flash member of its name at its levels and
    // otherwise does nothing (a function then answers its fixed value). A
    // failing version query, a missing IShockwaveFlash or a failing member
    // raises EOleSysError, except in LoadMovie, which never raises.
    void SetZoomRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
    void Zoom(int32_t Factor);
    void Pan(int32_t X, int32_t Y, int32_t Mode);
    void Play();
    void Stop();
    void Back();
    void Forward();
    void Rewind();
    void StopPlay();
    void GotoFrame(int32_t FrameNum);
    int32_t CurrentFrame();
    WordBool IsPlaying();
    int32_t PercentLoaded();
    WordBool FrameLoaded(int32_t FrameNum);
    // Always asks the Flash control; without a Flash object raises OLE_E_BLANK.
    int32_t FlashVersion() const;
    void LoadMovie(int32_t Layer, const std::wstring& Url);
    void TGotoFrame(const std::wstring& Target, int32_t FrameNum);
    void TGotoLabel(const std::wstring& Target, const std::wstring& Label);
    int32_t TCurrentFrame(const std::wstring& Target);
    std::wstring TCurrentLabel(const std::wstring& Target);
    void TPlay(const std::wstring& Target);
    void TStopPlay(const std::wstring& Target);
    void SetVariable(const std::wstring& Name, const std::wstring& Value);
    std::wstring GetVariable(const std::wstring& Name);
    void TSetProperty(const std::wstring& Target, int32_t Property, const std::wstring& Value);
    std::wstring TGetProperty(const std::wstring& Target, int32_t Property);
    void TCallFrame(const std::wstring& Target, int32_t FrameNum);
    void TCallLabel(const std::wstring& Target, const std::wstring& Label);
    void TSetPropertyNum(const std::wstring& Target, int32_t Property, double Value);
    double TGetPropertyNum(const std::wstring& Target, int32_t Property);
    double TGetPropertyAsNumber(const std::wstring& Target, int32_t Property);
    std::wstring CallFunction(const std::wstring& Request);
    void SetReturnValue(const std::wstring& ReturnValue);

    // Movies from streams, forwarded to the content manager with this control
    // as IKAVXBase. The data methods copy all of Stream from its first byte;
    // the open methods return the writer, whose deletion ends the movie.
    void SetMovieFromStream(TStream& Stream);
    void LoadLayerFromStream(int32_t Layer, TStream& Stream);
    std::unique_ptr<TSynchronizedStreamWrapper> OpenMovieStream();
    std::unique_ptr<TSynchronizedStreamWrapper> OpenLayerStream(int32_t Layer);

    // One of the Flash control's events: S_OK for the four event DISPIDs
    // (raised or not), DISP_E_BADPARAMCOUNT or DISP_E_TYPEMISMATCH when their
    // arguments cannot be read, DISP_E_MEMBERNOTFOUND for any other DISPID.
    // An exception from a handler goes to HandleEventException.
    HRESULT InvokeEvent(DISPID Id, DISPPARAMS* Params);

    // IKAVXBase (IUnknown is the control's).
    HRESULT STDMETHODCALLTYPE PutMovie(LPCWSTR Url) override;
    HRESULT STDMETHODCALLTYPE LoadMovie(int Layer, LPCWSTR Url) override;
    HRESULT STDMETHODCALLTYPE GetBase(BSTR* Base) override;
    HRESULT STDMETHODCALLTYPE LoadExternalResource(LPCWSTR Url, TStream* Stream) override;
    HRESULT STDMETHODCALLTYPE LoadExternalResourceEx(LPCWSTR Url, TStream* Stream, bool* Handled) override;
    HRESULT STDMETHODCALLTYPE LoadExternalResourceAsync(LPCWSTR Path, TStream** Stream) override;
    HRESULT STDMETHODCALLTYPE UnloadExternalResourceAsync(TStream* Stream) override;

    TKAVXOnReadyStateChange OnReadyStateChange;
    TKAVXOnProgress OnProgress;
    TKAVXFSCommand OnFSCommand;
    TKAVXFlashCall OnFlashCall;
    TKAVXOnLoadExternalResource OnLoadExternalResource;
    TKAVXOnLoadExternalResourceEx OnLoadExternalResourceEx;
    TKAVXOnLoadExternalResourceAsync OnLoadExternalResourceAsync;
    TKAVXOnUnloadExternalResourceAsync OnUnloadExternalResourceAsync;

  protected:
    // The Flash object, or null when none could be created.
    virtual IOleObject* ScriptedObject() const = 0;
    // The active code provider's packed module version; 0 without one.
    virtual int32_t ModuleVersion() const;
    // The player is never in design mode; tests switch it on.
    virtual bool DesignMode() const;
    // Receives an exception that an event handler (or the marker reply)
    // raised; swallowed here. Runs on the thread of the event, which for the
    // four resource events may be any thread.
    virtual void HandleEventException(std::exception_ptr Error);

  private:
    // The sets of levels at which a member is called, as bit masks over 0..8.
    using TLevels = uint16_t;
    // The first level of Levels that equals FlashLevel, asked once per
    // comparison in ascending order; -1 when none does.
    int32_t MatchLevel(TLevels Levels) const;
    // The Flash object's IShockwaveFlash; raises EOleSysError when there is none.
    Microsoft::WRL::ComPtr<IShockwaveFlash> Flash() const;

    template <typename Value, typename Get>
    Value ReadValue(Value Stored, TLevels Levels, Get Read) const;
    template <typename Value, typename Put>
    void WriteValue(Value& Stored, Value Written, TLevels Levels, Put Write);
    template <typename Get>
    std::wstring ReadText(const std::wstring& Stored, TLevels Levels, Get Read) const;
    template <typename Put>
    void WriteText(std::wstring& Stored, const std::wstring& Written, TLevels Levels, Put Write);
    // The older generations keep SWRemote and Stacking in other slots.
    template <typename Get>
    std::wstring ReadLayoutText(const std::wstring& Stored, TLevels Levels, Get Read) const;
    template <typename Put>
    void WriteLayoutText(std::wstring& Stored, const std::wstring& Written, TLevels Levels, Put Write);
    // Calls Member when FlashLevel is one of Levels; a failure raises EOleSysError.
    template <typename Call>
    void CallAt(TLevels Levels, Call Member);

    HRESULT RaiseReadyStateChange(DISPPARAMS* Params);
    HRESULT RaiseProgress(DISPPARAMS* Params);
    HRESULT RaiseFSCommand(DISPPARAMS* Params);
    HRESULT AnswerFlashCall(DISPPARAMS* Params);
    // Hands the exception being handled to HandleEventException and lets
    // nothing escape.
    void ForwardEventException() noexcept;

    TObject& sender_;

    std::wstring movie_;
    int32_t frameNum_ = 0;
    WordBool playing_ = kWordFalse;
    int32_t quality_ = 0;
    int32_t scaleMode_ = 0;
    int32_t alignMode_ = 0;
    int32_t backgroundColor_ = 0;
    WordBool loop_ = kWordFalse;
    std::wstring wMode_;
    std::wstring sAlign_;
    WordBool menu_ = kWordFalse;
    std::wstring base_;
    std::wstring scale_;
    WordBool deviceFont_ = kWordFalse;
    WordBool embedMovie_ = kWordFalse;
    std::wstring bgColor_;
    std::wstring quality2_;
    std::wstring swRemote_;
    std::wstring stacking_;
    std::wstring flashVars_;
    std::wstring allowScriptAccess_;
    std::wstring movieData_;
    WordBool allowFullscreen_ = kWordFalse;
};

}  // namespace tessaly
