// The start of the client: the guard that lets one client run per user, the
// preparation of its folders, settings and client library, the crash report,
// and the program's entry. The crash handlers run inside a failed process:
// they use async-signal-safe calls only and never allocate.
#pragma once

#include <QWidget>

// The name of the per-user lock the guard takes.
constexpr const char kInstanceLockName[] = "29UW886R-4780-564l-1576-4BESKVFKT_PXWYZUDAF_WG";
// The program that shows the crash notice, beside the client's program.
constexpr const char kCrashNoticeProgram[] = "vantorel-crashnotice";

// Holds the per-user lock that lets one client run at a time. The lock is the
// kernel's, so a client that dies releases it.
class CLockInsance : public QWidget {
  public:
    CLockInsance();
    ~CLockInsance() override;

    // True when this process now holds the lock; false when another client
    // holds it (or it cannot be taken).
    bool tryAcquire();

  private:
    struct Lock;
    Lock *lock_ = nullptr;
};

// Prepares the run on the GUI thread, from the main window's constructor
// right after the guard: registry key, yoh.json beside the program, data
// folders, locale, settings record, the temp cleaners, the client library,
// the version file and the previous instance's processes. Its boxes have
// `window` as parent, and a missing install path or profile folder asks
// `window` to close. Safe to run again in the same process: what is
// process-wide is set up once, and this process is never ended by it.
void applicationInitialise(QWidget *window = nullptr);

// Removes the files of tempCliFolder last written more than a day ago, then
// the empty folders (the folder itself too when it ends up empty). Runs on a
// detached thread at start.
void cleanTempCliFolder();

// Installs the process's crash handlers: a fatal signal writes
// "CrashDump_yyyyMMdd_HHmmss.dmp" (local time) in the program's folder and
// starts the notice program beside it.
void installCrashHandler();
// The same with the report's folder and the notice program given; both are
// copied (paths up to 1023 bytes). Safe to call again to change them.
void installCrashHandlerAt(const char *dumpFolder, const char *noticeProgram);

// The program: the exit code of the run.
int vantorelMain(int argc, char **argv);
