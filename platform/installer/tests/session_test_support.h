// Helpers of the session tests: a costing package built with wixl (nested features, components in
// several folders, a Level 0 feature, Condition rows) and wide-text readers over the buffer protocols.
#pragma once

#include "platform/installer/msi_api.h"
#include "platform/installer/msi_service_api.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace session_test {

// These two codes repeat the Id and UpgradeCode written out in the XML of CostingSource. The XML
// is one raw string and does not take them from here, so a change to either has to be made in both
// places.
inline const char* const kCostingProductCode = "{11111111-2222-3333-4444-555555555555}";
inline const char* const kCostingUpgradeCode = "{11111111-2222-3333-4444-666666666666}";

// The Source paths are relative, so wixl has to run in the folder that holds src. Main owns CompB
// in INSTALLDIR, its child Tools owns CompA one folder deeper, and Extras owns CompC in a separate
// tree at level 200. Hidden and Never hold no component.
inline std::string CostingSource()
{
    return R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{11111111-2222-3333-4444-555555555555}" Name="Costing" Language="1031" Version="2.1.0" Manufacturer="Kovo" UpgradeCode="{11111111-2222-3333-4444-666666666666}">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="data.cab" EmbedCab="yes"/>
    <Property Id="MYPROP" Value="Hello World"/>
    <Property Id="NUM" Value="42"/>
    <Property Id="NEG" Value="-7"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Costing">
          <Directory Id="BINDIR" Name="bin">
            <Component Id="CompA" Guid="{AAAAAAAA-0000-0000-0000-000000000001}">
              <File Id="FileA" Name="a.txt" Source="src/a.txt"/>
            </Component>
          </Directory>
          <Component Id="CompB" Guid="{AAAAAAAA-0000-0000-0000-000000000002}">
            <File Id="FileB" Name="b.bin" Source="src/b.bin"/>
          </Component>
        </Directory>
      </Directory>
      <Directory Id="CommonAppDataFolder">
        <Directory Id="DATADIR" Name="CostingData">
          <Component Id="CompC" Guid="{AAAAAAAA-0000-0000-0000-000000000003}">
            <File Id="FileC" Name="c.bin" Source="src/c.bin"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1">
      <ComponentRef Id="CompB"/>
      <Feature Id="Tools" Level="1">
        <ComponentRef Id="CompA"/>
      </Feature>
      <Feature Id="Extras" Level="200">
        <ComponentRef Id="CompC"/>
      </Feature>
      <Feature Id="Hidden" Level="0"/>
      <Feature Id="Never" Level="1"/>
    </Feature>
  </Product>
</Wix>
)";
}

// The costing package: files of 4, 5000 and 10000 bytes; Condition rows raise Hidden to level 1
// (NUM = 42) and drop Never to level 0 (MYPROP); an empty ReserveCost table for temporary rows.
inline std::filesystem::path BuildCostingPackage(const kovo_testing::ScratchFolder& folder)
{
    // The three sources have to exist before wixl runs, because the cabinet is embedded in the
    // package.
    folder.Write("src/a.txt", "aaaa");
    folder.Write("src/b.bin", std::string(5000, 'b'));
    folder.Write("src/c.bin", std::string(10000, 'c'));
    folder.Write("costing.wxs", CostingSource());
    std::string dir = kovo_testing::ShellQuote(folder.Path().string());
    int status = 0;
    // The steps are joined with &&, so status is non-zero when either tool fails, and 2>&1 brings
    // their messages into log. Inside the double quotes the shell would run a bare backtick as a
    // command, hence the escaped ones around the SQL names.
    std::string log = kovo_testing::RunTool("cd " + dir + " && wixl -o costing.msi costing.wxs 2>&1 && msibuild costing.msi"
        " -q \"CREATE TABLE \\`Condition\\` (\\`Feature_\\` CHAR(38) NOT NULL, \\`Level\\` SHORT NOT NULL, \\`Condition\\` CHAR(255) PRIMARY KEY \\`Feature_\\`, \\`Level\\`)\""
        " -q \"INSERT INTO \\`Condition\\` (\\`Feature_\\`, \\`Level\\`, \\`Condition\\`) VALUES ('Hidden', 1, 'NUM = 42')\""
        " -q \"INSERT INTO \\`Condition\\` (\\`Feature_\\`, \\`Level\\`, \\`Condition\\`) VALUES ('Never', 0, 'MYPROP')\""
        " -q \"CREATE TABLE \\`ReserveCost\\` (\\`ReserveKey\\` CHAR(72) NOT NULL, \\`Component_\\` CHAR(72) NOT NULL, \\`ReserveFolder\\` CHAR(72), \\`ReserveLocal\\` LONG NOT NULL, \\`ReserveSource\\` LONG NOT NULL PRIMARY KEY \\`ReserveKey\\`)\" 2>&1",
        &status);
    EXPECT_EQ(status, 0) << log;
    return folder.Path() / "costing.msi";
}

// Asks twice: a probe with capacity 0 learns the length, then a buffer of that size takes the
// text. Success on the probe counts as an empty value; other failures come back as text such as
// "<error 6>", so a comparison shows the code.
inline std::wstring Property(MSIHANDLE session, const wchar_t* name)
{
    DWORD length = 0;
    wchar_t probe[1] = {L'x'};
    UINT answer = MsiGetPropertyW(session, name, probe, &length);
    if (answer == ERROR_SUCCESS)
        return L"";
    if (answer != ERROR_MORE_DATA)
        return L"<error " + std::to_wstring(answer) + L">";
    // The length reported excludes the terminator while the capacity passed in includes it. "Hello
    // World" reports 11, the buffer holds 12, and the final resize cuts back to 11.
    std::wstring text(length + 1, L'\0');
    ++length;
    answer = MsiGetPropertyW(session, name, text.data(), &length);
    if (answer != ERROR_SUCCESS)
        return L"<error " + std::to_wstring(answer) + L">";
    text.resize(length);
    return text;
}

// Uses the same two calls as Property, but here success on the probe is no valid answer either: it
// yields "<error 0>" instead of an empty path.
inline std::wstring TargetPath(MSIHANDLE session, const wchar_t* folder)
{
    DWORD length = 0;
    wchar_t probe[1] = {};
    UINT answer = MsiGetTargetPathW(session, folder, probe, &length);
    if (answer != ERROR_MORE_DATA)
        return L"<error " + std::to_wstring(answer) + L">";
    std::wstring text(length + 1, L'\0');
    ++length;
    answer = MsiGetTargetPathW(session, folder, text.data(), &length);
    text.resize(length);
    return answer == ERROR_SUCCESS ? text : L"<error " + std::to_wstring(answer) + L">";
}

// The three actions have to run in this order before target paths and feature states can be asked
// for. ASSERT_EQ leaves only this helper, so a calling test runs on after a failure unless it
// checks for one.
inline void RunCosting(MSIHANDLE session)
{
    for (const wchar_t* action : {L"CostInitialize", L"FileCost", L"CostFinalize"})
        ASSERT_EQ(MsiDoActionW(session, action), ERROR_SUCCESS) << "action failed";
}

} // namespace session_test
