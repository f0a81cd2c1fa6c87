// Splitting a setup.ini list value at a separator, empty pieces kept except after the last separator.
#pragma once

#include <string>
#include <vector>

void SplitList(const std::wstring& text, wchar_t separator, std::vector<std::wstring>& pieces);
