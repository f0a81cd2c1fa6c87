// The program's one message-box hook: a window when the run has a display and a user interface (the window comes
// from the wizard's module), the line on standard error and the default answer when nobody can answer (a silent
// or basic run, no display). Installed by main before anything can ask.
#pragma once

#include "platform/win32/message_box.h"

#include <optional>

void InstallSetupMessageBoxes();

// Whether a window can be shown: a display is set and Qt is not told to draw offscreen.
bool SetupHasDisplay();

// A help request (/? or /h) answered before the program touches the machine: the usage in a box when there is a
// display, else on standard output; the start-up's exit code 1639. Nothing for any other command line, and for a
// quiet run that declines the licences, which the start-up ends first.
std::optional<int> AnswerHelpRequest();
