// Whole-process comparisons for the benchmarks: our side runs as a child
// process (the benchmark started again with a flag) and the peer tool as
// another, taking turns, each timed from the first start to the last exit.
// The ratios of the pairs are summarised as their median and range, printed
// beside the goal and the machine's load. Programs are started from argument
// vectors, never through a shell, and the scratch folder is removed when the
// run ends. Every process is started through the small launcher program
// (bench/launcher/), never straight from the benchmark: a process exec'd from
// the benchmark would count the benchmark's own resident size in its peak.
#pragma once

#include "KivraneFileList.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef KIV_BENCH_LAUNCHER
#error "KIV_BENCH_LAUNCHER must name the benchlauncher program"
#endif

extern char **environ;

namespace kivbench {

using Command = std::vector<std::string>;

// This program's own path, to start it again as our side of a pair.
inline std::string selfPath() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    path[n] = '\0';
    return path;
}

// One side of a pair: a pipeline (each command's output the next one's
// input), the first reading `inputPath` and the last writing `outputPath`
// (empty: /dev/null).
struct Side {
    std::vector<Command> commands;
    std::string inputPath, outputPath;
    Side(std::vector<Command> commands, std::string inputPath = std::string(),
         std::string outputPath = std::string())
        : commands(std::move(commands)), inputPath(std::move(inputPath)), outputPath(std::move(outputPath)) {}
};

// What a side's processes used: CPU seconds (user and system, their waited
// children included) and peak memory, summed over the pipeline's commands:
// of each command, the largest sum of the resident peaks of its processes
// alive at one time (see the launcher), and its largest single process's.
struct Usage {
    double cpuSeconds = 0;
    double peakMiB = 0;
    double largestMiB = 0;
};

// A command started through the launcher: its process id (0 when it did not
// start) and the reading end of the pipe its report comes on; once finished,
// when the command started and ended on the monotonic clock (the launcher's
// own start left out).
struct Launched {
    pid_t pid = 0;
    int report = -1;
    long long startedNs = 0, endedNs = 0;
};

// Starts `command` through the launcher, with `actions` (standard streams)
// done first; a report pipe's writing end is added to them.
inline Launched launch(const Command &command, posix_spawn_file_actions_t *actions) {
    Launched launched;
    int fds[2] = {-1, -1};
    if (command.empty() || pipe2(fds, O_CLOEXEC) != 0) return launched;
    // dup2 onto its own number clears close-on-exec for the launcher alone.
    posix_spawn_file_actions_adddup2(actions, fds[1], fds[1]);
    const std::string reportFd = std::to_string(fds[1]);
    std::vector<char *> argv{const_cast<char *>(KIV_BENCH_LAUNCHER), const_cast<char *>(reportFd.c_str())};
    for (const std::string &arg : command)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&launched.pid, KIV_BENCH_LAUNCHER, actions, nullptr, argv.data(), environ) == 0) {
        launched.report = fds[0];
    } else {
        launched.pid = 0;
        close(fds[0]);
    }
    close(fds[1]);
    return launched;
}

