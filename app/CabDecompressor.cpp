// Cabinets unpacked through FDI: keys for the library, handle blocks of three kinds, default file callbacks.
#include "app/CabDecompressor.h"

#include "app/CabCallbackGroups.h"
#include "app/CabCompressor.h"
#include "app/CabWindowsFiles.h"
#include "app/TlsMapClass.h"

#include "platform/win32/clock.h"
#include "platform/win32/code_page.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace {

// What the library holds as a file handle.
struct CabFileHandle {
    int kind;  // 0 the cabinet, 1 a temporary file, 2 an extracted file
    INT_PTR file;
    std::wstring path;
    bool chosen = false;  // a choose callback set the time and attributes below
    bool fresh = false;   // made new by the default open: it reads as "archive" and nothing else
    FILETIME lastWrite{};
    DWORD attributes = 0;
};

constexpr DWORD kInvalidBlock = 9;  // ERROR_INVALID_BLOCK: a handle the library never had

// The decompressor of the calling thread: the library's callbacks carry no context of their own.
TlsMapClass<CabDecompressor*> decompressorSlots;
CabDecompressor*& CurrentDecompressorSlot() { return decompressorSlots.GetCurrentThreadSlot(); }

int CloseWindowsFileWithTime(INT_PTR file, const wchar_t* path, const FILETIME* lastWrite, DWORD attributes, DWORD* error)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(file);
    if (lastWrite && !SetFileTime(handle, nullptr, nullptr, lastWrite)) {
        *error = GetLastError();
        CloseHandle(handle);
        return -1;
    }
    // A file that reads so already (every new file reads as archive) is not looked up by name again: that mapping
    // and its system calls were near half of a small file's extraction.
    const bool alreadySo = attributes && win32::AttributesOfOpenFile(handle) == attributes;
    if (!CloseHandle(handle)) {
        *error = GetLastError();
        return -1;
    }
    if (attributes && !alreadySo && !SetFileAttributesW(path, attributes)) {
        *error = GetLastError();
        return -1;
    }
    return 0;
}

// A cabinet's file name that stays inside the destination folder: not absolute, no drive, no ".." part.
bool StaysInsideFolder(const std::wstring& name)
{
    if (name.empty() || name[0] == L'\\' || name[0] == L'/' || name.find(L':') != std::wstring::npos)
        return false;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find_first_of(L"\\/", start);
        const std::wstring part = name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (part == L"..")
            return false;
        if (end == std::wstring::npos)
            return true;
        start = end + 1;
    }
}

}  // namespace

// The library's side: memory, files by key and by handle block, notifications, all for the thread's decompressor.
struct CabDecompressorLibrary {
    // Every context is made, used and destroyed with its decompressor registered for the thread, so a block
    // goes back to the group that gave it.
    static void* Alloc(ULONG size)
    {
        CabDecompressor* self = CurrentDecompressorSlot();
        return self ? self->memory_.allocate(size) : nullptr;
    }
    static void Free(void* memory)
    {
        if (CabDecompressor* self = CurrentDecompressorSlot())
            self->memory_.release(memory);
    }

    // "c…" the cabinet, "t…" a temporary file, "f…" an extracted file, each by its key.
    static INT_PTR Open(char* name, int flags, int)
    {
        CabDecompressor* self = CurrentDecompressorSlot();
        if (!self || !name)
            return kNoFile;
        const int kind = name[0] == 'c' ? 0 : name[0] == 't' ? 1 : name[0] == 'f' ? 2 : -1;
        const auto found = self->names_.find(name);
        if (kind < 0 || found == self->names_.end() || found->second.empty())
            return kNoFile;
        DWORD error = 0;
        const wchar_t* path = found->second.c_str();
        const INT_PTR file = kind == 0   ? self->cabinetFiles_.open(path, flags, &error)
                             : kind == 1 ? self->tempFiles_.open(path, flags, &error)
                                         : self->destinationFiles_.open(path, flags, &error);
        if (file == kNoFile) {
            self->KeepError(error);
            return kNoFile;
        }
        return reinterpret_cast<INT_PTR>(new CabFileHandle{kind, file, found->second});
    }

