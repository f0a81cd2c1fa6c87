// The machine model's "key=value" files (settings, services): read line by line with bad lines logged and
// skipped, and written whole through a file beside them that is renamed into place.
#pragma once

#include <filesystem>
#include <functional>
#include <istream>
#include <string>

namespace win32 {

// Hands each "key=value" line to apply; '#' lines and blank lines are skipped. A line without '=' or one whose
// apply throws is logged to the machine log under `what` and skipped.
void ReadMachineFile(std::istream& in, const std::string& what,
                     const std::function<void(const std::string& key, const std::string& value)>& apply);

// Writes text as the file at path; a reader in another process never sees half of it. A failure is logged.
void WriteMachineFile(const std::filesystem::path& path, const std::string& what, const std::string& text);

}  // namespace win32
