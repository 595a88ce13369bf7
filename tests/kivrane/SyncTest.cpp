#include "KivraneSync.h"
#include "KivraneText.h"
#include "FreedBytesWatch.h"
#include "TestChild.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <sstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Waits up to `ms` real milliseconds for one byte on a pipe; '\0' on time-out or end.
char readByte(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return '\0';
    char c = '\0';
    return read(fd, &c, 1) == 1 ? c : '\0';
}

// True when another open file description can take the lock right now.
bool lockFree(const std::string &path) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

std::string uniqueName() {
    return "test-" + kivRandomName(12);
}

// The variables that place the lock file. A test program run as a child
// sets its own run's (see TestSupport's run folder): the child is handed this
// process's as KIV_LOCK_<name>, "+value" or "-" for none, and puts them back.
const char *const kLockPlaces[] = {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "TEMP"};

// Starts GlobalMutexChild.TakesTheLock in a fresh run of this test program
// (never a bare fork: a fork taken while another thread holds the
// allocator's lock hangs at the child's first allocation). The child takes
// the lock `name` the way `how` says, with this process's lock places (its
// own config folder when `configHome` is given), and writes its report to
// report[1], which only it keeps open; its process id, or 0.
pid_t startLockChild(const char *how, const std::string &name, int report[2],
                     const char *configHome = nullptr) {
    fcntl(report[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> environment = {std::string("KIV_LOCK_HOW=") + how, "KIV_LOCK_NAME=" + name,
                                            "KIV_LOCK_REPORT=" + std::to_string(report[1])};
    for (const char *place : kLockPlaces) {
        const char *value = strcmp(place, "XDG_CONFIG_HOME") == 0 && configHome ? configHome : getenv(place);
        environment.push_back(std::string("KIV_LOCK_") + place + "=" +
                              (value ? std::string("+") + value : "-"));
    }
    const pid_t child = kivtest::startTestInChild("GlobalMutexChild.TakesTheLock", environment);
    close(report[1]);
    return child;
}

// Digits where `pattern` has '9', the same character elsewhere.
bool hasShape(const std::string &text, const std::string &pattern) {
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == '9' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i])
            return false;
    }
    return true;
}

// The text with each line's time stamp ("YYYY-MM-DD hh:mm:ss : ") left out.
std::string unstamped(const std::string &text) {
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out += (hasShape(line.substr(0, 22), "9999-99-99 99:99:99 : ") ? line.substr(22) : line) + "\n";
    return out;
}

} // namespace

// The child of the tests below, ended by _exit as soon as its report is
// written (its exit code tells what failed). KIV_LOCK_HOW: "wait" reports
// 'W', then takes the lock, waiting for it, and reports 'A' (or 'F'); "hold" takes it, reports
// 'H' (or 'F') and holds it until killed; "asNobody" becomes the user
// "nobody", tries the lock once and reports the lock file's path ("" when
// refused).
TEST(GlobalMutexChild, TakesTheLock) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    const char *how = getenv("KIV_LOCK_HOW");
    const char *name = getenv("KIV_LOCK_NAME");
    const char *reportFd = getenv("KIV_LOCK_REPORT");
    ASSERT_TRUE(how && name && reportFd);
    const int report = atoi(reportFd);
    for (const char *place : kLockPlaces) {
        const char *value = getenv((std::string("KIV_LOCK_") + place).c_str());
        ASSERT_TRUE(value && (*value == '+' || *value == '-')) << place;
        if (*value == '+')
            setenv(place, value + 1, 1);
        else
            unsetenv(place);
    }
    if (strcmp(how, "wait") == 0) {
        kivGlobalMutex theirs(name);
        if (write(report, "W", 1) != 1) _exit(1);
        const bool ok = theirs.acquire();
        const char c = ok ? 'A' : 'F';
        _exit(write(report, &c, 1) == 1 && ok ? 0 : 1);
    }
    if (strcmp(how, "hold") == 0) {
        kivGlobalMutex theirs(name);
        const char c = theirs.acquire() ? 'H' : 'F';
        if (write(report, &c, 1) != 1) _exit(1);
        for (;;)
            pause(); // holds the lock until killed
    }
    if (strcmp(how, "asNobody") == 0) {
        const passwd *nobody = getpwnam("nobody");
        if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
        kivGlobalMutex theirs(name);
        const std::string path = theirs.tryAcquire() ? theirs.path() : "";
        _exit(write(report, path.data(), path.size()) == ssize_t(path.size()) ? 0 : 11);
    }
    FAIL() << "no such way to take the lock: " << how;
}

