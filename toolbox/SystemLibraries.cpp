// The process-wide library and function objects, built on first use and destroyed at exit in reverse order.
#include "toolbox/SystemLibraries.h"

namespace KovoToolbox {

// Hands out one shared object per system DLL and one per looked-up function, each a function-local
// static that its accessor constructs on the first call. A function accessor calls its library's
// accessor while its own static is being built, so the library object is complete first and
// outlives the function object at exit. ForgetSystemBindings goes through the same accessors to
// reset the function objects.
DynamicLib& Kernel32Library() { static DynamicLib library(L"kernel32.dll"); return library; }
DynamicLib& ShlwapiLibrary() { static DynamicLib library(L"shlwapi.dll"); return library; }
DynamicLib& PsapiLibrary() { static DynamicLib library(L"psapi.dll"); return library; }
DynamicLib& VersionLibrary() { static DynamicLib library(L"version.dll"); return library; }

// EnumProcessModules takes no text, so Windows exports it under this plain name. The
// DynamicSdkFunc entries below name functions that exist in A and W forms, and the suffix is left
// off here.
DynamicFunc<int>& EnumProcessModulesFunc() { static DynamicFunc<int> f(PsapiLibrary(), "EnumProcessModules"); return f; }
DynamicSdkFunc<int>& CopyFileExFunc() { static DynamicSdkFunc<int> f(Kernel32Library(), "CopyFileEx"); return f; }
DynamicSdkFunc<int>& MoveFileWithProgressFunc() { static DynamicSdkFunc<int> f(Kernel32Library(), "MoveFileWithProgress"); return f; }
DynamicSdkFunc<wchar_t*>& PathAddBackslashFunc() { static DynamicSdkFunc<wchar_t*> f(ShlwapiLibrary(), "PathAddBackslash"); return f; }
DynamicSdkFunc<int>& GetVolumePathNameFunc() { static DynamicSdkFunc<int> f(Kernel32Library(), "GetVolumePathName"); return f; }
DynamicSdkFunc<int>& PathIsRelativeFunc() { static DynamicSdkFunc<int> f(ShlwapiLibrary(), "PathIsRelative"); return f; }
DynamicSdkFunc<wchar_t*>& PathRemoveBackslashFunc() { static DynamicSdkFunc<wchar_t*> f(ShlwapiLibrary(), "PathRemoveBackslash"); return f; }
DynamicSdkFunc<long>& UrlEscapeFunc() { static DynamicSdkFunc<long> f(ShlwapiLibrary(), "UrlEscape"); return f; }
DynamicSdkFunc<int>& PathIsUNCFunc() { static DynamicSdkFunc<int> f(ShlwapiLibrary(), "PathIsUNC"); return f; }
DynamicSdkFunc<int>& GetModuleHandleExFunc() { static DynamicSdkFunc<int> f(Kernel32Library(), "GetModuleHandleEx"); return f; }
DynamicSdkFunc<unsigned int>& PathGetCharTypeFunc() { static DynamicSdkFunc<unsigned int> f(ShlwapiLibrary(), "PathGetCharType"); return f; }
DynamicSdkFunc<unsigned long>& GetFileVersionInfoSizeFunc() { static DynamicSdkFunc<unsigned long> f(VersionLibrary(), "GetFileVersionInfoSize"); return f; }
DynamicSdkFunc<int>& GetFileVersionInfoFunc() { static DynamicSdkFunc<int> f(VersionLibrary(), "GetFileVersionInfo"); return f; }
DynamicSdkFunc<int>& VerQueryValueFunc() { static DynamicSdkFunc<int> f(VersionLibrary(), "VerQueryValue"); return f; }

// A new function accessor has to be added to this list by hand, or its binding survives the call.
// The library objects are not touched.
void ForgetSystemBindings()
{
    // Taking an address calls the accessor, so a function not used so far has its object, and its
    // library's object, constructed here. The list type is spelled out because the pointers have
    // different types and need the common base.
    for (DynamicFuncBase* f : std::initializer_list<DynamicFuncBase*>{
             &EnumProcessModulesFunc(), &CopyFileExFunc(), &MoveFileWithProgressFunc(), &PathAddBackslashFunc(),
             &GetVolumePathNameFunc(), &PathIsRelativeFunc(), &PathRemoveBackslashFunc(), &UrlEscapeFunc(),
             &PathIsUNCFunc(), &GetModuleHandleExFunc(), &PathGetCharTypeFunc(), &GetFileVersionInfoSizeFunc(),
             &GetFileVersionInfoFunc(), &VerQueryValueFunc()})
        f->Forget();
}

}  // namespace KovoToolbox
