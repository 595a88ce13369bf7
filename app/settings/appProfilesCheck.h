// The check of the applications whose installation paths the plug-in
// manager needs. It may ask the farm and walk folders, so it runs on a worker
// beside the GUI thread and hands its result back by a queued signal.
#pragma once

#include <QStringList>
#include <QThread>

// Appends the application profiles whose installation path needs the user's
// attention and returns the list's size. Least form until the plug-in
// manager keeps installed plug-ins: none needs a path, the list stays as it
// was. Any thread; never the GUI thread.
int checkApplicationProfiles(QStringList *attention);

// Runs one check, then UpdateAppProfilesSignal when some profile needs attention.
class AppProfilesCheckThread : public QThread {
    Q_OBJECT

  public:
    using QThread::QThread;
    ~AppProfilesCheckThread() override { wait(); }

  signals:
    void UpdateAppProfilesSignal(QStringList attentionList);

  protected:
    void run() override;
};
