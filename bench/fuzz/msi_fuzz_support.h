// What the installer's fuzzing harnesses share: a scratch machine root, seed packages built with wixl
// (and a transform between two of them), and whole reads of an open database.
#pragma once

#include "bench/fuzz/mutation_loop.h"
#include "platform/installer/msi_api.h"
#include "platform/win32/host_path.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kovo_fuzz {

// A fresh folder that is also the machine root of the run.
inline std::filesystem::path ScratchRoot(const std::string& name)
{
    auto dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    // A process id can come round again, so a folder left under the same name by an earlier run is
    // cleared first; otherwise its old packages would mix with the new ones.
    std::filesystem::remove_all(dir);
    // The machine root is a subfolder, so packages and inputs written straight into the returned
    // folder stay outside the tree that stands for the machine.
    std::filesystem::create_directories(dir / "machine" / "drive_c");
    ::setenv("SETUP_MACHINE_ROOT", (dir / "machine").c_str(), 1);
    return dir;
}

inline std::wstring WindowsPath(const std::filesystem::path& host) { return win32::FromHostPath(host); }

// Builds <dir>/<name>.msi from a small source: properties, two features, files (one with a short name),
// a custom table with a binary cell is added by the caller when it wants one.
inline bool BuildSeedPackage(const std::filesystem::path& dir, const std::string& name, const std::string& version,
                             const std::string& extraProperty)
{
    // Harnesses call this twice with one folder: the sources are simply written again with the
    // same content, and only the package name keeps the two results apart.
    std::filesystem::create_directories(dir / "src");
    std::ofstream(dir / "src" / "a.txt") << "alpha\n";
    std::ofstream(dir / "src" / "b.bin") << std::string(6000, 'b');
    // Each of these streams is a temporary, closed at the end of its statement, so the sources are
    // complete on disk before wixl reads them.
    std::ofstream(dir / (name + ".wxs"))
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
           "  <Product Id=\"{12345678-1111-2222-3333-444444444444}\" Name=\"Fuzz\" Language=\"1033\" Version=\"" << version << "\"\n"
           "           Manufacturer=\"Kovo\" UpgradeCode=\"{12345678-1111-2222-3333-555555555555}\">\n"
           "    <Package InstallerVersion=\"200\" Compressed=\"yes\"/>\n"
           "    <Media Id=\"1\" Cabinet=\"data.cab\" EmbedCab=\"yes\"/>\n"
           "    <Property Id=\"ALPHA\" Value=\"one\"/>\n" << extraProperty <<
           "    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"ProgramFilesFolder\">\n"
           "      <Directory Id=\"INSTALLDIR\" Name=\"Fuzz\">\n"
           "        <Component Id=\"CompA\" Guid=\"{12345678-0000-0000-0000-000000000001}\"><File Id=\"FileA\" Name=\"a.txt\" Source=\"src/a.txt\"/></Component>\n"
           "        <Component Id=\"CompB\" Guid=\"{12345678-0000-0000-0000-000000000002}\"><File Id=\"FileB\" Name=\"b.bin\" Source=\"src/b.bin\"/></Component>\n"
           "      </Directory></Directory></Directory>\n"
           "    <Feature Id=\"Main\" Level=\"1\"><ComponentRef Id=\"CompA\"/>\n"
           "      <Feature Id=\"Extra\" Level=\"3\"><ComponentRef Id=\"CompB\"/></Feature></Feature>\n"
           "  </Product>\n</Wix>\n";
    // The Source paths above are relative, hence the change of folder, which affects only the
    // child shell. The name goes in unquoted and must be a plain word.
    std::string command = "cd '" + dir.string() + "' && wixl -o " + name + ".msi " + name + ".wxs >/dev/null 2>&1";
    // A failed cd, a missing wixl and a source that doesn't compile all give a non-zero status, so
    // each comes back as false.
    return std::system(command.c_str()) == 0;
}

// Every row of every table and every summary property: what a damaged file must survive.
inline void ReadEverything(MSIHANDLE db)
{
    // Names are gathered first and the listing closed, because the same view variable then serves
    // each table in turn.
    std::vector<std::wstring> tables;
    MSIHANDLE view = 0;
    if (MsiDatabaseOpenViewW(db, L"SELECT `Name` FROM `_Tables`", &view) == ERROR_SUCCESS) {
        if (MsiViewExecute(view, 0) == ERROR_SUCCESS) {
            // The row is closed in the loop's step, so a continue in the body still releases it; a
            // failed fetch ends the loop with no row to close.
            for (MSIHANDLE row = 0; MsiViewFetch(view, &row) == ERROR_SUCCESS; MsiCloseHandle(row)) {
                wchar_t name[256] = {};
                // Room in characters on the way in, overwritten by the call, so it is set afresh
                // for each row. A name over 255 characters doesn't fit with its terminator and its
                // table is left out.
                DWORD length = 256;
                if (MsiRecordGetStringW(row, 1, name, &length) == ERROR_SUCCESS)
                    tables.emplace_back(name);
            }
        }
        MsiCloseHandle(view);
    }
    for (const auto& table : tables) {
        // A backtick inside the name would end the quoting early and turn the query into a
        // different one.
        if (table.find(L'`') != std::wstring::npos)
            continue;
        std::wstring sql = L"SELECT * FROM `" + table + L"`";
        if (MsiDatabaseOpenViewW(db, sql.c_str(), &view) != ERROR_SUCCESS)
            continue;
        if (MsiViewExecute(view, 0) == ERROR_SUCCESS) {
            for (MSIHANDLE row = 0; MsiViewFetch(view, &row) == ERROR_SUCCESS; MsiCloseHandle(row)) {
                UINT count = MsiRecordGetFieldCount(row);
                // Fields count from 1; field 0 is the record's format text, not a column.
                for (UINT f = 1; f <= count; ++f) {
                    // With no room even for a terminator, the call has to look up and measure the
                    // value but can't copy it, so one character of buffer does for cells of any
                    // size.
                    DWORD length = 0;
                    wchar_t probe[1];
                    MsiRecordGetStringW(row, f, probe, &length);
                }
            }
        }
        MsiCloseHandle(view);
    }
    MSIHANDLE summary = 0;
    if (MsiGetSummaryInformationW(db, nullptr, 0, &summary) == ERROR_SUCCESS) {
        for (UINT property = 1; property <= 19; ++property) {
            // The stored type decides which of the integer, time or text is filled, and a damaged
            // file can claim any type, so all three are offered.
            UINT type = 0;
            INT value = 0;
            FILETIME time{};
            wchar_t text[512];
            DWORD length = 512;
            MsiSummaryInfoGetPropertyW(summary, property, &type, &value, &time, text, &length);
        }
        MsiCloseHandle(summary);
    }
}

} // namespace kovo_fuzz
