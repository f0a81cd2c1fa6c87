// One installed suite: HKLM\Software\Quorvant\Common\Installer\Suites\<SuitePackageGUID> with its identity, its
// volumes (Volumes\Volume<n>) and its distributions (Distributions\<key>).
#pragma once

#include "msi/QVSuiteDistributionInfo.h"
#include "msi/QVSuiteVolumeInfo.h"

#include <string>
#include <vector>

// Whether a distribution of this package GUID is still registered on the machine.
typedef bool (*QVDistributionRegistered)(const wchar_t* packageGuid);

class QVSuiteInfo {
public:
    QVSuiteInfo() = default;
    // Reads subkey name of the Suites key; a key that does not open leaves the record empty.
    QVSuiteInfo(HKEY suitesKey, const wchar_t* name);
    QVSuiteInfo(const QVSuiteInfo& other) = default;
    QVSuiteInfo& operator=(const QVSuiteInfo& other) = default;

    const wchar_t* GetSuitePackageGUID() const { return suitePackageGuid_.c_str(); }
    const wchar_t* GetSuiteGUID() const { return suiteGuid_.c_str(); }
    const wchar_t* GetSuiteVersion() const { return suiteVersion_.c_str(); }
    void SetSuitePackageGUID(const wchar_t* guid) { suitePackageGuid_ = guid ? guid : L""; }
    void SetSuiteGUID(const wchar_t* guid) { suiteGuid_ = guid ? guid : L""; }
    void SetSuiteVersion(const wchar_t* version) { suiteVersion_ = version ? version : L""; }

    int GetVolumeCount() const { return static_cast<int>(volumes_.size()); }
    // Volume n from 1; std::out_of_range "Invalid index" for 0 or beyond the count.
    const QVSuiteVolumeInfo& GetVolume(int number) const;
    // Grows the volumes with default records up to n, then copies volume into position n (false for n < 1 or
    // an absurd number).
    bool SetVolume(int number, const QVSuiteVolumeInfo& volume);

    int GetDistributionCount() const { return static_cast<int>(distributions_.size()); }
    // 0-based; std::out_of_range "Invalid index" beyond the count.
    const QVSuiteDistributionInfo& GetDistribution(int index) const;
    void AddDistribution(const QVSuiteDistributionInfo& distribution);

    // Replaces the suite's key by this record; nothing for an empty SuitePackageGUID. The new tree is written
    // aside first and swapped in only when complete, so a failure leaves the stored record as it was.
    void WriteToRegistry() const;
    // Deletes the key the record was read from (or, for a record built here, Suites\<SuitePackageGUID>).
    // True when that key is gone; false for a record that names no key.
    bool DeleteFromRegistry() const;
    // Deletes the record's key when none of its distributions is registered any more; true when the key is
    // gone, false when a distribution still needs the suite or the key stays.
    bool RemoveIfUnused(QVDistributionRegistered isRegistered) const;

    static const wchar_t* KeyPath();

private:
    void CheckWritable() const;
    void WriteTree(const std::wstring& keyText, HKEY suiteKey) const;
    std::wstring StoredKeyName() const;

    std::wstring suitePackageGuid_;
    std::wstring suiteGuid_;
    std::wstring suiteVersion_;
    std::vector<QVSuiteVolumeInfo> volumes_;
    std::vector<QVSuiteDistributionInfo> distributions_;
    std::wstring readFromKey_;  // the subkey name a record read from the registry came from
};
