// Shared by the wrapper tests: a wixl package in a fresh machine root, opened through the wrappers,
// and small readers that show what the wrappers wrote.
#pragma once

#include "msi/MsiDatabase.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace wrapper_test {

// The installer's result a call raised with, 0 when it raised nothing; description gets the error's text.
template <class Call>
int RaisedCode(Call call, std::wstring* description = nullptr)
{
    try {
        call();
    } catch (const MsiInstallerError& error) {
        if (description) {
            MfcPylonString text;
            error.Describe(text);
            *description = text.GetString();
        }
        return error.GetCode();
    }
    return 0;
}

inline std::wstring Text(const IPylonString& text)
{
    return text.GetString();
}

// Every row of a query through the wrappers, fields joined by tabs.
inline std::vector<std::wstring> Rows(const MsiSmartPtr<MsiDatabase>& database, const wchar_t* query)
{
    std::vector<std::wstring> rows;
    MsiSmartPtr<MsiView> view = database->ExecuteQuery(query);
    while (MsiSmartPtr<MsiRecord> row = view->Fetch()) {
        std::wstring line;
        for (UINT i = 1; i <= row->GetFieldCount(); ++i)
            line += (i > 1 ? L"\t" : L"") + std::wstring(row->GetString(i).GetString());
        rows.push_back(line);
    }
    return rows;
}

class PackageTest : public ::testing::Test {
protected:
    explicit PackageTest(const char* label = "wrappers") : folder(label) { spec.properties = {{"ALPHA", "one"}, {"BETA", "two"}}; }

    void SetUp() override
    {
        package = kovo_testing::BuildPackage(folder, "fixture.msi", spec);
        ASSERT_FALSE(package.empty());
        packagePath = folder.WindowsPath("fixture.msi");
    }

    // A writable copy of the package, opened in transacted mode.
    MsiSmartPtr<MsiDatabase> OpenCopy(const std::string& name)
    {
        std::filesystem::copy_file(package, folder.Path() / name, std::filesystem::copy_options::overwrite_existing);
        return MsiDatabase::Open(folder.WindowsPath(name).c_str(), MSIDBOPEN_TRANSACT);
    }

    kovo_testing::ScratchFolder folder;
    kovo_testing::PackageSpec spec;
    std::filesystem::path package;
    std::wstring packagePath;
};

} // namespace wrapper_test
