// The Unreal Engine job form: the window an Unreal Engine plug-in opens with
// request 22. It shows the project settings, an "Active Queue" table with a
// row per level sequence the plug-in sent and a "Recently Submitted" table
// read from the project's recent-job files, lets the user set queue and pool
// per row, edit, duplicate and remove rows, and submits the selected rows as
// farm jobs (unrealSubmit.cpp). Rows are JSON objects kept as records through
// one KivraneContainerMap; each row is stored as one recent-job file, named by
// the SHA-1 of its job id, written through a temporary file and a rename.
//
// The submission runs on UnrealJobSubmitThread; its records reach the form
// only as queued signals. The form never waits for the farm on the GUI
// thread, except in the destructor, which waits for the submit thread.
#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QModelIndex>
#include <QString>

#include <atomic>
#include <memory>

#include "KivraneContainer.h"
#include "session/appSession.h"
#include "uiRecordHandle.h"
#include "uiWorkerThread.h"
#include "uiFramelessWindow.h"

class CTableViewModel;
class KivraneContainerMap;
class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QTableView;
class WaitingSpinnerWidget;
class xPanelsWidget;
struct KRV_REQUEST_SCOPE;

// The recent-job file of a job id: the folder, then the upper-case SHA-1 of
// the id's UTF-8 bytes (as many bytes as the id has UTF-16 units) and ".json".
QString unrealRecentJobPath(const QString &recentJobsFolder, const QString &jobId);
// The option panel in the scroll area, in the form's dark look (the form's and the editor's).
xPanelsWidget *unrealPanel(QWidget *owner, QScrollArea *area);
// The row as a JSON object (empty for a row the map does not know).
QJsonObject unrealRowJson(const KivraneContainerMap &map, KIV_CONTAINER *row);
// Writes the members of `changes` into the row in place, through the map's
// typed fields; false when the merged row does not read back.
bool unrealRowUpdate(KivraneContainerMap &map, KIV_CONTAINER *row, const QJsonObject &changes);

// What makes the empty job record of each submitted row (by default
// krvContainerCloudJob); null restores it. Tests make it fail.
using UnrealJobRecordMaker = KIV_CONTAINER *(*)();
void setUnrealJobRecordMaker(UnrealJobRecordMaker maker);

// Submits the form's job records one after the other. The GUI thread fills
// the list only while the thread is not running; the thread empties it
// before it ends. Each record goes back to the receiver of
// UnrealJobSubmitSignal, which frees it; a record skipped after stop() is
// freed here.
class UnrealJobSubmitThread : public WorkerThread {
    Q_OBJECT
  public:
    explicit UnrealJobSubmitThread(QObject *parent = nullptr);
    ~UnrealJobSubmitThread() override;
    // Takes the record; false (record untouched) while the thread runs.
    bool append(KIV_CONTAINER *job);
    bool hasJobs() const { return !jobs_.isEmpty(); }
    // Ends the request in flight (its record reports the failed status);
    // records not yet submitted are released without being submitted.
    void stop();

  signals:
    void UnrealJobSubmittingSignal(RecordHandle job);
    // status: a KRV_CLOUD_STATUS.
    void UnrealJobSubmitSignal(RecordHandle job, int status);
    void UnrealJobSubmitDoneSignal();

  protected:
    void run() override;

  private:
    QList<KIV_CONTAINER *> jobs_;
    std::atomic<bool> stop_{false};
    KRV_REQUEST_SCOPE *scope_; // ends the request in flight on stop()
};

class DialogJobFormUnrealEngine : public QDialog {
    Q_OBJECT
  public:
    // Builds and shows the window.
    DialogJobFormUnrealEngine(const PluginSession &session, const QJsonObject &request,
                              QWidget *parent = nullptr);
    ~DialogJobFormUnrealEngine() override;

