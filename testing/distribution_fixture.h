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

}  // namespace kovo_testing
