// The program's start: the instance guard, the application initialisation,
// the crash handlers and the entry. The initialisation never waits on the
// network; its two cleaners run on threads of their own. The crash handler
// runs on whichever thread failed, on its own stack, and calls only what a
// signal handler may call: no allocation, no lock, no Qt.
#include "shell/appStart.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include "KivraneCStore.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneFileList.h"
#include "KivraneFolders.h"
#include "KivraneOpenSSL.h"
#include "KivraneOptions.h"
#include "KivranePaths.h"
#include "KivraneRegistry.h"
#include "KivraneSync.h"
#include "KivraneSystem.h"
#include "KivraneText.h"
#include "KivraneTime.h"
#include "cloudApi.h"
#include "api/cloudApiJobPoller.h"
#include "api/cloudApiNodeDiscovery.h"
#include "shell/appClientState.h"
#include "common/appMessageBox.h"
#include "cloudApiPorts.h"
#include "cloudApiSysTrayServer.h"
#include "api/cloudApiOptionTable.h"
#include "session/appSession.h"
#include "session/appSessionLists.h"
#include "cloudApiUtil.h"
#include "transfer/cloudApiUdmEngine.h"
#include "shell/mainWindow.h"
#include "session/settingsRecord.h"
#include "uiTranslation.h"
#include "uiWorkerThread.h"
#include "common/appTexts.h"
#include "session/appRegistry.h"

// ---- Instance guard ---------------------------------------------------------

struct CLockInsance::Lock {
    kivGlobalMutex mutex{kInstanceLockName};
};

CLockInsance::CLockInsance() : lock_(new Lock) {}

CLockInsance::~CLockInsance() {
    delete lock_;
}

bool CLockInsance::tryAcquire() {
    return lock_->mutex.tryAcquire();
}

// ---- Application initialisation -------------------------------------------

namespace {

const char kRegistryName[] = "Tessmark\\Vantorel";
const int64_t kTempCliMaxAgeSecs = 86400;

// Deletes everything below the temp folder it was given; the folder stays.
class CleanTempFolderThread : public WorkerThread {
  public:
    explicit CleanTempFolderThread(const QString &folder) : folder_(folder.toUtf8()) {}
    // The run read the folder's text: its end is taken over before the text
    // goes (the base's destructor would take it over only after).
    ~CleanTempFolderThread() override { takeOver(); }

  protected:
    void run() override {
        const KivThreadRunEnd runEnd(this);
        kivFileTreeDelete(folder_.constData(), 1, 0, 0);
    }

  private:
    const QByteArray folder_;
};

// The cleaner of the last start; the application's end waits for it.
QPointer<CleanTempFolderThread> tempCleaner;

void waitForTempCleaner() {
    if (tempCleaner) tempCleaner->wait();
}

void startTempCleaner(const QString &folder) {
    waitForTempCleaner(); // a second start in this process follows the first
    static std::once_flag waitAtEnd;
    std::call_once(waitAtEnd, [] { qAddPostRoutine(waitForTempCleaner); });
    auto *thread = new CleanTempFolderThread(folder);
    thread->setParent(QCoreApplication::instance());
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    tempCleaner = thread;
    thread->start(QThread::InheritPriority);
}

void cleanTempCliFolderAt(const std::u16string &folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::path(folder), error))
        return; // made only when written to
    std::vector<std::u16string> files;
    kivFolderListFilesWideVector(folder, files, true);
    for (const std::u16string &file : files)
        kivFileRemoveIfOlder(file, kTempCliMaxAgeSecs);
    kivFolderCleanEmpty(folder, true);
}

// Tells the farm's command-line tools beside the program where this edition
// keeps its registry key and data.
void writeToolsJson() {
    QJsonObject object;
    object.insert(QStringLiteral("regPath"), QString::fromUtf8(kRegistryName));
    object.insert(QStringLiteral("vendorName"), QStringLiteral("Tessmark"));
    object.insert(QStringLiteral("verdorFolderName"), QStringLiteral("Vantorel"));
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    const QByteArray path = (QCoreApplication::applicationDirPath() + QStringLiteral("/yoh.json")).toUtf8();
    kivFileReplace(path.constData(), text.constData(), uint64_t(text.size()), 0644);
}

