// One part of an installed distribution.
#include "msi/QVDistributionPartInfo.h"

#include "msi/KovoUnistErrors.h"
#include "msi/QVKeyName.h"
#include "msi/QVRecordWriter.h"
#include "msi/QVRegistryReading.h"
#include "msi/QVText.h"
#include "platform/win32/winerror.h"

namespace {
// Carries one part between memory and the subkey named by its product code. The code lives only in
// the key's name and is never written as a value, so reading takes it from the caller and writing
// uses it to create the key. QVDistributionInfo drives both directions, passing its own open key
// as the parent.
constexpr const char* kDistributionPartModule = "QVDistributionPartInfo";
}  // namespace

QVDistributionPartInfo::QVDistributionPartInfo(const wchar_t* productCode, const wchar_t* packageCode,
                                               const wchar_t* partRelativePath, const wchar_t* productLanguage,
                                               const wchar_t* productVersion, int partOfVisibleProduct, int volume)
    : productCode_(QVTextOf(productCode)), packageCode_(QVTextOf(packageCode)), partOfVisibleProduct_(partOfVisibleProduct),
      partRelativePath_(QVTextOf(partRelativePath)), productLanguage_(QVTextOf(productLanguage)),
      productVersion_(QVTextOf(productVersion)), volume_(volume)
{
}

// Sets the product code before opening the key, so a part whose key does not open still has its
// code, with empty texts and zero numbers.
QVDistributionPartInfo::QVDistributionPartInfo(HKEY parent, const wchar_t* productCode) : productCode_(QVTextOf(productCode))
{
    QVReadKey key(parent, productCode_.c_str());
    if (!key.IsOpen())
        return;
    QVForEachValue(key, 400, [this](const std::wstring& name, const KovoToolbox::RegValue& value) {
        // A value taken as one of the four texts is finished; only the others are tried as
        // numbers.
        if (QVTakeText(name, value,
                       {{L"PartRelativePath", &partRelativePath_},
                        {L"ProductLanguage", &productLanguage_},
                        {L"ProductVersion", &productVersion_},
                        {L"PackageCode", &packageCode_}}))
            return;
        if (value.GetType() == REG_DWORD) {
            if (name == L"PartOfVisibleProduct")
                partOfVisibleProduct_ = static_cast<int>(value.GetDword());
            else if (name == L"Volume")
                volume_ = static_cast<int>(value.GetDword());
        }
    });
}

void QVDistributionPartInfo::SetProductCode(const wchar_t* text) { productCode_ = QVTextOf(text); }
void QVDistributionPartInfo::SetPackageCode(const wchar_t* text) { packageCode_ = QVTextOf(text); }
void QVDistributionPartInfo::SetPartRelativePath(const wchar_t* text) { partRelativePath_ = QVTextOf(text); }
void QVDistributionPartInfo::SetProductLanguage(const wchar_t* text) { productLanguage_ = QVTextOf(text); }
void QVDistributionPartInfo::SetProductVersion(const wchar_t* text) { productVersion_ = QVTextOf(text); }

void QVDistributionPartInfo::WriteToRegistry(const wchar_t* parentText, HKEY parent) const
{
    // Checked before the writer exists, because a backslash in the code would name a key further
    // down instead of one subkey.
    if (!QVIsSingleKeyName(productCode_))
        throw CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO(kDistributionPartModule, __LINE__);
    QVRecordWriter key(parentText, parent, productCode_);
    // The signed numbers pass through DWORD unchanged: -1 is stored as 0xFFFFFFFF and the
    // constructor's cast gives -1 again.
    key.Number(L"PartOfVisibleProduct", static_cast<DWORD>(partOfVisibleProduct_));
    key.Text(L"PartRelativePath", partRelativePath_);
    key.Text(L"ProductLanguage", productLanguage_);
    key.Text(L"ProductVersion", productVersion_);
    key.Number(L"Volume", static_cast<DWORD>(volume_));
    key.Text(L"PackageCode", packageCode_);
}
