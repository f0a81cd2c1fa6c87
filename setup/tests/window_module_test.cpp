// Which runs of the real program load the wizard's module, and Qt with it: a silent install, a refused folder and a
// refused command line never do; a run with windows does. A program whose module is missing, damaged or foreign
// ends with 1603 and says why, without a crash and without installing anything.
#include "setup/tests/setup_log_lines.h"
#include "setup/tests/setup_process.h"
#include "testing/fault_stride.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadWholeFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A host file the test process has mapped whose name contains `part` (a shared library it loaded).
fs::path MappedLibrary(const std::string& part)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.find(part, slash) != std::string::npos)
            return line.substr(slash);
    }
    return {};
}

class WindowModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        box_ = fs::temp_directory_path() / ("window-module-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(box_);
        machine_ = box_ / "machine";
        ::setenv("SETUP_MACHINE_ROOT", machine_.c_str(), 1);
    }
    // Each run on a machine of its own: a second run's summary log waits for the held clock to move.
    void FreshMachine()
    {
        fs::remove_all(machine_);
        fs::create_directories(machine_ / "drive_c" / "demo");
        fs::create_directories(machine_ / "drive_c" / "empty");
        fs::copy(KOVO_SETUP_DEMO_DIR, machine_ / "drive_c" / "demo", fs::copy_options::recursive);
    }
    void TearDown() override
    {
        ::unsetenv("SETUP_MACHINE_ROOT");
        fs::remove_all(box_);
    }

    // Runs `program` with the dynamic loader naming every file it maps; those names (paths as the loader gave
    // them), from the program and any process it started.
    std::set<std::string> RunAndListLoadedFiles(const std::string& program, const std::vector<std::string>& arguments,
                                                SetupProcessEnd& end)
    {
        const fs::path trace = box_ / "trace";
        fs::remove_all(trace);
        fs::create_directories(trace);
        ::setenv("LD_DEBUG", "files", 1);
        ::setenv("LD_DEBUG_OUTPUT", (trace / "ld").c_str(), 1);
        end = RunSetupProgram(program, arguments, box_, box_ / "stderr.txt", box_ / "exit.code");
        ::unsetenv("LD_DEBUG");
        ::unsetenv("LD_DEBUG_OUTPUT");
        std::set<std::string> files;
        for (const auto& entry : fs::directory_iterator(trace)) {
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                const size_t at = line.find("file=");
                if (at == std::string::npos)
                    continue;
                const size_t end = line.find_first_of(" ;", at);
                files.insert(line.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5));
            }
        }
        return files;
    }

    bool Installed() const
    {
        return fs::exists(machine_ / "drive_c" / "Program Files (x86)" / "Kovo Demo" / "viewer.txt");
    }

    fs::path box_, machine_;
};

bool NamesQtOrTheModule(const std::string& file)
{
    const std::string name = fs::path(file).filename().string();
    return name.rfind("libQt6", 0) == 0 || name == "setup-wizard.so";
}

// curl comes with Xerces and is loaded only when a document is fetched from a URL, which no run here does.
bool NamesCurl(const std::string& file)
{
    return fs::path(file).filename().string().rfind("libcurl", 0) == 0;
}

// ICU is loaded by the XML library's first transcoding through it: a silent run writes its XML files in UTF-16 and
// never does (Qt brings ICU along with the wizard).
bool NamesIcu(const std::string& file)
{
    return fs::path(file).filename().string().rfind("libicu", 0) == 0;
}

// The installer's libraries are loaded by the first call into one of them: a run that reads the demo's packages
// from their stored tables and unpacks their small cabinets itself makes none.
bool NamesInstallerLibrary(const std::string& file)
{
    const std::string name = fs::path(file).filename().string();
    for (const char* library : {"libmsi", "libgsf", "libgcab", "libglib", "libgobject", "libgio"})
        if (name.rfind(library, 0) == 0)
            return true;
    return false;
}

