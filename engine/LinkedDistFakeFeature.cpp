// Reading a linked distribution's menu and applying a choice.
#include "engine/LinkedDistFakeFeature.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "feature/MergedTableCache.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"

#include <typeinfo>

namespace {

// Builds the menu of a linked-distribution feature and carries a choice through to the linked
// distribution and the owning feature. Create fills the choices and the indexes and sets the
// pointers to both objects; Select dereferences those pointers, so it needs an object that came
// from Create. Select sets the install flag and level of the linked distribution, then calls
// CFeature::SetStateForLevel, which adjusts the feature's own level to match its new state. Both
// Create and SetStateForLevel compare against the application's install level, taken as 3 when
// there is no application object.
int LinkedChoicesApplicationLevel()
{
    COrlaInstallerApp* app = GetOrlaApp();
    return app != nullptr ? app->GetInstallLevel() : 3;
}

// The text of an installer error, for the message that replaces it.
std::wstring LinkedChoicesErrorText(const InstallerError& error)
{
    PylonString<wchar_t*> text;
    error.Describe(text);
    return text.GetString();
}

}  // namespace

LinkedDistFakeFeatureChoices* LinkedDistFakeFeatureChoices::Create(MsiSmartPtr<MsiSession> session, CFeature& feature,
                                                                   bool notInstalledBySpecFile, MergedTableCache& cache,
                                                                   CConfigInfo::LinkedDistributionInfo* linked,
                                                                   int distributionInstallLevel)
{
    MsiSmartPtr<MsiDatabase> database = session->GetActiveDatabase();
    if (!cache.HasFakeFeatureTables(database))
        return nullptr;
    // Held by a smart pointer until the end, so a throw halfway through reading frees the partly
    // filled object.
    std::unique_ptr<LinkedDistFakeFeatureChoices> made;
    try {
        MsiSmartPtr<MsiRecord> key = MsiRecord::Create(1);
        key->SetString(1, feature.name.c_str());
        MsiSmartPtr<MsiView> links = database->ExecuteQuery(
            L"SELECT QVFakeFeatureLinkDist.Menu_, QVFakeFeatureLinkDist.LinkedDistribution FROM QVFakeFeature, "
            L"QVFakeFeatureLinkDist WHERE QVFakeFeature.Feature_=? AND QVFakeFeature.Type=2 AND "
            L"QVFakeFeature.Reference_=QVFakeFeatureLinkDist.Reference",
            key);
        // Opened once without being run; each link found below executes it again with its own menu
        // key.
        MsiSmartPtr<MsiView> menu = database->OpenView(
            L"SELECT QVFakeFeatureMenuItem.Title, QVFakeFeatureMenuItem.Type, QVFakeFeatureMenuItem.Level, "
            L"QVFakeFeatureMenu.DefaultMenuItem_, QVFakeFeatureMenuItem.MenuItem FROM QVFakeFeatureMenu, "
            L"QVFakeFeatureMenuItem, QVFakeFeatureMenuMenuItem WHERE QVFakeFeatureMenu.Menu=? AND "
            L"QVFakeFeatureMenu.Menu=QVFakeFeatureMenuMenuItem.Menu_ AND "
            L"QVFakeFeatureMenuMenuItem.MenuItem_=QVFakeFeatureMenuItem.MenuItem ORDER BY `QVFakeFeatureMenuItem`.`Order`");
        while (MsiSmartPtr<MsiRecord> link = links->Fetch()) {
            if (!made) {
                made = std::make_unique<LinkedDistFakeFeatureChoices>();
                made->distributionInstallLevel_ = distributionInstallLevel;
            }
            MfcPylonString suite;
            session->GetProperty(suite, L"QVRUNNINGINKOVOSUITE");
            // Level 0 makes SetStateForLevel return early, so a later choice no longer changes
            // this feature's state or level.
            if (!suite.IsEmpty())
                feature.level = 0;
            made->owner_ = &feature;
            MsiSmartPtr<MsiRecord> menuKey = MsiRecord::Create(1);
            menuKey->SetString(1, link->GetString(1).GetString());
            menu->Execute(menuKey);
            // A package that links to a distribution while the configuration has no linked section
            // is an error; the handler below turns it into LinkDistFakeFeature.
            if (linked == nullptr)
                throw ObjectNotFound(__FILE__, __LINE__, typeid(CLinkedDistribution), L"Section",
                                     link->GetString(2).GetString());
            made->linkedDistribution_ = &linked->GetLinkedDistributions().FindByKey(link->GetString(2).GetString());
            made->firstIndex_ = 0;
            while (MsiSmartPtr<MsiRecord> item = menu->Fetch()) {
                made->choices_.push_back({item->GetString(1).GetString(), item->GetInteger(2), item->GetInteger(3)});
                // The last type-0 item wins: types 1, 0, 0 give index 2. Without such an item the
                // index stays 0, the first choice.
                if (made->choices_.back().type == 0)
                    made->typeZeroIndex_ = static_cast<int>(made->choices_.size() - 1);
            }
            // A feature above the application's level would not be installed, so its menu starts
            // on the type-0 choice. With application level 3, a feature at level 5 gets
            // typeZeroIndex_ and one at level 3 gets firstIndex_, unless the spec file leaves it
            // out.
            made->defaultIndex_ = feature.level > LinkedChoicesApplicationLevel() || notInstalledBySpecFile
                                      ? made->typeZeroIndex_
                                      : made->firstIndex_;
        }
    } catch (const MsiInstallerError& error) {
        // Installer errors and missing objects leave as one exception type, so a caller has a
        // single type to handle for a bad menu.
        throw LinkDistFakeFeature(__FILE__, __LINE__, LinkedChoicesErrorText(error).c_str());
    } catch (const ObjectNotFound& error) {
        throw LinkDistFakeFeature(__FILE__, __LINE__, error.GetMessage());
    }
    // Null when no link row was found, since the object is made only at the first link. Otherwise
    // ownership passes to the caller.
    return made.release();
}

