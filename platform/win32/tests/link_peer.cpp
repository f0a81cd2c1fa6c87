// A process on the other end of the master-child link, driven by its arguments:
//   post:H:M:W:L  send:H:M:W:L  spawn:H:W:L   messages to window H (hex); the exit code is the last send's
//                                             result, or the Win32 error of the first failure
//   thread:F      opens the main thread to other processes, writes its id to F, exits with the wParam of 1040
//   window:F:R    opens a shared window, writes its handle to F, records each message to R until WM_USER + 99
//   asuser:U      goes on as user U (the process must be root)
//   ownversion    exits with the program's own file version a.b.c.d as a*1000 + b*100 + c*10 + d, 0 for none
//   hold:G:C      waits until the file G exists, then exits with C (with 1 when G's folder is gone)
// Any other first argument makes it a linked child: it writes its arguments, one a line, to "<program>.argv",
// and with "/masterHwnd H" posts 1034 and "QVInstallerSpawn" to H. When "<program>.respawn" holds a code C, the
// child starts itself again as "hold:<program>.go:C", writes that process's id to "<program>.pid", posts it with
// "QVInstallerSpawn" to H when given, and exits with 263211, as a setup that restarts itself does. When "<program>.waitcancel" exists, the child opens its main thread
// to other processes, writes "<program>.ready" and waits for 1040 (the master cancelling its load): it then writes
// "<program>.cancelled" and exits with 1602.
#include "platform/win32/cross_process_messages.h"
#include "platform/win32/host_path.h"
#include "platform/win32/last_error.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"
#include "platform/win32/module.h"
#include "platform/win32/version_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> Fields(const std::string& text)
{
    std::vector<std::string> fields;
    std::stringstream in(text);
    std::string field;
    while (std::getline(in, field, ':'))
        fields.push_back(field);
    return fields;
}

HWND Handle(const std::string& hex) { return reinterpret_cast<HWND>(std::strtoull(hex.c_str(), nullptr, 16)); }
UINT_PTR Number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 0); }

// Written under a temporary name first, so a reader never sees half of it.
void WriteReady(const std::string& path, const std::string& text)
{
    std::ofstream(path + ".part") << text;
    std::rename((path + ".part").c_str(), path.c_str());
}

std::string RecordFile;

LRESULT RecordingProcedure(HWND, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::ofstream(RecordFile, std::ios::app) << message << ' ' << wParam << ' ' << lParam << '\n';
    if (message == WM_USER + 99)
        PostQuitMessage(0);
    return 0;
}

int RunLinkedChild(int argc, char** argv)
{
    std::ofstream record(std::string(argv[0]) + ".argv");
    for (int i = 1; i < argc; ++i)
        record << argv[i] << '\n';
    record.close();
    const std::string program = argv[0];
    if (std::ifstream respawn{program + ".respawn"}) {
        std::string code;
        respawn >> code;
        std::wstring line = L"\"" + win32::FromHostPath(program) + L"\" hold:";
        for (char c : program + ".go:" + code)
            line += static_cast<wchar_t>(c);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
            return static_cast<int>(GetLastError());
        WriteReady(program + ".pid", std::to_string(started.dwProcessId));
        // A master that asks where the child went hears it from the child, as from a setup that restarts itself.
        for (int i = 1; i + 1 < argc; ++i)
            if (strcasecmp(argv[i], "/masterHwnd") == 0)
                PostMessageW(Handle(argv[i + 1]), RegisterWindowMessageW(L"QVInstallerSpawn"), 0, started.dwProcessId);
        return 263211;
    }
    if (::access((program + ".waitcancel").c_str(), F_OK) == 0) {
        if (!win32::OpenThreadToOtherProcesses())
            return static_cast<int>(GetLastError());
        WriteReady(program + ".ready", "1");
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_USER + 16) {
                WriteReady(program + ".cancelled", "1");
                return 1602;
            }
        }
        return 1;
    }
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcasecmp(argv[i], "/masterHwnd") != 0)
            continue;
        const HWND master = Handle(argv[i + 1]);
        if (!PostMessageW(master, WM_USER + 10, 0, 0x1234))
            return static_cast<int>(GetLastError());
        if (!PostMessageW(master, RegisterWindowMessageW(L"QVInstallerSpawn"), 0, GetCurrentProcessId()))
            return static_cast<int>(GetLastError());
    }
    return 0;
}

