/*
 * Passes the shared unit state's code provider and content manager to the player control,
 * unchanged.
 */
#include "control/unit_link.h"

#include "content/content_manager.h"
#include "runtime/unit_state.h"

namespace tessaly {

TFlashOCXCodeProviderBasedOnStream* ActiveCodeProvider() { return CodeProvider; }

TContentManager* ActiveContentManager() { return ContentManager; }

}  // namespace tessaly
