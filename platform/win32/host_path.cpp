#include "platform/win32/host_path.h"

#include "platform/win32/case_compare.h"
#include "platform/win32/file_state.h"

#include "platform/win32/machine_settings.h"
#include "platform/win32/utf16_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <optional>
#include <unistd.h>
#include <ctime>
#include <cwctype>
#include <fstream>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace win32 {
namespace fs = std::filesystem;

namespace {

fs::path HomeDataFolder()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return fs::path(xdg);
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".local" / "share";
}

} // namespace

namespace {

// Where a machine root setting puts the machine: the root, drive C:'s folder and the drive table's file.
struct MachinePlaces {
    std::string setting;
    fs::path root;
    fs::path driveC;
    fs::path driveCNormal;
    std::string driveTable;
};

void PlaceMachineAt(MachinePlaces& places, fs::path root)
{
    places.driveC = root / "drive_c";
    places.driveCNormal = places.driveC.lexically_normal();
    places.driveTable = (root / "drives").string();
    places.root = std::move(root);
}

// Every path the program names goes through these folders; building them anew cost more than the rest of a
// mapping. An absolute root is kept per thread for the text of its setting; any other is worked out each time.
const MachinePlaces& CurrentPlaces()
{
    const char* variable = std::getenv("SETUP_MACHINE_ROOT");
    if (variable && *variable == '/') {
        thread_local MachinePlaces absolute;
        if (absolute.root.empty() || absolute.setting != variable) {
            absolute.setting = variable;
            PlaceMachineAt(absolute, fs::path(variable));
        }
        return absolute;
    }
    thread_local MachinePlaces other;
    const fs::path root = variable && *variable ? fs::path(variable) : HomeDataFolder() / "setup-machine";
    if (root.is_absolute()) {
        PlaceMachineAt(other, root);
        return other;
    }
    // A relative root is taken against the host directory it was first seen in: changing the current
    // directory must not move the machine, its drives and its registry.
    static std::mutex lock;
    static std::string seenText;
    static fs::path seenAbsolute;
    fs::path absolute;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (root.string() != seenText || seenAbsolute.empty()) {
            std::error_code ec;
            seenText = root.string();
            seenAbsolute = fs::absolute(root, ec).lexically_normal();
        }
        absolute = seenAbsolute;
    }
    PlaceMachineAt(other, std::move(absolute));
    return other;
}

// A line of the drive table: "D=folder", or "D+=folder" for a folder outside the root that the machine's owner
// lets it change. The letter is kept as written and folded at each look-up, as the table was read before.
struct DriveLine {
    unsigned char letter;
    bool changeable;
    fs::path folder;
};

using DriveLines = std::vector<DriveLine>;

DriveLines ReadDriveLines(const std::string& file)
{
    DriveLines lines;
    std::ifstream table(file);
    std::string line;
    while (std::getline(table, line)) {
        const size_t equals = line.size() > 2 && line[1] == '+' ? 2 : 1;
        if (line.size() > equals + 1 && line[equals] == '=')
            lines.push_back({static_cast<unsigned char>(line[0]), equals == 2, fs::path(line.substr(equals + 1))});
    }
    return lines;
}

// The table as last read, with what the host said of its file just before: while a look at the file shows the
// same file, size and times, the table stands. A file changed within the last second is read at every look, since
// another change in the same tick of the file system's clock would leave its times as they were.
struct KeptDriveTable {
    std::string file;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};
    timespec changed {};
    std::shared_ptr<const DriveLines> lines;
};

bool SettledBefore(const timespec& time, const timespec& now)
{
    return time.tv_sec < now.tv_sec - 1 || (time.tv_sec == now.tv_sec - 1 && time.tv_nsec <= now.tv_nsec);
}

std::shared_ptr<const DriveLines> LookAtDriveLines()
{
    static const auto none = std::make_shared<const DriveLines>();
    const std::string& file = CurrentPlaces().driveTable;
    struct stat now {};
    if (::stat(file.c_str(), &now) != 0)
        return none;
    static std::mutex lock;
    static KeptDriveTable kept;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (kept.lines && kept.file == file && kept.device == now.st_dev && kept.inode == now.st_ino &&
            kept.size == now.st_size && SameTime(kept.modified, now.st_mtim) && SameTime(kept.changed, now.st_ctim))
            return kept.lines;
    }
    auto lines = std::make_shared<const DriveLines>(ReadDriveLines(file));
    timespec clock {};
    ::clock_gettime(CLOCK_REALTIME, &clock);
    if (S_ISREG(now.st_mode) && SettledBefore(now.st_mtim, clock) && SettledBefore(now.st_ctim, clock)) {
        std::lock_guard<std::mutex> guard(lock);
        kept = {file, now.st_dev, now.st_ino, now.st_size, now.st_mtim, now.st_ctim, lines};
    }
    return lines;
}

