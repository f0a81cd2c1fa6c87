// Helpers of the XML tests: the report an action leaves in the user log, files written as given bytes,
// and the bytes of a saved XML text (UTF-16LE with a byte-order mark).
#pragma once

#include "channel_fixture.h"

#include "platform/win32/utf16_file.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/XmlInitialization.h"

#include <xercesc/util/PlatformUtils.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kovo_toolbox_testing {

struct Report {
    int code = 0;
    std::vector<std::wstring> lines;
};

// Runs the action; an error leaving it is handled by the logging channel, whose user-log lines are returned.
inline Report ReportOf(const std::function<void()>& action)
{
    Report report;
    try {
        action();
    } catch (...) {
        report.code = KovoToolbox::KovoOutput::HandleCurrentException();
    }
    while (const wchar_t* line = KovoToolbox::KovoOutput::GetNextUserLogMessage())
        report.lines.emplace_back(line);
    return report;
}

// The user-log lines of an error report with this heading and these detail lines.
inline std::vector<std::wstring> ReportLines(const std::wstring& heading, const std::vector<std::wstring>& userDetails,
                                             const std::vector<std::wstring>& debugDetails)
{
    std::vector<std::wstring> lines = {L" ", L"**************", L"*** Error: " + heading};
    lines.insert(lines.end(), userDetails.begin(), userDetails.end());
    if (!debugDetails.empty()) {
        lines.push_back(L"**************");
        lines.push_back(L"*** Error Details:");
        lines.insert(lines.end(), debugDetails.begin(), debugDetails.end());
    }
    lines.push_back(L"*** End Error Report");
    lines.push_back(L"**************");
    lines.push_back(L" ");
    return lines;
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string SavedXmlBytes(const std::wstring& text)
{
    return std::string("\xFF\xFE", 2) + win32::ToUtf16LeBytes(text);
}

// Counts the library's real start-ups and shut-downs; the first `failures` start-ups start the library and then
// throw, as a start-up that fails half way would.
struct CountingCalls {
    static inline std::atomic<int> startups = 0;
    static inline std::atomic<int> shutdowns = 0;
    static inline std::atomic<int> failures = 0;
    static void Startup()
    {
        ++startups;
        xercesc::XMLPlatformUtils::Initialize();
        if (failures > 0) {
            --failures;
            throw std::runtime_error("start-up failed");
        }
    }
    static void Shutdown()
    {
        ++shutdowns;
        xercesc::XMLPlatformUtils::Terminate();
    }
};

// A test of the library from no holder on, whose start-ups and shut-downs are counted (CountingCalls).
class CountedXmlLibraryTest : public ChannelTest {
protected:
    void SetUp() override
    {
        ChannelTest::SetUp();
        ASSERT_EQ(KovoToolbox::XmlInitializationCount(), 0);
        CountingCalls::startups = CountingCalls::shutdowns = CountingCalls::failures = 0;
        static const KovoToolbox::XmlLibraryCalls calls = {CountingCalls::Startup, CountingCalls::Shutdown};
        KovoToolbox::SetXmlLibraryCalls(&calls);
    }
    void TearDown() override
    {
        KovoToolbox::SetXmlLibraryCalls(nullptr);
        ChannelTest::TearDown();
    }
};

}  // namespace kovo_toolbox_testing
