// The errors of the installed-software records.
#include "msi/KovoUnistErrors.h"

// Builds the three errors and supplies the numbered arguments of their messages. The constructors
// hand place and details to the base and keep their own values; WriteArgument later writes the
// value for a number, or leaves an unknown number to WriteInvalidArgument.
CKOVOUNIST_MSIERROR::CKOVOUNIST_MSIERROR(const char* file, int line, UINT installerResult, const wchar_t* details)
    : IInstallerError(file, line, 0, nullptr, 0, details), installerResult_(installerResult)
{
}

bool CKOVOUNIST_MSIERROR::WriteArgument(int number, std::wostream& out) const
{
    if (number != 1)
        return WriteInvalidArgument(out);
    out << installerResult_;
    return true;
}

CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO::CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO(const char* file, int line,
                                                                               const wchar_t* details)
    : IInstallerError(file, line, 0, nullptr, 0, details)
{
}

// This error carries no values of its own, so whichever number is asked for is invalid.
bool CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO::WriteArgument(int, std::wostream& out) const
{
    return WriteInvalidArgument(out);
}

CKOVOUNIST_CANNOT_ACCESS_REGISTRY::CKOVOUNIST_CANNOT_ACCESS_REGISTRY(const char* file, int line, const wchar_t* keyText,
                                                                     LONG registryResult, const wchar_t* details)
    : IInstallerError(file, line, 0, nullptr, 0, details), keyText_(keyText), registryResult_(registryResult)
{
}

// Argument 1 is the key text and 2 the registry result. Message texts depend on this order, so
// renumbering changes what they show.
bool CKOVOUNIST_CANNOT_ACCESS_REGISTRY::WriteArgument(int number, std::wostream& out) const
{
    switch (number) {
    case 1:
        out << keyText_.Get();
        return true;
    case 2:
        out << registryResult_;
        return true;
    default:
        return WriteInvalidArgument(out);
    }
}
