// The cabinet reader over the cabinet library's FDI half: the library sees only keys ("cab" for the cabinet)
// and reaches memory and files through callback groups that default to the C heap and the Windows file functions.
#pragma once

#include "platform/cabinet/fdi.h"
#include "platform/win32/windows_types.h"

#include <map>
#include <string>

class CabDecompressor {
public:
    // The library's memory; the default gives zero-filled blocks.
    struct MemoryCallbacks {
        void* (*allocate)(ULONG size);
        void (*release)(void* memory);
    };
    // The cabinet file (kind 0): open with C-style flags, read, seek, close; -1 and a Windows error on failure.
    struct CabinetFileCallbacks {
        INT_PTR (*open)(const wchar_t* path, int flags, DWORD* error);
        UINT (*read)(INT_PTR file, void* buffer, UINT count, DWORD* error);
        LONG (*seek)(INT_PTR file, LONG distance, int origin, DWORD* error);
        int (*close)(INT_PTR file, DWORD* error);
    };
    // A temporary file of the library (kind 1).
    struct TempFileCallbacks {
        INT_PTR (*open)(const wchar_t* path, int flags, DWORD* error);
        UINT (*read)(INT_PTR file, void* buffer, UINT count, DWORD* error);
        UINT (*write)(INT_PTR file, const void* buffer, UINT count, DWORD* error);
        LONG (*seek)(INT_PTR file, LONG distance, int origin, DWORD* error);
        int (*close)(INT_PTR file, DWORD* error);
        int (*remove)(const wchar_t* path, DWORD* error);
    };
    // An extracted file (kind 2): opened, written, and closed with its last-write time and attributes.
    struct DestinationFileCallbacks {
        INT_PTR (*open)(const wchar_t* path, int flags, DWORD* error);
        UINT (*read)(INT_PTR file, void* buffer, UINT count, DWORD* error);
        UINT (*write)(INT_PTR file, const void* buffer, UINT count, DWORD* error);
        LONG (*seek)(INT_PTR file, LONG distance, int origin, DWORD* error);
        int (*closeWithTimeAndAttributes)(INT_PTR file, const wchar_t* path, const FILETIME* lastWrite,
                                          DWORD attributes, DWORD* error);
    };

    // (file name, last-write time, Windows attributes, user value): false stops the enumeration with failure.
    typedef bool (*EnumerateCallback)(const wchar_t* name, const FILETIME* lastWrite, DWORD attributes, void* user);
    // (name buffer of 261 holding the file name, capacity 260, time in and out, attributes in and out, user value):
    // negative stops with failure, 0 skips the file, positive extracts it under the (possibly rewritten) name, a
    // full path when it holds a backslash.
    typedef int (*ChooseCallback)(wchar_t* name, int capacity, FILETIME* lastWrite, DWORD* attributes, void* user);
    // (extracted path, last-write time, attributes, execute flag, second user value): nonzero stops with failure
    // and becomes the recorded error.
    typedef DWORD (*AfterExtractCallback)(const wchar_t* path, const FILETIME* lastWrite, DWORD attributes,
                                          bool execute, void* user);

    explicit CabDecompressor(void* context = nullptr);
    // Destroys a library context the owner left open.
    virtual ~CabDecompressor();
    CabDecompressor(const CabDecompressor&) = delete;
    CabDecompressor& operator=(const CabDecompressor&) = delete;

    // Creates the library context; true when it exists.
    virtual bool Create();
    // Every operation fails, with error 123 and nothing written, at a cabinet name that would leave the folder
    // (absolute, with a drive, or with a ".." part); a name a choose callback writes is trusted.
    virtual bool EnumerateFiles(const wchar_t* cabinet, EnumerateCallback callback, void* user);
    // Extracts the one file `name` under `newName` (null or empty: its own name); a name the cabinet lacks fails
    // with error 2. A null folder is the cabinet's own.
    virtual bool ExtractFile(const wchar_t* cabinet, const wchar_t* destinationFolder, const char* name,
                             const wchar_t* newName);
    virtual bool ExtractWithCallbacks(const wchar_t* cabinet, const wchar_t* destinationFolder, ChooseCallback choose,
                                      void* user, AfterExtractCallback afterExtract, void* user2);
    // Extracts every file of the cabinet into the folder under its own name.
    virtual bool ExtractAll(const wchar_t* cabinet, const wchar_t* destinationFolder);
    // Destroys the library context; false when there was none.
    virtual bool Destroy();
    // The library's notifications: which file goes where, and closing it with its time and attributes.
    virtual INT_PTR OnNotification(FDINOTIFICATIONTYPE type, PFDINOTIFICATION notification);

