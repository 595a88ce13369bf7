// Runs a command line as a child process with an argument vector (never
// through a command interpreter), collects what it writes on standard output
// and error, reports progress to a callback while it runs, and returns its
// exit code and output. The child leads its own process group so that it and
// everything it starts can be ended together.
//
// The command line is split into arguments: blanks separate them, "..." and
// '...' group them (inside "...", \" is a quote). CR and LF are removed first.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct KIV_PROCESS;
struct KIV_PROCESS_STATS;

enum KIV_PROCESS_EVENT {
    KIV_PROCESS_EVENT_STARTED = 0,      // data: none
    KIV_PROCESS_EVENT_OUTPUT = 1,       // data: the whole output collected so far
    KIV_PROCESS_EVENT_START_FAILED = 2, // process id 0, data: none
    KIV_PROCESS_EVENT_RELEASED = 3,     // data: none
    KIV_PROCESS_EVENT_CHUNK = 4,        // data: the chunk just read, NUL-terminated
    KIV_PROCESS_EVENT_STATUS = 5,       // data: the KIV_PROCESS (kivProcessStatus, kivProcessElapsedSecs)
    KIV_PROCESS_EVENT_COMMAND = 6,      // data: the command line
};

// Called from the caller's thread (0, 6, 2, 3), the pipe thread (4, 1) and the
// status thread (5): it must be safe to run on several threads. Result ignored.
typedef int (*KIV_PROCESS_CALLBACK)(int event, uint32_t processId, void *data, void *userData);

// Runs the command line and waits for the child; its exit code (128 + the
// signal number for a child ended by a signal), or -1 when the command line is
// null or the child cannot be started. With `output` the output is collected and
// handed out as a new block (KIV_FREE), NUL-terminated, its length in
// *outputLength; it begins with "\nExecution command: '<command>'\n\n".
// `unused` has no effect.
int kivProcessRunWide(const char *commandLine, char **output, uint32_t *outputLength, const char *unused,
                      KIV_PROCESS_CALLBACK callback, void *userData);

// The same for a null-terminated argument vector, taken as it is (no
// splitting): arguments[0] names the program (a path, or searched on PATH).
int kivProcessRunArgs(const char *const *arguments, char **output, uint32_t *outputLength);

// The same with the progress callback, extra environment values and an input
// text. `environment` (null-terminated "NAME=value" texts, or null) adds to
// this process's environment or replaces its values of those names, for the
// child only: a secret given this way never appears in the command line or in
// the output header. `input` (at most 64 KiB, or null for none) is what the
// child reads on standard input, followed by its end. -1 as above, also for a
// value without "=" or a longer input.
int kivProcessRunArgsEnv(const char *const *arguments, const char *const *environment, const char *input,
                         char **output, uint32_t *outputLength, KIV_PROCESS_CALLBACK callback,
                         void *userData);

// The same for an argument list, ending the child and everything it started
// once `limitMs` of clock time have passed since the start or `cancel` (may
// be null) is set, as seen at the status sample of each clock second. What the
// child printed (standard output and error, without the header; with
// `outputOnly` standard output alone, its errors discarded) goes to
// *printed, and *ended tells whether it was ended; both may be null.
// `environment` ("NAME=value" texts) adds to this process's environment or
// replaces its values of those names, for the child only. The exit code, or
// -1 when it could not be started or `cancel` was set before the start.
int kivProcessRunArgsWithin(const std::vector<std::string> &arguments, uint64_t limitMs,
                            const std::atomic<bool> *cancel, std::string *printed, bool *ended,
                            bool outputOnly = false, const std::vector<std::string> &environment = {});

// Splits a command line into arguments as the runner does (no command
// interpreter is involved); 0 for an open quote or no argument at all.
int kivCommandLineSplit(const char *commandLine, std::vector<std::string> *arguments);

// Starts the child and returns once it ended (its output may still be in the
// pipe); null when it cannot be started. Release with kivProcessFree.
KIV_PROCESS *ProcessStart(const char *commandLine, int capture, KIV_PROCESS_CALLBACK callback,
                          void *userData);
// Stops the worker threads, sends event 3, ends the child's group if it still
// runs and frees everything. Null gives 1.
int kivProcessFree(KIV_PROCESS *process);
// Appends output text when the run collects output.
void kivProcessAppendOutput(KIV_PROCESS *process, const char *text, uint32_t length);

// During event 5: the sample just taken and the seconds since the start.
const KIV_PROCESS_STATS *kivProcessStatus(const KIV_PROCESS *process);
uint32_t kivProcessElapsedSecs(const KIV_PROCESS *process);

// 1 when a live process has that id; 0 for 0 or none (a process that ended
// and waits to be reaped does not count).
int kivProcessIdExists(uint32_t processId);
// Kills every direct child of the process, then the process itself; 1 when
// anything was ended, 0 for 0, a failed snapshot or nothing found.
int kivProcessKillChildren(uint32_t processId);
