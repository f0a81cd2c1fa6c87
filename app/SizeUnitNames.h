// The process-wide names of the size units (bytes, KB, MB, GB, ...) that sizes shown as text use; the start-up
// fills it from the program's strings before any page exists, the size formatter reads it.
#pragma once

#include <string>
#include <vector>

namespace SizeUnitNames {

// Sets the name of one unit (0 bytes, each next one 1024 times larger), growing the table as needed.
void SetAt(int index, const std::wstring& name);
// The index of the largest unit in use; -1 while the table is unfilled.
void SetTopIndex(int index);
int GetTopIndex();
// The name of a unit; empty for an index outside the table.
std::wstring GetAt(int index);
// The names of units 0 to the top index.
std::vector<std::wstring> GetUnits();

}  // namespace SizeUnitNames
