// The installer's error conditions, one small class each. Every constructor takes the raise site (source
// file and line), the arguments in the order of their %n references, then the details template or none.
#pragma once

#include "app/IniFileErrors.h"
#include "app/InstallerErrorArguments.h"

using OrlaError = OrlaInstallerError;
using UserError = UserInstallerError;

// Binds each error condition to a message id and a typed list of arguments, and otherwise leaves
// the work to InstallerErrorWith. A constructor passes its arguments on, they are converted to the
// listed kinds and stored in a tuple, and %n in a message or details text is answered from
// position n. The base, OrlaError or UserError, sets the family under which a condition can be
// caught. The kinds, the forwarded values and the %n references must therefore keep the same
// order; two neighbouring texts that are swapped still compile.
class DlgCreateError : public InstallerErrorWith<OrlaError, ErrorText, ErrorUnsigned> {
public:
    DlgCreateError(const char* file, int line, const wchar_t* window, DWORD windowsError, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 10001, details, window, windowsError) {}
};

// Takes the typeid of the collection; %1 is its demangled name, followed by the kind of key and
// the key itself. A null key is written as empty text.
class ObjectNotFound : public InstallerErrorWith<OrlaError, ErrorTypeName, ErrorText, ErrorText> {
public:
    ObjectNotFound(const char* file, int line, const std::type_info& collection, const wchar_t* keyKind,
                   const wchar_t* key, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 10002, details, collection, keyKind, key) {}
};

// As in ObjectNotFound, the type is given as a type_info and becomes a readable class name in %1.
class UninitializedObject : public InstallerErrorWith<OrlaError, ErrorTypeName, ErrorText> {
public:
    UninitializedObject(const char* file, int line, const std::type_info& type, const wchar_t* object,
                        const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 10003, details, type, object) {}
};

class OperationAborted : public InstallerErrorWith<OrlaError, ErrorText> {
public:
    OperationAborted(const char* file, int line, const wchar_t* operation, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 10004, details, operation) {}
};

// Both arguments are texts, so the compiler does not notice when they are exchanged: first is %1
// and called is %2.
class PriorOperationRequired : public InstallerErrorWith<OrlaError, ErrorText, ErrorText> {
public:
    PriorOperationRequired(const char* file, int line, const wchar_t* first, const wchar_t* called,
                           const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 10005, details, first, called) {}
};

// The module is written as its address in hexadecimal. The resource may be a name or a
// MAKEINTRESOURCE number, but the type is copied as a string, so it must point to real text and
// not be a number in disguise.
class ResourceNotFound : public InstallerErrorWith<OrlaError, ErrorPointer, ErrorText, ErrorResourceId, ErrorUnsigned> {
public:
    ResourceNotFound(const char* file, int line, HMODULE module, const wchar_t* type, const wchar_t* resource,
                     DWORD windowsError, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 10006, details, module, type, resource, windowsError) {}
};

// Keeps the WindowsError object itself, so %2 expands to the code together with its description,
// where DlgCreateError has just the number.
class InvalidResourceModule : public InstallerErrorWith<OrlaError, ErrorText, WindowsError> {
public:
    InvalidResourceModule(const char* file, int line, const wchar_t* path, const WindowsError& error,
                          const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 10007, details, path, error) {}
};

// The program and the command line are separate texts, %1 and %2; the Windows error with its
// description is %3.
class LinkedDistCreateProcess : public InstallerErrorWith<OrlaError, ErrorText, ErrorText, WindowsError> {
public:
    LinkedDistCreateProcess(const char* file, int line, const wchar_t* program, const wchar_t* commandLine,
                            const WindowsError& error, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 10008, details, program, commandLine, error) {}
};

// Source comes before target, and the reason follows as a full Windows error.
class TempCopyCreationFailed : public InstallerErrorWith<OrlaError, ErrorText, ErrorText, WindowsError> {
public:
    TempCopyCreationFailed(const char* file, int line, const wchar_t* source, const wchar_t* target,
                           const WindowsError& error, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 10009, details, source, target, error) {}
};

