// Small fixtures shared by every test program: a temporary folder, a clock
// that runs fast or by hand for the length of a scope, bounded real-time
// polling, captured reports and standard error, bytes written as hex.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneTime.h"

struct KIV_NAMED_LOCK;

struct KIV_TEXT_LOG;

namespace kivtest {

// The test run's temporary root, made by each test program's entry before
// any test: HOME, USERPROFILE, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and TEMP point
// into it, so no test reads or writes the real user's settings, data or
// registry store. False when it cannot be made.
bool makeTestRunRoot();
// Removes the root with everything in it, at the end of the run. Should
// anything write into the root after this (an object living to the process's
// end), the process fails at its exit, naming what was written, and the root
// goes again: a run never leaves its folder behind unnoticed.
void removeTestRunRoot();

// A fresh folder under the test run's temporary root, removed with its contents at the end of the scope.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A folder inside `parent` whose path is longer than the system takes in one
// path, reached through a chain of folders that can be opened: opening it by
// its path fails for every user, root included. The chain is removed at the
// end of the scope (before the TempDir holding it, which could not).
class UnopenableFolder {
  public:
    explicit UnopenableFolder(const std::string &parent);
    ~UnopenableFolder();
    UnopenableFolder(const UnopenableFolder &) = delete;
    UnopenableFolder &operator=(const UnopenableFolder &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string name_;
    std::vector<int> folders_; // open folders of the chain, `parent` first
    std::string path_;
};

// Sets an environment variable while in scope (unset when `value` is null).
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        const char *old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// Polls `done` in real time (every two milliseconds, for at most `realMs`) until it
// holds; false when it never did. For conditions other threads bring about,
// whatever the process clock does meanwhile.
bool eventually(const std::function<bool()> &done, int realMs = 10000);

// The threads of this process running now whose name (as the system keeps
// it: cut to 15 bytes) is `name`'s. A thread that has returned from its body
// is no longer counted, so once it is 0 whatever the thread posted or sent is out.
int liveThreadsNamed(const char *name);

// Runs the process clock `factor` times as fast as real time while in scope.
// Open it around the wait under test only: a TLS handshake or a child start
// inside the scope would get a fraction of its time budget.
class FastClock {
  public:
    explicit FastClock(double factor) { kivClockSetScale(factor); }
    ~FastClock() { kivClockReset(); }
};

// Holds the job-queue checks of a farm host while in scope: the poller thread
// that a registration starts skips every pass (it finds the host's named lock
// taken), so a test's own requests and lists stay as the test makes them.
class HostChecksHeld {
  public:
    explicit HostChecksHeld(const char *host = "127.0.0.1");
    ~HostChecksHeld();
    HostChecksHeld(const HostChecksHeld &) = delete;
    HostChecksHeld &operator=(const HostChecksHeld &) = delete;

  private:
    KIV_NAMED_LOCK *lock_;
};

// Stops the process clock while in scope; the test moves it with advance().
class ManualClock {
  public:
    ManualClock() { kivClockSetManual(1); }
    ~ManualClock() { kivClockReset(); }
    void advance(uint64_t ms) { kivClockAdvanceMs(ms); }
    // Waits (in real time, at most a few seconds) until each of the test's
    // `threads` is inside a clock wait. Other threads of the process (the
    // library's own background threads) waiting on the clock do not count.
    bool waitForWaiters(std::initializer_list<std::reference_wrapper<std::thread>> threads);
    // Moves the clock `stepMs` at a time while the thread named `threadName`
    // (a library thread, named at its start) sleeps on it, until `done` holds;
    // false when it did not within `realMs` of real time. The clock stands
    // still whatever else the thread does, so its real operations (a TLS
    // handshake, a reply on the wire) get real time.
    bool driveWhileWaiting(const char *threadName, uint64_t stepMs, const std::function<bool()> &done,
                           int realMs = 20000);
    // Lets the thread named `threadName` through `count` of its clock waits, moving
    // the clock `stepMs` at a time, and returns once it sleeps in the next one.
    bool passWaits(const char *threadName, int count, uint64_t stepMs);
};

// Keeps SIGPIPE from the calling thread: a test peer whose client went away
// must not take the test program down; a signal pending on the thread dies with it.
void blockSigpipeInThisThread();

// A listening TCP socket on 127.0.0.1 at the wanted port, or a free one for 0
// (the port in *port); -1 on failure.
int listenLoopback(int backlog, int *port, uint16_t wanted = 0);
// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
int closedLoopbackPort();
// A TCP socket connected to 127.0.0.1 at the port, or -1.
int connectLoopback(uint16_t port);
// Sends one UDP datagram to 127.0.0.1 at the port; true when it went whole.
bool sendLoopbackDatagram(uint16_t port, const std::vector<uint8_t> &datagram);
// A render node's announcement as nodes send it: a version-5 record stream
// with the number (0x10009) and the name (0x70000).
std::vector<uint8_t> nodeAnnouncement(int32_t number, const std::string &name);

// Runs a program from an argument vector (looked up in PATH, never through a
// shell) and returns its exit code, or -1 when it could not start or died of a
// signal. Its standard output goes to *out when given, with standard error too
// when mergeErrors; whatever is not kept goes to /dev/null. The program gets
// this process's environment with the "NAME=value" entries of `environment`
// in front (so they win).
int runProgram(std::vector<std::string> arguments, std::string *out = nullptr, bool mergeErrors = false,
               const std::vector<std::string> &environment = {});
// Starts a program the same way without waiting for it, its output going to
// /dev/null, or its standard output to a pipe whose reading end goes to
// *output when given (the caller closes it); its process id, or 0 when it
// could not start. The caller waits for it.
pid_t startProgram(std::vector<std::string> arguments, const std::vector<std::string> &environment = {},
                   int *output = nullptr);

// Runs one test of this test program alone in a child process, for what only
// a fresh process shows (state made once per process). The child sees
// KIV_TEST_CHILD=1 and the extra environment entries; its output goes to *out.
// True when the child ran the test and it passed. With `limitMs`, a child
// still running after that much clock time is ended with everything it
// started, and *out ends with a line saying so. With a `launcher` (a program
// and its arguments) the child is started through it: the launcher runs this
// test program's path and the test's filter as the rest of its arguments.
bool runTestInChild(const std::string &testName, const std::vector<std::string> &environment = {},
                    std::string *out = nullptr, uint64_t limitMs = 0,
                    const std::vector<std::string> &launcher = {});
// True inside such a child; a test meant only for a child skips itself otherwise.
bool inTestChild();

// A plain TCP server on 127.0.0.1: once started, one thread accepts
// connections and hands each to the handler in turn, then closes it. Declare
// it as the owner's last member and stop it before the owner's state goes.
class LoopbackServer {
  public:
    explicit LoopbackServer(int backlog = 8);
    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;
    void start(std::function<void(int client)> handler);
    void stop();
    int port() const { return port_; }
    bool listening() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Starts a replace of `path` (kivFileReplaceOpen) in a child process, writes
// to it and kills the child half-way, leaving the temporary file as a save
// killed by a crash does. True when the child died so.
bool killedReplace(const std::string &path);

// While in scope, no file this process writes may grow past `bytes`: a write
// beyond it fails (EFBIG), as on a full disk, instead of raising SIGXFSZ.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

