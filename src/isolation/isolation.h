// Runtime isolation: the replacements for the 24 system functions the mapped
// Flash module imports, the table that hands them out, and the state they share.
#pragma once

#include "isolation/cursor_menu_hooks.h"
#include "isolation/file_hooks.h"
#include "isolation/interception.h"
#include "isolation/memory_hooks.h"
#include "isolation/moniker_hooks.h"
#include "isolation/sound_hooks.h"
#include "isolation/unit_state.h"
#include "isolation/window_class_hooks.h"