// The version of the running program, read as the program reads its own: by its module's file name.
int OwnVersion()
{
    wchar_t name[MAX_PATH] = {};
    DWORD handle = 0;
    if (!GetModuleFileNameW(nullptr, name, MAX_PATH))
        return 1;
    const DWORD size = GetFileVersionInfoSizeW(name, &handle);
    if (!size)
        return 0;
    std::vector<BYTE> block(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(name, handle, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &length))
        return 1;
    return static_cast<int>((fixed->dwFileVersionMS >> 16) * 1000 + (fixed->dwFileVersionMS & 0xFFFF) * 100 +
                            (fixed->dwFileVersionLS >> 16) * 10 + (fixed->dwFileVersionLS & 0xFFFF));
}

int RunPeer(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string first = argv[1];
    if (first == "ownversion")
        return OwnVersion();
    if (first.rfind("hold:", 0) == 0) {
        const size_t colon = first.rfind(':');
        const std::string go = first.substr(5, colon - 5);
        // A test that ended takes its folder with it: nobody will write the file then.
        const std::string folder = go.substr(0, go.rfind('/'));
        while (::access(go.c_str(), F_OK) != 0) {
            if (::access(folder.c_str(), F_OK) != 0)
                return 1;
            ::usleep(2000);
        }
        return static_cast<int>(Number(first.substr(colon + 1)));
    }
    const std::string mode = first.substr(0, first.find(':'));
    if (mode != "post" && mode != "send" && mode != "spawn" && mode != "thread" && mode != "window" && mode != "asuser")
        return RunLinkedChild(argc, argv);

    // A name registered first, so that this process numbers "QVInstallerSpawn" unlike its peer.
    RegisterWindowMessageW(L"LinkPeerOwnMessage");
    int code = 0;
    for (int i = 1; i < argc; ++i) {
        const auto f = Fields(argv[i]);
        if (f[0] == "asuser" && f.size() == 2) {
            const auto user = static_cast<uid_t>(Number(f[1]));
            if (::setgid(user) != 0 || ::setuid(user) != 0)
                return 3;
        } else if (f[0] == "post" && f.size() == 5) {
            if (!PostMessageW(Handle(f[1]), static_cast<UINT>(Number(f[2])), Number(f[3]), Number(f[4])))
                return static_cast<int>(GetLastError());
        } else if (f[0] == "spawn" && f.size() == 4) {
            if (!PostMessageW(Handle(f[1]), RegisterWindowMessageW(L"QVInstallerSpawn"), Number(f[2]), Number(f[3])))
                return static_cast<int>(GetLastError());
        } else if (f[0] == "send" && f.size() == 5) {
            SetLastError(0);
            code = static_cast<int>(SendMessageW(Handle(f[1]), static_cast<UINT>(Number(f[2])), Number(f[3]), Number(f[4])));
            if (GetLastError())
                return static_cast<int>(GetLastError());
        } else if (f[0] == "thread" && f.size() == 2) {
            if (!win32::OpenThreadToOtherProcesses())
                return static_cast<int>(GetLastError());
            WriteReady(f[1], std::to_string(GetCurrentThreadId()));
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0)
                if (msg.message == WM_USER + 16)
                    return static_cast<int>(msg.wParam);
            return 1;
        } else if (f[0] == "window" && f.size() == 3) {
            RecordFile = f[2];
            const HWND window = win32::RegisterSharedWindow(RecordingProcedure);
            if (!window)
                return static_cast<int>(GetLastError());
            char hex[16];
            std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(window)));
            WriteReady(f[1], hex);
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0)
                DispatchMessageW(&msg);
            win32::UnregisterSharedWindow(window);
            return 0;
        } else {
            return 2;
        }
    }
    return code;
}

}  // namespace

// Codes past 255 (Win32 errors) reach the parent whole.
int main(int argc, char** argv) { return win32::ReportExitCode(RunPeer(argc, argv)); }
