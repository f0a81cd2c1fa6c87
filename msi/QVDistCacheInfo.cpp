// One cached copy of a distribution.
#include "msi/QVDistCacheInfo.h"

#include "msi/QVKeyName.h"
#include "msi/QVRecordWriter.h"
#include "msi/QVRegistryReading.h"
#include "msi/QVSystemInfoUtil.h"
#include "platform/win32/winerror.h"

namespace {
// Moves one cache record between memory and its registry key, and deletes the key or the cached
// folder on request. These are separate steps: deleting one leaves the other and the object's own
// fields as they are, so the caller decides on the order.
constexpr const char* kDistCacheModule = "QVDistCacheInfo";
const std::wstring kDistCacheKeyPath = std::wstring(kQVInstallerKeyPath) + L"DistributionCache\\";
}  // namespace

const wchar_t* QVDistCacheInfo::KeyPath() { return kDistCacheKeyPath.c_str(); }

QVDistCacheInfo::QVDistCacheInfo(const wchar_t* distributionId, const wchar_t* fullPath, DWORD deleteOnUninstall)
    : id_(distributionId ? distributionId : L""), fullPath_(fullPath ? fullPath : L""),
      deleteOnUninstall_(deleteOnUninstall)
{
}

QVDistCacheInfo::QVDistCacheInfo(HKEY parent, const wchar_t* distributionId) : id_(distributionId ? distributionId : L"")
{
    QVReadKey key(parent, id_.c_str());
    // The record then has an id but an empty path, and DeleteCachedFiles would raise for it.
    if (!key.IsOpen())
        return;
    QVForEachValue(key, 400, [this](const std::wstring& name, const KovoToolbox::RegValue& value) {
        // Type and name must both match: a FullPath stored as anything but REG_SZ is ignored and
        // the path stays empty.
        if (value.GetType() == REG_SZ && name == L"FullPath")
            fullPath_ = value.GetString();
        else if (value.GetType() == REG_DWORD && name == L"DeleteOnUninstall")
            deleteOnUninstall_ = value.GetDword();
    });
}

void QVDistCacheInfo::WriteToRegistry() const
{
    if (!QVIsSingleKeyName(id_))
        throw CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO(kDistCacheModule, __LINE__);
    QVRecordBatch batch;
    // The constant's trailing backslash is dropped here, since this names the parent key itself
    // and the id is given separately below it.
    QVRecordWriter base(kQVMachineKeyText, HKEY_LOCAL_MACHINE, kDistCacheKeyPath.substr(0, kDistCacheKeyPath.size() - 1));
    QVRecordWriter key(base.KeyText(), base, id_);
    key.Text(L"FullPath", fullPath_);
    key.Number(L"DeleteOnUninstall", deleteOnUninstall_);
    batch.Keep(key.KeyText());
}

bool QVDistCacheInfo::DeleteFromRegistry() const
{
    if (id_.empty())
        throw CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO(kDistCacheModule, __LINE__);
    return QVDeleteRecordKey(kDistCacheKeyPath, id_);
}

bool QVDistCacheInfo::DeleteCachedFiles() const
{
    if (fullPath_.empty())
        throw CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO(kDistCacheModule, __LINE__);
    return QVDeleteFolder(fullPath_.c_str());
}
