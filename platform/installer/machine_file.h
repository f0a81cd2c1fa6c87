// Whole files of the machine read through the file stand-ins (so that the machine's path mapping applies).
#pragma once

#include <string>

namespace msi_service {

// False when the file cannot be opened.
bool ReadMachineFile(const std::wstring& path, std::string& bytes);

} // namespace msi_service
