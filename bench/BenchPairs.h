// Whole processes taking turns, for the benchmarks that hold the product's
// path against a standard tool: each side runs as its own child process (our
// side by re-running the bench program with a child flag), started with an
// argument vector (no shell) and timed from start to exit, so process start and
// database open count on both sides. Pairs alternate which side goes first;
// the result of a row is the median and range of the per-pair ratios.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace benchpairs {

using Command = std::vector<std::string>;

inline double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The running bench program, for re-running it as a child.
inline std::string selfPath() {
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return std::string();
    path[length] = '\0';
    return path;
}

// Runs the commands as one pipeline (each one's output the next one's input,
// the last one's thrown away) and waits for all; the real seconds from the
// first start to the last exit, or -1 when one could not start or failed.
inline double runPipeline(const std::vector<Command> &commands) {
    const double start = seconds();
    std::vector<pid_t> children;
    int input = -1;
    bool ok = true;
    for (size_t i = 0; i < commands.size(); ++i) {
        int fds[2] = {-1, -1};
        const bool last = i + 1 == commands.size();
        if (!last && pipe2(fds, O_CLOEXEC) != 0) {
            ok = false;
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
        if (last)
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        else
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<char *> argv;
        for (const std::string &arg : commands[i])
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
            children.push_back(pid);
        else
            ok = false;
        posix_spawn_file_actions_destroy(&actions);
        if (input >= 0) close(input);
        if (!last) {
            close(fds[1]);
            input = fds[0];
        }
    }
    if (input >= 0) close(input);
    for (pid_t pid : children) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const double elapsed = seconds() - start;
    return ok ? elapsed : -1;
}

struct Spread {
    double median = 0, low = 0, high = 0;
};

inline Spread spreadOf(std::vector<double> values) {
    Spread out;
    if (values.empty()) return out;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    out.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    out.low = values.front();
    out.high = values.back();
    return out;
}

// The times of each side over `pairs` pairs, the side going first alternating.
struct PairTimes {
    std::vector<double> ours, peer;
    bool ok = true;
};

template <typename Before>
PairTimes runPairs(int pairs, const std::vector<Command> &ours, const std::vector<Command> &peer,
                   Before before) {
    PairTimes times;
    for (int i = 0; i < pairs && times.ok; ++i) {
        double a = 0, b = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (turn == 0) == (i % 2 == 0);
            before(oursNow);
            double t = runPipeline(oursNow ? ours : peer);
            (oursNow ? a : b) = t;
        }
        if (a < 0 || b < 0) {
            fprintf(stderr, "pair %d: a side failed\n", i);
            times.ok = false;
        }
        times.ours.push_back(a);
        times.peer.push_back(b);
    }
    return times;
}

// Per-pair ratios of peer time to our time (above 1: we are faster).
inline Spread speedRatios(const PairTimes &times) {
    std::vector<double> ratios;
    for (size_t i = 0; i < times.ours.size(); ++i)
        if (times.ours[i] > 0) ratios.push_back(times.peer[i] / times.ours[i]);
    return spreadOf(ratios);
}

// The rest of `arg` after `name` ("--files=" and the like); empty when it does not start so.
inline std::string argValue(const char *arg, const char *name) {
    size_t length = strlen(name);
    return strncmp(arg, name, length) == 0 ? std::string(arg + length) : std::string();
}

// A new folder "<TMPDIR or /tmp>/<prefix>-XXXXXX"; empty when it cannot be made.
inline std::string makeWorkFolder(const char *prefix) {
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    return mkdtemp(&pattern[0]) ? pattern : std::string();
}

// The system's load averages as `uptime` shows them.
inline std::string loadText() {
    FILE *file = fopen("/proc/loadavg", "r");
    double one = 0, five = 0, fifteen = 0;
    if (file) {
        if (fscanf(file, "%lf %lf %lf", &one, &five, &fifteen) != 3) one = five = fifteen = 0;
        fclose(file);
    }
    char text[96];
    snprintf(text, sizeof text, "load average %.2f, %.2f, %.2f on %ld processors", one, five, fifteen,
             sysconf(_SC_NPROCESSORS_ONLN));
    return text;
}

} // namespace benchpairs