    static CabFileHandle* Block(INT_PTR handle)
    {
        if (handle == 0 || handle == kNoFile) {
            if (CabDecompressor* self = CurrentDecompressorSlot())
                self->KeepError(kInvalidBlock);
            return nullptr;
        }
        return reinterpret_cast<CabFileHandle*>(handle);
    }

    static UINT Read(INT_PTR handle, void* buffer, UINT count)
    {
        CabDecompressor* self = CurrentDecompressorSlot();
        CabFileHandle* block = Block(handle);
        if (!self || !block)
            return static_cast<UINT>(-1);
        DWORD error = 0;
        const UINT read = block->kind == 0   ? self->cabinetFiles_.read(block->file, buffer, count, &error)
                          : block->kind == 1 ? self->tempFiles_.read(block->file, buffer, count, &error)
                                             : self->destinationFiles_.read(block->file, buffer, count, &error);
        if (read == static_cast<UINT>(-1))
            self->KeepError(error);
        return read;
    }

    static UINT Write(INT_PTR handle, void* buffer, UINT count)
    {
        CabDecompressor* self = CurrentDecompressorSlot();
        CabFileHandle* block = Block(handle);
        if (!self || !block || block->kind == 0)
            return static_cast<UINT>(-1);
        DWORD error = 0;
        const UINT written = block->kind == 1 ? self->tempFiles_.write(block->file, buffer, count, &error)
                                              : self->destinationFiles_.write(block->file, buffer, count, &error);
        if (written == static_cast<UINT>(-1))
            self->KeepError(error);
        return written;
    }

    static LONG Seek(INT_PTR handle, LONG distance, int origin)
    {
        CabDecompressor* self = CurrentDecompressorSlot();
        CabFileHandle* block = Block(handle);
        if (!self || !block)
            return -1;
        DWORD error = 0;
        const LONG position = block->kind == 0   ? self->cabinetFiles_.seek(block->file, distance, origin, &error)
                              : block->kind == 1 ? self->tempFiles_.seek(block->file, distance, origin, &error)
                                                 : self->destinationFiles_.seek(block->file, distance, origin, &error);
        if (position == -1)
            self->KeepError(error);
        return position;
    }

    // The library closes the cabinet here, and an extracted file only when the copy failed: that half-written
    // file is removed.
    static int Close(INT_PTR handle)
    {
        CabDecompressor* self = CurrentDecompressorSlot();
        CabFileHandle* block = Block(handle);
        if (!self || !block)
            return -1;
        DWORD error = 0;
        int result = 0;
        if (block->kind == 0) {
            result = self->cabinetFiles_.close(block->file, &error);
        } else if (block->kind == 1) {
            result = self->tempFiles_.close(block->file, &error);
        } else {
            result = self->destinationFiles_.closeWithTimeAndAttributes(block->file, block->path.c_str(), nullptr, 0,
                                                                         &error);
            DeleteFileW(block->path.c_str());
        }
        if (result < 0)
            self->KeepError(error);
        delete block;
        return result;
    }

    static INT_PTR Notify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION notification)
    {
        CabDecompressor* self = CurrentDecompressorSlot();
        return self ? self->OnNotification(type, notification) : -1;
    }
};

CabDecompressor::CabDecompressor(void* context)
    : context_(context), memory_(DefaultMemoryCallbacks()), cabinetFiles_(DefaultCabinetFileCallbacks()),
      tempFiles_(DefaultTempFileCallbacks()), destinationFiles_(DefaultDestinationFileCallbacks())
{
}

CabDecompressor::~CabDecompressor()
{
    if (library_) {
        CurrentDecompressorSlot() = this;
        FDIDestroy(library_);
    }
    if (CurrentDecompressorSlot() == this)
        CurrentDecompressorSlot() = nullptr;
}

const CabDecompressor::MemoryCallbacks& CabDecompressor::DefaultMemoryCallbacks()
{
    static const MemoryCallbacks callbacks{ZeroedAllocate, ReleaseMemory};
    return callbacks;
}

const CabDecompressor::CabinetFileCallbacks& CabDecompressor::DefaultCabinetFileCallbacks()
{
    static const CabinetFileCallbacks callbacks{OpenWindowsFile, ReadWindowsFile, SeekWindowsFile, CloseWindowsFile};
    return callbacks;
}

