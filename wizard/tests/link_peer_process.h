// link_peer, a process on the other end of the master-child link, started with its arguments as a master starts a
// linked child.
#pragma once

#include "platform/win32/host_path.h"
#include "platform/win32/last_error.h"
#include "platform/win32/process.h"

#include <gtest/gtest.h>

#include <string>

// The peer's process handle, owned by the caller; null (and a test failure) when it cannot start.
inline HANDLE StartLinkPeer(const std::string& arguments)
{
    std::wstring line = L"\"" + win32::FromHostPath(KOVO_LINK_PEER) + L"\" " + std::wstring(arguments.begin(), arguments.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        << GetLastError();
    if (started.hThread) CloseHandle(started.hThread);
    return started.hProcess;
}
