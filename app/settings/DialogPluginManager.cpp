// The plug-in manager window and its save worker; see DialogPluginManager.h.
// The records come from a file on disk: their Path, ParentPath and File are
// outside input, so a removal deletes only an item whose name and place are
// those the installer gives it, and never follows a link.
#include "settings/DialogPluginManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <mutex>
#include <utility>

#include "CTableViewModel.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "common/appMessageBox.h"
#include "session/appSession.h"
#include "uiRequestThread.h"
#include "settings/manualPluginPath.h"
#include "settings/pluginInstallers.h"
#include "settings/pluginManagerFile.h"
#include "uiFolderChooser.h"
#include "uiRecordText.h"
#include "uiTranslatePass.h"
#include "uiTranslation.h"
#include "common/appWindowParts.h"
#include "common/appWindowGeometry.h"
#include "common/appIcons.h"
#include "common/appDesktop.h"

namespace {

// Single bits of the record's flags field, so a record can carry both: 0x11 is shown as reinstall
// and obsolete.
constexpr uint32_t kReinstallMark = 0x1;
constexpr uint32_t kObsoleteMark = 0x10;

// Ids given to addMenuItem; the model hands them back in MenuEnable and MenuEvent, which switch on
// them.
enum { kMenuOpenPlugin = 0, kMenuOpenApplication = 1, kMenuSetApplication = 2, kMenuUninstall = 3 };

// The path names the item `name` right below `parent`.
bool isItemOf(const QString &path, const QString &parent, const QString &name) {
    // An empty parent would otherwise build "/name", an item right below the root.
    if (path.isEmpty() || parent.isEmpty() || name.isEmpty()) return false;
    // Cleaning evens out doubled and trailing slashes: parent "/opt/a/" with name "x" gives
    // "/opt/a//x", which becomes "/opt/a/x". The comparison is case-sensitive.
    return QDir::cleanPath(path) == QDir::cleanPath(parent + QLatin1Char('/') + name);
}

// Removes a real folder with everything in it (links inside are removed, not
// followed); a folder already gone counts as removed, a link is refused.
bool removeFolder(const QString &path) {
    const QFileInfo info(path);
    // Must come before exists(), which follows a link: a link whose target is gone would otherwise
    // count as a folder already removed.
    if (info.isSymLink()) return false;
    if (!info.exists()) return true;
    return info.isDir() && QDir(path).removeRecursively();
}

// Deletes a regular file; a link, a folder or nothing there is refused.
bool removeFile(const QString &path) {
    const QFileInfo info(path);
    // isFile() is also true for a link to a file, so the link test has to stand beside it.
    return !info.isSymLink() && info.isFile() && QFile::remove(path);
}

} // namespace

// Deletes what one record describes. The expected item name is rebuilt from the template type and
// the brand, and the recorded path has to match it before anything is removed. Returns false for a
// null record, an unknown type, a mismatch or a failed removal; the save worker lists such a path
// as failed.
bool uninstallPlugin(KIV_CONTAINER *record) {
    if (!record) return false;
    const int type = int(KIV_CONTAINER_GET_UINT(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE));
    const QString brand = recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_PREFIX);
    // The brand becomes part of the item name, so it is checked before the name is built from it.
    if (!pluginTextUsableInPath(brand)) return false;
    const QString name = pluginItemName(type, brand);
    const QString path = recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH);
    const QString parent = recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_PARENT_PATH);
    switch (type) {
    case KRV_TEMPLATE_MAYA: {
        const QString appVersion = recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_VERSION);
        const QString file = recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_FILE);
        // An empty version is let through; the folder name then ends with the dash.
        if (!appVersion.isEmpty() && !pluginTextUsableInPath(appVersion)) return false;
        // Folder and .mod file are both checked before the first removal, so a record that fails
        // on one leaves the other in place too. removeFolder would refuse a link as well, but by
        // then the .mod file would still go.
        if (!isItemOf(path, pluginsFolder, name + QLatin1Char('-') + appVersion) ||
            !isItemOf(file, parent, name + QStringLiteral(".mod")) || QFileInfo(path).isSymLink())
            return false;
        removeFolder(path);
        return removeFile(file);
    }
    case KRV_TEMPLATE_BLENDER:
    case KRV_TEMPLATE_3DSMAX:
    case KRV_TEMPLATE_CINEMA4D:
    case KRV_TEMPLATE_UNREAL:
        // These plug-ins are a folder of their own. One that is already gone counts as removed.
        return isItemOf(path, parent, name) && removeFolder(path);
    case KRV_TEMPLATE_AFTER_EFFECTS:
    case KRV_TEMPLATE_KEYSHOT:
        // These plug-ins are a single file. Unlike a folder, a file that is already gone is
        // reported as a failure.
        return isItemOf(path, parent, name) && removeFile(path);
    default:
        return false;
    }
}

