// IKAVXBase, the face through which content delivery reaches a player control,
// belongs to content delivery (it sits below the control); its home is there.
#pragma once

#include "content/kavx_base.h"
