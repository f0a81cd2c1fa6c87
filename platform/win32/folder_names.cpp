#include "platform/win32/folder_names.h"

#include "platform/win32/file_state.h"
#include "platform/win32/folder_times.h"
#include "platform/win32/host_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace win32 {

namespace {

// Tables for more folders than this are dropped all at once; an install touches a handful.
const size_t kMaxFolderTables = 256;
// A folder changed this recently may change again within the same clock tick without its times moving, so a
// listing read that soon is used once and read again on the next lookup, unless its file system moves the times of
// every change after a look at them.
const long kRacyNanoseconds = 50 * 1000 * 1000;
// Our own change updates a table only when a look found the table current this shortly before: the change's new
// times hide any other change made since that look.
const long kOwnChangeNanoseconds = 10 * 1000 * 1000;

struct FolderStamp {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified {}, changed {};
};

bool SameStamp(const FolderStamp& a, const FolderStamp& b)
{
    return a.device == b.device && a.inode == b.inode && SameTime(a.modified, b.modified) &&
           SameTime(a.changed, b.changed);
}

// The folder's stamp, through its open descriptor when there is one.
bool StampFolder(const std::string& folder, FolderStamp& stamp, int folderFd = -1)
{
    struct stat st {};
    if ((folderFd >= 0 ? ::fstat(folderFd, &st) : ::stat(folder.c_str(), &st)) != 0 || !S_ISDIR(st.st_mode))
        return false;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    return true;
}

long long Nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

long long LatestChange(const FolderStamp& stamp)
{
    return std::max(Nanoseconds(stamp.modified), Nanoseconds(stamp.changed));
}

long long NowNanoseconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

bool ChangedJustNow(const FolderStamp& stamp) { return NowNanoseconds() - LatestChange(stamp) < kRacyNanoseconds; }

struct FolderTable {
    FolderStamp stamp;
    bool trusted = false;       // false: read while the folder was still changing, so read again before use
    // Our own change is noted without stamping the folder again: the next look, which stamps it anyway, takes its
    // times as ours when they are no later than the moment the change was noted.
    bool stampPending = false;
    long long pendingSince = 0;
    long long confirmedAt = 0;   // the clock just before the stamp of the last look that found the table current
    bool foldCollisions = false; // two entries fold alike, so one name's removal cannot simply drop the key
    std::unordered_map<std::wstring, std::string> byFolded;  // the first entry listed for each folded name
};

std::mutex& TablesLock()
{
    static std::mutex lock;
    return lock;
}

std::unordered_map<std::string, FolderTable>& Tables()
{
    static std::unordered_map<std::string, FolderTable> tables;
    return tables;
}

// Whether the table still speaks for the folder as stamped `now` (the clock read `looked` just before); a change of
// ours still unstamped is taken here.
bool TableCurrent(FolderTable& table, const FolderStamp& now, long long looked)
{
    if (!table.stampPending) {
        if (!SameStamp(table.stamp, now))
            return false;
    } else {
        if (now.device != table.stamp.device || now.inode != table.stamp.inode || LatestChange(now) > table.pendingSince)
            return false;
        table.stamp = now;
        table.stampPending = false;
    }
    table.confirmedAt = looked;
    return true;
}

bool ReadFolderTable(const std::string& folder, const FolderStamp& stamp, long long looked, FolderTable& table,
                     int folderFd)
{
    DIR* dir = nullptr;
    if (folderFd >= 0) {
        const int listing = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!dir && listing >= 0)
            ::close(listing);
    } else {
        dir = ::opendir(folder.c_str());
    }
    if (!dir)
        return false;
    table = FolderTable();
    table.stamp = stamp;
    table.confirmedAt = looked;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (!table.byFolded.emplace(FoldName(FromUtf8(name)), name).second)
            table.foldCollisions = true;
    }
    ::closedir(dir);
    table.trusted = !ChangedJustNow(stamp) || ChangeTimesMoveAfterEachLook(stamp.device);
    return true;
}

