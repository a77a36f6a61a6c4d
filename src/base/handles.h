// Owning wrappers for system handles, each with the empty value of its kind,
// and a scope-exit helper.
#pragma once

#include <windows.h>

#include <utility>

namespace tessaly {

// Each traits names its handle type, the empty value of its kind and how it
// is closed.
struct KernelHandleTraits {  // events, threads, processes, timers, mappings
    using Type = HANDLE;
    static Type Empty() { return nullptr; }
    static void Close(Type Handle) { CloseHandle(Handle); }
};
struct FileHandleTraits {  // CreateFile results
    using Type = HANDLE;
    static Type Empty() { return INVALID_HANDLE_VALUE; }
    static void Close(Type Handle) { CloseHandle(Handle); }
};
struct ModuleTraits {  // LoadLibrary results
    using Type = HMODULE;
    static Type Empty() { return nullptr; }
    static void Close(Type Module) { FreeLibrary(Module); }
};

// Owns one handle. Closing keeps the thread's last error as it was, so that a
// wrapper going out of scope behind a failed call does not hide that call's
// error from GetLastError.
template <typename Traits>
class UniqueHandle {
  public:
    using Type = typename Traits::Type;

    UniqueHandle() : handle_(Traits::Empty()) {}
    explicit UniqueHandle(Type Handle) : handle_(Handle) {}
    UniqueHandle(UniqueHandle&& Other) noexcept : handle_(Other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& Other) noexcept {
        Reset(Other.Release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { Reset(); }

    Type Get() const { return handle_; }
    bool Valid() const { return handle_ != Traits::Empty(); }
    explicit operator bool() const { return Valid(); }

    Type Release() { return std::exchange(handle_, Traits::Empty()); }
    void Reset(Type Handle = Traits::Empty()) {
        if (handle_ != Traits::Empty()) {
            const DWORD LastError = GetLastError();
            Traits::Close(handle_);
            SetLastError(LastError);
        }
        handle_ = Handle;
    }

  private:
    Type handle_;
};

using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFileHandle = UniqueHandle<FileHandleTraits>;
// A loaded library, freed with FreeLibrary.
using UniqueModule = UniqueHandle<ModuleTraits>;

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
