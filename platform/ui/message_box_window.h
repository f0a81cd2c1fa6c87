// The message box as a window: the box's icon, its text and its button set, modal over the window that owns it,
// the default button focused, Escape and the close box answering as MessageBoxEscapeAnswer says, plain letters
// pressing the buttons' mnemonics. Boxes asked for on another thread are shown by the window thread while the
// asking thread waits, as a sent message is.
#pragma once

#include "platform/win32/message_box.h"

#include <string>

class QWidget;

namespace ui {

// A button's text in the language (its primary language decides; English for one without texts of its own).
std::wstring MessageBoxButtonText(int answer, LANGID language);

// Shows the box and gives the answer. On another thread than the window thread the window thread shows it (see
// PrepareMessageBoxWindow); 0 when no window can be shown there.
int ShowMessageBoxWindow(const win32::MessageBoxRequest& request, LANGID language);

// Makes the calling thread, the window thread, the one that shows the boxes other threads ask for.
void PrepareMessageBoxWindow();

// The box shown now (the innermost of nested ones), or null.
QWidget* ActiveMessageBox();

}  // namespace ui
