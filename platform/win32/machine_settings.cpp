/*
 * Keeps a parsed snapshot of the settings file in the machine root and hands it out as a shared,
 * read-only object. Shared() gives the snapshot a hold on the thread already keeps, else asks
 * Look(), which checks an inotify queue, then the file's size and time, and parses only after a
 * change. Save() writes the fields as text that Apply() reads back, then drops the thread's held
 * snapshot and marks the cache invalid. The cache is one per process behind a mutex; the hold
 * state is per thread.
 */
#include "platform/win32/machine_settings.h"

#include "platform/win32/host_path.h"
#include "platform/win32/machine_file.h"
#include "platform/win32/machine_log.h"

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <pthread.h>
#include <vector>

namespace win32 {
namespace {

// Also compared with the names in inotify events, so it must stay a bare file name directly under
// the root.
const char kFileName[] = "machine-settings";

// Empty items are dropped, so "a,,b" gives a and b and an empty value gives an empty list; spaces
// stay part of an item.
std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            items.push_back(item);
    return items;
}

// Nothing is escaped: an item with a comma in it would come back from SplitList as two.
std::string JoinList(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : ",") + item;
    return out;
}

// Base 0 goes by the prefix: 0x409 and 1033 are the same number, while 010 is octal 8. Text that
// does not start with a number throws, which ReadMachineFile logs, and the field keeps the value
// it had.
unsigned long Number(const std::string& text)
{
    return std::stoul(text, nullptr, 0);
}

void Apply(MachineSettings& s, const std::string& key, const std::string& value)
{
    if (key == "majorVersion") s.majorVersion = Number(value);
    else if (key == "minorVersion") s.minorVersion = Number(value);
    else if (key == "buildNumber") s.buildNumber = Number(value);
    else if (key == "platformId") s.platformId = Number(value);
    else if (key == "servicePack") s.servicePack = FromUtf8(value);
    else if (key == "servicePackMajor") s.servicePackMajor = static_cast<WORD>(Number(value));
    else if (key == "servicePackMinor") s.servicePackMinor = static_cast<WORD>(Number(value));
    else if (key == "suiteMask") s.suiteMask = static_cast<WORD>(Number(value));
    else if (key == "productType") s.productType = static_cast<BYTE>(Number(value));
    else if (key == "edition") s.edition = Number(value);
    else if (key == "is64BitOs") s.is64BitOs = Number(value) != 0;
    else if (key == "process32Bit") s.process32Bit = Number(value) != 0;
    else if (key == "systemLocale") s.systemLocale = Number(value);
    else if (key == "userLocale") s.userLocale = Number(value);
    else if (key == "uiLanguage") s.uiLanguage = static_cast<LANGID>(Number(value));
    else if (key == "ansiCodePage") s.ansiCodePage = Number(value);
    else if (key == "oemCodePage") s.oemCodePage = Number(value);
    else if (key == "userName") s.userName = FromUtf8(value);
    else if (key == "computerName") s.computerName = FromUtf8(value);
    else if (key == "userSid") s.userSid = FromUtf8(value);
    else if (key == "sessionUserName") s.sessionUserName = FromUtf8(value);
    else if (key == "isAdmin") s.isAdmin = Number(value) != 0;
    else if (key == "elevated") s.elevated = Number(value) != 0;
    else if (key == "screenWidth") s.screenWidth = static_cast<int>(Number(value));
    else if (key == "screenHeight") s.screenHeight = static_cast<int>(Number(value));
    else if (key == "screenBitsPerPixel") s.screenBitsPerPixel = static_cast<int>(Number(value));
    else if (key == "screenLogPixels") s.screenLogPixels = static_cast<int>(Number(value));
    else if (key == "internetConnected") s.internetConnected = Number(value) != 0;
    else if (key == "internetFlags") s.internetFlags = static_cast<DWORD>(Number(value));
    else if (key == "internetLastError") s.internetLastError = static_cast<DWORD>(Number(value));
    else if (key == "privileges") {
        // The list replaces the default privileges instead of adding to them, so "privileges="
        // leaves none.
        s.privileges.clear();
        for (const auto& p : SplitList(value))
            s.privileges.insert(FromUtf8(p));
    } else if (key == "missingFunctions") {
        const auto items = SplitList(value);
        s.missingFunctions = std::set<std::string>(items.begin(), items.end());
    } else if (key == "unloadRefused") {
        const auto items = SplitList(value);
        s.unloadRefused = std::set<std::string>(items.begin(), items.end());
    } else if (key.size() > 8 && key.compare(0, 6, "drive.") == 0 && key[7] == '.') {
        // For "drive.c.type" the letter is key[6] and the field starts at 8; upper-casing makes c
        // and C one entry, as Drive() looks it up. operator[] adds a default entry at the first
        // field seen, so the order of the fields does not matter.
        DriveSettings& d = s.drives[static_cast<wchar_t>(std::towupper(key[6]))];
        const std::string field = key.substr(8);
        if (field == "type") d.type = Number(value);
        else if (field == "mediaPresent") d.mediaPresent = Number(value) != 0;
        else if (field == "label") d.label = FromUtf8(value);
        else if (field == "serialNumber") d.serialNumber = Number(value);
        else if (field == "fileSystem") d.fileSystem = FromUtf8(value);
        else if (field == "freeBytesOverride") d.freeBytesOverride = std::stoll(value);
        else LogMachineEvent("machine settings: unknown drive field " + key);
    } else {
        LogMachineEvent("machine settings: unknown key " + key);
    }
}

