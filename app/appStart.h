// The start of the client: the guard that lets one client run per user, the
// preparation of its folders, settings and client library, the crash report,
// and the program's entry.
#pragma once

#include <QWidget>

// Holds the per-user lock that lets one client run at a time. The lock is the
// kernel's, so a client that dies releases it.
class CLockInsance : public QWidget {
  public:
    CLockInsance();
    ~CLockInsance() override;

    // True when this process now holds the lock; false when another client
    // holds it.
    bool tryAcquire();

  private:
    struct Lock;
    Lock *lock_ = nullptr;
};

// Prepares the run once, on the GUI thread, from the main window's
// constructor right after the guard.
void applicationInitialise();

// Installs the process's crash handlers.
void installCrashHandler();

// The program: the exit code of the run.
int vantorelMain(int argc, char **argv);