const CabDecompressor::TempFileCallbacks& CabDecompressor::DefaultTempFileCallbacks()
{
    static const TempFileCallbacks callbacks{OpenWindowsFile,  ReadWindowsFile,  WriteWindowsFile,
                                             SeekWindowsFile, CloseWindowsFile, DeleteWindowsFile};
    return callbacks;
}

const CabDecompressor::DestinationFileCallbacks& CabDecompressor::DefaultDestinationFileCallbacks()
{
    static const DestinationFileCallbacks callbacks{OpenWindowsFile, ReadWindowsFile, WriteWindowsFile, SeekWindowsFile,
                                                    CloseWindowsFileWithTime};
    return callbacks;
}

bool CabDecompressor::SetMemoryCallbacks(const MemoryCallbacks& callbacks)
{
    // The library cannot run without both.
    if (!callbacks.allocate || !callbacks.release)
        return false;
    return ReplaceCallbackGroup(library_ != nullptr, memory_, callbacks);
}

bool CabDecompressor::SetCabinetFileCallbacks(const CabinetFileCallbacks& callbacks)
{
    return ReplaceCallbackGroup(library_ != nullptr, cabinetFiles_, callbacks);
}

bool CabDecompressor::SetTempFileCallbacks(const TempFileCallbacks& callbacks)
{
    return ReplaceCallbackGroup(library_ != nullptr, tempFiles_, callbacks);
}

bool CabDecompressor::SetDestinationFileCallbacks(const DestinationFileCallbacks& callbacks)
{
    return ReplaceCallbackGroup(library_ != nullptr, destinationFiles_, callbacks);
}

void CabDecompressor::GetMemoryCallbacks(decltype(MemoryCallbacks::allocate)* allocate,
                                         decltype(MemoryCallbacks::release)* release) const
{
    GiveCallback(allocate, memory_.allocate);
    GiveCallback(release, memory_.release);
}

void CabDecompressor::GetCabinetFileCallbacks(decltype(CabinetFileCallbacks::open)* open,
                                              decltype(CabinetFileCallbacks::read)* read,
                                              decltype(CabinetFileCallbacks::seek)* seek,
                                              decltype(CabinetFileCallbacks::close)* close) const
{
    GiveCallback(open, cabinetFiles_.open);
    GiveCallback(read, cabinetFiles_.read);
    GiveCallback(seek, cabinetFiles_.seek);
    GiveCallback(close, cabinetFiles_.close);
}

void CabDecompressor::GetTempFileCallbacks(decltype(TempFileCallbacks::open)* open,
                                           decltype(TempFileCallbacks::read)* read,
                                           decltype(TempFileCallbacks::write)* write,
                                           decltype(TempFileCallbacks::seek)* seek,
                                           decltype(TempFileCallbacks::close)* close,
                                           decltype(TempFileCallbacks::remove)* remove) const
{
    GiveCallback(open, tempFiles_.open);
    GiveCallback(read, tempFiles_.read);
    GiveCallback(write, tempFiles_.write);
    GiveCallback(seek, tempFiles_.seek);
    GiveCallback(close, tempFiles_.close);
    GiveCallback(remove, tempFiles_.remove);
}

void CabDecompressor::GetDestinationFileCallbacks(decltype(DestinationFileCallbacks::open)* open,
                                                  decltype(DestinationFileCallbacks::read)* read,
                                                  decltype(DestinationFileCallbacks::write)* write,
                                                  decltype(DestinationFileCallbacks::seek)* seek,
                                                  decltype(DestinationFileCallbacks::closeWithTimeAndAttributes)* close) const
{
    GiveCallback(open, destinationFiles_.open);
    GiveCallback(read, destinationFiles_.read);
    GiveCallback(write, destinationFiles_.write);
    GiveCallback(seek, destinationFiles_.seek);
    GiveCallback(close, destinationFiles_.closeWithTimeAndAttributes);
}

void CabDecompressor::KeepError(DWORD error)
{
    if (firstError_ == 0)
        firstError_ = error;
}

