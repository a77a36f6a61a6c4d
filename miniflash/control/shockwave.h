// miniflash answers the player's own Flash contract (control/shockwave_flash.h);
// this brings its names into miniflash's namespace and adds miniflash's version.
#pragma once

#include "control/shockwave_flash.h"

namespace miniflash {

using tessaly::IShockwaveFlash;
using tessaly::kClsidShockwaveFlash;
using tessaly::kDiidIShockwaveFlashEvents;
using tessaly::kIidIShockwaveFlash;
using enum tessaly::FlashEventDispid;
using enum tessaly::ShockwaveSlot;

// FlashVersion: major 10 in bits 16 to 23 (10.1.52.14).
inline constexpr long kFlashVersion = 0x000A0134;

}  // namespace miniflash