    QString recentJobPath(const QString &jobId) const {
        return unrealRecentJobPath(recentJobsFolder_, jobId);
    }
    QString recentJobsFolder() const { return recentJobsFolder_; }
    KivraneContainerMap &containerMap() { return *map_; }
    CTableViewModel *activeModel() const { return activeModel_; }
    CTableViewModel *recentModel() const { return recentModel_; }
    xPanelsWidget *panel() const { return panel_; }
    WaitingSpinnerWidget *spinner() const { return spinner_; }

    // With more than 9 rows the view is at least 27.5 px per row high, at most 400.
    static void fitTableHeight(QTableView *view, int rowCount);

  signals:
    // How a submission ended (status: a KRV_CLOUD_STATUS); given also when the
    // form closes while its submission runs, so the user learns how it ended.
    void JobSubmittedSignal(const QString &qid, const QString &jobId, uint templateId, int status);

  public slots:
    void on_pushButtonMinimize_3_clicked();
    void on_pushButtonSubmit_3_clicked();
    void UnrealJobSubmitSlot(RecordHandle job, int status);
    void UnrealJobSubmittingSlot(RecordHandle job);
    // On the submit thread: tells the form's listeners how a job's submission
    // ended, also when the form closes while its submission runs.
    void reportSubmission(RecordHandle job, int status);
    void UnrealJobSubmitDoneSlot();
    void CreateSlot(QWidget *widget, KIV_CONTAINER *con, KIV_CONTAINER_OID oid);
    void CurrentIndexChangedSlot(QWidget *widget, KIV_CONTAINER *con, KIV_CONTAINER_OID oid);
    void lineEditChangeSlot(QString objectName, QString text);
    void tabWidgetChangeSlot(QString objectName, QString text);
    void MenuEnableQueue(int eventId, bool *isEnabled, bool *isDisplayed);
    void MenuEventQueue(int eventId);
    void doubleClicked(const QModelIndex &index);

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

  private:
    void buildLayout();
    void buildPanels();
    QJsonObject activeQueueRow(QJsonObject row) const;
    CTableViewModel *makeTable(const QString &name, QTableView **viewOut);
    void setColumnLabels();
    CTableViewModel *senderTable() const;
    CTableViewModel *currentTable() const;
    bool writeRecentJob(KIV_CONTAINER *row);
    void pruneRecentJobs();
    void removeSelectedJobs(CTableViewModel *table);
    void editRow(CTableViewModel *table);
    // The three folders the job media window shows: the row's image and movie
    // output folders (project folder in place, created) and the previews folder.
    void openMedia(CTableViewModel *table);
    // unrealSubmit.cpp
    KIV_CONTAINER *buildJob(const QJsonObject &row, const QJsonObject &panel);

    QLabel *labelLogo_ = nullptr;
    QLabel *labelTitle_ = nullptr;
    QLabel *labelLogo4_ = nullptr;
    QLabel *labelTitle4_ = nullptr;
    QPushButton *pushButtonMinimize_ = nullptr;
    QScrollArea *scrollArea_ = nullptr;
    QCheckBox *checkBoxLocalRender_ = nullptr;
    QPushButton *pushButtonSubmit_ = nullptr;
    QLabel *labelStatus_ = nullptr;
    QPushButton *pushButtonCancel_ = nullptr;

    xPanelsWidget *panel_ = nullptr;
    QJsonObject template_;
    UnrealJobSubmitThread submitThread_;
    CTableViewModel *activeModel_ = nullptr;
    CTableViewModel *recentModel_ = nullptr;
    std::unique_ptr<KivraneContainerMap> map_;
    QString projectFolder_;
    QString renderAssetsFolder_;
    QString recentJobsFolder_;
    QString previewsFolder_;
    QJsonObject request_;
    QJsonObject generalOptions_;
    QJsonObject specificOptions_;
    WaitingSpinnerWidget *spinner_ = nullptr;
    QString pluginVersion_;
    // Set in the destructor: results still queued are only released then.
    FramelessDrag drag_;
};
