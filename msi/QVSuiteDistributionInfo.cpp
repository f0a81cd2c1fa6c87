// One distribution of an installed suite.
#include "msi/QVSuiteDistributionInfo.h"

#include "msi/QVKeyName.h"
#include "msi/QVRecordWriter.h"
#include "msi/QVRegistryReading.h"
#include "msi/QVSystemInfoUtil.h"
#include "platform/win32/crt_format.h"
#include "toolbox/KovoOutput.h"

namespace {
// No medium set has this many volumes; a larger number in the registry is damage, not a reason to allocate.
constexpr DWORD kMostDistributionVolumes = 4096;
}  // namespace

// Loads one distribution record from the registry and writes it back, with its identity as text
// values and one subkey per distribution volume. The reading constructor feeds each numbered
// subkey through SetSuiteVolume and SetRelPath, which share Grow to size two parallel vectors.
// WriteToRegistry walks those vectors and numbers the subkeys from 1 again. Volume j sits in slot
// j - 1, so 0 can serve as "no number".
QVSuiteDistributionInfo::QVSuiteDistributionInfo(HKEY parent, const wchar_t* name) : key_(name ? name : L"")
{
    QVReadKey key(parent, key_.c_str());
    if (!key.IsOpen())
        return;
    QVForEachValue(key, 400, [this](const std::wstring& value, const KovoToolbox::RegValue& data) {
        QVTakeText(value, data,
                   {{L"GUID", &guid_}, {L"PackageGUID", &packageGuid_}, {L"Language", &language_},
                    {L"Version", &version_}});
    });
    QVForEachSubkey(key, 400, [&](const std::wstring& name) {
        QVReadKey volume(key, name.c_str());
        if (!volume.IsOpen())
            return;
        DWORD distVolume = 0;
        DWORD suiteVolume = 0;
        std::wstring relPath;
        QVForEachValue(volume, 400, [&](const std::wstring& value, const KovoToolbox::RegValue& data) {
            if (data.GetType() == REG_SZ && value == L"RelPath")
                relPath = data.GetString();
            else if (data.GetType() == REG_DWORD && value == L"DistVolume")
                distVolume = data.GetDword();
            else if (data.GetType() == REG_DWORD && value == L"SuiteVolume")
                suiteVolume = data.GetDword();
        });
        // DistVolume stays 0 when the value is missing or is not a REG_DWORD; such a subkey
        // describes no volume and is skipped without a message.
        if (distVolume == 0)
            return;
        // The DistVolume value decides the slot, not the subkey's name. If 3 is read first, both
        // vectors grow to 3, and volumes 1 and 2 hold suite volume 0 and an empty path until their
        // own subkeys are read.
        if (!SetSuiteVolume(distVolume, suiteVolume) || !SetRelPath(distVolume, relPath.c_str()))
            KovoToolbox::KovoOutput::DebugPrint(L"Suite distribution %s: volume subkey %s ignored (DistVolume %u)",
                                                key_.c_str(), name.c_str(), distVolume);
    });
}

// Paths grow on every accepted call, suite volumes only on request, which keeps relPaths_ at least
// as long as suiteVolumes_. Numbers outside the range change neither vector.
bool QVSuiteDistributionInfo::Grow(DWORD distVolume, bool suiteVolumesToo)
{
    if (distVolume == 0 || distVolume > kMostDistributionVolumes)
        return false;
    if (relPaths_.size() < distVolume)
        relPaths_.resize(distVolume);
    if (suiteVolumesToo && suiteVolumes_.size() < distVolume)
        suiteVolumes_.resize(distVolume, 0);
    return true;
}

bool QVSuiteDistributionInfo::SetRelPath(DWORD distVolume, const wchar_t* relPath)
{
    if (!Grow(distVolume, false))
        return false;
    relPaths_[distVolume - 1] = relPath ? relPath : L"";
    return true;
}

bool QVSuiteDistributionInfo::SetSuiteVolume(DWORD distVolume, DWORD suiteVolume)
{
    if (!Grow(distVolume, true))
        return false;
    suiteVolumes_[distVolume - 1] = suiteVolume;
    return true;
}

void QVSuiteDistributionInfo::WriteToRegistry(const wchar_t* parentText, HKEY parentKey) const
{
    if (!parentKey || !QVIsSingleKeyName(key_))
        throw CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO("QVSuiteInfo", __LINE__);
    QVRecordWriter key(parentText ? parentText : L"", parentKey, key_);
    key.Text(L"GUID", guid_);
    key.Text(L"PackageGUID", packageGuid_);
    key.Text(L"Language", language_);
    key.Text(L"Version", version_);
    // Counting by suiteVolumes_ keeps both lookups in range, because relPaths_ is never the
    // shorter one.
    for (DWORD j = 1; j <= suiteVolumes_.size(); ++j) {
        QVRecordWriter volume(key.KeyText(), key, win32::FormatW(L"DistVolume%u", j));
        volume.Number(L"DistVolume", j);
        volume.Number(L"SuiteVolume", suiteVolumes_[j - 1]);
        volume.Text(L"RelPath", relPaths_[j - 1]);
    }
}
