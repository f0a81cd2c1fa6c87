// A part's upgrade rows from the merged package, and whether they cover an installed product.
#include "engine/Part.h"

#include "app/VersionUtilities.h"
#include "config/ConfigLog.h"
#include "feature/MergedTableCache.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"

#include <cwchar>
#include <cwctype>

namespace {

// Blanks, tabs and semicolons separate the numbers, and runs of them yield no entry: "1033; 1031"
// gives the set {1031, 1033}. An empty text gives an empty set, which MatchesLanguage reads as any
// language.
std::set<uint16_t> ParseUpgradeLanguages(const std::wstring& text)
{
    std::set<uint16_t> languages;
    size_t position = 0;
    while (position < text.size()) {
        const size_t end = text.find_first_of(L" \t;", position);
        const std::wstring token = text.substr(position, end == std::wstring::npos ? std::wstring::npos : end - position);
        if (!token.empty())
            languages.insert(static_cast<uint16_t>(std::wcstoul(token.c_str(), nullptr, 10)));
        if (end == std::wstring::npos)
            break;
        position = end + 1;
    }
    return languages;
}

// An empty text, or one that starts with ALL in upper or lower case, stands for the whole product;
// rows that name single features are skipped by the UpgradeTable constructor.
bool IsRemoveOfWholeProduct(const std::wstring& remove)
{
    return remove.empty() || (remove.size() >= 3 && std::towupper(remove[0]) == L'A' &&
                              std::towupper(remove[1]) == L'L' && std::towupper(remove[2]) == L'L');
}

CPart::UpgradeTable::Row ReadUpgradeRow(const MsiRecord& record, const std::wstring& partUpgradeCode)
{
    CPart::UpgradeTable::Row row;
    row.upgradeCode = record.GetString(1).GetString();
    const std::wstring minimum = record.GetString(2).GetString();
    const std::wstring maximum = record.GetString(3).GetString();
    // A missing bound becomes the lowest or highest 64-bit value, so the range is open on that
    // side.
    row.versionRange.minimum = minimum.empty() ? 0 : ParseVersionString(minimum.c_str());
    row.versionRange.maximum = maximum.empty() ? UINT64_MAX : ParseVersionString(maximum.c_str());
    row.languages = ParseUpgradeLanguages(record.GetString(4).GetString());
    const int attributes = record.GetIntegerOr(5, 0);
    row.versionRange.minimumInclusive = (attributes & 0x100) != 0;
    row.versionRange.maximumInclusive = (attributes & 0x200) != 0;
    row.exclusiveLanguages = (attributes & 0x400) != 0;
    // With the bit of value 2 set, a row is kept only if its eighth column holds a number other
    // than 0. The exception is caught for each record, so it drops that row and the reading goes
    // on.
    if ((attributes & 2) != 0) {
        const std::wstring prevents = record.GetString(8).GetString();
        if (prevents.empty() || std::wcstol(prevents.c_str(), nullptr, 10) == 0)
            throw CPart::UpgradeTable::NotUpgradeRelated();
    }
    row.ownUpgradeCode = row.upgradeCode == partUpgradeCode;
    return row;
}

} // namespace

bool CPart::UpgradeTable::Row::MatchesLanguage(uint16_t language) const
{
    if (languages.empty())
        return true;
    // Comparing with != turns the answer round for exclusive rows: 1033 with the set {1033}
    // matches a normal row and fails an exclusive one.
    return (languages.count(language) != 0) != exclusiveLanguages;
}

CPart::UpgradeTable::UpgradeTable(const CPart& part, MsiSmartPtr<MsiDatabase> mergedDatabase, MergedTableCache& cache)
    : part_(part)
{
    MsiSmartPtr<MsiRecord> parameters = MsiRecord::Create(2);
    parameters->SetString(1, part.productCode.c_str());
    try {
        MsiSmartPtr<MsiView> view = cache.GetUpgradeProductView(mergedDatabase);
        view->Execute(parameters);
        while (MsiSmartPtr<MsiRecord> record = view->Fetch()) {
            if (!IsRemoveOfWholeProduct(record->GetString(7).GetString()))
                continue;
            try {
                rows_.push_back(ReadUpgradeRow(*record.Get(), part.upgradeCode));
            } catch (const NotUpgradeRelated&) {
            }
        }
    } catch (const MsiInstallerError& error) {
        // The table is optional: a merged package without it simply has no upgrade rows.
        if (rows_.empty() && !mergedDatabase->TableExists(L"QVUpgradeProduct"))
            return;
        // The rows read so far stand.
        MfcPylonString text;
        error.Describe(text);
        ConfigLog(2) << L"Error: reading the upgrade rows of " << part.productCode << L" ended early: "
                     << text.GetString() << std::flush;
    }
}

bool CPart::UpgradeTable::Covers(const wchar_t* productCode, const wchar_t* version, uint16_t language) const
{
    // The part's own product code needs no row: it is covered as soon as version or language
    // differs, so an installed 9.0.1 is covered by a part at 9.0.2, while an identical one is not.
    if (part_.productCode == productCode)
        return !(ParseVersionString(version) == ParseVersionString(part_.productVersion.c_str()) &&
                 language == part_.language);
    // One row must match in both version and language. Rows with a foreign upgrade code are left
    // to RemovingPartList.
    for (const Row& row : rows_) {
        if (row.ownUpgradeCode && row.versionRange.Contains(version) && row.MatchesLanguage(language))
            return true;
    }
    return false;
}
