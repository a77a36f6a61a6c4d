#include "control/unit_access.h"

#include "base/errors.h"

namespace tessaly {

int32_t ActiveModuleVersion() {
    TFlashOCXCodeProviderBasedOnStream* Provider = ActiveCodeProvider();
    return Provider != nullptr ? Provider->GetVersion() : 0;
}

TContentManager& UnitContentManager() {
    TContentManager* Manager = ActiveContentManager();
    if (Manager == nullptr) throw Exception("The player-control unit is not running");
    return *Manager;
}

}  // namespace tessaly
