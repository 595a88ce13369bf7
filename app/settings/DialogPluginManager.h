// The plug-in manager window: the client's installed plug-ins from the
// plug-in manager file, the folders to open, the application folder to set,
// the uninstall, and the door to the manual plug-in folder. The window reads
// the file once when it opens; each change it makes goes to
// PluginManagerSaveThread, which removes the plug-in, re-reads the file under
// its lock, applies that one change (records the check or update wrote
// meanwhile stay) and reports the list to the farm (342), so the GUI thread
// never waits on the lock, a removal or the farm. An uninstall deletes only
// what this client's installer placed, never through a link.
#pragma once

#include <QDialog>
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

#include "uiWorkerThread.h"

class CTableViewModel;
class QTableView;
struct KIV_CONTAINER;
struct KIV_LIST;
struct TableViewColumn;

// Removes what the installer of the record's type placed: the folder Path
// (Blender, 3ds Max, Cinema 4D, Unreal Engine) or the file Path (After
// Effects, KeyShot), each the installer's item for the record's brand
// (AppPrefix) right under ParentPath; for Maya the folder Path in the
// plug-ins folder and the module file File in ParentPath. A Path or File
// that is not such an item, or is a link, is refused and nothing deleted.
// True when the item is gone: for Maya when File was deleted (a folder
// already gone counts as removed), for a file when it was deleted.
bool uninstallPlugin(KIV_CONTAINER *record);

// Gives each Cinema 4D record whose Path holds "Program Files" the obsolete
// mark (Flags 0x10); the number of such records.
int markObsoletePlugins(KIV_LIST *list);

// One change of the window to the file, found by the record's Path.
struct PluginManagerChange {
    enum Kind { SetApplicationFolder, Uninstall };
    Kind kind = SetApplicationFolder;
    QString path;
    QString folder;                  // the new AppInstallPath
    KIV_CONTAINER *record = nullptr; // a copy of the row to uninstall, owned by the change
};

// Runs the window's changes one batch at a time: removals, then under the
// plug-in file's lock load, the changes and the obsolete marks applied, save;
// then the report to the farm. Frees what it was given.
class PluginManagerSaveThread : public WorkerThread {
    Q_OBJECT

  public:
    using WorkerThread::WorkerThread;
    ~PluginManagerSaveThread() override;
    // Only while the thread is not running; takes the changes' records.
    void setWork(std::vector<PluginManagerChange> changes);

  signals:
    // The Paths whose removal failed.
    void PluginManagerSaveSignal(QStringList failedPaths);

  protected:
    void run() override;

  private:
    void dropWork();
    std::vector<PluginManagerChange> changes_;
};

class DialogPluginManager : public QDialog {
    Q_OBJECT

  public:
    explicit DialogPluginManager(QWidget *parent = nullptr);
    ~DialogPluginManager() override;

    CTableViewModel *model() const { return model_; }
    // True while a change is being saved: no further change starts.
    bool saving() const;

    static QVariant displayData(QTableView *view, KIV_CONTAINER *row, TableViewColumn *column,
                                const QModelIndex &index, int role, void *userData);

  signals:
    // A change was saved and reported (after any alert it gave).
    void PluginsSavedSignal();
    // A plug-in folder was chosen by hand: the shell checks the plug-ins again.
    void PluginCheckRequested();

  public slots:
    void MenuEnable(int eventId, bool *isEnabled, bool *isDisplayed);
    void MenuEvent(int eventId);
    void on_pushButtonManual_clicked();
    void setApplicationDirectory();
    void uninstallSelected();

  private slots:
    void saved(QStringList failedPaths);

  private:
    // Hands the changes to the save worker (saveAndReportPlugins).
    void saveAndReportPlugins(std::vector<PluginManagerChange> changes);

    QTableView *tableView_;
    CTableViewModel *model_;
    PluginManagerSaveThread *saver_ = nullptr; // the batch being saved
    bool saving_ = false;                      // from the start of a save until its signal is handled
};
