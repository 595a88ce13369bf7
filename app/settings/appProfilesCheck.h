// Where the applications on this computer take plug-ins, and which farm
// application profile each installed plug-in belongs to: discovery of plug-in
// folders, the version rule of profile names, and the profile check with the
// Maya scripts the farm sends. The check asks the farm and may walk the disk
// for up to 20 s, so it runs on a worker beside the GUI thread (two calls are
// serialised) and hands its result back by a queued signal.
#pragma once

#include <QString>
#include <QStringList>

#include <string>

#include "api/cloudApiAppTypes.h"
#include "uiWorkerThread.h"

struct KIV_LIST;

// The user's Blender settings, whose "<version>/scripts/addons" folders take the add-on.
QString blenderSettingsFolder();
// The folder below an application's folder that takes the client's plug-in
// ("/scripts/addons" for Blender, "" for Maya and unknown types).
QString pluginSubfolder(TEMPLATE_ID templateId);
// The first version in a text: digits with dotted parts, or R and digits,
// not followed by a letter or digit ("Maya_2024" 2024, "C4D R25" R25); "".
std::string extractVersion(const std::string &text);
// Appends a proposal (type, path, application version) to `result` when the
// path exists and no record of `records` has that very Path.
void addPluginCandidate(TEMPLATE_ID templateId, KIV_LIST *records, KIV_LIST *result, const QString &path,
                        const QString &version);
// The plug-in folders of the type's installed applications that the plug-in
// manager file does not list yet, as new records (not saved) in a new list
// that belongs to the caller. Creates the applications' plug-in folders it
// proposes. Plug-in check thread.
KIV_LIST *discoverPluginFolders(TEMPLATE_ID templateId);

// Gives each installed plug-in the farm application profile that matches it,
// fills missing installation folders through the finders, appends the
// profiles whose installation folder is still unknown (no name twice) and
// returns the list's size. Reports and saves the file after a change; brings
// the farm's Maya scripts up to date under "<install folder>/plugins/maya".
// Without a session or an answer the list stays as it was. Never on the GUI
// thread; two calls run one after the other.
int checkApplicationProfiles(QStringList *attention);

// Runs one check, then UpdateAppProfilesSignal when some profile needs attention.
class AppProfilesCheckThread : public WorkerThread {
    Q_OBJECT

  public:
    using WorkerThread::WorkerThread;
    ~AppProfilesCheckThread() override { wait(); }

  signals:
    void UpdateAppProfilesSignal(QStringList attentionList);

  protected:
    void run() override;
};
