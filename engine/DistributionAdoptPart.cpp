// A part read elsewhere joins the distribution's lists and look-ups.
#include "engine/Distribution.h"

#include "engine/Part.h"

void CDistribution::AdoptPart(CPart* part)
{
    parts_.push_back(part);
    partsByProductCode_[part->productCode] = part;
    partsByUpgradeCode_[part->upgradeCode].push_back(part);
}
