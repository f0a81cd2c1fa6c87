// One installed distribution and its traces in the registry.
#include "msi/QVDistributionInfo.h"

#include "msi/KovoUnistErrors.h"
#include "msi/QVDistCacheList.h"
#include "msi/QVKeyName.h"
#include "msi/QVRecordWriter.h"
#include "msi/QVRegistryReading.h"
#include "msi/QVSystemInfoUtil.h"
#include "msi/QVText.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/module.h"
#include "platform/win32/winerror.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/ModuleSearch.h"
#include "toolbox/PathTexts.h"
#include "toolbox/StrictPath.h"

#include <climits>
#include <cwchar>
#include <stdexcept>

namespace {

// Loads one distribution from its registry key into memory, lets callers change that copy, and
// writes or deletes the key again. The constructor takes the values first, then the subkeys as
// parts, then those below "Patches" as patches. Writing and deleting find the key through KeyName,
// so the GUIDs, version and language in memory decide which key is touched. Setters change memory
// only, until WriteToRegistry stores the whole record or WritePatchesRemoved just its one flag.
// RemoveIfUnused asks Windows Installer about the products, then deletes the key and last the
// cached files.
constexpr const char* kDistributionModule = "QVDistributionInfo";
const std::wstring kDistributionsKeyPath = std::wstring(kQVInstallerKeyPath) + L"Distributions\\";

// "DistRoot" is volume 1; "DistRootVol<N>" volume N; any other name holding "DistRoot" reads its number from
// the twelfth character on, and a name too short for that is volume 0.
int VolumeOfRootName(const std::wstring& name)
{
    if (name == L"DistRoot")
        return 1;
    // "DistRootVol" has 11 characters, so a number needs at least a twelfth: "DistRootVol3" gives
    // 3, while "DistRootVol" alone gives 0. Text that is no number also gives 0, because wcstol
    // then converts nothing.
    if (name.size() <= 11)
        return 0;
    const long number = std::wcstol(name.c_str() + 11, nullptr, 10);
    return static_cast<int>(number < INT_MIN ? INT_MIN : number > INT_MAX ? INT_MAX : number);
}

// Counterpart of VolumeOfRootName: 1 gives "DistRoot" and 2 gives "DistRootVol2", each read back
// as the same number. A root read from "DistRootVol1" also counts as volume 1 and is therefore
// written back as "DistRoot".
std::wstring RootValueName(int volume)
{
    return volume == 1 ? std::wstring(L"DistRoot") : L"DistRootVol" + std::to_wstring(volume);
}

// Only INSTALLSTATE_DEFAULT counts; an advertised or unknown product, or a code that Windows
// Installer rejects, is taken as not installed and does not hold back RemoveIfUnused.
bool IsInstalled(const wchar_t* productCode) { return MsiQueryProductStateW(productCode) == INSTALLSTATE_DEFAULT; }

// The program runs from folder when its own module lies directly in it.
bool ProgramRunsFrom(const wchar_t* folder)
{
    wchar_t path[260] = {};
    const DWORD length = GetModuleFileNameW(KovoToolbox::GetThisModuleHandle(), path, 260);
    // A return of 260 means that the path was cut to fit the buffer, and a cut path must not be
    // compared.
    if (length == 0 || length >= 260)
        return false;
    try {
        KovoToolbox::StrictPath program(path, KovoToolbox::kStrictPathFile);
        program.GetParentDirectory();
        return program == KovoToolbox::StrictPath(folder, KovoToolbox::kStrictPathDirectory);
    } catch (...) {
        KovoToolbox::KovoOutput::DebugPrint(L"Cache folder %s not compared with the program's folder %s", folder, path);
        return false;
    }
}

}  // namespace

const wchar_t* QVDistributionInfo::KeyPath() { return kDistributionsKeyPath.c_str(); }

