// The realistic distribution loaded for an install-run test, under an application of the test's own class (one
// that records what the run tells it), on its first volume.
#pragma once

#include "distribution_test_fixture.h"

#include <functional>

namespace install_tests {

class InstallRunFixture : public distribution_tests::DistributionLoad {
protected:
    // `edit` changes the realistic distribution's setup.ini first.
    template <class App>
    App* LoadWithApp(const std::wstring& arguments, const std::function<void(std::string&)>& edit = {})
    {
        config_.reset();
        app_.reset();
        SetEnvironmentVariableW(L"TMP", L"C:\\Temp");
        CreateDirectoryW(L"C:\\Temp", nullptr);
        win32::SetProcessCommandLine(L"setup.exe " + arguments);
        auto app = std::make_unique<App>();
        App* kept = app.get();
        app_ = std::move(app);
        app_->ParseCommandLine(app_->GetCmdLine());
        config_ = std::make_unique<CConfigInfo>();
        Configure([&](std::string& ini) {
            if (edit)
                edit(ini);
        });
        Load();
        config_->AttachDistribution(distribution_.get());
        distribution_->SetCurrentVolume(1, L"C:\\dist");
        return kept;
    }
};

}  // namespace install_tests
