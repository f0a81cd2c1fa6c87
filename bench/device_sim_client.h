// The device simulator of the dorvex benchmarks, started on a pseudo-terminal linked as `link` and driven
// through its standard input, one command a line; its answers come back a line each.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

extern char** environ;

struct DeviceSimClient {
    pid_t pid = -1;
    int in = -1, out = -1;

    bool Start(const std::filesystem::path& link) {
        int toSim[2], fromSim[2];
        if (pipe(toSim) || pipe(fromSim)) return false;
        posix_spawn_file_actions_t a;
        posix_spawn_file_actions_init(&a);
        posix_spawn_file_actions_adddup2(&a, toSim[0], 0);
        posix_spawn_file_actions_adddup2(&a, fromSim[1], 1);
        posix_spawn_file_actions_addclose(&a, toSim[1]);
        posix_spawn_file_actions_addclose(&a, fromSim[0]);
        std::string l = link.string();
        char* args[] = {const_cast<char*>(DEVICE_SIM), const_cast<char*>("--link"), l.data(), nullptr};
        int rc = posix_spawn(&pid, DEVICE_SIM, &a, nullptr, args, environ);
        posix_spawn_file_actions_destroy(&a);
        close(toSim[0]);
        close(fromSim[1]);
        in = toSim[1];
        out = fromSim[0];
        return rc == 0 && ReadLine() == "ready";
    }
    void Tell(const std::string& command) {
        std::string text = command + "\n";
        if (write(in, text.data(), text.size()) < 0) std::perror("device_sim");
    }
    // One whole line of the simulator's answers; waits for it.
    std::string ReadLine() {
        std::string line;
        char c;
        while (read(out, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    std::string Command(const std::string& command) {
        Tell(command);
        return ReadLine();
    }
    // Bytes the device took in and sent since the last count.
    unsigned long long Count() {
        std::istringstream words(Command("count"));
        std::string tag;
        unsigned long long received = 0, sent = 0;
        words >> tag >> received >> sent;
        return received + sent;
    }
    ~DeviceSimClient() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};