// Waits for a launched command, adds what it used to `used` and keeps when it
// started and ended in `launched`; true when it exited with 0 and reported.
inline bool finish(Launched &launched, Usage &used) {
    if (!launched.pid) return false;
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(launched.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    char text[128];
    size_t got = 0;
    for (;;) {
        const ssize_t n = read(launched.report, text + got, sizeof text - 1 - got);
        if (n > 0 && (got += size_t(n)) < sizeof text - 1) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    text[got] = '\0';
    close(launched.report);
    launched = Launched();
    long long userUs = 0, systemUs = 0;
    long peakKiB = 0, largestKiB = 0;
    const bool reported = sscanf(text, "%lld %lld %ld %lld %lld %ld", &userUs, &systemUs, &peakKiB,
                                 &launched.startedNs, &launched.endedNs, &largestKiB) == 6;
    if (reported) {
        used.cpuSeconds += double(userUs + systemUs) / 1e6;
        used.peakMiB += double(peakKiB) / 1024.0;
        used.largestMiB += double(largestKiB) / 1024.0;
    }
    return reported && waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the side and waits for all its processes; the seconds from the first
// start to the last exit (as the launchers saw them, their own start left
// out), or -1 when one could not start or did not exit with 0. With `usage`,
// what its processes used is put there.
inline double run(const Side &side, Usage *usage = nullptr) {
    std::vector<Launched> children;
    int input = -1;
    bool ok = true;
    for (size_t i = 0; i < side.commands.size(); ++i) {
        int fds[2] = {-1, -1};
        const bool first = i == 0, last = i + 1 == side.commands.size();
        if (!last && pipe2(fds, O_CLOEXEC) != 0) {
            ok = false;
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (first)
            posix_spawn_file_actions_addopen(
                &actions, 0, side.inputPath.empty() ? "/dev/null" : side.inputPath.c_str(), O_RDONLY, 0);
        else
            posix_spawn_file_actions_adddup2(&actions, input, 0);
        if (last)
            posix_spawn_file_actions_addopen(&actions, 1,
                                             side.outputPath.empty() ? "/dev/null" : side.outputPath.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        else
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        const Launched launched = launch(side.commands[i], &actions);
        if (launched.pid)
            children.push_back(launched);
        else
            ok = false;
        posix_spawn_file_actions_destroy(&actions);
        if (input >= 0) close(input);
        input = -1;
        if (!last) {
            close(fds[1]);
            input = fds[0];
        }
    }
    if (input >= 0) close(input);
    Usage used;
    long long first = 0, last = 0;
    for (Launched &launched : children) {
        ok = finish(launched, used) && ok;
        if (!first || launched.startedNs < first) first = launched.startedNs;
        last = std::max(last, launched.endedNs);
    }
    if (usage) *usage = used;
    return ok && !children.empty() && last >= first ? double(last - first) / 1e9 : -1;
}

// A server process beside the pairs (a farm, say): started from an argument
// vector with its standard output on a pipe, read up to the first line that
// holds `ready`; stop() ends it with SIGTERM and waits, putting what it used
// into `used`.
class Background {
  public:
    Background(const Command &command, const char *ready) {
        int fds[2] = {-1, -1};
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        server_ = launch(command, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        output_ = fdopen(fds[0], "r");
        if (!output_) {
            close(fds[0]);
            return;
        }
        char line[1024];
        while (server_.pid && fgets(line, sizeof line, output_))
            if (strstr(line, ready)) {
                line_ = line;
                break;
            }
    }
    ~Background() { stop(); }
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;

    // The line that held `ready`; empty when the server ended or failed first.
    const std::string &readyLine() const { return line_; }
    void stop() {
        if (server_.pid) {
            kill(server_.pid, SIGTERM); // the launcher passes it on
            used = Usage();
            finish(server_, used);
        }
        if (output_) fclose(output_);
        output_ = nullptr;
    }
    Usage used;

  private:
    Launched server_;
    FILE *output_ = nullptr;
    std::string line_;
};

// The processors this process may run on (as `taskset` set them), so that a
// peer tool gets as many workers as our side has cores; at least 1.
inline unsigned coresAllowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    return cpus > 0 ? unsigned(cpus) : 1;
}

struct Spread {
    double median = 0, low = 0, high = 0;
};

inline Spread spreadOf(std::vector<double> values) {
    Spread out;
    if (values.empty()) return out;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    out.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    out.low = values.front();
    out.high = values.back();
    return out;
}

// top[i] / bottom[i] for every pair.
inline std::vector<double> quotients(const std::vector<double> &top, const std::vector<double> &bottom) {
    std::vector<double> out;
    for (size_t i = 0; i < top.size() && i < bottom.size(); ++i)
        if (bottom[i] > 0) out.push_back(top[i] / bottom[i]);
    return out;
}

// How a pair's ratio reads: the peer's time over ours (a speed, higher is
// better) or ours over the peer's (a time, lower is better).
enum RatioKind { SPEED, TIME };

// The times of each side, pair by pair, with what each run used.
struct Pairs {
    std::vector<double> ours, peer;
    std::vector<Usage> oursUsage, peerUsage;
    bool ok = true;
    Spread ratio(RatioKind kind) const {
        return spreadOf(kind == SPEED ? quotients(peer, ours) : quotients(ours, peer));
    }
};

struct NothingBefore {
    void operator()(bool) const {}
};

// `count` pairs taking turns, the side going first alternating (ours first
// in even pairs). With `warmUp`, each side runs once untimed first, so both
// start from the same warm page cache. `before(oursNext)` runs before every
// run, untimed, to set the state the next side starts from.
template <typename Before = NothingBefore>
Pairs runPairs(const Side &ours, const Side &peer, int count, bool warmUp, Before before = Before()) {
    Pairs pairs;
    if (warmUp) {
        before(true);
        const bool oursRan = run(ours) >= 0;
        before(false);
        pairs.ok = oursRan && run(peer) >= 0;
    }
    for (int i = 0; i < count && pairs.ok; ++i) {
        double o = -1, p = -1;
        Usage oUsage, pUsage;
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (turn == 0) == (i % 2 == 0);
            before(oursNow);
            (oursNow ? o : p) = run(oursNow ? ours : peer, oursNow ? &oUsage : &pUsage);
        }
        pairs.ok = o > 0 && p > 0;
        pairs.ours.push_back(o);
        pairs.peer.push_back(p);
        pairs.oursUsage.push_back(oUsage);
        pairs.peerUsage.push_back(pUsage);
    }
    if (!pairs.ok) fprintf(stderr, "a run failed\n");
    return pairs;
}

struct Load {
    double one = 0, five = 0, fifteen = 0;
};

inline Load loadNow() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3) return Load();
    return Load{load[0], load[1], load[2]};
}

// The machine's load averages as `uptime` shows them.
inline std::string loadText() {
    const Load load = loadNow();
    char text[96];
    snprintf(text, sizeof text, "load average %.2f, %.2f, %.2f on %ld processors", load.one, load.five,
             load.fifteen, sysconf(_SC_NPROCESSORS_ONLN));
    return text;
}

// "speed ratio 0.81 [0.78-0.85] over 3 pairs (goal >= 0.80: met) load 5.2";
// a goal of 0 prints none.
inline void printRatio(const char *label, const Spread &ratio, size_t pairs, RatioKind kind, double goal) {
    const bool met = kind == SPEED ? ratio.median >= goal : ratio.median <= goal;
    char goalText[64] = "no goal";
    if (goal > 0)
        snprintf(goalText, sizeof goalText, "goal %s %.2f: %s", kind == SPEED ? ">=" : "<=", goal,
                 met ? "met" : "MISSED");
    printf("%-40s %s %.2f [%.2f-%.2f] over %zu pairs (%s) load %.1f\n", label,
           kind == SPEED ? "speed ratio" : "time ratio", ratio.median, ratio.low, ratio.high, pairs, goalText,
           loadNow().one);
    fflush(stdout);
}

// " (largest process 7.0 MiB)" where a side's processes alive at once hold
// more than its largest one (see Usage); else nothing.
inline std::string largestText(const std::vector<Usage> &usages) {
    std::vector<double> peak, largest;
    for (const Usage &usage : usages) {
        peak.push_back(usage.peakMiB);
        largest.push_back(usage.largestMiB);
    }
    const double all = spreadOf(peak).median, one = spreadOf(largest).median;
    if (!(all > one * 1.05)) return std::string();
    char text[64];
    snprintf(text, sizeof text, " (largest process %.1f MiB)", one);
    return text;
}

// "cpu ours 2.10 s, gzip 1.90 s (1.11x [1.05-1.20]); peak ours 12.0 MiB, gzip 1.8 MiB":
// the medians of both sides and the per-pair ratio of CPU seconds.
inline void printUsage(const Pairs &pairs, const char *peerName) {
    std::vector<double> oursCpu, peerCpu, oursPeak, peerPeak;
    for (const Usage &usage : pairs.oursUsage) {
        oursCpu.push_back(usage.cpuSeconds);
        oursPeak.push_back(usage.peakMiB);
    }
    for (const Usage &usage : pairs.peerUsage) {
        peerCpu.push_back(usage.cpuSeconds);
        peerPeak.push_back(usage.peakMiB);
    }
    if (oursCpu.empty()) return;
    const Spread cpuRatio = spreadOf(quotients(oursCpu, peerCpu));
    printf("%-40s cpu ours %.2f s, %s %.2f s (%.2fx [%.2f-%.2f]); peak ours %.1f MiB%s, %s %.1f MiB%s\n", "",
           spreadOf(oursCpu).median, peerName, spreadOf(peerCpu).median, cpuRatio.median, cpuRatio.low,
           cpuRatio.high, spreadOf(oursPeak).median, largestText(pairs.oursUsage).c_str(), peerName,
           spreadOf(peerPeak).median, largestText(pairs.peerUsage).c_str());
    fflush(stdout);
}

// "peak ratio 2.10 [2.00-2.30] (goal <= 4.00: met)": our peak memory over the
// peer's, pair by pair; where the peer works in several processes at once,
// also over its largest process alone.
inline void printPeakRatio(const Pairs &pairs, double goal) {
    std::vector<double> ours, peer, peerLargest;
    for (const Usage &usage : pairs.oursUsage)
        ours.push_back(usage.peakMiB);
    for (const Usage &usage : pairs.peerUsage) {
        peer.push_back(usage.peakMiB);
        peerLargest.push_back(usage.largestMiB);
    }
    if (ours.empty() || ours.size() != peer.size()) return;
    const Spread ratio = spreadOf(quotients(ours, peer));
    printf("%-40s peak ratio %.2f [%.2f-%.2f] (goal <= %.2f: %s)", "", ratio.median, ratio.low, ratio.high,
           goal, ratio.median <= goal ? "met" : "not met");
    if (!largestText(pairs.peerUsage).empty()) {
        const Spread alone = spreadOf(quotients(ours, peerLargest));
        printf("; over the peer's largest process alone %.2f [%.2f-%.2f]", alone.median, alone.low,
               alone.high);
    }
    printf("\n");
    fflush(stdout);
}

// The median times of both sides per run and per item, then the ratio line.
inline void printPairs(const char *label, const char *peerName, const Pairs &pairs, double items,
                       const char *itemName, RatioKind kind, double goal) {
    if (!pairs.ok) {
        printf("%s: a run failed\n", label);
        fflush(stdout);
        return;
    }
    const double ours = spreadOf(pairs.ours).median, peer = spreadOf(pairs.peer).median;
    printf("%-40s ours %9.1f ms (%8.3f us/%s), %s %9.1f ms (%8.3f us/%s)\n", label, ours * 1e3,
           ours * 1e6 / items, itemName, peerName, peer * 1e3, peer * 1e6 / items, itemName);
    printRatio("", pairs.ratio(kind), pairs.ours.size(), kind, goal);
    printUsage(pairs, peerName);
}

// The rest of the last argument starting with `name` ("--files=" and the
// like); null when none does.
inline const char *argValue(int argc, char **argv, const char *name) {
    const size_t length = strlen(name);
    const char *value = nullptr;
    for (int i = 1; i < argc; ++i)
        if (strncmp(argv[i], name, length) == 0) value = argv[i] + length;
    return value;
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
    return mkdtemp(&pattern[0]) ? pattern : std::string();
}

// Removes an SQLite database with its write-ahead log and shared-memory file.
inline void removeDatabase(const std::string &path) {
    for (const char *suffix : {"", "-wal", "-shm"})
        unlink((path + suffix).c_str());
}

// What every run of a pairs benchmark starts from: the counts (or sizes) to
// run at, the pairs per row, a scratch folder (removed with the setup) and
// this program's path. Set the defaults, then call start().
struct Setup {
    std::vector<uint32_t> counts;
    int pairs = 3;
    std::string work;
    std::string self;
    Setup() = default;
    Setup(const Setup &) = delete;
    Setup &operator=(const Setup &) = delete;
    ~Setup() {
        if (!work.empty()) kivFileTreeDelete(work.c_str(), 1, 1, 0);
    }
};

// Reads `countFlag` (e.g. "--files=") and "--pairs=P" (at least 3), makes the
// scratch folder and prints the header and the load; false on failure.
inline bool start(Setup &setup, int argc, char **argv, const char *countFlag, const char *scratchName,
                  const char *header) {
    if (const char *counts = argValue(argc, argv, countFlag)) setup.counts = parseCounts(counts);
    if (const char *pairs = argValue(argc, argv, "--pairs=")) setup.pairs = atoi(pairs);
    setup.pairs = std::max(3, setup.pairs);
    if (setup.counts.empty()) return false;
    setup.work = makeScratch(scratchName);
    setup.self = selfPath();
    if (setup.work.empty() || setup.self.empty()) return false;
    printf(
        "%s\nwhole processes taking turns (ours first in even pairs), process start included, %d pairs per "
        "row;\nratios are the median [range] of the per-pair ratios\n%s\n",
        header, setup.pairs, loadText().c_str());
    fflush(stdout);
    return true;
}

} // namespace kivbench
