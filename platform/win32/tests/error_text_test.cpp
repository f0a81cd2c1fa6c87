// The system's English error texts and the per-thread last error.
#include "platform/win32/error_text.h"

#include "platform/win32/last_error.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ErrorText, SystemTexts) {
    struct Case {
        DWORD code;
        const wchar_t* text;
    };
    // The texts are compared whole, with the line end that belongs to them. Plain system codes and
    // HRESULTs stand in one list: 0x8007000E carries code 14, not 8, and so has a wording of its
    // own.
    const Case cases[] = {
        {0, L"The operation completed successfully.\r\n"},
        {3, L"The system cannot find the path specified.\r\n"},
        {8, L"Not enough memory resources are available to process this command.\r\n"},
        {15, L"The system cannot find the drive specified.\r\n"},
        {123, L"The filename, directory name, or volume label syntax is incorrect.\r\n"},
        {267, L"The directory name is invalid.\r\n"},
        {1052, L"The requested control is not valid for this service.\r\n"},
        {1053, L"The service did not respond to the start or control request in a timely fashion.\r\n"},
        {1056, L"An instance of the service is already running.\r\n"},
        {1061, L"The service cannot accept control messages at this time.\r\n"},
        {1223, L"The operation was canceled by the user.\r\n"},
        {1602, L"User cancelled installation.\r\n"},
        {1603, L"Fatal error during installation.\r\n"},
        {3010, L"The requested operation is successful. Changes will not be effective until the system is "
               L"rebooted.\r\n"},
        {0x80004005u, L"Unspecified error\r\n"},
        {0x8007000Eu, L"Not enough memory resources are available to complete this operation.\r\n"},
    };
    for (const auto& c : cases) {
        ASSERT_NE(win32::SystemErrorText(c.code), nullptr) << c.code;
        EXPECT_STREQ(win32::SystemErrorText(c.code), c.text);
    }
    // A code without a text gives null rather than a made-up message, so callers must check before
    // using it. 0x80070016 is the same code 22 in HRESULT form and gets no text either.
    EXPECT_EQ(win32::SystemErrorText(22), nullptr);
    EXPECT_EQ(win32::SystemErrorText(0x80070016u), nullptr);
}

TEST(LastError, IsKeptPerThread) {
    SetLastError(5);
    // Starts at 1 so that the 0 expected below can only have come from the new thread's own last
    // error.
    DWORD seenByOther = 1;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(87);
    });
    // The join comes before the checks, so seenByOther is written and the other thread has already
    // set its 87 when this thread must still find 5.
    other.join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(GetLastError(), 5u);
}

}  // namespace
