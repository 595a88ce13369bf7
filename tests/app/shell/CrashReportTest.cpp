// The crash handlers: a child process that installs them and then fails
// leaves its report in the given folder, starts the notice program and still
// ends by its signal. The child is a fresh run of this test program, never a
// bare fork: a fork of a process whose other threads hold the allocator's
// lock hangs at the child's first allocation.
#include "shell/appStart.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestChild.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using kivtest::TempDir;

namespace {

// "yyyyMMdd_HHmmss" of a local time.
std::string stamp(time_t when) {
    tm local{};
    localtime_r(&when, &local);
    char text[32];
    strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    return text;
}

void failWith(int signal, bool raised) {
    if (raised) raise(signal);
    switch (signal) {
    case SIGSEGV:
        *reinterpret_cast<volatile int *>(uintptr_t(16)) = 1;
        break;
    case SIGABRT:
        abort();
    default:
        raise(signal);
    }
}

// Starts CrashReportChild.InstallsTheHandlersAndFails: a run of this program
// under its real name (the report's frames name the program by it); its
// process id, or 0.
pid_t startFailingChild(const std::string &reports, const std::string &notice, int signal, bool raised) {
    const std::vector<std::string> environment = kivtest::testChildEnvironment({
        "KIV_CRASH_REPORTS=" + reports,
        "KIV_CRASH_NOTICE=" + notice,
        "KIV_CRASH_SIGNAL=" + std::to_string(signal),
        std::string("KIV_CRASH_RAISED=") + (raised ? "1" : "0"),
    });
    return kivtest::startProgram({fs::read_symlink("/proc/self/exe").string(),
                                  "--gtest_filter=CrashReportChild.InstallsTheHandlersAndFails"},
                                 environment);
}

} // namespace

// The child of the tests below: installs the handlers with the folder and
// notice program its environment names, then fails by the signal it names,
// by the failing act itself or, with KIV_CRASH_RAISED=1, by raising it.
TEST(CrashReportChild, InstallsTheHandlersAndFails) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    const char *reports = getenv("KIV_CRASH_REPORTS");
    const char *notice = getenv("KIV_CRASH_NOTICE");
    const char *number = getenv("KIV_CRASH_SIGNAL");
    const char *raised = getenv("KIV_CRASH_RAISED");
    ASSERT_TRUE(reports && notice && number && raised);
    installCrashHandlerAt(reports, notice);
    failWith(atoi(number), std::string(raised) == "1");
    FAIL() << "still running after signal " << number;
}

TEST(CrashReport, AFailedProcessLeavesItsReportAndStartsTheNotice) {
    struct Case {
        int signal;
        const char *line; // the report's signal line
    };
    const Case cases[] = {
        {SIGSEGV, "signal: 11 (SIGSEGV)\naddress: 0x10\n"},
        {SIGBUS, "signal: 7 (SIGBUS)\nsent by process: "},
        {SIGILL, "signal: 4 (SIGILL)\n"},
        {SIGFPE, "signal: 8 (SIGFPE)\n"},
        {SIGABRT, "signal: 6 (SIGABRT)\n"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::string notice = dir.file("notice");
        const std::string started = dir.file("notice-started");
        kivtest::writeFile(notice, "#!/bin/sh\necho started > '" + started + "'\n");
        ASSERT_EQ(chmod(notice.c_str(), 0700), 0);
        const std::string reports = dir.file("reports");
        fs::create_directories(reports);

        const time_t before = time(nullptr);
        const pid_t child = startFailingChild(reports, notice, c.signal, false);
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const time_t after = time(nullptr);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.line << status;

        const std::vector<std::string> names = kivtest::folderNames(reports);
        ASSERT_EQ(names.size(), 1u) << c.line;
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(names[0], parts, std::regex("CrashDump_(\\d{8}_\\d{6})\\.dmp")))
            << names[0];
        // Named in the second the child failed, between its start and its end
        // (more than a second apart on a loaded machine).
        bool within = false;
        for (time_t second = before; second <= after; ++second)
            within = within || parts[1] == stamp(second);
        EXPECT_TRUE(within) << names[0];
        const std::string report = kivtest::readFile(reports + "/" + names[0]);
        EXPECT_EQ(report.rfind(std::string("Vantorel crash report\n") + c.line, 0), 0u)
            << report.substr(0, 200);
        const size_t trace = report.find("\n\nbacktrace:\n");
        const size_t map = report.find("\nmemory map:\n");
        ASSERT_TRUE(trace != std::string::npos && map != std::string::npos && trace < map) << c.line;
        EXPECT_NE(report.substr(trace, map - trace).find("app_tests"), std::string::npos)
            << "frames name the program";
        EXPECT_NE(report.find("[stack]", map), std::string::npos) << "the memory map is whole";

        EXPECT_TRUE(kivtest::eventually([&] { return kivtest::readFile(started) == "started\n"; })) << c.line;
    }
}

TEST(CrashReport, AnUnwritableFolderStillStartsTheNotice) {
    TempDir dir;
    const std::string notice = dir.file("notice");
    const std::string started = dir.file("notice-started");
    kivtest::writeFile(notice, "#!/bin/sh\necho started > '" + started + "'\n");
    ASSERT_EQ(chmod(notice.c_str(), 0700), 0);
    const pid_t child = startFailingChild(dir.file("missing"), notice, SIGSEGV, true);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    EXPECT_TRUE(kivtest::eventually([&] { return kivtest::readFile(started) == "started\n"; }));
    EXPECT_FALSE(fs::exists(dir.file("missing")));
}