bool CabDecompressor::Create()
{
    names_.clear();
    CurrentDecompressorSlot() = this;
    firstError_ = 0;
    library_ = FDICreate(CabDecompressorLibrary::Alloc, CabDecompressorLibrary::Free, CabDecompressorLibrary::Open,
                         CabDecompressorLibrary::Read, CabDecompressorLibrary::Write, CabDecompressorLibrary::Close,
                         CabDecompressorLibrary::Seek, cpu80386, &error_);
    error_.erfType = static_cast<int>(firstError_);
    return library_ != nullptr;
}

bool CabDecompressor::RunCopy(const wchar_t* cabinet, const wchar_t* destinationFolder, int mode)
{
    if (!library_)
        return false;
    CurrentDecompressorSlot() = this;
    destination_ = destinationFolder ? destinationFolder : L"";
    if (!destination_.empty() && destination_.back() != L'\\')
        destination_ += L'\\';
    names_["cab"] = cabinet ? cabinet : L"";
    mode_ = mode;
    firstError_ = 0;
    wantedFound_ = false;
    char key[] = "cab";
    char path[] = "";
    BOOL copied = FDICopy(library_, key, path, 0, CabDecompressorLibrary::Notify, nullptr, context_);
    if (copied && mode == 1 && !wantedFound_) {
        KeepError(ERROR_FILE_NOT_FOUND);
        copied = FALSE;
    }
    error_.erfType = static_cast<int>(firstError_);
    return copied != FALSE;
}

bool CabDecompressor::EnumerateFiles(const wchar_t* cabinet, EnumerateCallback callback, void* user)
{
    enumerate_ = callback;
    user_ = user;
    return RunCopy(cabinet, nullptr, 0);
}

bool CabDecompressor::ExtractFile(const wchar_t* cabinet, const wchar_t* destinationFolder, const char* name,
                                  const wchar_t* newName)
{
    wantedName_ = win32::MultiByteToWide(CP_ACP, name ? name : "");
    newName_ = newName ? newName : L"";
    std::wstring folder = destinationFolder ? destinationFolder : L"";
    if (!destinationFolder && cabinet) {
        folder = cabinet;
        const size_t slash = folder.find_last_of(L'\\');
        folder.erase(slash == std::wstring::npos ? 0 : slash + 1);
    }
    return RunCopy(cabinet, folder.c_str(), 1);
}

bool CabDecompressor::ExtractWithCallbacks(const wchar_t* cabinet, const wchar_t* destinationFolder,
                                           ChooseCallback choose, void* user, AfterExtractCallback afterExtract,
                                           void* user2)
{
    choose_ = choose;
    user_ = user;
    afterExtract_ = afterExtract;
    user2_ = user2;
    return RunCopy(cabinet, destinationFolder, 2);
}

bool CabDecompressor::ExtractAll(const wchar_t* cabinet, const wchar_t* destinationFolder)
{
    return RunCopy(cabinet, destinationFolder, 3);
}

bool CabDecompressor::Destroy()
{
    CurrentDecompressorSlot() = this;
    if (!library_)
        return false;
    FDIDestroy(library_);
    library_ = nullptr;
    return true;
}

INT_PTR CabDecompressor::OpenDestination(const std::wstring& path, const FILETIME* lastWrite, DWORD attributes)
{
    DWORD error = 0;
    const INT_PTR file = destinationFiles_.open(path.c_str(), _O_CREAT | _O_RDWR, &error);
    if (file == kNoFile) {
        KeepError(error);
        return -1;
    }
    auto* block = new CabFileHandle{2, file, path};
    // The Windows open tells whether the file was there before; another open's last error proves nothing.
    block->fresh = destinationFiles_.open == OpenWindowsFile && GetLastError() == ERROR_SUCCESS;
    if (lastWrite) {
        block->chosen = true;
        block->lastWrite = *lastWrite;
        block->attributes = attributes;
    }
    return reinterpret_cast<INT_PTR>(block);
}

