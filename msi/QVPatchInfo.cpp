// One patch of an installed distribution.
#include "msi/QVPatchInfo.h"

#include "msi/KovoUnistErrors.h"
#include "msi/QVKeyName.h"
#include "msi/QVRecordWriter.h"
#include "msi/QVRegistryReading.h"
#include "msi/QVText.h"
#include "platform/win32/winerror.h"

#include <stdexcept>

namespace {
// Carries one patch record between memory and its registry subkey. The registry constructor and
// WriteToRegistry use the same value names and types, so a change to one needs the same change in
// the other. The targets are separate texts in memory but one joined text in the registry, which
// SplitTargets takes apart again.
constexpr const char* kPatchModule = "QVPatchInfo";

// "{A}{B}x" holds {A} and {B}; text behind the last brace is no target.
std::vector<std::wstring> SplitTargets(const std::wstring& joined)
{
    std::vector<std::wstring> targets;
    size_t start = 0;
    // Cuts behind each closing brace without looking for the opening one: "{A}{B}" is cut at 3 and
    // 6, and a text with no closing brace gives no targets.
    for (size_t end = joined.find(L'}'); end != std::wstring::npos; end = joined.find(L'}', start)) {
        targets.push_back(joined.substr(start, end + 1 - start));
        start = end + 1;
    }
    return targets;
}
}  // namespace

QVPatchInfo::QVPatchInfo(const wchar_t* key, const wchar_t* productId, const wchar_t* productCode,
                         const wchar_t* patchVersion, const wchar_t* patchCode, const wchar_t* type,
                         const wchar_t* patchRelativePath, int targetCount, const wchar_t* const* targets, int volume)
    : key_(QVTextOf(key)), productId_(QVTextOf(productId)), productCode_(QVTextOf(productCode)), patchVersion_(QVTextOf(patchVersion)),
      patchCode_(QVTextOf(patchCode)), type_(QVTextOf(type)), patchRelativePath_(QVTextOf(patchRelativePath)), volume_(volume)
{
    // A null array gives no targets, whatever targetCount says.
    for (int i = 0; targets && i < targetCount; ++i)
        AddTarget(targets[i]);
}

QVPatchInfo::QVPatchInfo(HKEY parent, const wchar_t* key) : key_(QVTextOf(key))
{
    QVReadKey patchKey(parent, key_.c_str());
    if (!patchKey.IsOpen())
        return;
    bool haveProductId = false;
    QVForEachValue(patchKey, 400, [&](const std::wstring& name, const KovoToolbox::RegValue& value) {
        // Values are taken only with the expected type; one of another type is passed over and its
        // field keeps the default.
        if (value.GetType() == REG_SZ) {
            const wchar_t* text = value.GetString();
            if (name == L"PatchCode")
                patchCode_ = text;
            else if (name == L"ProductId") {
                productId_ = text;
                haveProductId = true;
            } else if (name == L"ProductCode")
                productCode_ = text;
            else if (name == L"PatchVersion")
                patchVersion_ = text;
            else if (name == L"Type")
                type_ = text;
            else if (name == L"PatchRelativePath")
                patchRelativePath_ = text;
            else if (name == L"PatchTargets")
                targets_ = SplitTargets(text);
        } else if (value.GetType() == REG_DWORD && name == L"Volume") {
            volume_ = static_cast<int>(value.GetDword());
        }
    });
    // A record without ProductId takes the product code instead. This waits until the values are
    // read, as ProductCode may come later; the flag keeps a ProductId stored as empty text from
    // being replaced.
    if (!haveProductId)
        productId_ = productCode_;
}

const wchar_t* QVPatchInfo::GetTarget(int index) const
{
    if (index < 0 || index >= GetTargetCount())
        throw std::out_of_range("Invalid index");
    return targets_[static_cast<size_t>(index)].c_str();
}

void QVPatchInfo::SetKey(const wchar_t* text) { key_ = QVTextOf(text); }
void QVPatchInfo::SetProductId(const wchar_t* text) { productId_ = QVTextOf(text); }
void QVPatchInfo::SetProductCode(const wchar_t* text) { productCode_ = QVTextOf(text); }
void QVPatchInfo::SetPatchVersion(const wchar_t* text) { patchVersion_ = QVTextOf(text); }
void QVPatchInfo::SetPatchCode(const wchar_t* text) { patchCode_ = QVTextOf(text); }
void QVPatchInfo::SetType(const wchar_t* text) { type_ = QVTextOf(text); }
void QVPatchInfo::SetPatchRelativePath(const wchar_t* text) { patchRelativePath_ = QVTextOf(text); }
void QVPatchInfo::AddTarget(const wchar_t* target) { targets_.push_back(QVTextOf(target)); }

void QVPatchInfo::WriteToRegistry(const wchar_t* parentText, HKEY parent) const
{
    // Checked before the subkey is created, so an unusable key leaves the registry untouched.
    if (!QVIsSingleKeyName(key_))
        throw CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO(kPatchModule, __LINE__);
    QVRecordWriter key(parentText, parent, key_);
    key.Text(L"ProductId", productId_);
    key.Text(L"ProductCode", productCode_);
    key.Text(L"PatchVersion", patchVersion_);
    // Left out when empty; reading a record without the value gives the same empty text.
    if (!patchCode_.empty())
        key.Text(L"PatchCode", patchCode_);
    key.Text(L"Type", type_);
    key.Text(L"PatchRelativePath", patchRelativePath_);
    key.Number(L"Volume", static_cast<DWORD>(volume_));
    std::wstring joined;
    // Joined without a separator: {A} and {B} become "{A}{B}". A target reads back unchanged only
    // if its sole closing brace is its last character.
    for (const std::wstring& target : targets_)
        joined += target;
    key.Text(L"PatchTargets", joined);
}
