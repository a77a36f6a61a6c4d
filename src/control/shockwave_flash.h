// The Flash control's contract as the player control uses it: class and
// interface identifiers, event DISPIDs and IShockwaveFlash in each generation's layout.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>

namespace tessaly {

// {D27CDB6E-AE6D-11cf-96B8-444553540000}, coclass ShockwaveFlash.
inline constexpr CLSID CLSID_ShockwaveFlash = {
    0xD27CDB6E, 0xAE6D, 0x11cf, {0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// {D27CDB6C-AE6D-11CF-96B8-444553540000}; every generation answers this one
// identifier, with the function table of its own generation.
inline constexpr IID IID_IShockwaveFlash = {
    0xD27CDB6C, 0xAE6D, 0x11cf, {0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// {D27CDB6D-AE6D-11CF-96B8-444553540000}, the events dispinterface.
inline constexpr IID DIID_IShockwaveFlashEvents = {
    0xD27CDB6D, 0xAE6D, 0x11cf, {0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// Event DISPIDs of _IShockwaveFlashEvents; arguments arrive last-first.
enum FlashEventDispid : DISPID {
    kDispidReadyStateChange = -609,  // (long newState)
    kDispidProgress = 1958,          // (long percentDone)
    kDispidFSCommand = 150,          // (BSTR command, BSTR args)
    kDispidFlashCall = 197,          // (BSTR request)
};

// FlashVersion's major version sits in bits 16 to 23.
inline constexpr int FlashMajorOf(long Version) {
    return static_cast<int>((static_cast<unsigned long>(Version) >> 16) & 0xFF);
}

// The members every generation from 3 on lays out alike: the seven
// IUnknown/IDispatch functions, then each member in type-library order, a
// property as its get and then its put, up to TGetPropertyNum.
struct IShockwaveFlashCommon : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_ReadyState(long* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TotalFrames(long* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Playing(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Playing(VARIANT_BOOL pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Quality(long* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Quality(long pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ScaleMode(long* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ScaleMode(long pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AlignMode(long* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AlignMode(long pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BackgroundColor(long* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_BackgroundColor(long pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Loop(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Loop(VARIANT_BOOL pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Movie(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Movie(BSTR pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FrameNum(long* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_FrameNum(long pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetZoomRect(long left, long top, long right, long bottom) = 0;
    virtual HRESULT STDMETHODCALLTYPE Zoom(int factor) = 0;
    virtual HRESULT STDMETHODCALLTYPE Pan(long x, long y, int mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE Play() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Back() = 0;
    virtual HRESULT STDMETHODCALLTYPE Forward() = 0;
    virtual HRESULT STDMETHODCALLTYPE Rewind() = 0;
    virtual HRESULT STDMETHODCALLTYPE StopPlay() = 0;
    virtual HRESULT STDMETHODCALLTYPE GotoFrame(long FrameNum) = 0;
    virtual HRESULT STDMETHODCALLTYPE CurrentFrame(long* FrameNum) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsPlaying(VARIANT_BOOL* Playing) = 0;
    virtual HRESULT STDMETHODCALLTYPE PercentLoaded(long* percent) = 0;
    virtual HRESULT STDMETHODCALLTYPE FrameLoaded(long FrameNum, VARIANT_BOOL* loaded) = 0;
    virtual HRESULT STDMETHODCALLTYPE FlashVersion(long* version) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WMode(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_WMode(BSTR pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SAlign(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SAlign(BSTR pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Menu(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Menu(VARIANT_BOOL pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Base(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Base(BSTR pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Scale(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Scale(BSTR pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DeviceFont(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DeviceFont(VARIANT_BOOL pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_EmbedMovie(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_EmbedMovie(VARIANT_BOOL pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BGColor(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_BGColor(BSTR pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Quality2(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Quality2(BSTR pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadMovie(int layer, BSTR url) = 0;
    virtual HRESULT STDMETHODCALLTYPE TGotoFrame(BSTR target, long FrameNum) = 0;
    virtual HRESULT STDMETHODCALLTYPE TGotoLabel(BSTR target, BSTR label) = 0;
    virtual HRESULT STDMETHODCALLTYPE TCurrentFrame(BSTR target, long* FrameNum) = 0;
    virtual HRESULT STDMETHODCALLTYPE TCurrentLabel(BSTR target, BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE TPlay(BSTR target) = 0;
    virtual HRESULT STDMETHODCALLTYPE TStopPlay(BSTR target) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVariable(BSTR name, BSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVariable(BSTR name, BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE TSetProperty(BSTR target, int property, BSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE TGetProperty(BSTR target, int property, BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE TCallFrame(BSTR target, int FrameNum) = 0;
    virtual HRESULT STDMETHODCALLTYPE TCallLabel(BSTR target, BSTR label) = 0;
    virtual HRESULT STDMETHODCALLTYPE TSetPropertyNum(BSTR target, int property, double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE TGetPropertyNum(BSTR target, int property, double* pVal) = 0;
};

// Generations 6 and later (the current type library): TGetPropertyAsNumber,
// then the later members. SetVariable is function 65 and get_AllowFullScreen
// function 98, counted from 0.
struct IShockwaveFlash : public IShockwaveFlashCommon {
    virtual HRESULT STDMETHODCALLTYPE TGetPropertyAsNumber(BSTR target, int property, double* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SWRemote(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SWRemote(BSTR pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FlashVars(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_FlashVars(BSTR pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AllowScriptAccess(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowScriptAccess(BSTR pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MovieData(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MovieData(BSTR pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InlineData(IUnknown** ppIUnknown) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_InlineData(IUnknown* ppIUnknown) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SeamlessTabbing(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SeamlessTabbing(VARIANT_BOOL pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnforceLocalSecurity() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Profile(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Profile(VARIANT_BOOL pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ProfileAddress(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ProfileAddress(BSTR pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ProfilePort(long* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ProfilePort(long pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE CallFunction(BSTR request, BSTR* response) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetReturnValue(BSTR returnValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE DisableLocalSecurity() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AllowNetworking(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowNetworking(BSTR pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AllowFullScreen(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowFullScreen(BSTR pVal) = 0;
};

// Generation 4: no TGetPropertyAsNumber, so SWRemote's pair follows
// TGetPropertyNum directly, and the table ends there.
struct IShockwaveFlash4 : public IShockwaveFlashCommon {
    virtual HRESULT STDMETHODCALLTYPE get_SWRemote(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SWRemote(BSTR pVal) = 0;
};

// Generation 5: as generation 4, with the string property Stacking after SWRemote.
struct IShockwaveFlash5 : public IShockwaveFlash4 {
    virtual HRESULT STDMETHODCALLTYPE get_Stacking(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Stacking(BSTR pVal) = 0;
};

// Function-table index of each member of the current layout (counted from 0,
// after IDispatch's seven).
enum ShockwaveSlot : int {
    kSlot_get_ReadyState = 7,
    kSlot_get_TotalFrames = 8,
    kSlot_get_Playing = 9,
    kSlot_put_Playing = 10,
    kSlot_get_Quality = 11,
    kSlot_put_Quality = 12,
    kSlot_get_ScaleMode = 13,
    kSlot_put_ScaleMode = 14,
    kSlot_get_AlignMode = 15,
    kSlot_put_AlignMode = 16,
    kSlot_get_BackgroundColor = 17,
    kSlot_put_BackgroundColor = 18,
    kSlot_get_Loop = 19,
    kSlot_put_Loop = 20,
    kSlot_get_Movie = 21,
    kSlot_put_Movie = 22,
    kSlot_get_FrameNum = 23,
    kSlot_put_FrameNum = 24,
    kSlot_SetZoomRect = 25,
    kSlot_Zoom = 26,
    kSlot_Pan = 27,
    kSlot_Play = 28,
    kSlot_Stop = 29,
    kSlot_Back = 30,
    kSlot_Forward = 31,
    kSlot_Rewind = 32,
    kSlot_StopPlay = 33,
    kSlot_GotoFrame = 34,
    kSlot_CurrentFrame = 35,
    kSlot_IsPlaying = 36,
    kSlot_PercentLoaded = 37,
    kSlot_FrameLoaded = 38,
    kSlot_FlashVersion = 39,
    kSlot_get_WMode = 40,
    kSlot_put_WMode = 41,
    kSlot_get_SAlign = 42,
    kSlot_put_SAlign = 43,
    kSlot_get_Menu = 44,
    kSlot_put_Menu = 45,
    kSlot_get_Base = 46,
    kSlot_put_Base = 47,
    kSlot_get_Scale = 48,
    kSlot_put_Scale = 49,
    kSlot_get_DeviceFont = 50,
    kSlot_put_DeviceFont = 51,
    kSlot_get_EmbedMovie = 52,
    kSlot_put_EmbedMovie = 53,
    kSlot_get_BGColor = 54,
    kSlot_put_BGColor = 55,
    kSlot_get_Quality2 = 56,
    kSlot_put_Quality2 = 57,
    kSlot_LoadMovie = 58,
    kSlot_TGotoFrame = 59,
    kSlot_TGotoLabel = 60,
    kSlot_TCurrentFrame = 61,
    kSlot_TCurrentLabel = 62,
    kSlot_TPlay = 63,
    kSlot_TStopPlay = 64,
    kSlot_SetVariable = 65,
    kSlot_GetVariable = 66,
    kSlot_TSetProperty = 67,
    kSlot_TGetProperty = 68,
    kSlot_TCallFrame = 69,
    kSlot_TCallLabel = 70,
    kSlot_TSetPropertyNum = 71,
    kSlot_TGetPropertyNum = 72,
    kSlot_TGetPropertyAsNumber = 73,
    kSlot_get_SWRemote = 74,
    kSlot_put_SWRemote = 75,
    kSlot_get_FlashVars = 76,
    kSlot_put_FlashVars = 77,
    kSlot_get_AllowScriptAccess = 78,
    kSlot_put_AllowScriptAccess = 79,
    kSlot_get_MovieData = 80,
    kSlot_put_MovieData = 81,
    kSlot_get_InlineData = 82,
    kSlot_put_InlineData = 83,
    kSlot_get_SeamlessTabbing = 84,
    kSlot_put_SeamlessTabbing = 85,
    kSlot_EnforceLocalSecurity = 86,
    kSlot_get_Profile = 87,
    kSlot_put_Profile = 88,
    kSlot_get_ProfileAddress = 89,
    kSlot_put_ProfileAddress = 90,
    kSlot_get_ProfilePort = 91,
    kSlot_put_ProfilePort = 92,
    kSlot_CallFunction = 93,
    kSlot_SetReturnValue = 94,
    kSlot_DisableLocalSecurity = 95,
    kSlot_get_AllowNetworking = 96,
    kSlot_put_AllowNetworking = 97,
    kSlot_get_AllowFullScreen = 98,
    kSlot_put_AllowFullScreen = 99,
    kSlotCount = 100,
};

// Where the older generations differ: SWRemote and Stacking of generations 4 and 5.
enum ShockwaveOlderSlot : int {
    kSlot4_get_SWRemote = kSlot_TGetPropertyAsNumber,
    kSlot4_put_SWRemote = kSlot_TGetPropertyAsNumber + 1,
    kSlot5_get_Stacking = kSlot_TGetPropertyAsNumber + 2,
    kSlot5_put_Stacking = kSlot_TGetPropertyAsNumber + 3,
    kSlot4Count = kSlot_TGetPropertyAsNumber + 2,
    kSlot5Count = kSlot_TGetPropertyAsNumber + 4,
};

}  // namespace tessaly

#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(tessaly::IShockwaveFlash, 0xD27CDB6C, 0xAE6D, 0x11cf, 0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00)
#endif
