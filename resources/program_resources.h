// The program's own resource module: a resource-only Windows DLL built from the .rc sources of this folder.
#pragma once

#include <cstddef>
#include <span>

namespace kovo_resources {

// The DLL's file bytes, for the PE resource reader.
std::span<const unsigned char> ProgramResourceImage();

}  // namespace kovo_resources
