// How each kind of installer-error argument is written into a message or details text.
#include "app/InstallerErrorArguments.h"

#include "toolbox/PylonString.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

// Turns the arguments of an installer error into text, with one WriteErrorArgument overload per
// argument kind. The constructors run at the raise site and copy what they are given, so the texts
// can be written after the source strings are gone. InstallerErrorWith::WriteArgument later picks
// an argument by its %n position and calls the overload for its type.
ErrorText::ErrorText(const IPylonString& text) : value(text.GetString() ? text.GetString() : L"") {}

ErrorTypeName::ErrorTypeName(const std::type_info& type)
{
    int status = 0;
    // The demangler returns memory from malloc, hence the free deleter; the text is copied into
    // value before it is released. On failure the raw type name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    value = status == 0 && demangled ? demangled.get() : type.name();
}

// Follows the Windows convention that a resource pointer up to 0xFFFF is a number, which must not
// be read as a string: MAKEINTRESOURCE(101) gives ordinal 101 and an empty name. The other two
// members are set from isName, so it must stay declared first.
ErrorResourceId::ErrorResourceId(const wchar_t* resource)
    : isName(reinterpret_cast<uintptr_t>(resource) > 0xFFFF),
      ordinal(isName ? 0 : static_cast<WORD>(reinterpret_cast<uintptr_t>(resource))),
      name(isName ? resource : L"")
{
}

void WriteErrorArgument(std::wostream& out, const ErrorText& argument) { out << argument.value; }

void WriteErrorArgument(std::wostream& out, const ErrorUnsigned& argument) { out << argument.value; }

void WriteErrorArgument(std::wostream& out, const ErrorSigned& argument) { out << argument.value; }

void WriteErrorArgument(std::wostream& out, const ErrorFlag& argument) { out << (argument.value ? L"1" : L"0"); }

void WriteErrorArgument(std::wostream& out, const ErrorPointer& argument)
{
    // At least eight digits, as a 32-bit pointer shows; a wider address keeps all of its digits.
    static const wchar_t digits[] = L"0123456789ABCDEF";
    uintptr_t value = reinterpret_cast<uintptr_t>(argument.value);
    std::wstring text;
    do {
        // The lowest digit comes first, so each new one goes in front: 0x1A2B becomes 00001A2B,
        // and null becomes eight zeros.
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0 || text.size() < 8);
    out << text;
}

void WriteErrorArgument(std::wostream& out, const ErrorTypeName& argument)
{
    for (char c : argument.value)
        out << static_cast<wchar_t>(static_cast<unsigned char>(c));
}

void WriteErrorArgument(std::wostream& out, const ErrorResourceId& argument)
{
    if (argument.isName)
        out << argument.name;
    else
        out << argument.ordinal;
}

const wchar_t* ErrorInstallStateName(int state)
{
    static const wchar_t* const names[] = {
        L"Not Used", L"Bad Configuration", L"Incomplete", L"Absent", L"Buffer Overflow", L"Invalid Argument",
        L"Unknown", L"Broken", L"Advertised Feature or Removed Component", L"Absent", L"Local", L"Source", L"Default",
    };
    // States run from -7 to 5 and the table starts at -7: state 3 reads entry 10, "Local", and
    // both -4 and 2 read "Absent".
    if (state < -7 || state > 5)
        return L"Invalid State";
    return names[state + 7];
}

void WriteErrorArgument(std::wostream& out, const ErrorInstallState& argument) { out << ErrorInstallStateName(argument.value); }

void WriteErrorArgument(std::wostream& out, const ErrorLineList& argument)
{
    // The break goes before each entry but the first, so there is none at the end and an empty
    // list writes nothing.
    for (size_t i = 0; i < argument.value.size(); ++i)
        out << (i ? L"\r\n" : L"") << argument.value[i];
}

void WriteErrorArgument(std::wostream& out, const ErrorJoinedList& argument)
{
    for (const auto& entry : argument.value)
        out << entry;
}

void WriteErrorArgument(std::wostream& out, const WindowsError& argument)
{
    PylonString<wchar_t*> description;
    argument.Describe(description);
    out << L"Windows Error " << argument.GetCode() << L": " << description.GetString();
}

void WriteErrorArgument(std::wostream& out, const MsiInstallerError& argument)
{
    PylonString<wchar_t*> description;
    argument.Describe(description);
    out << L"Msi Error: " << static_cast<unsigned>(argument.GetCode()) << L"\r\nError Record: " << description.GetString();
}
