// The job media window: the image sequences and movies a job rendered into
// its output and video folders, with thumbnails and probed properties; an
// item plays in ffplay or is deleted from disk. The scans, ffprobe, ffmpeg
// and the deletions run on the window's worker; the GUI thread never waits on
// them. Outside programs run from the installation folder by argument list,
// never through a command interpreter, each ffprobe or ffmpeg run ended after
// 30 s of clock time; the player runs detached.
#pragma once

#include <atomic>

#include <QDialog>
#include <QJsonObject>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

struct KIV_CONTAINER;
class CTableViewModel;
class KivraneContainerMap;
class QModelIndex;
class QTableView;

class OpenMediaThread : public QThread {
    Q_OBJECT
  public:
    enum MediaType { Sequence = 0, Movie = 1 };
    // How probeMedia runs the outside programs: 0 and 8 make a thumbnail
    // (ffmpeg), 1 to 7 print a property (ffprobe).
    enum ProbeMode {
        SequenceThumbnail = 0,
        SequenceResolution = 1,
        MovieResolution = 2,
        MovieFrameCount = 3,
        MovieDuration = 4,
        MovieCodec = 5,
        MovieFrameRate = 6,
        MovieBitRate = 7,
        MovieThumbnail = 8,
    };
    // The time an ffprobe or ffmpeg run may take, in clock milliseconds.
    static constexpr uint64_t kProgramLimitMs = 30000;

    void setFolders(const QString &outputFolder, const QString &videoFolder, const QString &previewsFolder);
    // Deletions for the next run; called on the GUI thread.
    void addMovieDeletion(const QString &path);
    void addSequenceDeletion(const QString &sequenceFolder, const QString &sequenceName);
    bool deletionsPending();

    // The program's argument list for a mode (without the program).
    static QStringList probeArguments(int mode, const QString &source, const QString &thumbnail);
    // Runs ffprobe or ffmpeg for a mode; what it printed, trimmed: empty when
    // it could not run, failed or was ended at the time limit or by `cancel`.
    static QString probeMedia(int mode, const QString &source, const QString &thumbnail,
                              const std::atomic<bool> *cancel = nullptr);
    // Ends the program running and skips the rest of the scan; the run's
    // deletions still happen. Any thread.
    void stopProbes() { stopping_ = true; }

  signals:
    void OpenMediaSignal(QJsonObject item);

  protected:
    void run() override;

  private:
    void scanSequences(const QString &folder);
    void scanMovies(const QString &folder);

    std::atomic<bool> stopping_{false};
    QMutex lock_; // guards the deletion lists and the folder texts (GUI thread and worker)
    QStringList movieDeletions_;
    QList<QPair<QString, QString>> sequenceDeletions_; // (sequence folder, sequence name)
    QString outputFolder_;
    QString videoFolder_;
    QString previewsFolder_;
};

class DialogOpenMedia : public QDialog {
    Q_OBJECT
  public:
    DialogOpenMedia(const QString &outputFolder, const QString &videoFolder, const QString &previewsFolder,
                    QWidget *parent = nullptr, const QString &jobId = QString());
    ~DialogOpenMedia() override;

    // The player's size options for a resolution such as "2048x858":
    // 1280 wide, the height keeping the aspect; 1280 x 720 when the text gives none.
    static QStringList playerSize(const QString &resolution);
    // The player's argument list for an item of the table.
    static QStringList playerArguments(const QJsonObject &item);

    CTableViewModel *model() const { return model_; }
    QTableView *tableView() const { return tableView_; }
    OpenMediaThread &worker() { return worker_; }

  public slots:
    void OpenMediaSlot(QJsonObject item);
    void doubleClicked(const QModelIndex &index);
    void MenuEnable(int eventId, bool *isEnabled, bool *isDisplayed);
    void MenuEvent(int eventId);

  private slots:
    void startPendingDeletions();

  private:
    void removeSelectedMedia();
    // The row's fields as a media item; an empty object for no row.
    QJsonObject rowItem(KIV_CONTAINER *row) const;

    QTableView *tableView_ = nullptr;
    QString previewsFolder_;
    CTableViewModel *model_ = nullptr;
    OpenMediaThread worker_;
    std::unique_ptr<KivraneContainerMap> containerMap_;
};
