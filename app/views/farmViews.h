// The farm views the session feeds, in their least form until their own work
// completes them: the user's job slice and preview windows. They only show
// what they are handed; none of them asks the farm or reads a disk. GUI
// thread only.
#pragma once

#include <QDialog>
#include <QString>

struct KIV_CONTAINER;

// A job's slice window. Least form until its own work: its title names the job.
class DialogJobSliceQueue : public QDialog {
    Q_OBJECT

  public:
    DialogJobSliceQueue(const QString &qid, const QString &jobId, uint32_t templateId, uint32_t numSlices,
                        bool hidePreview, QWidget *parent = nullptr);
    QString qid() const { return qid_; }

  private:
    QString qid_;
};

// A job's tile-render preview. Least form until its own work.
class DialogImageProgressive : public QDialog {
    Q_OBJECT

  public:
    DialogImageProgressive(uint32_t templateId, int mode, KIV_CONTAINER *job, QWidget *parent = nullptr);
};
