// Directories of a session: the Directory table resolved to target and source paths, and the
// caller's changes of a target folder, which its subfolders follow.
#include "platform/installer/msi_service_api.h"

#include "platform/installer/msi_text.h"
#include "platform/installer/session_object.h"
#include "platform/win32/host_path.h"

#include <map>
#include <set>
#include <vector>

namespace msi_service {
namespace {

std::wstring WithBackslash(std::wstring path)
{
    if (!path.empty() && path.back() != L'\\')
        path += L'\\';
    return path;
}

// The deepest a folder may lie below its root: deeper chains are a broken table, not a real tree.
constexpr size_t kDeepestFolder = 256;

// Resolves every folder after its parents; `source` picks the source tree. A folder whose chain of parents
// loops or runs deeper than kDeepestFolder stays unresolved (empty), whatever order the rows come in.
void ResolveTree(SessionObject& session, bool source)
{
    auto pathOf = [source](SessionDirectory& directory) -> std::wstring& {
        return source ? directory.sourcePath : directory.targetPath;
    };
    std::map<const SessionDirectory*, size_t> depthOf;  // resolved folders, by their depth below a root
    std::set<const SessionDirectory*> unresolved;
    for (auto& directory : session.directories)
        if (!pathOf(directory).empty())
            depthOf[&directory] = 0;
    for (auto& start : session.directories) {
        // Up from the folder to one already resolved, or to a root.
        std::vector<SessionDirectory*> chain;
        std::set<const SessionDirectory*> onChain;
        SessionDirectory* at = &start;
        bool broken = false;
        while (at != nullptr && !depthOf.count(at)) {
            if (unresolved.count(at) || !onChain.insert(at).second || chain.size() > kDeepestFolder) {
                broken = true;
                break;
            }
            chain.push_back(at);
            at = at->parent.empty() ? nullptr : session.FindDirectory(at->parent);
        }
        std::wstring base = at && !broken ? pathOf(*at) : std::wstring();
        size_t depth = at && !broken ? depthOf.at(at) : 0;
        for (auto folder = chain.rbegin(); folder != chain.rend(); ++folder) {
            SessionDirectory& directory = **folder;
            bool root = folder == chain.rbegin() && at == nullptr;
            if (broken || (!root && ++depth > kDeepestFolder)) {
                broken = true;
                unresolved.insert(&directory);
                continue;
            }
            std::wstring& path = pathOf(directory);
            if (root) {
                std::wstring own = source ? std::wstring() : session.Property(directory.key);
                path = WithBackslash(source ? session.Property(L"SourceDir") : own.empty() ? session.Property(L"ROOTDRIVE") : own);
            } else {
                const std::wstring& name = source ? directory.sourceName : directory.targetName;
                path = (name.empty() || name == L".") ? base : base + name + L"\\";
            }
            depthOf[&directory] = depth;
            base = path;
        }
    }
}

} // namespace

void ResolveDirectories(SessionObject& session)
{
    for (auto& directory : session.directories) {
        if (!directory.setByCaller)
            directory.targetPath.clear();
        directory.sourcePath.clear();
    }
    ResolveTree(session, false);
    ResolveTree(session, true);
    for (auto& directory : session.directories)
        if (!directory.targetPath.empty())
            session.properties[directory.key] = directory.targetPath;
}

// Folders a property already names at CostFinalize keep that path, as if the caller had set them.
void FixFoldersNamedByProperties(SessionObject& session)
{
    for (auto& directory : session.directories) {
        std::wstring value = session.Property(directory.key);
        if (!value.empty() && !directory.parent.empty()) {
            directory.targetPath = WithBackslash(value);
            directory.setByCaller = true;
        }
    }
}

// An installed component's folder is where the store says, and so are the folders above it that hold it under
// their own names: a change or removal finds the whole tree the install made, whatever folders its caller names.
void KeepInstalledFolders(SessionObject& session)
{
    std::set<const SessionDirectory*> placed;  // parents already placed by an earlier component
    for (const auto& component : session.components) {
        const std::wstring& stored = component.installedKeyPath;
        if (component.installed != INSTALLSTATE_LOCAL || stored.size() < 3 ||
            !((stored[1] == L':' && stored[2] == L'\\') || (stored[0] == L'\\' && stored[1] == L'\\')))
            continue;
        std::wstring folder;
        if (component.keyPath.empty())
            folder = stored;  // the component's folder is its key path
        else if (session.fileIndex.count(component.keyPath))
            folder = stored.substr(0, stored.find_last_of(L'\\') + 1);
        else
            continue;  // a registry key path says nothing of the folder
        SessionDirectory* directory = session.FindDirectory(component.directory);
        if (directory == nullptr || directory->parent.empty() || folder.empty())
            continue;
        directory->targetPath = WithBackslash(folder);
        directory->setByCaller = true;
        for (size_t depth = 0; depth < kDeepestFolder; ++depth) {
            const std::wstring& path = directory->targetPath;
            const std::wstring& name = directory->targetName;
            std::wstring above;
            if (name == L".")
                above = path;
            else if (!name.empty() && path.size() > name.size() + 1 && path[path.size() - name.size() - 2] == L'\\' &&
                     win32::SameNameNoCase(std::wstring_view(path).substr(path.size() - name.size() - 1, name.size()), name))
                above = path.substr(0, path.size() - name.size() - 1);
            else
                break;  // the caller named this folder: what lies above it is not the package's tree
            SessionDirectory* parent = session.FindDirectory(directory->parent);
            if (parent == nullptr || parent->parent.empty() || placed.count(parent) || win32::IsStandardFolder(above) ||
                (!parent->targetPath.empty() && win32::IsStandardFolder(parent->targetPath)))
                break;
            parent->targetPath = above;
            parent->setByCaller = true;
            placed.insert(parent);
            directory = parent;
        }
    }
}

} // namespace msi_service

