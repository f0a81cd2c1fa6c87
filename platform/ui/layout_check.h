// Checks of a window's layout that every dialog's tests run: each control's text fits it whole, and no two
// visible controls overlap (a group box may hold others).
#pragma once

#include "platform/ui/window.h"

#include <string>
#include <vector>

namespace ui {

// One line per fault ("1070: text needs 5 lines, has room for 4"); empty when the layout is sound.
std::vector<std::string> CheckLayout(const Window& window);

}  // namespace ui
