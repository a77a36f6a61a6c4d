// The one place where the player control reaches the player-control unit: the
// active code provider's module version and the content manager.
#pragma once

#include <cstdint>

#include "unit/unit.h"

namespace tessaly {

// The active code provider's packed module version; 0 without a provider.
int32_t ActiveModuleVersion();
// The running unit's content manager; raises Exception when no unit runs.
TContentManager& UnitContentManager();

}  // namespace tessaly
