#include "control/unit_access.h"

#include "base/errors.h"

namespace tessaly {

TFlashOCXCodeProviderBasedOnStream* ActiveCodeProvider() {
    // The installed state is the unit's own, except where a test installs a
    // bare one: that has no code provider.
    auto* Unit = dynamic_cast<TPlayerControlUnit*>(InstalledUnitState());
    return Unit != nullptr ? &Unit->CodeProvider() : nullptr;
}

int32_t ActiveModuleVersion() {
    TFlashOCXCodeProviderBasedOnStream* Provider = ActiveCodeProvider();
    return Provider != nullptr ? Provider->GetVersion() : 0;
}

TContentManager& UnitContentManager() {
    TUnitState* State = InstalledUnitState();
    if (State == nullptr || State->ContentManager == nullptr) throw Exception("The player-control unit is not running");
    return *State->ContentManager;
}

}  // namespace tessaly
