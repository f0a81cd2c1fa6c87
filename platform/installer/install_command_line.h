// The property assignments of an install command line: NAME=value or NAME="a ""b""", separated by blanks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace msi_service {

using PropertyAssignments = std::vector<std::pair<std::wstring, std::wstring>>;

// The assignments in order; none when the text is not a valid command line.
std::optional<PropertyAssignments> ParseInstallCommandLine(std::wstring_view text);

// The items of a list property (TRANSFORMS, PATCH, the codes FindRelatedProducts found): separated by ';',
// empty items dropped.
std::vector<std::wstring> SplitPropertyList(std::wstring_view list);

// Where a TRANSFORMS item that is a file lies: a full path as it is, any other beside the package.
std::wstring TransformFilePath(const std::wstring& packagePath, const std::wstring& name);
// Whether a TRANSFORMS item names a transform the package carries in a substorage (":name").
bool CarriedTransform(const std::wstring& name);

} // namespace msi_service
