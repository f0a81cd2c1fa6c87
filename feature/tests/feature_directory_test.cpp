// A feature's configurable directory through a session of a real wixl package: read, retargeted, recorded in
// the summary log once per change, and left alone when the session refuses the path.
#include "feature/Feature.h"

#include "app/OrlaInstallerApp.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiSession.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class DirectoryLogApp : public COrlaInstallerApp {
public:
    void AddSystemWideLogFeatureDirectory(const wchar_t* name, const wchar_t* feature, const wchar_t* directory) override
    {
        changes.push_back(std::wstring(name) + L" " + feature + L"=" + directory);
    }
    std::vector<std::wstring> changes;
};

TEST(FeatureDirectory, ReadSetAndRecordedOncePerChange)
{
    kovo_testing::ScratchFolder folder("feature-directory");
    ASSERT_FALSE(kovo_testing::BuildPackage(folder, "part.msi").empty());
    MsiSmartPtr<MsiSession> session = MsiSession::OpenPackage(folder.WindowsPath("part.msi").c_str());
    for (const wchar_t* action : {L"CostInitialize", L"FileCost", L"CostFinalize"})
        session->DoAction(action);
    DirectoryLogApp app;

    CFeature feature;
    feature.name = L"Main";
    feature.directory = L"INSTALLDIR";
    feature.msiSession = session.Get();
    std::wstring path;
    EXPECT_TRUE(feature.GetDirectoryPath(path));
    EXPECT_EQ(path, L"C:\\Program Files (x86)\\Fixture\\");

    feature.SetDirectory(L"D:\\Elsewhere\\");
    feature.SetDirectory(L"D:\\Elsewhere\\");
    EXPECT_EQ(app.changes, (std::vector<std::wstring>{L"Main INSTALLDIR=D:\\Elsewhere\\"}));
    EXPECT_TRUE(feature.GetDirectoryPath(path));
    EXPECT_EQ(path, L"D:\\Elsewhere\\");

    // A relative path is no folder for the session: the old target stays and nothing is recorded.
    EXPECT_THROW(feature.SetDirectory(L"Relative\\Folder"), MsiInstallerError);
    EXPECT_EQ(feature.directoryValue, L"D:\\Elsewhere\\");
    EXPECT_EQ(app.changes.size(), 1u);
    EXPECT_EQ(session->GetTargetPathString(L"INSTALLDIR").GetString(), std::wstring(L"D:\\Elsewhere\\"));

    // A directory the session does not know reads as none; a feature without one ignores the change.
    CFeature unknown;
    unknown.directory = L"NOSUCHDIR";
    unknown.directoryValue = L"C:\\Stale\\";
    unknown.msiSession = session.Get();
    EXPECT_FALSE(unknown.GetDirectoryPath(path));
    EXPECT_EQ(path, L"");
    CFeature none;
    none.msiSession = session.Get();
    none.SetDirectory(L"D:\\Other\\");
    EXPECT_EQ(none.directoryValue, L"");
    EXPECT_EQ(app.changes.size(), 1u);
}

}  // namespace
