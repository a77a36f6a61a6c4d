#include "isolation/unit_state.h"

#include "base/errors.h"

namespace tessaly {

namespace {

std::atomic<TUnitState*> Installed{nullptr};

}  // namespace

TUnitState* InstalledUnitState() { return Installed.load(); }

TUnitStateInstallation::TUnitStateInstallation(TUnitState& State) {
    TUnitState* expected = nullptr;
    if (!Installed.compare_exchange_strong(expected, &State)) throw Exception("A player-control unit already runs");
}

TUnitStateInstallation::~TUnitStateInstallation() { Installed = nullptr; }

}  // namespace tessaly
