// FDI over libgcab. The directory is read and checked here (cabinet_header.h). Stored and MSZIP folders are read
// here block by block (folder_reader.h), each file's bytes going to the caller's handle as they are unpacked, in the
// order libgcab would give. libgcab decompresses LZX folders and files that run across cabinets, reading through the
// caller's callbacks, and hands each file's bytes over before it starts the next file, so that one file at a time is
// held in memory: its bytes are written to the caller's handle, the file is closed through fdintCLOSE_FILE_INFO, and
// only then is the next file offered with fdintCOPY_FILE.
#include "platform/cabinet/fdi.h"

#include "platform/cabinet/cabinet_header.h"
#include "platform/cabinet/cabinet_window.h"
#include "platform/cabinet/continued_files.h"
#include "platform/cabinet/callback_input_stream.h"
#include "platform/cabinet/folder_reader.h"

#include <algorithm>
#include <libgcab.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

struct FdiContext {
    PFNALLOC alloc;
    PFNFREE free;
    PFNOPEN open;
    PFNREAD read;
    PFNWRITE write;
    PFNCLOSE close;
    PFNSEEK seek;
    PERF erf;
};

BOOL FailWith(PERF erf, FDIERROR code)
{
    if (erf) {
        erf->erfOper = code;
        erf->erfType = 0;
        erf->fError = TRUE;
    }
    return FALSE;
}

FDIERROR ErrorOfHeader(cabinet::HeaderResult result)
{
    switch (result) {
    case cabinet::HeaderResult::Ok: return FDIERROR_NONE;
    case cabinet::HeaderResult::NotACabinet: return FDIERROR_NOT_A_CABINET;
    case cabinet::HeaderResult::UnknownVersion: return FDIERROR_UNKNOWN_CABINET_VERSION;
    case cabinet::HeaderResult::ReadFailed: return FDIERROR_EOF;
    default: return FDIERROR_CORRUPT_CABINET;
    }
}

// Up to the window's size a cabinet is held whole.
constexpr uint32_t kCheckedWholeBytes = 256 * 1024;

cabinet::CabinetByteReader ReaderOf(cabinet::CabinetWindow& window)
{
    return [&window](uint32_t offset, void* buffer, uint32_t count) { return window.Read(offset, buffer, count); };
}

// Offers a file of the cabinet to the caller: the handle its data goes to, 0 to skip it, -1 to stop.
INT_PTR NotifyCopy(PFNFDINOTIFY notify, void* user, const cabinet::CabinetFileEntry& entry)
{
    FDINOTIFICATION n{};
    n.pv = user;
    std::string name = entry.name;
    n.psz1 = name.data();
    n.cb = static_cast<LONG>(entry.size);
    n.date = entry.date;
    n.time = entry.time;
    n.attribs = entry.attributes;
    n.iFolder = entry.folder;
    return notify(fdintCOPY_FILE, &n);
}

// Has the caller close a file whose data was written; FDIERROR_NONE when it goes on.
FDIERROR NotifyClose(PFNFDINOTIFY notify, void* user, const cabinet::CabinetFileEntry& entry, INT_PTR handle)
{
    FDINOTIFICATION n{};
    n.pv = user;
    std::string name = entry.name;
    n.psz1 = name.data();
    n.hf = handle;
    n.date = entry.date;
    n.time = entry.time;
    n.attribs = static_cast<USHORT>(entry.attributes & ~_A_EXEC);
    n.cb = (entry.attributes & _A_EXEC) ? 1 : 0;  // run after extraction
    n.iFolder = entry.folder;
    const INT_PTR result = notify(fdintCLOSE_FILE_INFO, &n);
    if (result == TRUE) return FDIERROR_NONE;
    return result == -1 ? FDIERROR_USER_ABORT : FDIERROR_TARGET_FILE;
}

// One FDICopy's walk through the files libgcab decompresses.
class CopySession {
public:
    CopySession(FdiContext& context, PFNFDINOTIFY notify, void* user, GCancellable* cancel)
        : context_(context), notify_(notify), user_(user), cancel_(cancel), empty_(g_bytes_new(nullptr, 0))
    {
    }
    ~CopySession() { g_bytes_unref(empty_); }
    CopySession(const CopySession&) = delete;
    CopySession& operator=(const CopySession&) = delete;

