// Runs the real setup binary as a child process: its arguments, a working folder, standard error into a file,
// the exit code through SETUP_EXIT_CODE_FILE and the wall clock held.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

struct SetupProcessEnd {
    bool exited = false;  // false: killed by a signal, or never ended
    int signal = 0;
    int code = -1000000;  // as the Windows exit code reads: 32 bits, signed
};

// Waits for the child's own end, polling every 20 ms up to `limitSeconds`; a child still running then is
// killed and false returned.
inline bool WaitForChildEnd(pid_t pid, int& status, int limitSeconds)
{
    pid_t ended = 0;
    for (int tries = 0; tries < limitSeconds * 50 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++tries)
        usleep(20000);
    if (ended != 0)
        return true;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

// Waits for the child's own end; one that has not ended after five minutes is killed and the test fails.
// `program` is the setup binary or a copy of it.
inline SetupProcessEnd RunSetupProgram(const std::string& program, std::vector<std::string> arguments,
                                       const std::filesystem::path& workingFolder,
                                       const std::filesystem::path& errorsFile, const std::filesystem::path& codeFile)
{
    std::filesystem::remove(codeFile);
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::setenv("SETUP_EXIT_CODE_FILE", codeFile.c_str(), 1);
    ::setenv("SETUP_HELD_CLOCK", "1797235200", 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::unsetenv("SETUP_EXIT_CODE_FILE");
    ::unsetenv("SETUP_HELD_CLOCK");
    SetupProcessEnd end;
    if (spawned != 0) {
        ADD_FAILURE() << "setup did not start: " << spawned;
        return end;
    }
    int status = 0;
    if (!WaitForChildEnd(pid, status, 300)) {
        ADD_FAILURE() << "setup did not end";
        return end;
    }
    end.exited = WIFEXITED(status);
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    long long code = end.code;
    std::ifstream(codeFile) >> code;
    end.code = static_cast<int>(static_cast<unsigned>(code));
    return end;
}

inline SetupProcessEnd RunSetupProcess(std::vector<std::string> arguments, const std::filesystem::path& workingFolder,
                                       const std::filesystem::path& errorsFile, const std::filesystem::path& codeFile)
{
    return RunSetupProgram(KOVO_SETUP_BINARY, std::move(arguments), workingFolder, errorsFile, codeFile);
}
