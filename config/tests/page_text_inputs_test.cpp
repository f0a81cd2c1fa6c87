// A page text read from a file ([EndDialog] Readme and the like) that is no regular file, or far larger than any
// page shows: refused at once, neither copied nor read, with its log line.
#include "config/CtrlInfo.h"
#include "config/DialogInfo.h"
#include "config/DistributionInfo.h"
#include "config_fixture.h"
#include "testing/non_regular_inputs.h"

#include <chrono>
#include <fstream>
#include <functional>

namespace {

using namespace std::chrono_literals;

class PageTextInputs : public ConfigFixture {
protected:
    // The record was built on config_.get() and is released before the modules and the base
    // fixture.
    void TearDown() override
    {
        page_.reset();
        if (config_ && config_->GetDistributionInfo())
            config_->FreeResourceModules();
        ConfigFixture::TearDown();
    }
    CConfigInfo::DialogInfo& Page()
    {
        WriteCustomDll();
        WriteFile(L"post.exe", "x");
        WriteIni(std::string(kMinimalIni));
        EarlyPhases();
        page_ = std::make_unique<CConfigInfo::DialogInfo>(config_.get(), L"EndDialog");
        return *page_;
    }
    HMODULE Custom() { return config_->GetDistributionInfo()->GetCustomResourceModule(); }
    std::unique_ptr<CConfigInfo::DialogInfo> page_;
};

TEST_F(PageTextInputs, WhatIsNoRegularFileOrTooLargeIsRefusedAtOnce)
{
    auto& page = Page();
    const std::filesystem::path readme = Host(L"C:\\dist\\readme.txt");
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // The first three kinds can block a reader or never come to an end, and a folder cannot be
    // read as text. The two large files are grown with resize_file, so 300 MB cost next to no
    // writing. The last is exactly one byte over kTextFileLimit and fixes the bound from above.
    const std::vector<Case> cases = {
        {"FIFO", [&] { kovo_testing::MakeNonRegular(kovo_testing::NonRegularKind::Fifo, readme); }},
        {"link to /dev/zero", [&] { kovo_testing::MakeNonRegular(kovo_testing::NonRegularKind::Zero, readme); }},
        {"character device", [&] { kovo_testing::MakeNonRegular(kovo_testing::NonRegularKind::CharacterDevice, readme); }},
        {"folder", [&] { std::filesystem::create_directories(readme); }},
        {"300 MB, sparse", [&] {
             std::ofstream(readme) << "readme";
             std::filesystem::resize_file(readme, 300u << 20);
         }},
        {"one byte over the bound", [&] {
             std::ofstream(readme) << "readme";
             std::filesystem::resize_file(readme, CtrlInfo::kTextFileLimit + 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // The path is reused, and the previous case may have left a pipe, a link or a folder under
        // it. remove_all handles these kinds alike, and the error code overload keeps a missing
        // path from throwing.
        std::filesystem::remove_all(readme, ignored);
        c.make();
        CtrlInfo control;
        // A refused file must not touch the text, which the call would otherwise replace. The
        // marker shows the difference between "left alone" and "emptied".
        control.text = L"kept";
        std::wstring rest;
        // The call runs under a limit of two seconds, because opening a pipe that has no writer
        // waits without end, and the test would hang instead of failing.
        const bool parsed = kovo_testing::FinishesWithin(2000ms, readme, [&] {
            return page.ParseTextSpec(L"readme.txt;1,2", Custom(), control, rest);
        });
        EXPECT_TRUE(parsed);
        EXPECT_EQ(control.text, L"kept");
        EXPECT_TRUE(control.textFilePath.empty());
        EXPECT_FALSE(control.defaultRect) << "the rest of the control's entry is still read";
    }
    std::error_code ignored;
    std::filesystem::remove_all(readme, ignored);
    // A plain file beside them is copied and read.
    std::ofstream(readme) << "readme";
    // The same name is accepted once it is a small regular file, which shows that the refusals
    // above came from the kind and size of the file and not from its path.
    CtrlInfo control;
    std::wstring rest;
    page.ParseTextSpec(L"readme.txt", Custom(), control, rest);
    EXPECT_EQ(control.text, L"readme");
    EXPECT_FALSE(control.textFilePath.empty());
    std::filesystem::remove(readme);
}

}  // namespace
