// Dialog templates and other resources of a module, found by name or numeric id.
#pragma once

#include "platform/win32/windows_types.h"

// The loaded RT_DIALOG resource of the module (a name, or an id given with MAKEINTRESOURCEW); null when missing.
HGLOBAL LoadDialogResource(HMODULE module, LPCWSTR name);
HGLOBAL LoadResourceData(HMODULE module, UINT id);
// The same in the class library's current resource module (a language module once one is loaded).
HGLOBAL LoadAppResource(LPCWSTR name);
HGLOBAL LoadAppResourceById(UINT id);
