// The installer errors speak the language of the distribution's standard resource module: a quiet run over the
// demo whose language is German, with a standard resource DLL built by windres, reports a bad spec file in that
// DLL's words, where the same run in English reports the program's own text.
#include "platform/win32/host_path.h"
#include "setup/tests/setup_log_lines.h"
#include "setup/tests/setup_process.h"
#include "testing/pe_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadHostFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The German standard module: the end page's two texts the configuration reads from it, and the spec file's
// error in words of its own.
const char* const kGermanStrings = R"(LANGUAGE 7, 1
STRINGTABLE
BEGIN
  269 "Die Installation ist fehlgeschlagen."
  270 "Die Installation wurde abgebrochen."
  12002 "Die Antwortdatei hat Fehler:\n%1\nBitte berichtigen und neu starten."
END
)";

class LanguageModuleErrors : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        box_ = fs::temp_directory_path() / ("setup-language-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(box_);
        fs::create_directories(box_ / "cwd");
    }
    void TearDown() override
    {
        ::unsetenv("SETUP_MACHINE_ROOT");
        if (!HasFailure()) fs::remove_all(box_);
    }

    // The ERROR lines and the numbered problems of a quiet run over the demo with a bad spec file.
    std::vector<std::string> RunWithBadSpecFile(const std::string& name, const std::string& localization, int& code)
    {
        const fs::path root = box_ / name;
        ::setenv("SETUP_MACHINE_ROOT", root.c_str(), 1);
        win32::EnsureMachineLayout();
        const fs::path demo = root / "drive_c" / "demo";
        fs::create_directories(demo);
        fs::copy(KOVO_SETUP_DEMO_DIR, demo);
        std::string ini = ReadHostFile(demo / "setup.ini");
        ini.replace(ini.find("[Localization]\nLanguages=1033\n"), 30, "[Localization]\n" + localization);
        std::ofstream(demo / "setup.ini", std::ios::binary | std::ios::trunc) << ini;
        kovo_testing::BuildPeDll(demo, "std1031.dll", kGermanStrings);
        std::ofstream(root / "drive_c" / "answers.ini", std::ios::binary) << "[Settings]\r\nColour=1\r\n";
        const SetupProcessEnd end =
            RunSetupProcess({"/root", "C:\\demo", "/ini", "setup.ini", "/q", "/acceptlicenses", "yes", "/log", "C:\\setup.log", "C:\\answers.ini"},
                            box_ / "cwd", box_ / (name + ".stderr"), box_ / (name + ".code"));
        EXPECT_TRUE(end.exited);
        code = end.code;
        std::vector<std::string> lines;
        for (const std::string& line : SetupLogLines(root / "drive_c" / "setup.log", true)) {
            if (line.rfind("ERROR", 0) == 0 || std::regex_search(line, std::regex("^(\\d+\\. |Bitte|Please)")))
                lines.push_back(line);
        }
        return lines;
    }

    fs::path box_;
};

TEST_F(LanguageModuleErrors, SpecFileErrorInTheStandardModulesWords)
{
    struct Case {
        const char* name;
        std::string localization;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"english", "Languages=1033\nCustomRes1033=custom.dll\n",
         {"ERROR! Errors in the specfile:", "1. Bad Key: [Settings] Colour", "Please correct it and try again."}},
        {"german", "Languages=1033,1031\nForceLanguage=1031\nCustomRes1033=custom.dll\nCustomRes1031=custom.dll\n"
                   "StandardRes1031=std1031.dll\n",
         {"ERROR! Die Antwortdatei hat Fehler:", "1. Bad Key: [Settings] Colour", "Bitte berichtigen und neu starten."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int code = 0;
        EXPECT_EQ(RunWithBadSpecFile(c.name, c.localization, code), c.lines);
        EXPECT_EQ(code, -12002);
    }
}

}  // namespace
