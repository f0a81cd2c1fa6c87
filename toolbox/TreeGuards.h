// Where whole directory trees may go: the places a recursive delete must never take, and whether one
// directory lies inside another (both judged on the host, after drive mappings and links).
#pragma once

namespace KovoToolbox {

// True for a null or empty path, the root of a drive or share, the host's root, the machine root and any
// directory that holds the machine root.
bool IsProtectedTree(const wchar_t* path);

// True when the path itself is a link (to a folder or a file, or to nothing), judged without following it.
bool IsLinkItself(const wchar_t* path);

// True when `inner` names `outer` itself or a directory below it.
bool IsSameOrInside(const wchar_t* inner, const wchar_t* outer);

}  // namespace KovoToolbox
