// Host-side checks of directory trees: protected roots and containment.
#include "toolbox/TreeGuards.h"

#include "platform/win32/host_path.h"
#include "platform/win32/path_api.h"
#include "platform/win32/path_mapping.h"

#include <filesystem>
#include <string>

namespace KovoToolbox {

namespace {

// The host directory a Windows path names, with links and "." / ".." resolved; empty when it names none.
std::filesystem::path CanonicalHost(const wchar_t* path)
{
    const std::string host = win32::ToHostPath(win32::FullWindowsPath(path));
    if (host.empty())
        return {};
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(host, ec);
    return ec ? std::filesystem::path() : canonical;
}

bool Contains(const std::filesystem::path& outer, const std::filesystem::path& inner)
{
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty())
            continue;  // the empty last element of a path that ends in a separator
        if (i == inner.end() || *o != *i)
            return false;
    }
    return true;
}

// "X:\" or "\\server\share\" once made full.
bool IsVolumeRootText(const std::wstring& full)
{
    if (full.size() == 3 && full[1] == L':')
        return true;
    const size_t rootEnd = win32::UncRootEnd(full);
    return rootEnd != 0 && (rootEnd == full.size() || rootEnd + 1 == full.size());
}

}  // namespace

bool IsProtectedTree(const wchar_t* path)
{
    if (!path || !*path || IsVolumeRootText(win32::FullWindowsPath(path)))
        return true;
    const std::filesystem::path host = CanonicalHost(path);
    if (host.empty() || host == host.root_path())
        return true;
    std::error_code ec;
    const std::filesystem::path machine = std::filesystem::weakly_canonical(win32::MachineRoot(), ec);
    if (!ec && Contains(host, machine))
        return true;
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        const std::filesystem::path drive = win32::DriveHostFolder(letter);
        if (drive.empty())
            continue;
        const std::filesystem::path canonical = std::filesystem::weakly_canonical(drive, ec);
        if (!ec && Contains(host, canonical))
            return true;
    }
    return false;
}

bool IsLinkItself(const wchar_t* path)
{
    if (!path || !*path)
        return false;
    const win32::HostMapping mapping = win32::MapToHost(path, win32::LastLink::Keep);
    if (mapping.host.empty() || std::filesystem::path(mapping.host) == mapping.volume)
        return false;  // a drive or share folder is the machine's own, whatever the host made it
    std::error_code ec;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(mapping.host, ec));
}

bool IsSameOrInside(const wchar_t* inner, const wchar_t* outer)
{
    const std::filesystem::path innerHost = CanonicalHost(inner), outerHost = CanonicalHost(outer);
    return !innerHost.empty() && !outerHost.empty() && Contains(outerHost, innerHost);
}

}  // namespace KovoToolbox
