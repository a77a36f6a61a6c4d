// The content manager: decides where the bytes of every URL the Flash control
// asks for come from, and keeps internal paths, control ids and fake file handles.
#pragma once

#include <windows.h>
#include <urlmon.h>
#include <wrl/client.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/stream.h"
#include "base/sync.h"
#include "content/content_provider.h"
#include "content/internal_path.h"
#include "content/stream_adapters.h"
#include "content/kavx_base.h"

namespace tessaly {

// The application's answer to plain URL requests. Set Handled to take the
// request; a handler that keeps Stream moves it out (Stream is the request's
// producer stream: deleting it completes the request). A handler that leaves
// Handled false leaves Stream where it is.
using TGlobalResourceHandler =
    std::function<void(const std::wstring& URL, std::unique_ptr<TStream>& Stream, bool& Handled)>;

// The system's CreateURLMoniker and RegisterBindStatusCallback from urlmon.dll.
using TCreateURLMonikerFunction = HRESULT(WINAPI*)(IMoniker* Context, LPCWSTR URL, IMoniker** Moniker);
using TRegisterBindStatusCallbackFunction = HRESULT(WINAPI*)(IBindCtx* BindCtx, IBindStatusCallback* Callback,
                                                             IBindStatusCallback** Previous, DWORD Reserved);

// The system's own URL-moniker functions: the player's monikers wrap the
// system's, and URLs that nobody answers go to the system.
struct TSystemURLMonikers {
    TCreateURLMonikerFunction CreateURLMoniker = nullptr;
    TRegisterBindStatusCallbackFunction RegisterBindStatusCallback = nullptr;
};

// The two functions of Urlmon (urlmon.dll, loaded by the caller). Raises
// "GetProcAddress(CreateURLMoniker) failed" or
// "GetProcAddress(RegisterBindStatusCallback) failed".
TSystemURLMonikers LookUpSystemURLMonikers(HMODULE Urlmon);

class TContentManager {
  public:
    TContentManager() = default;
    ~TContentManager();
    TContentManager(const TContentManager&) = delete;
    TContentManager& operator=(const TContentManager&) = delete;

    // Both internal paths with equal ids and equal names (case-sensitive), or
    // both plain URLs that are equal (case-sensitive).
    static bool SameResourceURL(std::wstring_view A, std::wstring_view B);

    // The internal path for the next control id; ids are never reused.
    std::wstring NewInternalPath();

    // The control registry. FindControl and UnregisterControl may run on any
    // thread; UnregisterControl also detaches the control from fake handles
    // still open, so their later close does not reach it.
    void RegisterControl(int32_t ControlId, IKAVXBase* Control);
    Microsoft::WRL::ComPtr<IKAVXBase> FindControl(int32_t ControlId);
    void UnregisterControl(IKAVXBase* Control);

    // The provider registered for the same resource as URL, removed from the
    // registry (a registered movie serves one request), or null.
    Microsoft::WRL::ComPtr<IContentProvider> TakeProvider(std::wstring_view URL);

    // Registers a new provider under a new internal path for Control and makes
    // the control play that path (in Layer when UseLayer). Returns the writer
    // that feeds the provider; deleting it completes the movie.
    std::unique_ptr<TSynchronizedStreamWrapper> RegisterMovieStream(IKAVXBase* Control, bool UseLayer, int32_t Layer);
    // RegisterMovieStream, then all of Data from its beginning, then the end.
    void RegisterMovieData(IKAVXBase* Control, bool UseLayer, TStream& Data, int32_t Layer);

    // Answers one request of a player moniker: MK_S_ASYNCHRONOUS when it was
    // answered (the data reaches Callback), MK_E_NOSTORAGE when nobody
    // answered, E_FAIL for an internal path of an unknown control id or when
    // anything on the way raised. Never raises.
    HRESULT BindToStorage(IBindCtx* BindCtx, IMoniker* ToLeft, REFIID Iid, IMoniker* Context,
                          IBindStatusCallback* Callback, const std::wstring& URL, void** Obj);

