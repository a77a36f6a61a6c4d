// The one place where the player control, which is not handed the unit, turns
// the installed unit state into what it needs: the code provider and the content manager.
#pragma once

#include <cstdint>

#include "unit/unit.h"

namespace tessaly {

// The running unit's code provider; null when no player-control unit runs.
TFlashOCXCodeProviderBasedOnStream* ActiveCodeProvider();
// The active code provider's packed module version; 0 without a provider.
int32_t ActiveModuleVersion();
// The running unit's content manager; raises Exception when no unit runs.
TContentManager& UnitContentManager();

}  // namespace tessaly
