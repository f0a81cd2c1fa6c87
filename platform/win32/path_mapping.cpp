#include "platform/win32/path_mapping.h"

#include "platform/win32/folder_names.h"
#include "platform/win32/host_path.h"
#include "platform/win32/machine_log.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/open_folders.h"
#include "platform/win32/path_api.h"
#include "platform/win32/utf16_file.h"
#include "platform/win32/winerror.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <cerrno>
#include <deque>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace win32 {
namespace fs = std::filesystem;

namespace {

// More links than this on one path is a loop, as the host counts them.
const int kMaxLinkHops = 40;

// Where a Windows path lies once its text is resolved: a drive or a share, and the names below its root.
// The names are views into the path as given or into `text`, its full form, so a location is never copied.
struct WindowsLocation {
    wchar_t drive = 0;
    std::wstring server, share;
    std::wstring text;
    std::vector<std::wstring_view> names;
    DosDevice device = DosDevice::None;
    WindowsLocation() = default;
    WindowsLocation(const WindowsLocation&) = delete;
    WindowsLocation& operator=(const WindowsLocation&) = delete;
};

bool IsMappingSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsMappingDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool IsRefusedNameCharacter(wchar_t c)
{
    switch (c) {
    case L'<': case L'>': case L'"': case L'|': case L'?': case L'*': case L':':
        return true;
    default:
        return c < 0x20;
    }
}

bool IsDotName(std::wstring_view name) { return name == L"." || name == L".."; }

// "\\?\", "\\.\" and their forms with forward slashes; only "\\?\" with backslashes is taken literally.
enum class PathPrefix { None, Literal, Device };

PathPrefix PrefixOf(std::wstring_view path)
{
    if (path.size() < 4 || !IsMappingSeparator(path[0]) || !IsMappingSeparator(path[1]) ||
        !IsMappingSeparator(path[3]))
        return PathPrefix::None;
    if (path[2] == L'?')
        return path.substr(0, 4) == L"\\\\?\\" ? PathPrefix::Literal : PathPrefix::Device;
    return path[2] == L'.' ? PathPrefix::Device : PathPrefix::None;
}

std::vector<std::wstring_view> SplitOnBackslash(std::wstring_view text)
{
    std::vector<std::wstring_view> parts;
    size_t pos = 0;
    while (true) {
        const size_t end = text.find(L'\\', pos);
        parts.push_back(text.substr(pos, end == std::wstring_view::npos ? std::wstring_view::npos : end - pos));
        if (end == std::wstring_view::npos)
            return parts;
        pos = end + 1;
    }
}

DWORD CheckLiteralName(std::wstring_view name)
{
    if (IsDotName(name))
        return ERROR_INVALID_NAME;
    for (wchar_t c : name)
        if (IsRefusedNameCharacter(c) || c == L'/')
            return ERROR_INVALID_NAME;
    return ERROR_SUCCESS;
}

// The text after "\\?\": nothing is resolved, so nothing may need resolving.
DWORD ParseLiteral(std::wstring_view rest, WindowsLocation& out)
{
    const std::vector<std::wstring_view> parts = SplitOnBackslash(rest);
    size_t first = 0;
    if (parts.size() >= 1 && parts[0].size() == 3 && SameNameNoCase(parts[0], L"UNC")) {
        if (parts.size() < 3 || parts[1].empty() || parts[2].empty())
            return ERROR_BAD_PATHNAME;
        out.server = parts[1];
        out.share = parts[2];
        if (DWORD bad = CheckLiteralName(out.server) ? ERROR_INVALID_NAME : CheckLiteralName(out.share))
            return bad;
        first = 3;
    } else if (parts[0].size() == 2 && IsMappingDriveLetter(parts[0][0]) && parts[0][1] == L':') {
        out.drive = parts[0][0];
        first = 1;
    } else {
        // A device's own name is that device; any other object name is no file of this machine.
        if (parts.size() == 1 && DosDeviceOfName(parts[0]) != DosDevice::None &&
            parts[0].find_first_of(L". :") == std::wstring_view::npos) {
            out.device = DosDeviceOfName(parts[0]);
            return ERROR_SUCCESS;
        }
        return ERROR_FILE_NOT_FOUND;
    }
    for (size_t i = first; i < parts.size(); ++i) {
        if (parts[i].empty())
            continue;
        if (DWORD bad = CheckLiteralName(parts[i]))
            return bad;
        out.names.emplace_back(parts[i]);
    }
    if (!out.names.empty() && DosDeviceOfName(out.names.back()) != DosDevice::None)
        return ERROR_INVALID_NAME;
    return ERROR_SUCCESS;
}

// A full drive path that resolving gives back unchanged: "X:\" and names, none of them empty (doubled or trailing
// separators), "." or "..", ending in a dot or a blank, or holding a forward separator or a refused character.
// The place of its last backslash, npos when the text is not of that kind.
size_t PlainFullPathFolderEnd(std::wstring_view path)
{
    if (path.size() < 3 || !IsMappingDriveLetter(path[0]) || path[1] != L':' || path[2] != L'\\')
        return std::wstring_view::npos;
    if (path.size() == 3)
        return 2;
    size_t nameStart = 3;
    size_t lastSeparator = 2;
    for (size_t i = 3; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != L'\\') {
            if (IsRefusedNameCharacter(path[i]) || path[i] == L'/')
                return std::wstring_view::npos;
            continue;
        }
        const std::wstring_view name = path.substr(nameStart, i - nameStart);
        if (name.empty() || IsDotName(name) || name.back() == L'.' || name.back() == L' ')
            return std::wstring_view::npos;
        if (i < path.size())
            lastSeparator = i;
        nameStart = i + 1;
    }
    return lastSeparator;
}

