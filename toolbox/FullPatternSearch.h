// A file search given as one text that holds the directory and the name pattern together ("C:\src\*.dll").
#pragma once

#include "toolbox/FileSearch.h"
#include "toolbox/StrictPath.h"

namespace KovoToolbox {

class FullPatternSearch {
public:
    explicit FullPatternSearch(const wchar_t* fullPattern);
    FullPatternSearch(const FullPatternSearch&) = delete;
    FullPatternSearch& operator=(const FullPatternSearch&) = delete;

    // The pattern's parent (directory kind) and its last name (file-name kind, wildcards allowed).
    const StrictPath& GetDirectory() const { return directory_; }
    const StrictPath& GetNamePattern() const { return namePattern_; }
    FileSearch& GetSearch() { return search_; }

private:
    StrictPath directory_;
    StrictPath namePattern_;
    FileSearch search_;
};

}  // namespace KovoToolbox