    // Asks Control's resource events for Name (one leading "/" dropped);
    // whatever they supply is written into ProducerStream. True when answered.
    bool RequestFromControl(IKAVXBase* Control, std::wstring Name, IStream* ProducerStream);
    // The control's Base, or the current directory when that is empty.
    std::wstring GetControlBase(IKAVXBase* Control);

    // Virtual files. CreateFileA converts the name and calls CreateFileW; the
    // system's CreateFileA is never used. CreateFileW returns a fake handle
    // for an internal path whose control supplies a stream, else the file under
    // the control's base folder (for a name that stays inside it), else the
    // system's answer for the name. The system's CreateFileW is looked up by
    // name at each call.
    HANDLE CreateFileA(LPCSTR FileName, DWORD Access, DWORD Share, LPSECURITY_ATTRIBUTES Security, DWORD Disposition,
                       DWORD Flags, HANDLE Template);
    HANDLE CreateFileW(LPCWSTR FileName, DWORD Access, DWORD Share, LPSECURITY_ATTRIBUTES Security, DWORD Disposition,
                       DWORD Flags, HANDLE Template);
    // A fake handle served by the stream that the named control supplies, or
    // INVALID_HANDLE_VALUE. Access, sharing and the rest are not consulted.
    HANDLE OpenVirtualFile(LPCWSTR FileName, DWORD Access, DWORD Share, LPSECURITY_ATTRIBUTES Security,
                           DWORD Disposition, DWORD Flags, HANDLE Template);
    // The fake-handle table; each operation is atomic under Lock, and nothing
    // else runs under it.
    void RegisterFakeHandle(HANDLE Handle, std::unique_ptr<TStream> Stream, IKAVXBase* Control);
    // The handle's stream, or null; the caller's reference keeps it alive
    // through a concurrent close.
    std::shared_ptr<TStream> FindFakeHandleStream(HANDLE Handle);
    // Takes the handle's record out of the table, then, outside the lock (the
    // stream's release may wait for the main thread, which may be reading
    // another fake handle), tells the control, closes the event and lets the
    // stream go. False when Handle is no fake handle.
    bool ReleaseFakeHandle(HANDLE Handle);
    // The process's current directory, through GetCurrentDirectoryW looked up
    // by name, or GetCurrentDirectoryA where that is missing.
    static std::wstring CurrentDirectoryW();

    // Stores (or, with an empty handler, clears) the global resource handler.
    // Main thread, while no request is being answered.
    void SetGlobalResourceHandler(TGlobalResourceHandler Handler);
    // Empty until the unit has looked them up; then fixed.
    void SetSystemURLMonikers(const TSystemURLMonikers& Functions) { systemMonikers_ = Functions; }
    const TSystemURLMonikers& SystemURLMonikers() const { return systemMonikers_; }

  private:
    bool IsRegisteredControl(IKAVXBase* Control);
    // Fake handles of Control will not tell it when they close.
    void DetachFakeHandles(IKAVXBase* Control);
    // Binds the system's URL moniker for URL; its result, or MK_E_NOSTORAGE
    // when the moniker cannot be made.
    HRESULT BindSystemMoniker(const std::wstring& URL, IBindCtx* BindCtx, IMoniker* ToLeft, REFIID Iid, void** Obj);
    HRESULT BindInternalPath(IBindCtx* BindCtx, IMoniker* ToLeft, REFIID Iid, int32_t ControlId,
                             const std::wstring& Name, IContentProvider* Provider, IStream* Producer, void** Obj);
    bool BindPlainURL(IBindCtx* BindCtx, IMoniker* ToLeft, REFIID Iid, const std::wstring& URL, IStream* Producer,
                      void** Obj);

    int32_t nextControlId_ = 1;
    std::vector<TURLContentProviderPair> providers_;
    TCriticalSection controlsLock_;
    std::vector<TKAVXIdPair> controls_;
    TCriticalSection lock_;
    std::vector<std::unique_ptr<TFakeHandleStreamPair>> fakeHandles_;
    TGlobalResourceHandler globalResourceHandler_;
    TSystemURLMonikers systemMonikers_;
};

}  // namespace tessaly
