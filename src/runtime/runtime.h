// Flash runtime loading: the in-memory module loader, the checked PE view it
// reads images through, and resource lookup inside a mapped image.
#pragma once

#include "base/pe_image.h"
#include "runtime/dll_loader.h"
#include "runtime/image_resources.h"
