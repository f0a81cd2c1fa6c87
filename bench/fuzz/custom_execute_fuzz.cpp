// Fuzzing harness for the readers of a distribution's own executables and feature information: mutated bytes
// become rows (one line a row, fields split at tabs, the first field naming the table) of the custom-execute,
// product, published-executable and extra-feature-information tables of a real package; a distribution over it
// collects its custom-execute list, records the end stage in cache mode (nothing is started), answers the pages'
// questions, drops a part's entries and checks the extra information of every page.
// Run by hand under the sanitizers: custom_execute_fuzz [--seconds N] [--seed N].
#include "app/OrlaInstallerApp.h"
#include "bench/distribution_bench_support.h"
#include "bench/fuzz/msi_fuzz_support.h"
#include "bench/fuzz/table_rows_fuzz.h"
#include "config/ConfigInfo.h"
#include "engine/Distribution.h"
#include "msi/InstallerError.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/QVInstallerError.h"
#include "platform/win32/command_line.h"
#include "testing/pe_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

// Feeds mutated rows for five tables to a CDistribution and calls its custom-execute and
// extra-information methods on the result. main builds the package folder once and sets the
// process command line to cache mode; after that each input inserts its rows, reads the
// configuration anew and gets a distribution of its own. Installer errors raised while the tree
// and the list are collected count as normal outcomes. A configuration that cannot be read aborts
// the run, because setup.ini is fixed and not part of the input.
const std::vector<kovo_fuzz::FuzzTable> kCustomExecuteTables = {
    {L"c",
     L"INSERT INTO `QVCustomExecute` (`Name`, `CmdLineFormatted`, `Condition`, `SpecialIdentifier`, `Attributes`, "
     L"`QVExecutable`, `CustomExecuteType`) VALUES (?, ?, ?, ?, ?, ?, ?)",
     7, {5, 7}},
    {L"p", L"INSERT INTO `QVCustomExecuteProduct` (`QVExecutable`, `ProductCode`) VALUES (?, ?)", 2, {}},
    {L"u", L"INSERT INTO `QVCustomExecutePublish` (`Name`, `QVExecutable_`) VALUES (?, ?)", 2, {}},
    {L"k", L"INSERT INTO `QVKovoCustomExecute` (`QVExecutable`, `Condition`, `CmdLineFormatted`) VALUES (?, ?, ?)", 3,
     {}},
    {L"e",
     L"INSERT INTO `QVExtraFeatureInfo` (`Feature_`, `Header`, `Condition`, `Attributes`, `Info`, `DisplayComplete`) "
     L"VALUES (?, ?, ?, ?, ?, ?)",
     6, {4, 6}},
};

// Prepares the folder shared by all inputs and returns false as soon as a step fails. The tables
// go into fuzz.msi while setup.ini names work.msi, so that file has to be in place before the
// distribution opens its package.
bool BuildCustomExecuteFuzzDistribution(const std::filesystem::path& scratch, const std::filesystem::path& dist)
{
    if (!kovo_fuzz::BuildSeedPackage(dist, "fuzz", "1.0.0", ""))
        return false;
    // Each text holds the column names, the column types and the table with its keys, and no rows.
    // The columns must agree with the INSERT statements above: positions 5 and 7 of
    // QVCustomExecute, listed there as numbers, are the I4 and I2 columns here.
    const char* const tables[][2] = {
        {"QVCustomExecute", "Name\tCmdLineFormatted\tCondition\tSpecialIdentifier\tAttributes\tQVExecutable\t"
                            "CustomExecuteType\r\ns72\tS255\tS255\tS72\tI4\ts72\tI2\r\nQVCustomExecute\tName\r\n"},
        {"QVCustomExecuteProduct", "QVExecutable\tProductCode\r\ns72\tS38\r\nQVCustomExecuteProduct\tQVExecutable\r\n"},
        {"QVCustomExecutePublish", "Name\tQVExecutable_\r\ns72\ts72\r\nQVCustomExecutePublish\tName\r\n"},
        {"QVKovoCustomExecute",
         "QVExecutable\tCondition\tCmdLineFormatted\r\ns72\tS255\tS255\r\nQVKovoCustomExecute\tQVExecutable\r\n"},
        {"QVExtraFeatureInfo", "Feature_\tHeader\tCondition\tAttributes\tInfo\tDisplayComplete\r\n"
                               "s38\ts255\tS255\tI4\tS255\tI2\r\nQVExtraFeatureInfo\tFeature_\tHeader\r\n"},
    };
    std::string imports;
    for (const auto& [name, text] : tables) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // msibuild reads it.
        std::ofstream(dist / (std::string(name) + ".idt"), std::ios::binary) << text;
        imports += std::string(" -i ") + name + ".idt";
    }
    // Several values match other data of the harness: Title 1000 is the string in custom.dll, a
    // and b in EndExecute are QVExecutable names in the first seed, and STARTIT appears in one of
    // its command lines.
    std::ofstream(dist / "setup.ini") << "[Distribution]\nTitle=1000\nGUID={FE000000-2222-3333-4444-555555555555}\n"
                                         "Version=1.0.0.0\n[Localization]\nLanguages=1033\nCustomRes1033=custom.dll\n"
                                         "[Utilities]\nUpgradeManagerPostProcessor=post.exe\n[Merged]\nPath=work.msi\n"
                                         "[Parts]\nOnly=1\n[Only]\nPath=work.msi\n"
                                         "[Installation Types]\nTypical\n[Typical]\nLevel=3\n"
                                         "[EndDialog]\nEndExecute=a,b,\nCheckboxText=Start it\n"
                                         "CheckboxStateProp=STARTIT\n";
    std::ofstream(dist / "post.exe") << "x";
    const std::filesystem::path dll =
        kovo_testing::BuildPeDll(scratch, "custom.dll", "STRINGTABLE\nBEGIN\n 1000 \"Suite\"\nEND\n");
    if (dll.empty())
        return false;
    // Overwriting lets a folder that already holds the file be used again.
    std::filesystem::copy_file(dll, dist / "custom.dll", std::filesystem::copy_options::overwrite_existing);
    // The imports are bare file names, so the command first changes into dist. The path stands in
    // single quotes and must not contain one itself.
    return std::system(("cd '" + dist.string() + "' && msibuild fuzz.msi" + imports + " >/dev/null").c_str()) == 0;
}

