// One product with the codes of its parts.
#include "msi/QVProductInfo.h"

#include "msi/QVPartList.h"
#include "msi/QVRegistryReading.h"
#include "msi/QVText.h"
#include "platform/win32/winerror.h"

#include <stdexcept>

// Holds one product and the codes of its parts, filled from a registry key or from a catalogue
// row. Part codes are plain texts at first; GetPart turns them into part records through the
// process-wide part list on first use and keeps the result. A registry key that cannot be opened
// leaves a record with the product code and defaults only.
QVProductInfo::QVProductInfo(HKEY parent, const wchar_t* productCode) : productCode_(QVTextOf(productCode))
{
    QVReadKey key(parent, productCode_.c_str());
    if (!key.IsOpen())
        return;
    QVForEachValue(key, kQVRecordNameRoom, [this](const std::wstring& name, const KovoToolbox::RegValue& value) {
        if (value.GetType() == REG_DWORD && name == L"Visible") {
            // Only 0, 1 and 2 are kept. The signed cast turns 0xFFFFFFFF into -1, which gives 1,
            // as 3 does.
            const auto number = static_cast<int32_t>(value.GetDword());
            visible_ = number < 0 || number > 2 ? 1 : number;
            return;
        }
        QVTakeText(name, value,
                   {{L"Name", &name_},
                    {L"Version", &version_},
                    {L"QVUpdateProductCode", &updateProductCode_},
                    {L"QVUpdateProductVersion", &updateProductVersion_},
                    {L"CompanyEnum", &company_},
                    {L"ProductOrderCategory", &orderCategory_}});
    });
    QVForEachSubkey(key, kQVRecordNameRoom, [this](const std::wstring& name) { partCodes_.push_back(name); });
}

QVProductInfo::QVProductInfo(const wchar_t* productCode, const wchar_t* upgradeCode, const wchar_t* version,
                             const wchar_t* name, int visible, const wchar_t* company, const wchar_t* orderCategory,
                             const wchar_t* language, int kind)
    : kind_(kind), productCode_(QVTextOf(productCode)), upgradeCode_(QVTextOf(upgradeCode)), version_(QVTextOf(version)),
      name_(QVTextOf(name)), visible_(visible), language_(QVTextOf(language)), company_(QVTextOf(company)),
      orderCategory_(QVTextOf(orderCategory))
{
}

// Belongs before the first LoadParts or GetPart: a code added later is counted by GetPartCount but
// gets no entry in parts_.
void QVProductInfo::AddPartCode(const wchar_t* partCode) { partCodes_.push_back(QVTextOf(partCode)); }

const wchar_t* QVProductInfo::GetPartCode(int index) const
{
    if (index < 0 || index >= GetPartCount())
        throw std::out_of_range("Invalid part index");
    return partCodes_[static_cast<size_t>(index)].c_str();
}

bool QVProductInfo::HasPartCode(const wchar_t* partCode) const
{
    for (const auto& code : partCodes_) {
        if (code == QVTextOf(partCode))
            return true;
    }
    return false;
}

void QVProductInfo::LoadParts()
{
    if (parts_)
        return;
    parts_.emplace();
    QVPartList* list = QVPartList::Instance();
    // A code without a record still takes its place as null, so indexes match partCodes_: for
    // codes A, B, C with B unknown, GetPart(1) is null.
    for (const auto& code : partCodes_)
        parts_->push_back(list ? list->Find(code.c_str()) : nullptr);
}

QVPartInfo* QVProductInfo::GetPart(int index)
{
    LoadParts();
    // Index 0 raises too when there are no part codes, so GetFirstPart needs at least one.
    if (index < 0 || index >= static_cast<int>(parts_->size()))
        throw std::out_of_range("Invalid part index");
    return (*parts_)[static_cast<size_t>(index)];
}