// Marks Cinema 4D records whose path contains "Program Files" and returns how many match. Records
// marked earlier count again, so the window's notice comes back at each opening while such a
// record is in the file.
int markObsoletePlugins(KIV_LIST *list) {
    int count = 0;
    forEachPluginRecord(list, [&](KIV_CONTAINER *record) {
        if (KIV_CONTAINER_GET_UINT(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE) == KRV_TEMPLATE_CINEMA4D &&
            recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH).contains(QLatin1String("Program Files"))) {
            kivContainerFlagSet2(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_FLAGS, kObsoleteMark);
            ++count;
        }
        return true;
    });
    return count;
}

// ---- Save worker -------------------------------------------------------------

PluginManagerSaveThread::~PluginManagerSaveThread() {
    // run() reads changes_ and the records in it, so the thread has to end before they are freed.
    wait();
    dropWork();
}

// Takes over the batch and its records and frees an earlier one. Call it before start(): changes_
// has no lock.
void PluginManagerSaveThread::setWork(std::vector<PluginManagerChange> changes) {
    dropWork();
    changes_ = std::move(changes);
}

// Frees the record copies the batch owns. The list is emptied as well, so the later call from the
// destructor finds nothing to free twice.
void PluginManagerSaveThread::dropWork() {
    for (PluginManagerChange &change : changes_)
        kivContainerDestroy(change.record, __FILE__, __LINE__);
    changes_.clear();
}

void PluginManagerSaveThread::run() {
    // Declared first, so it is destroyed last, after the final signal has been emitted.
    const KivThreadRunEnd runEnd(this);
    QStringList failed;
    // Removals run before the file mutex is taken, so deleting a large folder does not hold it. A
    // failure is noted and the batch goes on.
    for (const PluginManagerChange &change : changes_)
        if (change.kind == PluginManagerChange::Uninstall && !uninstallPlugin(change.record))
            failed.append(change.path);
    KIV_LIST *list = nullptr;
    {
        // Only this batch's changes go into the file as it is now: what the
        // check or the update stored since the window opened stays.
        std::lock_guard<std::mutex> hold(pluginManagerFileMutex());
        list = loadInstalledPlugins();
        // One pass over the list per change, in batch order: of two folder changes for the same
        // path the later one stays. The walk does not stop at the first match, so duplicate
        // records of a path are all treated.
        for (const PluginManagerChange &change : changes_) {
            KIV_NODE *cursor = nullptr;
            if (!kivListLock(list)) break;
            while (auto *record = static_cast<KIV_CONTAINER *>(kivListNext(list, &cursor))) {
                if (recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH) != change.path) continue;
                // The record leaves the file even when its removal failed, just as its row left
                // the window.
                if (change.kind == PluginManagerChange::Uninstall) {
                    // Taken out of the list before it is destroyed, so the list never holds a
                    // freed record.
                    kivListRemoveAtCursor(list, &cursor);
                    kivContainerDestroy(record, __FILE__, __LINE__);
                } else {
                    setRecordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_INSTALL_PATH, change.folder);
                }
            }
            kivListUnlock(list);
        }
        // Marked before saving, so the flags are written to the file with the changes.
        markObsoletePlugins(list);
        saveInstalledPlugins(list);
    }
    // Outside the block above, so the mutex is free again while the report runs.
    reportInstalledPlugins(list);
    kivContainerListDestroy(list, __FILE__, __LINE__);
    dropWork();
    // Comes last: when the window hears of the batch, the save and the report calls are over. The
    // failed paths travel by value.
    emit PluginManagerSaveSignal(failed);
}

// ---- Window ------------------------------------------------------------------

