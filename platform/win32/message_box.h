// MessageBoxW through one replaceable handler: a window when a user interface installs one (platform/ui draws
// it; this layer knows no windows), a scripted answer in tests, and otherwise a line on standard error
// ("[message box 0x<type>] caption: text -> answer") and the box's default answer.
#pragma once

#include "platform/win32/windows_types.h"

#include <functional>
#include <string>
#include <vector>

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_CANCELTRYCONTINUE 0x00000006u
#define MB_TYPEMASK 0x0000000Fu
#define MB_ICONHAND 0x00000010u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFBUTTON4 0x00000300u
#define MB_DEFMASK 0x00000F00u
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDTRYAGAIN 10
#define IDCONTINUE 11

extern "C" {
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
}

namespace win32 {

struct MessageBoxRequest {
    HWND owner;
    std::wstring text;
    std::wstring caption;
    UINT type;
};

using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;

// Installs the handler every message box goes to; an empty handler restores the headless default.
// Returns the previous handler.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// The answer of the box's default button (MB_DEFBUTTONn of its button set; the first when there is no n-th).
int DefaultMessageBoxAnswer(UINT type);

// The answers of the box's buttons, left to right (an unknown set shows OK).
std::vector<int> MessageBoxButtons(UINT type);

// The answer Escape and the close box give: Cancel, else No, else OK of a box that has only OK; 0 when the box
// has none of them (Abort, Retry, Ignore) and Escape does nothing.
int MessageBoxEscapeAnswer(UINT type);

// What a box does with nobody to answer it: the line on standard error and the default answer.
int HeadlessMessageBox(const MessageBoxRequest& request);

}  // namespace win32
