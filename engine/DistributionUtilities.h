// Small tests of the distribution that many readers share: whether a feature can be seen (with the package's
// condition and display rows), spec-file generation mode, and the comparators of name- and feature-keyed maps.
#pragma once

#include "msi/MsiDatabase.h"
#include "msi/MsiSmartPtr.h"

#include <string>

class CFeature;

// A disabled feature needs a Condition row that enables it, a hidden one a QVFeatureDisplay row that shows it;
// then its parent decides. display gets the shown Display value when given.
bool IsFeatureVisibleInPackage(MsiSmartPtr<MsiDatabase> mergedDatabase, const CFeature* feature, int* display = nullptr);

bool IsSpecFileGenerationMode();

struct NoCaseWStringLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};

// Orders features as the pre-order walk of their tree meets them.
struct FeatureTreeOrderLess {
    bool operator()(const CFeature* a, const CFeature* b) const;
};
