// One fetch of an address into a layer: a URL moniker bound to storage
// asynchronously, with this object as the bind-status callback (and the
// HTTP negotiation that gives it the response code).
#pragma once

#include <urlmon.h>

#include <string>
#include <vector>

namespace miniflash {

class FlashObject;

class Download final : public IBindStatusCallback, public IHttpNegotiate {
  public:
    Download(FlashObject& Owner, int Layer, std::wstring Url);

    // Starts the binding; a failure is reported to the owner before it returns.
    void Start();
    // Stops delivering to the owner and aborts the binding.
    void Cancel();

    int Layer() const { return layer_; }
    const std::wstring& Url() const { return url_; }
    std::vector<uint8_t>& Bytes() { return bytes_; }
    ULONG ProgressMax() const { return progressMax_; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP OnStartBinding(DWORD dwReserved, IBinding* pib) override;
    STDMETHODIMP GetPriority(LONG* pnPriority) override;
    STDMETHODIMP OnLowResource(DWORD reserved) override;
    STDMETHODIMP OnProgress(ULONG ulProgress, ULONG ulProgressMax, ULONG ulStatusCode, LPCWSTR szStatusText) override;
    STDMETHODIMP OnStopBinding(HRESULT hresult, LPCWSTR szError) override;
    STDMETHODIMP GetBindInfo(DWORD* grfBINDF, BINDINFO* pbindinfo) override;
    STDMETHODIMP OnDataAvailable(DWORD grfBSCF, DWORD dwSize, FORMATETC* pformatetc, STGMEDIUM* pstgmed) override;
    STDMETHODIMP OnObjectAvailable(REFIID riid, IUnknown* punk) override;

    STDMETHODIMP BeginningTransaction(LPCWSTR szURL, LPCWSTR szHeaders, DWORD dwReserved,
                                      LPWSTR* pszAdditionalHeaders) override;
    STDMETHODIMP OnResponse(DWORD dwResponseCode, LPCWSTR szResponseHeaders, LPCWSTR szRequestHeaders,
                            LPWSTR* pszAdditionalRequestHeaders) override;

  private:
    ~Download();
    void ReadAvailable(IStream* Stream);
    void Finish(HRESULT Result);
    // Ends a download that failed on this side (out of memory): aborts the
    // binding and reports the failure, letting nothing escape.
    void Abandon() noexcept;

    LONG refs_ = 1;
    FlashObject* owner_;  // null once cancelled or finished; the owner holds this object until then
    int layer_;
    std::wstring url_;
    std::vector<uint8_t> bytes_;
    IBinding* binding_ = nullptr;
    IStream* stream_ = nullptr;
    ULONG progressMax_ = 0;
    DWORD responseCode_ = 0;
    bool finished_ = false;
};

}  // namespace miniflash
