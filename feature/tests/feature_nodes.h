// Feature nodes for the feature tests: made by name, owned here, linked by the test.
#pragma once

#include "feature/Feature.h"

#include <memory>
#include <string>
#include <vector>

class FeatureNodes {
public:
    CFeature* Make(const std::wstring& name, int display = 1, int level = 1)
    {
        nodes_.push_back(std::make_unique<CFeature>());
        CFeature* node = nodes_.back().get();
        node->name = name;
        node->display = display;
        node->level = level;
        return node;
    }

    // Names of a pre-order walk of the whole tree, "|" after each.
    static std::wstring WalkTree(const CFeature* anyNode)
    {
        std::wstring names;
        for (const CFeature* node = anyNode->GetFirstTopLevel(); node != nullptr; node = node->GetNextInTree())
            names += node->name + L"|";
        return names;
    }

    static std::wstring WalkSubtree(const CFeature* top)
    {
        std::wstring names;
        for (const CFeature* node = top->GetNextDescendant(nullptr); node != nullptr; node = top->GetNextDescendant(node))
            names += node->name + L"|";
        return names;
    }

    static void Depend(CFeature* dependent, CFeature* on, int linkAttributes = 0)
    {
        on->dependents.push_back({dependent, linkAttributes, 0});
        dependent->selectedDependencies.insert({on, linkAttributes, 0});
    }

private:
    std::vector<std::unique_ptr<CFeature>> nodes_;
};
