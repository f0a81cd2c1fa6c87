// Two real distributions for the linked-install runs, built once per test program from the demo: demo\ (the
// master, whose feature tree holds a fake feature that installs Child) and child\ (another GUID, its own products,
// no pages but the progress page, and a setup.exe that is the real setup program on its folder).
#pragma once

#include "setup/tests/wizard_program_fixture.h"
#include "testing/distribution_fixture.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>

namespace linked_run {

namespace fs = std::filesystem;
using wizard_run::ReadText;

inline constexpr char kChildGuid[] = "{C0DE0000-0000-4000-8000-000000000099}";

inline void Replace(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The demo's product and upgrade codes ...A0-A2 and ...B0-B2 become the child's ...C0-C2 and ...D0-D2, and its
// product names say "Child".
inline std::string ChildCodes(std::string text)
{
    text = std::regex_replace(text, std::regex("0000000000A([0-2])\\}"), "0000000000C$1}");
    text = std::regex_replace(text, std::regex("0000000000B([0-2])\\}"), "0000000000D$1}");
    Replace(text, "Kovo Demo Viewer", "Kovo Child Viewer");
    Replace(text, "Kovo Demo Tools", "Kovo Child Tools");
    return text;
}

inline void Sql(const fs::path& package, const std::string& query)
{
    int status = 0;
    const std::string log = kovo_testing::RunTool("msibuild '" + package.string() + "' -q \"" + query + "\" 2>&1", &status);
    ASSERT_EQ(status, 0) << log;
}

// The folder that holds demo\ and child\; copied into a machine's drive_c, the master is C:\demo.
class LinkedDistributions {
public:
    static const fs::path& Folder()
    {
        static const LinkedDistributions built;
        return built.folder_;
    }
    ~LinkedDistributions() { fs::remove_all(folder_); }

private:
    LinkedDistributions()
    {
        char pattern[] = "/tmp/linked-dists-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        const fs::path master = folder_ / "demo", child = folder_ / "child";
        fs::copy(KOVO_SETUP_DEMO_DIR, master, fs::copy_options::recursive);
        fs::copy(KOVO_SETUP_DEMO_DIR, child, fs::copy_options::recursive);

        // The master links the child; the child's choice in the feature tree is a fake feature that installs it.
        std::ofstream(master / "setup.ini", std::ios::app)
            << "[Dialogs]\nFeatureTree=0\n[Linked Distributions]\nChild=1\n[Child]\nTitle=1001\nGUID=" << kChildGuid
            << "\nPath=..\\child\n";
        const fs::path merged = master / "merged.msi";
        Sql(merged, "INSERT INTO Feature (Feature, Title, Description, Display, Level, Attributes) VALUES "
                    "('ChildDist', 'Kovo Child', 'The linked child distribution', 6, 1, 0)");
        const std::pair<const char*, const char*> fakeFeature[] = {
            {"QVFakeFeature", "Feature_\tType\tReference_\ns38\ti2\ts72\nQVFakeFeature\tFeature_\nChildDist\t2\tRC\n"},
            {"QVFakeFeatureLinkDist", "Reference\tMenu_\tLinkedDistribution\ns72\ts72\ts72\nQVFakeFeatureLinkDist\t"
                                      "Reference\nRC\tM1\tChild\n"},
            {"QVFakeFeatureMenu", "Menu\tDefaultMenuItem_\ns72\tS72\nQVFakeFeatureMenu\tMenu\nM1\tI1\n"},
            {"QVFakeFeatureMenuMenuItem", "Menu_\tMenuItem_\ns72\ts72\nQVFakeFeatureMenuMenuItem\tMenu_\tMenuItem_\n"
                                          "M1\tI1\nM1\tI2\n"},
            {"QVFakeFeatureMenuItem", "MenuItem\tTitle\tType\tLevel\tOrder\ns72\tL64\ti2\ti4\ti2\nQVFakeFeatureMenuItem\t"
                                      "MenuItem\nI1\tInstall\t1\t100\t1\nI2\tSkip\t0\t-1\t2\n"},
        };
        for (const auto& [table, text] : fakeFeature)
            kovo_testing::ImportTable(merged, table, text);

        // The child: another GUID, its own products, no pages but the progress page, and a setup.exe that is the
        // real setup program on this folder.
        std::string ini = ChildCodes(ReadText(child / "setup.ini"));
        Replace(ini, "{C0DE0000-0000-4000-8000-000000000001}", kChildGuid);
        std::ofstream(child / "setup.ini", std::ios::trunc) << ini << "[Dialogs]\nFeatureTree=0\nConfirmStart=0\n";
        std::string id = ReadText(child / "qvdist.id");
        Replace(id, "{C0DE0000-0000-4000-8000-000000000001}", kChildGuid);
        std::ofstream(child / "qvdist.id", std::ios::trunc) << id << "ExePath=setup.exe\n";
        const char* packages[] = {"merged", "parta", "partb"};
        for (int n = 0; n < 3; ++n) {
            const fs::path package = child / (std::string(packages[n]) + ".msi");
            Sql(package, "UPDATE Property SET Value='{C0DE0000-0000-4000-8000-0000000000C" + std::to_string(n) +
                             "}' WHERE Property='ProductCode'");
            Sql(package, "UPDATE Property SET Value='{C0DE0000-0000-4000-8000-0000000000D" + std::to_string(n) +
                             "}' WHERE Property='UpgradeCode'");
        }
        for (const char* table : {"QVFeatureProduct", "QVMediaProduct", "QVSummaryProduct"})
            kovo_testing::ImportTable(child / "merged.msi", table,
                                      ChildCodes(ReadText(fs::path(KOVO_SOURCE_DIR) / "setup" / "demo" / (std::string(table) + ".idt"))));
        std::ofstream(child / "setup.exe") << "#!/bin/sh\nexec '" << KOVO_SETUP_BINARY
                                           << "' /root 'C:\\child' /ini setup.ini \"$@\"\n";
        fs::permissions(child / "setup.exe", fs::perms(0755));
    }

    fs::path folder_;
};

}  // namespace linked_run
