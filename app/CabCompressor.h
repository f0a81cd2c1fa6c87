// The cabinet writer over the cabinet library's FCI half: the library sees only keys ("c1" for cabinet 1, "f0" for
// a source, "t2" for a temporary file) that map to wide paths, and reaches files through callback groups that
// default to the Windows file functions.
#pragma once

#include "platform/cabinet/fci.h"
#include "platform/win32/windows_types.h"

#include <map>
#include <set>
#include <string>

class CabCompressor {
public:
    struct MemoryCallbacks {
        void* (*allocate)(ULONG size);
        void (*release)(void* memory);
    };
    // A source file (kind 0): opened for reading with its last-write time and Windows attributes.
    struct SourceFileCallbacks {
        INT_PTR (*openInfo)(const wchar_t* path, FILETIME* lastWrite, DWORD* attributes, DWORD* error);
        UINT (*read)(INT_PTR file, void* buffer, UINT count, DWORD* error);
        LONG (*seek)(INT_PTR file, LONG distance, int origin, DWORD* error);
        int (*close)(INT_PTR file, DWORD* error);
    };
    // A temporary file (kind 1); its delete also removes cabinets the library gives up.
    struct TempFileCallbacks {
        INT_PTR (*open)(const wchar_t* path, int flags, DWORD* error);
        UINT (*read)(INT_PTR file, void* buffer, UINT count, DWORD* error);
        UINT (*write)(INT_PTR file, const void* buffer, UINT count, DWORD* error);
        LONG (*seek)(INT_PTR file, LONG distance, int origin, DWORD* error);
        int (*close)(INT_PTR file, DWORD* error);
        int (*remove)(const wchar_t* path, DWORD* error);
    };
    // A cabinet being written (kind 2).
    struct CabinetFileCallbacks {
        INT_PTR (*open)(const wchar_t* path, int flags, DWORD* error);
        UINT (*read)(INT_PTR file, void* buffer, UINT count, DWORD* error);
        UINT (*write)(INT_PTR file, const void* buffer, UINT count, DWORD* error);
        LONG (*seek)(INT_PTR file, LONG distance, int origin, DWORD* error);
        int (*close)(INT_PTR file, DWORD* error);
    };

    explicit CabCompressor(void* context = nullptr);
    // Destroys a library context the owner left open.
    virtual ~CabCompressor();
    CabCompressor(const CabCompressor&) = delete;
    CabCompressor& operator=(const CabCompressor&) = delete;

    virtual bool Create();
    // `name` null: the source's file name after its last backslash.
    virtual bool AddFile(const wchar_t* source, const char* name, bool execute, TCOMP compression);
    // As AddFile, for a name in UTF-8 as a cabinet flags it: the cabinet keeps it as it is.
    bool AddFileNamedInUtf8(const wchar_t* source, const char* name, bool execute, TCOMP compression);
    virtual bool FlushCabinet();
    virtual bool FlushFolder();
    virtual bool Destroy();
    virtual bool SetCabinetNameTemplate(const wchar_t* nameTemplate);
    virtual LONG OnStatus(UINT type, ULONG value1, ULONG value2);
    virtual bool GetNextCabinet(PCCAB parameters, ULONG previousSize);
    virtual bool OnFilePlaced(PCCAB parameters, const char* name, LONG size, bool continuation);

    void SetCabinetNumber(int number);
    void SetDiskNumber(int number);
    void SetDiskName(const char* name);
    int GetDiskName(char* buffer, int length) const;
    bool SetCabinetFolder(const wchar_t* path);
    bool SetTempFolder(const wchar_t* path);
    int GetCabinetFolder(wchar_t* buffer, int capacity) const;
    int GetTempFolder(wchar_t* buffer, int capacity) const;
    bool SetMemoryCallbacks(const MemoryCallbacks& callbacks);
    bool SetSourceFileCallbacks(const SourceFileCallbacks& callbacks);
    bool SetTempFileCallbacks(const TempFileCallbacks& callbacks);
    bool SetCabinetFileCallbacks(const CabinetFileCallbacks& callbacks);
    // The current group, written to the out-pointers that are not null.
    void GetMemoryCallbacks(decltype(MemoryCallbacks::allocate)* allocate, decltype(MemoryCallbacks::release)* release) const;
    void GetSourceFileCallbacks(decltype(SourceFileCallbacks::openInfo)* openInfo,
                                decltype(SourceFileCallbacks::read)* read, decltype(SourceFileCallbacks::seek)* seek,
                                decltype(SourceFileCallbacks::close)* close) const;
    void GetTempFileCallbacks(decltype(TempFileCallbacks::open)* open, decltype(TempFileCallbacks::read)* read,
                              decltype(TempFileCallbacks::write)* write, decltype(TempFileCallbacks::seek)* seek,
                              decltype(TempFileCallbacks::close)* close,
                              decltype(TempFileCallbacks::remove)* remove) const;
    void GetCabinetFileCallbacks(decltype(CabinetFileCallbacks::open)* open, decltype(CabinetFileCallbacks::read)* read,
                                 decltype(CabinetFileCallbacks::write)* write,
                                 decltype(CabinetFileCallbacks::seek)* seek,
                                 decltype(CabinetFileCallbacks::close)* close) const;
    static const SourceFileCallbacks& DefaultSourceFileCallbacks();
    static const TempFileCallbacks& DefaultTempFileCallbacks();
    static const CabinetFileCallbacks& DefaultCabinetFileCallbacks();

    const ERF& GetErrorRecord() const { return error_; }
    // The wide path a key stands for; empty when the key is unknown.
    std::wstring PathOfKey(const std::string& key) const;

protected:
    CCAB parameters_;
    void* context_;
    MemoryCallbacks memory_;
    SourceFileCallbacks sourceFiles_;
    TempFileCallbacks tempFiles_;
    CabinetFileCallbacks cabinetFiles_;
    std::map<std::string, std::wstring> names_;  // key -> path
    std::set<std::string> keysNamedInUtf8_;      // the source keys whose names in the cabinet are UTF-8
    std::wstring cabinetFolder_;                 // with a trailing backslash
    std::wstring tempFolder_;                    // with a trailing backslash
    std::wstring cabinetNameTemplate_ = L"m%d.cab";
    std::string diskNameTemplate_ = "Disk %d";
    int keyCounter_ = 0;
    HFCI library_ = nullptr;
    ERF error_{};

private:
    friend struct CabCompressorLibrary;
    bool AddKeyedFile(const wchar_t* source, std::string inCabinet, bool nameInUtf8, bool execute, TCOMP compression);
    unsigned random_;
};
