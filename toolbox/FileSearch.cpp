// Wildcard search in one directory, and the raw read-only file stream.
#include "toolbox/FileSearch.h"

#include "platform/win32/crt_file.h"
#include "platform/win32/file_attributes.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/PathTexts.h"

namespace KovoToolbox {

// The directory is held twice: patternPath_ gets the pattern appended for the search, while
// directoryPath_ stays bare as the base of each result path.
FileSearch::FileSearch(const wchar_t* directory, const wchar_t* pattern)
    : patternPath_(directory, kStrictPathDirectory | kStrictPathWildcards),
      directoryPath_(directory, kStrictPathDirectory | kStrictPathWildcards),
      resultPath_(0)
{
    patternPath_.Append(pattern, kStrictPathFileName);
}

FileSearch::~FileSearch()
{
    // The handle has three states: null before the first Find, INVALID_HANDLE_VALUE after a failed
    // first search, otherwise an open search that must be closed.
    if (Searching())
        FindClose(handle_);
}

bool FileSearch::IsDirectory() const
{
    return Searching() && (findData_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileSearch::Find(unsigned options)
{
    static constexpr const wchar_t* kName = L"KovoToolbox::FileSearch::Find";
    // The state left by a failed first search. A search that merely ran out of matches keeps its
    // handle and does not end up here.
    if (handle_ == INVALID_HANDLE_VALUE) {
        KovoOutput::ReportError(ErrorImproperCall, L"%s failed on previous call. It should not be called again.", kName);
        return false;
    }
    const bool first = handle_ == nullptr;
    // Skipped directories are stepped over in a loop rather than by recursion, so a folder of many
    // sub-folders cannot exhaust the stack.
    bool found = false;
    bool atFirstEntry = first;
    while (true) {
        {
            // The guard lives for one step only, so its error mode does not outlast the search
            // call.
            ErrorModeGuard guard;
            if (atFirstEntry) {
                handle_ = FindFirstFileW(patternPath_.GetString(), &findData_);
                if (handle_ == INVALID_HANDLE_VALUE) {
                    if (options & kReportFailures)
                        KovoOutput::ReportWindowsError(L"FindFirstFile");
                    return false;
                }
            } else if (!FindNextFileW(handle_, &findData_)) {
                break;
            }
        }
        atFirstEntry = false;
        const bool directory = (findData_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // The dot test drops "." and "..", but also any other directory whose name starts with a
        // dot, whatever the options. Files with such names are still returned.
        if (directory && ((options & kSkipDirectories) || findData_.cFileName[0] == L'.'))
            continue;
        found = true;
        break;
    }
    if (!found) {
        // The first call met only skipped directories, which counts as a failed search: the handle
        // is closed and marked invalid. On later calls the same outcome is the normal end of the
        // matches and is not reported.
        if (first) {
            FindClose(handle_);
            handle_ = INVALID_HANDLE_VALUE;
            if (options & kReportFailures)
                KovoOutput::ReportError(ErrorNotFound,
                                        L"%s failed because directories were found that match, but no files were found.",
                                        kName);
        }
        return false;
    }
    // Started afresh from the bare directory each time, as Append would otherwise add the new name
    // to the previous result.
    resultPath_ = directoryPath_;
    const bool directory = (findData_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    resultPath_.Append(findData_.cFileName, directory ? kStrictPathDirectory : kStrictPathFileName);
    return true;
}

bool RawFileReader::Open(const wchar_t* path)
{
    // Releases a stream from an earlier Open. A failure to open is only returned, not raised.
    Close();
    stream_ = _wfopen(path, L"rb");
    return stream_ != nullptr;
}

void RawFileReader::Close()
{
    if (stream_) {
        std::fclose(stream_);
        // Reset so that a second Close, such as the one from the destructor, does nothing.
        stream_ = nullptr;
    }
}

// Without a stream this is true. With one, it turns true only after a read has hit the end, so an
// empty file just opened still gives false.
bool RawFileReader::AtEnd() const { return !stream_ || std::feof(stream_) != 0; }

}  // namespace KovoToolbox
