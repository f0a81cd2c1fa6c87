// The distribution's feature tree over the part-model distribution loaded through the configuration: its log
// lines compared whole, and the record's part-of-a-visible-product flags from the feature-tree page and the
// parts' shown features.
#include "engine/FeatureTree.h"
#include "msi/QVDistributionInfo.h"
#include "part_population_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>

namespace {

using part_population::pm::kCodeA;
using part_population::pm::kCodeB;
using part_population::pm::kCodeC;

// The feature-tree page is shown or not, as the test says.
class TreePageApp : public COrlaInstallerApp {
public:
    // Notes the page asked for, then says yes only to page 7 with both flags set. A tree that
    // asked with other flags would be told that the page is hidden, and its parts would lose their
    // visible mark.
    bool ShouldShowDialog(int page, bool anyMode, bool ignoreSpecFile) override
    {
        asked.push_back(page);
        return showTreePage && page == 7 && anyMode && ignoreSpecFile;
    }
    // A feature that the map lacks gets -1 and false, which is how the tree learns that the spec
    // file says nothing about it.
    void GetSpecFileFeatureSettings(const std::wstring& feature, int& state, bool& disallowAbsent) const override
    {
        const auto found = specFile.find(feature);
        state = found == specFile.end() ? -1 : found->second.first;
        disallowAbsent = found != specFile.end() && found->second.second;
    }
    bool showTreePage = true;
    // The pages in the order they were asked for, so a test can also see how often the question
    // came.
    std::vector<int> asked;
    // Feature key to the spec file's state and disallow-absent flag.
    std::map<std::wstring, std::pair<int, bool>> specFile;
};

class DistributionFeatureTree : public part_population::PartPopulation {
protected:
    // Replaces the application and configuration of the base fixture. The configuration goes
    // before the application and is made again after it, and the command line has to be parsed
    // before OpenLog, because it names the log file.
    void StartTreeApp()
    {
        config_.reset();
        app_.reset();
        win32::SetProcessCommandLine(L"setup.exe /log C:\\tree.log");
        auto app = std::make_unique<TreePageApp>();
        // Borrowed from app_, which owns the application, so it is valid only until app_ is reset
        // or replaced.
        treeApp_ = app.get();
        app_ = std::move(app);
        app_->ParseCommandLine(app_->GetCmdLine());
        config_ = std::make_unique<CConfigInfo>();
        app_->OpenLog();
    }

    // Part A shows a feature, part B's feature is hidden, part C's only feature sits under a hidden parent.
    void LoadWithFeatures()
    {
        // Copies as std::string, since the rows below are joined with + and two plain character
        // pointers cannot be added.
        const std::string a = kCodeA, b = kCodeB, c = kCodeC;
        // Display 0 hides a feature. Part A has Shown (2) and Hidden (0), part B has only Own (0),
        // and part C has Under, whose own display of 3 does not help because its parent Hidden is
        // not shown.
        Load(true, "", "", {},
             {kovo_testing::TabTable("Feature",
                                     "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes",
                                     "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2", "Feature",
                                     {"Shown\t\tShown\t\t2\t1\t\t0", "Hidden\t\tHidden\t\t0\t1\t\t0",
                                      "Under\tHidden\tUnder\t\t3\t1\t\t0", "Own\t\tOwn\t\t0\t1\t\t0"}),
              kovo_testing::TabTable("QVFeatureProduct", "Feature_\tProductCode", "s38\ts38", "Feature_",
                                     {"Shown\t" + a, "Hidden\t" + a, "Under\t" + c, "Own\t" + b})});
    }

    // The code is widened character by character, which suits its ASCII digits. The part found is
    // used without a check, so the code must belong to a part of the loaded distribution.
    int VisibleFlag(const char* code)
    {
        const std::wstring wide(code, code + std::strlen(code));
        return distribution_->GetDistributionRecord()->FindPart(wide.c_str())->GetPartOfVisibleProduct();
    }

