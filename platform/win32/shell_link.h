// Shell links (.lnk) in the documented binary form: the header, the target's link information, the
// strings (name, relative path, working folder, arguments, icon location) and the extra data blocks.
#pragma once

#include <cstdint>
#include <string>

namespace win32 {

struct ShellLink {
    std::wstring target;          // a Windows path: "C:\..." or "\\server\share\..."; empty for none
    std::wstring name;            // the description shown as the link's tip
    std::wstring relativePath;    // the target seen from the link's folder
    std::wstring workingFolder;
    std::wstring arguments;
    std::wstring iconLocation;
    int32_t iconIndex = 0;
    uint32_t showCommand = 1;     // SW_SHOWNORMAL
    uint16_t hotKey = 0;
    uint32_t targetSize = 0;
    uint32_t targetAttributes = 0;
    std::wstring darwinId;        // the descriptor of an advertised shortcut: product, feature, component
};

// The bytes of the link. Throws std::length_error when a string is longer than the format holds.
std::string ShellLinkBytes(const ShellLink& link);

// `target` as seen from `folder` ("..\..\Program Files\Kovo\a.exe"); empty when they lie on different drives.
std::wstring RelativeLinkPath(const std::wstring& folder, const std::wstring& target);

} // namespace win32
