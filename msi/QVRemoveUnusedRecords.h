// The one pass every record list makes to drop the records whose RemoveIfUnused removed them.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// Drops each record for which removeIfUnused answers true; true when at least one record was kept.
template <typename Record, typename RemoveIfUnused>
bool QVRemoveUnusedRecords(std::vector<std::unique_ptr<Record>>& records, RemoveIfUnused removeIfUnused)
{
    bool kept = false;
    for (size_t index = 0; index < records.size();) {
        if (removeIfUnused(*records[index])) {
            records.erase(records.begin() + static_cast<std::ptrdiff_t>(index));
        } else {
            kept = true;
            ++index;
        }
    }
    return kept;
}
