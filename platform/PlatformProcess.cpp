// /proc readers, checked signals and the child start. Nothing here runs a
// command interpreter or signals a process without re-reading its start time.
#include "PlatformProcess.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <unistd.h>

// POSIX expects a program to declare this variable itself. spawnChild reads it to pass the
// parent's environment on.
extern char **environ;

namespace platform {
namespace {

// Reads until the end of the stream, because files under /proc commonly report a size of 0. An
// empty file still gives true with an empty text, so callers that need content test for that
// themselves.
bool readText(const std::string &path, std::string &text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

// Fields of /proc/<pid>/stat after the name: field 3 (state) is fields[0].
bool readStat(uint32_t pid, ProcessEntry &entry, std::vector<std::string> *rest) {
    std::string text;
    if (!readText("/proc/" + std::to_string(pid) + "/stat", text)) return false;
    // The name may itself contain blanks and parentheses, so it runs from the first "(" to the
    // last ")". In "42 (a) b) S 1 42" the name is "a) b" and the fields start at "S".
    size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    std::vector<std::string> fields;
    std::istringstream after(text.substr(close + 1));
    for (std::string field; after >> field;)
        fields.push_back(field);
    // The highest index used is 21, the resident page count that processUsage reads, so 22 fields
    // must be there. A field's index is its number in the kernel's list minus 3: the start time,
    // field 22, is fields[19].
    if (fields.size() < 22) return false;
    entry.pid = pid;
    entry.name = text.substr(open + 1, close - open - 1);
    entry.state = fields[0][0];
    entry.parentPid = static_cast<uint32_t>(strtoul(fields[1].c_str(), nullptr, 10));
    entry.groupId = static_cast<uint32_t>(strtoul(fields[2].c_str(), nullptr, 10));
    entry.startTicks = strtoull(fields[19].c_str(), nullptr, 10);
    if (rest) *rest = std::move(fields);
    return true;
}

uint64_t bootSeconds() {
    // Read once and kept for the life of the program; the initialisation of a local static is
    // thread-safe. The newline in the search text ties the match to the start of a line, and 7 is
    // the length of "\nbtime ".
    static uint64_t boot = [] {
        std::string text;
        if (!readText("/proc/stat", text)) return uint64_t{0};
        size_t at = text.find("\nbtime ");
        return at == std::string::npos ? uint64_t{0}
                                       : static_cast<uint64_t>(strtoull(text.c_str() + at + 7, nullptr, 10));
    }();
    return boot;
}

uint64_t ticksPerSecond() {
    long ticks = sysconf(_SC_CLK_TCK);
    return ticks > 0 ? static_cast<uint64_t>(ticks) : 100;
}

std::string baseName(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool processSnapshot(std::vector<ProcessEntry> &entries) {
    entries.clear();
    DIR *proc = opendir("/proc");
    if (!proc) return false;
    while (dirent *item = readdir(proc)) {
        char *end = nullptr;
        unsigned long pid = strtoul(item->d_name, &end, 10);
        // Skips the entries of /proc that are not processes: for "self" the parse stops at the
        // first letter, so *end is not the end of the text.
        if (!end || *end || pid == 0 || pid > UINT32_MAX) continue;
        ProcessEntry entry;
        // A process may end between the folder listing and this read; it is then left out and the
        // snapshot still succeeds.
        if (readStat(static_cast<uint32_t>(pid), entry, nullptr) && entry.state != 'Z' && entry.state != 'X')
            entries.push_back(entry);
    }
    closedir(proc);
    return true;
}

bool processFind(uint32_t pid, ProcessEntry &entry) {
    return pid != 0 && readStat(pid, entry, nullptr) && entry.state != 'Z' && entry.state != 'X';
}

uint64_t processStartMs(uint32_t pid) {
    ProcessEntry entry;
    if (!processFind(pid, entry)) return 0;
    // Start ticks count from boot, so they are added to the boot time. At 100 ticks per second,
    // 12345 ticks are 123450 ms. Multiplying before dividing keeps the part below one second.
    return bootSeconds() * 1000 + entry.startTicks * 1000 / ticksPerSecond();
}

std::string processExecutablePath(uint32_t pid) {
    char path[PATH_MAX];
    // readlink writes no terminating NUL, so one byte is held back for the one added below.
    ssize_t length = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, sizeof path - 1);
    if (length <= 0) return std::string();
    path[length] = 0;
    std::string text(path);
    // Linux appends this mark to the link when the executable was removed or replaced while
    // running. Cutting its 10 characters gives back the path the program was started from.
    static const char deleted[] = " (deleted)";
    if (text.size() > sizeof deleted - 1 &&
        text.compare(text.size() - (sizeof deleted - 1), std::string::npos, deleted) == 0)
        text.resize(text.size() - (sizeof deleted - 1));
    return text;
}

std::string processExecutableName(uint32_t pid) {
    std::string path = processExecutablePath(pid);
    if (!path.empty()) return baseName(path);
    std::string arguments;
    // Arguments in cmdline are separated by NULs, so c_str() yields just the first one. Kernel
    // threads have an empty cmdline and fall through to the short name.
    if (readText("/proc/" + std::to_string(pid) + "/cmdline", arguments) && !arguments.empty())
        return baseName(std::string(arguments.c_str()));
    ProcessEntry entry;
    return readStat(pid, entry, nullptr) ? entry.name : std::string();
}

// The usage is cleared first and filled only after both files were read, so an error return leaves
// all counters at 0. otherOperations and otherBytes are not filled here and stay 0.
int processUsage(uint32_t pid, ProcessUsage &usage) {
    usage = ProcessUsage();
    ProcessEntry entry;
    std::vector<std::string> fields;
    if (!readStat(pid, entry, &fields)) return ESRCH;
    std::string io;
    errno = 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    if (!in) return errno ? errno : EACCES;
    std::stringstream content;
    content << in.rdbuf();
    io = content.str();
    // Opening the file can succeed while reading it is refused; that shows up as empty content and
    // is reported as a missing right.
    if (io.empty()) return EACCES;
    auto value = [&io](const char *key) -> uint64_t {
        size_t at = io.find(key);
        return at == std::string::npos ? 0 : strtoull(io.c_str() + at + strlen(key), nullptr, 10);
    };
    usage.readOperations = value("syscr:");
    usage.writeOperations = value("syscw:");
    usage.bytesRead = value("rchar:");
    usage.bytesWritten = value("wchar:");
    // Fields after the name, counted from the state (field 3 of the kernel's list).
    uint64_t ticks = ticksPerSecond();
    auto field = [&fields](size_t number) { return strtoull(fields[number - 3].c_str(), nullptr, 10); };
    // Field 10 counts minor faults, served without disk access, and field 12 major ones; the sum
    // covers both.
    usage.pageFaults = field(10) + field(12);
    // Converts clock ticks to units of 100 ns: at 100 ticks per second, 250 ticks become 25000000,
    // which is 2.5 seconds.
    usage.userTime100ns = field(14) * 10000000 / ticks;
    usage.kernelTime100ns = field(15) * 10000000 / ticks;
    long page = sysconf(_SC_PAGESIZE);
    usage.residentBytes = field(24) * static_cast<uint64_t>(page > 0 ? page : 4096);
    return 0;
}

int processSignal(uint32_t pid, uint64_t startTicks, int signal) {
    // kill gives special meaning to 0 (the caller's own group) and to negative ids (a whole
    // group), and an id above INT_MAX would turn negative in the cast.
    if (pid == 0 || pid > INT_MAX) return 0;
    ProcessEntry entry;
    if (!readStat(pid, entry, nullptr)) return 0;
    if (startTicks && entry.startTicks != startTicks) return 0;
    return kill(static_cast<pid_t>(pid), signal) == 0 ? 1 : 0;
}

int processGroupSignal(uint32_t pid, uint64_t startTicks, int signal) {
    // Id 1 is refused because kill(-1) would reach every process the caller may signal. The
    // caller's own group is refused so that it cannot signal itself along with the others.
    if (pid <= 1 || pid > INT_MAX || static_cast<pid_t>(pid) == getpgrp()) return 0;
    ProcessEntry entry;
    // The id must be that of a group leader. readStat also accepts a zombie, so a group can still
    // be signalled after its leader ended, until the leader is reaped.
    if (!readStat(pid, entry, nullptr) || entry.groupId != pid) return 0;
    if (startTicks && entry.startTicks != startTicks) return 0;
    return kill(-static_cast<pid_t>(pid), signal) == 0 ? 1 : 0;
}

// Quoted and bare parts that touch form one argument: a"b c"'d' gives "ab cd", and "" alone gives
// an empty argument. Outside double quotes a backslash is an ordinary character. When the result
// is false, arguments may hold the parts read so far.
bool commandLineSplit(const char *commandLine, std::vector<std::string> &arguments) {
    arguments.clear();
    if (!commandLine) return false;
    const char *p = commandLine;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (*p) {
        while (blank(*p))
            ++p;
        if (!*p) break;
        std::string argument;
        while (*p && !blank(*p)) {
            if (*p == '\'') {
                const char *close = strchr(p + 1, '\'');
                if (!close) return false;
                argument.append(p + 1, close);
                p = close + 1;
            } else if (*p == '"') {
                ++p;
                for (;;) {
                    if (!*p) return false;
                    if (*p == '"') {
                        ++p;
                        break;
                    }
                    if (*p == '\\') {
                        // Counts the whole run of backslashes, since its meaning depends on what
                        // follows. Before a quote each pair gives one backslash: three give one
                        // backslash and a literal quote, while two give one backslash and leave
                        // the quote to close the group on the next pass. Before anything else all
                        // are kept.
                        size_t slashes = 0;
                        while (p[slashes] == '\\')
                            ++slashes;
                        if (p[slashes] == '"') {
                            argument.append(slashes / 2, '\\');
                            p += slashes;
                            if (slashes % 2) {
                                argument += '"';
                                ++p;
                            }
                        } else {
                            argument.append(slashes, '\\');
                            p += slashes;
                        }
                        continue;
                    }
                    argument += *p++;
                }
            } else {
                argument += *p++;
            }
        }
        arguments.push_back(argument);
    }
    return !arguments.empty();
}

// Builds both pointer arrays from the caller's strings, which must stay unchanged until the call
// returns. The caller keeps outFd and inFd open or closes them itself, and it has to wait for the
// child, or the child stays a zombie after it ends.
int spawnChild(const std::vector<std::string> &arguments, int outFd, pid_t *pid,
               const std::vector<std::string> &environment, int inFd, bool discardError) {
    if (arguments.empty() || !pid) return EINVAL;
    // The parent's environment with the caller's values in place of its own.
    std::vector<char *> env;
    for (const std::string &value : environment)
        env.push_back(const_cast<char *>(value.c_str()));
    for (char **value = environ; value && *value; ++value) {
        const char *equals = strchr(*value, '=');
        // The compared length includes the "=", so a caller's "PATH=/opt" replaces "PATH=/bin" but
        // leaves "PATHEXT=x" alone.
        size_t nameLength = equals ? size_t(equals - *value) + 1 : strlen(*value);
        bool replaced = false;
        for (const std::string &own : environment)
            replaced |= own.compare(0, nameLength, *value, nameLength) == 0;
        if (!replaced) env.push_back(*value);
    }
    env.push_back(nullptr);
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The child carries out the file actions in the order they are added here, before the program
    // starts.
    if (inFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, inFd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    if (discardError)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    // Its own process group, so that the child and everything it starts can be ended together.
    posix_spawnattr_setpgroup(&attributes, 0);
    // A child inherits the signal mask and ignored signals of its parent. An empty mask and the
    // default SIGPIPE let it receive signals normally and end when it writes to a closed pipe.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Each attribute set above takes effect only when its flag is given here. Group 0 means the
    // child's own id becomes the group id, which is what processGroupSignal expects.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // posix_spawnp returns the error number directly and does not report through errno; *pid is
    // meaningful only when it returns 0.
    int error = posix_spawnp(pid, argv[0], &actions, &attributes, argv.data(), env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

} // namespace platform
