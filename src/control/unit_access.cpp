#include "control/unit_access.h"

#include "base/errors.h"
#include "content/content_manager.h"
#include "runtime/code_provider.h"
#include "runtime/unit_state.h"

namespace tessaly {

TFlashOCXCodeProviderBasedOnStream* ActiveCodeProvider() { return CodeProvider; }

int32_t ActiveModuleVersion() { return CodeProvider != nullptr ? CodeProvider->GetVersion() : 0; }

TContentManager& ActiveContentManager() {
    if (ContentManager == nullptr) throw Exception("The content manager is not running");
    return *ContentManager;
}

}  // namespace tessaly