void TakeNames(std::wstring_view names, WindowsLocation& out)
{
    for (std::wstring_view name : SplitOnBackslash(names))
        if (!name.empty())
            out.names.push_back(name);
}

// A path PlainFullPathFolderEnd accepts: its names are read straight from the text.
void ParsePlainFullPath(std::wstring_view path, WindowsLocation& out)
{
    out.drive = path[0];
    TakeNames(path.substr(3), out);
    if (!out.names.empty())
        out.device = DosDeviceOfName(out.names.back());
}

// Any other path: made full against the current directory, "." and ".." resolved on the text.
DWORD ParseResolved(std::wstring_view path, WindowsLocation& out)
{
    std::wstring text(path);
    if (PrefixOf(path) == PathPrefix::Device) {
        const std::wstring_view rest = path.substr(4);
        if (rest.find_first_of(L"\\/") == std::wstring_view::npos && DosDeviceOfName(rest) != DosDevice::None) {
            out.device = DosDeviceOfName(rest);
            return ERROR_SUCCESS;
        }
        if (rest.size() < 2 || !IsMappingDriveLetter(rest[0]) || rest[1] != L':' ||
            (rest.size() > 2 && !IsMappingSeparator(rest[2])))
            return ERROR_FILE_NOT_FOUND;  // a device other than a drive: no file of this machine
        text = std::wstring{rest[0], L':', L'\\'} + std::wstring(rest.substr(rest.size() > 2 ? 3 : 2));
    }
    const bool drivePrefix = text.size() >= 2 && IsMappingDriveLetter(text[0]) && text[1] == L':';
    // "CON:" names the device as "CON" does; a colon anywhere else stays refused.
    if (text.size() > 1 && text.back() == L':') {
        const size_t lastStart = text.find_last_of(L"\\/") + 1;
        if (DosDeviceOfName(std::wstring_view(text).substr(lastStart, text.size() - 1 - lastStart)) != DosDevice::None)
            text.pop_back();
    }
    for (size_t i = drivePrefix ? 2 : 0; i < text.size(); ++i)
        if (IsRefusedNameCharacter(text[i]))
            return ERROR_INVALID_NAME;

    out.text = FullWindowsPath(text);
    const std::wstring& full = out.text;
    std::wstring_view names;
    if (const size_t rootEnd = UncRootEnd(full)) {
        const size_t serverEnd = full.find(L'\\', 2);
        out.server = full.substr(2, std::min(serverEnd, rootEnd) - 2);
        out.share = serverEnd < rootEnd ? full.substr(serverEnd + 1, rootEnd - serverEnd - 1) : L"";
        if (out.server.empty() || out.share.empty() || IsDotName(out.server) || IsDotName(out.share))
            return ERROR_BAD_PATHNAME;
        names = std::wstring_view(full).substr(std::min(rootEnd + 1, full.size()));
    } else if (full.size() >= 3 && IsMappingDriveLetter(full[0]) && full[1] == L':' && full[2] == L'\\') {
        out.drive = full[0];
        names = std::wstring_view(full).substr(3);
    } else {
        return ERROR_PATH_NOT_FOUND;
    }
    TakeNames(names, out);
    for (std::wstring_view name : out.names)
        if (IsDotName(name))
            return ERROR_BAD_PATHNAME;  // the full form resolves them all; one left means text it misread
    if (!out.names.empty())
        out.device = DosDeviceOfName(out.names.back());
    return ERROR_SUCCESS;
}