// The table as a look at it now finds it; within one hold of the machine's settings, as the hold's first look found it.
std::shared_ptr<const DriveLines> CurrentDriveLines()
{
    struct HeldTable {
        unsigned long hold = 0;
        std::string file;
        std::shared_ptr<const DriveLines> lines;
    };
    thread_local HeldTable held;
    const unsigned long hold = MachineSettingsHold::Current();
    if (hold && held.hold == hold && held.file == CurrentPlaces().driveTable)
        return held.lines;
    std::shared_ptr<const DriveLines> lines = LookAtDriveLines();
    if (hold)
        held = {hold, CurrentPlaces().driveTable, lines};
    return lines;
}

// The folder of a letter other than C: and Z:, the first line of a letter counting; null when it has none.
const fs::path* TableFolder(const DriveLines& lines, wchar_t upper)
{
    for (const DriveLine& line : lines)
        if (static_cast<wchar_t>(std::towupper(line.letter)) == upper)
            return &line.folder;
    return nullptr;
}

} // namespace

fs::path MachineRoot() { return CurrentPlaces().root; }

fs::path DriveHostFolder(wchar_t letter)
{
    const wchar_t upper = static_cast<wchar_t>(std::towupper(letter));
    if (upper < L'A' || upper > L'Z')
        return {};
    if (upper == L'C')
        return CurrentPlaces().driveC;
    if (upper == L'Z')
        return fs::path("/");
    const auto lines = CurrentDriveLines();
    const fs::path* folder = TableFolder(*lines, upper);
    return folder ? *folder : fs::path();
}

bool DriveOwnerLetsChange(wchar_t letter)
{
    const auto lines = CurrentDriveLines();
    for (const DriveLine& line : *lines)
        if (line.changeable && std::towupper(line.letter) == std::towupper(letter))
            return true;
    return false;
}

std::wstring FromHostPath(const fs::path& hostPath)
{
    std::error_code ec;
    const fs::path absolute =
        hostPath.is_absolute() ? hostPath.lexically_normal() : fs::absolute(hostPath, ec).lexically_normal();
    const std::string& text = absolute.native();
    auto underFolder = [&](const fs::path& folder, const fs::path& normalFolder, wchar_t letter) -> std::wstring {
        if (folder.empty() || folder == "/")
            return {};
        // A path whose text does not begin with the folder's lies elsewhere: no need to compare name by name.
        std::string_view folderText = normalFolder.native();
        if (folderText.size() > 1 && folderText.back() == '/')
            folderText.remove_suffix(1);
        if (text.compare(0, folderText.size(), folderText) != 0 ||
            (text.size() > folderText.size() && text[folderText.size()] != '/'))
            return {};
        const fs::path rel = absolute.lexically_relative(normalFolder);
        if (rel.empty() || *rel.begin() == "..")
            return {};
        std::wstring out{letter, L':', L'\\'};
        if (rel != ".") {
            // Host names need not be UTF-8: a byte that is no character becomes U+FFFD, where wstring() would throw.
            std::wstring tail = FromUtf8(rel.native());
            for (wchar_t& c : tail)
                if (c == L'/')
                    c = L'\\';
            out += tail;
        }
        return out;
    };
    const MachinePlaces& places = CurrentPlaces();
    const auto lines = CurrentDriveLines();
    for (wchar_t letter = L'A'; letter <= L'Y'; ++letter) {
        const fs::path* folder = letter == L'C' ? &places.driveC : TableFolder(*lines, letter);
        if (!folder || folder->empty())
            continue;
        fs::path tableNormal;
        const fs::path& normal = letter == L'C' ? places.driveCNormal : (tableNormal = folder->lexically_normal());
        if (std::wstring mapped = underFolder(*folder, normal, letter); !mapped.empty())
            return mapped;
    }
    std::wstring tail = FromUtf8(absolute.native());
    for (wchar_t& c : tail)
        if (c == L'/')
            c = L'\\';
    return L"Z:" + tail;
}

