// Locks: a critical section and the scoped guard that holds it.
#pragma once

#include <windows.h>

namespace tessaly {

class TCriticalSection {
  public:
    TCriticalSection() { InitializeCriticalSection(&section_); }
    ~TCriticalSection() { DeleteCriticalSection(&section_); }
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    void Enter() { EnterCriticalSection(&section_); }
    void Leave() { LeaveCriticalSection(&section_); }

  private:
    CRITICAL_SECTION section_;
};

// Holds a critical section for its scope.
class TLockGuard {
  public:
    explicit TLockGuard(TCriticalSection& Lock) : lock_(Lock) { lock_.Enter(); }
    ~TLockGuard() { lock_.Leave(); }
    TLockGuard(const TLockGuard&) = delete;
    TLockGuard& operator=(const TLockGuard&) = delete;

  private:
    TCriticalSection& lock_;
};

}  // namespace tessaly
