// AppendPath: the full path of a name relative to a given directory, resolved by text, never by chdir.
#include "toolbox/AppendPath.h"

#include "platform/win32/path_api.h"
#include "platform/win32/windows_types.h"
#include "toolbox/ErrorContextMessage.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/PathTexts.h"

#include <cerrno>
#include <cwchar>
#include <string>

namespace KovoToolbox {

void AppendPath(wchar_t* fullPath, const wchar_t* pathToAppend)
{
    ErrorContextMessage debug(L"KovoToolbox: Error in %s function", L"KovoToolbox::AppendPath");
    if (!fullPath)
        KovoOutput::ReportError(ErrorInternal, L"             Parameter fullPath is NULL");
    if (!pathToAppend)
        KovoOutput::ReportError(ErrorInternal, L"             Parameter pathToAppend is NULL");
    if (!*pathToAppend)
        return;
    // The base must be an existing directory, as a change of directory into it would demand.
    if (!IsDirectory(fullPath))
        KovoOutput::ReportRuntimeError(L"_tchdir", ENOENT);
    std::wstring base = win32::FullWindowsPath(fullPath);
    if (base.size() > 3 && base.back() == L'\\')
        base.pop_back();
    const std::wstring full = win32::FullWindowsPathFrom(base, pathToAppend);
    if (full.size() >= MAX_PATH)
        KovoOutput::ReportRuntimeError(L"_tfullpath", ERANGE);
    std::wmemcpy(fullPath, full.c_str(), full.size() + 1);
}

}  // namespace KovoToolbox
