// Where the program hands down its own resource block (a resource-only PE image) as it starts: the platform holds
// none of the system's texts itself, and ProgramResources() answers from this block.
#pragma once

#include <span>

namespace win32 {

// The image must last as long as the program; resources added before it keep their place over its own.
void SetProgramResourceImage(std::span<const unsigned char> image);

}  // namespace win32
