// Crash reports: the exception code and its name, the fault's place as module, section and offset, the x86-64
// registers and the stack trace, with function names, files and lines when IMAGEHLP.DLL is there and the
// frame-pointer chain without symbols when it is not. Sections are the ELF sections of the module's file.
#pragma once

#include "platform/win32/seh.h"
#include "platform/win32/windows_types.h"

#include <sstream>
#include <string>
#include <vector>

// One loaded module of the process.
struct ModuleEntry {
    std::string imageName;
    std::string moduleName;
    DWORD64 baseAddress = 0;
    DWORD size = 0;
};
using ModuleList = std::vector<ModuleEntry>;

// Fills the list with the process's modules (tool-help functions, else the process-status ones); true when it
// holds at least one.
bool GetModuleList(ModuleList& modules);

class ExceptionStackTrace {
public:
    ExceptionStackTrace() = default;
    virtual ~ExceptionStackTrace() = default;
    ExceptionStackTrace(const ExceptionStackTrace&) = delete;
    ExceptionStackTrace& operator=(const ExceptionStackTrace&) = delete;

    virtual void ReportException(EXCEPTION_POINTERS* pointers) = 0;
    virtual void ReportStackFrame(DWORD64 codeAddress, DWORD64 framePointer, DWORD section, DWORD64 offset,
                                  const char* moduleFile, const char* symbol, DWORD64 displacement) = 0;

    // The short name of an exception code ("INT_DIVIDE_BY_ZERO"); another code's text from ntdll's messages.
    static std::wstring GetExceptionName(DWORD code);
    // The module (its file name), section (from 1) and offset in the section of a code address; false when the
    // address lies in no module or no section.
    static bool GetLogicalAddress(const void* address, char* moduleFile, DWORD size, DWORD& section, DWORD64& offset);
    static bool GetLogicalAddressWide(const void* address, wchar_t* moduleFile, DWORD size, DWORD& section,
                                      DWORD64& offset);

protected:
    // Reports every frame of the faulting stack; anything that fails inside ends the trace quietly.
    void WriteStackTrace(EXCEPTION_POINTERS* pointers);

private:
    bool LoadImageHelp();
    void LoadModuleSymbols();
    void WalkStack(const CONTEXT* context);
    void WalkFramePointers(const CONTEXT* context);

    // The frame-handler chain's link record of the original; kept, unlinked.
    ExceptionStackTrace* next_ = nullptr;
    void* handler_ = nullptr;
};

class OrlaExceptionStackTrace : public ExceptionStackTrace {
public:
    OrlaExceptionStackTrace() = default;
    ~OrlaExceptionStackTrace() override = default;

    virtual void WriteReport(EXCEPTION_POINTERS* pointers);
    virtual void WriteFrame(DWORD64 codeAddress, DWORD64 framePointer, DWORD section, DWORD64 offset,
                            const char* moduleFile, const char* symbol, DWORD64 displacement);
    std::wstring GetReportText() const { return report_.str(); }

    void ReportException(EXCEPTION_POINTERS* pointers) override { WriteReport(pointers); }
    void ReportStackFrame(DWORD64 codeAddress, DWORD64 framePointer, DWORD section, DWORD64 offset,
                          const char* moduleFile, const char* symbol, DWORD64 displacement) override
    {
        WriteFrame(codeAddress, framePointer, section, offset, moduleFile, symbol, displacement);
    }

private:
    std::wostringstream report_;
};