void FuzzCustomExecutesOnce(const std::filesystem::path& dist, const kovo_fuzz::Bytes& input)
{
    // The rows must be in the package before the configuration is read and the distribution is
    // built over it.
    kovo_fuzz::InsertFuzzRows(dist, input, kCustomExecuteTables);

    CConfigInfo config;
    try {
        bench::ReadConfiguration(config);
    } catch (const QVInstallerError::IInstallerError& error) {
        std::fprintf(stderr, "custom_execute_fuzz: the configuration cannot be read: %ls / %ls\n", error.GetMessage(),
                     error.GetDetails());
        std::abort();
    }
    {
        CDistribution distribution(config);
        try {
            // An error here does not end the input: the calls below go on with whatever part of
            // the tree was built.
            distribution.FeatureTreePopulate();
        } catch (const QVInstallerError::IInstallerError&) {
        } catch (const InstallerError&) {
        }
        try {
            distribution.PopulateCustomExecuteList();
        } catch (const InstallerError&) {
            // A table the package declares but cannot read ends the collection, as it should.
        }
        // From here on no handler surrounds the calls, so an exception from one of them leaves
        // this function instead of passing as a rejected table.
        distribution.CustomExecute(2, nullptr);
        distribution.CountKind1CustomExecutes();
        distribution.CountKind2CustomExecutes(true);
        distribution.HasMarkedCustomExecutes();
        distribution.HasUnmarkedEndCustomExecutes();
        distribution.MarkFirstPendingCustomExecute();
        // back() needs a non-empty list, and mutated rows may well leave none. The removal follows
        // the questions above so that they see the full list.
        if (!distribution.GetCustomExecutes().empty())
            distribution.RemovePartCustomExecutes(distribution.GetCustomExecutes().back().productCode);
        // One map serves all three pages, so later pages meet the entries of earlier ones.
        std::map<CFeature*, ExtraFeatureInfoItem> items;
        for (int page : {0, 4, 8})
            distribution.CheckExtraFeatureInfo(page, &items);
    }
    // Runs after the scope above has closed, so the distribution built on this configuration is
    // already gone when its modules are freed.
    config.FreeResourceModules();
}

}  // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path scratch = kovo_fuzz::ScratchRoot("custom-execute-fuzz");
    const std::filesystem::path dist = scratch / "machine" / "drive_c" / "dist";
    std::filesystem::create_directories(dist);
    if (!BuildCustomExecuteFuzzDistribution(scratch, dist)) {
        std::fprintf(stderr, "custom_execute_fuzz: could not build the package\n");
        return 1;
    }
    // Cache mode: the end stage is written to the cache file, never started.
    win32::SetProcessCommandLine(L"setup.exe /q /cache:x C:\\cache.xml");
    // Created after the process command line is set, since the next line parses what GetCmdLine
    // returns. It lives until main ends and so covers the whole loop.
    COrlaInstallerApp app;
    app.ParseCommandLine(app.GetCmdLine());
    // The first seed fills the four custom-execute tables, the second the feature information, and
    // the third brings empty fields, unclosed brackets, -1 and 0x7fffffff. In the first row "c"
    // picks QVCustomExecute, Name is "Readme", Condition and SpecialIdentifier are empty,
    // Attributes is 10, QVExecutable is "a" and CustomExecuteType is 1.
    std::vector<kovo_fuzz::Bytes> seeds;
    for (const std::string& seed :
         {std::string("c\tReadme\tC:\\tools\\r.exe [ALPHA] QVKOVOREBOOT\t\t\t10\ta\t1\n"
                      "c\tDriver\tC:\\tools\\d.exe\tMain\tQVDriverSigning\t6\tz\t2\n"
                      "c\tUpdate\tC:\\tools\\u.exe [STARTIT]\t\tUpdateServiceEndExe\t0\ty\t2\np\tz\t{P}\n"
                      "u\tPublished\tb\nk\tb\t&Main=3\tC:\\tools\\p.exe [ALPHA]\n"),
          std::string("e\tMain\tNew\t\t2\tInfo\t\ne\tExtra\tFatal\tALPHA=\"one\"\t1\tStop\t8\n"
                      "e\tGhost\tGone\t\t0\t\t\ne\tMain\tBad\t((\t3\tx\t4\n"),
          std::string("c\t%1\t[[[\\\t!Main\t\t-1\t\t2\nc\t\t\t\t\t0x7fffffff\t\t1\nk\t\t\t\nu\t\t\n")})
        seeds.emplace_back(seed.begin(), seed.end());
    kovo_fuzz::RunMutationLoop("custom_execute_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv),
                               [&](const kovo_fuzz::Bytes& input) { FuzzCustomExecutesOnce(dist, input); });
    std::filesystem::remove_all(scratch);
    return 0;
}
