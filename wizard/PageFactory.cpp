/*
 * Keeps one process-wide map from page number to factory function. A mutex is held around each
 * insertion, removal and lookup, so these may come from different threads.
 */
#include "wizard/PageFactory.h"

#include <map>
#include <mutex>

namespace {

// Filled during static initialisation, from source files in any order: made on first use.
std::map<int, PageFactoryFunction>& PageFactories()
{
    static std::map<int, PageFactoryFunction> factories;
    return factories;
}

std::mutex& PageFactoriesLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

bool RegisterPageFactory(int page, PageFactoryFunction factory)
{
    if (!factory) return false;
    std::lock_guard<std::mutex> hold(PageFactoriesLock());
    return PageFactories().emplace(page, factory).second;
}

bool UnregisterPageFactory(int page)
{
    std::lock_guard<std::mutex> hold(PageFactoriesLock());
    return PageFactories().erase(page) != 0;
}

// The function pointer is returned by value, so the caller can use it after the lock is released.
PageFactoryFunction FindPageFactory(int page)
{
    std::lock_guard<std::mutex> hold(PageFactoriesLock());
    const auto it = PageFactories().find(page);
    return it == PageFactories().end() ? nullptr : it->second;
}
