// Directory tree sizes.
#include "toolbox/DirectorySize.h"

#include "platform/win32/file_attributes.h"
#include "toolbox/ErrorContextMessage.h"
#include "toolbox/FileProperties.h"
#include "toolbox/FullPatternSearch.h"
#include "toolbox/KovoOutput.h"

#include <string>

namespace KovoToolbox {

// Sums file sizes down a directory tree. GetDirectorySize sets up the error contexts and checks
// that the path names a directory, then GetDirectorySizeRecursive does the walk and calls itself
// for each subdirectory that is not a link.
ULONGLONG GetDirectorySize(const wchar_t* directory, ULONGLONG limit)
{
    ErrorContextMessage user(9306u, directory);
    ErrorContextMessage debug(L"KovoToolbox: %s failed. Directory: %s Size limit: %I64u",
                              L"KovoToolbox::GetDirectorySize", directory, limit);
    // Without its trailing backslash the path names the directory entry itself, whose attributes
    // the probe needs.
    std::wstring withoutSlash(directory);
    if (!withoutSlash.empty() && withoutSlash.back() == L'\\')
        withoutSlash.pop_back();
    FullPatternSearch probe(withoutSlash.c_str());
    probe.GetSearch().Find(FileSearch::kReportFailures);
    if (!probe.GetSearch().IsDirectory())
        KovoOutput::ReportError(ErrorNotFound, L"     The directory given is actually a file.");
    return GetDirectorySizeRecursive(directory, limit);
}

ULONGLONG GetDirectorySizeRecursive(const wchar_t* directory, ULONGLONG limit)
{
    ErrorContextMessage debug(L"     %s failed on directory: %s", L"KovoToolbox::GetDirectorySizeRecursive",
                              directory);
    ULONGLONG total = 0;
    FileSearch search(directory, L"*.*");
    while (search.Find(0)) {
        const bool isDirectory = search.IsDirectory();
        // A linked directory may lead back up the tree; its contents are counted where they really live.
        if (isDirectory && (search.GetFindData().dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        const wchar_t* path = search.GetResultPath().GetString();
        const ULONGLONG size = isDirectory ? GetDirectorySizeRecursive(path, limit) : GetFileSize(path, limit);
        // total never exceeds limit, so the subtraction cannot wrap, whereas total + size could.
        // With limit 100 and total 70, a size of 40 is more than the 30 left and gives 100; a size
        // of 30 fits exactly and the walk goes on.
        if (size > limit - total)
            return limit;
        total += size;
    }
    return total;
}

}  // namespace KovoToolbox
