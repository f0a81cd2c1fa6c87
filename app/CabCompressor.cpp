// Cabinets written through FCI: keys for the library, handle blocks of three kinds, default file callbacks.
#include "app/CabCompressor.h"

#include "app/CabCallbackGroups.h"
#include "app/CabWindowsFiles.h"
#include "platform/win32/clock.h"
#include "platform/win32/code_page.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_api.h"
#include "platform/win32/winerror.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <utility>

namespace {

// What the library holds as a file handle.
struct CabCompressorHandle {
    int kind;  // 0 a source, 1 a temporary file, 2 a cabinet
    INT_PTR file;
};

constexpr DWORD kCompressorInvalidBlock = 9;  // ERROR_INVALID_BLOCK

INT_PTR OpenSourceWithInfo(const wchar_t* path, FILETIME* lastWrite, DWORD* attributes, DWORD* error)
{
    const INT_PTR file = OpenWindowsFile(path, _O_RDONLY, error);
    if (file == kNoFile)
        return kNoFile;
    if (!GetFileTime(reinterpret_cast<HANDLE>(file), nullptr, nullptr, lastWrite)) {
        *error = GetLastError();
        CloseHandle(reinterpret_cast<HANDLE>(file));
        return kNoFile;
    }
    *attributes = GetFileAttributesW(path);
    if (*attributes == INVALID_FILE_ATTRIBUTES)
        *attributes = 0;
    return file;
}

bool IsFolder(const wchar_t* path)
{
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring FolderWithSlash(const wchar_t* path)
{
    std::wstring folder = path ? path : L"";
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    return folder;
}

std::wstring FormatNumbered(const std::wstring& pattern, int number)
{
    wchar_t buffer[512];
    const int length = std::swprintf(buffer, 512, pattern.c_str(), number);
    return length < 0 ? std::wstring() : std::wstring(buffer, static_cast<size_t>(length));
}

}  // namespace

// The library's side: every callback gets the compressor as its context value.
struct CabCompressorLibrary {
    static CabCompressor* Self(void* pv) { return static_cast<CabCompressor*>(pv); }

    static void* Alloc(ULONG size);

    static INT_PTR Open(char* name, int flags, int, int* err, void* pv)
    {
        CabCompressor* self = Self(pv);
        if (!name || (name[0] != 'c' && name[0] != 't'))
            return kNoFile;
        const std::wstring path = self->PathOfKey(name);
        if (path.empty())
            return kNoFile;
        DWORD error = 0;
        const int kind = name[0] == 'c' ? 2 : 1;
        const INT_PTR file = kind == 2 ? self->cabinetFiles_.open(path.c_str(), flags, &error)
                                       : self->tempFiles_.open(path.c_str(), flags, &error);
        if (file == kNoFile) {
            *err = static_cast<int>(error);
            return kNoFile;
        }
        return reinterpret_cast<INT_PTR>(new CabCompressorHandle{kind, file});
    }

    static INT_PTR OpenInfo(char* name, USHORT* date, USHORT* time, USHORT* attributes, int* err, void* pv)
    {
        CabCompressor* self = Self(pv);
        const std::wstring path = name ? self->PathOfKey(name) : std::wstring();
        if (path.empty())
            return kNoFile;
        FILETIME lastWrite{};
        DWORD windowsAttributes = 0;
        DWORD error = 0;
        const INT_PTR file = self->sourceFiles_.openInfo(path.c_str(), &lastWrite, &windowsAttributes, &error);
        if (file == kNoFile) {
            *err = static_cast<int>(error);
            return kNoFile;
        }
        DosOfFileTime(lastWrite, *date, *time);
        *attributes = static_cast<USHORT>(windowsAttributes & 0x37u);
        if (self->keysNamedInUtf8_.count(name))
            *attributes |= _A_NAME_IS_UTF;
        return reinterpret_cast<INT_PTR>(new CabCompressorHandle{0, file});
    }

    static CabCompressorHandle* Block(INT_PTR handle, int* err)
    {
        if (handle == 0 || handle == kNoFile) {
            *err = static_cast<int>(kCompressorInvalidBlock);
            return nullptr;
        }
        return reinterpret_cast<CabCompressorHandle*>(handle);
    }

    static UINT Read(INT_PTR handle, void* buffer, UINT count, int* err, void* pv)
    {
        CabCompressor* self = Self(pv);
        CabCompressorHandle* block = Block(handle, err);
        if (!block)
            return static_cast<UINT>(-1);
        DWORD error = 0;
        const UINT read = block->kind == 0   ? self->sourceFiles_.read(block->file, buffer, count, &error)
                          : block->kind == 1 ? self->tempFiles_.read(block->file, buffer, count, &error)
                                             : self->cabinetFiles_.read(block->file, buffer, count, &error);
        if (read == static_cast<UINT>(-1))
            *err = static_cast<int>(error);
        return read;
    }

