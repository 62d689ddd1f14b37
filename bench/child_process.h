// SPDX-License-Identifier: MIT
#pragma once

// Other programs the sound benchmarks start: players, recorders' helpers and the servers'
// command-line tools, each stopped by its process id.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace tonvara::bench {

// Starts `args` (found on PATH); with `output`, reads what it writes to its standard output
// there until it closes it. -1 if it could not start.
inline pid_t spawn(std::vector<std::string> args, std::string* output = nullptr)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (output && pipe(pipeFds) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFds[1] >= 0) {
        close(pipeFds[1]);
        char buffer[4096];
        for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            output->append(buffer, std::size_t(n));
        close(pipeFds[0]);
    }
    return pid;
}

// Runs `args` to its end: whether it exited with 0.
inline bool runTool(std::vector<std::string> args, std::string* output = nullptr)
{
    const pid_t pid = spawn(std::move(args), output);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Ends a program started by spawn() and reaps it.
inline void stop(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

} // namespace tonvara::bench
