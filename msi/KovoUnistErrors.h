// The errors of the installed-software records: a failed installer call, a record without its identifying
// value, and a registry key or value that could not be created or written.
#pragma once

#include "msi/BasicLightString.h"
#include "msi/QVInstallerError.h"

// Declares exceptions that carry the failing result or key along with the place and details held
// by their common base. Code that catches one can read the values through the getters, while
// message building asks for them by number through WriteArgument.
class CKOVOUNIST_MSIERROR : public QVInstallerError::IInstallerError {
public:
    CKOVOUNIST_MSIERROR(const char* file, int line, UINT installerResult, const wchar_t* details = nullptr);
    CKOVOUNIST_MSIERROR(const CKOVOUNIST_MSIERROR& other) = default;
    UINT GetInstallerResult() const { return installerResult_; }

protected:
    bool WriteArgument(int number, std::wostream& out) const override;

private:
    UINT installerResult_;
};

class CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO : public QVInstallerError::IInstallerError {
public:
    CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO(const char* file, int line, const wchar_t* details = nullptr);
    CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO(const CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO& other) = default;

protected:
    bool WriteArgument(int number, std::wostream& out) const override;
};

class CKOVOUNIST_CANNOT_ACCESS_REGISTRY : public QVInstallerError::IInstallerError {
public:
    CKOVOUNIST_CANNOT_ACCESS_REGISTRY(const char* file, int line, const wchar_t* keyText, LONG registryResult,
                                      const wchar_t* details = nullptr);
    CKOVOUNIST_CANNOT_ACCESS_REGISTRY(const CKOVOUNIST_CANNOT_ACCESS_REGISTRY& other) = default;
    // The pointer belongs to the shared text and stays valid while this error or a copy of it
    // lives.
    const wchar_t* GetKeyText() const { return keyText_.Get(); }
    LONG GetRegistryResult() const { return registryResult_; }

protected:
    bool WriteArgument(int number, std::wostream& out) const override;

private:
    // Copies of the error share this text, so copying it when thrown allocates no second one. A
    // null key text is stored as empty.
    BasicLightString<wchar_t> keyText_;
    LONG registryResult_;
};
