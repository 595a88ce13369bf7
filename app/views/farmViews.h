// The farm views the session feeds, in their least form until their own work
// completes them: the events window (one row per event), the server's job queue, the job tray (jobs and their
// preview frames) and the GPU table. They only show what they are handed; none of them asks the farm or reads
// a disk. GUI thread only.
#pragma once

#include <QDialog>
#include <QImage>
#include <QMap>
#include <QString>

#include <vector>

class QLabel;
class QTreeWidget;
struct KIV_CONTAINER;
struct KIV_LIST;

// The event list: one row per event, newest last; the list only grows.
class DialogEvents : public QDialog {
    Q_OBJECT

  public:
    explicit DialogEvents(QWidget *parent = nullptr);

    // Appends a row: the level's text, the subject and the message.
    void addEvent(int level, const QString &subject, const QString &message);
    int rowCount() const;
    // The row's three texts (level, subject, message); empty outside the rows.
    QStringList row(int index) const;

  private:
    QTreeWidget *rows_;
};

// The server's job queue picture.
class DialogFarmJobQueue : public QDialog {
    Q_OBJECT

  public:
    explicit DialogFarmJobQueue(QWidget *parent = nullptr);
    ~DialogFarmJobQueue() override;

    // Takes the farm's queue status record (null: none came) and redraws.
    void updateStatus(KIV_CONTAINER *status);
    int updates() const { return updates_; }
    KIV_CONTAINER *status() const { return status_; }

  private:
    KIV_CONTAINER *status_ = nullptr;
    int updates_ = 0;
};

// The job tray: the user's jobs with their latest preview frame.
class DialogJobTray : public QDialog {
    Q_OBJECT

  public:
    explicit DialogJobTray(QWidget *parent = nullptr);

    // Takes the job records and frees them; the tray lists their job ids.
    void updateJobs(std::vector<KIV_CONTAINER *> jobs);
    // Shows the picture (image file bytes) as the job's latest preview frame;
    // bytes that are no picture change nothing.
    void addPreviewImage(const QString &jobId, uint32_t frame, const unsigned char *bytes, size_t length);
    QStringList jobIds() const { return jobIds_; }
    // The job's latest preview and its frame; a null image when none came.
    QImage preview(const QString &jobId, uint32_t *frame = nullptr) const;

  private:
    struct Preview {
        uint32_t frame = 0;
        QImage image;
    };
    QStringList jobIds_;
    QMap<QString, Preview> previews_;
};

// The farm's GPU table; closing it hides it.
class DialogGpuResources : public QDialog {
    Q_OBJECT

  public:
    explicit DialogGpuResources(QWidget *parent = nullptr);
    ~DialogGpuResources() override;

    // Takes the list of GPU_CARD records and redraws.
    void updateGpuList(KIV_LIST *cards);
    int cardCount() const;

  private:
    KIV_LIST *cards_ = nullptr;
    QTreeWidget *table_;
};
