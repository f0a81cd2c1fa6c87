// File versions as the installer compares them: "1.2.3.4" texts of its tables and the version resources of files
// on the machine, both as one number that orders as versions do (16 bits a field).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace msi_service {

// None for a text that is no version (a companion file's key, an empty column).
std::optional<uint64_t> ParseVersionText(const std::wstring& text);
// None for a file without a version resource.
std::optional<uint64_t> InstalledFileVersion(const std::wstring& path);

} // namespace msi_service