// A quote in the profile or install path would end up in every command line
// and file name made from these folders. It goes as the folders are formed,
// so the locale file is read from the same settings folder as everything else.
void formFolders(const QString &base) {
    const QString folder = QString::fromStdString(kivStripQuoteChars(base.toStdString()));
    tempFolder = folder + QStringLiteral("/tmp");
    tempCliFolder = folder + QStringLiteral("/tmpcli");
    settingsFolder = folder + QStringLiteral("/settings");
    pluginsFolder = folder + QStringLiteral("/plugins");
}

void setUpClientLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        krvCloudInit(3, settingsFolder.toUtf8().constData());
        kivOptionsInit(nullptr, nullptr, krvCloudOptionTableRegister);
    });
    krvCloudInstallPathSet(installFolder.toUtf8().constData());
    krvCloudTempPathSet(tempFolder.toUtf8().constData());
    kivSslSetConnectTimeout(300);
    krvCloudLogLevelSet(1, 60);
}

// Local programs of this user reach the session through the tray servers
// (mode 3: the JSON one too); render nodes of the network are listened for.
// Started once a previous client has ended, so its ports are free. The
// shell keeps no list for other programs: its provider answers "no list".
void startLocalServices() {
    krvCloudTraySetRequestCallback(trayClientState, nullptr);
    krvCloudTraySetListProvider([](void *) -> KIV_LIST * { return nullptr; }, nullptr);
    krvCloudTrayServerStart(3, krvCloudPort(KRV_CLOUD_PORT_TRAY));
    krvCloudLocalNodesDetectStart([](int32_t nodeId, const char *nodeName,
                                     void *) { localNodeFoundCallback(uint32_t(nodeId), nodeName); },
                                  nullptr);
}

void recordVersion() {
    versionChanged = false;
    const QString path = settingsFolder + QStringLiteral("/vantrel_version.dat");
    const QString version = QString::fromUtf8(krvCloudInterfaceVersion());
    if (readTextFile(path) == version) return;
    kivFileWriteText(path.toStdString(), version.toStdString());
    versionChanged = true;
}

// A previous client that died leaves its id behind; the id may have been
// given to another program since, so its start time must match as well.
void endPreviousInstance() {
    const int32_t previous = kivRegistryGetValue(programRegistryKey(), "PreviousPid");
    if (previous != -1) {
        const uint64_t started = registryText("PreviousPidStart").toULongLong();
        kivProcessKillStarted(uint32_t(previous), started);
    }
    const uint32_t self = uint32_t(getpid());
    kivRegistrySetValue(programRegistryKey(), "PreviousPid", self);
    kivRegistrySetString(programRegistryKey(), "PreviousPidStart",
                         std::to_string(kivProcessStartTime(self)).c_str());
}

} // namespace

