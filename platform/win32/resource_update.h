// Changing the resources of a PE file on disk: BeginUpdateResourceW / UpdateResourceW / EndUpdateResourceW.
// The changes collect in memory; the commit rewrites the file's resource section in one write.
#pragma once

#include "platform/win32/windows_types.h"

extern "C" {

HANDLE BeginUpdateResourceW(LPCWSTR fileName, BOOL deleteExistingResources);
// Null data with size 0 deletes the resource.
BOOL UpdateResourceW(HANDLE update, LPCWSTR type, LPCWSTR name, WORD language, LPVOID data, DWORD size);
BOOL EndUpdateResourceW(HANDLE update, BOOL discard);

}  // extern "C"