// Starts from the defaults, so a key absent from the file keeps its default and, of repeated keys,
// the last good value wins.
MachineSettings Parse(std::istream& in)
{
    MachineSettings s;
    ReadMachineFile(in, "machine settings", [&s](const std::string& key, const std::string& value) { Apply(s, key, value); });
    return s;
}

// A change to the settings file shows as an inotify event on the machine root, so the common call costs one read
// of an empty queue instead of a path walk and a stat. Without a watch (no root yet, no inotify) every call stats.
struct Cache {
    std::mutex lock;
    std::string path;
    struct timespec modified {};
    off_t size = -1;
    bool present = false;
    bool valid = false;
    int watchFd = -1;           // inotify descriptor watching the folder of `path`; -1: none
    std::string watchedPath;
    std::string rootText;       // the variable's value `root` was found for
    std::string root;
    std::shared_ptr<const MachineSettings> settings;

    void DropWatch()
    {
        if (watchFd >= 0)
            ::close(watchFd);
        watchFd = -1;
        watchedPath.clear();
    }

    // True when nothing that touches the settings file has happened since the watch was set.
    bool QuietSinceLastLook()
    {
        bool quiet = true;
        alignas(struct inotify_event) char buffer[4096];
        for (;;) {
            // The descriptor is non-blocking, so EAGAIN is the normal end: the queue is drained.
            // An interrupted read is repeated, and other errors count as a possible change.
            const ssize_t got = ::read(watchFd, buffer, sizeof buffer);
            if (got <= 0) {
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0 && errno != EAGAIN)
                    quiet = false;
                break;
            }
            // Events for other names, such as machine.log in the same folder, leave the result
            // quiet.
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
                // Events were lost or the watched folder itself went away, so the watch can no
                // longer vouch for the file; the cleared path marks it for dropping after the
                // loop, which still reads the descriptor.
                if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))
                    quiet = false, watchedPath.clear();
                else if (event->len > 0 && std::strcmp(event->name, kFileName) == 0)
                    quiet = false;
            }
        }
        if (watchedPath.empty())
            DropWatch();
        return quiet;
    }

    // Set before the file is read, so a write during the read shows at the next call.
    void Watch(const std::string& folder)
    {
        DropWatch();
        watchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watchFd < 0)
            return;
        // Covers both ways the file changes: edited in place, or replaced by a rename as in
        // WriteMachineFile, which shows as IN_MOVED_TO. IN_ONLYDIR makes the call fail when the
        // path is no directory.
        const uint32_t mask = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
        // Fails while the root does not exist; Look() then finds no watch and tries again at each
        // call.
        if (::inotify_add_watch(watchFd, folder.c_str(), mask) < 0) {
            DropWatch();
            return;
        }
        watchedPath = folder;
    }
};

