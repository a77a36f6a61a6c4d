// Flash runtime loading: the in-memory module loader, the code providers that
// map the Flash module and reach its class factory, and the unit-level state.
#pragma once

#include "runtime/code_provider.h"
#include "runtime/dll_loader.h"
#include "runtime/image_resources.h"
#include "runtime/pe_image.h"
#include "runtime/unit_state.h"
