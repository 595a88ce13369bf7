// The client's start: the real program with arguments and twice at once, the
// application initialisation under a temporary profile folder, and the
// install step.
#include "shell/appStart.h"

#include <QCoreApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "KivraneContainer.h"
#include "KivraneMemory.h"
#include "KivraneRegistry.h"
#include "KivraneSync.h"
#include "KivraneSystem.h"
#include "KivraneTime.h"
#include "QtTestSupport.h"
#include "KorvalinFrame.h"
#include "KorvalinContainers.h"
#include "cloudApi.h"
#include "shell/appClientState.h"
#include "session/appSession.h"
#include "cloudApiPorts.h"
#include "cloudApiSysTrayServer.h"
#include "korvalin.h"
#include "korvalinStatus.h"
#include "session/settingsRecord.h"
#include "uiTranslation.h"
#include "common/appMessageBox.h"

namespace fs = std::filesystem;
using kivtest::TempDir;

namespace {

// Joined directly to a home folder, so it starts with a slash and ends without one; the tests add
// "/tmp" or "/settings" to the result.
const char kDataFolder[] = "/appdata/Roaming/Tessmark/Vantorel";

// Sets (or, with null, removes) environment variables while in scope.
class ScopedEnv {
  public:
    // Each old value is copied into a string before the variable is changed, because the pointer
    // from getenv may not outlive setenv or unsetenv.
    ScopedEnv(std::initializer_list<std::pair<const char *, const char *>> values) {
        for (const auto &value : values) {
            const char *old = getenv(value.first);
            saved_.push_back({value.first, old != nullptr, old ? old : ""});
            if (value.second)
                setenv(value.first, value.second, 1);
            else
                unsetenv(value.first);
        }
    }
    // Restoring runs backwards, so that a name listed twice gets its first saved value, the one
    // from before the scope, written last.
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
        }
    }

  private:
    // The had flag tells a variable that was set but empty from one that was not set at all; both
    // are saved with an empty value.
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> saved_;
};

// The program's registry key in the store of the current XDG_CONFIG_HOME.
std::string programKey() {
    KIV_REGISTRY *registry = kivRegistryCreate("Tessmark\\Vantorel", 0);
    // The path is copied out of the record before the record is freed.
    std::string key = registry->keyPath;
    KIV_FREE(registry);
    return key;
}

// A null result becomes an empty string, so a caller can't tell a missing value from an empty one.
// Tests that expect "" rely on this for values never written.
std::string storedRegistryText(const char *name) {
    char buffer[2048];
    const char *text = kivRegistryGetStringBuf(programKey().c_str(), name, buffer);
    return text ? text : "";
}

