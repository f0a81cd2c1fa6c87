// One installed suite.
#include "msi/QVSuiteInfo.h"

#include "msi/QVKeyName.h"
#include "msi/QVRecordWriter.h"
#include "msi/QVRegistryReading.h"
#include "msi/QVSystemInfoUtil.h"
#include "platform/win32/winerror.h"
#include "toolbox/KovoOutput.h"

#include <stdexcept>

namespace {

// Reads, edits, writes and deletes one suite record, a registry key with three text values and
// subtrees for volumes and distributions. A write passes CheckWritable, lets WriteTree build the
// record under a staging key, and only then deletes the stored key and copies the staged tree into
// its place. A record that was read remembers its subkey name, which deletion prefers to the
// package GUID. RemoveIfUnused asks the caller's function about the distributions before it
// deletes.
constexpr const char* kSuiteModule = "QVSuiteInfo";
// Bounds the resize in SetVolume, so that a damaged Index cannot ask for a huge vector.
constexpr int kMostSuiteVolumes = 4096;
const std::wstring kSuitesPath = std::wstring(kQVInstallerKeyPath) + L"Suites";
// Where a suite is written before it replaces the stored one; no reader of suites looks here.
const std::wstring kStagingPath = std::wstring(kQVInstallerKeyPath) + L"Staging\\Suites";

// Callers judge a deletion by this test, because QVRegDeleteTree also answers false for a key that
// was not there to begin with.
bool KeyGone(const std::wstring& path) { return !QVCanRead(HKEY_LOCAL_MACHINE, path.c_str()); }

// The staging keys go too unless another suite is being written there.
void RemoveStaging(const std::wstring& stagingPath)
{
    QVRegDeleteTree(HKEY_LOCAL_MACHINE, stagingPath.c_str());
    // RegDeleteKeyW refuses a key that still has subkeys, so another suite's staged tree keeps
    // both of these keys. The inner key has to go first; the substr below then cuts the last
    // component to name its parent, Staging.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kStagingPath.c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kStagingPath.substr(0, kStagingPath.rfind(L'\\')).c_str());
}

}  // namespace

const wchar_t* QVSuiteInfo::KeyPath() { return kSuitesPath.c_str(); }

QVSuiteInfo::QVSuiteInfo(HKEY suitesKey, const wchar_t* name) : readFromKey_(name ? name : L"")
{
    QVReadKey key(suitesKey, readFromKey_.c_str());
    if (!key.IsOpen()) {
        // With the name cleared, StoredKeyName falls back to the package GUID, which is still
        // empty here, so DeleteFromRegistry on this record touches nothing.
        readFromKey_.clear();
        return;
    }
    QVForEachValue(key, 400, [this](const std::wstring& value, const KovoToolbox::RegValue& data) {
        QVTakeText(value, data,
                   {{L"SuiteGUID", &suiteGuid_}, {L"SuitePackageGUID", &suitePackageGuid_},
                    {L"SuiteVersion", &suiteVersion_}});
    });
    QVReadKey volumes(key, L"Volumes");
    if (volumes.IsOpen()) {
        QVForEachSubkey(volumes, 400, [&](const std::wstring& subkey) {
            const QVSuiteVolumeInfo volume(volumes, subkey.c_str());
            // Index 0 is also what a volume has when its key did not open or holds no usable
            // Index; it has no position and is passed over silently.
            if (volume.GetIndex() == 0)
                return;
            // The limit is tested on the unsigned value before it is narrowed to int, so a number
            // such as 0xFFFFFFFF is refused here rather than converted first.
            if (volume.GetIndex() > static_cast<DWORD>(kMostSuiteVolumes) ||
                !SetVolume(static_cast<int>(volume.GetIndex()), volume))
                KovoToolbox::KovoOutput::DebugPrint(L"Suite %s: volume subkey %s ignored (Index %u)",
                                                    readFromKey_.c_str(), subkey.c_str(), volume.GetIndex());
        });
    }
    QVReadKey distributions(key, L"Distributions");
    if (distributions.IsOpen()) {
        QVForEachSubkey(distributions, 400, [&](const std::wstring& subkey) {
            distributions_.emplace_back(distributions, subkey.c_str());
        });
    }
}

const QVSuiteVolumeInfo& QVSuiteInfo::GetVolume(int number) const
{
    if (number < 1 || number > GetVolumeCount())
        throw std::out_of_range("Invalid index");
    return volumes_[static_cast<size_t>(number - 1)];
}

bool QVSuiteInfo::SetVolume(int number, const QVSuiteVolumeInfo& volume)
{
    if (number < 1 || number > kMostSuiteVolumes)
        return false;
    // Setting volume 3 in an empty record creates three entries, of which 1 and 2 are default
    // records with index 0. A smaller number replaces an entry and leaves the count alone.
    if (volumes_.size() < static_cast<size_t>(number))
        volumes_.resize(static_cast<size_t>(number));
    volumes_[static_cast<size_t>(number - 1)] = volume;
    return true;
}

