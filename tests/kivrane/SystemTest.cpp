/*
 * Exercises the machine, disk and process calls against the live host and against processes the
 * tests start themselves. The process tests build a ShellTree, call a kill function on it, and
 * then watch through the platform layer and waitpid which processes have ended. The tree's shell
 * id is shared state: whoever reaps the shell has to set it to zero, since the destructor kills
 * and waits for a non-zero id. Pure calculations are compared with fixed results, while values the
 * host decides are checked by bounds or against getpid.
 */
#include "KivraneCStore.h"
#include "KivraneSystem.h"
#include "KivraneTime.h"
#include "TestSupport.h"

#include "PlatformProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// A child of this test process: `sh` holding two sleeping children of its own.
struct ShellTree {
    // Zero if the spawn failed or once the shell has been reaped. After reaping, the system may
    // give the id to another process, so it must not be signalled again.
    pid_t shell = 0;
    std::vector<uint32_t> children;

    ShellTree() {
        // The final exit 7 is reached after both sleeps are gone, so that status tells a shell
        // that ended by itself from one that was killed.
        char sh[] = "sh", c[] = "-c", script[] = "sleep 30 & sleep 30 & wait; exit 7";
        char *argv[] = {sh, c, script, nullptr};
        if (posix_spawnp(&shell, "sh", nullptr, nullptr, argv, environ) != 0) shell = 0;
        // The shell needs a moment to fork its sleeps, so this polls up to 500 times, 10 ms apart.
        // The list is rebuilt each round, or a child seen twice would count as two. On timeout it
        // stays short, and the tests stop at their check for two children.
        for (int i = 0; shell && i < 500 && children.size() < 2; ++i) {
            kivSleepMs(10);
            children.clear();
            std::vector<platform::ProcessEntry> snapshot;
            platform::processSnapshot(snapshot);
            for (const auto &entry : snapshot)
                if (entry.parentPid == static_cast<uint32_t>(shell)) children.push_back(entry.pid);
        }
    }
    // Runs after a failed ASSERT too, so the sleeps do not linger. The shell alone is waited for:
    // the sleeps are its children, and waitpid works on a process's own children.
    ~ShellTree() {
        if (!shell) return;
        kill(shell, SIGKILL);
        for (uint32_t child : children)
            platform::processSignal(child, 0, SIGKILL);
        waitpid(shell, nullptr, 0);
    }
    // Waits (up to 5 s) until none of the tree runs any more.
    bool ended() {
        for (int i = 0; i < 500; ++i) {
            bool any = false;
            for (uint32_t pid : children) {
                platform::ProcessEntry entry;
                if (platform::processFind(pid, entry)) any = true;
            }
            int status = 0;
            // WNOHANG makes waitpid return 0 while the shell still runs, which sends the loop
            // round again. Reaping is tried after both children have gone.
            if (!any && waitpid(shell, &status, WNOHANG) == shell) {
                shell = 0;
                return true;
            }
            kivSleepMs(10);
        }
        // The shell id stays set here, so the destructor still kills what survived.
        return false;
    }
};

} // namespace

