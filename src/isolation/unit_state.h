// TUnitState: the unit-level objects that the replacement functions share, and
// the one pointer through which those functions, which have no context, reach them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/sync.h"
#include "content/content_manager.h"
#include "isolation/cursor_menu_hooks.h"
#include "isolation/sound_hooks.h"
#include "isolation/window_class_hooks.h"
#include "runtime/dll_loader.h"

namespace tessaly {

// Filled and emptied by its owner, the player-control unit, on the main
// thread, one object per start-up step; each is null before its step and after
// its shut-down step. A replacement that finds an object missing gives its
// failure value.
class TUnitState {
  public:
    TUnitState() = default;
    virtual ~TUnitState() = default;
    TUnitState(const TUnitState&) = delete;
    TUnitState& operator=(const TUnitState&) = delete;

    // The loader of the active code provider's module, while it maps, runs and
    // unloads: the GetProcAddress replacement asks it first. Any thread reads.
    std::atomic<TDLLLoader*> ModuleLoader{nullptr};
    // Requested window-class name to registered name; no lock of its own.
    std::unique_ptr<TMapString2String> ClassNameMap;
    // Its own locks; any thread.
    std::unique_ptr<TContentManager> ContentManager;
    // Serialises the three wave replacements; any thread.
    std::unique_ptr<TCriticalSection> SoundLock;
    // Percentage applied to every wave buffer; 100 from start-up.
    std::atomic<int32_t> Volume{100};
    // Wave output handle to bytes per sample; guarded by SoundLock.
    std::unique_ptr<TMapCardinal2Cardinal> WaveSampleSizes;
    // The module's cursors; its own lock.
    std::unique_ptr<TSavedCursors> SavedCursors;
};

// The installed state, or null outside its owner's lifetime. Any thread.
TUnitState* InstalledUnitState();

// Installs State for this object's lifetime; one at a time (a second
// installation raises). Main thread.
class TUnitStateInstallation {
  public:
    explicit TUnitStateInstallation(TUnitState& State);
    ~TUnitStateInstallation();
    TUnitStateInstallation(const TUnitStateInstallation&) = delete;
    TUnitStateInstallation& operator=(const TUnitStateInstallation&) = delete;
};

}  // namespace tessaly
