// Platform layer of the player: streams, threads and the main-thread call,
// locks, handles, ANSI/UTF-16 strings and errors. Include what you use.
#pragma once

#include "base/checked.h"
#include "base/errors.h"
#ifdef _WIN32
#include "base/barrier.h"
#include "base/com_ptr.h"
#include "base/handles.h"
#include "base/message_point.h"
#include "base/stream.h"
#include "base/strings.h"
#include "base/sync.h"
#include "base/thread.h"
#endif