const QVSuiteDistributionInfo& QVSuiteInfo::GetDistribution(int index) const
{
    if (index < 0 || index >= GetDistributionCount())
        throw std::out_of_range("Invalid index");
    return distributions_[static_cast<size_t>(index)];
}

void QVSuiteInfo::AddDistribution(const QVSuiteDistributionInfo& distribution)
{
    distributions_.push_back(distribution);
}

// The package GUID and the distribution keys become registry key names, so each must be a single
// name. The first one that fails throws, before WriteToRegistry has changed anything.
void QVSuiteInfo::CheckWritable() const
{
    if (!QVIsSingleKeyName(suitePackageGuid_))
        throw CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO(kSuiteModule, __LINE__);
    for (const QVSuiteDistributionInfo& distribution : distributions_) {
        if (!QVIsSingleKeyName(distribution.GetKey()))
            throw CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO(kSuiteModule, __LINE__);
    }
}

void QVSuiteInfo::WriteTree(const std::wstring& keyText, HKEY suiteKey) const
{
    QVRecordWriter values(keyText, suiteKey, L"");
    values.Text(L"SuiteGUID", suiteGuid_);
    values.Text(L"SuitePackageGUID", suitePackageGuid_);
    values.Text(L"SuiteVersion", suiteVersion_);
    QVRecordWriter volumes(keyText, suiteKey, L"Volumes");
    for (const QVSuiteVolumeInfo& volume : volumes_)
        volume.WriteToRegistry(volumes.KeyText().c_str(), volumes);
    QVRecordWriter distributions(keyText, suiteKey, L"Distributions");
    for (const QVSuiteDistributionInfo& distribution : distributions_)
        distribution.WriteToRegistry(distributions.KeyText().c_str(), distributions);
}

void QVSuiteInfo::WriteToRegistry() const
{
    // An empty package GUID is a quiet no-op; it must be caught before CheckWritable, which would
    // throw for it.
    if (suitePackageGuid_.empty())
        return;
    // A record that cannot be written whole is refused before anything is touched.
    CheckWritable();
    const std::wstring machineText = kQVMachineKeyText;
    const std::wstring keyText = machineText + kSuitesPath + L"\\" + suitePackageGuid_ + L"\\";
    const std::wstring stagingPath = kStagingPath + L"\\" + suitePackageGuid_;

    // Clears what an interrupted write may have left behind; otherwise old values and subkeys
    // would be copied along with the new record.
    QVRegDeleteTree(HKEY_LOCAL_MACHINE, stagingPath.c_str());
    {
        // The block ends this writer before the staged tree is opened for reading further down.
        QVRecordWriter staging(machineText, HKEY_LOCAL_MACHINE, stagingPath);
        try {
            // Messages name the suite's own key: that is what the write is about.
            WriteTree(keyText, staging);
        } catch (...) {
            RemoveStaging(stagingPath);
            throw;
        }
    }
    // Opened while the stored record still stands, so an exception here comes before the old key
    // is deleted.
    QVRecordWriter suites(machineText, HKEY_LOCAL_MACHINE, kSuitesPath);
    const std::wstring suitePath = kSuitesPath + L"\\" + suitePackageGuid_;
    // Copying only adds and overwrites, so the old key has to go first or its surplus volumes and
    // distributions would survive. The return value is ignored because a suite stored for the
    // first time has nothing to delete; KeyGone decides.
    QVRegDeleteTree(HKEY_LOCAL_MACHINE, suitePath.c_str());
    if (!KeyGone(suitePath)) {
        RemoveStaging(stagingPath);
        throw CKOVOUNIST_CANNOT_ACCESS_REGISTRY(kSuiteModule, __LINE__, keyText.c_str(), ERROR_ACCESS_DENIED);
    }
    // Only a failure of the store itself can stop the copy; the complete record then stays in staging.
    {
        QVReadKey staged(HKEY_LOCAL_MACHINE, stagingPath.c_str());
        QVRecordWriter suite(suites.KeyText(), suites, suitePackageGuid_);
        QVRegCopyTree(staged, suite, suite.KeyText().c_str());
    }
    RemoveStaging(stagingPath);
}

// If a record was read from key A and its package GUID was then set to B, this still yields A,
// while WriteToRegistry writes under B.
std::wstring QVSuiteInfo::StoredKeyName() const { return readFromKey_.empty() ? suitePackageGuid_ : readFromKey_; }

bool QVSuiteInfo::DeleteFromRegistry() const
{
    const std::wstring name = StoredKeyName();
    if (name.empty())
        return false;
    const std::wstring path = kSuitesPath + L"\\" + name;
    QVRegDeleteTree(HKEY_LOCAL_MACHINE, path.c_str());
    // True also when the key did not exist before the call.
    return KeyGone(path);
}

bool QVSuiteInfo::RemoveIfUnused(QVDistributionRegistered isRegistered) const
{
    // One registered distribution is enough to keep the suite, and a null function keeps any suite
    // that has distributions. A suite without distributions skips the loop and is deleted.
    for (const QVSuiteDistributionInfo& distribution : distributions_) {
        if (!isRegistered || isRegistered(distribution.GetPackageGUID()))
            return false;
    }
    return DeleteFromRegistry();
}
