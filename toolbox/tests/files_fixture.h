// Test fixture for the file operations: the channel fixture's fresh machine, files written and read on the
// host side of C:, and the outcome of an operation as its error code and the user log it left.
#pragma once

#include "channel_fixture.h"

#include "platform/win32/file_attributes.h"

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kovo_toolbox_testing {

struct Outcome {
    int code = 0;
    std::vector<std::wstring> userLog;
};

class FilesTest : public ChannelTest {
protected:
    void SetUp() override
    {
        ChannelTest::SetUp();
        win32::EnsureMachineLayout();
        drive_ = folder_ / "machine" / "drive_c";
    }

    // The host file of a path on C: that need not exist yet ("C:\\a\\b" is drive_c/a/b).
    std::filesystem::path HostOnC(const std::wstring& windowsPath) const
    {
        std::string relative = win32::ToUtf8(windowsPath.substr(3));
        for (char& c : relative)
            if (c == '\\')
                c = '/';
        return drive_ / relative;
    }
    // The host file of an existing Windows path.
    std::filesystem::path Host(const std::wstring& windowsPath) const { return win32::ToHostPath(windowsPath); }

    void Write(const std::wstring& windowsPath, const std::string& content)
    {
        const std::filesystem::path host = HostOnC(windowsPath);
        std::filesystem::create_directories(host.parent_path());
        std::ofstream(host, std::ios::binary) << content;
    }
    std::string Read(const std::wstring& windowsPath) const
    {
        std::ifstream in(Host(windowsPath), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void MakeDirectory(const std::wstring& windowsPath)
    {
        std::filesystem::create_directories(HostOnC(windowsPath));
    }
    static bool Exists(const std::wstring& windowsPath)
    {
        return GetFileAttributesW(windowsPath.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    static DWORD Attributes(const std::wstring& windowsPath) { return GetFileAttributesW(windowsPath.c_str()); }

    // Runs the action; a raised report is finished and its code and the whole user log are returned.
    static Outcome Run(const std::function<void()>& action)
    {
        Outcome outcome;
        try {
            action();
        } catch (const KovoToolbox::KovoOutput::PrivateException&) {
            outcome.code = KovoToolbox::KovoOutput::GetErrorCode();
        }
        outcome.userLog = DrainUserLog();
        return outcome;
    }

    // The user log of a failed operation: the report frame around the error line, the operation's message and
    // the details.
    static std::vector<std::wstring> Report(const std::wstring& errorLine, const std::wstring& userMessage,
                                            const std::vector<std::wstring>& details)
    {
        return Frame(errorLine, userMessage.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{userMessage},
                     details);
    }
    // The same for a failed Windows function: the system's text of the error (with its line break) follows the
    // operation's message.
    static std::vector<std::wstring> WindowsReport(const std::wstring& userMessage, const std::wstring& systemText,
                                                   const std::vector<std::wstring>& details)
    {
        std::vector<std::wstring> userLines;
        if (!userMessage.empty())
            userLines.push_back(userMessage);
        userLines.push_back(systemText + L"\r\n");
        return Frame(L"*** Error: Windows SDK function returned an error. (Error code -12)", userLines, details);
    }

    std::filesystem::path drive_;

private:
    static std::vector<std::wstring> Frame(const std::wstring& errorLine, const std::vector<std::wstring>& userLines,
                                           const std::vector<std::wstring>& details)
    {
        std::vector<std::wstring> lines = {L" ", L"**************", errorLine};
        lines.insert(lines.end(), userLines.begin(), userLines.end());
        lines.insert(lines.end(), {L"**************", L"*** Error Details:"});
        lines.insert(lines.end(), details.begin(), details.end());
        lines.insert(lines.end(), {L"*** End Error Report", L"**************", L" "});
        return lines;
    }
};

}  // namespace kovo_toolbox_testing
