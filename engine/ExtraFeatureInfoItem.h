// What the feature-information pages show for one feature: a warning, a fatal condition or a missing product.
#pragma once

#include <string>

struct ExtraFeatureInfoItem {
    // Bit 0: fatal.
    int attributes = 0;
    std::wstring condition;
    std::wstring header;
    std::wstring info;
};
