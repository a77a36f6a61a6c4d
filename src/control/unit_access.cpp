#include "control/unit_access.h"

#include "base/errors.h"

namespace tessaly {

int32_t ActiveModuleVersion() {
    TFlashOCXCodeProviderBasedOnStream* provider = ActiveCodeProvider();
    return provider != nullptr ? provider->GetVersion() : 0;
}

TContentManager& UnitContentManager() {
    TContentManager* manager = ActiveContentManager();
    if (manager == nullptr) throw Exception("The player-control unit is not running");
    return *manager;
}

}  // namespace tessaly
