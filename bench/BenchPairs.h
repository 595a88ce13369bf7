// Whole-process comparisons for the benchmarks: our side runs as a child
// process (the benchmark started again with a flag) and the peer tool as
// another, taking turns, each timed from its start to its exit. The ratios of
// the pairs are summarised as their median and range. Programs are started
// from argument vectors, never through a shell.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace kivbench {

// This program's own path, to start it again as our side of a pair.
inline std::string selfPath() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    return path;
}

// Runs a program with its input and output redirected (null: /dev/null) and
// gives the seconds from its start to its exit; -1 when it could not start
// or did not exit with 0.
inline double timeRun(const std::vector<std::string> &args, const char *inputPath = nullptr,
                      const char *outputPath = nullptr) {
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inputPath ? inputPath : "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath ? outputPath : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

struct Side {
    std::vector<std::string> args;
    const char *inputPath = nullptr;
    const char *outputPath = nullptr;
};

struct Pairs {
    std::vector<double> ours, peer, ratios;
    bool ok = true;
    double median() const {
        std::vector<double> sorted = ratios;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.empty()) return 0;
        size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    double low() const { return ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end()); }
    double high() const { return ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end()); }
    static double medianOf(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
};

// How a pair's ratio reads: the peer's time over ours (a speed, higher is
// better) or ours over the peer's (a time, lower is better).
enum RatioKind { SPEED, TIME };

// One untimed run of each side first (both then start from the same warm
// page cache), then `count` pairs taking turns, the first of a pair
// alternating between the sides.
inline Pairs runPairs(const Side &ours, const Side &peer, int count, RatioKind kind) {
    Pairs pairs;
    if (timeRun(ours.args, ours.inputPath, ours.outputPath) < 0 ||
        timeRun(peer.args, peer.inputPath, peer.outputPath) < 0) {
        pairs.ok = false;
        return pairs;
    }
    for (int i = 0; i < count; ++i) {
        double o, p;
        if (i % 2 == 0) {
            o = timeRun(ours.args, ours.inputPath, ours.outputPath);
            p = timeRun(peer.args, peer.inputPath, peer.outputPath);
        } else {
            p = timeRun(peer.args, peer.inputPath, peer.outputPath);
            o = timeRun(ours.args, ours.inputPath, ours.outputPath);
        }
        if (o <= 0 || p <= 0) {
            pairs.ok = false;
            return pairs;
        }
        pairs.ours.push_back(o);
        pairs.peer.push_back(p);
        pairs.ratios.push_back(kind == SPEED ? p / o : o / p);
    }
    return pairs;
}

// "label: ours 12.3 ms (1.23 us/file), peer 10.0 ms; ratio 0.81 [0.78-0.85] (goal >= 0.80) met";
// a goal of 0 prints none.
inline void printPairs(const char *label, const char *peerName, const Pairs &pairs, double items,
                       const char *itemName, RatioKind kind, double goal) {
    if (!pairs.ok) {
        printf("%s: a run failed\n", label);
        return;
    }
    double ours = Pairs::medianOf(pairs.ours), peer = Pairs::medianOf(pairs.peer);
    bool met = kind == SPEED ? pairs.median() >= goal : pairs.median() <= goal;
    char goalText[64] = "no goal";
    if (goal > 0)
        snprintf(goalText, sizeof goalText, "goal %s %.2f: %s", kind == SPEED ? ">=" : "<=", goal,
                 met ? "met" : "MISSED");
    printf("%-36s ours %9.1f ms (%7.3f us/%s)  %s %9.1f ms (%7.3f us/%s)  %s %.2f [%.2f-%.2f] over %zu pairs "
           "(%s)\n",
           label, ours * 1e3, ours * 1e6 / items, itemName, peerName, peer * 1e3, peer * 1e6 / items,
           itemName, kind == SPEED ? "speed ratio" : "time ratio", pairs.median(), pairs.low(), pairs.high(),
           pairs.ratios.size(), goalText);
    fflush(stdout);
}

// The load averages of the machine, as `uptime` shows them.
inline void printLoad(const char *when) {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3) printf("load %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
    fflush(stdout);
}

// "2000,20000" as numbers; zeros and what follows a non-number left out.
inline std::vector<uint32_t> parseCounts(const char *text) {
    std::vector<uint32_t> counts;
    for (const char *at = text; *at;) {
        char *end = nullptr;
        unsigned long n = strtoul(at, &end, 10);
        if (end == at) break;
        if (n > 0) counts.push_back(static_cast<uint32_t>(n));
        at = *end == ',' ? end + 1 : end;
    }
    return counts;
}

// A scratch folder in TMPDIR (or /tmp); empty on failure.
inline std::string makeScratch(const char *name) {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

// What every run of a pairs benchmark starts from: the counts (or sizes) to
// run at, the pairs per row, a scratch folder and this program's path.
struct Setup {
    std::vector<uint32_t> counts;
    int pairs = 3;
    std::string work;
    std::string self;
};

// Reads `countFlag` (e.g. "--files=") and "--pairs=P" (at least 3), makes the
// scratch folder and prints the header and the load; false on failure.
inline bool start(Setup &setup, int argc, char **argv, const char *countFlag, const char *scratchName,
                  const char *cacheState) {
    const size_t flagLength = strlen(countFlag);
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], countFlag, flagLength) == 0) setup.counts = parseCounts(argv[i] + flagLength);
        if (strncmp(argv[i], "--pairs=", 8) == 0) setup.pairs = std::max(3, atoi(argv[i] + 8));
    }
    if (setup.counts.empty()) return false;
    setup.work = makeScratch(scratchName);
    setup.self = selfPath();
    if (setup.work.empty() || setup.self.empty()) return false;
    printf("whole processes taking turns, process start included, %d pairs per row, %s\n", setup.pairs,
           cacheState);
    printLoad("before");
    return true;
}

} // namespace kivbench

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
