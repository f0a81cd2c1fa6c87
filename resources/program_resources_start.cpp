// Hands the program's resource block down to the platform as the program starts, before anything looks a resource
// up: the platform holds none of the system's texts itself.
#include "platform/win32/program_resource_block.h"
#include "resources/program_resources.h"

namespace {

const bool handedDown = (win32::SetProgramResourceImage(kovo_resources::ProgramResourceImage()), true);

}  // namespace