// The number found is %3 and the expected one %4. Both are written as plain numbers, in decimal
// unless the stream is set otherwise, so 0xABCD shows as 43981.
class IncorrectVolume : public InstallerErrorWith<OrlaError, ErrorText, ErrorText, ErrorUnsigned, ErrorUnsigned> {
public:
    IncorrectVolume(const char* file, int line, const wchar_t* lookedFor, const wchar_t* path, DWORD found,
                    DWORD expected, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 10010, details, lookedFor, path, found, expected) {}
};

// The value is kept as a signed 64-bit number, so -1 is written as -1 and not as a huge positive
// number.
class ValueOutOfRange : public InstallerErrorWith<OrlaError, ErrorText, ErrorSigned> {
public:
    ValueOutOfRange(const char* file, int line, const wchar_t* name, int64_t value, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 10011, details, name, value) {}
};

class DllUnloadFailed : public InstallerErrorWith<OrlaError, ErrorText> {
public:
    DllUnloadFailed(const char* file, int line, const wchar_t* module, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 10012, details, module) {}
};

// Carries no arguments, so a %n reference in its texts ends in the base's WriteInvalidArgument.
class QVSystemInfoFailure : public InstallerErrorWith<OrlaError> {
public:
    QVSystemInfoFailure(const char* file, int line, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 10014, details) {}
};

// The installer error comes first here: %1 expands to two lines, the code and the error record,
// and %2 is the package.
class InstallSessionOpenError : public InstallerErrorWith<OrlaError, MsiInstallerError, ErrorText> {
public:
    InstallSessionOpenError(const char* file, int line, const MsiInstallerError& error, const wchar_t* package,
                            const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 11002, details, error, package) {}
};

// Takes the list by value and moves it in. The features are written one per line, so A and B give
// two lines.
class InvalidFeatureTree : public InstallerErrorWith<OrlaError, ErrorLineList> {
public:
    InvalidFeatureTree(const char* file, int line, std::vector<std::wstring> features, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 11003, details, std::move(features)) {}
};

class InvalidDependencies : public InstallerErrorWith<OrlaError, ErrorText> {
public:
    InvalidDependencies(const char* file, int line, const wchar_t* dependencies, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 11004, details, dependencies) {}
};

// The next number, 11006, is taken by IniFileErrors, which is declared with its list type in its
// own header.
class NoIniFile : public InstallerErrorWith<OrlaError, ErrorText> {
public:
    NoIniFile(const char* file, int line, const wchar_t* path, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 11005, details, path) {}
};

class LinkDistFakeFeature : public InstallerErrorWith<OrlaError, ErrorText> {
public:
    LinkDistFakeFeature(const char* file, int line, const wchar_t* text, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 11007, details, text) {}
};

class BadCondition : public InstallerErrorWith<OrlaError, ErrorText> {
public:
    BadCondition(const char* file, int line, const wchar_t* condition, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 11009, details, condition) {}
};

// The features arrive as one text, so the raise site joins them; compare InvalidFeatureTree, which
// takes a list.
class Mult3rdPartyFeatures : public InstallerErrorWith<OrlaError, ErrorText, ErrorText> {
public:
    Mult3rdPartyFeatures(const char* file, int line, const wchar_t* where, const wchar_t* features,
                         const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 11010, details, where, features) {}
};

// The parts are written with nothing between them: A and B give AB. A separator has to be part of
// the entries.
class MultipleCoreParts : public InstallerErrorWith<OrlaError, ErrorJoinedList> {
public:
    MultipleCoreParts(const char* file, int line, std::vector<std::wstring> parts, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 11011, details, std::move(parts)) {}
};

class InvalidFakeFeature : public InstallerErrorWith<OrlaError, ErrorText> {
public:
    InvalidFakeFeature(const char* file, int line, const wchar_t* feature, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 11012, details, feature) {}
};

// One text stands for the files, so several names must be joined before the error is raised.
class MissingFileError : public InstallerErrorWith<OrlaError, ErrorText> {
public:
    MissingFileError(const char* file, int line, const wchar_t* files, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 11501, details, files) {}
};

