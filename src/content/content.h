// Content delivery: the content manager that decides where every URL's bytes
// come from, content providers, stream adapters and the control face IKAVXBase.
#pragma once

#include "content/content_manager.h"
#include "content/content_provider.h"
#include "content/internal_path.h"
#include "content/kavx_base.h"
#include "content/stream_adapters.h"
