// Chooses the public header of the build being compiled (KOVO_INI_NARROW for dorvex's library).
#pragma once

#ifdef KOVO_INI_NARROW
#include "toolbox/IniTextNarrow.h"
#else
#include "toolbox/IniText.h"
#endif
#include "toolbox/IniTextModel.h"