// A name as the host keeps it: text that cannot be kept exactly would meet another name's file.
bool HostName(std::wstring_view name, std::string& out)
{
    bool invalid = false;
    out = ToUtf8(name, &invalid);
    return !invalid && !out.empty();
}

std::string JoinHostPath(const std::string& base, const std::string& name)
{
    if (!base.empty() && base.back() == '/')
        return base + name;
    return base + '/' + name;
}

void AppendHostName(std::string& path, const std::string& name)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
}

std::atomic<bool> g_noOpenat2ForLooks{false};

// Whether the host path exists as written with no link anywhere on it, the last name included: one open that the
// kernel refuses at the first link. 0, or the errno that says why not. `kept`, when given, receives what was opened
// (a path descriptor, to be closed by the caller) instead of its being closed.
int OpenWithoutLinks(const std::string& path, int* kept = nullptr)
{
    open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd < 0)
        return errno;
    if (kept)
        *kept = static_cast<int>(fd);
    else
        ::close(static_cast<int>(fd));
    return 0;
}

// How many of the leading names below `volume` the host holds exactly as written with no link on the way: all of
// them, or all but the last when that one is missing or a link; 0 when one look cannot tell (a name in another
// case, a link further up), and the names are then looked at one by one. One or two opens instead of a look at
// each name. lastMissing: the last name was found to have no entry at all; its folder, opened for that, is then
// handed over in `folderFd` (a path descriptor the caller closes), so that the folder is not walked to again.
size_t PlainLeadingNames(const std::string& volume, const std::vector<std::string>& names, bool& lastMissing,
                         int& folderFd)
{
    lastMissing = false;
    if (names.empty() || g_noOpenat2ForLooks)
        return 0;
    std::string path = volume;
    size_t parentLength = path.size();
    for (const std::string& name : names) {
        parentLength = path.size();
        AppendHostName(path, name);
    }
    const int error = OpenWithoutLinks(path);
    if (error == 0)
        return names.size();
    if (error == ENOSYS) {
        g_noOpenat2ForLooks = true;
        return 0;
    }
    if (error != ENOENT && error != ELOOP)
        return 0;
    path.resize(parentLength);
    int folder = -1;
    if (OpenWithoutLinks(path.empty() ? std::string("/") : path, &folder) != 0)
        return 0;
    lastMissing = error == ENOENT;
    if (lastMissing)
        folderFd = folder;
    else
        ::close(folder);
    return names.size() - 1;
}

// What the walk saw of a component it appended: a plain entry or nothing needs no reading as a link later.
enum class SeenAs { Unknown, Plain };

