// benchlauncher: starts one command for the benchmarks and reports what it
// used. A process started straight from a large program (posix_spawn or
// fork, then exec) takes in that program's resident high-water mark as its
// own peak; started from this small static program instead, its peak is its
// own. Plain libc only (no C++ library, no allocation); never goes through a
// shell, never reads the command's output.
//
//   benchlauncher REPORT_FD PROGRAM [ARGUMENT...]
//
// PROGRAM is looked up in PATH and gets this process's standard streams and
// environment (REPORT_FD is closed for it). Once it has ended, one line goes
// to REPORT_FD: its user and system CPU microseconds, its waited children
// included (as wait4 gives them); the peak resident set in KiB of the command
// and the processes it started, as explained below; the monotonic clock's
// nanoseconds just before it was started and just after it ended, so that
// its time leaves out this program's own start; and the peak in KiB of its
// largest single process. The exit code is the command's; a command ended by
// signal N gives 128 + N, and one that could not start gives 127 with no
// report. SIGTERM and SIGINT are passed on to the command.
//
// A command that works in several processes at once (rsync's sender,
// generator and receiver) holds what all of them hold: wait4 gives only the
// largest one's peak. The command and the processes it starts are followed
// with ptrace (their forks and exits only: no system call stops), each
// process's peak is read as it exits, and the reported peak is the largest
// sum of the peaks of processes alive at one time (every process counted at
// its own peak: a bound from above, exact for one process). Where ptrace is
// not allowed, the largest single process's peak stands for it.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

// The command's process id once started; 0 before. It stays a zombie (not
// reaped) while the handler may still run, so the id cannot be reused.
static volatile sig_atomic_t command = 0;

static void passOn(int signal) {
    if (command > 0) kill(static_cast<pid_t>(command), signal);
}

static long long monotonicNs() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A process of the command's tree: when it began and ended, and its peak
// resident set read as it exited (0 when it could not be read).
struct Process {
    pid_t pid;
    long long begunNs, endedNs;
    long peakKiB;
};
static Process processes[4096];
static int processCount = 0;

static Process *processOf(pid_t pid) {
    for (int i = processCount - 1; i >= 0; --i)
        if (processes[i].pid == pid && !processes[i].endedNs) return &processes[i];
    return nullptr;
}

static Process *begin(pid_t pid, long long nowNs) {
    if (Process *known = processOf(pid)) return known;
    if (processCount == int(sizeof processes / sizeof processes[0])) return nullptr;
    processes[processCount] = Process{pid, nowNs, 0, 0};
    return &processes[processCount++];
}

// VmHWM of a process not yet gone, in KiB; 0 when it cannot be read.
static long residentPeakKiB(pid_t pid) {
    char path[64], text[4096];
    snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return 0;
    text[got] = '\0';
    const char *field = strstr(text, "\nVmHWM:");
    return field ? strtol(field + 7, nullptr, 10) : 0;
}

// The largest sum of the peaks of processes alive at one time: a sum is
// largest just as a process begins, so only those times are looked at.
static long concurrentPeakKiB(long long lastNs) {
    long most = 0;
    for (int i = 0; i < processCount; ++i) {
        const long long at = processes[i].begunNs;
        long sum = 0;
        for (int j = 0; j < processCount; ++j) {
            const long long ended = processes[j].endedNs ? processes[j].endedNs : lastNs;
            if (processes[j].begunNs <= at && at < ended) sum += processes[j].peakKiB;
        }
        if (sum > most) most = sum;
    }
    return most;
}

// Follows the command's tree until the command itself has ended, then reaps
// it with the passed-on signals held. Every stop of a followed process is
// let go at once; a stop signal is not passed on (a benchmark never stops
// itself), any other signal is.
static bool follow(pid_t pid, const sigset_t &blocked, int &status, struct rusage &used, long long &endedNs) {
    for (;;) {
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WNOWAIT | __WALL) != 0) {
            if (errno == EINTR) continue;
            return false;
        }
        const pid_t who = info.si_pid;
        const bool gone =
            info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
        if (who == pid && gone) {
            endedNs = monotonicNs();
            sigprocmask(SIG_BLOCK, &blocked, nullptr);
            command = 0;
            if (Process *process = processOf(pid)) process->endedNs = endedNs;
            return wait4(pid, &status, __WALL, &used) == pid;
        }
        int state = 0;
        if (waitpid(who, &state, __WALL) != who) continue;
        const long long nowNs = monotonicNs();
        if (WIFEXITED(state) || WIFSIGNALED(state)) {
            if (Process *process = processOf(who)) process->endedNs = nowNs;
            continue;
        }
        if (!WIFSTOPPED(state)) continue;
        const int event = state >> 16, stopSignal = WSTOPSIG(state);
        int deliver = 0;
        // Processes only: threads share their process's peak and are not followed.
        if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK) {
            unsigned long child = 0;
            if (ptrace(PTRACE_GETEVENTMSG, who, nullptr, &child) == 0) begin(pid_t(child), nowNs);
        } else if (event == PTRACE_EVENT_EXIT) {
            if (Process *process = processOf(who)) {
                process->peakKiB = residentPeakKiB(who);
                process->endedNs = nowNs;
            }
        } else if (event == 0 && stopSignal != SIGSTOP && stopSignal != SIGTSTP && stopSignal != SIGTTIN &&
                   stopSignal != SIGTTOU) {
            deliver = stopSignal;
        }
        // A process forked is followed from its first stop, which may come
        // before its parent's fork event.
        if (event == 0 && stopSignal == SIGSTOP) begin(who, nowNs);
        ptrace(PTRACE_CONT, who, nullptr, reinterpret_cast<void *>(static_cast<long>(deliver)));
    }
}

