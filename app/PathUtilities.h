// The shell's file, folder and path helpers: existence tests, absolute paths, backslashes, environment
// references, volume roots and the syntax check of a folder the user names. None changes the current directory.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>

bool FileExists(const wchar_t* pathOrPattern);
bool DirectoryExists(const wchar_t* path);
std::wstring GetCurrentDirectoryString();
// The path made absolute against the base folder (a relative base against the current directory).
std::wstring MakeAbsolutePath(const wchar_t* baseFolder, const wchar_t* path);
void RestoreCurrentDirectory(const wchar_t* savedFolder);

void AddTrailingBackslash(std::wstring& text);
// Removes one final backslash; a drive root becomes like "C:".
void RemoveTrailingBackslash(std::wstring& text);
void RemoveLeadingBackslash(std::wstring& text);

// Replaces every %NAME% of a set variable by its value, also inside inserted values; a reference to a variable
// that is already being expanded further out stays as it is, so a self-referencing value ends; a reference whose
// value would make the text longer than 32,767 characters stays too.
void ExpandEnvironmentStringsInPlace(std::wstring& text);

// The volume root of a path with a trailing backslash; false (last error 87 for a text under two characters).
bool GetVolumePath(const wchar_t* path, std::wstring& root);

// False for no path. Otherwise returns true when the path is a valid, existing folder, or raises a WindowsError
// whose context is the message for the user and whose code says why (267 a bad name, 3 a missing folder, ...).
bool IsValidPath(const wchar_t* path);

// Whether the text cannot be written in the code page: its conversion (at most 259 bytes) holds '?'.
bool HasUnmappableCharacters(const wchar_t* text, UINT codePage);
