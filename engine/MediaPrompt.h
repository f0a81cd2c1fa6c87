// A medium the install asks for: a volume of this distribution or a linked distribution's medium. The engine
// checks the candidate folders itself; the progress page shows the prompt (message 1048) and checks the folder
// the user gives with IsPresentAt.
#pragma once

#include "config/DistributionInfo.h"
#include "config/LinkedDistribution.h"

#include <string>

class MediaPrompt {
public:
    // The folder starts as the process's current folder.
    MediaPrompt();
    virtual ~MediaPrompt() = default;
    // Whether the expected medium is in the folder; false for an empty folder.
    virtual bool IsPresentAt(const std::wstring& folder) const = 0;
    // Checks the current folder as the dialog does: a failed check sets the error text to string 267.
    bool IsMediaPresent();
    void SetMediaPath(const std::wstring& path) { folder = path; }

    std::wstring title;
    std::wstring text;
    // What the prompt shows under the folder when the last check failed.
    std::wstring errorText;
    std::wstring folder;
    std::wstring leftButtonText;
    std::wstring rightButtonText;
};

// A volume of the distribution: the identification file (its file name) in the folder names the distribution's
// GUID (without regard to case), its version and the volume's number.
class SpannedVolumePrompt : public MediaPrompt {
public:
    // The title is string 259.
    void SetVolume(const CConfigInfo::DistributionInfo* distribution, int volume, const std::wstring& path);
    bool IsPresentAt(const std::wstring& folder) const override;

private:
    const CConfigInfo::DistributionInfo* distribution_ = nullptr;
    int volume_ = 0;
};

// A linked distribution's medium: its identification file (with any subfolder part) names its GUID.
class LinkedMediaPrompt : public MediaPrompt {
public:
    // The folder is the record's path resolved against the root; the title is the record's, else string 259.
    void SetLinkedDistribution(const CLinkedDistribution* linked, const std::wstring& root);
    bool IsPresentAt(const std::wstring& folder) const override;

private:
    const CLinkedDistribution* linked_ = nullptr;
};