    // The lines from the start of the tree's population to its end, time stamps replaced.
    std::string TreeLogLines()
    {
        // Ends the distribution, the configuration and the application so that the log is complete
        // and closed before it is read. A test must therefore call this last: afterwards there is
        // no distribution_ left, and treeApp_ points at a destroyed object.
        distribution_.reset();
        config_.reset();
        app_.reset();
        std::ifstream in(Host(L"C:\\tree.log"), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string text;
        // Starts behind the two-byte mark of the UTF-16 file and takes the low byte of each pair.
        // A character whose high byte is not zero becomes a question mark.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += bytes[i + 1] == 0 ? bytes[i] : '?';
        // Replaces a stamp in the form "Thu Mar 05 09:03:07 2026" as a whole, so the expected
        // texts do not depend on the time of the run.
        text = std::regex_replace(text, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} [0-9]{4}"), "<time>");
        const size_t start = text.find("KovoInstaller: ***Progress Info*** At the beginning of the CDistribution::FeatureTreePopulate");
        // A successful population closes with the End line, a failed one with the Error line, so
        // the second is looked for only when the first is missing.
        size_t end = text.find("End: CDistribution::FeatureTreePopulate");
        if (end == std::string::npos)
            end = text.find("Error: Exception in function CDistribution::FeatureTreePopulate");
        // Moves from the start of the closing line to its line break; the + 2 below keeps the
        // break itself. When a marker is missing the whole text is returned, so a failed
        // comparison shows what was logged.
        end = end == std::string::npos ? end : text.find("\r\n", end);
        return start == std::string::npos || end == std::string::npos ? text : text.substr(start, end + 2 - start);
    }

    TreePageApp* treeApp_ = nullptr;
};

TEST_F(DistributionFeatureTree, PopulatesTheTreeAndMarksPartsOfAVisibleProduct)
{
    StartTreeApp();
    LoadWithFeatures();
    distribution_->FeatureTreePopulate();
    ASSERT_NE(nullptr, distribution_->GetFeatureTree());
    EXPECT_EQ(distribution_->GetFeatureTree()->GetRoot(), distribution_->GetFeatureTreeRoot());
    // One shown feature is enough for the mark: part A also owns Hidden.
    EXPECT_EQ(1, VisibleFlag(kCodeA));
    EXPECT_EQ(0, VisibleFlag(kCodeB)) << "its only feature is hidden";
    EXPECT_EQ(0, VisibleFlag(kCodeC)) << "its feature is shown under a hidden parent";
    // The page is asked about once for the whole tree, not once for each of the three parts. This
    // has to be read before TreeLogLines destroys the application.
    EXPECT_EQ(std::vector<int>{7}, treeApp_->asked);
    // The features come in tree order, siblings by display number: Hidden (0) with its child
    // Under, Own (0), then Shown (2). A child's lines follow its parent's Exiting line and are not
    // nested inside it.
    EXPECT_EQ("KovoInstaller: ***Progress Info*** At the beginning of the CDistribution::FeatureTreePopulate. <time>\r\n"
              "KovoInstaller: ***Progress Info*** Entering CFeatureTree::Populate. <time>\r\n"
              "KovoInstaller: ***Progress Info*** Entering CFeature::Populate for Hidden. <time>\r\n"
              "KovoInstaller: ***Progress Info*** Exiting CFeature::Populate for Hidden. <time>\r\n"
              "KovoInstaller: ***Progress Info*** Entering CFeature::Populate for Under. <time>\r\n"
              "KovoInstaller: ***Progress Info*** Exiting CFeature::Populate for Under. <time>\r\n"
              "KovoInstaller: ***Progress Info*** Entering CFeature::Populate for Own. <time>\r\n"
              "KovoInstaller: ***Progress Info*** Exiting CFeature::Populate for Own. <time>\r\n"
              "KovoInstaller: ***Progress Info*** Entering CFeature::Populate for Shown. <time>\r\n"
              "KovoInstaller: ***Progress Info*** Exiting CFeature::Populate for Shown. <time>\r\n"
              "KovoInstaller: ***Progress Info*** Entering CFeatureTree::AddInstalledPartFeatures. <time>\r\n"
              "KovoInstaller: ***Progress Info*** Exiting CFeatureTree::AddInstalledPartFeatures. <time>\r\n"
              "KovoInstaller: ***Progress Info*** Exiting CFeatureTree::Populate. <time>\r\n"
              "KovoInstaller: ***Progress Info*** End: CDistribution::FeatureTreePopulate. <time>\r\n",
              TreeLogLines());
}

TEST_F(DistributionFeatureTree, WithoutTheTreePageNoPartIsOfAVisibleProduct)
{
    StartTreeApp();
    // Has to be set before FeatureTreePopulate, which asks the question. Part A owns a shown
    // feature, so only the missing page can take its mark away.
    treeApp_->showTreePage = false;
    LoadWithFeatures();
    distribution_->FeatureTreePopulate();
    EXPECT_EQ(0, VisibleFlag(kCodeA));
}

TEST_F(DistributionFeatureTree, TheSpecFileAnswersReachTheFeatures)
{
    StartTreeApp();
    // Hidden is left out and should keep -1, -7 shows that a state is passed on unchanged, and
    // Absent names a feature that the package does not have.
    treeApp_->specFile = {{L"Shown", {4, false}}, {L"Own", {3, true}}, {L"Under", {-7, false}}, {L"Absent", {2, false}}};
    LoadWithFeatures();
    distribution_->FeatureTreePopulate();
    std::wstring text;
    // Walks the tree by its own successor link, which gives parents before children, the same
    // order as the population's log lines. The text joins name, state and attributes for a single
    // comparison.
    for (const CFeature* node = distribution_->GetFeatureTreeRoot(); node != nullptr; node = node->GetNextInTree())
        text += node->name + L" " + std::to_wstring(node->specFileRequest) + L" " + std::to_wstring(node->attributes) +
                (node->IsAbsentAllowed() ? L"" : L" kept") + L"\n";
    // The Feature table gives all four features attributes of 0, so the 16 on Own comes from the
    // spec file's disallow-absent flag, and the same flag makes IsAbsentAllowed false.
    EXPECT_EQ(L"Hidden -1 0\nUnder -7 0\nOwn 3 16 kept\nShown 4 0\n", text)
        << "a feature the package lacks is asked for by nobody";
}

TEST_F(DistributionFeatureTree, AnErrorIsLoggedAndRaisedAgain)
{
    StartTreeApp();
    // Main is assigned to a product code that cannot be found among the parts, which makes the
    // population fail.
    Load(true, "", "", {},
         {kovo_testing::TabTable("QVFeatureProduct", "Feature_\tProductCode", "s38\ts38", "Feature_",
                                 {"Main\t{F0000000-0000-4000-8000-0000000000FF}"})});
    EXPECT_THROW(distribution_->FeatureTreePopulate(), ObjectNotFound);
    // The error leaves the tree before any feature is populated: there are no CFeature lines, no
    // Exiting line and no End line, only the Error line of the outermost function. The exception
    // keeps its type on the way out.
    EXPECT_EQ("KovoInstaller: ***Progress Info*** At the beginning of the CDistribution::FeatureTreePopulate. <time>\r\n"
              "KovoInstaller: ***Progress Info*** Entering CFeatureTree::Populate. <time>\r\n"
              "KovoInstaller: Error: Exception in function CDistribution::FeatureTreePopulate\r\n",
              TreeLogLines());
}

}  // namespace
