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
// to REPORT_FD: its user and system CPU microseconds and its peak resident
// set in KiB, its waited children included (as wait4 gives them), then the
// monotonic clock's nanoseconds just before it was started and just after it
// ended, so that its time leaves out this program's own start. The exit
// code is the command's; a command ended by signal N gives 128 + N, and one
// that could not start gives 127 with no report. SIGTERM and SIGINT are passed
// on to the command.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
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

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &original);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const long long startedNs = monotonicNs();
    const int error = posix_spawnp(&pid, argv[2], nullptr, &attributes, argv + 2, environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        fprintf(stderr, "benchlauncher: %s: %s\n", argv[2], strerror(error));
        return 127;
    }
    command = pid;
    sigprocmask(SIG_SETMASK, &original, nullptr);

    // Waits without reaping, so that a signal passed on meanwhile cannot reach
    // another process; then reaps with the signals held.
    siginfo_t info;
    while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0)
        if (errno != EINTR) return 127;
    const long long endedNs = monotonicNs();
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    command = 0;
    int status = 0;
    struct rusage used {};
    if (wait4(pid, &status, 0, &used) != pid) return 127;

    const long long userUs = static_cast<long long>(used.ru_utime.tv_sec) * 1000000 + used.ru_utime.tv_usec;
    const long long systemUs = static_cast<long long>(used.ru_stime.tv_sec) * 1000000 + used.ru_stime.tv_usec;
    if (dprintf(int(reportFd), "%lld %lld %ld %lld %lld\n", userUs, systemUs, used.ru_maxrss, startedNs,
                endedNs) < 0)
        return 127;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 127;
}
