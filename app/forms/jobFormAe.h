// The After Effects job form: the window an After Effects plug-in opens with
// request 22. It shows the template's general options, the render queue's
// compositions (one farm job each) and the project's footage, which the
// project scan (aeProjectScan.h) finds while the user looks at the form.
// Submit (aeSubmit.cpp) builds one job per enabled composition and hands them
// to AeSubmitThread; the form then closes by itself.
//
// The scan and the submission run on their own threads over their own data;
// their records reach the form only as queued signals. The GUI thread never
// waits on the farm; it reads the plug-in's small composition list.
#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <cstdint>

#include "KorvalinFields.h"
#include "session/appSession.h"
#include "forms/aeProjectScan.h"
#include "forms/jobFormOptionRows.h"
#include "korvalinStatus.h"
#include "uiRecordHandle.h"
#include "uiWorkerThread.h"
#include "uiFramelessWindow.h"

class CTableViewModel;
class QLabel;
class QPushButton;
class QScrollArea;
class QTableView;
struct KRV_REQUEST_SCOPE;
struct TableViewColumn;

// Composition record (AE_COMP) values; its fields are named in KorvalinFields.h.
namespace AeComp {
// MediaType values, CompState values and VideoFlags bits.
constexpr uint32_t kNone = 0, kVideo = 1, kImageSequence = 2;
constexpr uint32_t kEnabled = 1, kDisabled = 2;
constexpr uint32_t kMakeVideo = 0x1, kVideoOnly = 0x2;
} // namespace AeComp

// The frame placeholder of an image sequence's file name.
extern const QString kAeFramePlaceholder; // "[#####]"

// The name lists the composition editor offers.
struct AeCompLists {
    QStringList renderSettings;
    QStringList outputModules;
    QStringList renderQueues;
    QStringList pools;
};

// The compositions of the plug-in's list (a JSON array), each a new AE_COMP
// the caller owns; the template names they carry are added to `lists`, the
// first render queue and pool of the general options become each
// composition's, and the stored defaults (frames per slice, video settings)
// are applied. A text that does not parse gives none.
QList<KIV_CONTAINER *> aeCompositionsFromJson(const QByteArray &json, const QJsonObject &generalOptions,
                                              AeCompLists *lists);
// Sets MediaType from the output file name's extension; an image sequence's
// name gets "_[#####]" before every "." unless it holds the placeholder.
void aeSetOutputType(KIV_CONTAINER *comp);
// The indexes of the profiles naming the year found in the working folder
// (years from year - 10 to year + 19); exactly one is a recognised version.
QList<int> aeVersionProfiles(const QStringList &profiles, const QString &curWorkDir, int year);
// The job id of each enabled composition, in order: the typed id with
// "[compName]" filled (or the name appended, or with one row both dropped),
// made unique within the list by "_1", "_2"...
QStringList aeJobIds(const QString &typedId, const QStringList &compNames, const QList<bool> &enabled);
// The compositions table's cells: state, output type, frames and frames per
// slice texts; the blue gradient on an enabled row's state cell.
QVariant aeCompositionCell(QTableView *view, KIV_CONTAINER *row, TableViewColumn *column,
                           const QModelIndex &index, int role, void *userData);

// Submits the jobs of one Submit in order through the session's farm
// connection; each record goes back with AeSubmitThreadSignal to its
// receiver, which frees it. Destroying the thread stops it first, so that a
// silent farm never holds the form's close.
class AeSubmitThread : public WorkerThread {
    Q_OBJECT
  public:
    explicit AeSubmitThread(QObject *parent = nullptr);
    ~AeSubmitThread() override;
    // Takes the records and starts; false (records untouched) while a
    // submission still runs.
    bool submit(const QList<KIV_CONTAINER *> &jobs);
    // Ends the request in flight (its job reports the failed status) and
    // frees the records not yet sent, unsent. Any thread.
    void stop();

  signals:
    void AeSubmitThreadSignal(RecordHandle job, int status);
    void AeSubmitThreadDoneSignal();

  protected:
    void run() override;

  private:
    QList<KIV_CONTAINER *> jobs_; // the thread's while it runs
    std::atomic<bool> stop_{false};
    KRV_REQUEST_SCOPE *scope_; // ends the request in flight on stop()
};

class DialogJobFormAfterEffects : public QDialog, public JobFormOptionRows {
    Q_OBJECT
  public:
    DialogJobFormAfterEffects(const PluginSession &session, const QJsonObject &request,
                              QWidget *parent = nullptr);
    ~DialogJobFormAfterEffects() override;

    CTableViewModel *compositionModel() const { return compModel_; }
    CTableViewModel *footageModel() const { return footageModel_; }
    const AeCompLists &lists() const { return lists_; }
    QString syncListPath() const { return syncListPath_; }
    // Opens the editor on the row's composition; true when it was applied.
    bool editComposition(KIV_CONTAINER *comp);

  signals:
    // How a submission ended (status: a KRV_CLOUD_STATUS); given also when the
    // form closes while its submission runs, so the user learns how it ended.
    void JobSubmittedSignal(const QString &qid, const QString &jobId, uint templateId, int status);

  public slots:
    void on_pushButtonSubmit_clicked();
    void on_pushButtonMinimize_clicked();
    void compMenuEnable(int eventId, bool *isEnabled, bool *isDisplayed);
    void compMenuEvent(int eventId);
    void compDoubleClicked(QModelIndex index);
    // On the submit thread: tells the form's listeners how a job's submission
    // ended, also when the form closes while its submission runs.
    void AeSubmitThreadSlot(RecordHandle job, int status);
    void AssetParseSlot(RecordHandle row, uint cur, uint total);
    void AssetParseDoneSlot(QString syncFilePath, uint missing, quint64 totalBytes, QString failure);
    void AeSubmitThreadDoneSlot();

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

  private:
    void buildLayout(const PluginSession &session);
    void buildPanels(const QJsonObject &general);
    void detectVersion();
    void setFixedFields();
    void startScan();
    void loadCompositions(const QJsonObject &general);

    // aeSubmit.cpp
    void writeGeneralChoices();
    KIV_CONTAINER *buildJob(KIV_CONTAINER *comp, const QByteArray &syncList);

    QLabel *labelLogo_ = nullptr;
    QLabel *labelTitle_ = nullptr;
    QPushButton *pushButtonMinimize_ = nullptr;
    QScrollArea *scrollArea_ = nullptr;
    QPushButton *pushButtonSubmit_ = nullptr;
    QPushButton *pushButtonCancel_ = nullptr;

    QString projectFolder_; // the request's, as entered in openAeProjectFolders
    QJsonObject template_;
    CTableViewModel *compModel_ = nullptr;
    CTableViewModel *footageModel_ = nullptr;
    AeCompLists lists_;
    uint32_t missingAssets_ = 0;
    AeSubmitThread *submitThread_ = nullptr;
    AssetParseThread *scanThread_ = nullptr;
    QString syncListPath_;
    // Set once records went to the submit thread: one submission per form.
    bool submitting_ = false;
    // Set in the destructor: signals still queued are only released then.
    FramelessDrag drag_;
};
