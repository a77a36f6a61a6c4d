// Runtime isolation: the player's replacements for the system functions that
// the mapped Flash module imports, and the table that hands them out.
#pragma once

#include "isolation/cursor_menu_hooks.h"
#include "isolation/file_hooks.h"
#include "isolation/interception.h"
#include "isolation/memory_hooks.h"
#include "isolation/moniker_hooks.h"
#include "isolation/sound_hooks.h"
#include "isolation/window_class_hooks.h"
