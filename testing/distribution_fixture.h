// A realistic distribution for tests, built at test time into a folder of the machine: a merged package (with the
// engine's QVSummaryPatch table) and three parts (one packed in a cabinet, one with a 64-bit path, one with a language transform), a patch, a baseline
// provider, two linked distributions, custom and localized resource DLLs (one packed), a graphics cabinet, UTF-16
// and ANSI licence and read-me files, the identification file qvdist.id, and a setup.ini that uses every section.
#pragma once

#include "testing/msi_fixture.h"

#include <filesystem>
#include <string>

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

}  // namespace kovo_testing
