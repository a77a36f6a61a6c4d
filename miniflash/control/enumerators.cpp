#include "base/barrier.h"
#include "enumerators.h"

#include <memory>
#include <new>
#include <utility>

#include "module.h"

namespace miniflash {
namespace {

IUnknown* Held(IConnectionPoint* Point) { return Point; }
IUnknown* Held(const CONNECTDATA& Connection) { return Connection.pUnk; }

// The items of one enumeration, shared by an enumerator and its clones; each
// item's reference is taken once here and given back when the last one goes.
template <typename Item>
class Snapshot {
  public:
    explicit Snapshot(std::vector<Item> Items) : items_(std::move(Items)) {
        for (const Item& I : items_) Held(I)->AddRef();
    }
    ~Snapshot() {
        for (const Item& I : items_) Held(I)->Release();
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    const std::vector<Item>& Items() const { return items_; }

  private:
    std::vector<Item> items_;
};

template <typename Interface, typename Item>
class Enumerator final : public Interface {
  public:
    Enumerator(const IID& Iid, std::shared_ptr<const Snapshot<Item>> Items, size_t Position)
        : iid_(Iid), items_(std::move(Items)), position_(Position) {
        LockModule();
    }
    ~Enumerator() { UnlockModule(); }

    STDMETHODIMP QueryInterface(REFIID Riid, void** Ppv) override {
        if (!Ppv) return E_POINTER;
        *Ppv = nullptr;
        if (Riid != IID_IUnknown && Riid != iid_) return E_NOINTERFACE;
        *Ppv = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG Count = InterlockedDecrement(&refs_);
        if (Count == 0) delete this;
        return static_cast<ULONG>(Count);
    }

    // Every item handed out carries a reference of its own for the caller.
    STDMETHODIMP Next(ULONG Celt, Item* Rgelt, ULONG* PceltFetched) override {
        if (PceltFetched) *PceltFetched = 0;
        if (!Rgelt || (Celt != 1 && !PceltFetched)) return E_POINTER;
        const std::vector<Item>& Items = items_->Items();
        ULONG Fetched = 0;
        for (; Fetched < Celt && position_ < Items.size(); ++Fetched, ++position_) {
            Rgelt[Fetched] = Items[position_];
            Held(Rgelt[Fetched])->AddRef();
        }
        if (PceltFetched) *PceltFetched = Fetched;
        return Fetched == Celt ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG Celt) override {
        size_t Left = items_->Items().size() - position_;
        if (Celt > Left) {
            position_ += Left;
            return S_FALSE;
        }
        position_ += Celt;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        position_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(Interface** Ppenum) override {
        if (!Ppenum) return E_POINTER;
        *Ppenum = new (std::nothrow) Enumerator(iid_, items_, position_);
        return *Ppenum ? S_OK : E_OUTOFMEMORY;
    }

  private:
    LONG refs_ = 1;
    const IID& iid_;
    std::shared_ptr<const Snapshot<Item>> items_;
    size_t position_;
};

template <typename Interface, typename Item>
HRESULT Create(const IID& Iid, const std::vector<Item>& Items, Interface** Result) {
    if (!Result) return E_POINTER;
    *Result = nullptr;
    return tessaly::ComBarrier([&] {
        auto Shared = std::make_shared<const Snapshot<Item>>(Items);
        *Result = new Enumerator<Interface, Item>(Iid, std::move(Shared), 0);
        return S_OK;
    });
}

}  // namespace

HRESULT CreateConnectionPointEnumerator(const std::vector<IConnectionPoint*>& Points, IEnumConnectionPoints** Result) {
    return Create(IID_IEnumConnectionPoints, Points, Result);
}

HRESULT CreateConnectionEnumerator(const std::vector<CONNECTDATA>& Connections, IEnumConnections** Result) {
    return Create(IID_IEnumConnections, Connections, Result);
}

}  // namespace miniflash
