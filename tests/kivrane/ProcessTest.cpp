/*
 * Runs real child processes and checks their exit code, the collected output and the events handed
 * to a callback. The collected output starts with a header naming the command, so the expected
 * texts contain it; the runs with a time limit return the child's own text alone. Callbacks get
 * their state through a user pointer and store what they see, and the tests examine it once the
 * run has returned. Clocks that can be sped up or moved by hand stand in for long waits.
 */
#include "KivraneMemory.h"
#include "KivraneProcess.h"
#include "KivraneSystem.h"
#include "KivraneTime.h"
#include "TestSupport.h"

#include "PlatformProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <string>
#include <unistd.h>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

struct Event {
    int event;
    uint32_t processId;
    std::string text;
};

// Records every event; text events keep their text, status events the sampled id.
struct Recorder {
    // Held while the callback changes the record. The tests read the fields without it, which
    // works because they do so only after the run has returned.
    std::mutex mutex;
    std::vector<Event> events;
    uint32_t statusIds = 0;
    bool statusBad = false;

    // Static so that it fits a plain function pointer; the recorder comes back through the user
    // argument, which therefore must not be null.
    static int callback(int event, uint32_t processId, void *data, void *user) {
        auto *self = static_cast<Recorder *>(user);
        std::lock_guard<std::mutex> guard(self->mutex);
        std::string text;
        // For this event the data is the process handle and not a text. It is sampled at once and
        // only counted, so events that depend on timing do not get into the recorded order.
        if (event == KIV_PROCESS_EVENT_STATUS) {
            const KIV_PROCESS_STATS *stats = kivProcessStatus(static_cast<KIV_PROCESS *>(data));
            // A mismatch is kept as a flag and checked by the test afterwards.
            if (!stats || stats->processId != processId) self->statusBad = true;
            ++self->statusIds;
            return 0;
        }
        // Only these three events have their data read as text; casting it for another kind could
        // read something that is no string. The copy stays readable after the callback has
        // returned.
        if (data && (event == 1 || event == 4 || event == 6)) text = static_cast<const char *>(data);
        self->events.push_back({event, processId, text});
        return 0;
    }
    std::vector<int> order() {
        std::vector<int> numbers;
        for (const Event &e : events)
            numbers.push_back(e.event);
        return numbers;
    }
};

struct RunResult {
    int exitCode = 0;
    std::string output;
};

// Collects exit code and output of one command. The buffer is owned by the caller and freed here;
// when the call leaves the pointer null, the text stays empty.
RunResult run(const char *command, Recorder *recorder = nullptr) {
    char *output = nullptr;
    uint32_t length = 0;
    RunResult result;
    result.exitCode = kivProcessRunWide(command, &output, &length, nullptr,
                                        recorder ? Recorder::callback : nullptr, recorder);
    if (output) {
        // Copied by length, so a zero byte in the child's output does not cut it short.
        result.output.assign(output, length);
        KIV_FREE(output);
    }
    return result;
}

} // namespace

