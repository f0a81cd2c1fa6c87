// The root of the installer's own error objects: code, message id, source file and line, optional details;
// the user message, the details and the full report are built once, on demand, and shared by every copy.
#pragma once

#include "platform/win32/windows_types.h"

#include <exception>
#include <ostream>

namespace QVInstallerError {

// Chooses the module whose string table holds an error's message.
typedef HMODULE (*ModuleResolver)(int errorCode);

class IInstallerError : public std::exception {
public:
    IInstallerError(const char* file, int line, int code, ModuleResolver resolver, UINT messageId,
                    const wchar_t* details);
    IInstallerError(const IInstallerError& other);
    IInstallerError& operator=(const IInstallerError&) = delete;
    ~IInstallerError() override;

    int GetErrorCode() const { return code_; }
    UINT GetMessageId() const { return messageId_; }
    int GetLine() const { return line_; }
    const char* GetFile() const { return file_; }
    void SetErrorCode(int code) { code_ = code; }
    void SetMessageId(UINT messageId) { messageId_ = messageId; }
    void SetLine(int line) { line_ = line; }
    void SetFile(const char* file);

    // Valid as long as any copy of the error lives.
    const wchar_t* GetMessage() const;
    const wchar_t* GetDetails() const;
    const wchar_t* GetFullText() const;

protected:
    virtual void BuildFullText() const;
    virtual void BuildMessage() const;
    virtual void BuildDetails() const;
    virtual void LoadMessageString(wchar_t** text) const;
    virtual void FreeMessageString(wchar_t** text) const;
    // Writes argument number (from 1) to out; an unknown number writes "<Invalid argument number!>" and answers false.
    virtual bool WriteArgument(int number, std::wostream& out) const = 0;

    void SetDetails(const wchar_t* details);
    // Replaces %N references by WriteArgument; the result is a runtime-heap text (null when out of memory).
    void ExpandArguments(wchar_t** result, const wchar_t* text) const;

    static bool WriteInvalidArgument(std::wostream& out);

private:
    struct Shared;
    const wchar_t* GetText(wchar_t* const& text, void (IInstallerError::*build)() const) const;

    int code_;
    UINT messageId_;
    int line_;
    ModuleResolver resolver_;
    const char* file_;
    Shared* shared_;  // count, lock and the four texts, common to all copies
};

}  // namespace QVInstallerError
