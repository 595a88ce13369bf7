// The job media window: the image sequences and movies a job rendered into
// its output and video folders, with thumbnails and probed properties; an
// item plays in ffplay or is deleted from disk. The scans, ffprobe, ffmpeg
// and the deletions run on the window's worker; the GUI thread never waits on
// them, and closing never waits for a scan (the last confirmed deletions
// still happen, on a worker of their own). Outside programs run from the
// installation folder by argument list, never through a command interpreter,
// each ffprobe or ffmpeg run ended after 30 s of clock time; the player runs
// detached.
#pragma once

#include <atomic>

#include <QDialog>
#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "uiWorkerThread.h"

struct KIV_CONTAINER;
class CTableViewModel;
class OpenMediaThread;
class KivraneContainerMap;
class QModelIndex;
class QTableView;

// A confirmed removal: the item's name and the files it showed. Only those
// of them that their folder's listing still holds are deleted.
struct MediaDeletion {
    QString name;
    QStringList paths;
};

// Called by the worker before it lists a folder for its scan; tests hold it
// there. Null (the default) does nothing.
using OpenMediaScanHook = void (*)(const QString &folder);
void setOpenMediaScanHook(OpenMediaScanHook hook);

class OpenMediaThread : public WorkerThread {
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
    void addDeletion(const MediaDeletion &deletion);
    bool deletionsPending();
    // The deletions no run has taken yet, now the caller's.
    QList<MediaDeletion> takeDeletions();
    // Deletes the files of each item that a listing of their folder still
    // holds; `report` (may be null) gets each item's name, the files found and
    // the files deleted.
    static void runDeletions(const QList<MediaDeletion> &deletions,
                             const std::function<void(const QString &, uint, uint)> &report);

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
    // An item; a sequence's carries its frame files under "frames".
    void OpenMediaSignal(QJsonObject item);
    // A removal done: the files found of the item and those deleted.
    void OpenMediaRemovedSignal(QString name, uint found, uint removed);

  protected:
    void run() override;

  private:
    void scanSequences(const QString &folder);
    void scanMovies(const QString &folder);

    std::atomic<bool> stopping_{false};
    QMutex lock_; // guards the deletion list and the folder texts (GUI thread and worker)
    QList<MediaDeletion> deletions_;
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
    OpenMediaThread &worker() { return *worker_; }

  public slots:
    void OpenMediaSlot(QJsonObject item);
    void doubleClicked(const QModelIndex &index);
    void MenuEnable(int eventId, bool *isEnabled, bool *isDisplayed);
    void MenuEvent(int eventId);

  private slots:
    void startPendingDeletions();
    void OpenMediaRemovedSlot(QString name, uint found, uint removed);

  private:
    // Asks, then removes the selected clips on Yes.
    void removeSelectedMedia();
    void removeSelectedMediaNow();
    // The row's fields as a media item; an empty object for no row.
    QJsonObject rowItem(KIV_CONTAINER *row) const;

    QTableView *tableView_ = nullptr;
    QString previewsFolder_;
    CTableViewModel *model_ = nullptr;
    // Handed off on close while it still runs: it deletes itself when done.
    OpenMediaThread *worker_;
    QHash<QString, QStringList> sequenceFrames_; // a sequence row's frame files by its name
    std::unique_ptr<KivraneContainerMap> containerMap_;
};