  private:
    uint64_t softLimit_ = 0;
    void (*signalBefore_)(int) = nullptr;
};

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string &path);
// Writes a whole file, making its missing parent folders; a write that fails fails the test.
void writeFile(const std::string &path, const std::string &data);
// Writes an executable shell script ("#!/bin/sh", then the body): a stand-in
// for a program the code under test runs.
void writeScript(const std::string &path, const std::string &body);

// The lines of a report file (KIV_TEXT_LOG), each without the time stamp in front of it.
std::vector<std::string> textLogLines(KIV_TEXT_LOG *log);

// Sends the standard error stream of the process into a file while in scope.
class StderrToFile {
  public:
    explicit StderrToFile(const std::string &path);
    ~StderrToFile();
    StderrToFile(const StderrToFile &) = delete;
    StderrToFile &operator=(const StderrToFile &) = delete;
    std::string text() const;

  private:
    std::string path_;
    int saved_ = -1;
};

// The reports the container facility hands its log function, collected while
// in scope (one collector at a time: the facility has one log function).
struct Report {
    int level;
    std::string text;
};
class ContainerReports {
  public:
    ContainerReports();
    ~ContainerReports();
    ContainerReports(const ContainerReports &) = delete;
    ContainerReports &operator=(const ContainerReports &) = delete;
    // The reports since the last take.
    std::vector<Report> take();
};
// True when one of `reports` begins with `start` (and has `level`, unless it is -1).
bool reportStartsWith(const std::vector<Report> &reports, const std::string &start, int level = -1);

// A record owned for the length of a scope.
struct Record {
    explicit Record(KIV_CONTAINER *c = nullptr) : c(c) {}
    ~Record() { kivContainerDestroy(c, __FILE__, __LINE__); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    KIV_CONTAINER *c;
};

// A text field of a record; "" when the record, the field or its text is missing.
std::string textOf(KIV_CONTAINER *record, KIV_CONTAINER_OID oid);

// The JSON writer's callback for binary objects: Base64, the form the JSON
// reader takes back; the text lives in `store`.
const char *base64Binary(KIV_CONTAINER *c, KIV_CONTAINER_OID oid, KivraneCStore *store);

// True when something is at `path`: a file, a folder, or a link itself (not followed).
bool exists(const std::string &path);

// The names in a folder, "." and ".." left out, sorted; empty when it cannot be read.
std::vector<std::string> folderNames(const std::string &folder);
// The folder of the running test program (where the tools it starts are built).
std::string programFolder();

// Bytes written as hex digits: "0A 1b" and "0a1B" both give {0x0A, 0x1B};
// spaces and line ends are left out.
using Bytes = std::vector<uint8_t>;
Bytes hex(const std::string &digits);
// Upper-case hex of the bytes, two digits each: compare bytes as hex so that
// a failure shows where they differ.
std::string hexOf(const void *bytes, size_t size);
inline std::string hexOf(const Bytes &bytes) {
    return hexOf(bytes.data(), bytes.size());
}

// One entry of a tar archive built by hand, hostile kinds included.
struct TarEntry {
    enum Kind { File, Folder, Symlink, Hardlink, Fifo, CharDevice, BlockDevice, Socket } kind;
    std::string name;
    std::string data; // file contents or link target
};

// Writes a GNU tar archive with the given filter (ARCHIVE_FILTER_NONE, _GZIP,
// _BZIP2, _COMPRESS); entries as given, names unchecked.
void writeTarArchive(const std::string &path, int filter, const std::vector<TarEntry> &entries);

} // namespace kivtest
