// The product installer cache of a core part: whether it is kept, the disk space it takes, and the copy with its
// record in the machine's product cache list.
#include "engine/Part.h"
#include "engine/ProductInstallerCache.h"

#include "app/OrlaInstallerApp.h"
#include "engine/Distribution.h"
#include "msi/QVInstallerError.h"
#include "msi/QVProductCacheList.h"
#include "platform/win32/file_attributes.h"
#include "toolbox/CompareWideStringsNoCase.h"
#include "toolbox/CopyFileIgnoreAttribs.h"
#include "toolbox/CreateDirectoryRecurse.h"
#include "toolbox/FileSearch.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/PathTexts.h"

#include <ostream>

namespace {

// A stream built on a null buffer drops what is written to it, so callers can log without first
// checking that the application object exists.
std::wostream& ProductCacheLog(int level)
{
    static std::wostream discard(nullptr);
    COrlaInstallerApp* app = GetOrlaApp();
    return app ? app->GetLog(level, 0) : discard;
}

// An empty folder leaves the relative path as it is, and a folder that already ends in a
// backslash, such as a drive root, gets no second one.
std::wstring CacheJoinedPath(const std::wstring& folder, const std::wstring& relative)
{
    if (folder.empty() || folder.back() == L'\\')
        return folder + relative;
    return folder + L'\\' + relative;
}

// Gives the folder without its closing backslash: "D:\pkg\setup.msi" becomes "D:\pkg", and a bare
// file name becomes an empty string. CacheJoinedPath puts the separator back.
std::wstring CacheParentFolder(const std::wstring& path)
{
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The space a file takes in clusters of the given size; an empty file still takes one on a disk with clusters.
uint64_t ClusterBytes(uint64_t size, uint64_t cluster)
{
    // Subtracting one before the division keeps exact multiples from taking an extra cluster: with
    // 4096, a size of 4096 gives 0 + 1 clusters and 4097 gives 1 + 1, so 8192 bytes. The cluster
    // must not be 0; both size methods of CPart turn 0 into 1, which yields plain byte counts.
    return size == 0 ? (cluster > 1 ? cluster : 0) : ((size - 1) / cluster + 1) * cluster;
}

// The files below a cached copy's folder in whole clusters. Linked folders are not entered (they may lead back up),
// and a nesting deeper than any installer's copy is left uncounted.
uint64_t CachedFolderBytes(const std::wstring& folder, uint64_t cluster, int depth)
{
    if (folder.empty() || depth > 64)
        return 0;
    uint64_t total = 0;
    KovoToolbox::FileSearch search(folder.c_str(), L"*.*");
    while (search.Find(0)) {
        const WIN32_FIND_DATAW& data = search.GetFindData();
        if (search.IsDirectory()) {
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
                total += CachedFolderBytes(search.GetResultPath().GetString(), cluster, depth + 1);
            continue;
        }
        // The high half is widened before the shift, because shifting a 32-bit value by 32 is
        // undefined; a file with high 1 and low 0 counts as 4 GiB.
        total += ClusterBytes((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, cluster);
    }
    return total;
}

}  // namespace

// Walks the names of a path and tracks how deep it stands below the starting folder, without
// looking at the disk. CopyProductInstaller relies on it for a new cache name and for each file
// path, since one that climbs out would write files elsewhere. Empty, rooted and colon-bearing
// paths are refused at once.
bool StaysInsideFolder(const std::wstring& relativePath)
{
    if (relativePath.empty() || relativePath[0] == L'\\' || relativePath[0] == L'/' ||
        relativePath.find(L':') != std::wstring::npos)
        return false;
    int depth = 0;
    size_t start = 0;
    // The bound includes the size itself, so the piece after a closing separator is looked at too;
    // being empty, it changes nothing.
    while (start <= relativePath.size()) {
        size_t end = relativePath.find_first_of(L"\\/", start);
        if (end == std::wstring::npos)
            end = relativePath.size();
        const std::wstring name = relativePath.substr(start, end - start);
        // Windows drops trailing dots and blanks of a name: "..." and ".. " climb as ".." does.
        const size_t kept = name.find_last_not_of(L". ");
        if (kept == std::wstring::npos && name.find(L"..") != std::wstring::npos) {
            // The depth is tested at each step, not at the end: "a\..\b" runs 1, 0, 1 and passes,
            // while "a\..\..\b" falls to -1 and is refused though its last name would bring it
            // back to 0.
            if (--depth < 0)
                return false;
        } else if (kept != std::wstring::npos) {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

// The gate for sizing, related products and copying alike, so the space reported and the copy made
// rest on one answer. Flags 0 and 2 each rule caching out, as does mode 0; modes 1 and 3 leave the
// choice to flag 1; other modes cache when at least one file has attributes of 0.
bool CPart::ShouldCacheProductInstaller()
{
    if (ownedParts.empty() || productId.empty() || cacheAttributes[0] || distribution == nullptr)
        return false;
    const int mode = distribution->GetProductCachingMode();
    if (mode == 0 || cacheAttributes[2])
        return false;
    if (mode == 1 || mode == 3)
        return cacheAttributes[1];
    for (const PartFile& file : partFiles) {
        if (file.attributes == 0)
            return true;
    }
    return false;
}

// Counts the same files CopyProductInstaller copies, those with attributes of 0; a change to one
// filter must be made in the other.
uint64_t CPart::GetProductCacheSize(uint32_t clusterSize)
{
    if (!ShouldCacheProductInstaller())
        return 0;
    const uint64_t cluster = clusterSize == 0 ? 1 : clusterSize;
    uint64_t total = 0;
    for (const PartFile& file : partFiles) {
        if (file.attributes != 0)
            continue;
        // The table keeps sizes in a signed 32-bit column: a file of 2 GiB or more reads negative.
        total += ClusterBytes(static_cast<uint32_t>(file.size), cluster);
    }
    return total;
}

namespace {

// The cache records of the installed products the part replaces (its upgrade covers them); none for a part that
// is not cached itself or whose related products were never read. An unreadable list holds none.
std::vector<const QVProductCacheInfo*> ReplacedCachedProducts(CPart& part, const CPart::RelatedPartList* related)
{
    std::vector<const QVProductCacheInfo*> records;
    if (related == nullptr || related->empty() || !part.ShouldCacheProductInstaller())
        return records;
    QVProductCacheList* list = nullptr;
    try {
        list = QVProductCacheList::Instance();
    } catch (const KovoToolbox::KovoOutput::PrivateException&) {
        KovoToolbox::KovoOutput::DebugPrint(L"Product cache list unreadable: replaced products' copies not counted");
        return records;
    }
    if (list == nullptr)
        return records;
    for (const auto& product : *related) {
        // RelatedPart sets this flag from UpgradeTable::Covers, so a product that merely shares
        // the upgrade code is passed over.
        if (!product->exclusive)
            continue;
        for (int i = 0; i < list->GetCount(); ++i) {
            const QVProductCacheInfo* record = list->GetAt(i);
            if (CompareWideStringsNoCase(record->GetProductCode(), product->productCode) == 0) {
                records.push_back(record);
                // One record per product is enough, and going on could count a folder twice.
                break;
            }
        }
    }
    return records;
}

}  // namespace

// Passes the raw pointer instead of calling GetRelatedParts, which throws before ReadRelatedParts
// has run; here a missing list simply means no.
bool CPart::HasRelatedProductsToUpgrade()
{
    return !ReplacedCachedProducts(*this, relatedParts_.get()).empty();
}

// Measures the files on disk now, where GetProductCacheSize works from the sizes in the part's
// table.
uint64_t CPart::GetRelatedProductsSize(uint32_t clusterSize)
{
    const uint64_t cluster = clusterSize == 0 ? 1 : clusterSize;
    uint64_t total = 0;
    for (const QVProductCacheInfo* record : ReplacedCachedProducts(*this, relatedParts_.get()))
        total += CachedFolderBytes(record->GetFullProductPath(), cluster, 0);
    return total;
}

// Copies first and records last. With a record for the product already in the list, the files go
// to the folder it names; otherwise the target is built from cacheRoot and the part's cache name.
// The failures caught here are logged and not passed on, so the caller gets no result. packagePath
// is a callback so that the path is asked for only once the early exits are passed.
void CopyProductInstaller(CPart& part, const KovoToolbox::StrictPath& cacheRoot,
                          const std::function<std::wstring()>& packagePath)
{
    if (!part.ShouldCacheProductInstaller())
        return;
    QVProductCacheList* list = nullptr;
    try {
        list = QVProductCacheList::Instance();
    } catch (const KovoToolbox::KovoOutput::PrivateException&) {
        list = nullptr;
        KovoToolbox::KovoOutput::HandleCurrentException();
    }
    if (list == nullptr) {
        ProductCacheLog(2) << L"ERROR: Product installer cache of " << part.productName
                           << L": the machine's product cache list cannot be read; nothing cached" << std::flush;
        return;
    }
    const QVProductCacheInfo* existing = list->Find(part.productId.c_str());
    std::wstring userRoot;
    std::wstring target;
    if (existing != nullptr) {
        userRoot = existing->GetUserProductRoot();
        target = existing->GetFullProductPath();
    } else {
        if (cacheRoot.IsEmpty())
            return;
        if (!StaysInsideFolder(part.productCacheName)) {
            ProductCacheLog(2) << L"ERROR: Product installer cache of " << part.productName << L": cache name "
                               << part.productCacheName << L" leaves the cache folder; nothing cached" << std::flush;
            return;
        }
        userRoot = cacheRoot.GetString();
        target = CacheJoinedPath(userRoot, part.productCacheName);
    }
    KovoToolbox::StrictPath source(CacheParentFolder(packagePath()).c_str(), KovoToolbox::kStrictPathDirectory);
    if (!part.corePartClimb.empty())
        source.Append(part.corePartClimb.c_str(), KovoToolbox::kStrictPathDirectory);

    // One bad file does not stop the others, but it clears this flag, which later withholds a new
    // record.
    bool complete = true;
    for (const CPart::PartFile& file : part.partFiles) {
        if (file.attributes != 0)
            continue;
        if (!StaysInsideFolder(file.relativePath)) {
            ProductCacheLog(2) << L"ERROR: Product installer cache of " << part.productName << L": file path "
                               << file.relativePath << L" leaves the cache folder; refused" << std::flush;
            complete = false;
            continue;
        }
        const std::wstring to = CacheJoinedPath(target, file.relativePath);
        const std::wstring from = CacheJoinedPath(source.GetString(), file.relativePath);
        try {
            KovoToolbox::CreateDirectoryRecurse(CacheParentFolder(to).c_str(), nullptr, nullptr);
        } catch (const KovoToolbox::KovoOutput::PrivateException&) {
            KovoToolbox::KovoOutput::HandleCurrentException();  // the copy below fails and says so
        }
        // Tested apart from the copy, so that the log can tell a missing source from a failed
        // copy.
        if (!KovoToolbox::IsFile(from.c_str())) {
            ProductCacheLog(2) << L"ERROR: Product installer cache of " << part.productName << L": missing file "
                               << from << std::flush;
            complete = false;
            continue;
        }
        try {
            KovoToolbox::CopyFileIgnoreAttribs(from.c_str(), to.c_str(), false, nullptr, false);
        } catch (const KovoToolbox::KovoOutput::PrivateException&) {
            const int code = KovoToolbox::KovoOutput::HandleCurrentException();
            ProductCacheLog(2) << L"ERROR: Product installer cache of " << part.productName << L": failed to copy "
                               << from << L" to " << to << L". Error: " << code << std::flush;
            // Cleared before the abort check, so an aborted copy also ends without a new record.
            complete = false;
            if (code == KovoToolbox::ErrorAbortRequested)
                break;
        }
    }
    if (existing != nullptr)
        return;
    // A record would make later maintenance rely on a copy that is not whole.
    if (!complete) {
        ProductCacheLog(2) << L"ERROR: Product installer cache of " << part.productName
                           << L" is incomplete; no record written" << std::flush;
        return;
    }
    // Both the full path and its root are stored, because a later run reads them back from the
    // record and does not consult cacheRoot.
    const QVProductCacheInfo record(part.productId.c_str(), part.productCode.c_str(), target.c_str(), userRoot.c_str(), 1);
    try {
        list->AddOrReplace(record, true);
    } catch (const QVInstallerError::IInstallerError& error) {
        ProductCacheLog(2) << L"ERROR: Product installer cache of " << part.productName << L" could not be recorded: "
                           << error.GetMessage() << std::flush;
    } catch (const KovoToolbox::KovoOutput::PrivateException&) {
        const int code = KovoToolbox::KovoOutput::HandleCurrentException();
        ProductCacheLog(2) << L"ERROR: Product installer cache of " << part.productName
                           << L" could not be recorded. Error: " << code << std::flush;
    }
}

void CPart::CacheProductInstaller(const KovoToolbox::StrictPath& cacheRoot)
{
    CopyProductInstaller(*this, cacheRoot, [this] {
        std::wstring path;
        GetPackagePath(path);
        return path;
    });
}
