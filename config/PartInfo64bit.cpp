// Turning the merged package into a 64-bit package in a writable copy: the summary's Platform template and
// schema. The distribution's own file is never changed.
#include "config/PartInfo.h"

#include "config/ConfigLog.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_defs.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/winerror.h"
#include "toolbox/GeneralUtilities.h"

#include <vector>

namespace {

void LogConversion(const std::wstring& text)
{
    ConfigLog(16) << text << std::flush;
}

// Each "Intel" is replaced and the rest is kept, so "Intel;1033" becomes "x64;1033". Without
// "Intel", x64 goes in front and brings a semicolon only if the text does not start with one:
// ";1033" and "1033" both become "x64;1033", and an empty text becomes "x64;".
std::wstring Make64BitTemplate(const std::wstring& platform)
{
    if (platform.find(L"Intel") != std::wstring::npos) {
        std::wstring changed = platform;
        // The search goes on at + 3, the length of "x64", which is just behind the text that was
        // put in.
        for (size_t at = changed.find(L"Intel"); at != std::wstring::npos; at = changed.find(L"Intel", at + 3))
            changed.replace(at, 5, L"x64");
        return changed;
    }
    return (!platform.empty() && platform[0] == L';' ? L"x64" : L"x64;") + platform;
}

// Closes the summary handle on each early return and when an exception passes. A handle still 0,
// because opening failed, is not closed.
class SummaryHandle {
public:
    ~SummaryHandle()
    {
        if (handle)
            MsiCloseHandle(handle);
    }
    MSIHANDLE handle = 0;
};

}  // namespace

// The order matters: first a local copy, then its read-only bit, then the summary values, and the
// persist call last. A failed step gives false; an exception is logged and passed on to the
// caller.
bool CConfigInfo::PartInfo::ConvertTo64bitMSI()
{
    try {
        const wchar_t* stamp = KovoToolbox::GetTimeStampText();
        LogConversion(std::wstring(L"***Progress Info*** Entering CConfigInfo::PartInfo::ConvertTo64bitMSI. ") +
                      (stamp ? stamp : L""));
        const std::wstring original = GetFullPath();
        if (IsPackedCabinetPath(original)) {
            // Nothing has been extracted to work on: the distribution's file stays as it is.
            if (!ExtractPackedPackage(original))
                return false;
        } else {
            MakeLocalCopy();
        }
        // Without a local copy, GetFullPath could still name the distribution's file, so the
        // conversion stops before anything is changed.
        if (localPath_.empty())
            return false;
        // Asked for again, because the path now has to be that of the copy and no longer the one
        // held in original.
        const std::wstring path = GetFullPath();
        // Only the read-only bit is cleared and the other attributes stay. A copy takes that bit
        // over from its source, and the summary could then not be opened for writing.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            !SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
            LogConversion(L"Error : Cannot remove read-only attribute from " + path);
            return false;
        }
        SummaryHandle summary;
        // The 2 is the number of properties that may be set through this handle: the template and
        // the page count. Setting a third property would need a higher number here.
        if (MsiGetSummaryInformationW(0, path.c_str(), 2, &summary.handle) != ERROR_SUCCESS) {
            LogConversion(L"Error : Cannot open database handle to " + path);
            return false;
        }
        std::vector<wchar_t> buffer(64);
        UINT type = 0;
        INT number = 0;
        FILETIME time{};
        DWORD length = static_cast<DWORD>(buffer.size());
        UINT result = MsiSummaryInfoGetPropertyW(summary.handle, PID_TEMPLATE, &type, &number, &time, buffer.data(), &length);
        if (result == ERROR_MORE_DATA) {
            // On ERROR_MORE_DATA the length comes back without the terminating null, so a value of
            // 100 characters needs a buffer of 101.
            buffer.resize(length + 1);
            length = static_cast<DWORD>(buffer.size());
            result = MsiSummaryInfoGetPropertyW(summary.handle, PID_TEMPLATE, &type, &number, &time, buffer.data(), &length);
        }
        if (result != ERROR_SUCCESS) {
            LogConversion(L"Error : Cannot read summary info stream \"Platform\" value of " + path);
            return false;
        }
        const std::wstring platform = Make64BitTemplate(std::wstring(buffer.data(), length));
        if (MsiSummaryInfoSetPropertyW(summary.handle, PID_TEMPLATE, VT_LPSTR, 0, nullptr, platform.c_str()) !=
            ERROR_SUCCESS) {
            LogConversion(L"Error : Cannot set summary info stream \"Platform\" value of " + path + L"\" to " + platform);
            return false;
        }
        LogConversion(L"Resetted summary info stream of \"Platform\" value of " + path + L"\" to " + platform);
        // This property is an integer and arrives in number, so no text buffer is passed.
        if (MsiSummaryInfoGetPropertyW(summary.handle, PID_PAGECOUNT, &type, &number, &time, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            LogConversion(L"Error : Cannot read summary info stream \"Schema\" value of " + path);
            return false;
        }
        // The schema is only ever raised: 110 becomes 200, while 200 or 405 stays as it is.
        if (number < 200) {
            if (MsiSummaryInfoSetPropertyW(summary.handle, PID_PAGECOUNT, VT_I4, 200, nullptr, nullptr) != ERROR_SUCCESS) {
                LogConversion(L"Error : Cannot reset summary info stream \"Schema\" value of \"" + path + L"\" to 200");
                return false;
            }
            LogConversion(L"Resetted summary info stream of \"Schema\" value of " + path + L"\" to 200");
        }
        // The values set above live only in the handle until this call. Each return before it
        // leaves the summary in the file as it was.
        if (MsiSummaryInfoPersist(summary.handle) != ERROR_SUCCESS) {
            LogConversion(L"Error : Cannot save summary info stream changes to " + path);
            return false;
        }
        return true;
    } catch (...) {
        ConfigLog(2) << L"Error: Exception in function " << L"CConfigInfo::PartInfo::ConvertTo64bitMSI" << L"\n"
                     << std::flush;
        throw;
    }
}