// Appends one component, preferring an existing entry whose name differs only in case. The exact name is one
// lstat; the folder is consulted only when that misses.
// `missing`: a look just now found no entry of that exact name, so it is not looked for again.
// `absent`: when no entry meets the name in any case, so that nothing below it can exist either, why not: ENOENT, or
// ENOTDIR when `base` is no folder.
std::string AppendMatching(const std::string& base, const std::string& name, SeenAs* seen = nullptr,
                           bool missing = false, int* absent = nullptr, int baseFd = -1)
{
    std::string exact = JoinHostPath(base, name);
    struct stat st {};
    const bool found = !missing && ::lstat(exact.c_str(), &st) == 0;
    const int error = found ? 0 : missing ? ENOENT : errno;
    if (seen)
        *seen = (found && !S_ISLNK(st.st_mode)) || error == ENOENT || error == ENOTDIR ? SeenAs::Plain : SeenAs::Unknown;
    if (found || (error != ENOENT && error != ENOTDIR))
        return exact;
    const std::string match = MatchNameNoCase(base, name, baseFd);
    if (match.empty()) {
        if (absent)
            *absent = error;
        return exact;
    }
    if (seen)
        *seen = SeenAs::Unknown;
    return JoinHostPath(base, match);
}

std::string LastHostName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool LiesUnder(const fs::path& inner, const fs::path& outer)
{
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty())
            continue;  // the empty last element of a folder that ends in a separator
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

// The volume folder with every link resolved, as the host sees it now.
std::string CanonicalVolume(const fs::path& volume)
{
    if (char* resolved = ::realpath(volume.c_str(), nullptr)) {
        std::string text(resolved);
        std::free(resolved);
        return text;
    }
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(volume, ec);
    return ec ? std::string() : base.string();
}

