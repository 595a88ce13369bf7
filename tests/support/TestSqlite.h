// Looks at a database from outside: runs the sqlite3 command (argument vector,
// no shell) on a file and returns what it printed.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace kivtest {

// Runs `sqlite3 [options] <db> <sql>` and returns its standard output (errors
// included, so a test sees them); the exit status in `status` when given.
inline std::string sqlite3Run(const std::string &db, const std::string &sql, int *status = nullptr,
                              const std::vector<std::string> &options = {}) {
    int fds[2];
    if (pipe(fds) != 0) return "<pipe failed>";
    std::vector<std::string> args{"sqlite3"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(db);
    args.push_back(sql);
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t got;
    while (error == 0 && (got = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, size_t(got));
    close(fds[0]);
    int code = -1;
    if (error == 0 && waitpid(pid, &code, 0) == pid && WIFEXITED(code)) code = WEXITSTATUS(code);
    if (status) *status = code;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

} // namespace kivtest
