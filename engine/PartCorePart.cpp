// Core-part resolution: a part claims the parts its product lists; a part claimed twice gets a claim text.
#include "engine/Part.h"

#include "app/InstallerErrors.h"
#include "engine/PartDistributionAccess.h"

#include <functional>

// Walks the product codes this part lists and takes ownership of each matching part that has no
// core part yet; a code that no part of the distribution has is skipped. The first claimer keeps
// the part, a later one only adds a text to claims. A part still unowned after its own walk
// becomes its own core part.
void CPart::ResolveCorePart(CDistribution* owner, std::vector<std::wstring>& claims)
{
    if (!partProductCodes)
        return;
    for (const std::wstring& code : *partProductCodes) {
        CPart* claimed = nullptr;
        try {
            claimed = FindPartByProductCode(*owner, code);
        } catch (const ObjectNotFound&) {
            continue;
        }
        if (claimed->corePart == nullptr) {
            claimed->corePart = this;
            ownedParts.push_back(claimed);
            continue;
        }
        std::wstring claim = claimed->productName + L" " + claimed->productCode + L"\n" +
                             L"is claimed by the following core parts:\n";
        CPart* claimants[] = {claimed->corePart, this};
        // std::less gives a total order even for unrelated pointers, which a plain < does not
        // promise.
        if (std::less<CPart*>()(claimants[1], claimants[0]))
            std::swap(claimants[0], claimants[1]);
        for (CPart* claimant : claimants) {
            claim += L"   " + claimant->productName + L" " + claimant->productCode + L"\n";
            // A list that names one code twice meets its own earlier claim: both claimants are
            // then this part, and one line is enough.
            if (claimants[0] == claimants[1])
                break;
        }
        claims.push_back(claim);
    }
    if (corePart == nullptr)
        corePart = this;
    partProductCodes.reset();
}