std::string ParentHostPath(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Follows the path below its volume folder as the host would, every link included (the last one only when
// it is followed), and checks where it ends. A component the walk has just seen as no link is not read again;
// everything a link's text leads to is.
DWORD CheckStaysInside(const fs::path& volume, const std::vector<std::string>& names, const std::vector<SeenAs>& seen,
                       LastLink last, HostMapping& mapping)
{
    // Plain names below the volume, none of them a link, cannot lead anywhere else.
    bool allPlain = seen.size() == names.size();
    for (size_t i = 0; allPlain && i < names.size(); ++i)
        allPlain = seen[i] == SeenAs::Plain && names[i] != "." && names[i] != ".." && names[i].find('/') == std::string::npos;
    if (allPlain)
        return ERROR_SUCCESS;
    const std::string base = CanonicalVolume(volume);
    if (base.empty())
        return ERROR_PATH_NOT_FOUND;
    if (base == "/")
        return ERROR_SUCCESS;  // a drive that is the host itself
    struct Pending {
        std::string name;
        SeenAs seen;
    };
    std::deque<Pending> pending;
    for (size_t i = 0; i < names.size(); ++i)
        pending.push_back({names[i], i < seen.size() ? seen[i] : SeenAs::Unknown});
    std::string at = base;
    int hops = 0;
    while (!pending.empty()) {
        const Pending next = pending.front();
        pending.pop_front();
        const std::string& name = next.name;
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            at = ParentHostPath(at);  // only a link's own text climbs
            continue;
        }
        const std::string path = JoinHostPath(at, name);
        if ((pending.empty() && last == LastLink::Keep) || next.seen == SeenAs::Plain) {
            at = path;
            continue;
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        if (length < 0) {
            at = path;  // no link (or nothing yet): taken as named
            continue;
        }
        if (++hops > kMaxLinkHops || static_cast<size_t>(length) >= sizeof target)
            return ERROR_CANT_RESOLVE_FILENAME;
        const fs::path linkText(std::string(target, static_cast<size_t>(length)));
        std::vector<Pending> linkNames;
        for (const fs::path& part : linkText.relative_path())
            linkNames.push_back({part.string(), SeenAs::Unknown});
        // Whatever followed the link was seen through the walk's own path, not through the link's target.
        for (Pending& rest : pending)
            rest.seen = SeenAs::Unknown;
        pending.insert(pending.begin(), linkNames.begin(), linkNames.end());
        if (linkText.is_absolute())
            at = "/";
    }
    if (!LiesUnder(fs::path(at), fs::path(base)))
        return ERROR_ACCESS_DENIED;
    mapping.linksResolved = true;
    mapping.belowDrive = at.size() > base.size() ? at.substr(base.size() + (base.back() == '/' ? 0 : 1)) : std::string();
    return ERROR_SUCCESS;
}

// The key a path's folder is kept under: its drive's or share's folder and the folder's names as written, so
// that names differing in case are matched as the walk would match them.
std::string OpenFolderKey(const fs::path& volume, const std::vector<std::string>& hostNames)
{
    std::string key = volume.string();
    for (size_t i = 0; i + 1 < hostNames.size(); ++i) {
        key += '\\';
        key += hostNames[i];
    }
    return key;
}

// Whether a name in an open folder is no link (or nothing at all any more).
bool PlainInFolder(int folderFd, const std::string& name)
{
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return !S_ISLNK(st.st_mode);
    return errno == ENOENT;
}

// The short way for a path whose folder is kept open and still in place: only its last name is looked up, in the
// folder's table where that can tell. False sends the path the long way (a link in the last place, anything odd).
bool MapThroughOpenFolder(const std::string& key, std::string leaf, LastLink last, FolderUse use, HostMapping& mapping)
{
    std::shared_ptr<const OpenHostFolder> folder = FindOpenFolder(key, use != FolderUse::Create);
    if (!folder)
        return false;
    std::string entry;
    NameInTable inTable = LookUpNameInTable(folder->Host(), folder->Fd(), leaf, entry);
    // Only a new name goes without asking where the folder lies: the table says nothing of a folder that has moved.
    if (use == FolderUse::Create && inTable != NameInTable::Missing) {
        folder = FindOpenFolder(key);
        if (!folder)
            return false;
        inTable = LookUpNameInTable(folder->Host(), folder->Fd(), leaf, entry);
    } else if (use == FolderUse::Create) {
        mapping.placeChecked = false;
    }
    switch (inTable) {
    case NameInTable::Missing:
        // A new name: nothing there to lead anywhere. The table alone does not make it absent: taking the folder's
        // times as those of our last noted change, it may lack a name made in the same tick.
        break;
    case NameInTable::Present:
        leaf = entry;
        if (last == LastLink::Follow && !PlainInFolder(folder->Fd(), leaf))
            return false;
        break;
    case NameInTable::Unknown: {
        struct stat st {};
        if (::fstatat(folder->Fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode) && last == LastLink::Follow)
                return false;
            break;
        }
        if (errno != ENOENT)
            return false;
        const std::string match = MatchNameNoCase(folder->Host(), leaf, folder->Fd());
        if (!match.empty()) {
            leaf = match;
            if (last == LastLink::Follow && !PlainInFolder(folder->Fd(), leaf))
                return false;
        } else {
            mapping.absent = ERROR_FILE_NOT_FOUND;
        }
        break;
    }
    }
    mapping.host = JoinHostPath(folder->Host(), leaf);
    mapping.folder = std::move(folder);
    mapping.leaf = std::move(leaf);
    return true;
}

// The last kept folder this thread mapped a path through, by the exact text of the path's folder: the next file
// of that folder needs none of the parsing, the drive lookup and the key building again. Only texts that
// resolving leaves as they stand are taken, on drive C: of the same machine root.
struct LastKeptFolder {
    std::string machineRoot;
    std::wstring folderText;  // the path up to its last backslash
    fs::path volume;
    std::string key;
};

thread_local LastKeptFolder t_lastKeptFolder;

const char* MachineRootSetting()
{
    const char* variable = std::getenv("SETUP_MACHINE_ROOT");
    return variable && *variable == '/' ? variable : nullptr;
}

HostMapping RefusedMapping(DWORD error)
{
    HostMapping refused;
    refused.error = error;
    return refused;
}

// Whether a drive letter's folder lies outside the machine root, every link resolved: drive C: and the shares
// are the machine's own, Z: is the host itself.
bool DriveIsReadOnly(wchar_t drive, const fs::path& volume)
{
    if (drive == L'C' || drive == L'c' || drive == 0)
        return false;
    if (drive != L'Z' && drive != L'z') {
        const std::string folder = CanonicalVolume(volume);
        const std::string root = CanonicalVolume(MachineRoot());
        if (!folder.empty() && !root.empty() && folder != root && LiesUnder(fs::path(folder), fs::path(root)))
            return false;
    }
    return !DriveOwnerLetsChange(drive);
}

} // namespace

