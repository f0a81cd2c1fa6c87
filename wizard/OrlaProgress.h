// A progress bar that fills its background with a colour of its owner's choosing.
#pragma once

#include "platform/ui/controls.h"

class COrlaProgress : public ui::ProgressControl {
public:
    COrlaProgress();
    // Set by the owner (the welcome page, from its configuration) before the bar is shown.
    COLORREF background;
    void ApplyBackground();
};
