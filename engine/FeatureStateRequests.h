// State requests for several features at once, propagated and committed together: all of them or none.
#pragma once

#include "feature/Feature.h"

#include <vector>

// Requests for each feature the state a menu choice of menuState gives it, propagates from the first and commits;
// false, with every state as it was, when the model refuses. Nothing to do for no features.
bool RequestStateForFeatures(const std::vector<CFeature*>& features, int menuState, CFeature::StateCallback callback,
                             void* context);
