// The built-in opt-out rules of the maker's optional services: one list for the whole process, built on first
// use and never changed afterwards.
#pragma once

#include "toolbox/DisableRule.h"

#include <vector>

namespace KovoToolbox {

class BuiltInDisableRules {
public:
    BuiltInDisableRules();

    static const BuiltInDisableRules& Instance();

    size_t GetCount() const { return rules_.size(); }
    // A bad index raises std::out_of_range.
    const DisableRule& GetAt(size_t index) const { return rules_.at(index); }

private:
    // Appends the working rule and starts a new, empty one.
    void AppendAndReset(DisableRule& rule);
    // Appends the working rule and keeps its data for the next rule (a 64-bit twin changes only name and code).
    void AppendOnly(const DisableRule& rule);
    // Appends the working rule and its twin (the 64-bit product), which differs only in name and code; resets.
    void AppendWithTwin(DisableRule& rule, const wchar_t* twinName, const wchar_t* twinCode);

    std::vector<DisableRule> rules_;
};

}  // namespace KovoToolbox