TEST(System, ProcessorReportSumsDigitLines) {
    struct Case {
        const char *report;
        uint32_t sum;
    };
    // A line counts when nothing but digits is left after trimming: 8 + 8 gives 16, while "8x" and
    // "4 4" add nothing.
    const Case cases[] = {
        {"NumberOfLogicalProcessors  \r\r\n8  \r\r\n8  \r\r\n\r\r\n", 16},
        {"NumberOfLogicalProcessors\n\t 12\t\r\n", 12},
        {"NumberOfLogicalProcessors\n8x\n 4 4\n", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kivCpuCountFromReport(c.report), c.sum) << (c.report ? c.report : "null");
    EXPECT_GT(kivCpuCount(), 0u);
    EXPECT_EQ(kivCpuCount(), kivCpuCount());
    EXPECT_EQ(kivIsWow64Process(), 0);
}

TEST(System, NamesAndIds) {
    const char *computer = kivComputerName();
    ASSERT_NE(computer, nullptr);
    EXPECT_GT(strlen(computer), 0u);
    EXPECT_LE(strlen(computer), 15u);
    // Compares the pointers, not the characters: a second call has to hand back the same buffer.
    EXPECT_EQ(kivComputerName(), computer);
    EXPECT_GT(strlen(kivUserName()), 0u);
    KivraneCStore store;
    const char *path = kivModulePath(&store);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path[0], '/');
    EXPECT_NE(strstr(path, "kivrane_tests"), nullptr);
    EXPECT_EQ(kivProcessId(), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(kivThreadId(), static_cast<uint32_t>(getpid())); // the main thread
}

TEST(System, NoDriveIsANetworkPath) {
    KivraneCStore store;
    for (const char *root : {"Z:", "Z:\\x", "Z:\\", "/mnt/share", ""})
        EXPECT_EQ(kivDriveUncPath(root, &store), nullptr);
    EXPECT_EQ(kivPathUncForm("Z:\\proj\\a", &store), nullptr);
    EXPECT_EQ(kivPathUncForm("/home/user/proj", &store), nullptr);
    // The list may be null on some hosts, so its first entry is checked only if there is one.
    const char *drives = kivFixedDriveList(&store);
    if (drives) {
        EXPECT_EQ(drives[0], '/');
    }
}

TEST(System, DiskSpace) {
    // The used share with its fraction dropped: 75 of 100 GiB gives 75, and 1 of 3 MiB gives 33,
    // not 33.3.
    EXPECT_EQ(kivDiskUsedPercent(100ull << 30, 25ull << 30), 75u);
    EXPECT_EQ(kivDiskUsedPercent(3ull << 20, 2ull << 20), 33u);
    EXPECT_EQ(kivDiskUsedPercent(1000, 10), 0u); // under 1 MiB: no divisor
    kivtest::TempDir dir;
    uint64_t total = 0, free = 0;
    // Starts outside the range of a percentage, so the upper bound below fails if the call leaves
    // it unwritten.
    uint32_t percent = 999;
    ASSERT_EQ(kivDiskSpace(dir.path().c_str(), &total, &free, &percent), 1);
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    EXPECT_LE(percent, 100u);
    EXPECT_EQ(kivDiskSpace(dir.path().c_str(), &total, &free, nullptr), 1);
    EXPECT_EQ(kivDiskSpace(dir.path().c_str(), nullptr, &free, &percent), 0);
    EXPECT_EQ(kivDiskSpace(dir.file("missing").c_str(), &total, &free, &percent), 0);
    // The total was above zero before the failed lookup, so this shows that failure clears the
    // outputs instead of leaving old numbers.
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(free, 0u);
    EXPECT_GT(kivDiskFreeBytes(dir.path().c_str()), 0u);
    EXPECT_EQ(kivDiskFreeBytes(dir.file("missing").c_str()), 0u);
}

TEST(System, StatsOfARunningProcess) {
    KIV_PROCESS_STATS *stats = kivProcessStatsGet(kivProcessId());
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->processId, kivProcessId());
    ASSERT_NE(stats->imageName, nullptr);
    EXPECT_NE(strstr(stats->imageName, "kivrane_tests"), nullptr);
    EXPECT_GT(stats->readBytes, 0u);
    EXPECT_GT(stats->workingSetSize, 0u);
    EXPECT_GT(stats->pageFaultCount, 0u);
    kivProcessStatsFree(stats);
    kivProcessStatsFree(nullptr);
    EXPECT_EQ(kivProcessStatsGet(0), nullptr);

    // A process that has ended and been reaped.
    pid_t gone = 0;
    char program[] = "true";
    char *argv[] = {program, nullptr};
    ASSERT_EQ(posix_spawnp(&gone, "true", nullptr, nullptr, argv, environ), 0);
    // Until it is reaped, an ended child keeps its id as a zombie and could still be found.
    waitpid(gone, nullptr, 0);
    uint32_t id = static_cast<uint32_t>(gone);
    CaptureStdout();
    EXPECT_EQ(kivProcessStatsGet(id), nullptr);
    EXPECT_EQ(GetCapturedStdout(), "OpenProcess(): Error 3\n");
}

