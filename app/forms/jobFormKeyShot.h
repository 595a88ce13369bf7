// The KeyShot job form: the window a KeyShot plug-in opens with request 22.
// It shows the scene's job settings (rows from the KeyShot template's option
// schema, the render engine and the render-mode rows from the plug-in's
// "renderOptions"), lists the files the scene references with their state,
// and submits one farm job for the whole frame range (keyShotSubmit.cpp).
//
// The scan and the submission run on their own threads; their records reach
// the form only as queued signals. The GUI thread never waits on disk or
// network, except in the destructor, which waits for both threads.
#pragma once

#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QModelIndex>
#include <QString>
#include <QVariant>

#include <cstdint>

#include "KorvalinFields.h"
#include "session/appSession.h"
#include "forms/jobFormOptionRows.h"
#include "uiRecordHandle.h"
#include "uiWorkerThread.h"
#include "uiFramelessWindow.h"

class CTableViewModel;
class QLabel;
class QPushButton;
class QScrollArea;
class QTableView;
class QWidget;
class xPanelsWidget;
struct KIV_CONTAINER;
struct KRV_REQUEST_SCOPE;
struct TableViewColumn;
struct xPanelSection;

// Bits of a referenced file's KRV_SCENE_ASSET_FILE_STATE.
constexpr uint32_t kAssetExternal = 0x1; // exists outside the scene's folder
constexpr uint32_t kAssetMissing = 0x2;  // does not exist

// Scans the scene's referenced files once. It works on its own copies of the
// scene folder and the file list, taken by begin() on the GUI thread, and
// hands each record to the receiver of keyShotContentSignal, which owns it.
class keyShotContentThread : public WorkerThread {
    Q_OBJECT
  public:
    explicit keyShotContentThread(QObject *parent = nullptr);
    ~keyShotContentThread() override;
    // Copies the folder and the files, then starts the scan.
    void begin(const QString &sceneFolder, const QJsonArray &referenceFiles);

  signals:
    void keyShotContentSignal(RecordHandle fileCon, uint cur, uint total);
    void keyShotContentDoneSignal(uint numFiles, uint external, uint missing, quint64 totalBytes);

  protected:
    void run() override;

  private:
    QString sceneFolder_;
    QJsonArray referenceFiles_;
};

// Submits one job record through the session's farm connection; the record
// goes back with keyShotSubmitSignal to its receiver, which releases it.
// Destroying the thread stops it first, so that a silent farm never holds
// the form's close.
class keyShotSubmitThread : public WorkerThread {
    Q_OBJECT
  public:
    explicit keyShotSubmitThread(QObject *parent = nullptr);
    ~keyShotSubmitThread() override;
    // Takes the record and starts; false (record untouched) while a
    // submission still runs.
    bool submit(KIV_CONTAINER *job);
    // Ends the request in flight (the job reports the failed status). Any thread.
    void stop();

  signals:
    // status: a KRV_CLOUD_STATUS.
    void keyShotSubmitSignal(RecordHandle job, int status);
    void keyShotSubmitDoneSignal();

  protected:
    void run() override;

  private:
    KIV_CONTAINER *job_ = nullptr; // the thread's while it runs
    KRV_REQUEST_SCOPE *scope_;     // ends the request in flight on stop()
};

class DialogJobFormKeyShot : public QDialog, public JobFormOptionRows {
    Q_OBJECT
  public:
    // Builds and shows the window and starts the scan.
    DialogJobFormKeyShot(const PluginSession &session, const QJsonObject &request, QWidget *parent = nullptr);
    ~DialogJobFormKeyShot() override;

    // 0 Custom, 1 Maximum Time, 2 Maximum Samples.
    uint32_t renderMode() const { return renderMode_; }
    bool gpuRender() const { return gpuRender_; }
    xPanelsWidget *panel() const { return panel_; }
    CTableViewModel *assetModel() const { return assetModel_; }

  signals:
    // How a submission ended (status: a KRV_CLOUD_STATUS); given also when the
    // form closes while its submission runs, so the user learns how it ended.
    void JobSubmittedSignal(const QString &qid, const QString &jobId, uint templateId, int status);

  public slots:
    void on_pushButtonMinimize_clicked();
    void on_pushButtonSubmit_clicked();
    void keyShotContentSlot(RecordHandle fileCon, uint cur, uint total);
    void keyShotContentDoneSlot(uint numFiles, uint external, uint missing, quint64 totalBytes);
    // On the submit thread: tells the form's listeners how the submission
    // ended, also when the form closes while it runs.
    void keyShotSubmitSlot(RecordHandle job, int status);
    void keyShotSubmitDoneSlot();

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

  private:
    void buildLayout();
    void buildPanels(const QJsonObject &generalOptions, const QJsonObject &specificOptions);
    void buildRenderRows(xPanelSection *section);
    void loadRequestValues();

    // keyShotSubmit.cpp
    void writeWidgetValues();
    KIV_CONTAINER *buildJob();
    QByteArray footageSyncList() const;

    QLabel *labelLogo_ = nullptr;
    QLabel *labelTitle_ = nullptr;
    QPushButton *pushButtonMinimize_ = nullptr;
    QScrollArea *scrollArea_ = nullptr;
    QPushButton *pushButtonSubmit_ = nullptr;
    QPushButton *pushButtonCancel_ = nullptr;

    QString projectFolder_; // the request's, as entered in openAeProjectFolders
    QString sceneFolder_;   // the folder of the scene file; empty when the scene is absent
    QJsonObject template_;
    CTableViewModel *assetModel_ = nullptr;
    keyShotContentThread *contentThread_ = nullptr;
    keyShotSubmitThread *submitThread_ = nullptr;
    uint32_t externalCount_ = 0;
    uint32_t missingCount_ = 0;
    bool gpuRender_ = false;
    uint32_t renderMode_ = 0;
    // Set once a record went to the submit thread: one submission per form.
    bool submitting_ = false;
    // Set in the destructor: signals still queued are only released then.
    FramelessDrag drag_;
};

// The asset table's colours: the "File" cell of an external file yellow, of
// a missing one red.
QVariant assetCellColour(QTableView *view, KIV_CONTAINER *row, TableViewColumn *column,
                         const QModelIndex &index, int role, void *userData);
