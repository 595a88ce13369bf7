#include "BenchPairs.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <vector>

namespace {

using kivbench::Command;

// The benchmark's side of a run holds this much resident, more than any
// process started below uses: a process that takes in its starter's size
// would report at least this much.
constexpr size_t kParentBytes = size_t(64) << 20;

class BenchPairsTest : public testing::Test {
  protected:
    void SetUp() override {
        block_ = mmap(nullptr, kParentBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        ASSERT_NE(block_, MAP_FAILED);
        memset(block_, 1, kParentBytes);
    }
    void TearDown() override {
        if (block_ != MAP_FAILED) munmap(block_, kParentBytes);
    }

  private:
    void *block_ = MAP_FAILED;
};

struct PeakCase {
    const char *name;
    std::vector<Command> commands;
    double lowMiB, highMiB;   // the peak, summed over the pipeline's processes
    double lowCpuSeconds = 0; // user and system
};

TEST_F(BenchPairsTest, EachProcessReportsItsOwnPeakAndCpu) {
    const std::vector<PeakCase> cases = {
        {"true", {{"true"}}, 0.1, 16},
        {"dd with a 32 MiB buffer",
         {{"dd", "if=/dev/zero", "of=/dev/null", "bs=32M", "count=1", "status=none"}},
         32,
         48},
        {"dd into cat, summed",
         {{"dd", "if=/dev/zero", "bs=32M", "count=1", "status=none"}, {"cat"}},
         32,
         56},
        // One command in three processes: the two dd hold their buffers at
        // the same time (the first cannot end before the second has read
        // nearly all of it), one after the other they do not.
        {"two processes of one command at once, summed",
         {{"sh", "-c",
           "dd if=/dev/zero bs=32M count=1 status=none | dd of=/dev/null bs=32M iflag=fullblock "
           "status=none"}},
         64,
         88},
        {"two processes of one command one after the other",
         {{"sh", "-c",
           "dd if=/dev/zero of=/dev/null bs=32M count=1 status=none && "
           "dd if=/dev/zero of=/dev/null bs=32M count=1 status=none"}},
         32,
         56},
        // Its CPU is nearly all system time, copying zeros.
        {"dd of 10000 MiB in 1 MiB blocks",
         {{"dd", "if=/dev/zero", "of=/dev/null", "bs=1M", "count=10000", "status=none"}},
         0.1,
         16,
         0.05},
    };
    for (const PeakCase &c : cases) {
        SCOPED_TRACE(c.name);
        kivbench::Usage used;
        EXPECT_GE(kivbench::run(kivbench::Side(c.commands), &used), 0);
        EXPECT_GE(used.peakMiB, c.lowMiB);
        EXPECT_LT(used.peakMiB, c.highMiB);
        EXPECT_GE(used.cpuSeconds, c.lowCpuSeconds);
    }
}

TEST(BenchPairsRun, FailsWhenACommandFailsDiesOrCannotStart) {
    const std::vector<std::vector<Command>> cases = {
        {{"false"}},
        {{"kiv-no-such-program"}},
        {{"sh", "-c", "kill -TERM $$"}},
        {{"true"}, {"false"}},
    };
    for (const std::vector<Command> &commands : cases) {
        SCOPED_TRACE(commands.back()[0]);
        EXPECT_LT(kivbench::run(kivbench::Side(commands)), 0);
    }
}

// A server beside the pairs ends on stop() (its SIGTERM passed on) and
// reports its own peak.
TEST_F(BenchPairsTest, BackgroundServerStopsAndReportsItsOwnPeak) {
    kivbench::Background server({"sh", "-c", "echo server ready && exec sleep 30"}, "ready");
    EXPECT_EQ(server.readyLine(), "server ready\n");
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        server.stop();
        stopped = true;
    });
    EXPECT_TRUE(kivtest::eventually([&] { return stopped.load(); }));
    stopper.join();
    EXPECT_GT(server.used.peakMiB, 0.1);
    EXPECT_LT(server.used.peakMiB, 16);
}

} // namespace