    // Every file is expected before the first is offered.
    void Expect(GCabFile* file, const cabinet::CabinetFileEntry* entry) { entries_.emplace_back(file, entry); }
    void ExpectNoMore()
    {
        std::sort(entries_.begin(), entries_.end(),
                  [](const auto& a, const auto& b) { return std::less<GCabFile*>()(a.first, b.first); });
    }

    // libgcab asks whether to keep a file's bytes: the previous file is finished first, then this one offered.
    gboolean Offer(GCabFile* file)
    {
        if (error_ != FDIERROR_NONE) return FALSE;  // libgcab goes on after a stop; nothing more is offered
        if (!FinishPending()) return Stop();
        auto it = std::lower_bound(entries_.begin(), entries_.end(), file,
                                   [](const auto& expected, GCabFile* f) { return std::less<GCabFile*>()(expected.first, f); });
        if (it == entries_.end() || it->first != file) return Stop(FDIERROR_CORRUPT_CABINET);
        const cabinet::CabinetFileEntry& entry = *it->second;
        const INT_PTR handle = NotifyCopy(notify_, user_, entry);
        if (handle == -1) return Stop(FDIERROR_USER_ABORT);
        if (handle == 0) return FALSE;
        pendingFile_ = file;
        pendingEntry_ = &entry;
        pendingHandle_ = handle;
        return TRUE;
    }

    // Writes the bytes of the file being extracted to its handle and has the caller close it.
    bool FinishPending()
    {
        if (!pendingFile_) return true;
        GCabFile* file = pendingFile_;
        const cabinet::CabinetFileEntry& entry = *pendingEntry_;
        const INT_PTR handle = pendingHandle_;
        pendingFile_ = nullptr;
        GBytes* bytes = gcab_file_get_bytes(file);
        gsize size = 0;
        const auto* data = bytes ? static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size)) : nullptr;
        if (!bytes || size != entry.size) {
            context_.close(handle);
            error_ = FDIERROR_CORRUPT_CABINET;
            return false;
        }
        for (gsize done = 0; done < size;) {
            const UINT chunk = static_cast<UINT>(std::min<gsize>(size - done, 1u << 20));
            if (context_.write(handle, const_cast<uint8_t*>(data + done), chunk) != chunk) {
                context_.close(handle);
                error_ = FDIERROR_TARGET_FILE;
                return false;
            }
            done += chunk;
        }
        gcab_file_set_bytes(file, empty_);  // the file's bytes are not needed any more

        error_ = NotifyClose(notify_, user_, entry, handle);
        return error_ == FDIERROR_NONE;
    }

    // A destination still open after a failure is closed without its close notification.
    void AbandonPending()
    {
        if (pendingFile_) context_.close(pendingHandle_);
        pendingFile_ = nullptr;
    }

    FDIERROR Error() const { return error_; }

private:
    gboolean Stop(FDIERROR error = FDIERROR_NONE)
    {
        if (error != FDIERROR_NONE) error_ = error;
        g_cancellable_cancel(cancel_);
        return FALSE;
    }

    FdiContext& context_;
    PFNFDINOTIFY notify_;
    void* user_;
    GCancellable* cancel_;
    // Sorted by file once all are expected: one pair per file of a large cabinet, held while it is extracted.
    std::vector<std::pair<GCabFile*, const cabinet::CabinetFileEntry*>> entries_;
    GBytes* empty_;  // what every file's bytes are replaced with once written
    GCabFile* pendingFile_ = nullptr;
    const cabinet::CabinetFileEntry* pendingEntry_ = nullptr;
    INT_PTR pendingHandle_ = -1;
    FDIERROR error_ = FDIERROR_NONE;
};

gboolean OfferToSession(GCabFile* file, gpointer session) { return static_cast<CopySession*>(session)->Offer(file); }

FDIERROR ErrorOfLibrary(const GError* error)
{
    if (error && error->domain == GCAB_ERROR && error->code == GCAB_ERROR_NOT_SUPPORTED) return FDIERROR_BAD_COMPR_TYPE;
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return FDIERROR_USER_ABORT;
    return FDIERROR_CORRUPT_CABINET;
}