INT_PTR CabDecompressor::OnNotification(FDINOTIFICATIONTYPE type, PFDINOTIFICATION notification)
{
    if (type == fdintCOPY_FILE) {
        std::wstring name = win32::MultiByteToWide((notification->attribs & _A_NAME_IS_UTF) ? CP_UTF8 : CP_ACP,
                                                   notification->psz1 ? notification->psz1 : "");
        if (!StaysInsideFolder(name)) {
            KeepError(ERROR_INVALID_NAME);
            return -1;
        }
        FILETIME lastWrite = FileTimeOfDos(notification->date, notification->time);
        const DWORD stored = notification->attribs & 0x37u;
        DWORD attributes = stored ? stored : FILE_ATTRIBUTE_NORMAL;
        switch (mode_) {
        case 0:
            return enumerate_ && enumerate_(name.c_str(), &lastWrite, attributes, user_) ? 0 : -1;
        case 1:
            if (name != wantedName_)
                return 0;
            wantedFound_ = true;
            return OpenDestination(destination_ + (newName_.empty() ? name : newName_));
        case 2: {
            if (!choose_)
                return 0;
            wchar_t buffer[261] = {};
            name.copy(buffer, std::min<size_t>(name.size(), 260));
            const int decision = choose_(buffer, 260, &lastWrite, &attributes, user_);
            if (decision < 0)
                return -1;
            if (decision == 0)
                return 0;
            buffer[260] = 0;
            const std::wstring chosen = buffer;
            // The time and attributes the callback leaves are kept for the close step.
            return OpenDestination(chosen.find(L'\\') != std::wstring::npos ? chosen : destination_ + chosen,
                                   &lastWrite, attributes);
        }
        default:
            return OpenDestination(destination_ + name);
        }
    }
    if (type == fdintCLOSE_FILE_INFO) {
        auto* block = reinterpret_cast<CabFileHandle*>(notification->hf);
        const DWORD stored = notification->attribs & 0x37u;
        const FILETIME lastWrite =
            block->chosen ? block->lastWrite : FileTimeOfDos(notification->date, notification->time);
        const DWORD attributes = block->chosen ? block->attributes : stored ? stored : FILE_ATTRIBUTE_NORMAL;
        const std::wstring path = block->path;
        DWORD error = 0;
        // Attributes go through the destination path, wherever the current folder is. A new file that is to read
        // as "archive" does so already: neither looked at nor set, it costs two system calls less.
        const bool alreadySo = block->fresh && attributes == FILE_ATTRIBUTE_ARCHIVE &&
                               destinationFiles_.closeWithTimeAndAttributes == CloseWindowsFileWithTime;
        const int result = destinationFiles_.closeWithTimeAndAttributes(block->file, path.c_str(), &lastWrite,
                                                                         alreadySo ? 0 : attributes, &error);
        delete block;
        if (result < 0) {
            KeepError(error);
            return -1;
        }
        if (mode_ == 2 && afterExtract_) {
            const DWORD failed = afterExtract_(path.c_str(), &lastWrite, attributes, notification->cb != 0, user2_);
            if (failed) {
                KeepError(failed);
                return -1;
            }
        }
        return 1;
    }
    return 0;
}

