// Recursive erasing of a directory's contents, refused for the roots whose loss would take the machine.
#include "toolbox/EraseDirectoryContents.h"

#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "toolbox/ErrorContextMessage.h"
#include "toolbox/FileSearch.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/PathTexts.h"
#include "toolbox/TreeGuards.h"

namespace KovoToolbox {

namespace {

void EraseTree(const wchar_t* path, bool deleteDirectory)
{
    if (!IsDirectory(path))
        return;
    ErrorContextMessage user(9309u, path);
    ErrorContextMessage debug(L"KovoToolbox: %s failed. Path: %s DeleteDirectory: %d",
                              L"KovoToolbox::EraseDirectoryContents", path, int(deleteDirectory));
    {
        FileSearch search(path, L"*");
        while (search.Find(0)) {
            const wchar_t* found = search.GetResultPath().GetString();
            if (search.GetFindData().dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                // A link leads out of the tree: only the link goes, never what it points to.
                if (!(search.IsDirectory() ? RemoveDirectoryW(found) : DeleteFileW(found)))
                    KovoOutput::ReportWindowsError(search.IsDirectory() ? L"RemoveDirectory" : L"DeleteFile");
            } else if (search.IsDirectory()) {
                EraseTree(found, true);
            } else {
                SetFileAttributesW(found, FILE_ATTRIBUTE_NORMAL);
                if (!DeleteFileW(found))
                    KovoOutput::ReportWindowsError(L"DeleteFile");
            }
        }
    }
    if (deleteDirectory && !RemoveDirectoryW(path))
        KovoOutput::ReportWindowsError(L"RemoveDirectory");
}

}  // namespace

void EraseDirectoryContents(const wchar_t* path, bool deleteDirectory)
{
    const wchar_t* text = path ? path : L"";
    const bool link = IsLinkItself(path);
    if (link && deleteDirectory) {
        // The folder to go is a link: only the link goes, never what it leads to.
        if (!RemoveDirectoryW(text) && !DeleteFileW(text))
            KovoOutput::ReportWindowsError(L"RemoveDirectory");
        return;
    }
    if (link || IsProtectedTree(path)) {
        ErrorContextMessage user(9309u, text);
        ErrorContextMessage debug(L"KovoToolbox: %s failed. Path: %s DeleteDirectory: %d",
                                  L"KovoToolbox::EraseDirectoryContents", text, int(deleteDirectory));
        if (!*text)
            KovoOutput::ReportError(ErrorImproperCall, L"     No directory was given to erase.");
        if (link)
            KovoOutput::ReportError(ErrorImproperCall, L"     Refusing to erase what a link leads to.");
        KovoOutput::ReportError(ErrorImproperCall, L"     Refusing to erase a root of a drive, a share or the machine.");
    }
    EraseTree(path, deleteDirectory);
}

}  // namespace KovoToolbox