TEST_F(WindowModule, OnlyARunWithWindowsLoadsQtOrIcuAndNoRunLoadsCurlOrTheInstallersLibraries)
{
    const std::string demo[] = {"/root", "C:\\demo", "/ini", "setup.ini"};
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int code;
        bool windows;
    };
    const Case cases[] = {
        {"silent install", {demo[0], demo[1], demo[2], demo[3], "/q", "/acceptlicenses", "yes"}, 0, false},
        {"silent run refusing a folder without setup.ini", {"/root", "C:\\empty", "/q", "/acceptlicenses", "yes"},
         -11005, false},
        {"full run refusing its command line with a box", {demo[0], demo[1], demo[2], demo[3], "/nosuchoption"}, 1639,
         false},
        {"silent run without its licence answer", {demo[0], demo[1], demo[2], demo[3], "/q"}, 1639, false},
        {"basic run", {demo[0], demo[1], demo[2], demo[3], "/qb", "/acceptlicenses", "yes"}, 0, true},
    };
    // Each run of the sanitizer build's program takes seconds: it takes the install, the box and the basic run.
    const long stride = testing_support::FaultStride(1, 2);
    for (size_t index = 0; index < std::size(cases); index += stride) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.name);
        FreshMachine();
        SetupProcessEnd end;
        const std::set<std::string> files = RunAndListLoadedFiles(KOVO_SETUP_BINARY, c.arguments, end);
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.code, c.code) << ReadWholeFile(box_ / "stderr.txt");
        ASSERT_FALSE(files.empty()) << "the loader named no file";
        std::vector<std::string> windowFiles;
        std::copy_if(files.begin(), files.end(), std::back_inserter(windowFiles), NamesQtOrTheModule);
        if (c.windows) {
            EXPECT_TRUE(std::count_if(windowFiles.begin(), windowFiles.end(), [](const std::string& file) {
                return fs::path(file).filename() == "setup-wizard.so";
            }));
            EXPECT_TRUE(std::count_if(windowFiles.begin(), windowFiles.end(), [](const std::string& file) {
                return fs::path(file).filename().string().rfind("libQt6Widgets", 0) == 0;
            }));
        } else {
            EXPECT_EQ(windowFiles, std::vector<std::string>{});
        }
        std::vector<std::string> curlFiles;
        std::copy_if(files.begin(), files.end(), std::back_inserter(curlFiles), NamesCurl);
        EXPECT_EQ(curlFiles, std::vector<std::string>{});
        // Qt brings GLib along with the wizard.
        std::vector<std::string> installerFiles;
        std::copy_if(files.begin(), files.end(), std::back_inserter(installerFiles), NamesInstallerLibrary);
        std::vector<std::string> icuFiles;
        std::copy_if(files.begin(), files.end(), std::back_inserter(icuFiles), NamesIcu);
        if (!c.windows) {
            EXPECT_EQ(installerFiles, std::vector<std::string>{});
            EXPECT_EQ(icuFiles, std::vector<std::string>{});
        }
    }
}

TEST_F(WindowModule, AMissingDamagedOrForeignModuleEndsTheRunWith1603AndSaysWhy)
{
    const fs::path folder = box_ / "program", program = folder / "setup", module = folder / "setup-wizard.so";
    fs::create_directories(folder);
    // A link where the file system allows one: the sanitizer build's program is large to copy.
    std::error_code linked;
    fs::create_hard_link(KOVO_SETUP_BINARY, program, linked);
    if (linked)
        fs::copy_file(KOVO_SETUP_BINARY, program);
    const fs::path foreign = MappedLibrary("libuuid.so");
    ASSERT_FALSE(foreign.empty()) << "the test process maps no libuuid";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string reason;
    };
    const Case cases[] = {
        {"missing", [] {}, module.string() + ": cannot open shared object file: No such file or directory"},
        {"not a library", [&] { std::ofstream(module, std::ios::binary) << std::string(4096, 'x'); },
         module.string() + ": invalid ELF header"},
        {"cut short", [&] {
             const std::string bytes = ReadWholeFile(KOVO_SETUP_WIZARD_MODULE);
             std::ofstream(module, std::ios::binary) << bytes.substr(0, 64);
         },
         module.string() + ": cannot read file data"},
        {"a library without the wizard", [&] { fs::copy_file(foreign, module); }, module.string() + " has no wizard"},
    };
    // The sanitizer build takes the missing module and the foreign library.
    const long stride = testing_support::FaultStride(1, 3);
    for (size_t index = 0; index < std::size(cases); index += stride) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.name);
        FreshMachine();
        fs::remove(module);
        c.prepare();
        const SetupProcessEnd end =
            RunSetupProgram(program.string(),
                            {"/root", "C:\\demo", "/ini", "setup.ini", "/qb", "/acceptlicenses", "yes", "/log",
                             "C:\\setup.log"},
                            box_, box_ / "stderr.txt", box_ / "exit.code");
        EXPECT_TRUE(end.exited) << "signal " << end.signal;
        EXPECT_EQ(end.code, 1603);
        const std::string line = "Error: The wizard's module could not be loaded: " + c.reason + ".";
        const std::vector<std::string> log = SetupLogLines(machine_ / "drive_c" / "setup.log");
        EXPECT_EQ(std::count(log.begin(), log.end(), line), 1) << ReadWholeFile(box_ / "stderr.txt");
        EXPECT_NE(ReadWholeFile(box_ / "stderr.txt").find(line + "\n"), std::string::npos);
        EXPECT_FALSE(Installed());
    }
}

}  // namespace
