// The command line of one package run of a part, kept in the pieces that the install log shows.
#pragma once

#include <string>

class CPart;

struct PartCommandLine {
    // Each `NAME="key,key"`, or empty when no feature went into the list.
    std::wstring addLocal, addSource, advertise, remove, reinstall;
    // `NAME="path" ` for each directory, in name order.
    std::wstring directories;
    // `NAME="value" ` for each property in name order, then the TRANSFORMS text.
    std::wstring properties;
    // "REINSTALLMODE=vomus" in a minor upgrade, else empty.
    std::wstring reinstallMode;

    // The lists each followed by a blank (empty ones too), then directories, properties and reinstall mode.
    std::wstring Line() const;
};

// From the states of the part's features in the distribution's tree, its directory and property maps (the
// standard properties are added to the part's map first) and its transforms.
PartCommandLine BuildPartCommandLine(CPart& part);
