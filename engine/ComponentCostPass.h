// One cost pass over the merged package's components: the Component and FeatureComponents rows and the features
// of the tree read once, so that a component's action costs look-ups in memory, not a scan of both tables.
#pragma once

#include "msi/MsiDatabase.h"
#include "msi/MsiSession.h"

#include <string>
#include <unordered_map>
#include <vector>

class CFeature;

class ComponentCostPass {
public:
    struct Component {
        std::wstring componentId;
        std::wstring directory;
        std::wstring condition;
        int attributes = 0;
        // The features that hold it, in the order of the FeatureComponents table.
        std::vector<std::wstring> features;
    };

    // Reads the tables; tree is any node of the feature tree. While the pass lives, the component actions of
    // this thread use it.
    ComponentCostPass(MsiDatabase& database, const CFeature& tree);
    ~ComponentCostPass();
    ComponentCostPass(const ComponentCostPass&) = delete;
    ComponentCostPass& operator=(const ComponentCostPass&) = delete;

    // The innermost pass this thread runs, or null.
    static ComponentCostPass* Active();

    // Null for a key the Component table lacks.
    const Component* FindComponent(const std::wstring& key) const;
    // The first feature of the tree's walk with the key, or null.
    CFeature* FindFeature(const std::wstring& key) const;
    // The directory's target path, asked of the session once per pass.
    const std::wstring& TargetPath(MsiSession& session, const std::wstring& directory);

private:
    ComponentCostPass* outer_;
    std::unordered_map<std::wstring, Component> components_;
    std::unordered_map<std::wstring, CFeature*> features_;
    std::unordered_map<std::wstring, std::wstring> targets_;
};