void applicationInitialise(QWidget *window) {
    if (!programRegistry) programRegistry = kivRegistryCreate(kRegistryName, 0);
    if (!programRegistry ||
        !kivRegistrySetString(programRegistryKey(), "VantorelRegistryPath", kRegistryName)) {
        execInformationBox(window, QStringLiteral("Registry check"),
                           QStringLiteral("Windows registry error. Please check installation."));
        std::exit(0);
    }
    writeToolsJson();

    installFolder = registryText("InstallPath");
    if (installFolder.isEmpty()) {
        execInformationBox(
            window, QStringLiteral("Registry check"),
            QStringLiteral("Error reading installation path from registry '%1'. Please check installation.")
                .arg(QString::fromUtf8(kRegistryName)));
        if (window) window->close();
    }
    QString base = installFolder;

    QString profile = qEnvironmentVariable("USERPROFILE");
    if (profile.isEmpty()) profile = qEnvironmentVariable("HOME");
    if (!profile.isEmpty()) {
        base = profile + QStringLiteral("/appdata/Roaming/Tessmark/Vantorel");
    } else {
        execInformationBox(window, QStringLiteral("Environment variable"),
                           QStringLiteral("USERPROFILE or HOME. Please check your installation."));
        if (window) window->close();
    }
    // Without either there is no data folder: its "tmp" would be the
    // system's own, which the temp cleaner would empty.
    if (QString(base).remove(QLatin1Char('\'')).remove(QLatin1Char('"')).isEmpty()) {
        for (QString *folder :
             {&tempFolder, &defaultTempFolder, &tempCliFolder, &settingsFolder, &pluginsFolder})
            folder->clear();
        return;
    }
    formFolders(base);

    // The locale of the loaded translation table, "en_US" when none is
    // loaded; none is at this point, so start-up always begins from "en_US".
    // (The settings window proposes the system's culture, currentLocaleName.)
    const std::string tableLocale = translationLocale();
    localeName = tableLocale.empty() ? QStringLiteral("en_US") : QString::fromStdString(tableLocale);
    const QString localeDefault = registryText("LocaleDef");
    if (!localeDefault.isEmpty()) localeName = localeDefault;
    KivraneCStore store;
    const char *translations =
        kivFileReadAllStore((settingsFolder + QStringLiteral("/locale.dat")).toUtf8().constData(), &store);
    if (translations && *translations) loadTranslationTable(translations);

    QDir().mkpath(tempFolder);
    QDir().mkpath(settingsFolder);
    QDir().mkpath(pluginsFolder);
    logoPathFull = settingsFolder + QStringLiteral("/vantorel_logo.png");
    logoPathHalf = settingsFolder + QStringLiteral("/vantorel_logo_half.png");
    logoPathQuarter = settingsFolder + QStringLiteral("/vantorel_logo_quarter.png");

    loadSettingsFile();
    defaultTempFolder = tempFolder;
    const char *chosenTemp = KIV_CONTAINER_GET_STR(settingsContainer, KRV_SETTINGS_TEMP_FOLDER);
    qDebug() << "Settings temp folder:" << (chosenTemp ? chosenTemp : "");
    if (chosenTemp && *chosenTemp) tempFolder = QString::fromUtf8(chosenTemp);
    checkScratchFreeSpace(tempFolder, window);

    std::thread(cleanTempCliFolderAt, tempCliFolder.toStdU16String()).detach();
    startTempCleaner(tempFolder);

    setUpClientLibrary();
    recordVersion();
    sessionsLoad();
    endPreviousInstance();
    startLocalServices();
}

void cleanTempCliFolder() {
    cleanTempCliFolderAt(tempCliFolder.toStdU16String());
}

// ---- Crash handlers ---------------------------------------------------------

namespace {

const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Set by installCrashHandlerAt, read by the handler only.
char crashFolder[1024];
char noticeProgram[1024];
long localOffsetSecs = 0; // local time minus UTC when the handlers were installed
volatile sig_atomic_t crashing = 0;
alignas(16) char crashStack[64 * 1024]; // the handler's stack: the failed one may be used up

// Text built in a fixed buffer, without allocation.
struct FixedText {
    char text[1200];
    size_t length = 0;

    FixedText &add(const char *piece) {
        while (*piece && length + 1 < sizeof text)
            text[length++] = *piece++;
        text[length] = '\0';
        return *this;
    }
    FixedText &number(uint64_t value, int base = 10, int width = 0) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % uint64_t(base)];
            value /= uint64_t(base);
        } while (value && count < 24);
        while (count < width && count < 24)
            digits[count++] = '0';
        while (count > 0 && length + 1 < sizeof text)
            text[length++] = digits[--count];
        text[length] = '\0';
        return *this;
    }
};

void writeAll(int fd, const char *data, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written <= 0) {
            if (written < 0 && errno == EINTR) continue;
            return;
        }
        data += written;
        length -= size_t(written);
    }
}

