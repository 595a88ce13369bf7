// The form that sends a job back to the farm with changed render settings
// (job id, description, output folder, render queue, frames and frames per
// slice) as a job reset (524). The fields are checked here first; the farm's
// answer decides whether the form closes. The request runs on a worker while
// the form shows it is busy, so the GUI thread never waits on the farm.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

#include "views/jobQueueThreads.h"

class QComboBox;
class QLineEdit;
class QPushButton;
struct KIV_CONTAINER;

// Sends one CLOUD_JOB_RESUBMIT record and reports the farm's result
// (KRV_CLOUD_JOB_RESUBMIT_RESULT of its reply), 3 without a connection or a reply.
class JobResetThread : public JobRequestThread {
    Q_OBJECT

  public:
    // Takes the record.
    JobResetThread(uint32_t messageType, KIV_CONTAINER *record);
    ~JobResetThread() override;

  signals:
    void JobResetSignal(uint result);

  protected:
    void request() override;

  private:
    uint32_t messageType_;
    KIV_CONTAINER *record_;
};

// The fields' checks in their order: 2 without a job id, 78 for a start
// after the end or a step of 0, 116 when the output folder does not exist,
// 113 above 5000 slices; else 1.
uint32_t jobResubmitCheck(const QString &jobId, uint32_t start, uint32_t end, uint32_t step,
                          uint32_t framesPerSlice, const QString &outputFolder);

class DialogJobResubmit : public QDialog {
    Q_OBJECT

  public:
    // `job` is read here only; the caller keeps it. messageType 524 resets
    // the job's render settings.
    DialogJobResubmit(const QString &title, uint32_t messageType, KIV_CONTAINER *job,
                      QWidget *parent = nullptr);
    ~DialogJobResubmit() override;

    // True while the farm's answer is awaited.
    bool busy() const { return worker_ != nullptr; }

  private slots:
    void on_pushButtonSubmit_clicked();
    void on_pushButtonBrowse_clicked();
    void disableStartEndStepButtons(const QString &text);

  private:
    QLineEdit *addEdit(int row, const char *labelName, const QString &label, const char *name,
                       const QString &placeholder);
    void finishSubmit(uint result);

    uint32_t messageType_;
    QString qid_;
    QLineEdit *jobId_, *description_, *projectFolder_, *sceneFile_, *outputDir_, *frameList_;
    QLineEdit *startFrame_, *endFrame_, *stepFrame_, *framesPerSlice_;
    QComboBox *renderQueue_;
    QPushButton *submit_;
    JobResetThread *worker_ = nullptr;
};
