// Pattern copies, mirrors and moves of files and trees.
#include "toolbox/CopyFiles.h"

#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "toolbox/CopyFileIgnoreAttribs.h"
#include "toolbox/CreateDirectoryRecurse.h"
#include "toolbox/EraseDirectoryContents.h"
#include "toolbox/ErrorContextMessage.h"
#include "toolbox/FileProperties.h"
#include "toolbox/FullPatternSearch.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/PathTexts.h"
#include "toolbox/TreeGuards.h"

#include <set>

namespace KovoToolbox {

namespace {

// Copies, mirrors or moves the files that match a pattern, on request through whole trees.
// CopyFiles and MoveDirectory make the checks that concern the whole operation, then call
// CopyFiles_recurse, which handles one directory and calls itself for the subfolders it enters.
// The somethingCopied flag is passed by reference through the levels, so the outermost call can
// judge whether anything was found. Whoever calls the recursive worker directly must first rule
// out a target inside the source, or the walk could meet the folders it is creating.
StrictPath Child(const StrictPath& directory, const wchar_t* name, unsigned kind)
{
    StrictPath child(directory, kStrictPathDirectory);
    child.Append(name, kind);
    return child;
}

// A target that is the source directory, or lies below it while the copy descends, would be copied into itself.
void RefuseCopyIntoItself(const wchar_t* sourceDirectory, const wchar_t* targetDirectory, bool recurse)
{
    if (!IsSameOrInside(targetDirectory, sourceDirectory))
        return;
    // Copying from C:\a to C:\a\b is refused only when recursing. If each directory is the same as
    // or inside the other, they are one directory, which is refused either way.
    if (recurse || IsSameOrInside(sourceDirectory, targetDirectory))
        KovoOutput::ReportError(ErrorImproperCall, L"     The target directory lies inside the source directory.");
}

bool NotOlderThanSource(const StrictPath& target, const WIN32_FIND_DATAW& source)
{
    if (!IsFile(target.GetString()))
        return false;
    // Starts at zero, which compares as older than a real file time. Equal times count as not
    // older, so such a file is skipped.
    FILETIME targetWrite{};
    GetFileTime(target.GetString(), nullptr, nullptr, &targetWrite);
    return CompareFileTime(&targetWrite, &source.ftLastWriteTime) >= 0;
}

}  // namespace

void CopyFiles(const wchar_t* sourcePattern, const wchar_t* targetDirectory, const wchar_t* newName, unsigned flags)
{
    ErrorContextMessage user(9312u, sourcePattern, targetDirectory, newName ? newName : L"");
    ErrorContextMessage debug(L"KovoToolbox: %s failed.", L"KovoToolbox::CopyFiles");
    StrictPath sourceDirectory(sourcePattern, kStrictPathWildcards);
    // Cut back to the directory, because the guard compares folders, not patterns.
    sourceDirectory.GetParentDirectory();
    RefuseCopyIntoItself(sourceDirectory.GetString(), targetDirectory, (flags & kCopyRecurse) != 0);
    bool somethingCopied = false;
    CopyFiles_recurse(sourcePattern, targetDirectory, newName, flags, somethingCopied);
    // Judged here and not per level: a subfolder without matches is no error as long as another
    // level had one.
    if (!somethingCopied && (flags & kCopySourcesRequired))
        KovoOutput::ReportError(ErrorNotFound, L"No matching files were found.");
}

void CopyFiles_recurse(const wchar_t* sourcePattern, const wchar_t* targetDirectory, const wchar_t* newName,
                       unsigned flags, bool& somethingCopied)
{
    FullPatternSearch sources(sourcePattern);
    const StrictPath& sourceDirectory = sources.GetDirectory();
    const wchar_t* namePattern = sources.GetNamePattern().GetString();
    const bool required = (flags & kCopySourcesRequired) != 0, recurse = (flags & kCopyRecurse) != 0;
    const bool sourceExists = IsDirectory(sourceDirectory.GetString());
    // Checked before the target is made, so that a missing source leaves nothing behind.
    if (required && recurse && !sourceExists)
        KovoOutput::ReportError(ErrorNotFound, L"The source directory does not exist.");

    const StrictPath target(targetDirectory, kStrictPathDirectory);
    CreateDirectoryRecurse(target.GetString(), nullptr, nullptr);

    std::set<StrictPath> unmatched;
    if (flags & kCopyMirror) {
        // Collects the target's files that match the pattern; each source file found strikes out
        // its name, and what remains is deleted. With a.txt and old.txt in the target and only
        // a.txt in the source, old.txt goes. Files outside the pattern and surplus subfolders
        // stay.
        FileSearch existing(target.GetString(), namePattern);
        while (existing.Find(FileSearch::kSkipDirectories))
            unmatched.insert(StrictPath(existing.GetFindData().cFileName, kStrictPathFileName));
    }

    unsigned options = FileSearch::kSkipDirectories;
    // In a recursive run a level without matches is normal, so the search reports failures only
    // when there is a single level.
    if (required && !recurse)
        options |= FileSearch::kReportFailures;
    while (sources.GetSearch().Find(options)) {
        const WIN32_FIND_DATAW& found = sources.GetSearch().GetFindData();
        const wchar_t* source = sources.GetSearch().GetResultPath().GetString();
        // A newName applies to each match, so several matches in one directory all go to the same
        // target file.
        const StrictPath name(newName ? newName : found.cFileName, kStrictPathFileName);
        const StrictPath targetFile = Child(target, name.GetString(), kStrictPathFileName);
        // Done before the skip test, or a file that is already up to date would be deleted as
        // surplus.
        unmatched.erase(name);
        if ((flags & kCopySkipNotOlder) && NotOlderThanSource(targetFile, found)) {
            KovoOutput::DebugPrint(L"Skipping copying file %s. File already exists in target directory and is newer "
                                   L"than or the same as the one is source directory.\r\n",
                                   source);
            // An up-to-date file counts as found, so a run with nothing new to copy does not end
            // in the not-found error.
            somethingCopied = true;
            continue;
        }
        CopyFileIgnoreAttribs(source, targetFile.GetString(), false, nullptr, (flags & kCopyMove) != 0);
        somethingCopied = true;
    }

    // A source directory that is not there (a medium taken out) says nothing about what the target should hold.
    if (sourceExists)
        for (const StrictPath& name : unmatched)
            DeleteFileW(Child(target, name.GetString(), kStrictPathFileName).GetString());

    if (!recurse)
        return;
    // The name pattern also picks the folders to enter: "*.*" takes them all, a narrower one only
    // folders whose own names match. A second search is needed because the first one skipped
    // directories.
    FileSearch subdirectories(sourceDirectory.GetString(), namePattern);
    while (subdirectories.Find(0)) {
        if (!subdirectories.IsDirectory())
            continue;
        const wchar_t* subName = subdirectories.GetFindData().cFileName;
        const StrictPath subPattern =
            Child(subdirectories.GetResultPath(), namePattern, kStrictPathFileName | kStrictPathWildcards);
        const StrictPath subTarget = Child(target, subName, kStrictPathDirectory);
        // Without the move flag a linked folder is entered like any other and its contents are
        // copied.
        if ((flags & kCopyMove) && (subdirectories.GetFindData().dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            // A move takes a linked folder along as the link, never what it leads to.
            CopyFileIgnoreAttribs(subdirectories.GetResultPath().GetString(), subTarget.GetString(), false, nullptr, true);
            somethingCopied = true;
            continue;
        }
        // The flags go down unchanged, so mirroring and skipping apply at each level. Empty
        // folders are recreated too, since the worker makes its target before it searches.
        CopyFiles_recurse(subPattern.GetString(), subTarget.GetString(), newName, flags, somethingCopied);
    }
}

void MoveDirectory(const wchar_t* source, const wchar_t* target)
{
    ErrorContextMessage user(9134u, source, target);
    ErrorContextMessage debug(L"KovoToolbox: %s failed.", L"KovoToolbox::MoveDirectory");
    // Refused before the first file moves: the source is erased at the end, and must not be a root or hold
    // the target.
    if (IsProtectedTree(source))
        KovoOutput::ReportError(ErrorImproperCall, L"     Refusing to move a root of a drive, a share or the machine.");
    if (IsLinkItself(source))
        KovoOutput::ReportError(ErrorImproperCall, L"     Refusing to move what a link leads to.");
    RefuseCopyIntoItself(source, target, true);
    StrictPath pattern(source, kStrictPathDirectory | kStrictPathWildcards);
    pattern.Append(L"*.*", kStrictPathFileName);
    bool somethingCopied = false;
    // Runs without the required flag, so an empty source directory is not an error.
    CopyFiles_recurse(pattern.GetString(), target, nullptr, kCopyRecurse | kCopyMove, somethingCopied);
    // A reported copy error leaves by exception before this point, so the source is not erased
    // after a failed transfer. The file moves leave the subfolders behind; they must go first,
    // because RemoveDirectoryW removes only an empty directory.
    EraseDirectoryContents(source, true);
    RemoveDirectoryW(source);
}

}  // namespace KovoToolbox
