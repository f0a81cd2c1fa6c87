// Text at the installer's byte boundaries: libmsi's UTF-8, the callers' wide buffers with the
// length-in/length-out protocol, and Windows paths of database files.
#pragma once

#include "platform/win32/windows_types.h"

#include <string>
#include <string_view>

namespace msi_service {

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

// The buffer protocol of the installer's text getters: the length (without terminator) always comes
// back in *length; with a buffer too small for text and terminator (a size of 0 included) the part that
// fits is copied, terminated, and ERROR_MORE_DATA answered. A null buffer only asks for the length.
UINT CopyTextOut(std::wstring_view text, LPWSTR buffer, LPDWORD length);

// The host file a Windows path names; empty for a null or unusable path.
std::string HostPathOf(LPCWSTR windowsPath);

} // namespace msi_service
