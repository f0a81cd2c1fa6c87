// Feature nodes: reading the install states, the request rule with its strengths, mapping a wanted state to
// one the feature can take, and the local and source validity tests.
#include "feature/Feature.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSession.h"

namespace {

bool GeneratingSpecFile()
{
    COrlaInstallerApp* app = GetOrlaApp();
    return app != nullptr && app->GetCmdLine().GenerateSpecFile();
}

// The state numbers do not give the order of preference, so they are ranked: local, source,
// advertised, absent. Any other value ranks 0 and never wins.
int InstalledStateRank(int state)
{
    switch (state) {
    case 3: return 4;
    case 4: return 3;
    case 1: return 2;
    case 2: return 1;
    default: return 0;
    }
}

// The component count for a valid-state test; false when feature costing was cancelled while counting.
bool CountComponentsForValidity(const CFeature& feature, int& count)
{
    try {
        count = feature.GetComponentCount();
        return true;
    } catch (const OperationAborted&) {
        return false;
    }
}

} // namespace

// A fake feature reports the best state among its children, nested fake ones included. Children in
// states 2 and 1 give 1, as advertised outranks absent; without a ranked child its own field
// stands.
int CFeature::GetInstalledState() const
{
    if (fakeType == 0)
        return installedState;
    int best = 0;
    int bestRank = 0;
    for (const CFeature* child = firstChild; child != nullptr; child = child->nextSibling) {
        const int state = child->GetInstalledState();
        if (InstalledStateRank(state) > bestRank) {
            best = state;
            bestRank = InstalledStateRank(state);
        }
    }
    return bestRank == 0 ? installedState : best;
}

int CFeature::GetActionState() const
{
    return GeneratingSpecFile() ? specFileOutputState : actionState;
}

// Level 0 is absent at every install level. A feature of level 3 gets 5 at install level 3 and 2
// at install level 2.
int CFeature::DefaultForLevel(int installLevel) const
{
    return level != 0 && installLevel >= level ? 5 : 2;
}

// A stronger request replaces the standing one. Otherwise strength 1 can only raise absent or
// advertised, strength 2 is accepted without effect, and strength 3 or more is refused if the
// states differ. After state 3 at strength 1, asking for 2 at strength 1 returns 1 and leaves 3.
int CFeature::RequestState(int state, int strength, bool keep)
{
    if (strength == 0)
        return 0;
    int result = 1;
    if (strength > requestStrength) {
        requestStrength = strength;
        if (state != requestedState) {
            requestedState = state;
            result = 2;
        }
    } else if (strength == 1) {
        const bool upgradesAbsent = requestedState == 2 && state != 2;
        const bool upgradesAdvertised = requestedState == 1 && (state == 3 || state == 4 || state == 5);
        if (upgradesAbsent || upgradesAdvertised) {
            requestedState = state;
            result = 2;
        }
    } else if (strength >= 3 && state != requestedState) {
        return 0;
    }
    // Keeps the state that now stands, which is not the state asked for when the request was
    // accepted without effect.
    if (keep)
        lastUserRequest = requestedState;
    if (result == 2 && GeneratingSpecFile())
        specFileOutputState = requestedState;
    return result;
}

// With strength 0 the seen state falls back to the action state, and the next request of any
// positive strength wins.
void CFeature::ClearRequest()
{
    requestedState = -1;
    requestStrength = 0;
}

void CFeature::ClearAllRequests()
{
    for (CFeature* node = GetFirstTopLevel(); node != nullptr; node = node->GetNextInTree()) {
        if (node->fakeType != 2)
            node->ClearRequest();
    }
}

void CFeature::ResetRequest()
{
    requestStrength = 0;
    actionChanged = 0;
    requestedState = 2;
    actionState = 2;
    lastUserRequest = 2;
    if (fakeType == 2 && fakeChoices != nullptr)
        fakeChoices->SelectDefaultChoice();
}

