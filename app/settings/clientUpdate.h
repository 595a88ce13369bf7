// The client's own update: a new installer is fetched, checked, started, and
// the client then ends through the shell's quit steps so that the installer
// can replace it. The protocol gives the installer no digest or signature, so
// what can be checked is checked before it runs: it comes only over https
// (peer and host verified by the base library) or as the farm's file (580) on
// the verified farm connection, whole and of the size the server announced,
// into a private folder (0700) under the per-user tmp. A local file is never
// started. It is started by argument vector, without shell or elevation. The
// downloads run on workers that closing the window aborts at once; a stopped
// or failed download leaves no file behind.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "KivraneOpenSSL.h"
#include "uiWorkerThread.h"

class ClockTimer;
class QLabel;
class QProgressBar;

// How an installer source is fetched: an https address, a file the farm hands
// out (any name that is neither an address nor a file on this computer), or
// not at all (plain http and other schemes, a local file, nothing).
enum class UpdateSourceKind { Https, FarmFile, Refused };
UpdateSourceKind updateSourceKind(const QString &source);

// The end of the client once the installer runs: by default the shell's quit
// steps (the event loops end with the code, then the main window stops its
// workers). Tests replace it; null brings the default back.
void setClientExitHook(std::function<void(int code)> hook);

// Makes the file executable for its owner only and starts it by argument
// vector (no shell, no arguments, no elevation), not waiting for it. True
// once the program runs; false when it could not be started.
bool startInstallerProgram(const QString &path);

// One download of the installer into `target`, on a worker. Written before
// start, read after the finished signal.
class InstallerDownloadThread : public WorkerThread {
    Q_OBJECT

  public:
    using WorkerThread::WorkerThread;
    ~InstallerDownloadThread() override;

    void setRequest(const QString &source, const QString &target);
    // Ends the download now (aborts its connection); a stopped download
    // removes what it wrote, its target's folder included. Any thread.
    void stop();
    bool stopped() const { return stop_; }
    // True when the whole file is at the target; read once downloadFinished
    // came (or the run ended).
    bool succeeded() const { return ok_; }
    // Percent done so far, 0 to 100; any thread.
    int percent() const { return percent_; }

  signals:
    void downloadFinished();

  protected:
    void run() override;
    // The download itself; true when the whole file was written.
    virtual bool fetch() = 0;
    // Connections a stop must abort, while they are open.
    void setAbortable(KIV_SSL *ssl);

    QByteArray source_, target_;
    std::atomic<int> percent_{0};
    std::atomic<bool> stop_{false};

  private:
    bool ok_ = false;
    std::mutex abortLock_; // guards abortable_ against an abort while it closes
    KIV_SSL *abortable_ = nullptr;
};

// Over https: the base library's verified download; the file must have the
// size the server announced.
class ChilkatDownloadThread : public InstallerDownloadThread {
    Q_OBJECT

  public:
    using InstallerDownloadThread::InstallerDownloadThread;

  protected:
    bool fetch() override;

  private:
    static int progress(const char *url, int percent, uint64_t done, uint64_t total, void *self);
    static int stopAsked(void *self);
    std::atomic<uint64_t> announced_{0};
};

// The farm's file (message 580) on a transfer connection of its own to the
// session's farm.
class SslDownloadThread : public InstallerDownloadThread {
    Q_OBJECT

  public:
    using InstallerDownloadThread::InstallerDownloadThread;

  protected:
    bool fetch() override;
};

class DialogDownloadVantorel : public QDialog {
    Q_OBJECT

  public:
    // Shows the text and starts fetching the source; the callers open it over a window.
    DialogDownloadVantorel(const QString &text, const QString &source, QWidget *parent = nullptr);
    ~DialogDownloadVantorel() override;

    // Where the installer goes: a file in a private folder of its own.
    QString targetPath() const { return target_; }
    InstallerDownloadThread *worker() const { return worker_; }

  public slots:
    void ChilkatDownloadProgressSlot(uint percent);
    // The end of either download: the installer starts, or the error box shows.
    void ChilkatDownloadCompleteSlot();
    void reject() override;

  private:
    void startInstaller(const QString &path);
    void showError();
    // Stops the worker (which then cleans up alone) or removes the target now.
    void stopAndClean();

    QLabel *label_;
    QProgressBar *progressBar_;
    ClockTimer *progressTimer_;
    InstallerDownloadThread *worker_ = nullptr;
    QString folder_, target_;
    bool started_ = false; // the installer runs: its file stays
};
