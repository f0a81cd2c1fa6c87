/*
 * Falls back on the configuration for the root path and on the merged package's session for
 * properties.
 */
#include "config/DistributionBase.h"

#include "app/PathUtilities.h"
#include "config/ConfigInfo.h"
#include "config/PartInfo.h"
#include "platform/installer/msi_service_api.h"

std::wstring CDistributionBase::GetCurrentRootPath() const
{
    std::wstring root = config_.GetRootPath().GetText();
    AddTrailingBackslash(root);
    return root;
}

void CDistributionBase::SetProperty(const wchar_t* name, const wchar_t* value)
{
    CConfigInfo::PartInfo* merged = config_.GetMergedPartInfo();
    // Without a merged part the value is dropped silently; the caller gets no sign that nothing
    // was set.
    if (!merged)
        return;
    MsiSetPropertyW(merged->GetSession()->GetHandle(), name, value);
}

unsigned CDistributionBase::GetPathsDefinitionAttributes(const wchar_t*) const
{
    return 0;
}
