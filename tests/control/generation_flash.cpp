/*
 * Builds scripted fakes of the Flash object, one per scripting-interface generation, that record
 * every scripting call as text in a FlashScript. MakeFakeFlash picks a class by Script.Major; all
 * share FakeFlashBase, which answers IUnknown, IOleObject and, when Script.Scriptable is set, the
 * Flash interface laid out as that generation's table. Each table member turns its name and
 * arguments into a line in Script.Calls through Describe, fails if its name is in Script.Refused,
 * and otherwise fills outputs from the script's Number, Flag, Real, Text or FullScreen. The fakes
 * delete themselves on the last Release, and Script.Live counts those alive.
 */
#include "control/generation_flash.h"

#include <oleauto.h>

#include <cwchar>

#include "control/shockwave_flash.h"

namespace tessaly::test {

// Drops the FlashVersion queries; calls {FlashVersion, Play, FlashVersion} give {Play}.
std::vector<std::wstring> FlashScript::Members() const {
    std::vector<std::wstring> Result;
    for (const auto& Call : Calls)
        if (Call != L"FlashVersion") Result.push_back(Call);
    return Result;
}

// The same calls give 2; both helpers rely on FlashVersion being logged bare, without arguments.
int FlashScript::VersionQueries() const {
    int Count = 0;
    for (const auto& Call : Calls) Count += Call == L"FlashVersion" ? 1 : 0;
    return Count;
}

namespace {

std::wstring Render(long V) { return std::to_wstring(V); }
std::wstring Render(int V) { return std::to_wstring(V); }
// VARIANT_BOOL is a short, so VARIANT_TRUE renders as "-1".
std::wstring Render(short V) { return std::to_wstring(V); }
// std::to_wstring prints six decimals: 1.5 renders as "1.500000".
std::wstring Render(double V) { return std::to_wstring(V); }
// A string that is no proper BSTR (its length prefix disagrees) shows as such.
std::wstring Render(BSTR V) {
    // A null BSTR is shown without being read.
    if (V == nullptr) return L"<null>";
    // The length prefix and wcslen agree only for a SysAllocString copy without embedded NULs;
    // such a copy of L"abc" renders as "abc".
    if (SysStringLen(V) != std::wcslen(V)) return L"<not a BSTR>";
    return V;
}

// Gives the bare name with no arguments, else the name and comma-separated rendered arguments:
// Describe(L"Pan", 10L, 20L, 1) yields "Pan(10,20,1)".
template <typename... A>
std::wstring Describe(const wchar_t* Member, A... Args) {
    std::wstring Text = Member;
    // The comma fold runs left to right, putting a separator before every argument but the first.
    if constexpr (sizeof...(Args) > 0) {
        Text += L"(";
        bool First = true;
        ((Text += (First ? L"" : L","), Text += Render(Args), First = false), ...);
        Text += L")";
    }
    return Text;
}

// IUnknown, IDispatch, IOleObject and every member of the common table;
// Interface picks the generation's table.
template <typename Interface>
class FakeFlashBase : public Interface, public IOleObject {
  public:
    // Live rises with each fake and falls in the destructor, so a test can check that every fake
    // was released.
    explicit FakeFlashBase(FlashScript& Script) : s_(Script) { ++s_.Live; }
    virtual ~FakeFlashBase() { --s_.Live; }

