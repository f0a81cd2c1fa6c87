// Structured exceptions as the program's own exception types: the translator every thread installs turns a
// Windows exception code into an SEH_Exception, or a DelayLoadException for a failed delay load, thrown by value.
#pragma once

#include "platform/win32/seh.h"
#include "platform/win32/windows_types.h"

#include <string>

class SEH_Exception {
public:
    SEH_Exception(unsigned int code, EXCEPTION_POINTERS* pointers) : code_(code), pointers_(pointers) {}
    virtual ~SEH_Exception() = default;

    unsigned int GetExceptionCode() const { return code_; }
    EXCEPTION_POINTERS* GetExceptionPointers() const { return pointers_; }

    // The text of the code from ntdll's message table into the buffer (size in characters); for an access
    // violation the program's message 19 followed by that text filled in with the instruction's address, the
    // accessed address and "read" or "written". A code the table lacks leaves the buffer as it was. Returns the
    // length of the text written.
    virtual int GetDescription(wchar_t* buffer, int size) const;

private:
    unsigned int code_;
    EXCEPTION_POINTERS* pointers_;
};

class DelayLoadException : public SEH_Exception {
public:
    DelayLoadException(unsigned int code, EXCEPTION_POINTERS* pointers);

    const char* GetDllName() const { return dllName_.c_str(); }
    bool IsImportByName() const { return importByName_; }
    // Null for an import by ordinal.
    const char* GetFunctionName() const { return importByName_ ? functionName_.c_str() : nullptr; }
    // 0 for an import by name.
    DWORD GetOrdinal() const { return importByName_ ? 0 : ordinal_; }

    // Message 5001 of the current resource module with the program's file name, the DLL and the function (or the
    // ordinal); 0 with the last error 1814 when the message is missing.
    int GetDescription(wchar_t* buffer, int size) const override;

private:
    std::string dllName_;
    bool importByName_ = false;
    std::string functionName_;
    DWORD ordinal_ = 0;
};

// The translator of every thread: throws DelayLoadException for 0xC06D007E and 0xC06D007F, else SEH_Exception.
[[noreturn]] void TranslateStructuredException(unsigned int code, EXCEPTION_POINTERS* pointers);
