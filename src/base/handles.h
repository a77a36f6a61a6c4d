// Owning wrappers for system handles, each with the empty value of its kind,
// and a scope-exit helper.
#pragma once

#include <windows.h>

#include <utility>

namespace tessaly {

struct KernelHandleTraits {  // events, threads, processes, timers, mappings
    static HANDLE Empty() { return nullptr; }
    static void Close(HANDLE H) { CloseHandle(H); }
};
struct FileHandleTraits {  // CreateFile results
    static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE H) { CloseHandle(H); }
};

template <typename Traits>
class UniqueHandle {
  public:
    UniqueHandle() : handle_(Traits::Empty()) {}
    explicit UniqueHandle(HANDLE Handle) : handle_(Handle) {}
    UniqueHandle(UniqueHandle&& Other) noexcept : handle_(Other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& Other) noexcept {
        Reset(Other.Release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { Reset(); }

    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != Traits::Empty(); }
    explicit operator bool() const { return Valid(); }

    HANDLE Release() { return std::exchange(handle_, Traits::Empty()); }
    void Reset(HANDLE Handle = Traits::Empty()) {
        if (handle_ != Traits::Empty()) Traits::Close(handle_);
        handle_ = Handle;
    }

  private:
    HANDLE handle_;
};

using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFileHandle = UniqueHandle<FileHandleTraits>;

// A loaded library, freed with FreeLibrary.
class UniqueModule {
  public:
    UniqueModule() = default;
    explicit UniqueModule(HMODULE Module) : module_(Module) {}
    UniqueModule(UniqueModule&& Other) noexcept : module_(std::exchange(Other.module_, nullptr)) {}
    UniqueModule& operator=(UniqueModule&& Other) noexcept {
        Reset(std::exchange(Other.module_, nullptr));
        return *this;
    }
    UniqueModule(const UniqueModule&) = delete;
    UniqueModule& operator=(const UniqueModule&) = delete;
    ~UniqueModule() { Reset(); }

    HMODULE Get() const { return module_; }
    explicit operator bool() const { return module_ != nullptr; }
    void Reset(HMODULE Module = nullptr) {
        if (module_ != nullptr) FreeLibrary(module_);
        module_ = Module;
    }

  private:
    HMODULE module_ = nullptr;
};

// Runs a function when the scope ends, unless dismissed.
template <typename F>
class ScopeExit {
  public:
    explicit ScopeExit(F Function) : function_(std::move(Function)) {}
    ~ScopeExit() {
        if (active_) function_();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    void Dismiss() { active_ = false; }

  private:
    F function_;
    bool active_ = true;
};

}  // namespace tessaly
