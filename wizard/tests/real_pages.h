// The test program's frame tests put fake pages on page numbers that real pages register for. Before any test
// runs, the real pages' factories are set aside, so that the fakes find their numbers free; a test of a real page
// puts its factory back for its own duration.
#pragma once

#include "wizard/PageFactory.h"

#include <gtest/gtest.h>

#include <map>

namespace page_tests {

inline std::map<int, PageFactoryFunction>& RealPageFactories()
{
    static std::map<int, PageFactoryFunction> factories;
    return factories;
}

class RealPagesAside : public ::testing::Environment {
public:
    void SetUp() override
    {
        for (int page = 1; page <= 18; ++page)
            if (PageFactoryFunction factory = FindPageFactory(page)) {
                RealPageFactories()[page] = factory;
                UnregisterPageFactory(page);
            }
    }
};

// One instance per test program, from any test file that includes this header.
inline ::testing::Environment* const realPagesAside = ::testing::AddGlobalTestEnvironment(new RealPagesAside);

class ScopedRealPage {
public:
    ScopedRealPage(int page, PageFactoryFunction own) : page_(page)
    {
        const auto it = RealPageFactories().find(page);
        registered_ = RegisterPageFactory(page, it != RealPageFactories().end() ? it->second : own);
    }
    ~ScopedRealPage()
    {
        if (registered_) UnregisterPageFactory(page_);
    }
    ScopedRealPage(const ScopedRealPage&) = delete;
    ScopedRealPage& operator=(const ScopedRealPage&) = delete;
    bool Registered() const { return registered_; }

private:
    int page_;
    bool registered_ = false;
};

}  // namespace page_tests