// Sets a file's last write this many seconds before the process clock's now.
void ageFile(const std::string &path, int64_t seconds) {
    KIV_TIMEVAL now{};
    kivTimeOfDay(&now);
    // The two entries are the access and the modification time, in the order utimensat expects.
    // With 87000 seconds, both end up ten minutes more than a day back.
    timespec times[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The file is aged only after it is written, since writing would set its time to now again. Just
// the file gets the old time; folders made on the way keep a fresh one.
void writeAgedFile(const std::string &path, int64_t seconds) {
    fs::create_directories(fs::path(path).parent_path());
    kivtest::writeFile(path, "x");
    ageFile(path, seconds);
}

// With WNOHANG, waitpid gives 0 while the child still runs. Once it has ended, the first call
// collects it and gives its id, and later calls give -1, so both read as not running. It works
// only for children of this process.
bool processRuns(pid_t pid) {
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

// The blocking wait collects the killed child, so the process is really gone, and the locks it
// held with it, when this returns.
void endClient(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A profile folder, a registry store and a runtime folder of the test's own,
// with the install path recorded, for the program and for this process.
class ClientProfile {
  public:
    // The environment is switched before the folders are made, and setenv copies the strings, so
    // the temporary path for the runtime folder need not live on. The install path is written
    // last, once the test's own registry store is in place.
    ClientProfile()
        : home_(root_.file("home")), env_({{"HOME", home_.c_str()},
                                           {"USERPROFILE", nullptr},
                                           {"XDG_RUNTIME_DIR", root_.file("run").c_str()}}) {
        fs::create_directories(home_);
        fs::create_directories(root_.file("run"));
        // The XDG base directory rules want a runtime folder that only its owner can use.
        fs::permissions(root_.file("run"), fs::perms::owner_all);
        fs::create_directories(root_.file("install"));
        kivRegistrySetString(programKey().c_str(), "InstallPath", root_.file("install").c_str());
    }
    const std::string &home() const { return home_; }
    // Only builds the path. The constructor doesn't create this folder, so its appearance shows
    // that a client has got as far as preparing it.
    std::string dataFolder() const { return home_ + kDataFolder; }
    std::string root() const { return root_.path(); }
    // The client's start environment.
    std::vector<std::string> environment() const {
        // A started client gets its variables from this list, which names the same folders that
        // the members below set up for this process.
        return {"HOME=" + home_, "XDG_CONFIG_HOME=" + config_.path(), "XDG_RUNTIME_DIR=" + root_.file("run"),
                "QT_QPA_PLATFORM=offscreen", "USERPROFILE="};
    }

  private:
    // The order of these members matters: home_ is built from root_, and env_ from both.
    // Destruction runs the other way, so the old environment is back before the folders are
    // dropped.
    TempDir root_;
    kivtest::TempConfigHome config_;
    std::string home_;
    ScopedEnv env_;
};

// A client started in the background, killed at the end of the scope.
struct RunningClient {
    // Zero means there is nothing to end. The check in the destructor is needed because kill with
    // id 0 would signal the test's whole process group.
    pid_t pid = 0;
    ~RunningClient() {
        if (pid > 0) endClient(pid);
    }
};

// Returns without waiting for the client to get anywhere; callers check the id and then use
// passedGuard.
pid_t startClient(const ClientProfile &profile) {
    return kivtest::startProgram({kivtest::programFolder() + "/vantorel"}, profile.environment());
}

// The client has passed the guard once it prepares its data folder.
bool passedGuard(const ClientProfile &profile, pid_t pid) {
    // The wait also stops when the client dies, so a refused client doesn't use up the whole time
    // limit. The last processRuns call then tells the two endings apart. A settings folder left by
    // an earlier client would satisfy this at once, so it must be removed first.
    return kivtest::eventually(
               [&] { return fs::exists(profile.dataFolder() + "/settings") || !processRuns(pid); }, 30000) &&
           processRuns(pid);
}

} // namespace

TEST(AppStart, AnyArgumentEndsTheProgramCreatingNothing) {
    // The empty argument is a case of its own: it is the presence of an argument that ends the
    // program, not its text.
    const std::vector<std::vector<std::string>> cases = {{"x"}, {""}, {"--help", "more"}};
    for (const auto &arguments : cases) {
        ClientProfile profile;
        std::vector<std::string> command = {kivtest::programFolder() + "/vantorel"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::string output;
        EXPECT_EQ(kivtest::runProgram(command, &output, true, profile.environment()), 0) << arguments[0];
        EXPECT_EQ(output, "");
        // The install folder is left out because the profile makes it itself; home and run start
        // empty, so an entry in either would come from the program.
        for (const std::string &folder : {profile.home(), profile.root() + "/run"})
            EXPECT_TRUE(kivtest::folderNames(folder).empty()) << folder;
        // A normal start writes this value, as the InitialisePreparesTheDataFolders test checks,
        // so its absence shows that initialisation was never reached.
        EXPECT_EQ(storedRegistryText("VantorelRegistryPath"), "");
    }
}

// Without a display the client says so on one line, naming what it looked
// at, and ends with status 1: Qt's own ending would be an abort and a core.
TEST(AppStart, WithoutADisplayTheClientSaysSoOnOneLineAndEnds) {
    struct Case {
        std::vector<std::string> environment;
        std::string line;
    };
    // A variable that is set but empty is reported as unset, as "DISPLAY=" is in the first row.
    // The third row names a display that can't be opened, which gives a different message from
    // naming none.
    const std::vector<Case> cases = {
        {{"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
         "vantorel: needs a graphical session: no display is named (DISPLAY unset, WAYLAND_DISPLAY unset, "
         "QT_QPA_PLATFORM unset)\n"},
        {{"DISPLAY=", "WAYLAND_DISPLAY=wayland-9", "QT_QPA_PLATFORM=xcb"},
         "vantorel: needs a graphical session: no display is named (DISPLAY unset, "
         "WAYLAND_DISPLAY=wayland-9, "
         "QT_QPA_PLATFORM=xcb)\n"},
        {{"DISPLAY=:987654", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"},
         "vantorel: needs a graphical session: no display could be opened (DISPLAY=:987654, WAYLAND_DISPLAY "
         "unset, QT_QPA_PLATFORM=xcb)\n"},
    };
    for (const Case &c : cases) {
        ClientProfile profile;
        std::vector<std::string> environment = c.environment; // the first of a name wins
        // The profile's entries go last so that its offscreen platform loses to the row's own
        // setting; with offscreen in force the client would need no display and the rows would
        // test nothing.
        for (const std::string &entry : profile.environment())
            environment.push_back(entry);
        std::string output;
        EXPECT_EQ(kivtest::runProgram({kivtest::programFolder() + "/vantorel"}, &output, true, environment),
                  1)
            << c.line;
        EXPECT_EQ(output, c.line);
        EXPECT_TRUE(kivtest::folderNames(profile.home()).empty()) << c.line;
    }
}

TEST(AppStart, OneClientRunsAtATimeUntilItDies) {
    ClientProfile profile;
    RunningClient first{startClient(profile)};
    ASSERT_GT(first.pid, 0);
    ASSERT_TRUE(passedGuard(profile, first.pid));
    // The test takes part in the lock under the client's own name: a failed tryAcquire shows that
    // some client holds it.
    kivGlobalMutex probe(kInstanceLockName);
    EXPECT_FALSE(probe.tryAcquire());

    // The second client ends inside its window's constructor, leaving Qt's
    // font cache to the system: no leak of ours to look for.
    std::vector<std::string> environment = profile.environment();
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<std::string> command = {kivtest::programFolder() + "/vantorel"};
    // The refused client ends with status 0, and the next line checks that it left the first one
    // running.
    EXPECT_EQ(kivtest::runProgram(command, nullptr, false, environment), 0);
    EXPECT_TRUE(processRuns(first.pid));

    // SIGKILL leaves the client no chance to tidy up, so the third client can start only if the
    // lock goes with its holder.
    endClient(first.pid);
    // Cleared so that the destructor doesn't signal an id that has been collected and may by now
    // belong to another process.
    first.pid = 0;
    // Without this, passedGuard would find the first client's settings folder and report success
    // before the third client had done anything.
    fs::remove_all(profile.home() + "/appdata");
    RunningClient third{startClient(profile)};
    ASSERT_GT(third.pid, 0);
    EXPECT_TRUE(passedGuard(profile, third.pid));
    EXPECT_FALSE(probe.tryAcquire());
}

TEST(AppStart, InitialisePreparesTheDataFolders) {
    ClientProfile profile;
    // Quotes in the profile folder must not reach the folders made from it.
    const std::string quoted = profile.home() + "/it's \"my\" home";
    // Laid over the profile's own HOME and undone before it, as it is declared later.
    ScopedEnv home({{"HOME", quoted.c_str()}});
    // The expected folder is the same name with both kinds of quotes dropped and the spaces kept.
    const std::string base = profile.home() + "/its my home" + kDataFolder;
    // Reports 2 to the power of 50 free bytes, far above the minimum, so that no low-space warning
    // opens. The value is widened before the shift, which would overflow an int.
    setScratchFreeBytesReader([](const QString &) { return uint64_t(1) << 50; });
    // An age of 0 shows that the tmp folder is emptied whatever the age of its files, unlike
    // tmpcli further down, where young files stay.
    writeAgedFile(base + "/tmp/left-over.txt", 0);
    fs::create_directories(base + "/settings");
    kivtest::writeFile(base + "/settings/locale.dat",
                       R"({"locale": "de_DE", "utf8": [{"string": "Quit", "i18n": "Beenden"}]})");

    applicationInitialise();
    // The translation is looked up before the table is cleared on the next line, and compared only
    // afterwards, so a failed check leaves no German texts behind.
    const std::string quit = translateText("Quit");
    loadTranslationTable(""); // the table is the process's: empty again for the other tests
    EXPECT_EQ(quit, "Beenden");
    EXPECT_EQ(installFolder.toStdString(), profile.root() + "/install");
    EXPECT_EQ(tempFolder.toStdString(), base + "/tmp");
    EXPECT_EQ(defaultTempFolder, tempFolder);
    EXPECT_EQ(settingsFolder.toStdString(), base + "/settings");
    EXPECT_EQ(pluginsFolder.toStdString(), base + "/plugins");
    EXPECT_EQ(tempCliFolder.toStdString(), base + "/tmpcli");
    // The tmpcli folder is missing here although its path is already set: the first start names it
    // but doesn't create it. The rename below relies on that.
    EXPECT_EQ(kivtest::folderNames(base), (std::vector<std::string>{"plugins", "settings", "tmp"}));
    EXPECT_EQ(localeName, "en_US");
    EXPECT_EQ(kivtest::readFile(base + "/settings/vantrel_version.dat"), "5.02");
    EXPECT_TRUE(versionChanged);
    EXPECT_EQ(storedRegistryText("VantorelRegistryPath"), "Tessmark\\Vantorel");
    EXPECT_EQ(kivRegistryGetValue(programKey().c_str(), "PreviousPid"), int32_t(getpid()));
    // The four backslashes in this literal are two in the file, which JSON reads as one, giving
    // the same key as in the registry.
    EXPECT_EQ(kivtest::readFile(QCoreApplication::applicationDirPath().toStdString() + "/yoh.json"),
              "{\n"
              "    \"regPath\": \"Tessmark\\\\Vantorel\",\n"
              "    \"vendorName\": \"Tessmark\",\n"
              "    \"verdorFolderName\": \"Vantorel\"\n"
              "}\n");
    // Polled because the cleaner works in the background and may finish after
    // applicationInitialise has returned. The folder itself must survive.
    EXPECT_TRUE(kivtest::eventually([&] { return !fs::exists(base + "/tmp/left-over.txt"); }));
    EXPECT_TRUE(fs::exists(base + "/tmp"));

    // A second start of the same version, with files in tmpcli a day old and younger.
    // Moved into place whole: the first start's cleaner may still be at its end.
    const std::string staged = profile.root() + "/tmpcli";
    // One day is 86400 seconds. The files are 85800 and 87000 seconds old, ten minutes to either
    // side, so a slow run can't push the young one over the limit.
    writeAgedFile(staged + "/young.txt", 86400 - 600);
    writeAgedFile(staged + "/old.txt", 86400 + 600);
    // Only the file is old, while its job folder is new. The folder is still expected to go along
    // with its content.
    writeAgedFile(staged + "/job/old.txt", 2 * 86400);
    // Both paths lie under the profile's root, so the move is a single step and the cleaner can't
    // meet a half-filled folder.
    fs::rename(staged, base + "/tmpcli");
    kivRegistrySetString(programKey().c_str(), "LocaleDef", "fr_FR");
    // The version file written by the first start now matches, so versionChanged must turn false;
    // the stored LocaleDef replaces the en_US of the first start.
    applicationInitialise();
    loadTranslationTable("");
    EXPECT_EQ(localeName, "fr_FR");
    EXPECT_FALSE(versionChanged);
    EXPECT_EQ(kivtest::readFile(base + "/settings/vantrel_version.dat"), "5.02");
    EXPECT_TRUE(kivtest::eventually([&] { return !fs::exists(base + "/tmpcli/job"); }));
    EXPECT_EQ(kivtest::folderNames(base + "/tmpcli"), std::vector<std::string>{"young.txt"});
    setScratchFreeBytesReader(nullptr);
}

TEST(AppStart, SettingsChooseTheTempFolder) {
    ClientProfile profile;
    setScratchFreeBytesReader([](const QString &) { return uint64_t(1) << 50; });
    // The first start is needed to set settingsFolder and settingsContainer, which the next lines
    // change and save for the second start to read.
    applicationInitialise();
    const std::string chosen = profile.root() + "/scratch";
    fs::create_directories(chosen);
    kivContainerSetString(settingsContainer, KRV_SETTINGS_TEMP_FOLDER, chosen.c_str());
    ASSERT_TRUE(
        kivContainerFileSave(settingsContainer, (settingsFolder + "/settings.dat").toUtf8().constData()));

    std::vector<QString> checked;
    // Records each folder whose space is asked for. The lambda refers to a local list, so the
    // reader must be reset before the test ends.
    setScratchFreeBytesReader([&](const QString &folder) {
        checked.push_back(folder);
        return uint64_t(1) << 50;
    });
    applicationInitialise();
    EXPECT_EQ(tempFolder.toStdString(), chosen);
    EXPECT_EQ(defaultTempFolder.toStdString(), profile.dataFolder() + "/tmp");
    // The space check ran once and for the chosen folder alone; the default folder is still named
    // but not checked.
    EXPECT_EQ(checked, std::vector<QString>{QString::fromStdString(chosen)});
    setScratchFreeBytesReader(nullptr);
}

TEST(AppStart, LowScratchSpaceWarnsAndTheStartGoesOn) {
    ClientProfile profile;
    // One byte below the limit: with the 50 GB the message names, 53687091200 less 1. The cast
    // comes before the shift so that the product fits.
    setScratchFreeBytesReader([](const QString &) { return (uint64_t(kScratchMinimumGb) << 30) - 1; });
    QString shown;
    // The answer is set up before the start, as the box opens during it. The text is read from the
    // label inside Qt's message box, found by its object name.
    kivtest::answerModalDialog([&](QWidget *box) {
        shown = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))->text();
        box->close();
    });
    applicationInitialise();
    ASSERT_TRUE(kivtest::modalDialogsClosed()); // the warning waits for no answer
    setScratchFreeBytesReader(nullptr);
    EXPECT_EQ(shown, QStringLiteral("Scratch folder:\n\n '%1'\n\n has less free diskspace than the required "
                                    "minimum size of 50 GBs !!\n\nPlease change scratch path in settings\n")
                         .arg(QString::fromStdString(profile.dataFolder() + "/tmp")));
    // The start records its process id even after the warning, which shows that it went on.
    EXPECT_EQ(kivRegistryGetValue(programKey().c_str(), "PreviousPid"), int32_t(getpid()));
}

TEST(AppStart, WithoutProfileOrInstallFolderNothingIsMadeOrCleaned) {
    TempDir root;
    kivtest::TempConfigHome config;
    ScopedEnv env({{"HOME", nullptr}, {"USERPROFILE", nullptr}, {"XDG_RUNTIME_DIR", root.path().c_str()}});
    // The free-space check comes just before the cleaners start: a folder
    // reaching it here would be the system's temp folder, which must never be emptied.
    setScratchFreeBytesReader([](const QString &folder) -> uint64_t {
        // Aborting stops the process on the spot, before a cleaner could run; a failed expectation
        // would only be noted and the start would go on.
        fprintf(stderr, "the cleaners were about to empty '%s'\n", qPrintable(folder));
        std::abort();
    });
    QStringList titles;
    // The function sets itself up again for the second box and stops after two. It holds itself by
    // reference, so it must stay in scope until both boxes are closed.
    std::function<void(QWidget *)> answer = [&](QWidget *box) {
        titles << box->windowTitle();
        box->close();
        if (titles.size() < 2) kivtest::answerModalDialog(answer);
    };
    kivtest::answerModalDialog(answer);
    applicationInitialise();
    setScratchFreeBytesReader(nullptr);
    // The list fixes the order as well as the number: the missing install path is told first, then
    // the missing profile folder.
    EXPECT_EQ(titles, (QStringList{"Registry check", "Environment variable"}));
    EXPECT_TRUE(tempFolder.isEmpty() && tempCliFolder.isEmpty() && settingsFolder.isEmpty());
}

TEST(AppStart, PreviousInstanceEndsOnlyWhenItsStartTimeMatches) {
    struct Case {
        const char *name;
        // A shift of 5000 stands for an id that the system has given to a later process; 0 is the
        // true previous client.
        int64_t startShift; // added to the process's real start time; none kept when -1
        bool ended;
    };
    const Case cases[] = {
        {"same start", 0, true},
        {"another program now has the id", 5000, false},
        {"no start time kept", -1, false},
    };
    for (const Case &c : cases) {
        ClientProfile profile;
        setScratchFreeBytesReader([](const QString &) { return uint64_t(1) << 50; });
        pid_t other = 0;
        // The argument list takes pointers to writable characters, so these are arrays and not
        // string literals.
        char sleepProgram[] = "sleep", seconds[] = "60";
        char *argv[] = {sleepProgram, seconds, nullptr};
        // The sleeping program plays the previous client. As a child of this process it can be
        // waited for, and it would end by itself after 60 seconds.
        ASSERT_EQ(posix_spawnp(&other, "sleep", nullptr, nullptr, argv, environ), 0);
        ASSERT_TRUE(kivtest::eventually([&] { return kivProcessStartTime(uint32_t(other)) > 0; }));
        const std::string key = programKey();
        kivRegistrySetValue(key.c_str(), "PreviousPid", uint32_t(other));
        // The registry store is new for each row, so skipping the write leaves no start time at
        // all.
        if (c.startShift >= 0)
            kivRegistrySetString(key.c_str(), "PreviousPidStart",
                                 std::to_string(kivProcessStartTime(uint32_t(other)) + c.startShift).c_str());

        applicationInitialise();
        setScratchFreeBytesReader(nullptr);
        if (c.ended) {
            int status = 0;
            // If the start failed to end it, this wait lasts until the sleep runs out. It then
            // ended normally, not by a signal, and the next check fails instead of the test
            // hanging.
            EXPECT_EQ(waitpid(other, &status, 0), other) << c.name;
            EXPECT_TRUE(WIFSIGNALED(status)) << c.name;
        } else {
            EXPECT_TRUE(processRuns(other)) << c.name;
            endClient(other);
        }
        // This process takes over as the previous instance in every row, whether or not the other
        // one was ended.
        EXPECT_EQ(kivRegistryGetValue(key.c_str(), "PreviousPid"), int32_t(getpid())) << c.name;
        EXPECT_EQ(storedRegistryText("PreviousPidStart"),
                  std::to_string(kivProcessStartTime(uint32_t(getpid()))));
    }
}

TEST(AppStart, InstallCopiesTheClientAndRecordsItsFolder) {
    kivtest::TempConfigHome config;
    TempDir dir;
    const std::string target = dir.file("opt/vantorel");
    std::string output;
    ASSERT_EQ(kivtest::runProgram({kivtest::programFolder() + "/vantorel-install", target}, &output, true), 0)
        << output;
    for (const char *program : {"vantorel", "zrp", "vantorel-crashnotice"}) {
        const std::string copy = target + "/" + program;
        EXPECT_EQ(kivtest::readFile(copy), kivtest::readFile(kivtest::programFolder() + "/" + program))
            << program;
        // Equal content says nothing about the file mode, so the right to execute is checked
        // separately.
        EXPECT_EQ(access(copy.c_str(), X_OK), 0) << program;
    }
    // Debian's media programs are linked where installed; a second install replaces the links.
    ASSERT_EQ(kivtest::runProgram({kivtest::programFolder() + "/vantorel-install", target}, &output, true), 0)
        << output;
    for (const char *program : {"ffmpeg", "ffprobe", "ffplay"}) {
        const std::string debian = std::string("/usr/bin/") + program;
        std::error_code none;
        if (access(debian.c_str(), X_OK) == 0)
            EXPECT_EQ(fs::read_symlink(target + "/" + program, none), fs::path(debian)) << program;
        else
            EXPECT_FALSE(fs::exists(fs::symlink_status(target + "/" + program))) << program;
    }
    // Compared with the resolved path, as the temporary folder may itself be reached through a
    // link.
    EXPECT_EQ(storedRegistryText("InstallPath"), fs::canonical(target).string());
    EXPECT_NE(kivtest::runProgram({kivtest::programFolder() + "/vantorel-install"}), 0);
}

// ---- The client library's local services after the start ------------------

TEST(AppStart, TheStartRunsTheTrayServersAndNodeDiscovery) {
    // The ports, the tray servers and the request callback belong to the whole process, so a child
    // takes them along when it ends. Its output is shown if it fails.
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("AppStartChild.TrayServersAndNodeDiscovery", {}, &out)) << out;
}

TEST(AppStartChild, TrayServersAndNodeDiscovery) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    ClientProfile profile;
    setScratchFreeBytesReader([](const QString &) { return uint64_t(1) << 50; });
    // The ports must be set before applicationInitialise, which starts the services on them.
    const uint16_t trayPort = uint16_t(kivtest::closedLoopbackPort());
    const uint16_t jsonPort = uint16_t(kivtest::closedLoopbackPort());
    const uint16_t nodePort = uint16_t(kivtest::closedLoopbackPort()); // free for UDP as well, most likely
    krvCloudPortSet(KRV_CLOUD_PORT_TRAY, trayPort);
    krvCloudPortSet(KRV_CLOUD_PORT_TRAY_JSON, jsonPort);
    krvCloudPortSet(KRV_CLOUD_PORT_NODE_DISCOVERY, nodePort);
    applicationInitialise();
    setScratchFreeBytesReader(nullptr);

    // The binary server answers with the session's state: no farm connection yet.
    int sock = -1;
    // The server may not be listening yet, so the connection is tried until it succeeds; sock
    // keeps the one that did.
    ASSERT_TRUE(kivtest::eventually([&] { return (sock = kivtest::connectLoopback(trayPort)) > 0; }));
    KIV_CONTAINER *request = krvCloudTrayRequestCreate();
    kivContainerSet(request, KRV_TRAY_REQUEST_KIND, 1);
    uint32_t length = 0;
    // The stream is a separate buffer, so the request can be destroyed before sending, while the
    // stream is freed only after it.
    uint8_t *stream = kivContainerStreamCreateV5(request, &length, __FILE__, __LINE__);
    kivContainerDestroy(request, __FILE__, __LINE__);
    ASSERT_TRUE(krvMsgSend(sock, KORVALIN_MSG_TYPE_CLOUD_MESSAGE, 0, 0, stream, length));
    kivContainerStreamFree(stream);
    uint8_t *block = nullptr;
    {
        kivtest::FastClock fast(20); // the hold after the first request
        block = krvMsgRecv(sock, nullptr, nullptr, nullptr, nullptr, 30);
    }
    close(sock);
    ASSERT_NE(block, nullptr);
    uint32_t payloadLength = 0;
    // The payload is part of the received block, so the reply is built from it before the block is
    // freed.
    const uint8_t *payload = krvMsgBlockPayload(block, &payloadLength);
    KIV_CONTAINER *reply = kivContainerFromStream(payload, payloadLength, "test", __FILE__, __LINE__);
    KIV_FREE(block);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(reply, KRV_TRAY_REQUEST_STATUS),
              uint32_t(KRV_CLOUD_STATUS_NO_CONNECTION));
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(reply, KRV_TRAY_REQUEST_HOST), "<no connection>");
    kivContainerDestroy(reply, __FILE__, __LINE__);

    // The JSON server listens.
    int json = -1;
    EXPECT_TRUE(kivtest::eventually([&] { return (json = kivtest::connectLoopback(jsonPort)) > 0; }));
    if (json > 0) close(json);

    // A render node's announcement reaches the shell's state (resent until the thread listens).
    EXPECT_TRUE(kivtest::eventually([&] {
        kivtest::sendLoopbackDatagram(nodePort, kivtest::nodeAnnouncement(2, "render-node-7"));
        return localNodeText() == "render-node-7";
    }));

    // A list request (kind 8) with a farm connection: served, with no list,
    // whatever the request carried in the list field.
    krvCloudTraySetRequestCallback([](KIV_CONTAINER *, void *) { return 1; }, nullptr);
    KIV_CONTAINER *listRequest = krvCloudTrayRequestCreate();
    kivContainerSet(listRequest, KRV_TRAY_REQUEST_KIND, 8);
    // Puts five bytes in the list field on purpose; the reply must come back with the field unset,
    // not with these bytes echoed.
    kivContainerBinarySet(listRequest, KRV_TRAY_REQUEST_LIST, "stale", 5);
    uint32_t listLength = 0;
    // Calls the dispatcher directly, without a socket. The callback set above returns 1 and adds
    // nothing, so an OK status with no list is the expected reply.
    uint8_t *listStream = krvCloudTrayDispatch(listRequest, &listLength);
    kivContainerDestroy(listRequest, __FILE__, __LINE__);
    ASSERT_NE(listStream, nullptr);
    KIV_CONTAINER *listReply = kivContainerFromStream(listStream, listLength, "test", __FILE__, __LINE__);
    kivContainerStreamFree(listStream);
    ASSERT_NE(listReply, nullptr);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(listReply, KRV_TRAY_REQUEST_STATUS), uint32_t(KRV_CLOUD_STATUS_OK));
    EXPECT_FALSE(kivContainerIsSet(listReply, KRV_TRAY_REQUEST_LIST));
    kivContainerDestroy(listReply, __FILE__, __LINE__);
}
