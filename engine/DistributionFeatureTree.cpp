// The distribution's feature tree: read once before costing, then the record learns which parts belong to a
// product the user sees.
#include "engine/Distribution.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "config/ConfigLog.h"
#include "engine/DependencyRows.h"
#include "engine/FeatureTree.h"
#include "engine/Part.h"
#include "feature/Feature.h"
#include "msi/QVDistributionInfo.h"
#include "toolbox/GeneralUtilities.h"

namespace {

// Builds the feature tree for the distribution and then marks in the distribution record which
// parts belong to a visible product. The tree works on the dependency rows that GetDependencyRows
// creates on first use, and gets its settings before it is populated. The marking comes last
// because it reads the features that hang on each part.
const wchar_t* DistributionTreeStamp()
{
    const wchar_t* stamp = KovoToolbox::GetTimeStampText();
    return stamp ? stamp : L"";
}

}  // namespace

// The rows are created once and kept, so later callers reach the same vector as the tree.
std::vector<CQvDependencyRow>& CDistribution::GetDependencyRows()
{
    if (!dependencyRows_)
        dependencyRows_ = std::make_shared<std::vector<CQvDependencyRow>>();
    return *dependencyRows_;
}

void CDistribution::FeatureTreePopulate()
{
    try {
        ConfigLog(16) << L"***Progress Info*** At the beginning of the CDistribution::FeatureTreePopulate. "
                      << DistributionTreeStamp() << std::flush;
        featureTree_ = std::make_shared<CFeatureTree>(*this, GetDependencyRows());
        featureTree_->SetLinkedDistributions(config_.GetLinkedDistributionInfo(), installLevel_);
        featureTree_->SetSpecFileSettings(GetSpecFileFeatureSettings());
        featureTree_->Populate(GetSession());
        SetFeatureTreeRoot(featureTree_->GetRoot());
        COrlaInstallerApp* app = GetOrlaApp();
        // Asked once, since the answer holds for the whole loop; without an application object no
        // part is marked visible.
        const bool pageShown = app != nullptr && app->ShouldShowDialog(7, true, true);
        for (int i = 0; record_ != nullptr && i < record_->GetPartCount(); ++i) {
            QVDistributionPartInfo* entry = record_->GetPart(i);
            CPart* part;
            try {
                part = FindPartByProductCode(entry->GetProductCode());
            } catch (const ObjectNotFound&) {
                // AddPart records a part even when it then discards it, so an entry without a part
                // is normal here.
                continue;
            }
            // One feature that is not hidden is enough; a part without features stays invisible.
            bool visible = false;
            for (const CFeature* feature : part->features)
                visible = visible || !feature->IsHidden(false);
            entry->SetPartOfVisibleProduct(pageShown && visible ? 1 : 0);
        }
        ConfigLog(16) << L"***Progress Info*** End: CDistribution::FeatureTreePopulate. " << DistributionTreeStamp()
                      << std::flush;
    } catch (...) {
        ConfigLog(2) << L"Error: Exception in function " << L"CDistribution::FeatureTreePopulate" << L"\n" << std::flush;
        throw;
    }
}