QVDistributionInfo::QVDistributionInfo(HKEY parent, const wchar_t* name)
{
    QVReadKey key(parent, name);
    if (!key.IsOpen())
        return;
    // A value counts only when both its name and its type fit; anything else is passed over and
    // the member keeps its default. Roots go through SetVolumeRoot, so when two names give the
    // same volume, the first one enumerated wins, and an overlong root is left out rather than
    // cut.
    QVForEachValue(key, 400, [this](const std::wstring& valueName, const KovoToolbox::RegValue& value) {
        if (value.GetType() == REG_SZ) {
            const wchar_t* text = value.GetString();
            if (valueName == L"DistributionGUID")
                distributionGUID_ = text;
            else if (valueName == L"DistPackageGUID")
                distPackageGUID_ = text;
            else if (valueName == L"DistributionLanguage")
                distributionLanguage_ = text;
            else if (valueName == L"DistributionVersion")
                distributionVersion_ = text;
            else if (valueName == L"ExePath")
                exePath_ = text;
            else if (valueName == L"Title")
                title_ = text;
            else if (valueName.find(L"DistRoot") != std::wstring::npos)
                SetVolumeRoot(VolumeOfRootName(valueName), text);
        } else if (value.GetType() == REG_DWORD) {
            if (valueName == L"BuiltByXKB")
                builtByXKB_ = value.GetDword() != 0;
            else if (valueName == L"BuiltByOEM")
                builtByOEM_ = value.GetDword() != 0;
            else if (valueName == L"PatchesRemoved")
                patchesRemoved_ = value.GetDword() != 0;
        }
    });
    // Every subkey except "Patches" is taken as a part named by its product code. The part keeps
    // that code even when its own key does not open, so RemoveIfUnused still asks about the
    // product.
    QVForEachSubkey(key, 400, [&](const std::wstring& subkey) {
        if (subkey == L"Patches")
            return;
        QVDistributionPartInfo part(key, subkey.c_str());
        if (*part.GetProductCode())
            parts_.push_back(std::move(part));
    });
    QVReadKey patches(key, L"Patches");
    if (!patches.IsOpen())
        return;
    QVForEachSubkey(patches, 400, [&](const std::wstring& subkey) {
        QVPatchInfo patch(patches, subkey.c_str());
        if (*patch.GetKey())
            patches_.push_back(std::move(patch));
    });
}

void QVDistributionInfo::SetDistributionGUID(const wchar_t* text) { distributionGUID_ = QVTextOf(text); }
void QVDistributionInfo::SetDistPackageGUID(const wchar_t* text) { distPackageGUID_ = QVTextOf(text); }
void QVDistributionInfo::SetDistributionLanguage(const wchar_t* text) { distributionLanguage_ = QVTextOf(text); }
void QVDistributionInfo::SetDistributionVersion(const wchar_t* text) { distributionVersion_ = QVTextOf(text); }
void QVDistributionInfo::SetExePath(const wchar_t* text) { exePath_ = QVTextOf(text); }
void QVDistributionInfo::SetTitle(const wchar_t* text) { title_ = QVTextOf(text); }

const QVDistributionPartInfo* QVDistributionInfo::GetPart(int index) const
{
    // The check comes before the cast, since a negative index would turn into a huge size_t.
    if (index < 0 || index >= GetPartCount())
        throw std::out_of_range("Invalid index");
    return &parts_[static_cast<size_t>(index)];
}

const QVPatchInfo* QVDistributionInfo::GetPatch(int index) const
{
    if (index < 0 || index >= GetPatchCount())
        throw std::out_of_range("Invalid index");
    return &patches_[static_cast<size_t>(index)];
}

QVDistributionPartInfo* QVDistributionInfo::GetPart(int index)
{
    // The cast to const picks the const overload with its range check; without it this method
    // would call itself forever. Casting the result back is allowed because this object is not
    // const.
    return const_cast<QVDistributionPartInfo*>(static_cast<const QVDistributionInfo*>(this)->GetPart(index));
}

QVPatchInfo* QVDistributionInfo::GetPatch(int index)
{
    return const_cast<QVPatchInfo*>(static_cast<const QVDistributionInfo*>(this)->GetPatch(index));
}

QVDistributionPartInfo* QVDistributionInfo::FindPart(const wchar_t* productCode)
{
    const std::wstring wanted = QVTextOf(productCode);
    for (QVDistributionPartInfo& part : parts_) {
        if (wanted == part.GetProductCode())
            return &part;
    }
    return nullptr;
}