    static UINT Write(INT_PTR handle, void* buffer, UINT count, int* err, void* pv)
    {
        CabCompressor* self = Self(pv);
        CabCompressorHandle* block = Block(handle, err);
        if (!block || block->kind == 0)
            return static_cast<UINT>(-1);
        DWORD error = 0;
        const UINT written = block->kind == 1 ? self->tempFiles_.write(block->file, buffer, count, &error)
                                              : self->cabinetFiles_.write(block->file, buffer, count, &error);
        if (written == static_cast<UINT>(-1))
            *err = static_cast<int>(error);
        return written;
    }

    static LONG Seek(INT_PTR handle, LONG distance, int origin, int* err, void* pv)
    {
        CabCompressor* self = Self(pv);
        CabCompressorHandle* block = Block(handle, err);
        if (!block)
            return -1;
        DWORD error = 0;
        const LONG position = block->kind == 0   ? self->sourceFiles_.seek(block->file, distance, origin, &error)
                              : block->kind == 1 ? self->tempFiles_.seek(block->file, distance, origin, &error)
                                                 : self->cabinetFiles_.seek(block->file, distance, origin, &error);
        if (position == -1)
            *err = static_cast<int>(error);
        return position;
    }

    static int Close(INT_PTR handle, int* err, void* pv)
    {
        CabCompressor* self = Self(pv);
        CabCompressorHandle* block = Block(handle, err);
        if (!block)
            return -1;
        DWORD error = 0;
        const int result = block->kind == 0   ? self->sourceFiles_.close(block->file, &error)
                           : block->kind == 1 ? self->tempFiles_.close(block->file, &error)
                                              : self->cabinetFiles_.close(block->file, &error);
        if (result < 0)
            *err = static_cast<int>(error);
        delete block;
        return result;
    }

    static int Delete(char* name, int* err, void* pv)
    {
        CabCompressor* self = Self(pv);
        if (!name || (name[0] != 'c' && name[0] != 't'))
            return -1;
        const std::wstring path = self->PathOfKey(name);
        DWORD error = 0;
        if (path.empty() || self->tempFiles_.remove(path.c_str(), &error) < 0) {
            *err = static_cast<int>(error);
            return -1;
        }
        return 0;
    }

    static BOOL TempFile(char* buffer, int size, void* pv)
    {
        CabCompressor* self = Self(pv);
        std::wstring path;
        do {
            self->random_ = self->random_ * 1103515245u + 12345u;
            wchar_t name[16];
            std::swprintf(name, 16, L"cab%04x.tmp", (self->random_ >> 16) & 0xFFFFu);
            path = self->tempFolder_ + name;
        } while (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES);
        const std::string key = "t" + std::to_string(self->keyCounter_++);
        self->names_[key] = path;
        std::snprintf(buffer, static_cast<size_t>(size), "%s", key.c_str());
        return TRUE;
    }

