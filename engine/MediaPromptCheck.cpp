// The media prompt's checks of its folder field and the browser's starting folder.
#include "engine/MediaPromptCheck.h"

#include "app/PathUtilities.h"
#include "platform/win32/os_version.h"
#include "platform/win32/path_api.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/win_app.h"

// Judges the folder held by a media prompt and finds a folder where browsing can start. CheckMedia
// rejects an incomplete path before it lets the prompt read anything from disk.
// FindBrowseStartFolder changes the current folder of the whole process as it tests candidates.
bool IsIncompleteVolumePath(const std::wstring& folder)
{
    if (folder.size() <= 2)
        return true;
    // "\\server" has no backslash from index 2 on and is incomplete; "\\server\share" has one at
    // index 8.
    return folder[1] == L'\\' && folder.find(L'\\', 2) == std::wstring::npos;
}

MediaCheckResult CheckMedia(MediaPrompt& prompt)
{
    if (IsIncompleteVolumePath(prompt.folder))
        return MediaCheckResult::Incomplete;
    if (prompt.IsPresentAt(prompt.folder))
        return MediaCheckResult::Found;
    prompt.errorText = LoadMediaPromptString(267);
    return MediaCheckResult::Wrong;
}

std::wstring FindBrowseStartFolder(const std::wstring& folder)
{
    std::wstring start = folder;
    std::wstring root;
    if (GetVolumePath(start.c_str(), root))
        RemoveTrailingBackslash(root);
    bool tookWindowsFolder = false;
    // An empty folder skips the loop and comes back empty, with the current folder unchanged.
    while (!start.empty() && !SetCurrentDirectoryW(start.c_str())) {
        const size_t slash = start.rfind(L'\\');
        // With root C:, a failing C:\a\b is cut to C:\a, then to C:, which has no backslash left
        // to cut.
        if (slash != std::wstring::npos && !root.empty() && start.size() >= root.size()) {
            start.erase(slash);
            continue;
        }
        // The Windows folder is tried once: a machine where even that cannot be entered has no start folder.
        if (tookWindowsFolder)
            return std::wstring();
        tookWindowsFolder = true;
        wchar_t windows[MAX_PATH] = {};
        GetWindowsDirectoryW(windows, MAX_PATH);
        start = windows;
        // The old root belongs to another path; the climb from the Windows folder needs its own
        // limit.
        root.clear();
        if (GetVolumePath(start.c_str(), root))
            RemoveTrailingBackslash(root);
    }
    return start;
}

std::wstring LoadMediaPromptString(UINT id)
{
    wchar_t text[512] = {};
    LoadStringW(AfxGetResourceHandle(), id, text, 512);
    return text;
}
