// A failed operating-system call of the installer wrapper layer (files, temporary names): the
// Windows error code and what was being done.
#pragma once

#include "msi/InstallerError.h"
#include "platform/win32/windows_types.h"
#include "toolbox/PylonString.h"

class WindowsError : public InstallerError {
public:
    // A null context leaves it empty.
    WindowsError(DWORD code, const wchar_t* context);
    WindowsError(const WindowsError&) = default;
    ~WindowsError() override;

    DWORD GetCode() const noexcept { return code_; }
    const wchar_t* GetContext() const { return context_.GetString(); }

    // Appends the system's text of the code (with its line break), a blank and the context.
    IPylonString& Describe(IPylonString& text) const override;

private:
    DWORD code_;
    PylonString<wchar_t*> context_;
};
