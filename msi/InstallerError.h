// The base of the installer wrapper layer's exceptions: each describes itself into a text; the
// standard message of every one of them is "InstallerError".
#pragma once

#include <exception>

class IPylonString;

class InstallerError : public std::exception {
public:
    InstallerError() = default;
    InstallerError(const InstallerError&) = default;
    ~InstallerError() override = default;

    const char* what() const noexcept override { return "InstallerError"; }
    virtual IPylonString& Describe(IPylonString& text) const = 0;
};
