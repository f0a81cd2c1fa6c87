// How a part stands to the installed products related to it: the four status modes with their shown names,
// version ranges, the packed form of a product code and the names of install states.
#pragma once

#include <cstdint>
#include <ostream>

struct PartStatus {
    int languageMode = 0;
    int versionMode = 0;
    int upgradeMode = 0;
    // The patch mode: 1 when a patch is registered on the part's installed product, which lets the part
    // install although a higher version is installed exclusively.
    int fourthMode = 0;

    bool CanInstall() const;
    bool ReplacesInstalledVersion() const;

    // Each mode only ever rises while the related products are looked at.
    void RaiseLanguageMode(int value);
    void RaiseVersionMode(int value);
    void RaiseUpgradeMode(int value);
    void RaiseFourthMode(int value);

    // The names the feature debug page shows; "<Invalid Variable>" outside a mode's values.
    static const wchar_t* LanguageModeName(int mode);
    static const wchar_t* VersionModeName(int mode);
    static const wchar_t* UpgradeModeName(int mode);
};

struct VersionRange {
    uint64_t minimum = 0;
    uint64_t maximum = 0;
    bool minimumInclusive = false;
    bool maximumInclusive = false;

    bool Contains(const wchar_t* versionText) const;
};

// "{01234567-89AB-...}" (38 characters) to its 32-character packed form and a terminating zero; the buffer
// holds at least 33 characters. A text that is not 38 characters long leaves an empty result.
void GuidToPackedCode(const wchar_t* guid, wchar_t* packed);

std::wostream& WriteInstallStateName(std::wostream& stream, int state);