using namespace msi_service;

namespace {

UINT GetPath(MSIHANDLE session, LPCWSTR folder, LPWSTR path, LPDWORD pathLength, bool source)
{
    if (folder == nullptr || (path != nullptr && pathLength == nullptr))
        return ERROR_INVALID_PARAMETER;
    auto object = LookupSession(session);
    if (!object)
        return ERROR_INVALID_HANDLE;
    std::wstring text;
    {
        std::lock_guard lock(object->mutex);
        SessionDirectory* directory = object->FindDirectory(folder);
        if (directory == nullptr)
            return ERROR_DIRECTORY;
        if (object->stage != SessionObject::Stage::CostFinalized)
            return ERROR_INVALID_HANDLE_STATE;
        text = source ? directory->sourcePath : directory->targetPath;
    }
    if (pathLength == nullptr)
        return ERROR_SUCCESS;
    return CopyTextOut(text, path, pathLength);
}

} // namespace

extern "C" UINT MsiGetTargetPathW(MSIHANDLE session, LPCWSTR folder, LPWSTR path, LPDWORD pathLength)
{
    return GetPath(session, folder, path, pathLength, false);
}

extern "C" UINT MsiGetSourcePathW(MSIHANDLE session, LPCWSTR folder, LPWSTR path, LPDWORD pathLength)
{
    return GetPath(session, folder, path, pathLength, true);
}

extern "C" UINT MsiSetTargetPathW(MSIHANDLE session, LPCWSTR folder, LPCWSTR path)
{
    if (folder == nullptr || path == nullptr)
        return ERROR_INVALID_PARAMETER;
    auto object = LookupSession(session);
    if (!object)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(object->mutex);
    SessionDirectory* directory = object->FindDirectory(folder);
    if (directory == nullptr)
        return ERROR_DIRECTORY;
    if (object->stage != SessionObject::Stage::CostFinalized)
        return ERROR_INVALID_HANDLE_STATE;
    std::wstring_view text(path);
    // A target folder must be an absolute path: a drive or a UNC share.
    bool absolute = (text.size() >= 3 && text[1] == L':' && (text[2] == L'\\' || text[2] == L'/')) ||
                    (text.size() >= 3 && text[0] == L'\\' && text[1] == L'\\');
    if (!absolute || text.find_first_of(L"<>|\"*?") != std::wstring_view::npos)
        return ERROR_DIRECTORY;
    directory->targetPath = WithBackslash(std::wstring(text));
    directory->setByCaller = true;
    ResolveDirectories(*object);
    return ERROR_SUCCESS;
}