TEST(GlobalMutex, ExcludesSecondProcess) {
    kivGlobalMutex mine(uniqueName());
    ASSERT_TRUE(mine.acquire());
    EXPECT_TRUE(mine.held());
    EXPECT_EQ(mine.path().rfind(getenv("XDG_RUNTIME_DIR"), 0), 0u);

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = startLockChild("wait", mine.name(), report);
    ASSERT_GT(child, 0);

    EXPECT_EQ(readByte(report[0], 10000), 'W') << "the second process started";
    EXPECT_EQ(readByte(report[0], 200), '\0') << "the second process took a held lock";
    mine.release();
    EXPECT_FALSE(mine.held());
    EXPECT_EQ(readByte(report[0], 10000), 'A');
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(report[0]);
}

TEST(GlobalMutex, CrashedHolderDoesNotLockOthersOut) {
    const std::string name = uniqueName();
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = startLockChild("hold", name, report);
    ASSERT_GT(child, 0);
    char held = readByte(report[0], 10000);
    kivGlobalMutex mine(name);
    bool heldByChild = !lockFree(mine.path());
    kill(child, SIGKILL); // the holder dies without releasing anything
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(held, 'H');
    EXPECT_TRUE(heldByChild);
    ASSERT_TRUE(lockFree(mine.path()));
    EXPECT_TRUE(mine.acquire());
    close(report[0]);
}

