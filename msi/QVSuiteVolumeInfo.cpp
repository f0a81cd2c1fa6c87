// One volume of an installed suite.
#include "msi/QVSuiteVolumeInfo.h"

#include "msi/QVRecordWriter.h"
#include "msi/QVRegistryReading.h"
#include "msi/QVSystemInfoUtil.h"
#include "platform/win32/crt_format.h"

// Carries one suite volume between memory and the registry. One constructor takes the fields
// directly and turns null text into empty strings; the other reads them from a subkey.
// WriteToRegistry stores all six fields under a subkey whose name it builds from index_.
QVSuiteVolumeInfo::QVSuiteVolumeInfo(DWORD index, const wchar_t* path, const wchar_t* guid, const wchar_t* label,
                                     const wchar_t* diskPrompt, DWORD type)
    : index_(index), path_(path ? path : L""), guid_(guid ? guid : L""), label_(label ? label : L""),
      diskPrompt_(diskPrompt ? diskPrompt : L""), type_(type)
{
}

QVSuiteVolumeInfo::QVSuiteVolumeInfo(HKEY parent, const wchar_t* name)
{
    QVReadKey key(parent, name);
    if (!key.IsOpen())
        return;
    QVForEachValue(key, 400, [this](const std::wstring& value, const KovoToolbox::RegValue& data) {
        // The type is checked before the name, so a value of the wrong type is ignored. An Index
        // stored as text leaves index_ at 0, and QVSuiteInfo then skips the volume.
        if (data.GetType() == REG_DWORD) {
            if (value == L"Index")
                index_ = data.GetDword();
            else if (value == L"Type")
                type_ = data.GetDword();
        } else if (data.GetType() == REG_SZ) {
            if (value == L"Path")
                path_ = data.GetString();
            else if (value == L"GUID")
                guid_ = data.GetString();
            else if (value == L"Label")
                label_ = data.GetString();
            else if (value == L"DiskPrompt")
                diskPrompt_ = data.GetString();
        }
    });
}

void QVSuiteVolumeInfo::WriteToRegistry(const wchar_t* parentText, HKEY parentKey) const
{
    if (!parentKey)
        throw CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO("QVSuiteInfo", __LINE__);
    // The name follows index_, not the subkey the record was read from: index 2 is written to
    // Volume2.
    QVRecordWriter key(parentText, parentKey, win32::FormatW(L"Volume%u", index_));
    key.Number(L"Index", index_);
    key.Text(L"Path", path_);
    key.Text(L"GUID", guid_);
    key.Text(L"Label", label_);
    key.Text(L"DiskPrompt", diskPrompt_);
    key.Number(L"Type", type_);
}
