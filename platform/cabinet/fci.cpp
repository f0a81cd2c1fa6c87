// FCI over libgcab. Sources are read through the caller's callbacks when they are added and held until the
// cabinet is flushed; libgcab then packs the folders in memory, the cabinet goes to a temporary file from the
// caller and is copied from there into the cabinet file, so that a cabinet only appears whole.
#include "platform/cabinet/fci.h"

#include <libgcab.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

struct FciSourceFile {
    std::string name;
    std::vector<uint8_t> bytes;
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
};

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

void FreeSourceBytes(gpointer bytes) { delete static_cast<std::vector<uint8_t>*>(bytes); }

// The sources' bytes move into libgcab rather than being copied: a cabinet's files are held once.
GCabCabinet* PackCabinet(FciContext& context)
{
    GCabCabinet* cabinet = gcab_cabinet_new();
    for (FciFolder& folder : context.folders) {
        GCabFolder* cabFolder = gcab_folder_new(folder.compression & tcompMASK_TYPE);
        for (FciSourceFile& source : folder.files) {
            auto* owned = new std::vector<uint8_t>(std::move(source.bytes));
            GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), FreeSourceBytes, owned);
            GCabFile* file = gcab_file_new_with_bytes(source.name.c_str(), bytes);
            g_bytes_unref(bytes);
            gcab_file_set_attributes(file, source.attributes);
            GDateTime* dt = DateTimeOfDos(source.date, source.time);
            gcab_file_set_date_time(file, dt);
            g_date_time_unref(dt);
            gcab_folder_add_file(cabFolder, file, FALSE, nullptr, nullptr);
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
                                            pfnclose, pfnseek,   pfndelete, pfnfcigtf, *pccab, pv,     {}};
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
    std::vector<uint8_t> buffer(1u << 16);
    for (;;) {
        const UINT got = context->read(handle, buffer.data(), static_cast<UINT>(buffer.size()), &err, context->pv);
        if (got == static_cast<UINT>(-1)) {
            context->close(handle, &err, context->pv);
            return FciFail(context->erf, FCIERR_READ_SRC, err);
        }
        if (got == 0) break;
        source.bytes.insert(source.bytes.end(), buffer.begin(), buffer.begin() + got);
    }
    context->close(handle, &err, context->pv);
    source.attributes &= (_A_RDONLY | _A_HIDDEN | _A_SYSTEM | _A_ARCH);
    if (fExecute) source.attributes |= _A_EXEC;

    // libgcab writes one folder per cabinet: a folder flush does not split it, and a second compression in
    // the same cabinet is refused rather than silently recompressed.
    if (context->folders.empty()) context->folders.push_back(FciFolder{type, {}});
    if (context->folders.back().compression != type) return FciFail(context->erf, FCIERR_BAD_COMPR_TYPE);
    const ULONG size = static_cast<ULONG>(source.bytes.size());
    context->folders.back().files.push_back(std::move(source));
    if (pfnfcis && pfnfcis(statusFile, size, size, context->pv) == -1) return FciFail(context->erf, FCIERR_USER_ABORT);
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
                                static_cast<LONG>(file.bytes.size()), FALSE, context->pv) == -1)
                return FciFail(context->erf, FCIERR_USER_ABORT);

    context->folders.swap(folders);
    GCabCabinet* cabinet = PackCabinet(*context);
    context->folders.clear();
    GOutputStream* memory = g_memory_output_stream_new_resizable();
    GError* error = nullptr;
    const gboolean packed = gcab_cabinet_write_simple(cabinet, memory, nullptr, nullptr, nullptr, &error);
    g_object_unref(cabinet);
    if (error) g_error_free(error);
    if (!packed || !g_output_stream_close(memory, nullptr, nullptr)) {
        g_object_unref(memory);
        return FciFail(context->erf, FCIERR_MCI_FAIL);
    }
    GBytes* packedBytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(memory));
    g_object_unref(memory);
    gsize cabinetSize = 0;
    const auto* data = static_cast<const uint8_t*>(g_bytes_get_data(packedBytes, &cabinetSize));

    int err = 0;
    char tempName[CB_MAX_CAB_PATH] = {};
    if (!context->tempFile(tempName, sizeof tempName, context->pv)) {
        g_bytes_unref(packedBytes);
        return FciFail(context->erf, FCIERR_TEMP_FILE);
    }
    const INT_PTR temp =
        context->open(tempName, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, 0600, &err, context->pv);
    if (temp == -1) {
        g_bytes_unref(packedBytes);
        return FciFail(context->erf, FCIERR_TEMP_FILE, err);
    }
    const bool tempWritten = WriteAllThrough(*context, temp, data, cabinetSize, err);
    g_bytes_unref(packedBytes);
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
    context->~FciContext();
    release(context);
    return TRUE;
}

}  // extern "C"
