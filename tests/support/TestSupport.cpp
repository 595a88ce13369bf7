/*
 * Gives tests a private folder tree, child processes, loopback sockets, a clock moved by hand and
 * captured output, most of it undone by destructors. makeTestRunRoot() has to come first, because
 * TempDir builds its folders under the path kept in runRoot(), and removeTestRunRoot() comes last
 * and arms the check made at exit. runProgram() and startProgram() set up the child's streams and
 * hand over to spawnWith(); the helpers that rerun one test in a child add testChildEnvironment()
 * on top. The ManualClock waits are built on eventually(), which polls in real time while the
 * process clock stands still. Container reports pass through one list shared under a mutex.
 */
#include "TestSupport.h"
#include "TestChild.h"

#include "KivraneBase64.h"
#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneLog.h"
#include "KivraneMemory.h"
#include "KivraneProcess.h"
#include "KivraneUtils.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <sstream>
#include <thread>

extern char **environ;

namespace fs = std::filesystem;

namespace kivtest {
namespace {

// The string is built at the first call, which makeTestRunRoot() makes before it registers
// checkRunRootGone(). Exit work runs in reverse order, so the string still exists when that check
// reads it.
std::string &runRoot() {
    static std::string root;
    return root;
}

pid_t runRootOwner = 0;      // the process that made the root: a forked child's exit leaves it alone
bool runRootRemoved = false; // set once the entry removed the root at the end of the run

// Runs after the objects that live to the process's end are gone (made after
// the root, they are destroyed before this runs): one that wrote into the
// root after the entry removed it (a settings store flushed at exit) made the
// run leave a folder behind. The folder goes, and the run fails, naming it.
void checkRunRootGone() {
    // A run that exits before removeTestRunRoot() still has the flag false, so its own exit status
    // stands.
    if (getpid() != runRootOwner || !runRootRemoved) return;
    std::error_code error;
    if (!fs::exists(runRoot(), error)) return;
    std::fprintf(stderr, "The test run left its folder %s behind:\n", runRoot().c_str());
    for (auto it = fs::recursive_directory_iterator(runRoot(), error); !error && it != fs::end(it);
         it.increment(error))
        std::fprintf(stderr, "  %s\n", it->path().c_str());
    fs::remove_all(runRoot(), error);
    std::fflush(stderr);
    // exit() must not be called again from an exit handler, so the process ends here with status
    // 1. _exit() does not flush the streams, hence the fflush before it.
    _exit(1);
}

} // namespace

// mkdtemp() writes the chosen name over the X's in place, so it needs a buffer of its own. The run
// root must be set by now: with an empty one the pattern would be "/t-XXXXXX", at the top of the
// file system.
TempDir::TempDir() {
    std::string pattern = runRoot() + "/t-XXXXXX";
    char *made = mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("cannot make a temporary folder");
    path_ = made;
}

TempDir::~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// Each level has a 250-byte name, within the usual 255-byte limit for one name, and adds 251 bytes
// with its slash. With PATH_MAX at 4096 and a parent path of 40 bytes, 16 levels give 4056 and the
// 17th gives 4307, which ends the loop. Each folder is made and opened relative to the one before
// it, so the system is never handed the long path.
UnopenableFolder::UnopenableFolder(const std::string &parent) : name_(250, 'n'), path_(parent) {
    folders_.push_back(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (folders_.back() >= 0 && path_.size() < PATH_MAX) {
        if (mkdirat(folders_.back(), name_.c_str(), 0755) != 0) break;
        path_ += "/" + name_;
        folders_.push_back(openat(folders_.back(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    // Both ways of failing end here: a failed mkdirat leaves the path too short, and a failed
    // openat leaves -1 as the last descriptor.
    if (folders_.back() < 0 || path_.size() < PATH_MAX)
        throw std::runtime_error("cannot make the folder chain");
}

UnopenableFolder::~UnopenableFolder() {
    // Goes from the deepest folder up, because a folder must be empty to be removed. Each open
    // folder removes its child by the short name and is then closed; the first entry is the
    // parent, which is closed but stays.
    for (size_t i = folders_.size(); i-- > 0;) {
        if (folders_[i] < 0) continue;
        if (i + 1 < folders_.size()) unlinkat(folders_[i], name_.c_str(), AT_REMOVEDIR);
        close(folders_[i]);
    }
}

bool eventually(const std::function<bool()> &done, int realMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (!done()) {
        // Asks once more after the deadline, since this thread may have slept far past it on a
        // loaded machine while the condition came true. The first check comes before any sleep, so
        // a condition that already holds succeeds even with a limit of 0.
        if (std::chrono::steady_clock::now() > until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int liveThreadsNamed(const char *name) {
    if (!name) return 0;
    // The kernel's name field has 16 bytes with its terminator, so a longer name is compared by
    // its first 15. Two threads that differ only after that count as the same name.
    const std::string wanted = std::string(name).substr(0, 15);
    int live = 0;
    std::error_code failed;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", failed)) {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;
        // A thread that ends during the walk takes its comm file with it; the read then fails and
        // the thread is not counted.
        if (std::getline(comm, threadName) && threadName == wanted) ++live;
    }
    return live;
}

bool ManualClock::waitForWaiters(std::initializer_list<std::reference_wrapper<std::thread>> threads) {
    return eventually([&] {
        // All the threads must be found waiting in the same poll; one that is not makes the whole
        // poll fail, and the next starts again from the first.
        for (std::thread &thread : threads)
            if (kivClockWaitOf(thread.native_handle()) == 0) return false;
        return true;
    });
}

bool ManualClock::driveWhileWaiting(const char *threadName, uint64_t stepMs,
                                    const std::function<bool()> &done, int realMs) {
    return eventually(
        [&] {
            // Asked before each move, so the clock is not pushed further once the condition holds.
            // With steps of 100 ms and a wait that has 250 ms left, the clock moves three times,
            // to 300 ms, and then stands until the thread wakes and waits anew.
            if (done()) return true;
            // Moved only while the thread's wait has time left: a thread whose
            // wait a step ended is due, and only waits for a processor (long on
            // a loaded machine); a step meanwhile would count against it.
            if (kivClockWaitOfNamed(threadName) != 0 &&
                kivClockWaitDeadlineOfNamed(threadName) > kivClockMonoMs())
                advance(stepMs);
            return false;
        },
        realMs);
}

bool ManualClock::passWaits(const char *threadName, int count, uint64_t stepMs) {
    uint64_t current = 0;
    int passed = 0;
    return driveWhileWaiting(threadName, stepMs, [&] {
        uint64_t wait = kivClockWaitOfNamed(threadName);
        // Waits are told apart by their number, and 0 means the thread is not in one. The first
        // wait seen is just remembered; each new number after it means that the one before has
        // passed. For a count of 2 and waits numbered 5, 6 and 7, seeing 6 makes one, seeing 7
        // makes two, and the call returns with the thread in wait 7.
        if (wait != 0 && wait != current) {
            if (current != 0) ++passed;
            current = wait;
        }
        return passed >= count;
    });
}

void blockSigpipeInThisThread() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // With the signal blocked, a write to a closed connection fails with EPIPE instead. The mask
    // belongs to the calling thread, and threads it starts later inherit it.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

int listenLoopback(int backlog, int *port, uint16_t wanted) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A fixed port can be taken again at once after the last server on it ended.
    int reuse = 1;
    if (wanted) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(wanted);
    socklen_t length = sizeof address;
    // For a wanted port of 0 the system picks the port at bind, so the address is read back to
    // learn it. *port is written on success alone.
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    if (port) *port = ntohs(address.sin_port);
    return fd;
}

namespace {

// Starts arguments[0] (looked up in PATH) with the arguments and this
// process's environment with the entries of `environment` in front (so they
// win), then destroys `actions`; 0 and the child's id, or the error number.
int spawnWith(std::vector<std::string> &arguments, const std::vector<std::string> &environment,
              posix_spawn_file_actions_t *actions, pid_t *pid) {
    // The pointers lead into the caller's strings, which must stay unchanged until the spawn
    // returns.
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Copied because the entries come in as const and the spawn call takes pointers to non-const
    // text.
    std::vector<std::string> extra = environment;
    std::vector<char *> envp;
    for (std::string &entry : extra)
        envp.push_back(entry.data());
    // A name may now stand twice in the list. With "TMPDIR=/a" given and "TMPDIR=/b" inherited,
    // the child's getenv() finds "/a", the earlier one.
    for (char **entry = environ; *entry; ++entry)
        envp.push_back(*entry);
    envp.push_back(nullptr);
    // The error number is the return value here, not errno.
    int error = posix_spawnp(pid, argv[0], actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(actions);
    return error;
}

// This test program's path.
std::string selfPath() {
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink() adds no terminator, so the length it returns sets the end of the string; a
    // failure gives "".
    return std::string(path, length > 0 ? size_t(length) : 0);
}

} // namespace

pid_t startProgram(std::vector<std::string> arguments, const std::vector<std::string> &environment,
                   int *output) {
    if (output) *output = -1;
    if (arguments.empty()) return 0;
    int fds[2] = {-1, -1};
    // Both pipe ends close by themselves when the child starts its program. The copy that dup2
    // puts on descriptor 1 does not carry that flag, so the child keeps just its standard output.
    if (output && pipe2(fds, O_CLOEXEC) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output)
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    bool started = spawnWith(arguments, environment, &actions, &pid) == 0;
    if (output) {
        // This process must let go of the writing end, or a reader of *output would never see the
        // end of the stream after the child exits.
        close(fds[1]);
        if (started)
            *output = fds[0];
        else
            close(fds[0]);
    }
    return started ? pid : 0;
}

std::string textOf(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    return kivContainerText(record, oid);
}

int closedLoopbackPort() {
    int port = 0;
    int fd = listenLoopback(1, &port);
    // Closing the socket frees the port, and the number stays as the result. It is 0 when no
    // socket could be set up.
    if (fd >= 0) close(fd);
    return port;
}

int connectLoopback(uint16_t port) {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock >= 0 && connect(sock, reinterpret_cast<sockaddr *>(&where), sizeof where) == 0) return sock;
    if (sock >= 0) close(sock);
    return -1;
}

bool sendLoopbackDatagram(uint16_t port, const std::vector<uint8_t> &datagram) {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // True says that the system took the whole datagram, not that anything received it.
    bool sent =
        sock >= 0 && sendto(sock, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&where),
                            sizeof where) == ssize_t(datagram.size());
    if (sock >= 0) close(sock);
    return sent;
}

std::vector<uint8_t> nodeAnnouncement(int32_t number, const std::string &name) {
    // Ten objects are declared, matching the count given here: 0x70000 and then 0x10001 to
    // 0x10009. Just the name and 0x10009 are given values.
    KIV_CONTAINER *record = kivContainerCreate(10, __FILE__, __LINE__);
    kivContainerDeclare(record, 0x70000);
    for (uint32_t i = 1; i < 10; ++i)
        kivContainerDeclare(record, 0x10000 + i);
    kivContainerSetString(record, 0x70000, name.c_str());
    // The number is stored as unsigned, so -1 goes in as 0xFFFFFFFF.
    kivContainerSet(record, 0x10009, uint32_t(number));
    uint32_t length = 0;
    uint8_t *stream = kivContainerStreamCreateV5(record, &length, __FILE__, __LINE__);
    // Copied out before the stream is freed, so the caller owns plain bytes.
    std::vector<uint8_t> bytes(stream, stream + length);
    kivContainerStreamFree(stream);
    kivContainerDestroy(record, __FILE__, __LINE__);
    return bytes;
}

int runProgram(std::vector<std::string> arguments, std::string *out, bool mergeErrors,
               const std::vector<std::string> &environment) {
    if (arguments.empty()) return -1;
    int fds[2] = {-1, -1};
    if (out && pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (mergeErrors) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    // Without `out` there is no pipe to merge into, so standard error goes to /dev/null even when
    // mergeErrors is set.
    if (!out || !mergeErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int error = spawnWith(arguments, environment, &actions, &pid);
    if (out) {
        close(fds[1]);
        out->clear();
        char buffer[4096];
        ssize_t got;
        // The pipe is read to its end before waitpid. Waiting first would hang on a child that
        // fills the pipe, as it would block in its write. The end comes once every holder of the
        // writing end has closed it, including programs the child started that still hold its
        // output.
        while (error == 0 && (got = read(fds[0], buffer, sizeof buffer)) > 0)
            out->append(buffer, size_t(got));
        close(fds[0]);
    }
    int status = 0;
    if (error != 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child is a fresh run of this test program, never a bare fork: a fork of
// a process whose other threads (the container's deferred free, left by an
// earlier test) hold the allocator's lock hangs at its first allocation.
bool killedReplace(const std::string &path) {
    // The path reaches the child's test through the environment, and that test does the replace
    // and the kill.
    const pid_t child = startTestInChild("FileReplaceChild.IsKilledHalfWay", {"KIV_KILLED_REPLACE=" + path});
    int status = 0;
    if (child <= 0 || waitpid(child, &status, 0) != child) return false;
    // A child that exits normally, for example because its test was skipped or failed, does not
    // count as killed.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    // Ignored before the limit drops, so that a write on another thread cannot meet the new limit
    // while the signal would still end the process.
    signalBefore_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    softLimit_ = limit.rlim_cur;
    // Only the soft limit is lowered. The hard one stays, so an ordinary user can raise the soft
    // limit back in the destructor; `bytes` must not exceed the hard limit.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // Undone in reverse: the limit goes back up before the signal gets its old handling.
    limit.rlim_cur = softLimit_;
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, signalBefore_);
}

std::vector<std::string> testChildEnvironment(const std::vector<std::string> &environment) {
    // Keeps the parent run's googletest settings from the child. With an inherited shard count of
    // 4, for instance, the one wanted test could fall to another shard and not run. Colour is off
    // because runTestInChild() searches the output for plain text that colour codes would split.
    // These entries stand before the caller's, and the first of two equal names wins, so a caller
    // cannot override them.
    std::vector<std::string> childEnvironment{
        "GTEST_TOTAL_SHARDS=1",     "GTEST_SHARD_INDEX=0", "GTEST_SHUFFLE=0", "GTEST_REPEAT=1",
        "GTEST_BREAK_ON_FAILURE=0", "GTEST_COLOR=no",      "GTEST_OUTPUT=",   "KIV_TEST_CHILD=1"};
    childEnvironment.insert(childEnvironment.end(), environment.begin(), environment.end());
    return childEnvironment;
}

pid_t startTestInChild(const std::string &testName, const std::vector<std::string> &environment,
                       int *output) {
    return startProgram({"/proc/self/exe", "--gtest_filter=" + testName}, testChildEnvironment(environment),
                        output);
}

bool runTestInChild(const std::string &testName, const std::vector<std::string> &environment,
                    std::string *out, uint64_t limitMs, const std::vector<std::string> &launcher) {
    const std::vector<std::string> childEnvironment = testChildEnvironment(environment);
    // A launcher that runs the program has a /proc/self/exe of its own: it gets the real path.
    std::vector<std::string> arguments = launcher;
    arguments.push_back(launcher.empty() ? std::string("/proc/self/exe") : selfPath());
    arguments.push_back("--gtest_filter=" + testName);
    std::string output;
    int code = 0;
    // Without a limit the call lasts as long as the child does, with both output streams gathered
    // in one text.
    if (limitMs == 0) {
        code = runProgram(arguments, &output, true, childEnvironment);
    } else {
        bool ended = false;
        code = kivProcessRunArgsWithin(arguments, limitMs, nullptr, &output, &ended, false, childEnvironment);
        if (ended) {
            output += "\n[the child was still running after " + std::to_string(limitMs) +
                      " ms of the clock and was ended]\n";
            code = -1;
        }
    }
    // Handed over before the verdict, so a test can show what the child printed when it failed.
    if (out) *out = output;
    // A filter that matches nothing also exits 0: the child must have run and passed the test.
    return code == 0 && output.find("[  PASSED  ] 1 test") != std::string::npos;
}

HostChecksHeld::HostChecksHeld(const char *host) : lock_(kivNamedLockTry(host, "test: checks held")) {}

HostChecksHeld::~HostChecksHeld() {
    kivNamedLockRelease(lock_);
}

bool inTestChild() {
    const char *mark = getenv("KIV_TEST_CHILD");
    return mark && std::string(mark) == "1";
}

LoopbackServer::LoopbackServer(int backlog) {
    // The socket listens from here on, so clients can connect before start() and wait in the
    // backlog. On failure fd_ is -1, which listening() reports.
    fd_ = listenLoopback(backlog, &port_);
}

void LoopbackServer::start(std::function<void(int client)> handler) {
    // Does nothing without a socket or when the thread is already there, so a second handler is
    // ignored.
    if (fd_ < 0 || thread_.joinable()) return;
    thread_ = std::thread([this, handler = std::move(handler)] {
        blockSigpipeInThisThread(); // a client that hangs up must not end the test program
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // Waits at most 20 ms at a time, so that stop_ is noticed; a plain accept would block
            // for as long as no client came.
            if (poll(&p, 1, 20) != 1) continue;
            int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // Clients are served one at a time, and the next waits until the handler returns. The
            // handler must leave the descriptor open, as it is closed right after.
            handler(client);
            close(client);
        }
    });
}

void LoopbackServer::stop() {
    // The thread is joined before the socket is closed, so it never polls a descriptor number that
    // may have gone to something else. The join waits for a running handler, so a handler must
    // come to an end by itself and must not call stop(). A second call, such as the destructor's,
    // finds nothing left to do.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string &path, const std::string &data) {
    std::error_code ignored; // a parent that cannot be made shows as the write failing
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    // Closed before the check, because buffered data may reach the disk only now and a full disk
    // would show no earlier.
    out.close();
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

void writeScript(const std::string &path, const std::string &body) {
    writeFile(path, "#!/bin/sh\n" + body);
    std::error_code failed;
    std::filesystem::permissions(path, std::filesystem::perms(0755), failed);
    if (failed) ADD_FAILURE() << "cannot make " << path << " executable";
}

std::vector<std::string> textLogLines(KIV_TEXT_LOG *log) {
    std::vector<std::string> lines;
    char *text = kivTextLogRead(log);
    std::string all = text ? text : "";
    if (text) KIV_FREE(text);
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);) {
        // "<time>: <line>": the time holds no ": " of its own.
        size_t stamp = line.find(": ");
        // Cuts at the first ": ", so "10:20:30: disk: full" gives "disk: full". A line without one
        // is kept whole.
        lines.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
    }
    return lines;
}

StderrToFile::StderrToFile(const std::string &path) : path_(path) {
    // Text still in the buffer belongs to the old destination and must leave before descriptor 2
    // changes.
    fflush(stderr);
    saved_ = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // Descriptor 2 itself lacks the close-on-exec flag, so programs started in this scope
        // write to the file too. If the file cannot be opened, standard error stays where it was.
        dup2(fd, 2);
        close(fd);
    }
}

StderrToFile::~StderrToFile() {
    // Flushed while descriptor 2 still leads to the file, so the last text of the scope lands
    // there.
    fflush(stderr);
    if (saved_ >= 0) {
        dup2(saved_, 2);
        close(saved_);
    }
}

std::string StderrToFile::text() const {
    fflush(stderr);
    return readFile(path_);
}

namespace {

std::mutex collectedLock; // guards collected
std::vector<Report> collected;

// The log function is a plain function pointer with no room for an object, so reports go to the
// shared list. The lock covers reports from several threads.
void collectReport(int level, const char *text) {
    std::lock_guard<std::mutex> guard(collectedLock);
    collected.push_back({level, text ? text : ""});
}

} // namespace

ContainerReports::ContainerReports() {
    // Drops what an earlier collector left untaken, so a test sees its own reports.
    take();
    kivContainerLogSet(collectReport);
}

ContainerReports::~ContainerReports() {
    kivContainerLogSet(nullptr);
}

std::vector<Report> ContainerReports::take() {
    std::lock_guard<std::mutex> guard(collectedLock);
    std::vector<Report> out;
    // The swap empties the shared list under the lock, so a report goes to one take and not to the
    // next.
    out.swap(collected);
    return out;
}

bool reportStartsWith(const std::vector<Report> &reports, const std::string &start, int level) {
    // A text shorter than `start` does not match, and an empty `start` matches any text.
    for (const Report &report : reports)
        if ((level == -1 || report.level == level) && report.text.compare(0, start.size(), start) == 0)
            return true;
    return false;
}

const char *base64Binary(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, KivraneCStore *store) {
    uint32_t length = 0;
    const uint8_t *bytes = kivContainerBinaryGet(c, oid, &length);
    if (!bytes || !store) return nullptr;
    char *text = kivBase64Encode(bytes, length);
    // The encoded text is freed here, so the store's copy is what the caller gets; it must not be
    // used after the store is gone.
    const char *kept = store->strDup(text);
    KIV_FREE(text);
    return kept;
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string programFolder() {
    const std::string program = selfPath();
    // "/build/tests/unit" gives "/build/tests", without a slash at the end.
    return program.substr(0, program.rfind('/'));
}

std::vector<std::string> folderNames(const std::string &folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // The system lists a folder in no set order. The sort goes by byte value, so "B" comes before
    // "a".
    std::sort(names.begin(), names.end());
    return names;
}

Bytes hex(const std::string &digits) {
    Bytes out;
    // Holds the first digit of a pair, or -1 between pairs. For "1b", '1' is kept as 1 and 'b'
    // gives 11, so 1 << 4 | 11 makes 0x1B. White space is skipped even inside a pair.
    int high = -1;
    for (char ch : digits) {
        if (isspace(static_cast<unsigned char>(ch))) continue;
        int value = isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : (tolower(ch) - 'a' + 10);
        // Characters that are no digits fall outside the range: 'g' gives 16 and '-' a negative
        // value.
        if (value < 0 || value > 15) throw std::invalid_argument("not a hex digit in " + digits);
        if (high < 0) {
            high = value;
        } else {
            out.push_back(uint8_t(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits in " + digits);
    return out;
}

std::string hexOf(const void *bytes, size_t size) {
    if (size == 0) return "";
    // The encoder gets room for a terminator, which is cut off again afterwards: two bytes take a
    // buffer of 5 and leave 4 characters.
    std::string text(size * 2 + 1, '\0');
    kivHexEncode(bytes, size, text.data(), text.size());
    text.resize(size * 2);
    return text;
}

bool makeTestRunRoot() {
    const char *tmp = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. It is read before this function replaces it below.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivtest-XXXXXX";
    char *root = mkdtemp(pattern.data());
    if (!root) return false;
    runRoot() = root;
    // Recorded before the check is registered. A forked child inherits the registration, and its
    // differing process id makes the check do nothing there.
    runRootOwner = getpid();
    std::atexit(checkRunRootGone);
    for (const char *sub : {"home", "config", "runtime", "tmp"})
        fs::create_directories(fs::path(root) / sub);
    // The runtime folder is private to its user, as the system's is.
    fs::permissions(fs::path(root) / "runtime", fs::perms::owner_all);
    setenv("HOME", (fs::path(root) / "home").c_str(), 1);
    setenv("USERPROFILE", (fs::path(root) / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (fs::path(root) / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (fs::path(root) / "runtime").c_str(), 1);
    setenv("TEMP", (fs::path(root) / "tmp").c_str(), 1);
    // What the run starts keeps its temporary files in the run's folder too:
    // a test program run as a child makes its own run folder there, so one
    // ended by a signal, or killed by its test, leaves nothing once this
    // run's folder goes.
    setenv("TMPDIR", (fs::path(root) / "tmp").c_str(), 1);
    return true;
}

void removeTestRunRoot() {
    std::error_code ignored;
    // A removal that fails is not lost: the flag set next lets the check at exit find the folder
    // and fail the run.
    fs::remove_all(runRoot(), ignored);
    runRootRemoved = true;
}

} // namespace kivtest
