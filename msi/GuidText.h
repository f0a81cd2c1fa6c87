// GUID texts of the installer wrappers: new identifiers, braced registry texts and their parsing.
#pragma once

#include "platform/win32/windows_types.h"

class IPylonString;

// A new GUID; the standard allocation error when the system cannot make one.
GUID NewGuid();
// Drops the first and the last character (the braces) and turns every "-" into "_".
void BracedGuidToIdentifier(IPylonString& text);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
void BracedGuidText(const GUID& guid, IPylonString& text);
// The 36-character text without braces; false when it is no GUID.
bool ParseGuidText(const wchar_t* text, GUID& guid);
