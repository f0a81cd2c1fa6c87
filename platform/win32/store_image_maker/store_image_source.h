// The C++ source of a store's image, taken from its build when the program is built (platform/win32/store_image.h).
#pragma once

#include <functional>
#include <string>

struct sqlite3;

namespace win32 {

// Builds the store twice, as a run builds a new one, with the clock at two times, checks that the two differ only
// in the log's salts and checksums and where the build wrote the time, and writes `output`: the definition of
// `name` (declared in `header`). Prints why and returns 1 when the build fails or its bytes are not that stable.
int WriteStoreImageSource(const std::function<bool(sqlite3*)>& build, const std::string& header,
                          const std::string& name, const std::string& output);

} // namespace win32