bool SupportedCompression(uint16_t type)
{
    const uint16_t method = type & 0x000F;
    return method == 0 || method == 1 || method == 3;  // stored, MSZIP, LZX
}

// libgcab reports damaged data as warnings on stderr as well as through its errors: only the errors count here.
void QuietLibraryWarnings()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_log_set_handler("gcab", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
}

// Decompresses the cabinet's folders with libgcab, offering each file to the caller.
FDIERROR ExtractFolders(FdiContext& context, INT_PTR handle, cabinet::CabinetWindow& window,
                        const cabinet::CabinetDirectory& directory, PFNFDINOTIFY notify, void* user)
{
    GInputStream* stream = nullptr;
    if (cabinet::HasContinuedFiles(directory)) {
        // The header's size is read a megabyte at a time: a damaged one (4 GB in a file of 168 bytes) never has
        // more set aside than the file really holds.
        std::vector<uint8_t> bytes;
        const cabinet::CabinetByteReader read = ReaderOf(window);
        for (uint32_t at = 0; at < directory.cabinetSize;) {
            const uint32_t count = std::min<uint32_t>(directory.cabinetSize - at, 1u << 20);
            bytes.resize(size_t(at) + count);
            if (!read(at, bytes.data() + at, count))
                return FDIERROR_CORRUPT_CABINET;
            at += count;
        }
        if (!cabinet::DropContinuedFiles(bytes))
            return FDIERROR_CORRUPT_CABINET;
        GBytes* held = g_bytes_new(bytes.data(), bytes.size());
        stream = g_memory_input_stream_new_from_bytes(held);
        g_bytes_unref(held);
    } else {
        stream = cabinet::NewCallbackInputStream(handle, context.read, context.seek);
    }
    QuietLibraryWarnings();
    GCabCabinet* cab = gcab_cabinet_new();
    GCancellable* cancel = g_cancellable_new();
    CopySession session(context, notify, user, cancel);
    GError* error = nullptr;
    FDIERROR result = FDIERROR_NONE;
    if (!gcab_cabinet_load(cab, stream, nullptr, &error)) {
        result = ErrorOfLibrary(error);
    } else {
        GPtrArray* folders = gcab_cabinet_get_folders(cab);
        if (!folders || folders->len != directory.folders.size()) result = FDIERROR_CORRUPT_CABINET;
        for (guint f = 0; result == FDIERROR_NONE && f < folders->len; ++f) {
            GSList* files = gcab_folder_get_files(static_cast<GCabFolder*>(g_ptr_array_index(folders, f)));
            GSList* next = files;
            for (const auto& entry : directory.files) {
                if (entry.folder != f) continue;
                if (!next) {
                    result = FDIERROR_CORRUPT_CABINET;
                    break;
                }
                session.Expect(static_cast<GCabFile*>(next->data), &entry);
                next = next->next;
            }
            if (next) result = FDIERROR_CORRUPT_CABINET;
            g_slist_free(files);
        }
        session.ExpectNoMore();
        if (result == FDIERROR_NONE) {
            const bool extracted =
                gcab_cabinet_extract(cab, nullptr, OfferToSession, nullptr, &session, cancel, &error);
            if (session.Error() != FDIERROR_NONE)
                result = session.Error();
            else if (!extracted)
                result = ErrorOfLibrary(error);
            else if (!session.FinishPending())
                result = session.Error();
        }
    }
    session.AbandonPending();
    if (error) g_error_free(error);
    g_object_unref(cancel);
    g_object_unref(cab);
    g_object_unref(stream);
    return result;
}

bool AllFoldersReadHere(const cabinet::CabinetDirectory& directory)
{
    for (const auto& folder : directory.folders)
        if (!cabinet::FolderReadHere(folder.compression)) return false;
    return true;
}