    // A null out pointer fails with E_POINTER before anything else.
    STDMETHODIMP QueryInterface(REFIID Riid, void** Ppv) override {
        if (Ppv == nullptr) return E_POINTER;
        *Ppv = nullptr;
        // The Flash interface is offered only while Scriptable is true, checked on each query;
        // IUnknown and IOleObject share one pointer.
        if (Riid == IID_IUnknown || Riid == IID_IOleObject)
            *Ppv = static_cast<IOleObject*>(this);
        else if (Riid == kIidIShockwaveFlash && s_.Scriptable)
            *Ppv = static_cast<Interface*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
    // The count is read into Left before the return because delete this may already have run.
    STDMETHODIMP_(ULONG) Release() override {
        LONG Left = --refs_;
        if (Left == 0) delete this;
        return static_cast<ULONG>(Left);
    }

    // Dispatch members are stubs; only the Flash table records calls.
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // Every IOleObject member here returns E_NOTIMPL, so this fake serves scripting only.
    STDMETHODIMP SetClientSite(IOleClientSite*) override { return E_NOTIMPL; }
    STDMETHODIMP GetClientSite(IOleClientSite**) override { return E_NOTIMPL; }
    STDMETHODIMP SetHostNames(LPCOLESTR, LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHODIMP Close(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
    STDMETHODIMP DoVerb(LONG, LPMSG, IOleClientSite*, LONG, HWND, LPCRECT) override { return E_NOTIMPL; }
    STDMETHODIMP EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
    STDMETHODIMP Update() override { return E_NOTIMPL; }
    STDMETHODIMP IsUpToDate() override { return E_NOTIMPL; }
    STDMETHODIMP GetUserClassID(CLSID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
    STDMETHODIMP GetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
    STDMETHODIMP Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP Unadvise(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
    STDMETHODIMP GetMiscStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

    // Getters go through Get, which fills the output only on success; setters and actions go
    // through Call. Logged arguments follow the member's parameters without the output pointer, as
    // in "FrameLoaded(12)".
    STDMETHODIMP get_ReadyState(long* V) override { return Get(L"get_ReadyState", V); }
    STDMETHODIMP get_TotalFrames(long* V) override { return Get(L"get_TotalFrames", V); }
    STDMETHODIMP get_Playing(VARIANT_BOOL* V) override { return Get(L"get_Playing", V); }
    STDMETHODIMP put_Playing(VARIANT_BOOL V) override { return Call(L"put_Playing", V); }
    STDMETHODIMP get_Quality(long* V) override { return Get(L"get_Quality", V); }
    STDMETHODIMP put_Quality(long V) override { return Call(L"put_Quality", V); }
    STDMETHODIMP get_ScaleMode(long* V) override { return Get(L"get_ScaleMode", V); }
    STDMETHODIMP put_ScaleMode(long V) override { return Call(L"put_ScaleMode", V); }
    STDMETHODIMP get_AlignMode(long* V) override { return Get(L"get_AlignMode", V); }
    STDMETHODIMP put_AlignMode(long V) override { return Call(L"put_AlignMode", V); }
    STDMETHODIMP get_BackgroundColor(long* V) override { return Get(L"get_BackgroundColor", V); }
    STDMETHODIMP put_BackgroundColor(long V) override { return Call(L"put_BackgroundColor", V); }
    STDMETHODIMP get_Loop(VARIANT_BOOL* V) override { return Get(L"get_Loop", V); }
    STDMETHODIMP put_Loop(VARIANT_BOOL V) override { return Call(L"put_Loop", V); }
    STDMETHODIMP get_Movie(BSTR* V) override { return Get(L"get_Movie", V); }
    STDMETHODIMP put_Movie(BSTR V) override { return Call(L"put_Movie", V); }
    STDMETHODIMP get_FrameNum(long* V) override { return Get(L"get_FrameNum", V); }
    STDMETHODIMP put_FrameNum(long V) override { return Call(L"put_FrameNum", V); }
    STDMETHODIMP SetZoomRect(long L, long T, long R, long B) override { return Call(L"SetZoomRect", L, T, R, B); }
    STDMETHODIMP Zoom(int F) override { return Call(L"Zoom", F); }
    STDMETHODIMP Pan(long X, long Y, int M) override { return Call(L"Pan", X, Y, M); }
    STDMETHODIMP Play() override { return Call(L"Play"); }
    STDMETHODIMP Stop() override { return Call(L"Stop"); }
    STDMETHODIMP Back() override { return Call(L"Back"); }
    STDMETHODIMP Forward() override { return Call(L"Forward"); }
    STDMETHODIMP Rewind() override { return Call(L"Rewind"); }
    STDMETHODIMP StopPlay() override { return Call(L"StopPlay"); }
    STDMETHODIMP GotoFrame(long F) override { return Call(L"GotoFrame", F); }
    STDMETHODIMP CurrentFrame(long* V) override { return Get(L"CurrentFrame", V); }
    STDMETHODIMP IsPlaying(VARIANT_BOOL* V) override { return Get(L"IsPlaying", V); }
    STDMETHODIMP PercentLoaded(long* V) override { return Get(L"PercentLoaded", V); }
    STDMETHODIMP FrameLoaded(long F, VARIANT_BOOL* V) override { return Get(L"FrameLoaded", V, F); }
    STDMETHODIMP FlashVersion(long* V) override {
        HRESULT Result = Record(L"FlashVersion", L"FlashVersion");
        // The major generation fills the high 16 bits and the low word is the fixed 0x0134, so
        // Major 9 gives 0x00090134; a refused query writes nothing.
        if (SUCCEEDED(Result)) *V = (static_cast<long>(s_.Major) << 16) | 0x0134;
        return Result;
    }
    STDMETHODIMP get_WMode(BSTR* V) override { return Get(L"get_WMode", V); }
    STDMETHODIMP put_WMode(BSTR V) override { return Call(L"put_WMode", V); }
    STDMETHODIMP get_SAlign(BSTR* V) override { return Get(L"get_SAlign", V); }
    STDMETHODIMP put_SAlign(BSTR V) override { return Call(L"put_SAlign", V); }
    STDMETHODIMP get_Menu(VARIANT_BOOL* V) override { return Get(L"get_Menu", V); }
    STDMETHODIMP put_Menu(VARIANT_BOOL V) override { return Call(L"put_Menu", V); }
    STDMETHODIMP get_Base(BSTR* V) override { return Get(L"get_Base", V); }
    STDMETHODIMP put_Base(BSTR V) override { return Call(L"put_Base", V); }
    STDMETHODIMP get_Scale(BSTR* V) override { return Get(L"get_Scale", V); }
    STDMETHODIMP put_Scale(BSTR V) override { return Call(L"put_Scale", V); }
    STDMETHODIMP get_DeviceFont(VARIANT_BOOL* V) override { return Get(L"get_DeviceFont", V); }
    STDMETHODIMP put_DeviceFont(VARIANT_BOOL V) override { return Call(L"put_DeviceFont", V); }
    STDMETHODIMP get_EmbedMovie(VARIANT_BOOL* V) override { return Get(L"get_EmbedMovie", V); }
    STDMETHODIMP put_EmbedMovie(VARIANT_BOOL V) override { return Call(L"put_EmbedMovie", V); }
    STDMETHODIMP get_BGColor(BSTR* V) override { return Get(L"get_BGColor", V); }
    STDMETHODIMP put_BGColor(BSTR V) override { return Call(L"put_BGColor", V); }
    STDMETHODIMP get_Quality2(BSTR* V) override { return Get(L"get_Quality2", V); }
    STDMETHODIMP put_Quality2(BSTR V) override { return Call(L"put_Quality2", V); }
    STDMETHODIMP LoadMovie(int Layer, BSTR Url) override { return Call(L"LoadMovie", Layer, Url); }
    STDMETHODIMP TGotoFrame(BSTR T, long F) override { return Call(L"TGotoFrame", T, F); }
    STDMETHODIMP TGotoLabel(BSTR T, BSTR L) override { return Call(L"TGotoLabel", T, L); }
    STDMETHODIMP TCurrentFrame(BSTR T, long* V) override { return Get(L"TCurrentFrame", V, T); }
    STDMETHODIMP TCurrentLabel(BSTR T, BSTR* V) override { return Get(L"TCurrentLabel", V, T); }
    STDMETHODIMP TPlay(BSTR T) override { return Call(L"TPlay", T); }
    STDMETHODIMP TStopPlay(BSTR T) override { return Call(L"TStopPlay", T); }
    STDMETHODIMP SetVariable(BSTR N, BSTR V) override { return Call(L"SetVariable", N, V); }
    STDMETHODIMP GetVariable(BSTR N, BSTR* V) override { return Get(L"GetVariable", V, N); }
    STDMETHODIMP TSetProperty(BSTR T, int P, BSTR V) override { return Call(L"TSetProperty", T, P, V); }
    STDMETHODIMP TGetProperty(BSTR T, int P, BSTR* V) override { return Get(L"TGetProperty", V, T, P); }
    STDMETHODIMP TCallFrame(BSTR T, int F) override { return Call(L"TCallFrame", T, F); }
    STDMETHODIMP TCallLabel(BSTR T, BSTR L) override { return Call(L"TCallLabel", T, L); }
    STDMETHODIMP TSetPropertyNum(BSTR T, int P, double V) override { return Call(L"TSetPropertyNum", T, P, V); }
    STDMETHODIMP TGetPropertyNum(BSTR T, int P, double* V) override { return Get(L"TGetPropertyNum", V, T, P); }

  protected:
    // The call is logged before the refusal check, and refusal matches the bare member name, so
    // refusing "Play" still logs every Play and fails each one.
    HRESULT Record(std::wstring Text, const wchar_t* Member) {
        s_.Calls.push_back(std::move(Text));
        return s_.Refused.count(Member) != 0 ? E_FAIL : S_OK;
    }
    // For members without output: log and return the refusal result.
    template <typename... A>
    HRESULT Call(const wchar_t* Member, A... Args) {
        return Record(Describe(Member, Args...), Member);
    }
    // On refusal the caller's output is left as it was.
    template <typename Out, typename... A>
    HRESULT Get(const wchar_t* Member, Out* Value, A... Args) {
        HRESULT Result = Record(Describe(Member, Args...), Member);
        if (SUCCEEDED(Result)) Answer(Value, Member);
        return Result;
    }

    // Held by reference: the FlashScript must outlive every fake made from it.
    FlashScript& s_;

  private:
    // The output type picks the script field; get_TotalFrames and CurrentFrame both answer Number.
    void Answer(long* V, const wchar_t*) { *V = s_.Number; }
    void Answer(VARIANT_BOOL* V, const wchar_t*) { *V = s_.Flag; }
    void Answer(double* V, const wchar_t*) { *V = s_.Real; }
    // Each string is a fresh BSTR the caller owns; get_AllowFullScreen alone answers FullScreen,
    // every other string getter answers Text.
    void Answer(BSTR* V, const wchar_t* Member) {
        *V = SysAllocString(std::wstring(Member) == L"get_AllowFullScreen" ? s_.FullScreen.c_str() : s_.Text.c_str());
    }

    LONG refs_ = 0;
};

// Generations 6 and later, and 2 and 3: the current table.
class FakeFlashCurrent final : public FakeFlashBase<IShockwaveFlash> {
  public:
    using FakeFlashBase::FakeFlashBase;

    // Members past TGetPropertyNum exist only here, so the generation 4 and 5 fakes never log
    // them.
    STDMETHODIMP TGetPropertyAsNumber(BSTR T, int P, double* V) override {
        return Get(L"TGetPropertyAsNumber", V, T, P);
    }
    STDMETHODIMP get_SWRemote(BSTR* V) override { return Get(L"get_SWRemote", V); }
    STDMETHODIMP put_SWRemote(BSTR V) override { return Call(L"put_SWRemote", V); }
    STDMETHODIMP get_FlashVars(BSTR* V) override { return Get(L"get_FlashVars", V); }
    STDMETHODIMP put_FlashVars(BSTR V) override { return Call(L"put_FlashVars", V); }
    STDMETHODIMP get_AllowScriptAccess(BSTR* V) override { return Get(L"get_AllowScriptAccess", V); }
    STDMETHODIMP put_AllowScriptAccess(BSTR V) override { return Call(L"put_AllowScriptAccess", V); }
    STDMETHODIMP get_MovieData(BSTR* V) override { return Get(L"get_MovieData", V); }
    STDMETHODIMP put_MovieData(BSTR V) override { return Call(L"put_MovieData", V); }
    // There is no scripted object to give, so the output is null even on success and the call logs
    // without arguments.
    STDMETHODIMP get_InlineData(IUnknown** V) override {
        *V = nullptr;
        return Call(L"get_InlineData");
    }
    // The incoming object is neither logged nor kept.
    STDMETHODIMP put_InlineData(IUnknown*) override { return Call(L"put_InlineData"); }
    STDMETHODIMP get_SeamlessTabbing(VARIANT_BOOL* V) override { return Get(L"get_SeamlessTabbing", V); }
    STDMETHODIMP put_SeamlessTabbing(VARIANT_BOOL V) override { return Call(L"put_SeamlessTabbing", V); }
    STDMETHODIMP EnforceLocalSecurity() override { return Call(L"EnforceLocalSecurity"); }
    STDMETHODIMP get_Profile(VARIANT_BOOL* V) override { return Get(L"get_Profile", V); }
    STDMETHODIMP put_Profile(VARIANT_BOOL V) override { return Call(L"put_Profile", V); }
    STDMETHODIMP get_ProfileAddress(BSTR* V) override { return Get(L"get_ProfileAddress", V); }
    STDMETHODIMP put_ProfileAddress(BSTR V) override { return Call(L"put_ProfileAddress", V); }
    STDMETHODIMP get_ProfilePort(long* V) override { return Get(L"get_ProfilePort", V); }
    STDMETHODIMP put_ProfilePort(long V) override { return Call(L"put_ProfilePort", V); }
    STDMETHODIMP CallFunction(BSTR R, BSTR* V) override { return Get(L"CallFunction", V, R); }
    STDMETHODIMP SetReturnValue(BSTR R) override { return Call(L"SetReturnValue", R); }
    STDMETHODIMP DisableLocalSecurity() override { return Call(L"DisableLocalSecurity"); }
    STDMETHODIMP get_AllowNetworking(BSTR* V) override { return Get(L"get_AllowNetworking", V); }
    STDMETHODIMP put_AllowNetworking(BSTR V) override { return Call(L"put_AllowNetworking", V); }
    // The one getter answered from FullScreen rather than Text.
    STDMETHODIMP get_AllowFullScreen(BSTR* V) override { return Get(L"get_AllowFullScreen", V); }
    STDMETHODIMP put_AllowFullScreen(BSTR V) override { return Call(L"put_AllowFullScreen", V); }
};

// Generation 4: SWRemote right after TGetPropertyNum; the table ends there.
class FakeFlash4 final : public FakeFlashBase<IShockwaveFlash4> {
  public:
    using FakeFlashBase::FakeFlashBase;

    // The same SWRemote pair as the current fake, placed in generation 4's slot.
    STDMETHODIMP get_SWRemote(BSTR* V) override { return Get(L"get_SWRemote", V); }
    STDMETHODIMP put_SWRemote(BSTR V) override { return Call(L"put_SWRemote", V); }
};

// Generation 5: as 4, with Stacking after SWRemote.
class FakeFlash5 final : public FakeFlashBase<IShockwaveFlash5> {
  public:
    using FakeFlashBase::FakeFlashBase;

    STDMETHODIMP get_SWRemote(BSTR* V) override { return Get(L"get_SWRemote", V); }
    STDMETHODIMP put_SWRemote(BSTR V) override { return Call(L"put_SWRemote", V); }
    // Stacking exists only in this generation's table.
    STDMETHODIMP get_Stacking(BSTR* V) override { return Get(L"get_Stacking", V); }
    STDMETHODIMP put_Stacking(BSTR V) override { return Call(L"put_Stacking", V); }
};

// The returned ComPtr holds the only reference, so dropping it deletes the fake and lowers Live.
template <typename Fake>
Microsoft::WRL::ComPtr<IOleObject> Adopt(FlashScript& Script) {
    // The fake starts without references; the pointer takes the first.
    return Microsoft::WRL::ComPtr<IOleObject>(static_cast<IOleObject*>(new Fake(Script)));
}

}  // namespace

Microsoft::WRL::ComPtr<IOleObject> MakeFakeFlash(FlashScript& Script) {
    // Majors 4 and 5 get their own tables; every other value, including 2, 3 and 6 or later, gets
    // the current table.
    switch (Script.Major) {
        case 4:
            return Adopt<FakeFlash4>(Script);
        case 5:
            return Adopt<FakeFlash5>(Script);
        default:
            return Adopt<FakeFlashCurrent>(Script);
    }
}

}  // namespace tessaly::test
