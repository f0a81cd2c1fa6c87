// The problems a reader of setup.ini, of a spec file or of a distribution id file collects instead of
// stopping, their numbered printing, and the error that carries them.
#pragma once

#include "app/InstallerErrorArguments.h"

#include <ostream>
#include <string>
#include <vector>

enum IniProblemCode {
    IniNoError = 0,
    IniBadKey = 1,
    IniMissingKey = 2,
    IniMissingSection = 3,
    IniFileNotFound = 4,
    IniResourceNotFound = 5,
    IniBadValue = 6,
    IniDuplicateKey = 7,
    IniWriteError = 8,
};

struct IniFileProblem {
    int code = IniNoError;
    std::wstring section, key, value;
    // Only in a list's last entry once the list is full: how many problems were met but not listed.
    size_t notListed = 0;
};

using IniFileProblemList = std::vector<IniFileProblem>;

void WriteErrorArgument(std::wostream& out, const IniFileProblemList& argument);

class IniFileErrors : public InstallerErrorWith<OrlaInstallerError, IniFileProblemList> {
public:
    using Entry = IniFileProblem;
    using List = IniFileProblemList;

    IniFileErrors(const char* file, int line, const List& problems, const wchar_t* details = nullptr)
        : InstallerErrorWith(file, line, 11006, details, problems)
    {
    }

    // Entries a list holds at most before its last entry only counts the rest: a file of a million bad lines
    // says so without a million entries.
    static constexpr size_t kMaxListed = 300;

    // Appends one problem; a key or value of none is kept as empty text. Past kMaxListed entries the problem
    // is only counted, in one further entry.
    static void Add(List& problems, int code, const wchar_t* section, const wchar_t* key = nullptr,
                    const wchar_t* value = nullptr);
    // "Missing Key", "Bad Value", ...; "<Unrecognized Error>" for a code outside the table.
    static const wchar_t* GetCodeText(int code);
    // Per problem, from 1: the number, ". ", "<code text>: [<section>]", " <key>" and " = <value>" when not
    // empty, "\r\n"; the counting entry as the number, ". More problems not listed: <count>\r\n".
    static void Print(std::wostream& out, const List& problems);
};