TEST(Process, EventsOfAChildInOrderWithItsOutput) {
    // The child's second of real sleep is 20 seconds of clock time: the
    // collected output is reported every 6 clock seconds, status every second.
    kivtest::FastClock clock(20);
    Recorder recorder;
    const char *command = "sh -c 'echo a; sleep 1; echo b'";
    // Read from the same clock that paces the reports, so the upper limits below grow with the
    // time the run really took.
    uint64_t started = kivClockMonoMs();
    RunResult result = run(command, &recorder);
    // However long the child took to start and run on a busy machine.
    uint64_t tookMs = kivClockMonoMs() - started;
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "\nExecution command: 'sh -c 'echo a; sleep 1; echo b''\n\na\nb\n");

    std::vector<Event> others, outputs;
    // Output reports come as often as the clock allows, while the other events have a fixed order.
    // Separating them lets the order be compared exactly.
    for (const Event &e : recorder.events)
        (e.event == KIV_PROCESS_EVENT_OUTPUT ? outputs : others).push_back(e);
    std::vector<int> order;
    for (const Event &e : others)
        order.push_back(e.event);
    // An ASSERT, because the lines below index the first four entries.
    ASSERT_EQ(order,
              (std::vector<int>{KIV_PROCESS_EVENT_STARTED, KIV_PROCESS_EVENT_COMMAND, KIV_PROCESS_EVENT_CHUNK,
                                KIV_PROCESS_EVENT_CHUNK, KIV_PROCESS_EVENT_RELEASED}));
    uint32_t child = others[0].processId;
    EXPECT_NE(child, 0u);
    for (const Event &e : recorder.events)
        EXPECT_EQ(e.processId, child) << e.event;
    EXPECT_EQ(others[1].text, command);
    EXPECT_EQ(others[2].text, "a\n");
    EXPECT_EQ(others[3].text, "b\n");

    // Periodic reports while the child sleeps, then the whole output once more just before the release.
    EXPECT_GE(outputs.size(), 2u);
    // One report per 6 clock seconds and a margin of two: a run of 20 clock seconds allows 20000 /
    // 6000 + 2 = 5.
    EXPECT_LE(outputs.size(), tookMs / 6000 + 2);
    ASSERT_GE(recorder.events.size(), 2u);
    // The release is the last event, so the final report of the output is the one before it.
    const Event &last = recorder.events[recorder.events.size() - 2];
    EXPECT_EQ(last.event, KIV_PROCESS_EVENT_OUTPUT);
    EXPECT_EQ(last.text, result.output);
    // The first periodic report falls into the child's sleep: it has "a" but not yet "b".
    EXPECT_EQ(outputs.front().text, "\nExecution command: 'sh -c 'echo a; sleep 1; echo b''\n\na\n");

    // Twenty clock seconds would give about twenty samples. The low bound leaves room for a busy
    // machine, and the upper one is 22 for that time.
    EXPECT_GE(recorder.statusIds, 5u);
    EXPECT_LE(recorder.statusIds, tookMs / 1000 + 2);
    EXPECT_FALSE(recorder.statusBad);
    // After the run has returned, the child's id must no longer exist, so the child has been
    // waited for and not left as a zombie.
    EXPECT_EQ(kivProcessIdExists(child), 0);
}

