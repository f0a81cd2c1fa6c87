// The process-wide bindings of the Windows functions older systems may lack: kernel32, shlwapi, psapi and
// version.dll, each function bound on its first use. Callers test IsAvailable and fall back when it is false.
#pragma once

#include "toolbox/DynamicLib.h"

namespace KovoToolbox {

DynamicLib& Kernel32Library();
DynamicLib& ShlwapiLibrary();
DynamicLib& PsapiLibrary();
DynamicLib& VersionLibrary();

DynamicFunc<int>& EnumProcessModulesFunc();
DynamicSdkFunc<int>& CopyFileExFunc();
DynamicSdkFunc<int>& MoveFileWithProgressFunc();
DynamicSdkFunc<wchar_t*>& PathAddBackslashFunc();
DynamicSdkFunc<int>& GetVolumePathNameFunc();
DynamicSdkFunc<int>& PathIsRelativeFunc();
DynamicSdkFunc<wchar_t*>& PathRemoveBackslashFunc();
DynamicSdkFunc<long>& UrlEscapeFunc();
DynamicSdkFunc<int>& PathIsUNCFunc();
DynamicSdkFunc<int>& GetModuleHandleExFunc();
DynamicSdkFunc<unsigned int>& PathGetCharTypeFunc();
DynamicSdkFunc<unsigned long>& GetFileVersionInfoSizeFunc();
DynamicSdkFunc<int>& GetFileVersionInfoFunc();
DynamicSdkFunc<int>& VerQueryValueFunc();

// Forgets every binding above, so the next use looks each function up again.
void ForgetSystemBindings();

}  // namespace KovoToolbox
