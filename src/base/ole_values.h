// Owned OLE values: a BSTR and a VARIANT freed at the end of their scope.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <new>
#include <string>
#include <utility>

namespace tessaly {

// A BSTR owned for one call: made from a std::wstring, or filled by a COM
// method through Put(); freed at the end of the scope.
class TBstr {
  public:
    TBstr() = default;
    explicit TBstr(const std::wstring& Text) : value_(SysAllocStringLen(Text.data(), static_cast<UINT>(Text.size()))) {
        if (value_ == nullptr) throw std::bad_alloc();
    }
    ~TBstr() { SysFreeString(value_); }
    TBstr(const TBstr&) = delete;
    TBstr& operator=(const TBstr&) = delete;

    BSTR Get() const { return value_; }
    BSTR Detach() { return std::exchange(value_, nullptr); }
    BSTR* Put() {
        SysFreeString(std::exchange(value_, nullptr));
        return &value_;
    }
    // The whole string, embedded NULs included; empty for a null BSTR.
    std::wstring Text() const {
        return value_ != nullptr ? std::wstring(value_, SysStringLen(value_)) : std::wstring();
    }

  private:
    BSTR value_ = nullptr;
};

// A VARIANT cleared at the end of the scope.
class TVariant {
  public:
    TVariant() { VariantInit(&value_); }
    ~TVariant() { VariantClear(&value_); }
    TVariant(const TVariant&) = delete;
    TVariant& operator=(const TVariant&) = delete;

    VARIANT* Get() { return &value_; }

  private:
    VARIANT value_;
};

}  // namespace tessaly
