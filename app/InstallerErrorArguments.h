// The kinds of argument an installer error carries, how each is written into its texts, and the class
// template that holds a condition's arguments in order and answers WriteArgument from them.
#pragma once

#include "app/ErrorMessageModule.h"
#include "app/OrlaInstallerError.h"
#include "msi/MsiInstallerError.h"
#include "msi/WindowsError.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

class IPylonString;

// A text; none is kept as empty text.
struct ErrorText {
    ErrorText(const wchar_t* text) : value(text ? text : L"") {}
    ErrorText(std::wstring text) : value(std::move(text)) {}
    ErrorText(const IPylonString& text);
    std::wstring value;
};

struct ErrorUnsigned {
    ErrorUnsigned(uint64_t number) : value(number) {}
    uint64_t value;
};

struct ErrorSigned {
    ErrorSigned(int64_t number) : value(number) {}
    int64_t value;
};

struct ErrorFlag {
    ErrorFlag(bool flag) : value(flag) {}
    bool value;
};

struct ErrorPointer {
    ErrorPointer(const void* pointer) : value(pointer) {}
    const void* value;
};

// The name of a class or container type, demangled.
struct ErrorTypeName {
    ErrorTypeName(const std::type_info& type);
    std::string value;
};

// An ordinal (up to 0xFFFF) or a name, copied.
struct ErrorResourceId {
    ErrorResourceId(const wchar_t* resource);
    bool isName;
    WORD ordinal;
    std::wstring name;
};

// A Windows Installer install state, written by name.
struct ErrorInstallState {
    ErrorInstallState(int state) : value(state) {}
    int value;
};

// Entries written one per line, "\r\n" between them.
struct ErrorLineList {
    ErrorLineList(std::vector<std::wstring> entries) : value(std::move(entries)) {}
    std::vector<std::wstring> value;
};

// Entries written one after another.
struct ErrorJoinedList {
    ErrorJoinedList(std::vector<std::wstring> entries) : value(std::move(entries)) {}
    std::vector<std::wstring> value;
};

void WriteErrorArgument(std::wostream& out, const ErrorText& argument);
void WriteErrorArgument(std::wostream& out, const ErrorUnsigned& argument);
void WriteErrorArgument(std::wostream& out, const ErrorSigned& argument);
void WriteErrorArgument(std::wostream& out, const ErrorFlag& argument);
void WriteErrorArgument(std::wostream& out, const ErrorPointer& argument);
void WriteErrorArgument(std::wostream& out, const ErrorTypeName& argument);
void WriteErrorArgument(std::wostream& out, const ErrorResourceId& argument);
void WriteErrorArgument(std::wostream& out, const ErrorInstallState& argument);
void WriteErrorArgument(std::wostream& out, const ErrorLineList& argument);
void WriteErrorArgument(std::wostream& out, const ErrorJoinedList& argument);
void WriteErrorArgument(std::wostream& out, const WindowsError& argument);
void WriteErrorArgument(std::wostream& out, const MsiInstallerError& argument);

// The name of an install state: "Local", "Absent", ... and "Invalid State" for a value outside the table.
const wchar_t* ErrorInstallStateName(int state);

// A condition of the tree: Base is OrlaInstallerError or UserInstallerError, Arguments its argument kinds in
// order (%1 first). The error code is the message id; the message comes from GetErrorMessageModule.
template <class Base, class... Arguments>
class InstallerErrorWith : public Base {
public:
    template <class... Given>
    InstallerErrorWith(const char* file, int line, UINT messageId, const wchar_t* details, Given&&... given)
        : Base(file, line, messageId, GetErrorMessageModule, static_cast<int>(messageId), details),
          arguments_(std::forward<Given>(given)...)
    {
    }
    InstallerErrorWith(const InstallerErrorWith&) = default;

    template <size_t N>
    const auto& GetArgument() const
    {
        return std::get<N - 1>(arguments_);
    }

protected:
    bool WriteArgument(int number, std::wostream& out) const override
    {
        bool written = false;
        int position = 0;
        std::apply(
            [&](const auto&... argument) {
                ((++position == number ? (WriteErrorArgument(out, argument), written = true) : false), ...);
            },
            arguments_);
        return written || Base::WriteInvalidArgument(out);
    }

private:
    std::tuple<Arguments...> arguments_;
};