std::string ToUtf8(std::wstring_view text) { return ToUtf8(text, nullptr); }
std::wstring FromUtf8(std::string_view text) { return FromUtf8(text, nullptr); }

wchar_t FoldChar(wchar_t c) { return ToUpper(c); }

std::wstring FoldName(std::wstring_view name)
{
    std::wstring out(name);
    for (wchar_t& c : out)
        c = FoldChar(c);
    return out;
}

bool SameNameNoCase(std::wstring_view a, std::wstring_view b) { return EqualsNoCase(a, b); }

std::wstring KnownFolderPath(KnownFolder folder)
{
    const std::shared_ptr<const MachineSettings> settings = MachineSettings::Shared();
    const MachineSettings& s = *settings;
    const std::wstring profile = L"C:\\Users\\" + s.userName;
    const std::wstring programFiles64 = L"C:\\Program Files";
    const std::wstring programFilesX86 = L"C:\\Program Files (x86)";
    const std::wstring programFiles = s.IsWow64() ? programFilesX86 : programFiles64;
    switch (folder) {
    case KnownFolder::Windows: return L"C:\\Windows";
    case KnownFolder::System: return L"C:\\Windows\\System32";
    case KnownFolder::SystemWow64: return s.is64BitOs ? L"C:\\Windows\\SysWOW64" : L"";
    case KnownFolder::WindowsTemp: return L"C:\\Windows\\Temp";
    case KnownFolder::ProgramFiles: return programFiles;
    case KnownFolder::ProgramFilesX86: return s.is64BitOs ? programFilesX86 : L"";
    case KnownFolder::ProgramFiles64: return s.is64BitOs ? programFiles64 : L"";
    case KnownFolder::CommonFiles: return programFiles + L"\\Common Files";
    case KnownFolder::ProgramData: return L"C:\\ProgramData";
    case KnownFolder::UserProfile: return profile;
    case KnownFolder::RoamingAppData: return profile + L"\\AppData\\Roaming";
    case KnownFolder::LocalAppData: return profile + L"\\AppData\\Local";
    case KnownFolder::UserTemp: return profile + L"\\AppData\\Local\\Temp";
    case KnownFolder::Public: return L"C:\\Users\\Public";
    }
    return {};
}

