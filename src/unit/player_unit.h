// TPlayerControlUnit: the one owner of the player-control unit's state (the
// code provider, the content manager and what the replacement functions share).
#pragma once

#include <windows.h>

#include <memory>

#include "base/handles.h"
#include "content/content_manager.h"
#include "isolation/unit_state.h"
#include "ui/timer.h"
#include "unit/code_provider.h"

namespace tessaly {

// Created by the application before its main window and destroyed after it,
// on the main thread; one at a time. Its constructor runs the start-up steps
// in order, its destructor the shut-down steps in order; the objects that the
// replacement functions share are its TUnitState, installed while it lives;
// code that is not handed the unit reaches it through InstalledUnitState().
class TPlayerControlUnit final : public TUnitState {
  public:
    // Start-up. Module is the module whose resource "BDATA" of type "BIN"
    // holds the Flash control; without that resource the control registered
    // on the system is used. Raises "LoadLibrary(urlmon.dll) failed",
    // "GetProcAddress(CreateURLMoniker) failed",
    // "GetProcAddress(RegisterBindStatusCallback) failed" or
    // "LoadLibrary(user32.dll) failed"; a unit that raised is fully undone.
    explicit TPlayerControlUnit(HMODULE Module);
    // Shut-down: the module is unloaded first, while everything it may call
    // during its detach still exists.
    ~TPlayerControlUnit() override;

    // The active code provider (never null while the unit runs).
    TFlashOCXCodeProviderBasedOnStream& CodeProvider() { return *provider_; }
    TContentManager& Content() { return *ContentManager; }
    // Installs (or, with an empty handler, clears) the global resource handler.
    void SetGlobalResourceHandler(TGlobalResourceHandler Handler);

    // The trim timer's handler: asks the system to trim the process's working
    // set through SetProcessWorkingSetSize, looked up by name; the result is
    // not judged.
    static void TrimWorkingSet();

  private:
    // Each member is created by its start-up step, in this order.
    TUnitStateInstallation installation_;
    std::unique_ptr<TFlashOCXCodeProviderBasedOnStream> provider_;
    UniqueModule urlmon_;
    UniqueModule user32_;
    // Every 10 s on the main thread, through the message loop: TrimWorkingSet.
    std::unique_ptr<TTimer> trimTimer_;
};

}  // namespace tessaly