    static int Placed(PCCAB parameters, char* name, LONG size, BOOL continuation, void* pv)
    {
        return Self(pv)->OnFilePlaced(parameters, name, size, continuation != FALSE) ? 0 : -1;
    }
    static BOOL NextCabinet(PCCAB parameters, ULONG previousSize, void* pv)
    {
        return Self(pv)->GetNextCabinet(parameters, previousSize) ? TRUE : FALSE;
    }
    static LONG Status(UINT type, ULONG value1, ULONG value2, void* pv)
    {
        return Self(pv)->OnStatus(type, value1, value2);
    }
};

// FCI's memory callbacks carry no context: the compressor being created lends its group for that call only, and
// the context it makes keeps the release it was allocated with.
namespace {
thread_local const CabCompressor::MemoryCallbacks* creatingMemory = nullptr;
}
void* CabCompressorLibrary::Alloc(ULONG size)
{
    return creatingMemory ? creatingMemory->allocate(size) : ZeroedAllocate(size);
}

CabCompressor::CabCompressor(void* context)
    : parameters_{}, context_(context), memory_{ZeroedAllocate, ReleaseMemory},
      sourceFiles_(DefaultSourceFileCallbacks()), tempFiles_(DefaultTempFileCallbacks()),
      cabinetFiles_(DefaultCabinetFileCallbacks()), random_(GetTickCount())
{
    parameters_.cb = 0xFFFFFFFF;
    parameters_.cbFolderThresh = 0xFFFFFFFF;
    parameters_.fFailOnIncompressible = 1;
    wchar_t folder[MAX_PATH + 2] = {};
    if (GetCurrentDirectoryW(MAX_PATH, folder))
        cabinetFolder_ = FolderWithSlash(folder);
    folder[0] = 0;
    if (GetTempPathW(MAX_PATH, folder))
        tempFolder_ = FolderWithSlash(folder);
}

CabCompressor::~CabCompressor()
{
    if (library_)
        FCIDestroy(library_);
}

const CabCompressor::SourceFileCallbacks& CabCompressor::DefaultSourceFileCallbacks()
{
    static const SourceFileCallbacks callbacks{OpenSourceWithInfo, ReadWindowsFile, SeekWindowsFile, CloseWindowsFile};
    return callbacks;
}

const CabCompressor::TempFileCallbacks& CabCompressor::DefaultTempFileCallbacks()
{
    static const TempFileCallbacks callbacks{OpenWindowsFile, ReadWindowsFile,  WriteWindowsFile,
                                             SeekWindowsFile, CloseWindowsFile, DeleteWindowsFile};
    return callbacks;
}

const CabCompressor::CabinetFileCallbacks& CabCompressor::DefaultCabinetFileCallbacks()
{
    static const CabinetFileCallbacks callbacks{OpenWindowsFile, ReadWindowsFile, WriteWindowsFile, SeekWindowsFile,
                                                CloseWindowsFile};
    return callbacks;
}

std::wstring CabCompressor::PathOfKey(const std::string& key) const
{
    const auto found = names_.find(key);
    return found == names_.end() ? std::wstring() : found->second;
}

bool CabCompressor::Create()
{
    if (library_)
        return false;
    names_.clear();
    keysNamedInUtf8_.clear();
    SetCabinetNumber(1);
    SetDiskNumber(1);
    creatingMemory = &memory_;
    library_ = FCICreate(&error_, CabCompressorLibrary::Placed, CabCompressorLibrary::Alloc, memory_.release,
                         CabCompressorLibrary::Open, CabCompressorLibrary::Read, CabCompressorLibrary::Write,
                         CabCompressorLibrary::Close, CabCompressorLibrary::Seek, CabCompressorLibrary::Delete,
                         CabCompressorLibrary::TempFile, &parameters_, this);
    creatingMemory = nullptr;
    return library_ != nullptr;
}

bool CabCompressor::AddFile(const wchar_t* source, const char* name, bool execute, TCOMP compression)
{
    if (!library_ || !source)
        return false;
    std::string inCabinet;
    if (name) {
        inCabinet = name;
    } else {
        const wchar_t* slash = std::wcsrchr(source, L'\\');
        inCabinet = win32::WideToMultiByte(CP_ACP, slash ? slash + 1 : source);
    }
    return AddKeyedFile(source, std::move(inCabinet), false, execute, compression);
}

bool CabCompressor::AddFileNamedInUtf8(const wchar_t* source, const char* name, bool execute, TCOMP compression)
{
    if (!library_ || !source || !name)
        return false;
    return AddKeyedFile(source, name, true, execute, compression);
}

bool CabCompressor::AddKeyedFile(const wchar_t* source, std::string inCabinet, bool nameInUtf8, bool execute,
                                 TCOMP compression)
{
    std::string key = "f" + std::to_string(keyCounter_++);
    names_[key] = source;
    if (nameInUtf8)
        keysNamedInUtf8_.insert(key);
    return FCIAddFile(library_, key.data(), inCabinet.data(), execute ? TRUE : FALSE,
                      CabCompressorLibrary::NextCabinet, CabCompressorLibrary::Status, CabCompressorLibrary::OpenInfo,
                      compression) != FALSE;
}

bool CabCompressor::FlushCabinet()
{
    return library_ && FCIFlushCabinet(library_, TRUE, CabCompressorLibrary::NextCabinet,
                                       CabCompressorLibrary::Status) != FALSE;
}

bool CabCompressor::FlushFolder()
{
    return library_ &&
           FCIFlushFolder(library_, CabCompressorLibrary::NextCabinet, CabCompressorLibrary::Status) != FALSE;
}

bool CabCompressor::Destroy()
{
    if (!library_)
        return false;
    FCIDestroy(library_);
    library_ = nullptr;
    return true;
}

bool CabCompressor::SetCabinetNameTemplate(const wchar_t* nameTemplate)
{
    if (library_)
        return false;
    cabinetNameTemplate_ = nameTemplate ? nameTemplate : L"";
    return true;
}

LONG CabCompressor::OnStatus(UINT type, ULONG, ULONG value2)
{
    return type == statusCabinet ? static_cast<LONG>(value2) : 0;
}

bool CabCompressor::GetNextCabinet(PCCAB parameters, ULONG)
{
    const std::wstring path = cabinetFolder_ + FormatNumbered(cabinetNameTemplate_, parameters->iCab);
    const std::string key = "c" + std::to_string(parameters->iCab);
    std::snprintf(parameters->szCab, sizeof parameters->szCab, "%s", key.c_str());
    parameters->szCabPath[0] = 0;
    names_[key] = path;
    parameters_.iCab = parameters->iCab;
    return true;
}

bool CabCompressor::OnFilePlaced(PCCAB, const char*, LONG, bool) { return true; }

void CabCompressor::SetCabinetNumber(int number)
{
    parameters_.iCab = number;
    GetNextCabinet(&parameters_, 0);
}

void CabCompressor::SetDiskNumber(int number)
{
    parameters_.iDisk = number;
    SetDiskName(nullptr);
}

void CabCompressor::SetDiskName(const char* name)
{
    if (name)
        std::snprintf(parameters_.szDisk, sizeof parameters_.szDisk, "%s", name);
    else
        std::snprintf(parameters_.szDisk, sizeof parameters_.szDisk, diskNameTemplate_.c_str(), parameters_.iDisk);
}

int CabCompressor::GetDiskName(char* buffer, int length) const
{
    if (!buffer || length <= 0)
        return 0;
    std::snprintf(buffer, static_cast<size_t>(length), "%s", parameters_.szDisk);
    return static_cast<int>(std::strlen(buffer));
}

bool CabCompressor::SetCabinetFolder(const wchar_t* path)
{
    if (library_ || !path || !IsFolder(path))
        return false;
    cabinetFolder_ = FolderWithSlash(path);
    return true;
}

bool CabCompressor::SetTempFolder(const wchar_t* path)
{
    if (!path || !IsFolder(path))
        return false;
    tempFolder_ = FolderWithSlash(path);
    return true;
}

namespace {
int CopyFolderText(const std::wstring& folder, wchar_t* buffer, int capacity)
{
    if (buffer && capacity > 0) {
        const size_t count = std::min(folder.size(), static_cast<size_t>(capacity - 1));
        folder.copy(buffer, count);
        buffer[count] = 0;
    }
    return static_cast<int>(folder.size());
}
}  // namespace

int CabCompressor::GetCabinetFolder(wchar_t* buffer, int capacity) const
{
    return CopyFolderText(cabinetFolder_, buffer, capacity);
}
int CabCompressor::GetTempFolder(wchar_t* buffer, int capacity) const
{
    return CopyFolderText(tempFolder_, buffer, capacity);
}

bool CabCompressor::SetMemoryCallbacks(const MemoryCallbacks& callbacks)
{
    if (!callbacks.allocate || !callbacks.release)
        return false;
    return ReplaceCallbackGroup(library_ != nullptr, memory_, callbacks);
}
bool CabCompressor::SetSourceFileCallbacks(const SourceFileCallbacks& callbacks)
{
    return ReplaceCallbackGroup(library_ != nullptr, sourceFiles_, callbacks);
}
bool CabCompressor::SetTempFileCallbacks(const TempFileCallbacks& callbacks)
{
    return ReplaceCallbackGroup(library_ != nullptr, tempFiles_, callbacks);
}
bool CabCompressor::SetCabinetFileCallbacks(const CabinetFileCallbacks& callbacks)
{
    return ReplaceCallbackGroup(library_ != nullptr, cabinetFiles_, callbacks);
}

void CabCompressor::GetMemoryCallbacks(decltype(MemoryCallbacks::allocate)* allocate,
                                       decltype(MemoryCallbacks::release)* release) const
{
    GiveCallback(allocate, memory_.allocate);
    GiveCallback(release, memory_.release);
}

void CabCompressor::GetSourceFileCallbacks(decltype(SourceFileCallbacks::openInfo)* openInfo,
                                           decltype(SourceFileCallbacks::read)* read,
                                           decltype(SourceFileCallbacks::seek)* seek,
                                           decltype(SourceFileCallbacks::close)* close) const
{
    GiveCallback(openInfo, sourceFiles_.openInfo);
    GiveCallback(read, sourceFiles_.read);
    GiveCallback(seek, sourceFiles_.seek);
    GiveCallback(close, sourceFiles_.close);
}

void CabCompressor::GetTempFileCallbacks(decltype(TempFileCallbacks::open)* open, decltype(TempFileCallbacks::read)* read,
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

void CabCompressor::GetCabinetFileCallbacks(decltype(CabinetFileCallbacks::open)* open,
                                            decltype(CabinetFileCallbacks::read)* read,
                                            decltype(CabinetFileCallbacks::write)* write,
                                            decltype(CabinetFileCallbacks::seek)* seek,
                                            decltype(CabinetFileCallbacks::close)* close) const
{
    GiveCallback(open, cabinetFiles_.open);
    GiveCallback(read, cabinetFiles_.read);
    GiveCallback(write, cabinetFiles_.write);
    GiveCallback(seek, cabinetFiles_.seek);
    GiveCallback(close, cabinetFiles_.close);
}
