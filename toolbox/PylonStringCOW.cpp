// Process-wide numbering of copy-on-write storage classes.
#include "toolbox/PylonStringCOW.h"

namespace PylonTypeIds {
namespace {
int g_lastId = 0;  // guarded by Mutex()
}  // namespace

int Next()
{
    return ++g_lastId;
}

std::mutex& Mutex()
{
    static std::mutex lock;
    return lock;
}

}  // namespace PylonTypeIds
