// The components a feature holds: collected for a cost pass and counted once, and the cancel of feature costing
// that every long walk over them polls.
#include "feature/Feature.h"

#include "app/InstallerErrors.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSession.h"
#include "msi/MsiView.h"
#include "platform/win32/sync_objects.h"

bool CFeature::IsCostingCancelled()
{
    return WaitForSingleObject(GetCancelEvent(), 0) == WAIT_OBJECT_0;
}

void CFeature::ThrowIfCostingCancelled()
{
    if (IsCostingCancelled())
        throw OperationAborted(__FILE__, __LINE__, L"Feature Costing");
}

void CFeature::CollectComponents(MsiDatabase& database, ComponentMap& components)
{
    MsiSmartPtr<MsiRecord> key = MsiRecord::Create(1);
    key->SetString(1, name.c_str());
    MsiSmartPtr<MsiView> rows =
        database.ExecuteQuery(L"SELECT Component_ FROM FeatureComponents WHERE FeatureComponents.Feature_=?", key);
    int counted = 0;
    for (MsiSmartPtr<MsiRecord> row = rows->Fetch(); row && !IsCostingCancelled(); row = rows->Fetch()) {
        ++counted;
        components[row->GetString(1).GetString()].insert(this);
    }
    ThrowIfCostingCancelled();
    if (componentCount == -1)
        componentCount = counted;
}

int CFeature::GetComponentCount() const
{
    if (componentCount == -1 && msiSession != nullptr) {
        ResetEvent(GetCancelEvent());
        ComponentMap scratch;
        // Counting fills the kept count; the node is the tree's own, never a constant object.
        const_cast<CFeature*>(this)->CollectComponents(*msiSession->GetActiveDatabase(), scratch);
    }
    return componentCount;
}
