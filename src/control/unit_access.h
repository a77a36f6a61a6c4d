// The one place where the player control reaches the unit-level objects: the
// active code provider (and its module version) and the content manager.
#pragma once

#include <cstdint>

namespace tessaly {

class TContentManager;
class TFlashOCXCodeProviderBasedOnStream;

// The active code provider; null without one.
TFlashOCXCodeProviderBasedOnStream* ActiveCodeProvider();
// The active code provider's packed module version; 0 without a provider.
int32_t ActiveModuleVersion();
// The unit's content manager; raises Exception when the unit has none.
TContentManager& ActiveContentManager();

}  // namespace tessaly
