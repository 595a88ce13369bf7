// Small fixtures shared by every test program: a temporary folder and a clock
// that runs fast or by hand for the length of a scope.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KivraneTime.h"

namespace kivtest {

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

// Runs the process clock `factor` times as fast as real time while in scope.
class FastClock {
public:
    explicit FastClock(double factor) { kivClockSetScale(factor); }
    ~FastClock() { kivClockReset(); }
};

// Stops the process clock while in scope; the test moves it with advance().
class ManualClock {
public:
    ManualClock() { kivClockSetManual(1); }
    ~ManualClock() { kivClockReset(); }
    void advance(uint64_t ms) { kivClockAdvanceMs(ms); }
    // Waits (in real time, at most a few seconds) until `count` threads are inside clock waits.
    bool waitForWaiters(int count);
};

// Keeps SIGPIPE from the calling thread: a test peer whose client went away
// must not take the test program down; a signal pending on the thread dies with it.
void blockSigpipeInThisThread();

// A listening TCP socket on 127.0.0.1 at a free port (stored in *port); -1 on failure.
int listenLoopback(int backlog, int *port);

// Runs a program from an argument vector (looked up in PATH, never through a
// shell) and returns its exit code, or -1 when it could not start or died of a
// signal. Its standard output goes to *out when given, with standard error too
// when mergeErrors; whatever is not kept goes to /dev/null. The program gets
// this process's environment with the "NAME=value" entries of `environment`
// in front (so they win).
int runProgram(std::vector<std::string> arguments, std::string *out = nullptr, bool mergeErrors = false,
               const std::vector<std::string> &environment = {});

// Runs one test of this test program alone in a child process, for what only
// a fresh process shows (state made once per process). The child sees
// KIV_TEST_CHILD=1 and the extra environment entries; its output goes to *out.
// True when the child ran the test and it passed.
bool runTestInChild(const std::string &testName, const std::vector<std::string> &environment = {},
                    std::string *out = nullptr);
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

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &data);

} // namespace kivtest