const LinkedDistFakeFeatureChoices::Choice& LinkedDistFakeFeatureChoices::GetAt(size_t index) const
{
    if (index >= choices_.size())
        throw ValueOutOfRange(__FILE__, __LINE__, L"Index", static_cast<int64_t>(index));
    return choices_[index];
}

int LinkedDistFakeFeatureChoices::GetDefaultIndex() const
{
    COrlaInstallerApp* app = GetOrlaApp();
    if (app != nullptr && (app->GetCmdLine().OpenOnFeatureTree() || app->GetCmdLine().IsLinkingDisabled())) {
        // Searches for the first type-0 choice, whereas typeZeroIndex_ holds the last one; the two
        // differ when a menu has several.
        for (size_t i = 0; i < choices_.size(); ++i) {
            if (choices_[i].type == 0)
                return static_cast<int>(i);
        }
    }
    return defaultIndex_;
}

void LinkedDistFakeFeatureChoices::Select(size_t index)
{
    selectedIndex_ = static_cast<int>(index);
    const int level = GetChoiceLevel(index);
    linkedDistribution_->SetInstall(level != -1);
    if (level != -1) {
        linkedDistribution_->SetLevelFlag(true);
        linkedDistribution_->SetInstallLevel(level);
        // State 3 goes with a linked distribution that is installed, state 2 with one that is not.
        owner_->SetStateForLevel(3, distributionInstallLevel_);
    } else {
        owner_->SetStateForLevel(2, distributionInstallLevel_);
    }
}

// False means the feature is not of fake type 2 and nothing was changed. True is also returned for
// level 0, where state and level are left alone as well.
bool CFeature::SetStateForLevel(int state, int distributionInstallLevel)
{
    if (fakeType != 2)
        return false;
    if (level == 0)
        return true;
    requestedState = state;
    actionState = state;
    const int applicationLevel = LinkedChoicesApplicationLevel();
    // The level has to agree with the state, or a later comparison with the application's level
    // would contradict the choice. With application level 3, choosing a feature at level 50 lowers
    // it to 1. Leaving out one at level 1 with distribution level 100 raises it to 100 / 10 + 3 =
    // 13.
    if (state == 3 && level > applicationLevel)
        level = 1;
    else if (state == 2 && level <= applicationLevel)
        level = distributionInstallLevel / 10 + applicationLevel;
    return true;
}

CFeature::LinkedDistFakeFeature* CFeature::GetFakeChoices() const
{
    // Throws rather than returning null, so callers can use the result without a check.
    if (fakeChoices == nullptr)
        throw ObjectNotFound(__FILE__, __LINE__, typeid(LinkedDistFakeFeature), L"<None>", L"<None>");
    return fakeChoices;
}