TEST(Process, ExitCodesAndOutputWithoutACallback) {
    struct Case {
        const char *command;
        int exitCode;
        const char *output;
    };
    // Standard error is collected together with standard output. A child ended by a signal reports
    // 128 plus its number, so signal 9 gives 137.
    const Case cases[] = {
        {"true", 0, "\nExecution command: 'true'\n\n"},
        {"sh -c 'exit 3'", 3, "\nExecution command: 'sh -c 'exit 3''\n\n"},
        {"sh -c \"echo out; echo err >&2\"", 0,
         "\nExecution command: 'sh -c \"echo out; echo err >&2\"'\n\nout\nerr\n"},
        // Removed before the split: the line breaks never reach the child.
        {"printf '%s|' one\r\ntwo\n", 0, "\nExecution command: 'printf '%s|' onetwo'\n\nonetwo|"},
        // No command interpreter: its characters are plain arguments.
        {"echo $HOME; touch x && rm -rf y", 0,
         "\nExecution command: 'echo $HOME; touch x && rm -rf y'\n\n"
         "$HOME; touch x && rm -rf y\n"},
        {"sh -c 'kill -9 $$'", 137, "\nExecution command: 'sh -c 'kill -9 $$''\n\n"},
    };
    for (const Case &c : cases) {
        RunResult result = run(c.command);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.command;
        EXPECT_EQ(result.output, c.output) << c.command;
    }
    // The output pointers may be null, in which case only the exit code comes back; a null command
    // gives -1.
    EXPECT_EQ(kivProcessRunWide("true", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(kivProcessRunWide(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(Process, ArgumentVectorsReachTheChildUnsplit) {
    struct Case {
        std::vector<const char *> arguments;
        int exitCode;
        const char *output;
    };
    // The header joins the arguments with single blanks and adds no quotes, so the empty last
    // argument shows only as a blank before the closing quote. The child prints it as nothing
    // between two bars.
    const Case cases[] = {
        // Blanks, quotes and backslashes stay inside their argument.
        {{"printf", "%s|", "a b", "say \"hi\"", "C:\\dir\\", "'q'", ""},
         0,
         "\nExecution command: 'printf %s| a b say \"hi\" C:\\dir\\ 'q' '\n\na b|say \"hi\"|C:\\dir\\|'q'||"},
        {{"sh", "-c", "exit 4"}, 4, "\nExecution command: 'sh -c exit 4'\n\n"},
        {{"no-such-program-kiv"}, -1, ""},
        {{"echo", "\xff\xfe"}, -1, ""}, // not UTF-8: nothing starts
    };
    for (const Case &c : cases) {
        std::vector<const char *> argv = c.arguments;
        // The call finds the end of the vector by a null pointer, which the table rows leave out.
        argv.push_back(nullptr);
        char *output = nullptr;
        uint32_t length = 0;
        // A failed start prints its message to standard output; capturing keeps it out of the test
        // log.
        CaptureStdout();
        EXPECT_EQ(kivProcessRunArgs(argv.data(), &output, &length), c.exitCode) << argv[0];
        GetCapturedStdout();
        EXPECT_EQ(std::string(output ? output : "", length), c.output) << argv[0];
        if (output) KIV_FREE(output);
    }
    // A vector without a program name is refused like a null one.
    const char *none[] = {nullptr};
    EXPECT_EQ(kivProcessRunArgs(none, nullptr, nullptr), -1);
    EXPECT_EQ(kivProcessRunArgs(nullptr, nullptr, nullptr), -1);
}

// Environment values reach the child alone (replacing the parent's of the
// same name), never the command header; the input text is read to its end.
TEST(Process, ArgumentVectorWithEnvironmentAndInput) {
    // One name is left to be inherited and the other is overridden, so both rules can be seen in a
    // single run.
    setenv("KIV_PROCESS_TEST_KEEP", "parent", 1);
    setenv("KIV_PROCESS_TEST_VALUE", "parent", 1);
    const char *argv[] = {
        "sh", "-c", "printf '%s|%s|' \"$KIV_PROCESS_TEST_KEEP\" \"$KIV_PROCESS_TEST_VALUE\"; cat", nullptr};
    const char *environment[] = {"KIV_PROCESS_TEST_VALUE=secret value", nullptr};
    char *output = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(
        kivProcessRunArgsEnv(argv, environment, "line one\nline two", &output, &length, nullptr, nullptr), 0);
    std::string text(output ? output : "", length);
    if (output) KIV_FREE(output);
    EXPECT_NE(text.find("parent|secret value|line one\nline two"), std::string::npos) << text;
    // The first and the last position are equal only if the text occurs once. A second occurrence
    // would mean that the header had shown the value.
    EXPECT_EQ(text.find("secret value"), text.rfind("secret value"))
        << "only the child's own output shows it";
    EXPECT_STREQ(getenv("KIV_PROCESS_TEST_VALUE"), "parent");

    const char *cat[] = {"cat", nullptr};
    const char *badValue[] = {"NO_EQUALS_SIGN", nullptr};
    CaptureStdout();
    EXPECT_EQ(kivProcessRunArgsEnv(cat, badValue, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    // 0x10001 is 65,537 bytes, one more than 64 KiB, and is refused before anything runs. So is an
    // environment entry without an equals sign.
    EXPECT_EQ(kivProcessRunArgsEnv(cat, nullptr, std::string(0x10001, 'x').c_str(), nullptr, nullptr, nullptr,
                                   nullptr),
              -1);
    GetCapturedStdout();
    // cat reads until its input ends, so an input left open would keep this call waiting.
    EXPECT_EQ(kivProcessRunArgsEnv(cat, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0)
        << "no input: the end of input at once";
    unsetenv("KIV_PROCESS_TEST_KEEP");
    unsetenv("KIV_PROCESS_TEST_VALUE");
}

TEST(Process, CommandThatCannotStartGivesEventsTwoAndThreeOnly) {
    struct Case {
        const char *command;
        const char *message;
    };
    // The numbers are Linux error codes: 2 for a program that is not found, 22 for a line that
    // cannot be split, such as an open quote or only blanks, and 84 for bytes that are not UTF-8.
    const Case cases[] = {
        {"no-such-program-kiv 1",
         "ProcessStart: APPLICATION launch FAILURE !! Error 2(0x2) Command: 'no-such-program-kiv 1'\n"},
        {"echo 'open", "ProcessStart: APPLICATION launch FAILURE !! Error 22(0x16) Command: 'echo 'open'\n"},
        {"  ", "ProcessStart: APPLICATION launch FAILURE !! Error 22(0x16) Command: '  '\n"},
        {"echo \xff\xfe",
         "ProcessStart: APPLICATION launch FAILURE !! Error 84(0x54) Command: 'echo \xff\xfe'\n"},
    };
    for (const Case &c : cases) {
        Recorder recorder;
        CaptureStdout();
        RunResult result = run(c.command, &recorder);
        EXPECT_EQ(GetCapturedStdout(), c.message);
        EXPECT_EQ(result.exitCode, -1) << c.command;
        EXPECT_EQ(result.output, "");
        // There is no started or command event, but the release still comes, so a callback can
        // free its state there even when nothing ran. No process exists, hence the id 0.
        EXPECT_EQ(recorder.order(),
                  (std::vector<int>{KIV_PROCESS_EVENT_START_FAILED, KIV_PROCESS_EVENT_RELEASED}));
        EXPECT_EQ(recorder.events[0].processId, 0u);
    }
}

TEST(Process, CommandLineSplitting) {
    struct Case {
        const char *line;
        std::vector<std::string> arguments;
    };
    // Quoted and bare pieces that touch form one argument, so a"b c"d becomes "ab cd". Within
    // double quotes a backslash escapes a quote or another backslash and otherwise stays, so
    // "C:\dir\\" ends in a single one. Empty quotes still count as an argument.
    const Case cases[] = {
        {"tool -a  b\tc", {"tool", "-a", "b", "c"}},
        {"\"/opt/my tools/run\" --out \"/tmp/a b\"", {"/opt/my tools/run", "--out", "/tmp/a b"}},
        {"sh -c 'echo \"x\"; exit 1'", {"sh", "-c", "echo \"x\"; exit 1"}},
        {"a\"b c\"d 'e f'g", {"ab cd", "e fg"}},
        {"p \"say \\\"hi\\\"\" \"C:\\dir\\\\\"", {"p", "say \"hi\"", "C:\\dir\\"}},
        {"p \"\" ''", {"p", "", ""}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> arguments;
        EXPECT_TRUE(platform::commandLineSplit(c.line, arguments)) << c.line;
        EXPECT_EQ(arguments, c.arguments) << c.line;
    }
    std::vector<std::string> arguments;
    // The cast gives the list one element type; a bare nullptr among string literals could not be
    // deduced.
    for (const char *bad : {"", " \t", "a \"b", "a 'b", static_cast<const char *>(nullptr)})
        EXPECT_FALSE(platform::commandLineSplit(bad, arguments)) << (bad ? bad : "null");
}

namespace {

// Ends the whole tree from the callback as soon as the child reports its grandchild.
struct TreeKiller {
    std::mutex mutex;
    uint32_t grandchild = 0;
    static int callback(int event, uint32_t processId, void *data, void *user) {
        auto *self = static_cast<TreeKiller *>(user);
        if (event != KIV_PROCESS_EVENT_CHUNK) return 0;
        std::lock_guard<std::mutex> guard(self->mutex);
        // The chunk is the number the shell echoed and a newline, at which strtoul stops. It is
        // stored before the kill so that the test can follow this process afterwards.
        self->grandchild = static_cast<uint32_t>(strtoul(static_cast<const char *>(data), nullptr, 10));
        // Called from inside the callback while the run is still in progress, so the library has
        // to allow a kill at this point without waiting for itself.
        kivProcessKillWithTree(processId);
        return 0;
    }
};

} // namespace

TEST(Process, TreeEndedAsAWhole) {
    TreeKiller killer;
    uint64_t started = kivClockMonoMs();
    // The shell starts a sleep in the background, prints its id and waits, which makes the sleep a
    // grandchild of this process.
    int exitCode = kivProcessRunWide("sh -c 'sleep 30 & echo $!; wait'", nullptr, nullptr, nullptr,
                                     TreeKiller::callback, &killer);
    EXPECT_EQ(exitCode, 137);
    // Far below the 30 seconds of the sleep, so the run cannot have waited for it to finish by
    // itself.
    EXPECT_LT(kivClockMonoMs() - started, 10000u);
    ASSERT_NE(killer.grandchild, 0u);
    bool gone = false;
    // Once the shell is gone, the grandchild is collected by another process, and its id may stay
    // visible for a moment. The loop allows about 5 seconds in steps of 10 ms.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = !kivProcessIdExists(killer.grandchild);
        if (!gone) kivSleepMs(10);
    }
    EXPECT_TRUE(gone);
}

TEST(Process, IdsAndChildKills) {
    EXPECT_EQ(kivProcessIdExists(0), 0);
    EXPECT_EQ(kivProcessIdExists(kivProcessId()), 1);
    // In POSIX calls an id of 0 can mean the caller's own process group, so it has to be turned
    // away here and not passed on.
    EXPECT_EQ(kivProcessKillChildren(0), 0);
    EXPECT_EQ(kivProcessFree(nullptr), 1);
}

TEST(Process, LargeOutputIsCollectedWhole) {
    std::string expected = "\nExecution command: 'seq 1 400000'\n\n";
    // About 2.7 million bytes, much more than a pipe holds, so the child would block for good if
    // its output were read only after it had ended.
    for (int i = 1; i <= 400000; ++i)
        expected += std::to_string(i) + "\n";
    RunResult result = run("seq 1 400000");
    EXPECT_EQ(result.exitCode, 0);
    // The sizes are compared first, which gives a short message; the full comparison then reports
    // no more than true or false.
    EXPECT_EQ(result.output.size(), expected.size());
    EXPECT_TRUE(result.output == expected);
}

// A run with a limit prints both streams, or standard output alone on request.
TEST(Process, RunWithinTakesStandardErrorOnlyWhenAsked) {
    const std::vector<std::string> arguments{"sh", "-c", "echo err >&2; echo out; echo err2 >&2"};
    const struct {
        bool outputOnly;
        const char *printed;
    } cases[] = {{false, "err\nout\nerr2\n"}, {true, "out\n"}};
    for (const auto &c : cases) {
        std::string printed;
        // Starts as true so that the check below proves the call cleared it: the child finished by
        // itself within its 60 seconds.
        bool ended = true;
        EXPECT_EQ(kivProcessRunArgsWithin(arguments, 60000, nullptr, &printed, &ended, c.outputOnly), 0);
        EXPECT_FALSE(ended);
        // Together, the two streams keep the order in which the child wrote them; with standard
        // output alone, both error lines are left out.
        EXPECT_EQ(printed, c.printed) << c.outputOnly;
    }
}

// A run with a limit hands the child the extra environment values, over this process's own.
TEST(Process, RunWithinGivesTheChildItsEnvironment) {
    // One of the two names passed below already exists in this process with another value, so it
    // shows replacement, while the other shows a plain addition.
    setenv("KIV_RUN_WITHIN_B", "parent", 1);
    std::string printed;
    EXPECT_EQ(kivProcessRunArgsWithin({"sh", "-c", "echo \"$KIV_RUN_WITHIN_A/$KIV_RUN_WITHIN_B\""}, 60000,
                                      nullptr, &printed, nullptr, false,
                                      {"KIV_RUN_WITHIN_A=a", "KIV_RUN_WITHIN_B=b"}),
              0);
    unsetenv("KIV_RUN_WITHIN_B");
    EXPECT_EQ(printed, "a/b\n");
}

// A run cancelled before it starts never starts its child.
TEST(Process, RunWithinCancelledBeforeTheStartRunsNothing) {
    kivtest::TempDir folder;
    const std::string mark = folder.file("ran");
    const std::atomic<bool> cancel{true};
    // Filled beforehand, as is the flag below, to show that a run which never starts still resets
    // both results.
    std::string printed = "left over";
    bool ended = true;
    EXPECT_EQ(kivProcessRunArgsWithin({"touch", mark}, 60000, &cancel, &printed, &ended), -1);
    // The file is the proof: touch would have created it had the child run even briefly.
    EXPECT_FALSE(kivtest::exists(mark));
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(ended);
}

// A test child that hangs: it prints a line, marks its start in the file
// KIV_HANG_MARK names, and waits until it is ended.
TEST(ProcessChild, HangsAfterItsFirstLine) {
    // Without this skip an ordinary run of the whole suite would stop here for good.
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    std::printf("child started\n");
    // Output to a pipe is buffered, and a killed process does not flush it, so the line would be
    // lost. It also has to go out before the mark appears, because the parent acts on the mark.
    std::fflush(stdout);
    kivtest::writeFile(getenv("KIV_HANG_MARK"), "started");
    // pause returns after a handled signal, so it is called again; only ending the process leaves
    // this loop.
    for (;;)
        pause();
}

// A test run in a child with a bound: once the clock passes it, the child is
// ended and the parent fails with what the child printed.
TEST(Process, AChildTestPastItsBoundIsEndedAndFailsWithItsOutput) {
    kivtest::TempDir folder;
    const std::string mark = folder.file("started");
    kivtest::ManualClock clock;
    // Atomic because the two threads share it while both run. The plain variables next to it are
    // written by the second thread and read only after the join.
    std::atomic<bool> returned{false};
    bool passed = true;
    std::string out;
    // The call blocks until the child has ended, and the child ends only when the clock moves, so
    // it needs a thread of its own while this one moves the clock.
    std::thread parent([&] {
        passed = kivtest::runTestInChild("ProcessChild.HangsAfterItsFirstLine", {"KIV_HANG_MARK=" + mark},
                                         &out, 5000);
        returned = true;
    });
    // Waits for the mark before the clock is touched; moved earlier, it could end the child before
    // its line was printed.
    const bool started = kivtest::eventually([&] { return kivtest::exists(mark); }, 30000);
    // The clock moved past the bound ends it.
    EXPECT_TRUE(kivtest::eventually(
        [&] {
            // Each look moves the clock on by one second, so the bound of 5,000 ms is passed after
            // a handful of looks and not by real waiting.
            clock.advance(1000);
            return returned.load();
        },
        30000));
    // Comes before the checks because a thread that is still joinable at its destruction ends the
    // whole program, and because the results may be read only from here on.
    parent.join();
    EXPECT_TRUE(started);
    EXPECT_FALSE(passed);
    EXPECT_NE(out.find("child started"), std::string::npos) << out;
    EXPECT_NE(out.find("was ended"), std::string::npos) << out;
}
