// What a part asks of its distribution while it is populated, resolved and ordered, in one place: the
// distribution's members where it has them, the per-product property rows of the merged package otherwise.
#pragma once

#include <cstddef>
#include <string>

class CDistribution;
class CPart;

// The merged package has no QVComponentCost table: costs come from the installer instead.
void NoteMissingComponentCosts(CDistribution& distribution);
// The part's configuration names a product-notification library folder ([PhoneHome] LibPath).
bool HasNotificationLibrary(CDistribution& distribution, const CPart& part);
bool IsXkbBuiltDistribution(CDistribution& distribution);
// ObjectNotFound when no part has the code.
CPart* FindPartByProductCode(CDistribution& distribution, const std::wstring& productCode);
size_t DistributionPartCount(CDistribution& distribution);
CPart* DistributionPart(CDistribution& distribution, size_t index);
// The value of a property named base + "." + anything that QVPropertyProduct lists for the part's product;
// the last non-empty one wins; empty when none.
std::wstring PartPropertyValue(CDistribution& distribution, CPart& part, const wchar_t* baseName);
// kind: 1 none, 2 excluded on 64-bit Windows, 3 excluded on 32-bit Windows; from the part's per-product
// properties (QVPROD32BITOSEXC..., QVPROD64BITOSEXC..., QVHIDEFROMSUMMARYDIALOG...).
void ReadPartOsExclusion(CDistribution& distribution, CPart& part, int& kind, bool& hideFromSummary);
