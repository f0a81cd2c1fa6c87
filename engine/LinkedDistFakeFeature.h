// The menu of a linked-distribution fake feature: its choices from the package's fake-feature tables, the
// default one, and what choosing one decides for the linked distribution and the feature.
#pragma once

#include "config/LinkedDistributionInfo.h"
#include "feature/Feature.h"
#include "msi/MsiSession.h"
#include "msi/MsiSmartPtr.h"

#include <string>
#include <vector>

class LinkedDistFakeFeatureChoices : public CFeature::LinkedDistFakeFeature {
public:
    struct Choice {
        std::wstring title;
        int type = 0;
        // -1: the linked distribution is not installed.
        int level = -1;
    };

    // Null unless the five fake-feature tables exist and the feature has a type-2 row. LinkDistFakeFeature
    // for an installer error or a linked distribution the configuration does not have. distributionInstallLevel
    // is the distribution's current install level, used when a choice moves the feature's level.
    static LinkedDistFakeFeatureChoices* Create(MsiSmartPtr<MsiSession> session, CFeature& feature,
                                                bool notInstalledBySpecFile, MergedTableCache& cache,
                                                CConfigInfo::LinkedDistributionInfo* linked, int distributionInstallLevel);

    size_t GetCount() const { return choices_.size(); }
    // ValueOutOfRange ("Index") from the count on.
    const Choice& GetAt(size_t index) const;
    int GetChoiceType(size_t index) const { return GetAt(index).type; }
    int GetChoiceLevel(size_t index) const { return GetAt(index).level; }
    // In maintenance or with linking disabled, the first choice that installs nothing when there is one.
    int GetDefaultIndex() const;
    int GetSelectedIndex() const { return selectedIndex_; }
    // The linked distribution the choices install; null before the menu was read.
    const CLinkedDistribution* GetLinkedDistribution() const { return linkedDistribution_; }
    int GetTypeZeroIndex() const { return typeZeroIndex_; }
    void Select(size_t index);

    // A menu without items (a damaged package) has nothing to select.
    void SelectDefaultChoice() override
    {
        if (!choices_.empty())
            Select(static_cast<size_t>(GetDefaultIndex()));
    }
    void SelectForState(bool local) override
    {
        if (!choices_.empty())
            Select(static_cast<size_t>(local ? firstIndex_ : typeZeroIndex_));
    }
    void MarkShownInGeneration() override { shownInGeneration_ = 1; }
    bool IsShownInGeneration() const { return shownInGeneration_ != 0; }

private:
    CLinkedDistribution* linkedDistribution_ = nullptr;
    std::vector<Choice> choices_;
    int selectedIndex_ = 0;
    int defaultIndex_ = -1;
    int firstIndex_ = 0;
    int typeZeroIndex_ = 0;
    CFeature* owner_ = nullptr;
    unsigned char shownInGeneration_ = 0;
    int distributionInstallLevel_ = 0;
};
