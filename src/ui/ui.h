// The small window framework of the player: application and message loop,
// windowed controls, forms, timers, fonts and colours. It builds on base only.
#pragma once

#include "ui/application.h"
#include "ui/component.h"
#include "ui/control.h"
#include "ui/form.h"
#include "ui/graphics.h"
#include "ui/messages.h"
#include "ui/timer.h"
