// Small fixtures shared by every test program: a temporary folder and a clock
// that runs fast or by hand for the length of a scope.
#pragma once

#include <string>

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

// A listening TCP socket on 127.0.0.1 at a free port (stored in *port); -1 on failure.
int listenLoopback(int backlog, int *port);

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &data);

} // namespace kivtest
