// IKAVXBase: the face through which content delivery reaches a player control
// (its movie, its layers, its base folder and its four resource events).
#pragma once

#include <windows.h>
#include <ole2.h>

#include "base/stream.h"

namespace tessaly {

// {911FA1AF-CDB2-45ED-8271-5662000000C2}
inline constexpr IID kIidIkavxBase = {0x911fa1af, 0xcdb2, 0x45ed, {0x82, 0x71, 0x56, 0x62, 0x00, 0x00, 0x00, 0xc2}};

// Every player control implements this interface; caller and control share the
// process and the module, so streams pass as plain object references. Each
// function returns 0; the four event functions return 1 when their event is
// unassigned. Callers look at the out values and at what was written, never at
// those results.
// The formatter misreads the interface macro.
// clang-format off
MIDL_INTERFACE("911FA1AF-CDB2-45ED-8271-5662000000C2")
IKAVXBase : public IUnknown {
    // Writes the Movie property.
    virtual HRESULT STDMETHODCALLTYPE PutMovie(LPCWSTR Url) = 0;
    // Loads Url into the given layer.
    virtual HRESULT STDMETHODCALLTYPE LoadMovie(int Layer, LPCWSTR Url) = 0;
    // Reads the Base property into *Base, a new string the caller frees with
    // SysFreeString (null for an empty Base).
    virtual HRESULT STDMETHODCALLTYPE GetBase(BSTR* Base) = 0;
    // Raises OnLoadExternalResource: the handler writes the resource into
    // Stream, which stays the caller's.
    virtual HRESULT STDMETHODCALLTYPE LoadExternalResource(LPCWSTR Url, TStream* Stream) = 0;
    // Raises OnLoadExternalResourceEx. When the handler sets *Handled to true it
    // has taken Stream over: it writes into it and deletes it when done.
    // Otherwise Stream stays the caller's.
    virtual HRESULT STDMETHODCALLTYPE LoadExternalResourceEx(LPCWSTR Url, TStream* Stream, bool* Handled) = 0;
    // Raises OnLoadExternalResourceAsync: a stream stored in *Stream serves the
    // file and passes to the caller; *Stream is left as it was when the event
    // is unassigned or supplies nothing.
    virtual HRESULT STDMETHODCALLTYPE LoadExternalResourceAsync(LPCWSTR Path, TStream** Stream) = 0;
    // Raises OnUnloadExternalResourceAsync for a stream that an earlier
    // LoadExternalResourceAsync supplied, just before the caller deletes it.
    virtual HRESULT STDMETHODCALLTYPE UnloadExternalResourceAsync(TStream* Stream) = 0;
};
// clang-format on

}  // namespace tessaly

#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(tessaly::IKAVXBase, 0x911fa1af, 0xcdb2, 0x45ed, 0x82, 0x71, 0x56, 0x62, 0x00, 0x00, 0x00, 0xc2)
#endif
