// CConfigInfo::LinkedDistributionInfo: the linked distributions of [Linked Distributions] by section name, and
// the properties they are given.
#pragma once

#include "config/ConfigInfo.h"
#include "config/LinkedDistribution.h"

#include <map>
#include <string>
#include <vector>

class CConfigInfo::LinkedDistributionInfo : public CConfigInfo::InfoBase {
public:
    // Linked distributions in ascending section-name order.
    class InfoMap : public std::map<std::wstring, CLinkedDistribution> {
    public:
        size_t GetCount() const { return size(); }
        // ObjectNotFound for an index not below the count.
        CLinkedDistribution& GetAt(size_t index);
        // ObjectNotFound for a name not in the map.
        CLinkedDistribution& FindByKey(const std::wstring& section);
    };

    explicit LinkedDistributionInfo(CConfigInfo* config) : InfoBase(config) {}
    void Read(IniFileErrors::List& problems) override;

    InfoMap& GetLinkedDistributions() { return linked_; }
    const InfoMap& GetLinkedDistributions() const { return linked_; }
    const std::vector<std::wstring>& GetProperties() const { return properties_; }

private:
    InfoMap linked_;
    std::vector<std::wstring> properties_;
};
