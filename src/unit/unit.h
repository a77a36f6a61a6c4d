// The player-control unit: TPlayerControlUnit, the one owner of the unit-level
// state, and the code providers that map the Flash module and reach its class factory.
#pragma once

#include "unit/code_provider.h"
#include "unit/player_unit.h"
