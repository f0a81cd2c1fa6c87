/*
 * Appends the pieces of the text to the caller's vector, which is not cleared first.
 */
#include "config/SplitList.h"

void SplitList(const std::wstring& text, wchar_t separator, std::vector<std::wstring>& pieces)
{
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::wstring::npos; at = text.find(separator, start)) {
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    // After "a," start is 2, the size of the text, so no empty piece follows.
    if (start < text.size())
        pieces.push_back(text.substr(start));
}
