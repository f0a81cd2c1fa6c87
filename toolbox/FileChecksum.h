// The checksum of a file's content as checksum files store it: the MD5 digest of its bytes in base64.
#pragma once

#include "toolbox/StrictPath.h"

#include <string>

namespace KovoToolbox {

class FileChecksum {
public:
    FileChecksum() = default;
    // Empty when the file does not exist; a file that exists but cannot be opened raises error -13.
    explicit FileChecksum(const StrictPath& file);

    // -1 when either text is empty, else the ordinal comparison of the texts (0: equal).
    int Compare(const FileChecksum& other) const;
    int CompareWithFile(const StrictPath& file) const;

    const std::wstring& GetText() const { return text_; }

private:
    std::wstring text_;
};

}  // namespace KovoToolbox