DialogPluginManager::DialogPluginManager(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogPluginManager"));
    setWindowTitle(QStringLiteral("Plugin Manager"));
    setWindowFlags(Qt::Tool);
    resize(502, 294);
    setSizeGripEnabled(true);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    tableView_ = new QTableView(this);
    tableView_->setObjectName(QStringLiteral("tableView"));
    layout->addWidget(tableView_);
    addButtonRow(this, layout, QStringLiteral("Manual Install"), QStringLiteral("pushButtonManual"),
                 QStringLiteral("pushButton"));

    model_ = new CTableViewModel(this);
    model_->setupView(
        KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH, tableView_,
        {
            {KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE, "Template",
             TABLE_COLUMN_ALIGN_LEFT | TABLE_COLUMN_DISPLAY_CALLBACK},
            {KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_PROFILE, "Application Profile", 0},
            {KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION, "Plugin Version", TABLE_COLUMN_DISPLAY_CALLBACK},
            {KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH, "Plugin Path", TABLE_COLUMN_ALIGN_LEFT},
            {KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_INSTALL_PATH, "Application Installation Path",
             TABLE_COLUMN_ALIGN_LEFT},
        },
        &DialogPluginManager::displayData, nullptr);
    model_->sortByColumnOid(KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE, Qt::AscendingOrder);
    const struct {
        int eventId;
        const char *text;
    } entries[] = {{kMenuOpenPlugin, "Open plugin directory ..."},
                   {kMenuOpenApplication, "Open application directory ..."},
                   {kMenuSetApplication, "Set application directory ..."},
                   {kMenuUninstall, "Uninstall ..."}};
    for (const auto &entry : entries) {
        // A separator goes before each entry but the first.
        if (entry.eventId != kMenuOpenPlugin) model_->addMenuSeparator();
        model_->addMenuItem(entry.eventId, QString::fromLatin1(entry.text), TABLE_MENU_ACTION);
    }
    // Same thread, hence a direct call: MenuEnable has written its answer through the bool pointer
    // by the time the signal returns.
    connect(model_, &CTableViewModel::MenuEnable, this, &DialogPluginManager::MenuEnable);
    connect(model_, &CTableViewModel::MenuEvent, this, &DialogPluginManager::MenuEvent);
    // Links on_pushButtonManual_clicked to the child of that name, so it has to follow
    // addButtonRow.
    QMetaObject::connectSlotsByName(this);

    // A small local file, read as a reader (no lock): the rows are there when the window shows.
    KIV_LIST *list = loadInstalledPlugins();
    // The marks set here are on this window's list only; the file gets them with the next save.
    // The box is run modally, so the constructor goes on to fill the table only after it is
    // closed.
    if (markObsoletePlugins(list) > 0)
        execInformationBox(this, windowTitle(),
                           QStringLiteral("On or more plugins are obsolete. Please remove."));
    model_->syncContainerList(list);
    kivContainerListDestroy(list, __FILE__, __LINE__);

    translateDialog(this);
    restoreWindowGeometry(objectName(), this);
}

DialogPluginManager::~DialogPluginManager() {
    saveWindowGeometry(objectName(), this);
    // A save on its way finishes alone: the file and the farm get the change.
    letWorkerFinishAlone(saver_);
    saver_ = nullptr;
}

// True from the start of a batch until saved() has its answer, not merely while the thread runs.
bool DialogPluginManager::saving() const {
    return saving_;
}

// Called for the two columns with the callback flag. An empty QVariant is the answer for any role
// or column not treated here.
QVariant DialogPluginManager::displayData(QTableView *, KIV_CONTAINER *row, TableViewColumn *column,
                                          const QModelIndex &, int role, void *) {
    if (!row || !column) return QVariant();
    const auto type = TEMPLATE_ID(KIV_CONTAINER_GET_UINT(row, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE));
    if (role == Qt::DecorationRole && column->fieldId == KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE)
        return templateIcon(type);
    if (role != Qt::DisplayRole) return QVariant();
    if (column->fieldId == KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE)
        return QString::fromUtf8(krvCloudTemplateShortName(int32_t(type)));
    if (column->fieldId != KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION) return QVariant();
    // Example: version "1.2" with flags 0x11 reads "1.2 (reinstall) (obsolete)"; without a version
    // and flags it is "-".
    QString text = recordText(row, KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION);
    if (text.isEmpty()) text = QStringLiteral("-");
    const uint32_t flags = KIV_CONTAINER_GET_UINT(row, KRV_CLOUD_CUI_LOCAL_PLUGIN_FLAGS);
    if (flags & kReinstallMark) text += QStringLiteral(" (reinstall)");
    if (flags & kObsoleteMark) text += QStringLiteral(" (obsolete)");
    return text;
}

// Starts from "off", so an unknown id stays disabled. The entries that change something need
// exactly one selected row and no save on its way.
void DialogPluginManager::MenuEnable(int eventId, bool *isEnabled, bool *) {
    if (!isEnabled) return;
    *isEnabled = false;
    const QList<KIV_CONTAINER *> selected = model_->selectedContainers();
    switch (eventId) {
    case kMenuOpenPlugin:
        *isEnabled = !selected.isEmpty();
        break;
    case kMenuOpenApplication: {
        int withFolder = 0;
        // Adds 1 for each selected record that has a folder: three rows of which one has a folder
        // give 1, and the entry is on; two with a folder turn it off.
        for (KIV_CONTAINER *record : selected)
            withFolder += !recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_INSTALL_PATH).isEmpty();
        *isEnabled = withFolder == 1;
        break;
    }
    case kMenuSetApplication:
    case kMenuUninstall:
        *isEnabled = selected.size() == 1 && !saving_;
        break;
    default:
        break;
    }
}

