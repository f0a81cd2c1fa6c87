// How a part stands to the installed products related to it.
#include "feature/PartStatus.h"

#include "app/VersionUtilities.h"

#include <cwchar>
#include <iterator>

namespace {

void RaiseModeTo(int& mode, int value)
{
    if (value > mode)
        mode = value;
}

template <size_t N>
const wchar_t* ModeNameFrom(const wchar_t* const (&names)[N], int mode)
{
    if (mode < 0 || static_cast<size_t>(mode) >= N)
        return L"<Invalid Variable>";
    return names[mode];
}

} // namespace

void PartStatus::RaiseLanguageMode(int value) { RaiseModeTo(languageMode, value); }
void PartStatus::RaiseVersionMode(int value) { RaiseModeTo(versionMode, value); }
void PartStatus::RaiseUpgradeMode(int value) { RaiseModeTo(upgradeMode, value); }
void PartStatus::RaiseFourthMode(int value) { RaiseModeTo(fourthMode, value); }

bool PartStatus::CanInstall() const
{
    if (upgradeMode == 5)
        return false;
    if (versionMode == 5 && fourthMode != 1)
        return false;
    return !(versionMode == 3 && languageMode == 3);
}

bool PartStatus::ReplacesInstalledVersion() const
{
    return upgradeMode != 5 && (versionMode == 2 || upgradeMode == 4);
}

const wchar_t* PartStatus::LanguageModeName(int mode)
{
    static const wchar_t* const names[] = {
        L"No other language",
        L"Same language installed",
        L"Other language(s) installed (non-exclusive)",
        L"Other language(s) installed (exclusive)",
    };
    return ModeNameFrom(names, mode);
}

const wchar_t* PartStatus::VersionModeName(int mode)
{
    static const wchar_t* const names[] = {
        L"No other verison",
        L"Lower version installed (non-exclusive)",
        L"Lower version installed (exclusive)",
        L"Same version installed",
        L"Higher version installed (non-exclusive)",
        L"Higher version installed (exclusive)",
    };
    return ModeNameFrom(names, mode);
}

const wchar_t* PartStatus::UpgradeModeName(int mode)
{
    static const wchar_t* const names[] = {
        L"Fresh Install",
        L"Major Upgrade",
        L"Reinstall",
        L"Minor Upgrade",
        L"XKB Dev Part Upgrade",
        L"Differing parts have identical package codes!",
    };
    return ModeNameFrom(names, mode);
}

bool VersionRange::Contains(const wchar_t* versionText) const
{
    const uint64_t version = ParseVersionString(versionText);
    const bool aboveMinimum = minimumInclusive ? version >= minimum : version > minimum;
    const bool belowMaximum = maximumInclusive ? version <= maximum : version < maximum;
    return aboveMinimum && belowMaximum;
}

void GuidToPackedCode(const wchar_t* guid, wchar_t* packed)
{
    static const int order[32] = {8,  7,  6,  5,  4,  3,  2,  1,  13, 12, 11, 10, 18, 17, 16, 15,
                                  21, 20, 23, 22, 26, 25, 28, 27, 30, 29, 32, 31, 34, 33, 36, 35};
    if (guid == nullptr || std::wcslen(guid) != 38) {
        packed[0] = L'\0';
        return;
    }
    for (size_t i = 0; i < std::size(order); ++i)
        packed[i] = guid[order[i]];
    packed[32] = L'\0';
}

std::wostream& WriteInstallStateName(std::wostream& stream, int state)
{
    static const wchar_t* const names[] = {
        L"Not Used", L"Bad Configuration", L"Incomplete", L"Absent", L"Buffer Overflow", L"Invalid Argument",
        L"Unknown", L"Broken", L"Advertised Feature or Removed Component", L"Absent", L"Local", L"Source",
        L"Default",
    };
    if (state < -7 || state > 5)
        return stream << L"Invalid State";
    return stream << names[state + 7];
}
