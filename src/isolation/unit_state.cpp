#include "isolation/unit_state.h"

#include "base/errors.h"

namespace tessaly {

namespace {

std::atomic<TUnitState*> g_installed{nullptr};

}  // namespace

TUnitState* InstalledUnitState() { return g_installed.load(); }

TUnitStateInstallation::TUnitStateInstallation(TUnitState& State) {
    TUnitState* Expected = nullptr;
    if (!g_installed.compare_exchange_strong(Expected, &State)) throw Exception("A player-control unit already runs");
}

TUnitStateInstallation::~TUnitStateInstallation() { g_installed = nullptr; }

}  // namespace tessaly