// Both texts must match, so one product id may stand in the list with several product codes.
// AddPatch does not look for duplicates, and the first match is returned.
QVPatchInfo* QVDistributionInfo::FindPatch(const wchar_t* productId, const wchar_t* productCode)
{
    const std::wstring id = QVTextOf(productId);
    const std::wstring code = QVTextOf(productCode);
    for (QVPatchInfo& patch : patches_) {
        if (id == patch.GetProductId() && code == patch.GetProductCode())
            return &patch;
    }
    return nullptr;
}

bool QVDistributionInfo::SetVolumeRoot(int volume, const wchar_t* root)
{
    const std::wstring text = QVTextOf(root);
    // A root of 399 characters is taken, one of 400 is refused.
    if (text.size() > kMaxVolumeRoot) {
        KovoToolbox::KovoOutput::DebugPrint(L"Root of volume %d refused: longer than %d characters", volume,
                                            static_cast<int>(kMaxVolumeRoot));
        return false;
    }
    // emplace leaves an existing entry alone and reports false in second, which is how the first
    // root stays. An empty root is stored too, and GetVolumeRoot then gives an empty text instead
    // of null.
    return volumeRoots_.emplace(volume, text).second;
}

const wchar_t* QVDistributionInfo::GetVolumeRoot(int volume) const
{
    const auto found = volumeRoots_.find(volume);
    return found == volumeRoots_.end() ? nullptr : found->second.c_str();
}

// Without a package GUID, the GUID {A}, version 6.1 and language 1033 give "{A}_6.1_1033".
// Changing one of these fields after writing makes the record name another key; the old key is not
// renamed.
std::wstring QVDistributionInfo::KeyName() const
{
    return (distPackageGUID_.empty() ? distributionGUID_ : distPackageGUID_) + L"_" + distributionVersion_ + L"_" +
           distributionLanguage_;
}

// The distribution GUID is required even when the package GUID names the key. QVDistributionList
// drops records that lack one of these three fields on loading, so a record written without them
// would not come back.
void QVDistributionInfo::CheckKeyName() const
{
    if (distributionGUID_.empty() || distributionLanguage_.empty() || distributionVersion_.empty() ||
        !QVIsSingleKeyName(KeyName()))
        throw CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO(kDistributionModule, __LINE__);
}

// The flag is stored by presence: 1 when set, no value at all when clear, which reads back as the
// default false. The result of the deletion is ignored because a missing value is the normal case.
void QVDistributionInfo::WritePatchesRemovedValue(HKEY key, const std::wstring& keyText) const
{
    if (patchesRemoved_) {
        const DWORD one = 1;
        QVRegSetValue(keyText.c_str(), key, L"PatchesRemoved", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                      sizeof(one));
    } else {
        RegDeleteValueW(key, L"PatchesRemoved");  // usually there is none to delete
    }
}

void QVDistributionInfo::WriteToRegistry() const
{
    CheckKeyName();
    QVRecordBatch batch;
    WriteRecord();
    // Reached only when WriteRecord has returned; an exception on the way skips Keep, and the
    // promise to write the record whole or not at all rests on that.
    batch.Keep(kQVMachineKeyText + kDistributionsKeyPath + KeyName() + L"\\");
}

