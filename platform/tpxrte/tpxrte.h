// dorvex's run-time engine: panels, controls, callbacks, timers, menus, popups,
// RS-232, files and the toolbox, over Qt 6 Widgets and termios. Include this one header.
#pragma once

#include "platform/tpxrte/tpx_ui.h"
#include "platform/tpxrte/tpx_rs232.h"
#include "platform/tpxrte/tpx_files.h"
#include "platform/tpxrte/tpx_toolbox.h"
#include "platform/tpxrte/tpx_threads.h"

#ifdef __cplusplus
#include "platform/tpxrte/tpx_engine.h"
#endif
