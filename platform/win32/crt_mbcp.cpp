#include "platform/win32/crt_mbcp.h"

#include "platform/win32/code_page.h"

namespace {

// 0 stands for "not set": the ANSI code page then answers, as it does for a thread that never asked.
thread_local int threadMultibyteCodePage = 0;
thread_local bool threadMultibyteCodePageSet = false;

}  // namespace

extern "C" int _setmbcp(int codePage)
{
    int chosen = codePage;
    switch (codePage) {
    case _MB_CP_ANSI:
    case _MB_CP_LOCALE: chosen = static_cast<int>(GetACP()); break;
    case _MB_CP_OEM: chosen = static_cast<int>(GetOEMCP()); break;
    case _MB_CP_SBCS: break;
    default:
        if (codePage <= 0 || !IsValidCodePage(static_cast<UINT>(codePage))) return -1;
        break;
    }
    threadMultibyteCodePage = chosen;
    threadMultibyteCodePageSet = true;
    return 0;
}

extern "C" int _getmbcp(void)
{
    return threadMultibyteCodePageSet ? threadMultibyteCodePage : static_cast<int>(GetACP());
}
