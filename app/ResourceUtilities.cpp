// Dialog templates by name or id.
#include "app/ResourceUtilities.h"

#include "platform/win32/pe_resources.h"
#include "platform/win32/win_app.h"

HGLOBAL LoadDialogResource(HMODULE module, LPCWSTR name)
{
    const HRSRC found = FindResourceW(module, name, RT_DIALOG);
    // The handle is not freed by the caller and is good only while the module stays loaded.
    return found ? LoadResource(module, found) : nullptr;
}

// Searches among RT_DIALOG resources only, so an id used by another resource type gives null.
HGLOBAL LoadResourceData(HMODULE module, UINT id) { return LoadDialogResource(module, MAKEINTRESOURCEW(id)); }

HGLOBAL LoadAppResource(LPCWSTR name) { return LoadDialogResource(AfxGetResourceHandle(), name); }

HGLOBAL LoadAppResourceById(UINT id) { return LoadResourceData(AfxGetResourceHandle(), id); }