TEST(System, KillWithTreeEndsTheProcessAndItsDescendants) {
    ShellTree tree;
    ASSERT_EQ(tree.children.size(), 2u);
    EXPECT_EQ(kivProcessKillWithTree(static_cast<uint32_t>(tree.shell)), 1);
    EXPECT_TRUE(tree.ended());
    // Id 0 also yields 1, so that result alone does not prove that a process was ended.
    EXPECT_EQ(kivProcessKillWithTree(0), 1);
}

TEST(System, KillStartedEndsOnlyTheProcessThatStartedThen) {
    ShellTree tree;
    ASSERT_EQ(tree.children.size(), 2u);
    uint32_t shell = static_cast<uint32_t>(tree.shell);
    uint64_t shellStart = kivProcessStartTime(shell);
    ASSERT_GT(shellStart, 0u);
    // Another start time, none, and this process itself: nothing is touched.
    EXPECT_EQ(kivProcessKillStarted(shell, shellStart + 10000), 0);
    EXPECT_EQ(kivProcessKillStarted(shell, 0), 0);
    EXPECT_EQ(kivProcessKillStarted(static_cast<uint32_t>(getpid()), kivProcessStartTime(getpid())), 0);
    // A start time above zero means the process is still there, so the three refused calls left
    // the tree running.
    EXPECT_GT(kivProcessStartTime(shell), 0u);
    EXPECT_TRUE(kivProcessStartTime(tree.children[0]) > 0 && kivProcessStartTime(tree.children[1]) > 0);

    EXPECT_EQ(kivProcessKillStarted(shell, shellStart), 1);
    EXPECT_TRUE(tree.ended());
}

TEST(System, TreeKillEndsTheChildrenOfAStoredParent) {
    ShellTree tree;
    ASSERT_EQ(tree.children.size(), 2u);
    uint32_t shell = static_cast<uint32_t>(tree.shell);
    uint64_t shellStart = kivProcessStartTime(shell);
    ASSERT_GT(shellStart, 0u);

    // The stored start time does not match: the id belongs to another process now.
    EXPECT_EQ(kivProcessTreeKill(shell, shellStart + 10000), 0u);
    EXPECT_TRUE(kivProcessStartTime(tree.children[0]) > 0 && kivProcessStartTime(tree.children[1]) > 0);
    // A process without children.
    EXPECT_EQ(kivProcessTreeKill(tree.children[0], 0), 0u);

    // Counts the two sleeps but not the shell whose id was passed.
    EXPECT_EQ(kivProcessTreeKill(shell, shellStart), 2u);
    // Signalled children vanish a little later, when the shell's wait collects them, so this polls
    // for up to 5 s until both start times read 0.
    for (int i = 0;
         i < 500 && (kivProcessStartTime(tree.children[0]) || kivProcessStartTime(tree.children[1])); ++i)
        kivSleepMs(10);
    platform::ProcessEntry entry;
    EXPECT_FALSE(platform::processFind(tree.children[0], entry));
    EXPECT_FALSE(platform::processFind(tree.children[1], entry));
    // The parent itself is not touched: it ends on its own once its children are gone.
    int status = 0;
    ASSERT_EQ(waitpid(tree.shell, &status, 0), tree.shell);
    // The shell was reaped just above, so the destructor must not signal or wait for this id.
    tree.shell = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    EXPECT_EQ(kivProcessTreeKill(0, 0), 0u);
}
