// The part's questions to its distribution and to the merged package's per-product property rows.
#include "engine/PartDistributionAccess.h"

#include "config/PartInfo.h"
#include "config/PhoneHomeInfo.h"
#include "engine/Distribution.h"
#include "engine/Part.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"

#include <functional>

namespace {

// Each Property_ name that QVPropertyProduct lists for the product, with its value in the merged Property table.
void ForEachProductProperty(CDistribution& distribution, const std::wstring& productCode,
                            const std::function<void(const std::wstring&, const std::wstring&)>& visit)
{
    MsiSmartPtr<MsiDatabase> database = distribution.GetSession()->GetActiveDatabase();
    // A query on a table the database lacks would fail, so a package without this table counts as
    // one that lists no properties.
    if (!database->TableExists(L"QVPropertyProduct"))
        return;
    // The product code is bound to the query's ? as field 1 of the record instead of being pasted
    // into the SQL text.
    MsiSmartPtr<MsiRecord> parameters = MsiRecord::Create(1);
    parameters->SetString(1, productCode.c_str());
    MsiSmartPtr<MsiView> view =
        database->ExecuteQuery(L"SELECT `Property_` FROM `QVPropertyProduct` WHERE `ProductCode`=?", parameters);
    while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
        // The row holds only the name; the value takes a second lookup in the Property table.
        const std::wstring name = row->GetString(1).GetString();
        visit(name, database->GetPropertyString(name.c_str()).GetString());
    }
}

// Case counts. A text shorter than the prefix does not match, because compare stops at the text's
// end and finds the lengths different.
bool PropertyNameStartsWith(const std::wstring& text, const std::wstring& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

void NoteMissingComponentCosts(CDistribution& distribution)
{
    distribution.SetUseInstallerCosting();
}

bool HasNotificationLibrary(CDistribution& distribution, const CPart& part)
{
    // A part without a configuration has no place that could name a library folder, so the answer
    // is no.
    if (part.configuration == nullptr || part.configuration->GetConfig() == nullptr)
        return false;
    const CConfigInfo& config = *part.configuration->GetConfig();
    if (config.GetPhoneHomeInfo() != nullptr)
        return distribution.HasProductNotification();
    // Before the start-up pages are read the record does not exist yet; the key answers the same.
    std::wstring folder;
    config.ReadString(L"PhoneHome", L"LibPath", folder, L"", nullptr);
    return !folder.empty();
}

bool IsXkbBuiltDistribution(CDistribution& distribution)
{
    return distribution.IsXkbBuilt();
}

// The ObjectNotFound for an unknown code passes through here; ResolveCorePart relies on it to skip
// codes of products outside the distribution.
CPart* FindPartByProductCode(CDistribution& distribution, const std::wstring& productCode)
{
    return distribution.FindPartByProductCode(productCode);
}

size_t DistributionPartCount(CDistribution& distribution)
{
    return distribution.GetPartCount();
}

CPart* DistributionPart(CDistribution& distribution, size_t index)
{
    return distribution.GetPart(index);
}

std::wstring PartPropertyValue(CDistribution& distribution, CPart& part, const wchar_t* baseName)
{
    std::wstring value;
    // The dot keeps longer names apart: base "ABC" accepts "ABC.1" but not "ABCD.1".
    const std::wstring prefix = std::wstring(baseName) + L".";
    ForEachProductProperty(distribution, part.productCode, [&](const std::wstring& name, const std::wstring& found) {
        // An empty value does not wipe out an earlier one: "5" followed by "" leaves "5", and "5"
        // followed by "7" gives "7". The query has no ORDER BY, so "last" means the order in which
        // the rows are fetched.
        if (PropertyNameStartsWith(name, prefix) && !found.empty())
            value = found;
    });
    return value;
}

void ReadPartOsExclusion(CDistribution& distribution, CPart& part, int& kind, bool& hideFromSummary)
{
    // Starting at 1 rather than 0 lets the caller tell "read, nothing found" from the part's "not
    // read yet". Both outputs are set before the walk, so they are valid even when the table is
    // missing.
    kind = 1;
    hideFromSummary = false;
    ForEachProductProperty(distribution, part.productCode, [&](const std::wstring& name, const std::wstring& value) {
        if (value.empty())
            return;
        // The number in the name is not the excluded system: QVPROD32BITOSEXC gives kind 2,
        // excluded on 64-bit Windows. If a product has both properties, the row fetched last
        // decides. The hide flag is independent of the kind.
        if (PropertyNameStartsWith(name, L"QVPROD32BITOSEXC"))
            kind = 2;
        else if (PropertyNameStartsWith(name, L"QVPROD64BITOSEXC"))
            kind = 3;
        else if (PropertyNameStartsWith(name, L"QVHIDEFROMSUMMARYDIALOG"))
            hideFromSummary = true;
    });
}
