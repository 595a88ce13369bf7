// A test's own named thread: a body run apart from the test's thread, found
// by its name when a test waits for its clock waits.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace kivtest {

// Runs `work` on a thread of its own named `name` (so that a test can find its
// clock waits by name); joined at the end of the scope.
class NamedThread {
  public:
    NamedThread(const char *name, std::function<void()> work);
    ~NamedThread() { join(); }
    NamedThread(const NamedThread &) = delete;
    NamedThread &operator=(const NamedThread &) = delete;
    bool done() const { return done_; }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace kivtest
