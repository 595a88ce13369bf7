// Child processes with captured output. The caller's thread starts the child
// and waits for it; a pipe thread polls the pipe (so that it notices its stop
// flag) and a status thread samples the child once a second. The child is
// started from an argument vector, never through a command interpreter, and
// is left unreaped (a zombie) until the record is released, so that its id
// cannot pass to another process while callbacks may still act on it.
#include "KivraneProcess.h"

#include "KivraneMemory.h"
#include "KivraneSystem.h"
#include "KivraneThread.h"
#include "KivraneTime.h"
#include "KivraneUtf8String.h"

#include "PlatformProcess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t kStillActive = 259;
constexpr uint32_t kOutputStep = 0xA00000; // output grows in 10 MiB steps
constexpr size_t kReadBufferSize = 0xA00000;
constexpr size_t kMaxRead = 0x9FFFFF;
constexpr int kPipeSize = 0x100000;
constexpr size_t kMaxInput = 0x10000; // standard input text a child may be given

} // namespace

struct KIV_PROCESS {
    std::atomic<char *> commandLine{nullptr}; // published once events 0 and 6 went out
    pid_t pid = 0;
    uint64_t startTicks = 0;
    bool reaped = true;
    int readFd = -1;
    int writeFd = -1;
    std::atomic<int> workers{0};
    int capture = 0;
    int32_t startTime = 0;
    std::atomic<uint32_t> elapsed{0};
    uint32_t childId = 0;
    std::atomic<KIV_PROCESS_STATS *> status{nullptr};
    std::mutex outputMutex; // guards output, capacity and used
    char *output = nullptr;
    uint32_t capacity = 0;
    uint32_t used = 0;
    int32_t exitCode = kStillActive;
    KIV_PROCESS_CALLBACK callback = nullptr;
    void *userData = nullptr;
    std::atomic<int> stop{0};
};

