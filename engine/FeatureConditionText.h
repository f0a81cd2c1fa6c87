// Feature references in a condition: "&Key" becomes the feature's action state and "!Key" its installed
// state, as numbers, before the installer evaluates the text.
#pragma once

#include <functional>
#include <string>

class CFeature;

// `find` answers the feature of a key or raises ObjectNotFound; an unknown key stays as written. Quoted
// literals are left alone.
std::wstring ReplaceFeatureStateReferences(const std::wstring& condition,
                                           const std::function<CFeature*(const std::wstring&)>& find);
