// Stand-ins for the part model's reading until it is on this branch: no part is read, none has a media label.
// Delete this file when the part model defines these members; they are weak so that its definitions win.
#include "engine/Part.h"

#include "config/PartInfo.h"

__attribute__((weak)) bool CPart::Populate(MsiDatabase&, CDistribution* owner, CConfigInfo::PartInfo* record)
{
    distribution = owner;
    configuration = record;
    return false;
}

__attribute__((weak)) bool CPart::PopulateZebBaseProviderPart(MsiDatabase&, CDistribution* owner,
                                                              CConfigInfo::ZebBaselinePartInfo* record)
{
    distribution = owner;
    configuration = record;
    return false;
}

__attribute__((weak)) bool CPart::GetFirstVolumeLabel(std::wstring& label) const
{
    label.clear();
    return false;
}