namespace {

void send(KIV_PROCESS *process, int event, uint32_t id, void *data) {
    if (process->callback) process->callback(event, id, data, process->userData);
}

uint64_t clockSecs() {
    return kivClockMonoMs() / 1000;
}

// Sleeps `ms` in steps of at most 100 ms; false when the stop flag was set.
// The steps end at one deadline fixed at the start: clock time that passes
// between two steps counts.
bool pause(KIV_PROCESS *process, uint32_t ms) {
    const uint64_t deadline = kivClockMonoMs() + ms;
    for (uint64_t now = kivClockMonoMs(); now < deadline && !process->stop.load(); now = kivClockMonoMs())
        kivSleepUntilMs(std::min<uint64_t>(deadline, now + 100));
    return !process->stop.load();
}

size_t pipeWaiting(int fd, bool *failed) {
    int waiting = 0;
    *failed = ioctl(fd, FIONREAD, &waiting) != 0;
    return *failed || waiting < 0 ? 0 : static_cast<size_t>(waiting);
}

ssize_t readChunk(int fd, char *buffer, size_t waiting) {
    size_t want = waiting < kMaxRead ? waiting : kMaxRead;
    ssize_t got;
    do {
        got = read(fd, buffer, want);
    } while (got < 0 && errno == EINTR);
    if (got > 0) buffer[got] = 0;
    return got;
}

void *pipeThread(void *argument) {
    auto *process = static_cast<KIV_PROCESS *>(argument);
    auto *buffer = static_cast<char *>(KIV_MALLOC(kReadBufferSize));
    uint64_t lastOutputEvent = clockSecs();
    while (!process->commandLine.load() && !process->stop.load())
        kivSleepMs(100);
    if (char *command = process->commandLine.load()) {
        std::string header = std::string("\nExecution command: '") + command + "'\n\n";
        kivProcessAppendOutput(process, header.c_str(), static_cast<uint32_t>(header.size()));
    }
    bool failed = false;
    while (buffer && !process->stop.load()) {
        size_t waiting = pipeWaiting(process->readFd, &failed);
        if (failed) break;
        if (waiting > 0) {
            ssize_t got = readChunk(process->readFd, buffer, waiting);
            if (got <= 0) break;
            send(process, KIV_PROCESS_EVENT_CHUNK, process->childId, buffer);
            kivProcessAppendOutput(process, buffer, static_cast<uint32_t>(got));
        } else {
            kivSleepMs(100);
        }
        if (process->callback && clockSecs() - lastOutputEvent > 5) {
            std::lock_guard<std::mutex> guard(process->outputMutex);
            if (process->used > 0) {
                send(process, KIV_PROCESS_EVENT_OUTPUT, process->childId, process->output);
                lastOutputEvent = clockSecs();
            }
        }
    }
    // The child has ended: what it wrote last is still in the pipe. It is read
    // and kept like every other chunk, so no output is lost. Only what waits
    // now is read: a grandchild that keeps writing cannot hold the thread here.
    size_t remaining = buffer && !failed ? pipeWaiting(process->readFd, &failed) : 0;
    while (!failed && remaining > 0) {
        ssize_t got = readChunk(process->readFd, buffer, remaining);
        if (got <= 0) break;
        remaining -= static_cast<size_t>(got) < remaining ? static_cast<size_t>(got) : remaining;
        send(process, KIV_PROCESS_EVENT_CHUNK, process->childId, buffer);
        kivProcessAppendOutput(process, buffer, static_cast<uint32_t>(got));
    }
    if (process->callback) {
        std::lock_guard<std::mutex> guard(process->outputMutex);
        if (process->used > 0) send(process, KIV_PROCESS_EVENT_OUTPUT, process->childId, process->output);
    }
    if (buffer) KIV_FREE(buffer);
    close(process->readFd);
    process->readFd = -1;
    process->workers.fetch_sub(1);
    return nullptr;
}

void *statusThread(void *argument) {
    auto *process = static_cast<KIV_PROCESS *>(argument);
    do {
        KIV_PROCESS_STATS *sample = kivProcessStatsGet(process->childId);
        if (sample) {
            process->status.store(sample);
            process->elapsed.store(static_cast<uint32_t>(kivTimeNowSecs() - process->startTime));
            send(process, KIV_PROCESS_EVENT_STATUS, process->childId, process);
            process->status.store(nullptr);
            kivProcessStatsFree(sample);
        }
    } while (pause(process, 1000));
    process->workers.fetch_sub(1);
    return nullptr;
}

// Starts a detached worker counted in the record; a worker that cannot be
// started is counted off at once, so that nobody waits for it.
void startWorker(KIV_PROCESS *process, const char *label, void *(*entry)(void *)) {
    process->workers.fetch_add(1);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    if (!kivThreadStartJoinable(label, &thread, &attributes, entry, process)) process->workers.fetch_sub(1);
    pthread_attr_destroy(&attributes);
}

// Ends the child's direct children and the child; the group signal reaches
// what they started in turn.
void endChild(KIV_PROCESS *process) {
    if (process->reaped || process->pid <= 0) return;
    kivProcessKillChildren(process->childId);
    platform::processGroupSignal(process->childId, process->startTicks, SIGKILL);
    kill(process->pid, SIGKILL); // our own unreaped child: its id cannot have been reused
}

void reap(KIV_PROCESS *process) {
    if (process->reaped || process->pid <= 0) return;
    while (waitpid(process->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    process->reaped = true;
}

} // namespace

void kivProcessAppendOutput(KIV_PROCESS *process, const char *text, uint32_t length) {
    if (!process || !text || length == 0 || !process->capture) return;
    std::lock_guard<std::mutex> guard(process->outputMutex);
    uint64_t needed = static_cast<uint64_t>(process->used) + length + 1;
    if (needed >= process->capacity) {
        uint64_t capacity = process->output
                                ? static_cast<uint64_t>(process->capacity) + length + kOutputStep + 1
                                : static_cast<uint64_t>(length) + kOutputStep;
        if (capacity < needed + 1 || capacity > UINT32_MAX) return;
        auto *grown = static_cast<char *>(KIV_MALLOC(capacity));
        if (!grown) return;
        if (process->output) {
            memcpy(grown, process->output, process->used);
            KIV_FREE(process->output);
        }
        process->output = grown;
        process->capacity = static_cast<uint32_t>(capacity);
    }
    memcpy(process->output + process->used, text, length);
    process->used += length;
    process->output[process->used] = 0;
}

namespace {

// Starts the child from `arguments` (`commandLine` is their text, for the
// events and the output header) and waits for its end; `error` is a failure
// found before the start.
KIV_PROCESS *startArguments(const std::vector<std::string> &arguments, const char *commandLine, int error,
                            int capture, KIV_PROCESS_CALLBACK callback, void *userData,
                            const std::vector<std::string> &environment = {}, const char *input = nullptr,
                            bool discardError = false) {
    void *memory = KIV_MALLOC(sizeof(KIV_PROCESS));
    if (!memory) return nullptr;
    auto *process = new (memory) KIV_PROCESS();
    process->capture = capture;
    process->callback = callback;
    process->userData = userData;
    process->startTime = kivTimeNowSecs();

    int fds[2];
    if (!error && pipe2(fds, O_CLOEXEC) != 0) {
        error = errno;
    } else if (!error) {
        process->readFd = fds[0];
        process->writeFd = fds[1];
        fcntl(process->writeFd, F_SETPIPE_SZ, kPipeSize); // a smaller pipe only costs the child some waits
    }
    // The input goes whole into its own pipe before the start, so that the
    // child reads it and then the end of its input, and nobody waits on it.
    int inFds[2] = {-1, -1};
    if (!error && input) {
        size_t length = strlen(input);
        if (pipe2(inFds, O_CLOEXEC) != 0) {
            error = errno;
        } else if (length > kMaxInput || fcntl(inFds[1], F_SETPIPE_SZ, kMaxInput) < 0 ||
                   write(inFds[1], input, length) != static_cast<ssize_t>(length)) {
            error = EINVAL;
        }
        if (inFds[1] >= 0) close(inFds[1]);
    }
    if (!error)
        error = platform::spawnChild(arguments, process->writeFd, &process->pid, environment, inFds[0],
                                     discardError);
    if (inFds[0] >= 0) close(inFds[0]);
    if (error) {
        printf("ProcessStart: APPLICATION launch FAILURE !! Error %u(0x%X) Command: '%s'\n",
               static_cast<unsigned>(error), static_cast<unsigned>(error), commandLine);
        fflush(stdout);
        process->pid = 0;
        send(process, KIV_PROCESS_EVENT_START_FAILED, 0, nullptr);
        kivProcessFree(process);
        return nullptr;
    }
    process->reaped = false;
    process->childId = static_cast<uint32_t>(process->pid);
    platform::ProcessEntry entry;
    if (platform::processFind(process->childId, entry)) process->startTicks = entry.startTicks;
    // The child holds its own copy of the write end; ours would only keep the pipe open.
    close(process->writeFd);
    process->writeFd = -1;

    startWorker(process, "KIVRANE_PROCESS_PIPE_THREAD", pipeThread);
    if (callback) startWorker(process, "KIVRANE_PROCESS_STATUS_THREAD", statusThread);
    send(process, KIV_PROCESS_EVENT_STARTED, process->childId, nullptr);
    send(process, KIV_PROCESS_EVENT_COMMAND, process->childId, const_cast<char *>(commandLine));
    // Published only now, so that no output event can come before events 0 and 6.
    process->commandLine.store(KIV_STRDUP(commandLine));

    // Wait for the end without reaping: the id stays ours until the record is released.
    siginfo_t info;
    memset(&info, 0, sizeof info);
    int waited;
    do {
        waited = waitid(P_PID, static_cast<id_t>(process->pid), &info, WEXITED | WNOWAIT);
    } while (waited < 0 && errno == EINTR);
    if (waited == 0)
        process->exitCode = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    else
        process->exitCode = -1;
    return process;
}

// Waits until the ended child's workers are done, hands out its output and
// releases it; the child's exit code.
int finishRun(KIV_PROCESS *process, const std::string &command, char **output, uint32_t *outputLength) {
    // The child is a zombie now: gone from the list of live processes.
    platform::ProcessEntry entry;
    while (platform::processFind(process->childId, entry) && entry.startTicks == process->startTicks)
        kivSleepMs(10);
    process->stop.store(1);
    while (process->workers.load() > 0)
        kivSleepMs(1);
    if (output && outputLength) {
        std::string text;
        if (process->used > 0)
            text.assign(process->output, process->used);
        else
            text = "Command: " + command + "\n\n<no output>\n\n";
        auto *block = static_cast<char *>(KIV_MALLOC(text.size() + 1));
        if (block) {
            memcpy(block, text.data(), text.size());
            block[text.size()] = 0;
            *output = block;
            *outputLength = static_cast<uint32_t>(text.size());
        }
    }
    int32_t exitCode = process->exitCode;
    kivProcessFree(process);
    return exitCode;
}

} // namespace

KIV_PROCESS *ProcessStart(const char *commandLine, int capture, KIV_PROCESS_CALLBACK callback,
                          void *userData) {
    if (!commandLine) return nullptr;
    int error = 0;
    std::vector<std::string> arguments;
    // Text that is not UTF-8 cannot name a program or its arguments.
    kivUtf8String text(commandLine);
    if (!text.wide())
        error = EILSEQ;
    else if (!platform::commandLineSplit(commandLine, arguments))
        error = EINVAL;
    return startArguments(arguments, commandLine, error, capture, callback, userData);
}

int kivCommandLineSplit(const char *commandLine, std::vector<std::string> *arguments) {
    if (!commandLine || !arguments) return 0;
    arguments->clear();
    return platform::commandLineSplit(commandLine, *arguments) ? 1 : 0;
}

int kivProcessFree(KIV_PROCESS *process) {
    if (!process) return 1;
    process->stop.store(1);
    while (process->workers.load() > 0)
        kivSleepMs(100);
    if (process->writeFd >= 0) close(process->writeFd);
    if (process->readFd >= 0) close(process->readFd);
    send(process, KIV_PROCESS_EVENT_RELEASED, process->childId, nullptr);
    if (process->output) KIV_FREE(process->output);
    if (process->exitCode == kStillActive) endChild(process);
    reap(process);
    if (char *command = process->commandLine.load()) KIV_FREE(command);
    process->~KIV_PROCESS();
    KIV_FREE(process);
    return 1;
}

int kivProcessRunWide(const char *commandLine, char **output, uint32_t *outputLength, const char *unused,
                      KIV_PROCESS_CALLBACK callback, void *userData) {
    (void)unused;
    if (output) *output = nullptr;
    if (outputLength) *outputLength = 0;
    if (!commandLine) return -1;
    std::string command;
    for (const char *p = commandLine; *p; ++p)
        if (*p != '\r' && *p != '\n') command += *p;
    KIV_PROCESS *process = ProcessStart(command.c_str(), output != nullptr, callback, userData);
    if (!process) return -1;
    return finishRun(process, command, output, outputLength);
}

int kivProcessRunArgs(const char *const *arguments, char **output, uint32_t *outputLength) {
    return kivProcessRunArgsEnv(arguments, nullptr, nullptr, output, outputLength, nullptr, nullptr);
}

namespace {

int runArgsEnv(const char *const *arguments, const char *const *environment, const char *input, char **output,
               uint32_t *outputLength, KIV_PROCESS_CALLBACK callback, void *userData, bool discardError) {
    if (output) *output = nullptr;
    if (outputLength) *outputLength = 0;
    if (!arguments || !arguments[0]) return -1;
    std::vector<std::string> vector;
    std::vector<std::string> values;
    std::string command;
    int error = 0;
    for (const char *const *argument = arguments; *argument; ++argument) {
        if (**argument && !kivUtf8String(*argument).wide()) error = EILSEQ; // an empty argument is fine
        vector.emplace_back(*argument);
        command += (command.empty() ? "" : " ") + vector.back();
    }
    for (const char *const *value = environment; value && *value; ++value) {
        if (!strchr(*value, '=') || **value == '=') error = EINVAL;
        values.emplace_back(*value);
    }
    KIV_PROCESS *process = startArguments(vector, command.c_str(), error, output != nullptr, callback,
                                          userData, values, input, discardError);
    if (!process) return -1;
    return finishRun(process, command, output, outputLength);
}

} // namespace

int kivProcessRunArgsEnv(const char *const *arguments, const char *const *environment, const char *input,
                         char **output, uint32_t *outputLength, KIV_PROCESS_CALLBACK callback,
                         void *userData) {
    return runArgsEnv(arguments, environment, input, output, outputLength, callback, userData, false);
}

namespace {

// A run with a time limit: what it printed, and whether it was ended.
struct LimitedRun {
    uint64_t startMs = 0;
    uint64_t limitMs = 0;
    const std::atomic<bool> *cancel = nullptr;
    std::atomic<bool> ended{false};
    std::mutex lock; // guards printed: chunks come from the pipe thread
    std::string printed;
};

int onLimitedRunEvent(int event, uint32_t processId, void *data, void *userData) {
    auto *run = static_cast<LimitedRun *>(userData);
    if (event == KIV_PROCESS_EVENT_CHUNK && data) {
        std::lock_guard<std::mutex> hold(run->lock);
        run->printed.append(static_cast<const char *>(data));
    } else if (event == KIV_PROCESS_EVENT_STATUS && !run->ended.load()) {
        const bool late = kivClockMonoMs() - run->startMs >= run->limitMs;
        if (late || (run->cancel && run->cancel->load())) {
            run->ended.store(true);
            kivProcessKillWithTree(processId);
        }
    }
    return 0;
}

} // namespace

int kivProcessRunArgsWithin(const std::vector<std::string> &arguments, uint64_t limitMs,
                            const std::atomic<bool> *cancel, std::string *printed, bool *ended,
                            bool outputOnly, const std::vector<std::string> &environment) {
    if (printed) printed->clear();
    if (ended) *ended = false;
    // A run asked to end before it began is not begun.
    if (cancel && cancel->load()) return -1;
    std::vector<const char *> vector;
    for (const std::string &argument : arguments)
        vector.push_back(argument.c_str());
    vector.push_back(nullptr);
    std::vector<const char *> values;
    for (const std::string &value : environment)
        values.push_back(value.c_str());
    values.push_back(nullptr);
    LimitedRun run;
    run.limitMs = limitMs;
    run.cancel = cancel;
    run.startMs = kivClockMonoMs();
    const int exitCode = runArgsEnv(vector.data(), values.data(), nullptr, nullptr, nullptr,
                                    onLimitedRunEvent, &run, outputOnly);
    std::lock_guard<std::mutex> hold(run.lock);
    if (printed) *printed = run.printed;
    if (ended) *ended = run.ended.load();
    return exitCode;
}

const KIV_PROCESS_STATS *kivProcessStatus(const KIV_PROCESS *process) {
    return process ? process->status.load() : nullptr;
}

uint32_t kivProcessElapsedSecs(const KIV_PROCESS *process) {
    return process ? process->elapsed.load() : 0;
}

int kivProcessIdExists(uint32_t processId) {
    platform::ProcessEntry entry;
    return processId != 0 && platform::processFind(processId, entry) ? 1 : 0;
}

int kivProcessKillChildren(uint32_t processId) {
    if (processId == 0) return 0;
    std::vector<platform::ProcessEntry> snapshot;
    if (!platform::processSnapshot(snapshot)) return 0;
    uint32_t self = static_cast<uint32_t>(getpid());
    int ended = 0;
    const platform::ProcessEntry *target = nullptr;
    for (const platform::ProcessEntry &entry : snapshot) {
        if (entry.pid == processId) target = &entry;
        if (entry.parentPid == processId && entry.pid != self && entry.pid > 1)
            ended |= platform::processSignal(entry.pid, entry.startTicks, SIGKILL);
    }
    if (target && processId != self && processId > 1)
        ended |= platform::processSignal(processId, target->startTicks, SIGKILL);
    return ended;
}