namespace {

// The components of a folder on C:, or nothing when the path is elsewhere or holds a name the mapping would
// change (a dot or space at its end, "." or "..", a character a host name cannot carry).
std::optional<std::vector<std::string>> NamesOnDriveC(std::wstring_view windowsPath)
{
    if (windowsPath.size() < 4 || (windowsPath[0] != L'C' && windowsPath[0] != L'c') || windowsPath.substr(1, 2) != L":\\")
        return std::nullopt;
    std::vector<std::string> names;
    size_t at = 3;
    while (at <= windowsPath.size()) {
        const size_t end = std::min(windowsPath.find(L'\\', at), windowsPath.size());
        const std::wstring_view name = windowsPath.substr(at, end - at);
        if (name.empty() || name == L"." || name == L".." || name.back() == L'.' || name.back() == L' ' ||
            name.find_first_of(std::wstring_view(L"/\0", 2)) != std::wstring_view::npos)
            return std::nullopt;
        names.push_back(ToUtf8(name));
        at = end + 1;
    }
    return names;
}

// A drive C: with nothing in it yet (a new machine) gets its folders made directly, each below an open descriptor
// of its parent that no link led to: nothing there can match a name in another case or lead elsewhere, so the
// mapping's search of each folder is not needed. False, having perhaps made some, when the drive is not empty or
// a step fails: the caller then maps and makes each folder as on any machine.
bool MakeFoldersOnEmptyDrive(const fs::path& driveC, const std::vector<std::wstring>& windowsPaths)
{
    std::vector<std::vector<std::string>> all;
    for (const std::wstring& path : windowsPaths) {
        auto names = NamesOnDriveC(path);
        if (!names)
            return false;
        all.push_back(std::move(*names));
    }
    const int drive = ::open(driveC.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (drive < 0)
        return false;
    bool empty = false;
    if (DIR* listing = ::fdopendir(::dup(drive))) {
        empty = true;
        while (const dirent* entry = ::readdir(listing))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                empty = false;
                break;
            }
        ::closedir(listing);
    }
    // Only a folder with folders to make below it needs a descriptor; one this run made itself needs no check.
    std::set<std::string> parents;
    for (const auto& names : all) {
        std::string key;
        for (size_t n = 0; n + 1 < names.size(); ++n)
            parents.insert(key += '/' + names[n]);
    }
    std::map<std::string, int> made{{std::string(), drive}};  // a folder's path below C: and its descriptor
    std::set<std::string> madeLeaves;
    bool done = empty;
    for (size_t i = 0; done && i < all.size(); ++i) {
        std::string key;
        int parent = drive;
        for (const std::string& name : all[i]) {
            key += '/' + name;
            if (auto it = made.find(key); it != made.end()) {
                parent = it->second;
                continue;
            }
            if (madeLeaves.count(key))
                continue;
            const bool created = ::mkdirat(parent, name.c_str(), 0777) == 0;
            if (!created && errno != EEXIST) {
                done = false;
                break;
            }
            if (created && !parents.count(key)) {
                madeLeaves.insert(key);
                continue;
            }
            const int folder = ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (folder < 0) {
                done = false;
                break;
            }
            made.emplace(key, folder);
            parent = folder;
        }
    }
    for (const auto& [key, fd] : made)
        ::close(fd);
    return done;
}

// The known folders and the shell's folders every Windows has, as this machine places them.
std::vector<std::wstring> StandardFolders()
{
    static const KnownFolder all[] = {
        KnownFolder::System, KnownFolder::SystemWow64, KnownFolder::WindowsTemp, KnownFolder::ProgramFiles64,
        KnownFolder::ProgramFilesX86, KnownFolder::ProgramFiles, KnownFolder::CommonFiles, KnownFolder::ProgramData,
        KnownFolder::RoamingAppData, KnownFolder::UserTemp, KnownFolder::Public,
    };
    // The shell's folders every Windows has: a package names them as its own, and its removal must leave them.
    static const std::pair<KnownFolder, const wchar_t*> shell[] = {
        {KnownFolder::ProgramFiles64, L"Common Files"},
        {KnownFolder::Windows, L"Fonts"},
        {KnownFolder::Public, L"Desktop"},
        {KnownFolder::Public, L"Documents"},
        {KnownFolder::UserProfile, L"Desktop"},
        {KnownFolder::UserProfile, L"Documents"},
        {KnownFolder::UserProfile, L"Favorites"},
        {KnownFolder::RoamingAppData, L"Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
        {KnownFolder::RoamingAppData, L"Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools"},
        {KnownFolder::RoamingAppData, L"Microsoft\\Windows\\Templates"},
        {KnownFolder::ProgramData, L"Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
        {KnownFolder::ProgramData, L"Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools"},
        {KnownFolder::ProgramData, L"Microsoft\\Windows\\Templates"},
    };
    const MachineSettingsHold oneLook;
    std::vector<std::wstring> folders;
    for (KnownFolder folder : all)
        if (std::wstring windowsPath = KnownFolderPath(folder); !windowsPath.empty())
            folders.push_back(std::move(windowsPath));
    for (const auto& [folder, below] : shell)
        if (const std::wstring base = KnownFolderPath(folder); !base.empty())
            folders.push_back(base + L"\\" + below);
    return folders;
}

} // namespace

bool IsStandardFolder(std::wstring_view windowsPath)
{
    while (!windowsPath.empty() && windowsPath.back() == L'\\')
        windowsPath.remove_suffix(1);
    if (windowsPath.size() <= 2)
        return true;  // a drive's root
    const std::wstring folded = FoldName(windowsPath);
    for (const std::wstring& standard : StandardFolders()) {
        const std::wstring known = FoldName(standard);
        if (known == folded || (known.size() > folded.size() && known.compare(0, folded.size(), folded) == 0 && known[folded.size()] == L'\\'))
            return true;
    }
    return false;
}

void EnsureMachineLayout()
{
    std::vector<std::wstring> folders = StandardFolders();
    std::error_code ec;
    const fs::path driveC = MachineRoot() / "drive_c";
    fs::create_directories(driveC, ec);
    if (MakeFoldersOnEmptyDrive(driveC, folders))
        return;
    for (const std::wstring& windowsPath : folders) {
        const std::string host = ToHostPath(windowsPath);
        if (!host.empty())
            fs::create_directories(host, ec);
    }
}

} // namespace win32
