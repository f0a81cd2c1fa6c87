// How the wrapper layer reads a text of unknown length from the installer: probe with an empty
// buffer of size 0, then read with the reported size plus one.
#pragma once

#include "platform/win32/winerror.h"
#include "platform/win32/windows_types.h"
#include "toolbox/PylonString.h"

// `call(buffer, size)` is the installer call; answers 0 or the failing result (text then undefined).
template <class Call>
UINT ReadInstallerText(IPylonString& out, Call&& call)
{
    wchar_t probe[1] = {L'\0'};
    DWORD size = 0;
    UINT answer = call(probe, &size);
    if (answer != ERROR_SUCCESS && answer != ERROR_MORE_DATA)
        return answer;
    DWORD room = size + 1;
    wchar_t* buffer = out.GetBuffer(static_cast<int>(room));
    buffer[0] = L'\0';
    answer = call(buffer, &room);
    out.ReleaseBuffer(-1);
    return answer;
}
