// A realistic distribution for tests, built at test time into a folder of the machine: a merged package and three
// parts (one packed in a cabinet, one with a 64-bit path, one with a language transform), a patch, a baseline
// provider, two linked distributions, custom and localized resource DLLs (one packed), a graphics cabinet, UTF-16
// and ANSI licence and read-me files, and a setup.ini that uses every section.
#pragma once

#include "testing/msi_fixture.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kovo_testing {

struct BuiltDistribution {
    std::filesystem::path folder;  // the distribution's host folder
    std::string setupIni;          // the text written as setup.ini
};

// Builds into the Windows folder (created when missing) of the current machine, with work files in the scratch
// folder; the two related products of the baseline provider go into the machine's product store. Fails the
// current test when a tool fails.
BuiltDistribution BuildRealisticDistribution(const ScratchFolder& scratch, const std::wstring& windowsFolder);

// One table for ImportTables: its columns ("Feature\tFeature_Parent"), their idt types ("s38\tS38"), its keys
// ("Feature"), and its rows, each a tab-separated line.
struct IdtTable {
    std::string name;
    std::string columns;
    std::string types;
    std::string keys;
    std::vector<std::string> rows;
};

// Writes each table as an idt file and imports it into the package with msibuild; a table the package has
// already is replaced. Fails the current test when msibuild fails.
void ImportTables(const std::filesystem::path& package, const std::vector<IdtTable>& tables);

// The feature-model package: a merged package whose features belong to three parts, with every table the
// feature model reads. Top level, in Display order: Container (2, no part), A (10, part A), B (10, part B),
// C3 (20, part C, runs its own installer), Main (30, part A, wixl's feature with the component). Under A:
// A_Off (level 0), A_Docs and A_Tools (Display 4 both), A_Docs holds A_Deep; under B: B'Quote.
// The fake-feature tables give Linked (not in the Feature table) a menu {Install: type 1, level 100;
// Skip: type 0, level -1} for the linked distribution "Second", and Orphan the same menu for "Nowhere".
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
