// Text services of the toolbox: code-page conversions into standard strings, cutting a path to its name or
// extension, escaping a path for a URL, recognising a GUID text, message formatting with numbered inserts.
#pragma once

#include "platform/win32/windows_types.h"

#include <cstdarg>
#include <string>

namespace KovoToolbox {

class StrictPath;

void NarrowToWide(const char* text, std::wstring& wide, UINT codePage);
void WideToNarrow(const wchar_t* text, std::string& narrow, UINT codePage);

void KeepFileName(wchar_t* path);
void KeepFileExtension(wchar_t* path);
// Rewrites a path buffer of 260 characters into its URL form in place.
void EscapePathForUrl(wchar_t* path);
bool IsGuidText(const wchar_t* text);

// Fills the numbered inserts (%1, %1!d!, ...) of `templateText`; the character count, or the negated
// Windows error. `args` points at the inserts' argument list.
int FormatMessageText(std::wstring& out, const wchar_t* templateText, va_list* args);
int FormatMessageTextArgs(std::wstring& out, const wchar_t* templateText, ...);

void UpperCaseText(std::wstring& text);

// The framework's "RVK" directory of a development tree or an installed framework, found above the program's
// own file; empty when there is none. The second form starts from a given program path.
void FindFrameworkDirectory(StrictPath& out);
void FindFrameworkDirectoryFrom(const wchar_t* programPath, StrictPath& out);

// The file name of the Windows Installer 4.5 update for the running system; other versions leave it alone.
void GetWindowsInstaller45PackageName(std::wstring& name);

}  // namespace KovoToolbox
