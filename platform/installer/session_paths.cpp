// Directories of a session: the Directory table resolved to target and source paths, and the
// caller's changes of a target folder, which its subfolders follow.
#include "platform/installer/msi_service_api.h"

#include "platform/installer/msi_text.h"
#include "platform/installer/session_object.h"

namespace msi_service {
namespace {

std::wstring WithBackslash(std::wstring path)
{
    if (!path.empty() && path.back() != L'\\')
        path += L'\\';
    return path;
}

// Resolves one folder after its parent; `source` picks the source tree.
std::wstring Resolve(SessionObject& session, SessionDirectory& directory, bool source, int depth)
{
    std::wstring& path = source ? directory.sourcePath : directory.targetPath;
    if (!path.empty())
        return path;
    if (depth > 256)
        return path;  // a parent loop in the table: leave the folder unresolved
    SessionDirectory* parent = directory.parent.empty() ? nullptr : session.FindDirectory(directory.parent);
    const std::wstring& name = source ? directory.sourceName : directory.targetName;
    if (parent == nullptr) {
        if (source) {
            path = WithBackslash(session.Property(L"SourceDir"));
        } else {
            std::wstring own = session.Property(directory.key);
            path = WithBackslash(own.empty() ? session.Property(L"ROOTDRIVE") : own);
        }
        return path;
    }
    std::wstring base = Resolve(session, *parent, source, depth + 1);
    if (base.empty())
        return path;
    path = (name.empty() || name == L".") ? base : base + name + L"\\";
    return path;
}

} // namespace

void ResolveDirectories(SessionObject& session)
{
    for (auto& directory : session.directories) {
        if (!directory.setByCaller)
            directory.targetPath.clear();
        directory.sourcePath.clear();
    }
    for (auto& directory : session.directories) {
        Resolve(session, directory, false, 0);
        Resolve(session, directory, true, 0);
    }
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
