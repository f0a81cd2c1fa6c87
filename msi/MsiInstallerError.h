// A failed Windows Installer call: the installer's result code with the installer's error record
// taken right after the failure, or a code with a context text for failures the layer describes itself.
#pragma once

#include "msi/InstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSmartPtr.h"
#include "toolbox/PylonString.h"


class MsiInstallerError : public InstallerError {
public:
    enum Kind : int32_t { kErrorRecord = 0, kContext = 1 };

    // Takes the installer's current error record at once: construct directly after the failing call.
    explicit MsiInstallerError(int code);
    MsiInstallerError(int code, const wchar_t* context);
    MsiInstallerError(const MsiInstallerError& other);
    ~MsiInstallerError() override;

    [[noreturn]] void Raise() const;
    void SetErrorRecord(MsiSmartPtr<MsiRecord> record);
    MsiSmartPtr<MsiRecord> GetErrorRecord() const;

    int GetCode() const noexcept { return code_; }
    Kind GetKind() const noexcept { return kind_; }

    // Replaces the text: the installer's formatting of the error record, or the system's text of the
    // code followed by "\noccured while " and the context.
    IPylonString& Describe(IPylonString& text) const override;

private:
    Kind kind_;
    PylonString<wchar_t*> context_;
    int code_;
    MsiSmartPtr<MsiRecord> errorRecord_;
};

// Raises MsiInstallerError with the answer when an installer call did not succeed.
inline void CheckInstallerAnswer(UINT answer)
{
    if (answer != 0)
        MsiInstallerError(static_cast<int>(answer)).Raise();
}
