// .NET setup keys under HKLM, read with the platform registry calls; every failure reads as not installed.
#include "toolbox/DotNetDetection.h"

#include "platform/win32/os_version.h"
#include "platform/win32/registry.h"
#include "platform/win32/winerror.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/PathTexts.h"
#include "toolbox/StrictPath.h"
#include "toolbox/WindowsVersion.h"

namespace KovoToolbox {
namespace {

bool IsInstallValueSet(const wchar_t* key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    // The type first: a text value would be widened past a DWORD's four bytes.
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = 0;
    LONG result = RegQueryValueExW(opened, L"Install", nullptr, &type, nullptr, &size);
    if (result == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value)
        result = RegQueryValueExW(opened, L"Install", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(opened);
    return result == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value && value == 1;
}

// A folder of the system joined with further names; empty when the folder query fails.
using FolderQuery = UINT (*)(LPWSTR, UINT);
std::wstring JoinSystemFolder(FolderQuery query, std::initializer_list<const wchar_t*> directories, const wchar_t* file)
{
    wchar_t folder[MAX_PATH] = {};
    const UINT length = query(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    StrictPath path(folder, kStrictPathDirectory);
    for (const wchar_t* directory : directories)
        path.Append(directory, kStrictPathDirectory);
    path.Append(file, kStrictPathFile);
    return path.GetString();
}

}  // namespace

bool IsDotNet40FullInstalled() { return IsInstallValueSet(L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full"); }
bool IsDotNet20Installed() { return IsInstallValueSet(L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v2.0.50727"); }
bool IsDotNet35Installed() { return IsInstallValueSet(L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5"); }

bool IsWindowsCodecsPresent()
{
    if (GetNtVersion() >= 600)
        return true;
    try {
        const std::wstring codecs = JoinSystemFolder(GetSystemDirectoryW, {}, L"Windowscodecs.dll");
        return !codecs.empty() && IsFile(codecs.c_str());
    } catch (const KovoOutput::PrivateException&) {
        // The channel has written its report; a path that cannot be formed means no codecs.
        return false;
    }
}

std::wstring GetEnableNetFx3CommandLine()
{
    std::wstring tool;
    try {
        // A WOW64 process reaches the 64-bit tool through Sysnative.
        tool = IsWow64() ? JoinSystemFolder(GetWindowsDirectoryW, {L"Sysnative"}, L"dism.exe")
                         : JoinSystemFolder(GetSystemDirectoryW, {}, L"dism.exe");
    } catch (const KovoOutput::PrivateException&) {
        return {};
    }
    if (tool.empty())
        return {};
    return tool + L" /online /enable-feature /featurename:NetFX3 /NoRestart";
}

}  // namespace KovoToolbox