int main(int argc, char **argv) {
    char *end = nullptr;
    const long reportFd = argc >= 3 ? strtol(argv[1], &end, 10) : -1;
    if (argc < 3 || end == argv[1] || *end || reportFd < 0 ||
        fcntl(int(reportFd), F_SETFD, FD_CLOEXEC) != 0) {
        fprintf(stderr, "usage: benchlauncher REPORT_FD PROGRAM [ARGUMENT...]\n");
        return 127;
    }

    // The passed-on signals wait until the command's id is known; the command
    // starts with the mask and the dispositions this program was given (a
    // caught signal goes back to its default at exec; an ignored one stays
    // ignored and is not caught here either).
    const int passed[] = {SIGTERM, SIGINT};
    sigset_t blocked, original;
    sigemptyset(&blocked);
    for (int signal : passed)
        sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, &original);
    for (int signal : passed) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
        action = {};
        action.sa_handler = passOn;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }

    // The child says whether it is followed ('f') or not ('n'), then stops
    // for the options to be set; a failed exec then sends its errno.
    int said[2];
    if (pipe2(said, O_CLOEXEC) != 0) return 127;
    const long long startedNs = monotonicNs();
    const pid_t pid = fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        close(said[0]);
        sigprocmask(SIG_SETMASK, &original, nullptr);
        const char followed = ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 'f' : 'n';
        if (write(said[1], &followed, 1) != 1) _exit(127);
        if (followed == 'f') raise(SIGSTOP);
        execvp(argv[2], argv + 2);
        const int error = errno;
        if (write(said[1], &error, sizeof error) < 0) _exit(127);
        _exit(127);
    }
    close(said[1]);
    command = pid;
    char followed = 'n';
    if (read(said[0], &followed, 1) != 1) followed = 'n';
    if (followed == 'f') {
        int state = 0;
        if (waitpid(pid, &state, __WALL) != pid || !WIFSTOPPED(state)) return 127;
        ptrace(PTRACE_SETOPTIONS, pid, nullptr,
               reinterpret_cast<void *>(static_cast<long>(PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                                                          PTRACE_O_TRACEEXEC | PTRACE_O_TRACEEXIT |
                                                          PTRACE_O_EXITKILL)));
        begin(pid, startedNs);
        ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    }
    int error = 0;
    const bool execFailed = read(said[0], &error, sizeof error) == ssize_t(sizeof error);
    close(said[0]);
    sigprocmask(SIG_SETMASK, &original, nullptr);
    if (execFailed) {
        fprintf(stderr, "benchlauncher: %s: %s\n", argv[2], strerror(error));
        kill(pid, SIGKILL);
        command = 0;
        // A followed child may still stop on its way out: each stop is let go.
        for (int state = 0;;) {
            if (waitpid(pid, &state, __WALL) < 0) {
                if (errno == EINTR) continue;
                return 127;
            }
            if (WIFEXITED(state) || WIFSIGNALED(state)) return 127;
            ptrace(PTRACE_CONT, pid, nullptr, nullptr);
        }
    }

    int status = 0;
    struct rusage used {};
    long long endedNs = 0;
    if (followed == 'f') {
        if (!follow(pid, blocked, status, used, endedNs)) return 127;
    } else {
        // Waits without reaping, so that a signal passed on meanwhile cannot
        // reach another process; then reaps with the signals held.
        siginfo_t info;
        while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0)
            if (errno != EINTR) return 127;
        endedNs = monotonicNs();
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        command = 0;
        if (wait4(pid, &status, 0, &used) != pid) return 127;
    }

    const long long userUs = static_cast<long long>(used.ru_utime.tv_sec) * 1000000 + used.ru_utime.tv_usec;
    const long long systemUs = static_cast<long long>(used.ru_stime.tv_sec) * 1000000 + used.ru_stime.tv_usec;
    const long largestKiB = used.ru_maxrss;
    const long concurrentKiB = concurrentPeakKiB(endedNs);
    const long peakKiB = concurrentKiB > largestKiB ? concurrentKiB : largestKiB;
    if (dprintf(int(reportFd), "%lld %lld %ld %lld %lld %ld\n", userUs, systemUs, peakKiB, startedNs, endedNs,
                largestKiB) < 0)
        return 127;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 127;
}
