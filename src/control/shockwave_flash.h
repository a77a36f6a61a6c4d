// The Flash control's contract as the player control uses it: class and
// interface identifiers, event DISPIDs and IShockwaveFlash in each generation's layout.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>

namespace tessaly {

// {D27CDB6E-AE6D-11cf-96B8-444553540000}, coclass ShockwaveFlash.
inline constexpr CLSID kClsidShockwaveFlash = {
    0xD27CDB6E, 0xAE6D, 0x11cf, {0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// {D27CDB6C-AE6D-11CF-96B8-444553540000}; every generation answers this one
// identifier, with the function table of its own generation.
inline constexpr IID kIidIShockwaveFlash = {
    0xD27CDB6C, 0xAE6D, 0x11cf, {0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// {D27CDB6D-AE6D-11CF-96B8-444553540000}, the events dispinterface.
inline constexpr IID kDiidIShockwaveFlashEvents = {
    0xD27CDB6D, 0xAE6D, 0x11cf, {0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// Event DISPIDs of _IShockwaveFlashEvents; arguments arrive last-first.
enum FlashEventDispid : DISPID {
    // The standard DISPID_READYSTATECHANGE value; its one argument is the new state as a long.
    kDispidReadyStateChange = -609,  // (long newState)
    // One long argument, the percent loaded.
    kDispidProgress = 1958,          // (long percentDone)
    // Since arguments arrive last-first, rgvarg[1] holds the command and rgvarg[0] its arguments;
    // cArgs is 2.
    kDispidFSCommand = 150,          // (BSTR command, BSTR args)
    // One BSTR argument in rgvarg[0], the request.
    kDispidFlashCall = 197,          // (BSTR request)
};

// FlashVersion's major version sits in bits 16 to 23.
inline constexpr int FlashMajorOf(long Version) {
    // The cast to unsigned makes the shift logical, so a negative version cannot carry sign bits
    // in, and the mask keeps 8 bits: 0x000A0000 gives 10, and -1 gives 255.
    return static_cast<int>((static_cast<unsigned long>(Version) >> 16) & 0xFF);
}

// The members every generation from 3 on lays out alike: the seven
// IUnknown/IDispatch functions, then each member in type-library order, a
// property as its get and then its put, up to TGetPropertyNum.
struct IShockwaveFlashCommon : public IDispatch {
    // Slot 7, the first after IUnknown's three and IDispatch's four functions; each later member's
    // slot is its position here plus 7.
    virtual HRESULT STDMETHODCALLTYPE get_ReadyState(long* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TotalFrames(long* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Playing(VARIANT_BOOL* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Playing(VARIANT_BOOL PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Quality(long* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Quality(long PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ScaleMode(long* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ScaleMode(long PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AlignMode(long* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AlignMode(long PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BackgroundColor(long* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_BackgroundColor(long PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Loop(VARIANT_BOOL* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Loop(VARIANT_BOOL PVal) = 0;
    // Movie's get and put sit at slots 21 and 22; the setter takes a BSTR, not a plain wide
    // string.
    virtual HRESULT STDMETHODCALLTYPE get_Movie(BSTR* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Movie(BSTR PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FrameNum(long* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_FrameNum(long PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetZoomRect(long Left, long Top, long Right, long Bottom) = 0;
    virtual HRESULT STDMETHODCALLTYPE Zoom(int Factor) = 0;
    virtual HRESULT STDMETHODCALLTYPE Pan(long X, long Y, int Mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE Play() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Back() = 0;
    virtual HRESULT STDMETHODCALLTYPE Forward() = 0;
    virtual HRESULT STDMETHODCALLTYPE Rewind() = 0;
    virtual HRESULT STDMETHODCALLTYPE StopPlay() = 0;
    virtual HRESULT STDMETHODCALLTYPE GotoFrame(long FrameNum) = 0;
    virtual HRESULT STDMETHODCALLTYPE CurrentFrame(long* FrameNum) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsPlaying(VARIANT_BOOL* Playing) = 0;
    virtual HRESULT STDMETHODCALLTYPE PercentLoaded(long* Percent) = 0;
    virtual HRESULT STDMETHODCALLTYPE FrameLoaded(long FrameNum, VARIANT_BOOL* Loaded) = 0;
    // FlashVersion lies in the shared part, at slot 39, so the same call reaches it in every
    // generation.
    virtual HRESULT STDMETHODCALLTYPE FlashVersion(long* Version) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WMode(BSTR* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_WMode(BSTR PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SAlign(BSTR* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SAlign(BSTR PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Menu(VARIANT_BOOL* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Menu(VARIANT_BOOL PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Base(BSTR* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Base(BSTR PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Scale(BSTR* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Scale(BSTR PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DeviceFont(VARIANT_BOOL* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DeviceFont(VARIANT_BOOL PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_EmbedMovie(VARIANT_BOOL* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_EmbedMovie(VARIANT_BOOL PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BGColor(BSTR* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_BGColor(BSTR PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Quality2(BSTR* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Quality2(BSTR PVal) = 0;
    // LoadMovie, slot 58, takes its layer as int.
    virtual HRESULT STDMETHODCALLTYPE LoadMovie(int Layer, BSTR Url) = 0;
    virtual HRESULT STDMETHODCALLTYPE TGotoFrame(BSTR Target, long FrameNum) = 0;
    virtual HRESULT STDMETHODCALLTYPE TGotoLabel(BSTR Target, BSTR Label) = 0;
    virtual HRESULT STDMETHODCALLTYPE TCurrentFrame(BSTR Target, long* FrameNum) = 0;
    virtual HRESULT STDMETHODCALLTYPE TCurrentLabel(BSTR Target, BSTR* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE TPlay(BSTR Target) = 0;
    virtual HRESULT STDMETHODCALLTYPE TStopPlay(BSTR Target) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVariable(BSTR Name, BSTR Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVariable(BSTR Name, BSTR* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE TSetProperty(BSTR Target, int Property, BSTR Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE TGetProperty(BSTR Target, int Property, BSTR* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE TCallFrame(BSTR Target, int FrameNum) = 0;
    virtual HRESULT STDMETHODCALLTYPE TCallLabel(BSTR Target, BSTR Label) = 0;
    virtual HRESULT STDMETHODCALLTYPE TSetPropertyNum(BSTR Target, int Property, double Value) = 0;
    // Slot 72, the last slot every generation shares; from slot 73 on the generations differ.
    virtual HRESULT STDMETHODCALLTYPE TGetPropertyNum(BSTR Target, int Property, double* PVal) = 0;
};

// Generations 6 and later (the current type library): TGetPropertyAsNumber,
// then the later members. SetVariable is function 65 and get_AllowFullScreen
// function 98, counted from 0.
struct IShockwaveFlash : public IShockwaveFlashCommon {
    // Slot 73, which generations 4 and 5 fill with get_SWRemote; through this layout an older
    // object would answer a different function there, which is why the older slots are kept in
    // ShockwaveOlderSlot.
    virtual HRESULT STDMETHODCALLTYPE TGetPropertyAsNumber(BSTR Target, int Property, double* PVal) = 0;
    // Here SWRemote sits at slots 74 and 75, one later than in generations 4 and 5.
    virtual HRESULT STDMETHODCALLTYPE get_SWRemote(BSTR* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SWRemote(BSTR PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FlashVars(BSTR* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_FlashVars(BSTR PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AllowScriptAccess(BSTR* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowScriptAccess(BSTR PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MovieData(BSTR* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MovieData(BSTR PVal) = 0;
    // InlineData carries an IUnknown rather than a string.
    virtual HRESULT STDMETHODCALLTYPE get_InlineData(IUnknown** PpIUnknown) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_InlineData(IUnknown* PpIUnknown) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SeamlessTabbing(VARIANT_BOOL* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SeamlessTabbing(VARIANT_BOOL PVal) = 0;
    // EnforceLocalSecurity and DisableLocalSecurity take no arguments.
    virtual HRESULT STDMETHODCALLTYPE EnforceLocalSecurity() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Profile(VARIANT_BOOL* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Profile(VARIANT_BOOL PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ProfileAddress(BSTR* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ProfileAddress(BSTR PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ProfilePort(long* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ProfilePort(long PVal) = 0;
    // CallFunction, slot 93, sends a request and returns the response as a BSTR that the caller
    // frees.
    virtual HRESULT STDMETHODCALLTYPE CallFunction(BSTR Request, BSTR* Response) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetReturnValue(BSTR ReturnValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE DisableLocalSecurity() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AllowNetworking(BSTR* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowNetworking(BSTR PVal) = 0;
    // AllowFullScreen is a string property in this table, while the player control exposes it as a
    // boolean.
    virtual HRESULT STDMETHODCALLTYPE get_AllowFullScreen(BSTR* PVal) = 0;
    // Slot 99, the last; the table holds 100 functions.
    virtual HRESULT STDMETHODCALLTYPE put_AllowFullScreen(BSTR PVal) = 0;
};

// Generation 4: no TGetPropertyAsNumber, so SWRemote's pair follows
// TGetPropertyNum directly, and the table ends there.
struct IShockwaveFlash4 : public IShockwaveFlashCommon {
    // Slots 73 and 74 in generation 4, making a table of 75 functions.
    virtual HRESULT STDMETHODCALLTYPE get_SWRemote(BSTR* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SWRemote(BSTR PVal) = 0;
};

// Generation 5: as generation 4, with the string property Stacking after SWRemote.
struct IShockwaveFlash5 : public IShockwaveFlash4 {
    // Slots 75 and 76, making a table of 77 functions.
    virtual HRESULT STDMETHODCALLTYPE get_Stacking(BSTR* PVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Stacking(BSTR PVal) = 0;
};

// Function-table index of each member of the current layout (counted from 0,
// after IDispatch's seven).
enum ShockwaveSlot : int {
    // Slots 0 to 6 belong to IUnknown and IDispatch, so the first Flash member sits at 7.
    kSlotGetReadyState = 7,
    kSlotGetTotalFrames = 8,
    kSlotGetPlaying = 9,
    kSlotPutPlaying = 10,
    kSlotGetQuality = 11,
    kSlotPutQuality = 12,
    kSlotGetScaleMode = 13,
    kSlotPutScaleMode = 14,
    kSlotGetAlignMode = 15,
    kSlotPutAlignMode = 16,
    kSlotGetBackgroundColor = 17,
    kSlotPutBackgroundColor = 18,
    kSlotGetLoop = 19,
    kSlotPutLoop = 20,
    kSlotGetMovie = 21,
    kSlotPutMovie = 22,
    kSlotGetFrameNum = 23,
    kSlotPutFrameNum = 24,
    // SetZoomRect starts the methods at 25, after two read-only properties and eight get/put
    // pairs: 7 + 2 + 16 = 25.
    kSlotSetZoomRect = 25,
    kSlotZoom = 26,
    kSlotPan = 27,
    kSlotPlay = 28,
    kSlotStop = 29,
    kSlotBack = 30,
    kSlotForward = 31,
    kSlotRewind = 32,
    kSlotStopPlay = 33,
    kSlotGotoFrame = 34,
    kSlotCurrentFrame = 35,
    kSlotIsPlaying = 36,
    kSlotPercentLoaded = 37,
    kSlotFrameLoaded = 38,
    // FlashVersion at 39, inside the shared range.
    kSlotFlashVersion = 39,
    kSlotGetWMode = 40,
    kSlotPutWMode = 41,
    kSlotGetSAlign = 42,
    kSlotPutSAlign = 43,
    kSlotGetMenu = 44,
    kSlotPutMenu = 45,
    kSlotGetBase = 46,
    kSlotPutBase = 47,
    kSlotGetScale = 48,
    kSlotPutScale = 49,
    kSlotGetDeviceFont = 50,
    kSlotPutDeviceFont = 51,
    kSlotGetEmbedMovie = 52,
    kSlotPutEmbedMovie = 53,
    kSlotGetBgColor = 54,
    kSlotPutBgColor = 55,
    kSlotGetQuality2 = 56,
    kSlotPutQuality2 = 57,
    // LoadMovie at 58 follows the last string-property pair, Quality2.
    kSlotLoadMovie = 58,
    kSlotTGotoFrame = 59,
    kSlotTGotoLabel = 60,
    kSlotTCurrentFrame = 61,
    kSlotTCurrentLabel = 62,
    kSlotTPlay = 63,
    kSlotTStopPlay = 64,
    kSlotSetVariable = 65,
    kSlotGetVariable = 66,
    kSlotTSetProperty = 67,
    kSlotTGetProperty = 68,
    kSlotTCallFrame = 69,
    kSlotTCallLabel = 70,
    kSlotTSetPropertyNum = 71,
    kSlotTGetPropertyNum = 72,
    // 73, the first slot whose meaning depends on the generation.
    kSlotTGetPropertyAsNumber = 73,
    kSlotGetSwRemote = 74,
    kSlotPutSwRemote = 75,
    kSlotGetFlashVars = 76,
    kSlotPutFlashVars = 77,
    kSlotGetAllowScriptAccess = 78,
    kSlotPutAllowScriptAccess = 79,
    kSlotGetMovieData = 80,
    kSlotPutMovieData = 81,
    kSlotGetInlineData = 82,
    kSlotPutInlineData = 83,
    kSlotGetSeamlessTabbing = 84,
    kSlotPutSeamlessTabbing = 85,
    kSlotEnforceLocalSecurity = 86,
    kSlotGetProfile = 87,
    kSlotPutProfile = 88,
    kSlotGetProfileAddress = 89,
    kSlotPutProfileAddress = 90,
    kSlotGetProfilePort = 91,
    kSlotPutProfilePort = 92,
    // CallFunction and SetReturnValue, at 93 and 94, exist only in the current layout.
    kSlotCallFunction = 93,
    kSlotSetReturnValue = 94,
    kSlotDisableLocalSecurity = 95,
    kSlotGetAllowNetworking = 96,
    kSlotPutAllowNetworking = 97,
    kSlotGetAllowFullScreen = 98,
    kSlotPutAllowFullScreen = 99,
    // The number of functions in the current table, slots 0 to 99, so one past the last valid
    // slot.
    kSlotCount = 100,
};

// Where the older generations differ: SWRemote and Stacking of generations 4 and 5.
enum ShockwaveOlderSlot : int {
    // Generation 4 puts SWRemote at 73 and 74, where the current layout has TGetPropertyAsNumber
    // and get_SWRemote.
    kSlot4GetSwRemote = kSlotTGetPropertyAsNumber,
    kSlot4PutSwRemote = kSlotTGetPropertyAsNumber + 1,
    // Generation 5 appends Stacking at 75 and 76.
    kSlot5GetStacking = kSlotTGetPropertyAsNumber + 2,
    kSlot5PutStacking = kSlotTGetPropertyAsNumber + 3,
    // Table sizes: 73 + 2 = 75 functions for generation 4 and 73 + 4 = 77 for generation 5, both
    // far short of CallFunction's slot 93.
    kSlot4Count = kSlotTGetPropertyAsNumber + 2,
    kSlot5Count = kSlotTGetPropertyAsNumber + 4,
};

}  // namespace tessaly

#ifdef __CRT_UUID_DECL
// Where the headers define __CRT_UUID_DECL, this binds the same identifier as kIidIShockwaveFlash
// to the type, so __uuidof(IShockwaveFlash) and the ComPtr queries that rely on it work; otherwise
// the declaration is skipped.
__CRT_UUID_DECL(tessaly::IShockwaveFlash, 0xD27CDB6C, 0xAE6D, 0x11cf, 0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00)
#endif