// The flag is written as 1 or 0 in %1, and code that catches the error can read it back through
// IsHelpRequest.
class CmdLineError : public InstallerErrorWith<UserError, ErrorFlag> {
public:
    CmdLineError(const char* file, int line, bool helpRequested, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 12001, details, helpRequested) {}
    // GetArgument counts from 1, like the %n references, so 1 is the first and sole argument.
    bool IsHelpRequest() const { return GetArgument<1>().value; }
};

// Copies the same kind of problem list that IniFileErrors carries, but as a user error with its
// own message. %1 expands to the numbered lines of IniFileErrors::Print, and a list filled through
// Add has at most 301 of them.
class SpecFileErrors : public InstallerErrorWith<UserError, IniFileProblemList> {
public:
    SpecFileErrors(const char* file, int line, const IniFileProblemList& problems, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 12002, details, problems) {}
};

// Has no arguments; the message text alone describes the condition.
class MutexNotGrabbed : public InstallerErrorWith<UserError> {
public:
    MutexNotGrabbed(const char* file, int line, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 12003, details) {}
};

class NoAdminPriv : public InstallerErrorWith<UserError> {
public:
    NoAdminPriv(const char* file, int line, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 12004, details) {}
};

// All five arguments are texts, so their order is checked by nobody but the caller: distribution,
// volume, id file, GUID found and program path become %1 to %5.
class LinkedDistVolumeInvalid
    : public InstallerErrorWith<UserError, ErrorText, ErrorText, ErrorText, ErrorText, ErrorText> {
public:
    LinkedDistVolumeInvalid(const char* file, int line, const wchar_t* distribution, const wchar_t* volume,
                            const wchar_t* idFile, const wchar_t* guidFound, const wchar_t* programPath,
                            const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 12005, details, distribution, volume, idFile, guidFound, programPath) {}
};

// The code is written as a bare number in %3, so its explanation must come from the caller as
// reason, %4; a null reason leaves that place empty.
class ServiceControlError : public InstallerErrorWith<UserError, ErrorText, ErrorText, ErrorUnsigned, ErrorText> {
public:
    ServiceControlError(const char* file, int line, const wchar_t* service, const wchar_t* function, DWORD code,
                        const wchar_t* reason, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 12006, details, service, function, code, reason) {}
};

// Number and system text are separate arguments here, unlike a WindowsError, so a message can
// place %2 and %3 independently.
class LogFileError : public InstallerErrorWith<UserError, ErrorText, ErrorUnsigned, ErrorText> {
public:
    LogFileError(const char* file, int line, const wchar_t* path, DWORD windowsError, const wchar_t* systemText,
                 const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 12007, details, path, windowsError, systemText) {}
};

// The text named shown is %1 here but %2 in LaunchConditionFailed, which matters when a raise site
// is copied from one to the other.
class MissingOSReq : public InstallerErrorWith<UserError, ErrorText, ErrorText> {
public:
    MissingOSReq(const char* file, int line, const wchar_t* shown, const wchar_t* reason, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 12009, details, shown, reason) {}
};

// The condition itself is %1, and the text named shown follows as %2.
class LaunchConditionFailed : public InstallerErrorWith<UserError, ErrorText, ErrorText> {
public:
    LaunchConditionFailed(const char* file, int line, const wchar_t* condition, const wchar_t* shown,
                          const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 12010, details, condition, shown) {}
};

class MSIServiceStartError : public InstallerErrorWith<UserError, ErrorText> {
public:
    MSIServiceStartError(const char* file, int line, const wchar_t* text, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 12011, details, text) {}
};

// The product state is stored as a number and written by name: 2 gives "Absent", 5 gives
// "Default", and a value outside -7 to 5 gives "Invalid State".
class MissingPatchReq : public InstallerErrorWith<UserError, ErrorText, ErrorInstallState> {
public:
    // The base is built with 12012 as both error code and message id, and the body then sets the
    // message id to 12026. That call has to come after the base is constructed, which takes one
    // number for both.
    MissingPatchReq(const char* file, int line, const wchar_t* part, int productState, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 12012, details, part, productState)
    {
        // String 12012 is the .NET 4.0 prompt; the patch text has its own entry.
        SetMessageId(12026);
    }
};
