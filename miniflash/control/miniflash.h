// miniflash: our own small Flash control, an in-process ActiveX module with
// the class and the contract of the platform's (embedding, IShockwaveFlash,
// events), which fetches SWF movies through URL monikers and plays a subset.
#pragma once

#include "shockwave.h"
#include "trace.h"