void QVDistributionInfo::WriteRecord() const
{
    // The path constant ends in a backslash, which is cut off here because the writer takes the
    // key's name without it.
    QVRecordWriter base(kQVMachineKeyText, HKEY_LOCAL_MACHINE, kDistributionsKeyPath.substr(0, kDistributionsKeyPath.size() - 1));
    QVRecordWriter key(base.KeyText(), base, KeyName());
    key.Text(L"DistributionGUID", distributionGUID_);
    if (!distPackageGUID_.empty())
        key.Text(L"DistPackageGUID", distPackageGUID_);
    key.Text(L"DistributionLanguage", distributionLanguage_);
    key.Text(L"DistributionVersion", distributionVersion_);
    key.Text(L"ExePath", exePath_);
    // The map is sorted, so roots are written in ascending order of their volume numbers.
    for (const auto& [volume, root] : volumeRoots_)
        key.Text(RootValueName(volume).c_str(), root);
    key.Text(L"Title", title_);
    key.Number(L"BuiltByXKB", builtByXKB_ ? 1 : 0);
    key.Number(L"BuiltByOEM", builtByOEM_ ? 1 : 0);
    WritePatchesRemovedValue(key, key.KeyText());
    for (const QVDistributionPartInfo& part : parts_)
        part.WriteToRegistry(key.KeyText().c_str(), key);
    // The "Patches" subkey is created only for a record that has patches; the constructor treats a
    // missing one as an empty list.
    if (patches_.empty())
        return;
    QVRecordWriter patches(key.KeyText(), key, L"Patches");
    for (const QVPatchInfo& patch : patches_)
        patch.WriteToRegistry(patches.KeyText().c_str(), patches);
}

void QVDistributionInfo::WritePatchesRemoved() const
{
    CheckKeyName();
    QVRecordWriter base(kQVMachineKeyText, HKEY_LOCAL_MACHINE, kDistributionsKeyPath.substr(0, kDistributionsKeyPath.size() - 1));
    QVRecordWriter key(base.KeyText(), base, KeyName());
    WritePatchesRemovedValue(key, key.KeyText());
}

bool QVDistributionInfo::DeleteFromRegistry() const
{
    // With these fields empty, KeyName would still give a text such as "__", so the check keeps an
    // unfilled record from naming a key to delete.
    if (distributionGUID_.empty() || distributionLanguage_.empty() || distributionVersion_.empty())
        throw CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO(kDistributionModule, __LINE__);
    return QVDeleteRecordKey(kDistributionsKeyPath, KeyName());
}

// Makes all checks before the first change, so a refusal leaves registry and cache as they were.
// The result tells QVDistributionList whether to drop the record: true once the registry key is
// gone, false while it has to stay.
bool QVDistributionInfo::RemoveIfUnused() const
{
    QVDistCacheList* caches = QVDistCacheList::Instance();
    QVDistCacheInfo* cache = caches ? caches->Find(distPackageGUID_.c_str()) : nullptr;
    const bool deleteCache = cache && cache->GetDeleteOnUninstall() != 0;
    // Files of a running module cannot be deleted, so a program started from the cache keeps the
    // whole distribution. This matters only when the cache is to be deleted at all.
    if (deleteCache && ProgramRunsFrom(cache->GetFullPath()))
        return false;
    for (const QVDistributionPartInfo& part : parts_) {
        if (IsInstalled(part.GetProductCode()))
            return false;
    }
    for (const QVPatchInfo& patch : patches_) {
        if (IsInstalled(patch.GetProductCode()))
            return false;
    }
    // The key goes before the cache: if it cannot be deleted, the cached files stay with the
    // record that still refers to them.
    if (!DeleteFromRegistry()) {
        KovoToolbox::KovoOutput::DebugPrint(L"Distribution %s kept: its registry key could not be deleted",
                                            KeyName().c_str());
        return false;
    }
    // A cache not marked for deletion on uninstall, or no cache at all, ends the work here with
    // the record removed.
    if (!deleteCache)
        return true;
    if (cache->GetFullPath()[0] == L'\0')
        throw CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO(kDistributionModule, __LINE__);
    // The distribution is gone whatever becomes of its cache; a cache folder that stays keeps its record for a
    // later run, a folder already gone takes its record along.
    if (!cache->DeleteCachedFiles() && KovoToolbox::IsDirectory(cache->GetFullPath())) {
        KovoToolbox::KovoOutput::DebugPrint(L"Distribution cache %s of %s kept: it could not be deleted",
                                            cache->GetDistributionId(), KeyName().c_str());
        return true;
    }
    // A cache record that stays behind is only logged, since the distribution's own key is already
    // gone.
    if (!cache->DeleteFromRegistry())
        KovoToolbox::KovoOutput::DebugPrint(L"Distribution cache %s of %s: its record could not be deleted",
                                            cache->GetDistributionId(), KeyName().c_str());
    return true;
}
