/*
 * Keeps one table of names and a separate top index, with a mutex held over every access. Readers
 * get copies, so a later resize cannot invalidate what they hold. Setting a name does not raise
 * the top index, and GetUnits lists nothing until SetTopIndex is called.
 */
#include "app/SizeUnitNames.h"

#include <mutex>

namespace {

struct SizeUnitTable {
    std::mutex lock;
    std::vector<std::wstring> names;
    int top = -1;
};

SizeUnitTable& TheSizeUnitTable()
{
    // Never deleted, so the table stays usable while static objects are destroyed at exit.
    static auto* table = new SizeUnitTable;
    return *table;
}

}  // namespace

namespace SizeUnitNames {

void SetAt(int index, const std::wstring& name)
{
    if (index < 0)
        return;
    SizeUnitTable& table = TheSizeUnitTable();
    std::lock_guard guard(table.lock);
    // Skipped places become empty names: index 3 in an empty table makes four entries.
    if (static_cast<size_t>(index) >= table.names.size())
        table.names.resize(static_cast<size_t>(index) + 1);
    table.names[static_cast<size_t>(index)] = name;
}

void SetTopIndex(int index)
{
    SizeUnitTable& table = TheSizeUnitTable();
    std::lock_guard guard(table.lock);
    table.top = index;
}

int GetTopIndex()
{
    SizeUnitTable& table = TheSizeUnitTable();
    std::lock_guard guard(table.lock);
    return table.top;
}

std::wstring GetAt(int index)
{
    SizeUnitTable& table = TheSizeUnitTable();
    std::lock_guard guard(table.lock);
    return index >= 0 && static_cast<size_t>(index) < table.names.size() ? table.names[static_cast<size_t>(index)]
                                                                          : std::wstring();
}

std::vector<std::wstring> GetUnits()
{
    SizeUnitTable& table = TheSizeUnitTable();
    std::lock_guard guard(table.lock);
    std::vector<std::wstring> units;
    // The top index decides the count; places beyond the table give empty names.
    for (int i = 0; i <= table.top; ++i)
        units.push_back(static_cast<size_t>(i) < table.names.size() ? table.names[static_cast<size_t>(i)] : L"");
    return units;
}

}  // namespace SizeUnitNames
