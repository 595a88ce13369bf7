// The check of the applications whose installation paths the plug-in
// manager needs: it asks the farm for its plug-in list, so it runs on a
// worker beside the GUI thread and hands its result back by a queued signal.
#pragma once

#include <QStringList>
#include <QThread>

// Appends the application profiles whose installation path needs the user's
// attention (no name twice) and returns the list's size. Asks the session's
// farm for its plug-in list; without a session or an answer the list stays
// as it was. The client keeps no installed plug-ins yet, so none needs a path.
// Any thread; never the GUI thread, since it waits on the farm.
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
