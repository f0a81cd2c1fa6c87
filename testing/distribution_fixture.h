// A realistic distribution for tests, built at test time into a folder of the machine: a merged package (with the
// engine's QVSummaryPatch table) and three parts (one packed in a cabinet, one with a 64-bit path, one with a language transform), a patch, a baseline
// provider, two linked distributions, custom and localized resource DLLs (one packed), a graphics cabinet, UTF-16
// and ANSI licence and read-me files, the identification file qvdist.id, and a setup.ini that uses every section.
#pragma once

#include "testing/msi_fixture.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kovo_testing {

struct BuiltDistribution {
    std::filesystem::path folder;  // the distribution's host folder
    std::string setupIni;          // the text written as setup.ini
};

// Imports one table, given as the text of an .idt file, into a package with msibuild; fails the current test when
// msibuild does.
void ImportTable(const std::filesystem::path& package, const std::string& table, const std::string& idtText);

// Builds into the Windows folder (created when missing) of the current machine, with work files in the scratch
// folder; the two related products of the baseline provider go into the machine's product store. Fails the
// current test when a tool fails.
BuiltDistribution BuildRealisticDistribution(const ScratchFolder& scratch, const std::wstring& windowsFolder);

struct IdtTable;
// A table for ImportTables written as text: columns, types, keys and each row tab-separated.
IdtTable TabTable(std::string name, const std::string& columns, const std::string& types, const std::string& keys,
                  const std::vector<std::string>& rows);

// The feature-model package: a merged package whose features belong to three parts, with every table the
// feature model reads. Top level, in Display order: Container (2, no part), A (10, part A), B (10, part B),
// C3 (20, part C, runs its own installer), Main (30, part A, wixl's feature with the component). Under A:
// A_Off (level 0), A_Docs and A_Tools (Display 4 both), A_Docs holds A_Deep; under B: B'Quote.
// The fake-feature tables give Linked (not in the Feature table) a menu {Install: type 1, level 100;
// Skip: type 0, level -1} for the linked distribution "Second", Orphan the same menu for "Nowhere", and Empty
// a menu without items for "Second".
// A_Tools is transitive (attributes 6 from the attributes table, condition DEEPLEVEL); B has only an
// attributes row. Properties: HASC3=1, DEEPLEVEL=1. thirdPartyExtended: the 3rd-party table carries the current-state
// conditions (14 columns); with it the package has no QVComponentCost table, without it it has one.
namespace feature_model {
constexpr const wchar_t* kPartA = L"{FA000000-0000-0000-0000-00000000000A}";
constexpr const wchar_t* kPartB = L"{FA000000-0000-0000-0000-00000000000B}";
constexpr const wchar_t* kPartC = L"{FA000000-0000-0000-0000-00000000000C}";
constexpr const wchar_t* kUpgradeA = L"{FA000000-0000-0000-0000-0000000000A0}";
constexpr const wchar_t* kUpgradeB = L"{FA000000-0000-0000-0000-0000000000B0}";
constexpr const wchar_t* kUpgradeC = L"{FA000000-0000-0000-0000-0000000000C0}";
}  // namespace feature_model
std::filesystem::path BuildFeatureModelPackage(const ScratchFolder& scratch, const std::string& name,
                                               bool thirdPartyExtended);

}  // namespace kovo_testing

namespace kovo_testing {

// One table in msibuild's import form: column names, their types ("s38", "I4" ...), the key columns, the rows.
struct IdtTable {
    std::string name;
    std::vector<std::string> columns;
    std::vector<std::string> types;
    std::vector<std::string> keys;
    std::vector<std::vector<std::string>> rows;
};

// A UTF-16 text file such as the installer's log, its characters read as Latin-1 ('?' above 0xFF), without the
// byte-order mark.
std::string Utf16FileAsLatin1(const std::filesystem::path& path);
// Of a log's text, only the engine's own lines ("KovoInstaller: ..." with their line ends), without the
// installer's lines that join the same file.
std::string EngineLogLines(const std::string& text);

// Imports each table into the package, one ImportTable each; a table already there is replaced.
void ImportTables(const std::filesystem::path& package, const std::vector<IdtTable>& tables);
// Adds rows to the package's Property table and keeps the rows it has.
void AddProperties(const std::filesystem::path& package, const std::map<std::string, std::string>& properties);

// The part-model distribution: three wixl parts (A, a 3rd-party B, C with a quote in its product id and
// uniquifier) and a merged package whose QV tables msibuild imports, with or without QVComponentCost; A and C
// both claim B as core parts. The packages go into the folder; setupIni holds the sections that name them:
// [Merged], [Parts], "Part A" to "Part C", and the baseline providers "Baseline", "Baseline Quote" and
// "Baseline Percent" (upgrade codes that hold quotes and percent signs find no row).
struct PartModelDistribution {
    std::filesystem::path folder;
    std::filesystem::path merged;
    std::string setupIni;
};
PartModelDistribution BuildPartModelDistribution(const ScratchFolder& scratch, const std::filesystem::path& folder,
                                                 bool withComponentCost);
// The machine's products around part A: its own code in 1.0, another language, another upgrade code that A's
// rows remove, an advertised one, and one registered without "VersionString".
void SeedPartModelProducts();

namespace part_model {
inline constexpr const char* kCodeA = "{A0000000-0000-4000-8000-0000000000A1}";
inline constexpr const char* kCodeB = "{B0000000-0000-4000-8000-0000000000B1}";
inline constexpr const char* kCodeC = "{C0000000-0000-4000-8000-0000000000C1}";
inline constexpr const char* kUpgradeA = "{A0000000-0000-4000-8000-00000000AAAA}";
inline constexpr const char* kUpgradeB = "{B0000000-0000-4000-8000-00000000BBBB}";
inline constexpr const char* kUpgradeC = "{C0000000-0000-4000-8000-00000000CCCC}";
inline constexpr const char* kUpgradeRemoved = "{E0000000-0000-4000-8000-00000000EEEE}";
inline constexpr const char* kUpgradeBaseline = "{F0000000-0000-4000-8000-00000000FFFF}";
}  // namespace part_model

}  // namespace kovo_testing

namespace kovo_testing {

// The install distribution: three wixl parts with one feature each (FA and FB under the feature set Suite that
// spans parts A and B, FC of part C on its own), part C on the second volume in the sibling folder INSTALL_CD2
// (with its identification file and fix.msp, the patch of part C that brings FC.txt with kPatchedFileC), and a
// merged package that ties the features to the parts, lists a pre and an end custom execute, both
// C:\tools\note.exe (a script that appends its argument to C:\executes.txt), makes part A the core part of part B
// with both packages as its product installer (cache folder "Fixture Suite"), and resolves QVPUBAPPDATADIR to the
// common application-data folder. setupIni holds the sections to append to the configuration tests' minimal
// setup.ini, whose distribution GUID and version the second volume's identification file names.
namespace install_distribution {
inline constexpr const char* kCodeA = "{1A000000-0000-4000-8000-0000000000A1}";
inline constexpr const char* kCodeB = "{1B000000-0000-4000-8000-0000000000B1}";
inline constexpr const char* kCodeC = "{1C000000-0000-4000-8000-0000000000C1}";
inline constexpr const char* kPatchCodeC = "{1C000000-0000-4000-8000-00000000F1C0}";
inline constexpr const char* kPatchedFileC = "Install C, patched\n";
}  // namespace install_distribution
struct InstallDistribution {
    std::filesystem::path folder;
    std::string setupIni;
};
InstallDistribution BuildInstallDistribution(const ScratchFolder& scratch, const std::wstring& windowsFolder);

}  // namespace kovo_testing
