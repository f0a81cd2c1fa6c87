// ShellExecuteW: a file or web address opened with a verb; the machine records the request in <root>/shell.log and
// never hands it to the host. Tests answer it through a hook.
#pragma once

#include "platform/ui/user32.h"

#include <functional>
#include <string>

extern "C" {
// Greater than 32 when the request was taken; 2 (file not found) when nothing could open it.
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, int show);
}

namespace ui {

struct ShellRequest {
    std::wstring verb;
    std::wstring file;
    std::wstring parameters;
    int show;
};
using ShellHandler = std::function<bool(const ShellRequest&)>;
// Every request goes to the handler; an empty one restores the desktop's. Returns the previous one.
ShellHandler SetShellHandler(ShellHandler handler);

}  // namespace ui