// The civil date of a day count since 1970 (proleptic Gregorian calendar).
void civilDate(int64_t days, int64_t &year, unsigned &month, unsigned &day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = unsigned(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    month = shifted < 10 ? shifted + 3 : shifted - 9;
    year = int64_t(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// "yyyyMMdd_HHmmss" of the local time.
void addStamp(FixedText &text) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t local = int64_t(now.tv_sec) + localOffsetSecs;
    int64_t days = local / 86400, secs = local % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    int64_t year = 0;
    unsigned month = 0, day = 0;
    civilDate(days, year, month, day);
    text.number(uint64_t(year), 10, 4).number(month, 10, 2).number(day, 10, 2).add("_");
    text.number(uint64_t(secs / 3600), 10, 2)
        .number(uint64_t(secs / 60 % 60), 10, 2)
        .number(uint64_t(secs % 60), 10, 2);
}

void copyFile(const char *path, int to) {
    int from = open(path, O_RDONLY | O_CLOEXEC);
    if (from < 0) return;
    char buffer[4096];
    ssize_t got;
    while ((got = read(from, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) writeAll(to, buffer, size_t(got));
    close(from);
}

// Writes the report beside a temporary name and renames it into place, so
// the report is there whole or not at all.
void writeCrashDump(int signal, const siginfo_t *info) {
    FixedText path, temporary;
    path.add(crashFolder).add("/CrashDump_");
    addStamp(path);
    path.add(".dmp");
    temporary.add(path.text).add(".part");
    int fd = open(temporary.text, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;

    FixedText head;
    head.add("Vantorel crash report\nsignal: ").number(uint64_t(signal)).add(" (SIG");
    const char *abbreviation = sigabbrev_np(signal);
    head.add(abbreviation ? abbreviation : "?");
    if (info && info->si_code > 0) // raised by the failure itself, not sent
        head.add(")\naddress: 0x").number(uint64_t(uintptr_t(info->si_addr)), 16);
    else
        head.add(")\nsent by process: ").number(uint64_t(info ? info->si_pid : 0));
    head.add("\nprocess: ").number(uint64_t(getpid())).add("\n\nbacktrace:\n");
    writeAll(fd, head.text, head.length);
    void *frames[64];
    int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
    static const char mapTitle[] = "\nmemory map:\n";
    writeAll(fd, mapTitle, sizeof mapTitle - 1);
    copyFile("/proc/self/maps", fd);
    fsync(fd);
    close(fd);
    rename(temporary.text, path.text);
}

// Starts the notice program as a process of its own session, so that it
// outlives this one. The raw system call skips the fork handlers, which may
// take locks the failed thread holds.
void startNotice() {
    if (!noticeProgram[0]) return;
    long child = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (child != 0) return;
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    char *const arguments[] = {noticeProgram, nullptr};
    execve(noticeProgram, arguments, environ);
    _exit(127);
}

void crashHandler(int signal, siginfo_t *info, void *) {
    if (!crashing) {
        crashing = 1;
        writeCrashDump(signal, info);
        startNotice();
    }
    // Ends the process as the signal would have: it is blocked while this
    // handler runs and arrives with the default action once it returns.
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void copyPath(char *to, size_t size, const char *from) {
    to[0] = '\0';
    if (from && strlen(from) < size) memcpy(to, from, strlen(from) + 1);
}

} // namespace

void installCrashHandlerAt(const char *dumpFolder, const char *notice) {
    copyPath(crashFolder, sizeof crashFolder, dumpFolder);
    copyPath(noticeProgram, sizeof noticeProgram, notice);
    const time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local)) localOffsetSecs = local.tm_gmtoff;
    // The first backtrace loads the unwinder, which a signal handler must not do.
    void *frame[1];
    backtrace(frame, 1);

    stack_t stack{};
    stack.ss_sp = crashStack;
    stack.ss_size = sizeof crashStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = crashHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kCrashSignals)
        sigaction(signal, &action, nullptr);
}

void installCrashHandler() {
    const QString folder = QCoreApplication::applicationDirPath();
    installCrashHandlerAt(
        folder.toUtf8().constData(),
        (folder + QLatin1Char('/') + QLatin1String(kCrashNoticeProgram)).toUtf8().constData());
}

// ---- Graphical session --------------------------------------------------------

namespace {

const char *const kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

bool variableSet(const char *name) {
    const char *value = getenv(name);
    return value && value[0];
}

// True when the environment names a display a chosen platform can open: X
// needs DISPLAY, Wayland WAYLAND_DISPLAY, and with no platform chosen either
// will do. Any other platform (offscreen, vnc, ...) needs neither. Qt tries
// the platforms of a list "a;b" in turn.
bool displayNamed() {
    const std::string platforms = variableSet("QT_QPA_PLATFORM") ? getenv("QT_QPA_PLATFORM") : "";
    if (platforms.empty()) return variableSet("DISPLAY") || variableSet("WAYLAND_DISPLAY");
    size_t start = 0;
    while (start <= platforms.size()) {
        const size_t end = std::min(platforms.find(';', start), platforms.size());
        const std::string entry = platforms.substr(start, end - start);
        const std::string name = entry.substr(0, entry.find(':'));
        if (name == "xcb"                   ? variableSet("DISPLAY")
            : name.rfind("wayland", 0) == 0 ? variableSet("WAYLAND_DISPLAY")
                                            : !name.empty())
            return true;
        start = end + 1;
    }
    return false;
}

// Says on one line that the client needs a graphical session and what the
// variables it looked at hold, then ends the process with status 1.
[[noreturn]] void exitWithoutDisplay(const char *reason) {
    std::string line = std::string("vantorel: needs a graphical session: ") + reason + " (";
    const char *separator = "";
    for (const char *name : kDisplayVariables) {
        line += separator;
        line += name;
        line += variableSet(name) ? std::string("=") + getenv(name) : std::string(" unset");
        separator = ", ";
    }
    line += ")\n";
    writeAll(STDERR_FILENO, line.data(), line.size());
    _exit(1);
}

// While the application is made: Qt ends the process with an abort when no
// platform can be opened; this turns that into the one line and status 1.
// Its other messages wait, so that the failure shows alone, and go to the
// previous handler once the application stands.
struct HeldMessage {
    QtMsgType type;
    const char *category; // the logging category's name, which lives as long as the program
    QString text;
};
QtMessageHandler previousMessageHandler = nullptr;
std::vector<HeldMessage> heldMessages;

void platformMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type == QtFatalMsg) exitWithoutDisplay("no display could be opened");
    heldMessages.push_back({type, context.category, message});
}

// The client library's threads that go on using the sessions' lists and the
// transfer engine's state: the job pollers and the transfer engine, stopped
// and joined before the statics go. Both together wait at most this long on
// the clock; a thread still inside a farm request then is left to end alone,
// and the log says so.
constexpr uint64_t kEndThreadsMs = 5000;

void endClientThreads() {
    const uint64_t deadline = kivClockMonoMs() + kEndThreadsMs;
    if (const uint32_t left = krvCloudJobQueueStopAll(kEndThreadsMs))
        qWarning().noquote()
            << QStringLiteral("%1 job list poller thread(s) had not ended at the quit: left to end alone.")
                   .arg(left);
    const uint64_t now = kivClockMonoMs();
    if (!krvCloudUdmEngineStopWithin(deadline > now ? deadline - now : 0))
        qWarning().noquote() << QStringLiteral(
            "The transfer engine's threads had not ended at the quit: left to end alone.");
}

void releaseHeldMessages() {
    qInstallMessageHandler(previousMessageHandler);
    for (const HeldMessage &message : heldMessages)
        qt_message_output(message.type, QMessageLogContext(nullptr, 0, nullptr, message.category),
                          message.text);
    heldMessages.clear();
}

} // namespace

// ---- Entry --------------------------------------------------------------------

int vantorelMain(int argc, char **argv) {
    // The program takes no arguments: any argument ends it at once, having made nothing.
    if (argc != 1) return 0;
    if (!displayNamed()) exitWithoutDisplay("no display is named");
    // Before anything can start OpenSSL without it: its state then lasts to
    // the process's end, under the client library's threads still running.
    kivEncryptInit();
    previousMessageHandler = qInstallMessageHandler(platformMessageHandler);
    QApplication application(argc, argv);
    releaseHeldMessages();
    kivContainerCheckEnable(1);
    // Without a system tray the client runs on in its window.
    QApplication::setQuitOnLastWindowClosed(false);
    MainWindow window;
    installCrashHandler();
    const int code = QApplication::exec();
    endClientThreads();
    return code;
}