// The folder part and the last name of a host path; false when there is no folder part.
bool SplitHostPath(const std::string& hostPath, std::string& folder, std::string& name)
{
    const size_t slash = hostPath.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == hostPath.size())
        return false;
    folder = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
    name = hostPath.substr(slash + 1);
    return true;
}

} // namespace

std::string MatchNameNoCase(const std::string& folder, const std::string& name, int folderFd)
{
    const long long looked = NowNanoseconds();
    FolderStamp stamp;
    if (!StampFolder(folder, stamp, folderFd))
        return {};
    const std::wstring folded = FoldName(FromUtf8(name));
    std::lock_guard<std::mutex> guard(TablesLock());
    auto& tables = Tables();
    auto found = tables.find(folder);
    if (found == tables.end() || !found->second.trusted || !TableCurrent(found->second, stamp, looked)) {
        FolderTable fresh;
        if (!ReadFolderTable(folder, stamp, looked, fresh, folderFd)) {
            if (found != tables.end())
                tables.erase(found);
            return {};
        }
        if (found == tables.end() && tables.size() >= kMaxFolderTables)
            tables.clear();
        found = tables.insert_or_assign(folder, std::move(fresh)).first;
    }
    const auto match = found->second.byFolded.find(folded);
    return match == found->second.byFolded.end() ? std::string() : match->second;
}

NameInTable LookUpNameInTable(const std::string& folder, int folderFd, const std::string& name, std::string& entry)
{
    const long long looked = NowNanoseconds();
    FolderStamp stamp;
    if (!StampFolder(folder, stamp, folderFd))
        return NameInTable::Unknown;
    std::lock_guard<std::mutex> guard(TablesLock());
    const auto found = Tables().find(folder);
    if (found == Tables().end() || !found->second.trusted || found->second.foldCollisions ||
        !TableCurrent(found->second, stamp, looked))
        return NameInTable::Unknown;
    const auto match = found->second.byFolded.find(FoldName(FromUtf8(name)));
    if (match == found->second.byFolded.end())
        return NameInTable::Missing;
    entry = match->second;
    return NameInTable::Present;
}

void NoteHostNameAdded(const std::string& hostPath)
{
    std::string folder, name;
    if (!SplitHostPath(hostPath, folder, name))
        return;
    const long long noted = NowNanoseconds();
    std::lock_guard<std::mutex> guard(TablesLock());
    auto& tables = Tables();
    const auto found = tables.find(folder);
    if (found == tables.end())
        return;
    // Our own change is trusted even in the tick it happened in: an install fills a folder faster than the clock
    // moves. Another process's create between the look just before and the change can then go unseen here, which
    // costs at most a second name differing only in case, never a path the containment check has not seen.
    FolderTable& table = found->second;
    if (noted - table.confirmedAt > kOwnChangeNanoseconds) {
        tables.erase(found);
        return;
    }
    const auto entry = table.byFolded.emplace(FoldName(FromUtf8(name)), name).first;
    if (entry->second != name)
        table.foldCollisions = true;
    table.stampPending = true;
    table.pendingSince = noted;
    table.trusted = true;
}

void NoteHostNameRemoved(const std::string& hostPath)
{
    std::string folder, name;
    if (!SplitHostPath(hostPath, folder, name))
        return;
    const long long noted = NowNanoseconds();
    std::lock_guard<std::mutex> guard(TablesLock());
    auto& tables = Tables();
    const auto found = tables.find(folder);
    if (found == tables.end())
        return;
    FolderTable& table = found->second;
    FolderStamp stamp;
    if (table.foldCollisions || noted - table.confirmedAt > kOwnChangeNanoseconds || !StampFolder(folder, stamp)) {
        tables.erase(found);
        return;
    }
    const auto entry = table.byFolded.find(FoldName(FromUtf8(name)));
    if (entry != table.byFolded.end() && entry->second == name)
        table.byFolded.erase(entry);
    table.stamp = stamp;
    table.stampPending = false;
    table.confirmedAt = noted;
    table.trusted = true;
}

} // namespace win32