    // The library's error code, and the first Windows error a callback reported in the last operation.
    const ERF& GetErrorRecord() const { return error_; }
    DWORD GetFirstError() const { return firstError_; }

    // Each group is replaced whole, and only while no library context exists.
    bool SetMemoryCallbacks(const MemoryCallbacks& callbacks);
    bool SetCabinetFileCallbacks(const CabinetFileCallbacks& callbacks);
    bool SetTempFileCallbacks(const TempFileCallbacks& callbacks);
    bool SetDestinationFileCallbacks(const DestinationFileCallbacks& callbacks);
    // The current group, written to the out-pointers that are not null.
    void GetMemoryCallbacks(decltype(MemoryCallbacks::allocate)* allocate, decltype(MemoryCallbacks::release)* release) const;
    void GetCabinetFileCallbacks(decltype(CabinetFileCallbacks::open)* open, decltype(CabinetFileCallbacks::read)* read,
                                 decltype(CabinetFileCallbacks::seek)* seek,
                                 decltype(CabinetFileCallbacks::close)* close) const;
    void GetTempFileCallbacks(decltype(TempFileCallbacks::open)* open, decltype(TempFileCallbacks::read)* read,
                              decltype(TempFileCallbacks::write)* write, decltype(TempFileCallbacks::seek)* seek,
                              decltype(TempFileCallbacks::close)* close,
                              decltype(TempFileCallbacks::remove)* remove) const;
    void GetDestinationFileCallbacks(decltype(DestinationFileCallbacks::open)* open,
                                     decltype(DestinationFileCallbacks::read)* read,
                                     decltype(DestinationFileCallbacks::write)* write,
                                     decltype(DestinationFileCallbacks::seek)* seek,
                                     decltype(DestinationFileCallbacks::closeWithTimeAndAttributes)* close) const;
    static const MemoryCallbacks& DefaultMemoryCallbacks();
    static const CabinetFileCallbacks& DefaultCabinetFileCallbacks();
    static const TempFileCallbacks& DefaultTempFileCallbacks();
    static const DestinationFileCallbacks& DefaultDestinationFileCallbacks();

protected:
    void KeepError(DWORD error);
    bool RunCopy(const wchar_t* cabinet, const wchar_t* destinationFolder, int mode);
    INT_PTR OpenDestination(const std::wstring& path, const FILETIME* lastWrite = nullptr, DWORD attributes = 0);

    void* context_;
    MemoryCallbacks memory_;
    CabinetFileCallbacks cabinetFiles_;
    TempFileCallbacks tempFiles_;
    DestinationFileCallbacks destinationFiles_;
    HFDI library_ = nullptr;
    ERF error_{};
    DWORD firstError_ = 0;
    std::map<std::string, std::wstring> names_;  // key -> path
    std::wstring destination_;                   // with a trailing backslash
    int mode_ = 3;  // 0 enumerate, 1 extract one file, 2 extract with callbacks, 3 extract all
    EnumerateCallback enumerate_ = nullptr;
    ChooseCallback choose_ = nullptr;
    void* user_ = nullptr;
    AfterExtractCallback afterExtract_ = nullptr;
    void* user2_ = nullptr;
    std::wstring wantedName_;
    std::wstring newName_;
    bool wantedFound_ = false;

private:
    friend struct CabDecompressorLibrary;
};

class CabCompressor;

// The decompressor the shell and the engine use; without a compressor it unpacks exactly as its base does. With
// one, extracted files stay in memory and go on into the compressor, under the name the map gives them (else their
// own); the destination folder then only names them.
class CMsiDecompressor : public CabDecompressor {
public:
    CMsiDecompressor() = default;
    // The compressor must not be created yet: its sources become the extracted files (other paths stay files).
    explicit CMsiDecompressor(CabCompressor* compressor, const std::map<std::string, std::string>* names = nullptr);
    INT_PTR OnNotification(FDINOTIFICATIONTYPE type, PFDINOTIFICATION notification) override;

    // Whether the compressor took the memory sources; false for a compressor that was already created.
    bool IsPassingOn() const { return compressor_ != nullptr; }

private:
    CabCompressor* compressor_ = nullptr;
    bool hasNames_ = false;
    std::map<std::string, std::string> compressorNames_;
};

// Extracts every file of the cabinet into the folder; true when the extraction reports success.
bool DecompressCabinet(const wchar_t* cabinet, const wchar_t* destinationFolder);
