// The player control's one way to the unit-level objects it uses: the active
// code provider and the content manager (each null while there is none).
#pragma once

namespace tessaly {

class TFlashOCXCodeProviderBasedOnStream;
class TContentManager;

TFlashOCXCodeProviderBasedOnStream* ActiveCodeProvider();
TContentManager* ActiveContentManager();

}  // namespace tessaly