namespace {

// An extracted file kept in memory: its bytes up to the size the cabinet gave, a position and its references.
struct MemoryBlock {
    std::string data;
    size_t capacity = 0;
    size_t position = 0;
    int references = 1;
    FILETIME lastWrite{};
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
};

constexpr DWORD kMemoryNoSpace = 28;    // ENOSPC: a write past the block's end
constexpr DWORD kMemoryBadSeek = 22;    // EINVAL: a seek outside the block

std::mutex memoryBlocksMutex;
std::map<std::wstring, MemoryBlock*>& MemoryBlocks()
{
    static std::map<std::wstring, MemoryBlock*> blocks;
    return blocks;
}
// The size of the file the library is about to extract on this thread.
thread_local size_t pendingMemorySize = 0;

MemoryBlock* FindMemoryBlock(const wchar_t* path)
{
    const auto found = MemoryBlocks().find(path ? path : L"");
    return found == MemoryBlocks().end() ? nullptr : found->second;
}

void ReleaseMemoryBlock(MemoryBlock* block)
{
    std::lock_guard<std::mutex> guard(memoryBlocksMutex);
    if (--block->references > 0)
        return;
    for (auto entry = MemoryBlocks().begin(); entry != MemoryBlocks().end(); ++entry)
        if (entry->second == block) {
            MemoryBlocks().erase(entry);
            break;
        }
    delete block;
}

INT_PTR OpenMemoryBlock(const wchar_t* path, int flags, DWORD* error)
{
    std::lock_guard<std::mutex> guard(memoryBlocksMutex);
    if (flags & _O_CREAT) {
        // A new block takes the name; one still open under it lives on until its last close.
        auto* block = new MemoryBlock;
        block->capacity = pendingMemorySize;
        block->references = 2;  // the name's and the handle's
        if (MemoryBlock* previous = FindMemoryBlock(path))
            if (--previous->references == 0)
                delete previous;
        MemoryBlocks()[path] = block;
        return reinterpret_cast<INT_PTR>(block);
    }
    MemoryBlock* block = FindMemoryBlock(path);
    if (!block) {
        *error = ERROR_FILE_NOT_FOUND;
        return -1;
    }
    ++block->references;
    block->position = 0;
    return reinterpret_cast<INT_PTR>(block);
}

UINT WriteMemoryBlock(INT_PTR file, const void* buffer, UINT count, DWORD* error)
{
    auto* block = reinterpret_cast<MemoryBlock*>(file);
    if (block->position + count > block->capacity) {
        *error = kMemoryNoSpace;
        return static_cast<UINT>(-1);
    }
    if (block->data.size() < block->position + count)
        block->data.resize(block->position + count);
    block->data.replace(block->position, count, static_cast<const char*>(buffer), count);
    block->position += count;
    return count;
}

UINT ReadMemoryBlock(INT_PTR file, void* buffer, UINT count, DWORD*)
{
    auto* block = reinterpret_cast<MemoryBlock*>(file);
    const size_t left = block->position < block->data.size() ? block->data.size() - block->position : 0;
    const size_t taken = std::min<size_t>(left, count);
    block->data.copy(static_cast<char*>(buffer), taken, block->position);
    block->position += taken;
    return static_cast<UINT>(taken);
}

LONG SeekMemoryBlock(INT_PTR file, LONG distance, int origin, DWORD* error)
{
    auto* block = reinterpret_cast<MemoryBlock*>(file);
    const long long base = origin == SEEK_SET ? 0
                           : origin == SEEK_CUR ? static_cast<long long>(block->position)
                                                : static_cast<long long>(block->data.size());
    const long long target = base + distance;
    if (target < 0 || target > static_cast<long long>(block->capacity)) {
        *error = kMemoryBadSeek;
        return -1;
    }
    block->position = static_cast<size_t>(target);
    return static_cast<LONG>(target);
}

int CloseMemoryBlock(INT_PTR file, const wchar_t*, const FILETIME* lastWrite, DWORD attributes, DWORD*)
{
    auto* block = reinterpret_cast<MemoryBlock*>(file);
    if (lastWrite)
        block->lastWrite = *lastWrite;
    if (attributes)
        block->attributes = attributes;
    // The name's reference goes with the handle's: a closed extracted file is not kept.
    ReleaseMemoryBlock(block);
    ReleaseMemoryBlock(block);
    return 0;
}

// The compressor's sources: an extracted file in memory, or else a file of the machine.
struct PassedSource {
    MemoryBlock* block;
    INT_PTR file;
};

INT_PTR OpenPassedSource(const wchar_t* path, FILETIME* lastWrite, DWORD* attributes, DWORD* error)
{
    {
        std::lock_guard<std::mutex> guard(memoryBlocksMutex);
        if (MemoryBlock* block = FindMemoryBlock(path)) {
            ++block->references;
            block->position = 0;
            *lastWrite = block->lastWrite;
            *attributes = block->attributes;
            return reinterpret_cast<INT_PTR>(new PassedSource{block, 0});
        }
    }
    const INT_PTR file = CabCompressor::DefaultSourceFileCallbacks().openInfo(path, lastWrite, attributes, error);
    return file == -1 ? -1 : reinterpret_cast<INT_PTR>(new PassedSource{nullptr, file});
}

UINT ReadPassedSource(INT_PTR handle, void* buffer, UINT count, DWORD* error)
{
    auto* source = reinterpret_cast<PassedSource*>(handle);
    return source->block ? ReadMemoryBlock(reinterpret_cast<INT_PTR>(source->block), buffer, count, error)
                         : CabCompressor::DefaultSourceFileCallbacks().read(source->file, buffer, count, error);
}

LONG SeekPassedSource(INT_PTR handle, LONG distance, int origin, DWORD* error)
{
    auto* source = reinterpret_cast<PassedSource*>(handle);
    return source->block ? SeekMemoryBlock(reinterpret_cast<INT_PTR>(source->block), distance, origin, error)
                         : CabCompressor::DefaultSourceFileCallbacks().seek(source->file, distance, origin, error);
}

int ClosePassedSource(INT_PTR handle, DWORD* error)
{
    auto* source = reinterpret_cast<PassedSource*>(handle);
    int result = 0;
    if (source->block)
        ReleaseMemoryBlock(source->block);
    else
        result = CabCompressor::DefaultSourceFileCallbacks().close(source->file, error);
    delete source;
    return result;
}

}  // namespace

