// The log stream the configuration writes to: the application's, or a stream that drops everything while
// there is no application.
#pragma once

#include <ostream>

std::wostream& ConfigLog(int level);