// Two users of one machine without XDG_RUNTIME_DIR, "nobody" in a child
// and root here: each takes its own lock of the same name, also when the
// other planted the names first (the former shared lock file, and the user's
// folder in the shared temporary folder, owned by the other user).
TEST(GlobalMutex, EachUserWithoutRuntimeFolderHasItsOwnLock) {
    const passwd *nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root to act as another user";
    kivtest::TempDir shared, nobodyConfig, rootConfig;
    // Every user may enter the fixture (its folders are put back as they
    // were); the shared folder is written by all, as /tmp is.
    std::vector<std::pair<std::string, mode_t>> opened;
    for (std::string folder = shared.path(); !folder.empty(); folder = folder.substr(0, folder.rfind('/'))) {
        struct stat status;
        ASSERT_EQ(stat(folder.c_str(), &status), 0);
        opened.push_back({folder, status.st_mode & 07777});
        chmod(folder.c_str(), (status.st_mode & 07777) | 0111);
    }
    ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
    ASSERT_EQ(chown(nobodyConfig.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    kivtest::ScopedEnv temp("TEMP", shared.path().c_str());
    kivtest::ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    const std::string name = uniqueName();

    // Takes the lock as "nobody"; the lock file's path, or "" when refused.
    const auto lockAsNobody = [&]() -> std::string {
        int report[2];
        if (pipe(report) != 0) return "no pipe";
        const pid_t child = startLockChild("asNobody", name, report, nobodyConfig.path().c_str());
        if (child <= 0) {
            close(report[0]);
            return "no child";
        }
        std::string path;
        char buffer[512];
        for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;)
            path.append(buffer, size_t(got));
        close(report[0]);
        int status = -1;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? path : "child failed";
    };

    {
        SCOPED_TRACE("nothing planted: root holds its lock, nobody takes its own");
        kivGlobalMutex mine(name);
        ASSERT_TRUE(mine.tryAcquire());
        const std::string theirs = lockAsNobody();
        EXPECT_NE(theirs, "");
        EXPECT_NE(theirs, mine.path());
        EXPECT_TRUE(mine.held());
        struct stat status;
        ASSERT_EQ(lstat(mine.path().substr(0, mine.path().rfind('/')).c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 0u);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
    }
    kivtest::ScopedEnv rootConfigHome("XDG_CONFIG_HOME", rootConfig.path().c_str());
    for (const char *entry : {"kivrane-0", "kivrane-65534"})
        fs::remove_all(shared.file(entry));
    {
        SCOPED_TRACE("root planted nobody's names first");
        const std::string uidFolder = shared.file("kivrane-" + std::to_string(nobody->pw_uid));
        ASSERT_EQ(mkdir(uidFolder.c_str(), 0777), 0);
        chmod(uidFolder.c_str(), 0777);
        kivtest::writeFile(shared.file("kivrane-global-" + name + ".lock"), "");
        const std::string theirs = lockAsNobody();
        EXPECT_EQ(theirs.rfind(nobodyConfig.path() + "/", 0), 0u) << theirs;
        fs::remove_all(uidFolder);
        fs::remove(shared.file("kivrane-global-" + name + ".lock"));
    }
    {
        SCOPED_TRACE("nobody planted root's names first");
        const std::string uidFolder = shared.file("kivrane-0");
        const std::string oldLock = shared.file("kivrane-global-" + name + ".lock");
        ASSERT_EQ(mkdir(uidFolder.c_str(), 0777), 0);
        ASSERT_EQ(mkdir(oldLock.c_str(), 0777), 0);
        ASSERT_EQ(chown(uidFolder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(chown(oldLock.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        kivGlobalMutex mine(name);
        EXPECT_TRUE(mine.tryAcquire());
        EXPECT_EQ(mine.path().rfind(rootConfig.path() + "/", 0), 0u) << mine.path();
    }
    for (auto it = opened.rbegin(); it != opened.rend(); ++it)
        chmod(it->first.c_str(), it->second);
}

TEST(GlobalMutex, SecondObjectWaitsForRelease) {
    const std::string name = uniqueName();
    kivGlobalMutex first(name);
    ASSERT_TRUE(first.acquire());
    EXPECT_TRUE(first.acquire()); // already held by this object

    std::atomic<bool> taken{false};
    std::thread other([&] {
        kivGlobalMutex second(name);
        taken = second.acquire();
        second.release();
        second.release(); // harmless
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(taken);
    first.release();
    other.join();
    EXPECT_TRUE(taken);
}

TEST(GlobalMutex, TryAcquireNeverWaits) {
    const std::string name = uniqueName();
    kivGlobalMutex first(name);
    ASSERT_TRUE(first.tryAcquire());
    EXPECT_TRUE(first.tryAcquire()); // already held by this object
    {
        testing::internal::CaptureStderr();
        kivGlobalMutex second(name);
        EXPECT_FALSE(second.tryAcquire());
        EXPECT_FALSE(second.held());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // a held lock is no failure
    }
    first.release();
    kivGlobalMutex third(name);
    EXPECT_TRUE(third.tryAcquire());
}

TEST(GlobalMutex, BadNameReportsFailure) {
    for (const char *name : {"", "../escape", "a/b"}) {
        testing::internal::CaptureStderr();
        kivGlobalMutex m(name);
        EXPECT_FALSE(m.acquire()) << name;
        EXPECT_FALSE(m.tryAcquire()) << name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "CreateMutex failed: " + std::to_string(EINVAL) +
                      "\nCreateMutex failed: " + std::to_string(EINVAL) + "\n");
    }
}

TEST(LineLog, LinesAndLevels) {
    kivLineLog log;
    EXPECT_EQ(log.text(), "");
    const std::pair<int, const char *> levels[] = {
        {0, "Info"}, {1, "Warning"}, {2, "Error"}, {7, "Unknown"}, {-1, "Unknown"}};
    for (const auto &l : levels) {
        log.init();
        log.add(l.first, "msg %d", l.first);
        std::string text = log.text();
        const std::string stamp = "[9999-99-99 99:99:99.999] ";
        ASSERT_TRUE(hasShape(text.substr(0, stamp.size()), stamp)) << text;
        EXPECT_EQ(text.substr(stamp.size()),
                  std::string("[") + l.second + "] msg " + std::to_string(l.first));
    }

    log.init();
    log.add(0, "a");
    log.add(0, "b");
    std::string text = log.text();
    size_t nl = text.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(text[nl - 1], 'a');
    EXPECT_EQ(text.back(), 'b');
    EXPECT_EQ(text.find('\n', nl + 1), std::string::npos);

    log.init();
    log.add(0, "%s", std::string(5000, 'x').c_str());
    text = log.text();
    EXPECT_EQ(text.size() - text.find("] x") - 2, 4095u);
}

TEST(StreamLog, CategoriesAndCounts) {
    kivStreamLog log;
    log.print("", "nothing\n");
    log.print(nullptr, "nothing\n");
    EXPECT_EQ(log.mainText(), "");

    log.print("Error", "first %d\n", 1);
    log.print("Hash", "Creating '%s' ....\n", "x");
    log.print("Error", "second\n");
    EXPECT_EQ(log.lineCount("Error"), 2);
    EXPECT_EQ(log.lineCount("Hash"), 1);
    EXPECT_EQ(log.lineCount("Upload"), 0);
    EXPECT_EQ(log.lineCount(""), 0);
    EXPECT_EQ(log.lineCount(nullptr), 0);

    std::istringstream main(log.mainText());
    std::vector<std::string> lines;
    for (std::string line; std::getline(main, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(hasShape(lines[1], "9999-99-99 99:99:99 : Hash : Creating 'x' ....")) << lines[1];
    EXPECT_NE(log.text("Error").find(" : Error : second\n"), std::string::npos);
    EXPECT_EQ(log.text("Upload"), "");

    // A last line without a line end counts too.
    log.print("Summary", "a\nb");
    EXPECT_EQ(log.lineCount("Summary"), 2);

    const std::string longMessage(3000, 'y');
    log.print("Long", "%s!\n", longMessage.c_str());
    EXPECT_NE(log.text("Long").find(longMessage + "!\n"), std::string::npos);
    EXPECT_NE(log.mainText().find(longMessage + "!\n"), std::string::npos);
}

// A buffer's lines reach the log as print would have written them, in order,
// and the buffer is left empty.
TEST(StreamLog, BufferedLinesAppendAsPrinted) {
    kivStreamLog printed, appended;
    kivStreamLogBuffer buffer;
    EXPECT_TRUE(buffer.empty());
    appended.append(buffer); // nothing
    buffer.print("", "nothing\n");
    buffer.print(nullptr, "nothing\n");
    EXPECT_TRUE(buffer.empty());
    const std::string longMessage(3000, 'y');
    struct Line {
        const char *name;
        std::string message;
    } lines[] = {{"Hash", "'a' Hash: 'X' Size: 1\n"},
                 {"Error", "'b' cannot be hashed\n"},
                 {"Hash", "Creating 'c' ....\n"},
                 {"Long", longMessage + "!\n"},
                 {"Summary", "a\nb"},
                 {"Hash", "'c' Hash: 'Y' Size: 2\n"}};
    for (const Line &line : lines) {
        printed.print(line.name, "%s", line.message.c_str());
        buffer.print(line.name, "%s", line.message.c_str());
    }
    EXPECT_FALSE(buffer.empty());
    appended.print("Hash", "before\n");
    appended.append(buffer);
    EXPECT_TRUE(buffer.empty());
    appended.append(buffer); // a second hand-over adds nothing

    // Time stamps aside (the two logs may straddle a second), the texts match.
    EXPECT_EQ(unstamped(appended.mainText()), "Hash : before\n" + unstamped(printed.mainText()));
    EXPECT_EQ(unstamped(appended.text("Hash")), "Hash : before\n" + unstamped(printed.text("Hash")));
    for (const char *name : {"Error", "Long", "Summary"}) {
        EXPECT_EQ(unstamped(appended.text(name)), unstamped(printed.text(name))) << name;
        EXPECT_EQ(appended.lineCount(name), printed.lineCount(name)) << name;
    }
    EXPECT_EQ(appended.lineCount("Hash"), 4);
}

// A buffer's lines carry the second they were written in and their own
// category, however long the runs of one category and one second are.
TEST(StreamLog, BufferedLinesFollowTheClockAndTheirCategory) {
    kivtest::ManualClock clock;
    kivStreamLog log;
    kivStreamLogBuffer buffer;
    // More lines a second than the buffer writes before it reads the clock
    // again, the second's first lines of another category than the last line.
    for (int second = 0; second < 2; ++second) {
        for (int i = 0; i < 70; ++i)
            buffer.write("Hash", {"h", std::to_string(second), "\n"});
        buffer.write("Error", {"e", std::to_string(second), "\n"});
        clock.advance(1000);
    }
    log.append(buffer);
    auto secondsOf = [](const std::string &text) {
        std::vector<time_t> seconds;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            tm local{};
            EXPECT_NE(strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &local), nullptr) << line;
            local.tm_isdst = -1;
            seconds.push_back(mktime(&local));
        }
        return seconds;
    };
    const std::vector<time_t> hashes = secondsOf(log.text("Hash"));
    ASSERT_EQ(hashes.size(), 140u);
    EXPECT_EQ(hashes.back(), hashes.front() + 1);
    const std::vector<time_t> errors = secondsOf(log.text("Error"));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], errors[0] + 1);
    EXPECT_EQ(unstamped(log.text("Error")), "Error : e0\nError : e1\n");
    EXPECT_EQ(unstamped(log.text("Hash")).substr(0, 10), "Hash : h0\n");
    EXPECT_EQ(log.lineCount("Hash"), 140);
}

// A line written from parts reads as the same text printed, in the main
// stream and in its category's, whatever the parts' sizes and count.
TEST(StreamLog, LinesWrittenFromPartsReadAsPrinted) {
    kivStreamLog printed, written;
    kivStreamLogBuffer buffer;
    buffer.write("", {"nothing\n"});
    buffer.write(nullptr, {"nothing\n"});
    EXPECT_TRUE(buffer.empty());
    auto both = [&](const char *name, std::initializer_list<std::string_view> parts) {
        std::string joined;
        for (std::string_view part : parts)
            joined += part;
        printed.print(name, "%s", joined.c_str());
        buffer.write(name, parts);
    };
    const std::string longPart(300, 'p'); // past the room print first makes for a message
    both("Hash", {"'", "folder/file 1.bin", "' Hash: '", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
                  "' Size: ", "4096", "\n"});
    both("Hash", {longPart, "\n"});
    both("Error", {"'x' cannot be hashed\n"});
    both("Hash", {"", "a", "", "\n"});
    both("Summary", {"no line end"});
    both("Hash", {});
    both("Hash", {"last\n"});
    written.append(buffer);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(unstamped(written.mainText()), unstamped(printed.mainText()));
    for (const char *name : {"Hash", "Error", "Summary"}) {
        EXPECT_EQ(unstamped(written.text(name)), unstamped(printed.text(name))) << name;
        EXPECT_EQ(written.lineCount(name), printed.lineCount(name)) << name;
    }
}

// Hand-overs of every size, past several pieces of the log (full ones
// packed, and later ones written in the blocks of those packed), keep their
// order and their lines; the buffer is left empty each time.
TEST(StreamLog, ManyLargeHandOversKeepOrder) {
    kivStreamLog log;
    kivStreamLogBuffer buffer;
    std::string expected;
    int64_t lines = 0;
    for (int round = 0; round < 80; ++round) {
        const int count = round % 3 == 0 ? 1 : 700 + round * 13; // tiny and large hand-overs
        for (int i = 0; i < count; ++i) {
            buffer.print("Hash", "round %d line %d %s\n", round, i, std::string(size_t(i % 90), 'z').c_str());
            expected += "round " + std::to_string(round) + " line " + std::to_string(i) + " " +
                        std::string(size_t(i % 90), 'z') + "\n";
        }
        lines += count;
        log.append(buffer);
        EXPECT_TRUE(buffer.empty());
    }
    auto unstamped = [](const std::string &text) {
        std::string out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            out += line.substr(line.find(" : Hash : ") + 10) + "\n";
        return out;
    };
    EXPECT_GT(log.mainText().size(), size_t(5) << 20); // past several of the largest pieces
    EXPECT_EQ(unstamped(log.mainText()), expected);
    EXPECT_EQ(unstamped(log.text("Hash")), expected);
    EXPECT_EQ(log.lineCount("Hash"), lines);
}

// A long log keeps its full pieces in the bytes their compression gave, not
// in blocks as large as the text: the heap it holds stays well below the
// text's size (measured by the sanitizers' allocator; skipped without one).
TEST(StreamLog, FullPiecesHoldOnlyTheirCompressedBytes) {
    size_t before = 0, after = 0, textSize = 0;
    if (!kivtest::heapBytesInUse(before)) GTEST_SKIP() << "no allocator statistics in this build";
    {
        kivStreamLog log;
        {
            kivStreamLogBuffer buffer;
            for (int i = 0; i < 80000; ++i) {
                buffer.print("Hash", "'/projects/shot %d/frame %06d.exr' Hash: '%040d' Size: %d\n", i / 500,
                             i, i * 7, 4096 + i % 64);
                if (i % 500 == 499) log.append(buffer);
            }
            log.append(buffer);
        }
        kivtest::heapBytesInUse(after);
        textSize = log.mainText().size();
    }
    EXPECT_GT(textSize, size_t(8) << 20); // several full pieces
    EXPECT_LT(after - before, textSize / 2) << "held " << after - before << " of " << textSize;
}

// Large hand-overs are taken whole and their givers handed emptied blocks;
// lines printed between them, some fitting in the room a taken block has
// left and some not, go into the pieces around them. Every line comes back in
// order and in its category, the giver's next lines included, and a long log
// of them holds far less heap than its text (when the allocator tells).
TEST(StreamLog, HandOversTakenWholeBetweenPrintedLinesKeepEveryLine) {
    const int kRounds = 200;
    auto linesOf = [](int round) { return 150 + round % 7 * 60; }; // 15 to 55 KiB a hand-over
    auto lineOf = [](int round, int i) {
        return "r" + std::to_string(round) + " l" + std::to_string(i) + " " +
               std::string(size_t(60 + (round + i) % 90), 'h') + "\n";
    };
    // From a short line up to one nearly as large as a hand-over taken whole.
    auto noteOf = [](int round) {
        return "n" + std::to_string(round) + " " +
               std::string(size_t(round % 5 == 4 ? 15000 : 20 + round * 37 % 4000), 'n') + "\n";
    };
    size_t before = 0, after = 0;
    const bool measured = kivtest::heapBytesInUse(before);
    kivStreamLog log;
    {
        kivStreamLogBuffer buffer;
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < linesOf(round); ++i)
                buffer.print("Hash", "%s", lineOf(round, i).c_str());
            log.append(buffer);
            ASSERT_TRUE(buffer.empty());
            log.print("Note", "%s", noteOf(round).c_str());
        }
    }
    if (measured) kivtest::heapBytesInUse(after);

    std::string expectedMain, expectedHash, expectedNote;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < linesOf(round); ++i) {
            expectedMain += "Hash : " + lineOf(round, i);
            expectedHash += "Hash : " + lineOf(round, i);
        }
        expectedMain += "Note : " + noteOf(round);
        expectedNote += "Note : " + noteOf(round);
    }
    const std::string mainText = log.mainText();
    EXPECT_GT(mainText.size(), size_t(6) << 20);
    EXPECT_EQ(unstamped(mainText), expectedMain);
    EXPECT_EQ(unstamped(log.text("Hash")), expectedHash);
    EXPECT_EQ(unstamped(log.text("Note")), expectedNote);
    EXPECT_EQ(log.lineCount("Note"), kRounds);
    EXPECT_EQ(log.lineCount("Hash"), int64_t(std::count(expectedHash.begin(), expectedHash.end(), '\n')));
    if (measured) {
        EXPECT_LT(after - before, mainText.size() / 2)
            << "held " << after - before << " of " << mainText.size();
    }
}

// Each category's text is made of the runs of the main text its lines are
// in: lines of several categories mixed in hand-overs of every size, and
// printed one by one between them, past several pieces of the log, come back
// per category complete and in order.
TEST(StreamLog, MixedCategoriesAcrossPiecesKeepTheirLines) {
    kivStreamLog log;
    kivStreamLogBuffer buffer;
    const char *const names[] = {"Hash", "Error", "Upload"};
    std::map<std::string, std::string> expected;
    std::string expectedMain;
    auto line = [&](const char *name, int round, int i) {
        std::string message = "r" + std::to_string(round) + " l" + std::to_string(i) + " " +
                              std::string(size_t((round * 31 + i) % 200), char('a' + i % 26)) + "\n";
        expected[name] += std::string(name) + " : " + message;
        expectedMain += std::string(name) + " : " + message;
        return message;
    };
    for (int round = 0; round < 30; ++round) {
        const int count = round % 4 == 0 ? 1 : 300 + round * 41;
        for (int i = 0; i < count; ++i) {
            // Runs of one category broken by the others at uneven places.
            const char *name = names[(i / (1 + round % 5) + (i % 7 == 0 ? 1 : 0)) % 3];
            buffer.print(name, "%s", line(name, round, i).c_str());
        }
        log.append(buffer);
        const char *name = names[round % 3];
        log.print(name, "%s", line(name, round, count).c_str());
    }
    EXPECT_GT(log.mainText().size(), size_t(2) << 20); // past the largest pieces
    EXPECT_EQ(unstamped(log.mainText()), expectedMain);
    for (const char *name : names) {
        EXPECT_EQ(unstamped(log.text(name)), expected[name]) << name;
        EXPECT_EQ(log.lineCount(name),
                  int64_t(std::count(expected[name].begin(), expected[name].end(), '\n')))
            << name;
    }
}

// Threads handing lines over at once, while another reads the log, past
// many full pieces (each kept compressed once the next is begun): every
// thread's lines come back complete and in its order, and the counts read
// meanwhile never go down.
TEST(StreamLog, ConcurrentHandOversAndReadsKeepEveryLine) {
    kivStreamLog log;
    const char *const names[] = {"Hash", "Error", "Upload"};
    std::atomic<bool> writing{true};
    std::thread reader([&] {
        int64_t last = 0;
        for (int reads = 0; reads < 50 && writing.load(); ++reads) {
            const int64_t now = log.lineCount("Hash");
            EXPECT_GE(now, last);
            last = now;
        }
    });
    std::vector<std::thread> writers;
    for (const char *name : names)
        writers.emplace_back([&log, name] {
            kivStreamLogBuffer buffer;
            for (int round = 0; round < 40; ++round) {
                for (int i = 0; i < 500; ++i)
                    buffer.print(name, "%s r%d l%d %s\n", name, round, i,
                                 std::string(size_t((round + i) % 60), 'q').c_str());
                log.append(buffer);
            }
        });
    for (std::thread &writer : writers)
        writer.join();
    writing = false;
    reader.join();
    EXPECT_GT(log.mainText().size(), size_t(3) << 20); // several full pieces
    for (const char *name : names) {
        std::string expected;
        for (int round = 0; round < 40; ++round)
            for (int i = 0; i < 500; ++i)
                expected += std::string(name) + " : " + name + " r" + std::to_string(round) + " l" +
                            std::to_string(i) + " " + std::string(size_t((round + i) % 60), 'q') + "\n";
        EXPECT_EQ(unstamped(log.text(name)), expected) << name;
        EXPECT_EQ(log.lineCount(name), 40 * 500) << name;
    }
}

TEST(IdleTimerAndStopwatch, FollowTheClock) {
    kivtest::ManualClock clock;
    kivIdleTimer idle;
    idle.touch();
    EXPECT_FALSE(idle.olderThan(15000));
    clock.advance(15000);
    EXPECT_FALSE(idle.olderThan(15000));
    clock.advance(1);
    EXPECT_TRUE(idle.olderThan(15000));
    idle.touch();
    EXPECT_FALSE(idle.olderThan(15000));

    kivStopwatch watch;
    watch.stop(); // without start: nothing changes
    EXPECT_EQ(watch.elapsedMs(), 0);
    watch.start();
    clock.advance(250);
    EXPECT_EQ(watch.elapsedMs(), 250);
    watch.stop();
    clock.advance(1000);
    EXPECT_EQ(watch.elapsedMs(), 250);
    EXPECT_EQ(watch.elapsedMs(), 250);
    watch.stop();
    EXPECT_EQ(watch.elapsedMs(), 250);
}

TEST(CpuCount, AtLeastOne) {
    EXPECT_GE(kivCpuCountStd(), 1);
}

// A thread pinned to one processor may use one, however many the machine has.
TEST(CpuCount, AllowedFollowsTheAffinityMask) {
    EXPECT_GE(kivCpuCountAllowed(), 1);
    std::thread pinned([] {
        cpu_set_t set;
        ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
        int first = 0;
        while (!CPU_ISSET(first, &set))
            ++first;
        CPU_ZERO(&set);
        CPU_SET(first, &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        EXPECT_EQ(kivCpuCountAllowed(), 1);
    });
    pinned.join();
}
