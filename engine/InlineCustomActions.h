// The one custom action the engine runs itself while costing: the package's "QVPaths" entry point, taken from its
// Binary row into a private temporary folder and called in this process with the session's handle.
#pragma once

#include "msi/MsiDatabase.h"
#include "msi/MsiSession.h"
#include "msi/MsiSmartPtr.h"

#include <string>

struct InlineCustomAction {
    std::wstring action;  // the CustomAction row's Action; empty when the package has none
    std::wstring source;  // the Binary row that holds its library
};

// The first CustomAction row whose Target is "QVPaths".
InlineCustomAction FindInlineCustomAction(MsiSmartPtr<MsiDatabase> database);

// True only when the action is the inline one (exact case) and its entry point was called; false sends the action
// to the session instead.
bool RunInlineCustomAction(const InlineCustomAction& inlineAction, const std::wstring& action,
                           MsiSmartPtr<MsiDatabase> database, MsiSmartPtr<MsiSession> session);
