// The version resource of a Linux program: its ELF section ".rsrc_version" holds a resource-only PE image
// (windres and ld make it, objcopy adds it), read like any Windows file's resources.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>
#include <vector>

namespace win32 {

bool IsElfFile(const std::vector<BYTE>& file);
// The bytes of the file's ".rsrc_version" section; empty when the file has none or is not a whole ELF file.
std::vector<BYTE> ElfVersionImage(const std::vector<BYTE>& file);
// The same read from a host file without loading it whole; false when it is not an ELF file.
bool ReadElfVersionImage(const std::string& hostPath, std::vector<BYTE>& image);

}  // namespace win32
