// A path to a temporary file that the object owns: the file is created empty under a unique name in the
// temporary folder and deleted when the object goes.
#pragma once

#include "toolbox/StrictPath.h"

namespace KovoToolbox {

class TempFilePath : public StrictPath {
public:
    TempFilePath() : StrictPath(0) {}
    ~TempFilePath() override;
    // One owner per file: a copy would delete it twice.
    TempFilePath(const TempFilePath&) = delete;
    TempFilePath& operator=(const TempFilePath&) = delete;

    // Creates the file ("qvi" prefix, empty) when the path is still empty; a path already named is kept.
    void CreateName();
    // Fills the file with a copy of source; the copy has normal attributes.
    void CopyFrom(const StrictPath& source);
};

}  // namespace KovoToolbox