int CFeature::GetNextState(int wanted) const
{
    if (level == 0 && specFileRequest != 3)
        return 2;
    if (wanted == 1)
        return IsAdvertiseValid() ? 1 : 2;
    if (wanted != 3 && wanted != 4 && wanted != 5)
        return 2;
    int preference = PrefersSource();
    // A preference of 2 is settled by the topmost ancestor of an unbroken run of 2s: if its seen
    // state is 4, a wanted 5 becomes 4 where source is valid, else 3. If the parent does not
    // answer 2, a wanted 5 gives 3.
    if (preference == 2 && parent != nullptr && parent->PrefersSource() == 2) {
        const CFeature* top = parent;
        while (top->parent != nullptr && top->parent->PrefersSource() == 2)
            top = top->parent;
        preference = top->GetSeenState() == 4 ? 1 : 0;
    }
    const bool wantsSource = wanted == 4 || (wanted == 5 && preference == 1);
    return wantsSource && IsSourceValid() ? 4 : 3;
}

// A feature's own components let bit 8 decide; without any, one valid child is enough and a leaf
// is valid. A count of -1 also goes by the bit, and a cancelled count gives false.
bool CFeature::IsLocalValid() const
{
    int components = 0;
    if (!CountComponentsForValidity(*this, components))
        return false;
    if (components != 0)
        return (validStates & 8) != 0;
    if (firstChild == nullptr)
        return true;
    for (const CFeature* child = firstChild; child != nullptr; child = child->nextSibling) {
        if (child->IsLocalValid())
            return true;
    }
    return false;
}

// Unlike in IsLocalValid, a leaf without components is not valid here.
bool CFeature::IsSourceValid() const
{
    int components = 0;
    if (!CountComponentsForValidity(*this, components))
        return false;
    if (components != 0)
        return (validStates & 16) != 0;
    for (const CFeature* child = firstChild; child != nullptr; child = child->nextSibling) {
        if (child->IsSourceValid())
            return true;
    }
    return false;
}

void CFeature::UpdateValidStates()
{
    if (fakeType == 4)
        return;
    if (fakeType == 3) {
        validStates = 8;
        return;
    }
    try {
        validStates = static_cast<int>(msiSession->GetFeatureValidStates(name.c_str()));
    } catch (const MsiInstallerError& error) {
        // The selection manager answers only after costing; until then everything may be asked for.
        const MsiSmartPtr<MsiRecord> record = error.GetErrorRecord();
        if (error.GetCode() != 1609 || !record || record->GetFieldCount() < 1 || record->GetInteger(1) != 2731)
            throw;
        // Bit n stands for state n, so 62 (2+4+8+16+32) allows states 1 to 5.
        validStates = 62;
    }
}

bool CFeature::IsTransitiveHere()
{
    if (!transitive)
        return false;
    if (transitiveCondition.empty())
        return true;
    // 2 marks a condition not evaluated yet; once another result is kept, later changes in the
    // session go unnoticed.
    if (transitiveConditionResult == 2)
        transitiveConditionResult = static_cast<int>(msiSession->EvaluateCondition(transitiveCondition.c_str()));
    return transitiveConditionResult == 1;
}

bool CFeature::IsTransitive()
{
    for (CFeature* node = this; node != nullptr; node = node->parent) {
        if (node->IsTransitiveHere())
            return true;
    }
    return false;
}

// Climbs from the parent, passing over fake nodes. A real ancestor with an installed state above 2
// settles it as true, one that is neither installed so nor transitive as false. A top-level node
// is judged by itself.
bool CFeature::HasTransitiveChain()
{
    CFeature* node = parent;
    if (node == nullptr)
        return IsTransitiveHere() || fakeType != 0;
    for (;; node = node->parent) {
        if (node->fakeType == 0) {
            if (node->installedState > 2)
                return true;
            if (!node->IsTransitiveHere())
                return false;
        }
        if (node->parent == nullptr)
            return node->fakeType != 0 || node->IsTransitiveHere();
    }
}

bool CFeature::HasTransitiveAttribute() const
{
    for (const CFeature* node = this; node != nullptr; node = node->parent) {
        if ((node->transitiveAttributes & 1) != 0)
            return true;
    }
    return false;
}

// A feature that only inherits its transitivity does not count when the root is transitive itself;
// one with its own valid row does.
bool CFeature::IsTransitiveStart()
{
    return IsTransitive() && HasTransitiveChain() && (IsTransitiveHere() || !GetRoot()->IsTransitiveHere());
}
