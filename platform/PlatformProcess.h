// Processes on Linux, in place of process snapshots, job objects and
// CreateProcess: /proc for the list of processes with their parents, times
// and I/O counters, posix_spawn with an argument vector (never a shell) for
// children, and signals checked against the target's start time so that an
// id that was reused by an unrelated process is never signalled.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

struct ProcessEntry {
    uint32_t pid = 0;
    uint32_t parentPid = 0;
    uint32_t groupId = 0;
    char state = 0; // 'Z' for a process that ended and waits to be reaped
    uint64_t startTicks =
        0;            // clock ticks after boot: with the pid, names one process for the life of the system
    std::string name; // the kernel's short name (at most 15 characters)
};

// Every live process (zombies left out); false when /proc cannot be read.
bool processSnapshot(std::vector<ProcessEntry> &entries);
// One process; false when there is none with that id (a zombie included).
bool processFind(uint32_t pid, ProcessEntry &entry);
// The start time in milliseconds since 1970; 0 when there is no such live process.
uint64_t processStartMs(uint32_t pid);
// The executable's file name (no folder) of a process: from its executable
// link, else its first argument, else its short name; empty when gone.
std::string processExecutableName(uint32_t pid);
// The executable's full path; empty when it cannot be read.
std::string processExecutablePath(uint32_t pid);

struct ProcessUsage {
    uint64_t readOperations = 0, writeOperations = 0, otherOperations = 0;
    uint64_t bytesRead = 0, bytesWritten = 0, otherBytes = 0;
    uint64_t pageFaults = 0;
    uint64_t residentBytes = 0;
    uint64_t kernelTime100ns = 0, userTime100ns = 0;
};
// 0 on success, else the errno of the failed read. The I/O counters need
// the right to inspect the process (the same user, or privileges).
int processUsage(uint32_t pid, ProcessUsage &usage);

// Sends a signal to a process only while it is still the one that started at
// startTicks (0 skips the check). 1 when sent.
int processSignal(uint32_t pid, uint64_t startTicks, int signal);
// Sends a signal to the process group led by pid, while the leader is still
// the one that started at startTicks. 1 when sent.
int processGroupSignal(uint32_t pid, uint64_t startTicks, int signal);

// Splits a command line into an argument vector: blanks separate; "..."
// groups (a backslash escapes a double quote or a backslash before one);
// '...' groups literally. CR and LF count as blanks. False when a quote is
// left open or there is no argument.
bool commandLineSplit(const char *commandLine, std::vector<std::string> &arguments);

// Starts arguments[0] (searched on PATH) with the arguments, standard input
// from /dev/null and standard output and error on outFd, as the leader of a
// new process group, with the parent's environment and folder. 0 and the
// child's id on success, else the error number. `environment` ("NAME=value"
// texts) adds to the parent's environment or replaces its values of the same
// names; `inFd` >= 0 becomes the child's standard input in place of /dev/null.
// With `discardError` standard error goes to /dev/null instead of outFd.
int spawnChild(const std::vector<std::string> &arguments, int outFd, pid_t *pid,
               const std::vector<std::string> &environment = {}, int inFd = -1, bool discardError = false);

} // namespace platform