CMsiDecompressor::CMsiDecompressor(CabCompressor* compressor, const std::map<std::string, std::string>* names)
{
    if (compressor == nullptr)
        return;
    if (!compressor->SetSourceFileCallbacks({OpenPassedSource, ReadPassedSource, SeekPassedSource, ClosePassedSource}))
        return;
    compressor_ = compressor;
    SetDestinationFileCallbacks({OpenMemoryBlock, ReadMemoryBlock, WriteMemoryBlock, SeekMemoryBlock, CloseMemoryBlock});
    if (names) {
        hasNames_ = true;
        compressorNames_ = *names;
    }
}

INT_PTR CMsiDecompressor::OnNotification(FDINOTIFICATIONTYPE type, PFDINOTIFICATION notification)
{
    if (type == fdintCOPY_FILE) {
        pendingMemorySize = notification->cb;
        const INT_PTR opened = CabDecompressor::OnNotification(type, notification);
        if (hasNames_ && opened != 0 && opened != -1) {
            auto* output = reinterpret_cast<CabFileHandle*>(opened);
            const DWORD stored = notification->attribs & 0x37u;
            output->chosen = true;
            output->lastWrite = FileTimeOfDos(notification->date, notification->time);
            output->attributes = stored ? stored : FILE_ATTRIBUTE_NORMAL;
        }
        return opened;
    }
    if (type == fdintCLOSE_FILE_INFO && compressor_) {
        auto* output = reinterpret_cast<CabFileHandle*>(notification->hf);
        auto* block = reinterpret_cast<MemoryBlock*>(output->file);
        const DWORD stored = notification->attribs & 0x37u;
        block->lastWrite = output->chosen ? output->lastWrite : FileTimeOfDos(notification->date, notification->time);
        block->attributes = output->chosen ? output->attributes : stored ? stored : FILE_ATTRIBUTE_NORMAL;
        const std::string name = notification->psz1 ? notification->psz1 : "";
        const auto mapped = compressorNames_.find(name);
        // The cabinet's own name keeps its encoding; a mapped one is the caller's, in the ANSI code page.
        const bool ownNameInUtf8 = mapped == compressorNames_.end() && (notification->attribs & _A_NAME_IS_UTF);
        const std::string passedName = mapped == compressorNames_.end() ? name : mapped->second;
        const bool execute = notification->cb != 0;
        const bool added =
            ownNameInUtf8
                ? compressor_->AddFileNamedInUtf8(output->path.c_str(), passedName.c_str(), execute, tcompTYPE_MSZIP)
                : compressor_->AddFile(output->path.c_str(), passedName.c_str(), execute, tcompTYPE_MSZIP);
        if (!added) {
            KeepError(ERROR_WRITE_FAULT);
            CabDecompressor::OnNotification(type, notification);
            return -1;
        }
    }
    return CabDecompressor::OnNotification(type, notification);
}

bool DecompressCabinet(const wchar_t* cabinet, const wchar_t* destinationFolder)
{
    CMsiDecompressor decompressor;
    if (!decompressor.Create())
        return false;
    const bool extracted = decompressor.ExtractAll(cabinet, destinationFolder);
    decompressor.Destroy();
    return extracted;
}