DosDevice DosDeviceOfName(std::wstring_view name)
{
    // The device is the name up to its first dot or colon, blanks before them not counted.
    std::wstring_view base = name.substr(0, name.find_first_of(L".:"));
    while (!base.empty() && base.back() == L' ')
        base.remove_suffix(1);
    if (base.size() == 3) {
        if (SameNameNoCase(base, L"NUL"))
            return DosDevice::Null;
        if (SameNameNoCase(base, L"CON") || SameNameNoCase(base, L"PRN") || SameNameNoCase(base, L"AUX"))
            return DosDevice::Absent;
    } else if (base.size() == 4 && base[3] >= L'1' && base[3] <= L'9' &&
               (SameNameNoCase(base.substr(0, 3), L"COM") || SameNameNoCase(base.substr(0, 3), L"LPT"))) {
        return DosDevice::Absent;
    }
    return DosDevice::None;
}

DWORD RefuseReadOnlyChange(std::wstring_view windowsPath)
{
    LogMachineEvent("change refused on a read-only host drive: " + ToUtf8(windowsPath));
    return ERROR_ACCESS_DENIED;
}

HostMapping MapToHost(std::wstring_view path, LastLink last, FolderUse use, Access access)
{
    if (path.empty())
        return RefusedMapping(ERROR_PATH_NOT_FOUND);
    // Only texts that resolving leaves as they stand are taken by the last kept folder, on drive C: only.
    const size_t folderEnd = PlainFullPathFolderEnd(path);
    const size_t plainFolderLength = use != FolderUse::Bypass && folderEnd != std::wstring_view::npos && folderEnd > 2 &&
                                             (path[0] == L'C' || path[0] == L'c')
                                         ? folderEnd
                                         : 0;
    const char* machineRoot = plainFolderLength ? MachineRootSetting() : nullptr;
    if (machineRoot) {
        const LastKeptFolder& cached = t_lastKeptFolder;
        const std::wstring_view leafName = path.substr(plainFolderLength + 1);
        if (!cached.key.empty() && cached.folderText == path.substr(0, plainFolderLength) &&
            cached.machineRoot == machineRoot && !SameNameNoCase(leafName, L"Sysnative") &&
            DosDeviceOfName(leafName) == DosDevice::None) {
            HostMapping mapping;
            std::string leaf;
            if (HostName(leafName, leaf) && MapThroughOpenFolder(cached.key, std::move(leaf), last, use, mapping)) {
                mapping.volume = cached.volume;
                return mapping;
            }
        }
    }
    WindowsLocation location;
    DWORD parsed = ERROR_SUCCESS;
    if (folderEnd != std::wstring_view::npos)
        ParsePlainFullPath(path, location);
    else
        parsed = PrefixOf(path) == PathPrefix::Literal ? ParseLiteral(path.substr(4), location) : ParseResolved(path, location);
    if (parsed != ERROR_SUCCESS)
        return RefusedMapping(parsed);
    if (location.device != DosDevice::None) {
        HostMapping device = RefusedMapping(location.device == DosDevice::Null ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        device.device = location.device;
        return device;
    }

    HostMapping mapping;
    if (location.drive) {
        mapping.volume = DriveHostFolder(location.drive);
        if (mapping.volume.empty() || !mapping.volume.is_absolute())
            return RefusedMapping(ERROR_PATH_NOT_FOUND);
        mapping.readOnly = DriveIsReadOnly(location.drive, mapping.volume);
        if (mapping.readOnly && access == Access::Change)
            return RefusedMapping(RefuseReadOnlyChange(path));
    } else {
        std::string server, share;
        if (!HostName(location.server, server) || !HostName(location.share, share))
            return RefusedMapping(ERROR_INVALID_NAME);
        mapping.volume = AppendMatching(AppendMatching((MachineRoot() / "unc").string(), server), share);
        if (!mapping.volume.is_absolute())
            return RefusedMapping(ERROR_PATH_NOT_FOUND);
    }

    std::vector<std::string> hostNames(location.names.size());
    bool sysnative = false;
    for (size_t i = 0; i < location.names.size(); ++i) {
        if (!HostName(location.names[i], hostNames[i]))
            return RefusedMapping(ERROR_INVALID_NAME);
        sysnative = sysnative || SameNameNoCase(location.names[i], L"Sysnative");
    }
    // A 32-bit process's Windows\Sysnative depends on more than the text: such paths always take the long way.
    const bool mayKeep = !location.names.empty() && use != FolderUse::Bypass && !sysnative;
    std::string folderKey;
    if (mayKeep) {
        folderKey = OpenFolderKey(mapping.volume, hostNames);
        if (machineRoot)
            t_lastKeptFolder = {machineRoot, std::wstring(path.substr(0, plainFolderLength)), mapping.volume, folderKey};
        if (MapThroughOpenFolder(folderKey, hostNames.back(), last, use, mapping))
            return mapping;
    }

    std::string host = mapping.volume.string();
    std::vector<SeenAs> seen;
    seen.reserve(hostNames.size());
    bool lastMissing = false;
    int lastFolderFd = -1;
    const size_t plain = sysnative ? 0 : PlainLeadingNames(host, hostNames, lastMissing, lastFolderFd);
    const std::unique_ptr<int, void (*)(int*)> closeLastFolder(&lastFolderFd, [](int* fd) {
        if (*fd >= 0)
            ::close(*fd);
    });
    for (size_t i = 0; i < plain; ++i) {
        AppendHostName(host, hostNames[i]);
        seen.push_back(SeenAs::Plain);
    }
    int absent = 0;
    for (size_t i = plain; i < hostNames.size(); ++i) {
        std::string& hostName = hostNames[i];
        // A 32-bit process on 64-bit Windows reaches the real system folder as Windows\Sysnative.
        if (location.drive && SameNameNoCase(location.names[i], L"Sysnative")) {
            const fs::path at(host);
            if (SameNameNoCase(FromUtf8(at.filename().native()), L"Windows") && at.parent_path() == DriveHostFolder(L'C') &&
                MachineSettings::Shared()->IsWow64())
                hostName = "System32";
        }
        // Below a name with no entry in any case there is nothing to match or to lead elsewhere.
        if (absent) {
            AppendHostName(host, hostName);
            seen.push_back(SeenAs::Plain);
            continue;
        }
        SeenAs seenAs = SeenAs::Unknown;
        const bool isLast = i + 1 == hostNames.size();
        host = AppendMatching(host, hostName, &seenAs, lastMissing && isLast, &absent, isLast ? lastFolderFd : -1);
        hostName = LastHostName(host);
        seen.push_back(seenAs);
        if (absent)
            mapping.absent = absent == ENOENT && i + 1 == hostNames.size() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    if (const DWORD outside = CheckStaysInside(mapping.volume, hostNames, seen, last, mapping))
        return RefusedMapping(outside);
    // A link in the last place is left to the path: only a plain name is handed over with its folder.
    if (mayKeep && (use == FolderUse::Keep || use == FolderUse::Create) && seen.back() == SeenAs::Plain) {
        const std::string folderHost = ParentHostPath(host);
        const auto canonical = [&] {
            std::string place = CanonicalVolume(mapping.volume);
            for (size_t i = 0; !place.empty() && i + 1 < hostNames.size(); ++i)
                place = JoinHostPath(place, hostNames[i]);
            return place;
        };
        if (auto folder = KeepOpenFolder(folderKey, folderHost, canonical)) {
            mapping.leaf = LastHostName(host);
            mapping.folder = std::move(folder);
        }
    }
    mapping.noLinkSeen = !mapping.absent && !mapping.linksResolved &&
                         std::all_of(seen.begin(), seen.end(), [](SeenAs s) { return s == SeenAs::Plain; });
    mapping.host = std::move(host);
    return mapping;
}

std::string ToHostPath(std::wstring_view windowsPath) { return MapToHost(windowsPath).host; }

std::string ToHostPathForChange(std::wstring_view windowsPath)
{
    return MapToHost(windowsPath, LastLink::Follow, FolderUse::Reuse, Access::Change).host;
}

} // namespace win32
