// The crash handlers: a child process that installs them and then fails
// leaves its report in the given folder, starts the notice program and still
// ends by its signal.
#include "shell/appStart.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <execinfo.h>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

void failWith(int signal) {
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

} // namespace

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
    // What a handler may not do inside a failed process is done here first.
    void *frame[1];
    backtrace(frame, 1);
    tzset();
    for (const Case &c : cases) {
        TempDir dir;
        const std::string notice = dir.file("notice");
        const std::string started = dir.file("notice-started");
        kivtest::writeFile(notice, "#!/bin/sh\necho started > '" + started + "'\n");
        ASSERT_EQ(chmod(notice.c_str(), 0700), 0);
        const std::string reports = dir.file("reports");
        fs::create_directories(reports);

        const time_t before = time(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            installCrashHandlerAt(reports.c_str(), notice.c_str());
            failWith(c.signal);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const time_t after = time(nullptr);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.line << status;

        const std::vector<std::string> names = kivtest::folderNames(reports);
        ASSERT_EQ(names.size(), 1u) << c.line;
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(names[0], parts, std::regex("CrashDump_(\\d{8}_\\d{6})\\.dmp")))
            << names[0];
        // Named in the second the child failed, between the fork and its end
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
        EXPECT_NE(report.find("app_tests", trace), std::string::npos) << "frames name the program";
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
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        installCrashHandlerAt(dir.file("missing").c_str(), notice.c_str());
        raise(SIGSEGV);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    EXPECT_TRUE(kivtest::eventually([&] { return kivtest::readFile(started) == "started\n"; }));
    EXPECT_FALSE(fs::exists(dir.file("missing")));
}