Cache& TheCache()
{
    // Never freed, so calls during static destruction still find it. The one-time initialisation
    // also registers the fork handler just once.
    static Cache* cache = [] {
        auto* made = new Cache;
        // A forked child shares the parent's inotify queue: reading it would take the parent's events.
        pthread_atfork(nullptr, nullptr, [] {
            Cache& c = TheCache();
            // Another thread of the parent may have held the lock at the fork and does not exist
            // here to release it, so the child builds a new one in place.
            new (&c.lock) std::mutex;
            c.watchFd = -1;  // the descriptor stays the parent's; exec closes it
            c.watchedPath.clear();
            c.valid = false;
        });
        return made;
    }();
    return *cache;
}

// The settings of the current machine root, read again only when the file may have changed.
std::shared_ptr<const MachineSettings> Look()
{
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    // An absolute root named by the variable is the root as written: no path object is built on the common call.
    const char* variable = std::getenv("SETUP_MACHINE_ROOT");
    const bool named = variable && variable[0] == '/';
    if (!named || cache.rootText != variable) {
        cache.rootText = named ? variable : "";
        cache.root = MachineRoot().string();
    }
    const std::string& root = cache.root;
    if (cache.valid && cache.watchFd >= 0 && cache.watchedPath == root && cache.QuietSinceLastLook())
        return cache.settings;
    const std::string path = (std::filesystem::path(root) / kFileName).string();
    // A live watch on this root is kept, even after an event for the file; a new one is set only
    // for another root or when there is none.
    if (cache.watchedPath != root || cache.watchFd < 0)
        cache.Watch(root);
    struct stat st {};
    const bool present = ::stat(path.c_str(), &st) == 0;
    // An event need not mean new contents, so size and modification time to the nanosecond decide;
    // a file still missing counts as unchanged.
    const bool fresh = cache.valid && cache.path == path && cache.present == present &&
                       (!present || (cache.size == st.st_size && cache.modified.tv_sec == st.st_mtim.tv_sec &&
                                     cache.modified.tv_nsec == st.st_mtim.tv_nsec));
    if (!fresh) {
        std::ifstream in(path);
        // A new object each time: callers that still hold the old pointer keep an unchanged
        // snapshot. A missing file gives the defaults.
        cache.settings = std::make_shared<const MachineSettings>(present ? Parse(in) : MachineSettings{});
        cache.path = path;
        cache.present = present;
        cache.size = present ? st.st_size : -1;
        cache.modified = present ? st.st_mtim : timespec{};
        cache.valid = true;
    }
    return cache.settings;
}

// The settings a hold on this thread keeps, taken at the first look inside it: a call that never asks looks not at all.
thread_local bool t_holding = false;
thread_local std::shared_ptr<const MachineSettings> t_held;
thread_local unsigned long t_holdsMade = 0;

} // namespace

// Only the outermost hold starts and ends the holding; a nested one changes nothing, so its end
// leaves the outer hold's snapshot in place.
MachineSettingsHold::MachineSettingsHold() : outermost_(!t_holding)
{
    if (outermost_)
        ++t_holdsMade;
    t_holding = true;
}

MachineSettingsHold::~MachineSettingsHold()
{
    if (outermost_) {
        t_holding = false;
        t_held.reset();
    }
}

unsigned long MachineSettingsHold::Current() { return t_holding ? t_holdsMade : 0; }

// Returns a copy with the gaps filled: an unlisted letter gives the defaults, and a serial number
// of 0 becomes one made from the letter, for C 0x1A2B0000 + 0x43 = 0x1A2B0043.
DriveSettings MachineSettings::Drive(wchar_t letter) const
{
    auto it = drives.find(static_cast<wchar_t>(std::towupper(letter)));
    DriveSettings d = it == drives.end() ? DriveSettings{} : it->second;
    if (d.serialNumber == 0)
        d.serialNumber = 0x1A2B0000u + static_cast<DWORD>(std::towupper(letter));
    return d;
}

