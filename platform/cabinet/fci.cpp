// FCI over libgcab. Sources are read through the caller's callbacks when they are added and spooled, one host
// file each, into a private folder of the temporary folder until the cabinet is flushed; libgcab then packs the
// folders from there into one more spool file, whose bytes go to a temporary file from the caller and are copied
// from there into the cabinet file, so that a cabinet only appears whole. Nothing is held in memory per file.
#include "platform/cabinet/fci.h"

#include "platform/win32/code_page.h"
#include "platform/win32/winerror.h"

#include <libgcab.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

namespace {

struct FciSourceFile {
    std::string name;        // as the caller gave it, for the placed callback
    std::string storedName;  // UTF-8, as libgcab writes it
    std::string spoolPath;   // the bytes as read when the file was added
    ULONG size = 0;
    USHORT date = 0;
    USHORT time = 0;
    USHORT attributes = 0;
};

struct FciFolder {
    TCOMP compression = tcompTYPE_NONE;
    std::vector<FciSourceFile> files;
};

struct FciContext {
    PERF erf;
    PFNFCIFILEPLACED placed;
    PFNFCIALLOC alloc;
    PFNFCIFREE free;
    PFNFCIOPEN open;
    PFNFCIREAD read;
    PFNFCIWRITE write;
    PFNFCICLOSE close;
    PFNFCISEEK seek;
    PFNFCIDELETE remove;
    PFNFCIGETTEMPFILE tempFile;
    CCAB parameters;
    void* pv;
    std::vector<FciFolder> folders;
    std::string spoolFolder;  // made at the first file, removed with the context
    unsigned spooled = 0;
};

// The private spool folder, made on first use; empty when the temporary folder takes none.
const std::string& FciSpoolFolder(FciContext& context)
{
    if (context.spoolFolder.empty()) {
        // Read each time rather than through GLib, which keeps the first value it saw.
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "fci-spool-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            context.spoolFolder = pattern;
    }
    return context.spoolFolder;
}

void RemoveSpool(FciContext& context)
{
    if (context.spoolFolder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(context.spoolFolder, ignored);
    context.spoolFolder.clear();
}

void RemoveSpooledFiles(std::vector<FciFolder>& folders)
{
    for (const FciFolder& folder : folders)
        for (const FciSourceFile& file : folder.files)
            ::unlink(file.spoolPath.c_str());
    folders.clear();
}

bool WriteWhole(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// A new file of the spool folder, open for writing; -1 when none can be made.
int OpenSpoolFile(FciContext& context, std::string& path)
{
    const std::string& folder = FciSpoolFolder(context);
    if (folder.empty()) return -1;
    path = folder + "/" + std::to_string(context.spooled++);
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

BOOL FciFail(PERF erf, FCIERROR code, int type = 0)
{
    if (erf) {
        erf->erfOper = code;
        erf->erfType = type;
        erf->fError = TRUE;
    }
    return FALSE;
}

FciContext* FciOf(HFCI hfci) { return static_cast<FciContext*>(hfci); }

// libgcab flags every name that is not plain ASCII as UTF-8 and writes its bytes as given, so the name must be
// UTF-8: one the caller flags as UTF-8 is taken as it is (and refused when it is not), any other is text in the
// ANSI code page.
bool StoredNameOf(const char* name, USHORT attributes, std::string& stored)
{
    if (attributes & _A_NAME_IS_UTF) {
        stored = name;
        return g_utf8_validate(stored.data(), static_cast<gssize>(stored.size()), nullptr);
    }
    stored = win32::WideToMultiByte(CP_UTF8, win32::MultiByteToWide(CP_ACP, name));
    return true;
}

// The DOS date and time as the cabinet stores them, read back by libgcab field by field.
GDateTime* DateTimeOfDos(USHORT date, USHORT time)
{
    const int year = 1980 + (date >> 9);
    const int month = (date >> 5) & 0x0F;
    const int day = date & 0x1F;
    GDateTime* dt = g_date_time_new_utc(year, month >= 1 && month <= 12 ? month : 1, day >= 1 ? day : 1,
                                        (time >> 11) & 0x1F, (time >> 5) & 0x3F, (time & 0x1F) * 2);
    return dt ? dt : g_date_time_new_utc(1980, 1, 1, 0, 0, 0);
}

// libgcab reads each spooled source as it packs it; adding a file takes its size and time from the spool
// file, so the source's own time and attributes are set after.
GCabCabinet* PackCabinet(const std::vector<FciFolder>& folders)
{
    GCabCabinet* cabinet = gcab_cabinet_new();
    for (const FciFolder& folder : folders) {
        GCabFolder* cabFolder = gcab_folder_new(folder.compression & tcompMASK_TYPE);
        for (const FciSourceFile& source : folder.files) {
            GFile* spool = g_file_new_for_path(source.spoolPath.c_str());
            GCabFile* file = gcab_file_new_with_file(source.storedName.c_str(), spool);
            g_object_unref(spool);
            gcab_folder_add_file(cabFolder, file, FALSE, nullptr, nullptr);
            gcab_file_set_attributes(file, source.attributes);
            GDateTime* dt = DateTimeOfDos(source.date, source.time);
            gcab_file_set_date_time(file, dt);
            g_date_time_unref(dt);
            g_object_unref(file);
        }
        gcab_cabinet_add_folder(cabinet, cabFolder, nullptr);
        g_object_unref(cabFolder);
    }
    return cabinet;
}

bool WriteAllThrough(FciContext& context, INT_PTR handle, const uint8_t* data, size_t size, int& err)
{
    for (size_t done = 0; done < size;) {
        const UINT chunk = static_cast<UINT>(std::min<size_t>(size - done, 1u << 20));
        if (context.write(handle, const_cast<uint8_t*>(data + done), chunk, &err, context.pv) != chunk) return false;
        done += chunk;
    }
    return true;
}

// Copies the temporary file, from its start, into the cabinet file.
bool CopyThrough(FciContext& context, INT_PTR from, INT_PTR to, int& err)
{
    if (context.seek(from, 0, SEEK_SET, &err, context.pv) != 0) return false;
    std::vector<uint8_t> buffer(1u << 20);
    for (;;) {
        const UINT got = context.read(from, buffer.data(), static_cast<UINT>(buffer.size()), &err, context.pv);
        if (got == static_cast<UINT>(-1)) return false;
        if (got == 0) return true;
        if (!WriteAllThrough(context, to, buffer.data(), got, err)) return false;
    }
}

}  // namespace

extern "C" {

HFCI FCICreate(PERF perf, PFNFCIFILEPLACED pfnfiledest, PFNFCIALLOC pfnalloc, PFNFCIFREE pfnfree, PFNFCIOPEN pfnopen,
               PFNFCIREAD pfnread, PFNFCIWRITE pfnwrite, PFNFCICLOSE pfnclose, PFNFCISEEK pfnseek,
               PFNFCIDELETE pfndelete, PFNFCIGETTEMPFILE pfnfcigtf, PCCAB pccab, void* pv)
{
    if (!perf) return nullptr;
    if (!pfnfiledest || !pfnalloc || !pfnfree || !pfnopen || !pfnread || !pfnwrite || !pfnclose || !pfnseek ||
        !pfndelete || !pfnfcigtf || !pccab) {
        FciFail(perf, FCIERR_ALLOC_FAIL);
        return nullptr;
    }
    void* memory = pfnalloc(sizeof(FciContext));
    if (!memory) {
        FciFail(perf, FCIERR_ALLOC_FAIL);
        return nullptr;
    }
    auto* context = new (memory) FciContext{perf,   pfnfiledest, pfnalloc,  pfnfree, pfnopen, pfnread, pfnwrite,
                                            pfnclose, pfnseek,   pfndelete, pfnfcigtf, *pccab, pv,     {},  {}, 0};
    return context;
}

BOOL FCIAddFile(HFCI hfci, char* pszSourceFile, char* pszFileName, BOOL fExecute, PFNFCIGETNEXTCABINET,
                PFNFCISTATUS pfnfcis, PFNFCIGETOPENINFO pfnfcigoi, TCOMP typeCompress)
{
    FciContext* context = FciOf(hfci);
    if (!context) return FALSE;
    const TCOMP type = typeCompress & tcompMASK_TYPE;
    if (type != tcompTYPE_NONE && type != tcompTYPE_MSZIP) return FciFail(context->erf, FCIERR_BAD_COMPR_TYPE);
    if (!context->folders.empty() && context->folders.back().compression != type)
        return FciFail(context->erf, FCIERR_BAD_COMPR_TYPE);
    if (!pszSourceFile || !pszFileName || !*pszFileName || !pfnfcigoi)
        return FciFail(context->erf, FCIERR_OPEN_SRC);

    FciSourceFile source;
    source.name = pszFileName;
    int err = 0;
    const INT_PTR handle =
        pfnfcigoi(pszSourceFile, &source.date, &source.time, &source.attributes, &err, context->pv);
    if (handle == -1) return FciFail(context->erf, FCIERR_OPEN_SRC, err);
    if (!StoredNameOf(pszFileName, source.attributes, source.storedName)) {
        context->close(handle, &err, context->pv);
        return FciFail(context->erf, FCIERR_OPEN_SRC, ERROR_NO_UNICODE_TRANSLATION);
    }
    const int spool = OpenSpoolFile(*context, source.spoolPath);
    if (spool == -1) {
        context->close(handle, &err, context->pv);
        return FciFail(context->erf, FCIERR_TEMP_FILE, errno);
    }
    std::vector<uint8_t> buffer(1u << 16);
    unsigned long long size = 0;
    FCIERROR failure = FCIERR_NONE;
    for (;;) {
        const UINT got = context->read(handle, buffer.data(), static_cast<UINT>(buffer.size()), &err, context->pv);
        if (got == static_cast<UINT>(-1)) {
            failure = FCIERR_READ_SRC;
            break;
        }
        if (got == 0) break;
        size += got;
        if (!WriteWhole(spool, buffer.data(), got)) {
            failure = FCIERR_TEMP_FILE;
            err = errno;
            break;
        }
    }
    context->close(handle, &err, context->pv);
    if (::close(spool) != 0 && failure == FCIERR_NONE) {
        failure = FCIERR_TEMP_FILE;
        err = errno;
    }
    if (failure != FCIERR_NONE) {
        ::unlink(source.spoolPath.c_str());
        return FciFail(context->erf, failure, err);
    }
    source.size = static_cast<ULONG>(size);
    source.attributes &= (_A_RDONLY | _A_HIDDEN | _A_SYSTEM | _A_ARCH);
    if (fExecute) source.attributes |= _A_EXEC;

    // libgcab writes one folder per cabinet: a folder flush does not split it, and a second compression in
    // the same cabinet is refused rather than silently recompressed.
    if (context->folders.empty()) context->folders.push_back(FciFolder{type, {}});
    if (context->folders.back().compression != type) {
        ::unlink(source.spoolPath.c_str());
        return FciFail(context->erf, FCIERR_BAD_COMPR_TYPE);
    }
    context->folders.back().files.push_back(std::move(source));
    const ULONG added = context->folders.back().files.back().size;
    if (pfnfcis && pfnfcis(statusFile, added, added, context->pv) == -1) return FciFail(context->erf, FCIERR_USER_ABORT);
    return TRUE;
}

BOOL FCIFlushFolder(HFCI hfci, PFNFCIGETNEXTCABINET, PFNFCISTATUS pfnfcis)
{
    FciContext* context = FciOf(hfci);
    if (!context) return FALSE;
    if (pfnfcis && pfnfcis(statusFolder, 0, 0, context->pv) == -1) return FciFail(context->erf, FCIERR_USER_ABORT);
    return TRUE;
}

BOOL FCIFlushCabinet(HFCI hfci, BOOL fGetNextCab, PFNFCIGETNEXTCABINET pfnfcignc, PFNFCISTATUS pfnfcis)
{
    FciContext* context = FciOf(hfci);
    if (!context) return FALSE;
    if (context->folders.empty()) return TRUE;
    std::vector<FciFolder> folders;
    folders.swap(context->folders);  // a failed flush drops its files, as a written one does

    for (const FciFolder& folder : folders)
        for (const FciSourceFile& file : folder.files)
            if (context->placed(&context->parameters, const_cast<char*>(file.name.c_str()),
                                static_cast<LONG>(file.size), FALSE, context->pv) == -1) {
                RemoveSpooledFiles(folders);
                return FciFail(context->erf, FCIERR_USER_ABORT);
            }

    // libgcab packs into a spool file of its own; its output stream is a host file, not the caller's.
    std::string packedPath;
    const int packedFd = OpenSpoolFile(*context, packedPath);
    if (packedFd == -1) {
        RemoveSpooledFiles(folders);
        return FciFail(context->erf, FCIERR_TEMP_FILE, errno);
    }
    ::close(packedFd);
    GCabCabinet* cabinet = PackCabinet(folders);
    GFile* packedTarget = g_file_new_for_path(packedPath.c_str());
    // libgcab seeks back to write the headers: the stream must be seekable, so not an appending one.
    GFileOutputStream* packedOut =
        g_file_replace(packedTarget, nullptr, FALSE, G_FILE_CREATE_PRIVATE, nullptr, nullptr);
    g_object_unref(packedTarget);
    GError* error = nullptr;
    gboolean packed = packedOut && gcab_cabinet_write_simple(cabinet, G_OUTPUT_STREAM(packedOut), nullptr, nullptr,
                                                             nullptr, &error);
    g_object_unref(cabinet);
    RemoveSpooledFiles(folders);
    if (error) g_error_free(error);
    if (packedOut) {
        packed = g_output_stream_close(G_OUTPUT_STREAM(packedOut), nullptr, nullptr) && packed;
        g_object_unref(packedOut);
    }
    struct PackedSpool {
        std::string path;
        int fd = -1;
        ~PackedSpool()
        {
            if (fd != -1) ::close(fd);
            ::unlink(path.c_str());
        }
    } packedFile{packedPath, packed ? ::open(packedPath.c_str(), O_RDONLY | O_CLOEXEC) : -1};
    if (packedFile.fd == -1) return FciFail(context->erf, FCIERR_MCI_FAIL);

    int err = 0;
    char tempName[CB_MAX_CAB_PATH] = {};
    if (!context->tempFile(tempName, sizeof tempName, context->pv)) return FciFail(context->erf, FCIERR_TEMP_FILE);
    const INT_PTR temp =
        context->open(tempName, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, 0600, &err, context->pv);
    if (temp == -1) return FciFail(context->erf, FCIERR_TEMP_FILE, err);
    unsigned long long cabinetSize = 0;
    bool tempWritten = true;
    std::vector<uint8_t> buffer(1u << 20);
    for (;;) {
        const ssize_t got = ::read(packedFile.fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            tempWritten = got == 0;
            break;
        }
        if (!WriteAllThrough(*context, temp, buffer.data(), static_cast<size_t>(got), err)) {
            tempWritten = false;
            break;
        }
        cabinetSize += static_cast<unsigned long long>(got);
    }
    if (!tempWritten) {
        context->close(temp, &err, context->pv);
        context->remove(tempName, &err, context->pv);
        return FciFail(context->erf, FCIERR_TEMP_FILE, err);
    }

    std::string cabinetName = std::string(context->parameters.szCabPath) + context->parameters.szCab;
    const INT_PTR cab = context->open(cabinetName.data(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0644, &err,
                                      context->pv);
    if (cab == -1) {
        context->close(temp, &err, context->pv);
        context->remove(tempName, &err, context->pv);
        return FciFail(context->erf, FCIERR_CAB_FILE, err);
    }
    const bool copied = CopyThrough(*context, temp, cab, err);
    const int cabClosed = context->close(cab, &err, context->pv);
    context->close(temp, &err, context->pv);
    context->remove(tempName, &err, context->pv);
    if (!copied || cabClosed == -1) {
        int ignored = 0;
        context->remove(cabinetName.data(), &ignored, context->pv);  // no half-written cabinet is left
        return FciFail(context->erf, FCIERR_CAB_FILE, err);
    }

    if (pfnfcis) pfnfcis(statusCabinet, static_cast<ULONG>(cabinetSize), static_cast<ULONG>(cabinetSize), context->pv);
    if (fGetNextCab) {
        ++context->parameters.iCab;
        if (!pfnfcignc || !pfnfcignc(&context->parameters, static_cast<ULONG>(cabinetSize), context->pv))
            return FciFail(context->erf, FCIERR_USER_ABORT);
    }
    return TRUE;
}

BOOL FCIDestroy(HFCI hfci)
{
    FciContext* context = FciOf(hfci);
    if (!context) return FALSE;
    PFNFCIFREE release = context->free;
    RemoveSpooledFiles(context->folders);
    RemoveSpool(*context);
    context->~FciContext();
    release(context);
    return TRUE;
}

}  // extern "C"
