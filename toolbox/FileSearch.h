// Iterator over the matches of a wildcard pattern in one directory, and a raw read-only file stream.
#pragma once

#include "platform/win32/find_file.h"
#include "toolbox/StrictPath.h"

#include <cstdio>

namespace KovoToolbox {

class FileSearch {
public:
    enum Options : unsigned { kSkipDirectories = 1, kReportFailures = 2 };

    FileSearch(const wchar_t* directory, const wchar_t* pattern);
    ~FileSearch();
    FileSearch(const FileSearch&) = delete;
    FileSearch& operator=(const FileSearch&) = delete;

    // Advances to the next match; its name is in the find data and its full path in the result path.
    bool Find(unsigned options);
    bool IsDirectory() const;
    const WIN32_FIND_DATAW& GetFindData() const { return findData_; }
    const StrictPath& GetResultPath() const { return resultPath_; }

private:
    bool Searching() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

    WIN32_FIND_DATAW findData_{};
    HANDLE handle_ = nullptr;
    StrictPath patternPath_;
    StrictPath directoryPath_;
    StrictPath resultPath_;
};

class RawFileReader {
public:
    RawFileReader() = default;
    ~RawFileReader() { Close(); }
    RawFileReader(const RawFileReader&) = delete;
    RawFileReader& operator=(const RawFileReader&) = delete;

    bool Open(const wchar_t* path);
    void Close();
    bool AtEnd() const;
    FILE* GetStream() const { return stream_; }

private:
    FILE* stream_ = nullptr;
};

}  // namespace KovoToolbox
