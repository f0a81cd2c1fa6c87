// The module set of the process (EnumProcessModules, or a walk over memory regions when that is missing)
// and the search for an exported name across it.
#include "toolbox/ModuleSearch.h"

#include "toolbox/SystemLibraries.h"

#include <set>
#include <vector>

namespace KovoToolbox {
namespace {

// Searches the modules of the process for one that exports a given name. The set of handles is
// built on the first Load or FindProcedure and shared by the ModuleSearch objects, while each
// object's own handle marks how far its search has come. The set is a snapshot: a module loaded
// later is missed until a destructor drops the set and a later call builds it anew.
std::set<HMODULE>* moduleSet = nullptr;

typedef BOOL (*EnumProcessModulesFn)(HANDLE, HMODULE*, DWORD, LPDWORD);
typedef BOOL (*GetModuleHandleExFn)(DWORD, LPCWSTR, HMODULE*);

void BuildModuleSet()
{
    moduleSet = new std::set<HMODULE>();
    if (EnumProcessModulesFunc().IsAvailable()) {
        auto enumerate = EnumProcessModulesFunc().As<EnumProcessModulesFn>();
        std::vector<HMODULE> list(64);
        DWORD needed = 0;
        while (enumerate && enumerate(GetCurrentProcess(), list.data(), static_cast<DWORD>(list.size() * sizeof(HMODULE)), &needed)) {
            // Counted in handles of this platform's size, not in 32-bit words.
            const size_t count = needed / sizeof(HMODULE);
            // With 8-byte handles and 100 modules, needed is 800 and count 100, more than the 64
            // slots, so the call is repeated with room for 100. A shorter list is cut to count,
            // which keeps the unused null slots out of the set.
            if (count <= list.size()) {
                list.resize(count);
                moduleSet->insert(list.begin(), list.end());
                break;
            }
            list.resize(count);
        }
        return;
    }
    MEMORY_BASIC_INFORMATION info{};
    const char* address = reinterpret_cast<const char*>(GetModuleHandleW(nullptr));
    while (VirtualQuery(address, &info, sizeof info) == sizeof info) {
        wchar_t name[16];
        // A module's handle is the base of its allocation, so later regions are passed over. Only
        // whether a file name exists matters, so one cut off at 16 characters will do.
        if (info.BaseAddress == info.AllocationBase && info.State == MEM_COMMIT &&
            GetModuleFileNameW(static_cast<HMODULE>(info.BaseAddress), name, 16))
            moduleSet->insert(static_cast<HMODULE>(info.BaseAddress));
        address = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    }
}

int thisModuleMarker = 0;

}  // namespace

ModuleSearch::ModuleSearch() : DynamicLib(L"") {}

ModuleSearch::~ModuleSearch()
{
    delete moduleSet;
    moduleSet = nullptr;
    SetHandle(nullptr);
}

HMODULE ModuleSearch::Load(const wchar_t*)
{
    if (!moduleSet)
        BuildModuleSet();
    return nullptr;
}

bool ModuleSearch::FindProcedure(const char* name)
{
    Load(nullptr);
    auto it = moduleSet->begin();
    // upper_bound starts behind the module found last, so repeated calls with one name move from
    // exporter to exporter. After a miss the handle stays where it was.
    if (HMODULE current = GetHandle())
        it = moduleSet->upper_bound(current);
    for (; it != moduleSet->end(); ++it) {
        if (GetProcAddress(*it, name)) {
            SetHandle(*it);
            return true;
        }
    }
    return false;
}

HMODULE GetThisModuleHandle()
{
    if (GetModuleHandleExFunc().IsAvailable()) {
        HMODULE module = nullptr;
        auto getHandle = GetModuleHandleExFunc().As<GetModuleHandleExFn>();
        // The marker's address lies inside this module, which identifies it without a name. The
        // reference count is left alone, so the caller has nothing to free.
        if (getHandle && getHandle(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&thisModuleMarker), &module))
            return module;
    }
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(&thisModuleMarker, &info, sizeof info) == sizeof info)
        return static_cast<HMODULE>(info.AllocationBase);
    return nullptr;
}

}  // namespace KovoToolbox