// Copies the files of a cabinet whose folders are all read here, in the decompressor's order: folder by folder, each
// folder's files by where their data begins. Each file's bytes go to the caller's handle a block's worth at a time.
FDIERROR CopyFolders(FdiContext& context, cabinet::CabinetWindow& window, const cabinet::CabinetDirectory& directory,
                     bool checked, PFNFDINOTIFY notify, void* user)
{
    std::vector<const cabinet::CabinetFileEntry*> files;
    for (size_t f = 0; f < directory.folders.size(); ++f) {
        files.clear();
        for (const auto& entry : directory.files)
            if (entry.folder == f) files.push_back(&entry);
        std::stable_sort(files.begin(), files.end(),
                         [](const auto* a, const auto* b) { return a->folderOffset < b->folderOffset; });
        cabinet::FolderReader reader(window, directory.cabinetSize, directory.dataReserve, directory.folders[f], checked);
        for (const cabinet::CabinetFileEntry* entry : files) {
            const INT_PTR target = NotifyCopy(notify, user, *entry);
            if (target == -1) return FDIERROR_USER_ABORT;
            if (target == 0) continue;
            bool written = true;
            const bool copied = reader.Copy(entry->folderOffset, entry->size, [&](const uint8_t* bytes, uint32_t count) {
                written = context.write(target, const_cast<uint8_t*>(bytes), count) == count;
                return written;
            });
            if (!copied) {
                context.close(target);
                return written ? FDIERROR_CORRUPT_CABINET : FDIERROR_TARGET_FILE;
            }
            const FDIERROR closed = NotifyClose(notify, user, *entry, target);
            if (closed != FDIERROR_NONE) return closed;
        }
    }
    return FDIERROR_NONE;
}

}  // namespace

