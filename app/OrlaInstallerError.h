// The two bases of the installer's own errors: OrlaInstallerError for fatal, developer and internal
// conditions, UserInstallerError for what the user can put right or must be told.
#pragma once

#include "msi/QVInstallerError.h"

class OrlaInstallerError : public QVInstallerError::IInstallerError {
public:
    OrlaInstallerError(const char* file, int line, UINT messageId, QVInstallerError::ModuleResolver resolver, int code,
                       const wchar_t* details)
        : IInstallerError(file, line, code, resolver, messageId, details)
    {
    }
    OrlaInstallerError(const OrlaInstallerError&) = default;

protected:
    bool WriteArgument(int number, std::wostream& out) const override = 0;
};

class UserInstallerError : public OrlaInstallerError {
public:
    using OrlaInstallerError::OrlaInstallerError;
    UserInstallerError(const UserInstallerError&) = default;

protected:
    bool WriteArgument(int number, std::wostream& out) const override = 0;
};
