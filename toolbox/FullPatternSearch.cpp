// Splitting a full search pattern into its directory and its name pattern.
#include "toolbox/FullPatternSearch.h"

namespace KovoToolbox {

namespace {

StrictPath ParentOf(const wchar_t* fullPattern)
{
    StrictPath parent(fullPattern, kStrictPathWildcards);
    parent.GetParentDirectory();
    return parent;
}

StrictPath LastNameOf(const wchar_t* fullPattern)
{
    StrictPath name(fullPattern, kStrictPathWildcards);
    name.GetFileName();
    return name;
}

}  // namespace

FullPatternSearch::FullPatternSearch(const wchar_t* fullPattern)
    : directory_(ParentOf(fullPattern)),
      namePattern_(LastNameOf(fullPattern)),
      search_(directory_.GetString(), namePattern_.GetString())
{
}

}  // namespace KovoToolbox
