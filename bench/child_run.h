// Runs one side of a benchmark as a fresh process (the program and its arguments, stdout to a file) and returns
// what it cost: CPU seconds (user and system, so that other work on a shared machine does not move them), wall
// seconds, peak memory and whether it exited with 0.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

struct ChildCost {
    double cpuSeconds = 0;
    double wallSeconds = 0;
    long peakKb = 0;
    long long readBytes = -1;  // what the process's read calls brought in (rchar of /proc/<pid>/io); -1 unknown
    bool ok = false;
};

// The bytes a finished child read, while it is still there to be asked.
inline long long ChildReadBytes(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(pid));
    FILE* io = std::fopen(path, "r");
    if (!io)
        return -1;
    long long value = -1;
    char name[32];
    long long number = 0;
    while (std::fscanf(io, "%31s %lld", name, &number) == 2)
        if (std::string(name) == "rchar:")
            value = number;
    std::fclose(io);
    return value;
}

inline ChildCost RunChild(const std::vector<std::string>& argv, const std::string& stdoutFile)
{
    ChildCost cost;
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen(stdoutFile.c_str(), "w", stdout))
            ::_exit(126);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    siginfo_t ended{};
    if (pid > 0 && ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) == 0)
        cost.readBytes = ChildReadBytes(pid);
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return cost;
    cost.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    cost.peakKb = usage.ru_maxrss;
    cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return cost;
}