void DialogPluginManager::MenuEvent(int eventId) {
    switch (eventId) {
    case kMenuOpenPlugin:
    case kMenuOpenApplication:
        for (KIV_CONTAINER *record : model_->selectedContainers())
            openInFileBrowser(recordText(record, eventId == kMenuOpenPlugin
                                                     ? KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH
                                                     : KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_INSTALL_PATH));
        break;
    case kMenuSetApplication:
        setApplicationDirectory();
        break;
    case kMenuUninstall:
        uninstallSelected();
        break;
    default:
        break;
    }
}

// Changes the row at once and leaves the file to the worker, which finds the record again by its
// path. A cancelled chooser gives an empty folder and leaves that record as it was.
void DialogPluginManager::setApplicationDirectory() {
    if (saving_) return;
    std::vector<PluginManagerChange> changes;
    for (KIV_CONTAINER *record : model_->selectedContainers()) {
        const QString chosen =
            uiChooseFolder(nullptr, QString::fromStdString(translateText("Select root installation folder")),
                           recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_INSTALL_PATH));
        if (chosen.isEmpty()) continue;
        PluginManagerChange change;
        change.path = recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH);
        // Stored with the platform's separators; on Windows "C:/Apps/X" becomes "C:\Apps\X". Row
        // and file get the same text.
        change.folder = QDir::toNativeSeparators(chosen);
        setRecordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_INSTALL_PATH, change.folder);
        changes.push_back(change);
    }
    if (changes.empty()) return;
    model_->Refresh();
    saveAndReportPlugins(std::move(changes));
}

void DialogPluginManager::uninstallSelected() {
    if (saving_) return;
    const QList<KIV_CONTAINER *> selected = model_->selectedContainers();
    if (selected.isEmpty()) return;
    // The box answers later through the lambda. By then the selection or saving_ may have changed,
    // so both are read anew there and the records in `selected` are not used again.
    openInformationBox(this, windowTitle(), QStringLiteral("Uninstall selected plugins ?\n"),
                       QMessageBox::Yes | QMessageBox::No, [this](QMessageBox::StandardButton answer) {
                           if (answer != QMessageBox::Yes || saving_) return;
                           std::vector<PluginManagerChange> changes;
                           for (KIV_CONTAINER *record : model_->selectedContainers()) {
                               PluginManagerChange change;
                               change.kind = PluginManagerChange::Uninstall;
                               change.path = recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH);
                               // The worker needs the record after its row is gone, so it gets a
                               // copy, which dropWork frees. Path and copy must be taken before
                               // RemoveContainer.
                               change.record = kivContainerDup(record);
                               changes.push_back(change);
                               // The row goes whether or not the removal works: the user is told
                               // to remove it by hand.
                               model_->RemoveContainer(record);
                           }
                           if (!changes.empty()) saveAndReportPlugins(std::move(changes));
                       });
}

// Both callers refuse to run while saving_ is set, so batches do not overlap. The signal is
// connected and saving_ set before the start, so a quick worker's answer is not missed.
void DialogPluginManager::saveAndReportPlugins(std::vector<PluginManagerChange> changes) {
    // One worker per batch: the last one may still be ending its run.
    saver_ = new PluginManagerSaveThread(this);
    connect(saver_, &PluginManagerSaveThread::PluginManagerSaveSignal, this, &DialogPluginManager::saved,
            Qt::QueuedConnection);
    saving_ = true;
    saver_->setWork(std::move(changes));
    saver_->start();
}

// Runs on the GUI thread through the queued signal, when the worker may still be leaving run(); it
// is therefore handed off rather than deleted. With saving_ cleared, the menu entries are
// available again before the alerts are read.
void DialogPluginManager::saved(QStringList failedPaths) {
    letWorkerFinishAlone(saver_);
    saver_ = nullptr;
    saving_ = false;
    // Reported once every failure was told.
    QList<QPair<QString, QString>> alerts;
    for (const QString &path : failedPaths)
        alerts.append(
            {QStringLiteral("Error removing plugin '%1'. Please remove manually.").arg(path), QString()});
    DialogMessageBox::openAlertsInTurn(alerts, this, [this] { emit PluginsSavedSignal(); });
}

// Any end of the chooser other than Accepted changes nothing. The choice is stored before the
// signal, so a check started directly from it can already find the path.
void DialogPluginManager::on_pushButtonManual_clicked() {
    DialogPluginManagerManual manual(this);
    if (manual.exec() != QDialog::Accepted) return;
    setManualPluginPath(manual.chosenTemplate(), manual.chosenFolder());
    // The shell starts the check only with a session, no check running and the last one handled.
    emit PluginCheckRequested();
    close();
}
