// Starting a program the way a test watches it: its standard output and error go to one file, and extra
// environment entries ("NAME=value") are set in the child only.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

inline bool OnPath(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

inline pid_t SpawnLogged(std::vector<std::string> arguments, const std::filesystem::path& output,
                         const std::vector<std::string>& environment = {})
{
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& entry : environment) putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (FILE* log = std::fopen(output.c_str(), "w")) {
            dup2(fileno(log), 1);
            dup2(fileno(log), 2);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

}  // namespace testing_support