extern "C" {

HFDI FDICreate(PFNALLOC pfnalloc, PFNFREE pfnfree, PFNOPEN pfnopen, PFNREAD pfnread, PFNWRITE pfnwrite,
               PFNCLOSE pfnclose, PFNSEEK pfnseek, int, PERF perf)
{
    if (!perf || !pfnalloc || !pfnfree || !pfnopen || !pfnread || !pfnwrite || !pfnclose || !pfnseek) {
        FailWith(perf, FDIERROR_ALLOC_FAIL);
        return nullptr;
    }
    void* memory = pfnalloc(sizeof(FdiContext));
    if (!memory) {
        FailWith(perf, FDIERROR_ALLOC_FAIL);
        return nullptr;
    }
    return new (memory) FdiContext{pfnalloc, pfnfree, pfnopen, pfnread, pfnwrite, pfnclose, pfnseek, perf};
}

BOOL FDIDestroy(HFDI hfdi)
{
    if (!hfdi) return FALSE;
    auto* context = static_cast<FdiContext*>(hfdi);
    PFNFREE release = context->free;
    context->~FdiContext();
    release(context);
    return TRUE;
}

BOOL FDIIsCabinet(HFDI hfdi, INT_PTR hf, PFDICABINETINFO pfdici)
{
    if (!hfdi) return FALSE;
    auto& context = *static_cast<FdiContext*>(hfdi);
    cabinet::CabinetDirectory directory;
    cabinet::CabinetWindow window(hf, context.read, context.seek);
    const auto result = cabinet::ReadCabinetDirectory(ReaderOf(window), directory, false);
    if (result != cabinet::HeaderResult::Ok) return FailWith(context.erf, ErrorOfHeader(result));
    if (pfdici) {
        pfdici->cbCabinet = static_cast<LONG>(directory.cabinetSize);
        pfdici->cFolders = static_cast<USHORT>(directory.folders.size());
        pfdici->cFiles = directory.fileCount;
        pfdici->setID = directory.setId;
        pfdici->iCabinet = directory.cabinetIndex;
        pfdici->fReserve = directory.hasReserve;
        pfdici->hasprev = !directory.previousCabinet.empty() || (directory.flags & 0x0001);
        pfdici->hasnext = !directory.nextCabinet.empty() || (directory.flags & 0x0002);
    }
    return TRUE;
}

BOOL FDICopy(HFDI hfdi, char* pszCabinet, char* pszCabPath, int, PFNFDINOTIFY pfnfdin, PFNFDIDECRYPT, void* pvUser)
{
    if (!hfdi) return FALSE;
    auto& context = *static_cast<FdiContext*>(hfdi);
    if (!pfnfdin || !pszCabinet) return FailWith(context.erf, FDIERROR_CABINET_NOT_FOUND);
    std::string folder = pszCabPath ? pszCabPath : "";
    std::string path = folder + pszCabinet;
    const INT_PTR handle = context.open(path.data(), _O_BINARY | _O_RDONLY, 0x0180);
    if (handle == -1) return FailWith(context.erf, FDIERROR_CABINET_NOT_FOUND);

    cabinet::CabinetDirectory directory;
    // One window serves the directory and the data that follows it: the cabinet is read in its order, once.
    cabinet::CabinetWindow window(handle, context.read, context.seek);
    FDIERROR error = ErrorOfHeader(cabinet::ReadCabinetDirectory(ReaderOf(window), directory, true));
    for (const auto& f : directory.folders)
        if (error == FDIERROR_NONE && !SupportedCompression(f.compression)) error = FDIERROR_BAD_COMPR_TYPE;
    // Stored and MSZIP folders are read here, unless files run across cabinets.
    const bool readHere = AllFoldersReadHere(directory) && !cabinet::HasContinuedFiles(directory);
    // A cabinet that fits in the window is held there whole and checked before any file is offered, so that a
    // damaged one leaves nothing behind; a larger one is checked block by block as the copy reaches each block, so
    // that it is read once, and its caller undoes what came before a damaged block. The library's folders are
    // checked whole first.
    const bool checkedWhole = readHere && directory.cabinetSize <= kCheckedWholeBytes;
    if (error == FDIERROR_NONE && (checkedWhole || !readHere)) {
        if (checkedWhole)
            window.Bytes(0, directory.cabinetSize);  // read at once; a cabinet cut short fails the check
        error = ErrorOfHeader(cabinet::CheckFolderData(ReaderOf(window), directory));
    }

    FDINOTIFICATION n{};
    n.pv = pvUser;
    if (error == FDIERROR_NONE) {
        n.psz1 = directory.nextCabinet.data();
        n.psz2 = directory.nextDisk.data();
        n.psz3 = folder.data();
        n.setID = directory.setId;
        n.iCabinet = directory.cabinetIndex;
        if (pfnfdin(fdintCABINET_INFO, &n) == -1) error = FDIERROR_USER_ABORT;
    }
    // Files begun in an earlier cabinet come first in a cabinet; their data cannot be had here.
    for (const auto& file : directory.files) {
        if (error != FDIERROR_NONE) break;
        if (file.folder != cabinet::kContinuedFromPrevious && file.folder != cabinet::kContinuedPreviousAndNext)
            continue;
        FDINOTIFICATION partial{};
        partial.pv = pvUser;
        std::string name = file.name;
        partial.psz1 = name.data();
        partial.psz2 = directory.previousCabinet.data();
        partial.psz3 = directory.previousDisk.data();
        if (pfnfdin(fdintPARTIAL_FILE, &partial) == -1) error = FDIERROR_USER_ABORT;
    }
    bool anyInFolders = false;
    for (const auto& file : directory.files) anyInFolders |= file.folder < cabinet::kContinuedFromPrevious;
    if (error == FDIERROR_NONE && anyInFolders)
        error = readHere ? CopyFolders(context, window, directory, checkedWhole, pfnfdin, pvUser)
                         : ExtractFolders(context, handle, window, directory, pfnfdin, pvUser);
    // A file that goes on in the next cabinet: offered, but the set is not read on.
    for (const auto& file : directory.files) {
        if (error != FDIERROR_NONE) break;
        if (file.folder != cabinet::kContinuedToNext) continue;
        const INT_PTR target = NotifyCopy(pfnfdin, pvUser, file);
        if (target == -1) {
            error = FDIERROR_USER_ABORT;
        } else if (target != 0) {
            FDINOTIFICATION next{};
            next.pv = pvUser;
            next.psz1 = directory.nextCabinet.data();
            next.psz2 = directory.nextDisk.data();
            next.psz3 = folder.data();
            next.fdie = FDIERROR_NONE;
            pfnfdin(fdintNEXT_CABINET, &next);
            context.close(target);
            error = FDIERROR_CABINET_NOT_FOUND;
        }
    }
    context.close(handle);
    if (error != FDIERROR_NONE) return FailWith(context.erf, error);
    return TRUE;
}

}  // extern "C"