// "KERNEL32.DLL" and "CreateFileW" are looked up as "kernel32!CreateFileW". Only the module's case
// is folded; the function name must match exactly.
bool MachineSettings::HasFunction(const std::string& module, const std::string& function) const
{
    std::string m = module;
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (m.size() > 4 && m.compare(m.size() - 4, 4, ".dll") == 0)
        m.resize(m.size() - 4);
    return missingFunctions.count(m + "!" + function) == 0;
}

std::shared_ptr<const MachineSettings> MachineSettings::Shared()
{
    if (t_held)
        return t_held;
    std::shared_ptr<const MachineSettings> found = Look();
    if (t_holding)
        t_held = found;
    return found;
}

MachineSettings MachineSettings::Current() { return *Shared(); }

void MachineSettings::Save() const
{
    std::ostringstream out;
    out << "# The Windows machine this program sees. Edit, or write from a test with MachineSettings::Save.\n";
    // Numbers go out in decimal, 0x409 as 1033, which Number() reads back alike. productType is a
    // BYTE and would print as a character without the cast.
    out << "majorVersion=" << majorVersion << "\nminorVersion=" << minorVersion << "\nbuildNumber=" << buildNumber
        << "\nplatformId=" << platformId << "\nservicePack=" << ToUtf8(servicePack)
        << "\nservicePackMajor=" << servicePackMajor << "\nservicePackMinor=" << servicePackMinor
        << "\nsuiteMask=" << suiteMask << "\nproductType=" << static_cast<int>(productType)
        << "\nedition=" << edition
        << "\nis64BitOs=" << is64BitOs << "\nprocess32Bit=" << process32Bit << "\nsystemLocale=" << systemLocale
        << "\nuserLocale=" << userLocale << "\nuiLanguage=" << uiLanguage << "\nansiCodePage=" << ansiCodePage
        << "\noemCodePage=" << oemCodePage << "\nuserName=" << ToUtf8(userName)
        << "\ncomputerName=" << ToUtf8(computerName) << "\nuserSid=" << ToUtf8(userSid)
        << "\nsessionUserName=" << ToUtf8(sessionUserName) << "\nisAdmin=" << isAdmin << "\nelevated=" << elevated
        << "\nscreenWidth=" << screenWidth << "\nscreenHeight=" << screenHeight
        << "\nscreenBitsPerPixel=" << screenBitsPerPixel << "\nscreenLogPixels=" << screenLogPixels
        << "\ninternetConnected=" << internetConnected << "\ninternetFlags=" << internetFlags
        << "\ninternetLastError=" << internetLastError;
    std::vector<std::string> names;
    for (const auto& p : privileges)
        names.push_back(ToUtf8(p));
    out << "\nprivileges=" << JoinList(names);
    out << "\nmissingFunctions=" << JoinList(std::vector<std::string>(missingFunctions.begin(), missingFunctions.end()));
    out << "\nunloadRefused=" << JoinList(std::vector<std::string>(unloadRefused.begin(), unloadRefused.end()));
    // The prefix carries the line break, so each field gets its own line, such as
    // "drive.C.type=3".
    for (const auto& [letter, d] : drives) {
        const std::string prefix = std::string("\ndrive.") + static_cast<char>(letter) + ".";
        out << prefix << "type=" << d.type << prefix << "mediaPresent=" << d.mediaPresent << prefix
            << "label=" << ToUtf8(d.label) << prefix << "serialNumber=" << d.serialNumber << prefix
            << "fileSystem=" << ToUtf8(d.fileSystem) << prefix << "freeBytesOverride=" << d.freeBytesOverride;
    }
    out << '\n';

    WriteMachineFile(MachineRoot() / kFileName, "machine settings", out.str());
    // Inside a hold, the next Shared() then takes the saved settings and keeps those until the
    // hold ends.
    t_held.reset();
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.valid = false;  // mtime may not move within the clock's resolution
}

} // namespace win32
