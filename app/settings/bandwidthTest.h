// The bandwidth test: how fast this computer sends to and receives from the
// session's farm. The worker sends message 310 with a megabyte of random bytes
// (upload) or asks for one (download) for 15 s of clock time per direction on
// a transfer connection of its own, then reports both rates with message 227;
// the window shows the rates as they come and keeps the results as text in
// the registry ("bandwidthUpload", "bandwidthDownload"). Times are taken in
// milliseconds of the process clock after each exchange, never 0, so every
// rate shown or stored is finite. Closing the window aborts the worker's
// connection and never waits on the farm; a stopped test stores and reports
// nothing.
#pragma once

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "KivraneOpenSSL.h"
#include "uiWorkerThread.h"

class QLabel;
class QProgressBar;
class QPushButton;
struct KRV_TRANSFER_CONN;

// The length of each direction of the test, in milliseconds of clock time.
constexpr uint64_t kBandwidthDirectionMs = 15000;
// The bytes of each exchange: sent up, or asked for down.
constexpr uint32_t kBandwidthBlockBytes = 1048576;

// Bits per second as the registry and the window show them ("1.43 Mbps").
QString bandwidthRateText(double bitsPerSecond);

class BandwidthTestThread : public WorkerThread {
    Q_OBJECT

  public:
    using WorkerThread::WorkerThread;
    ~BandwidthTestThread() override;

    // Clears the stop mark; call before start.
    void clearStop() { stop_ = false; }
    // Marks the test stopped and aborts its connection, so that an exchange
    // waiting on the farm ends now. Any thread.
    void stop();
    bool stopped() const { return stop_; }

  signals:
    // Progress of one direction: the rate so far in bits per second and the
    // percent of the direction's time gone, below 100 until it ends.
    void BandwidthTestSignal(bool isUpload, double rate, uint pct);
    // The final rates in bits per second; not sent by a stopped test.
    void BandwidthTestDoneSignal(double upload, double download);

  protected:
    void run() override;

  private:
    double measureDirection(KIV_SSL *ssl, bool upload, uint64_t durationMs);

    std::atomic<bool> stop_{false};
    std::mutex connectionLock_;     // guards connection_ against an abort while it closes
    KIV_SSL *connection_ = nullptr; // the open test connection, for stop()
};

class DialogBandWidthTest : public QDialog {
    Q_OBJECT

  public:
    // Mode 0: the test starts on "Start"; mode 1: the buttons are hidden and
    // the test starts at once, the window closing itself when it is done.
    explicit DialogBandWidthTest(unsigned mode, QWidget *parent = nullptr);
    ~DialogBandWidthTest() override;

    BandwidthTestThread *worker() const { return worker_; }

  public slots:
    void on_pushButtonStart_clicked();
    void BandwidthTestSlot(bool isUpload, double rate, uint pct);
    // Stores both rates as text and closes the window with result 1.
    void BandwidthTestDoneSlot(double upload, double download);
    void reject() override;

  private:
    void stopWorker();

    QLabel *labelInfo_, *labelUploadRate_, *labelDownloadRate_;
    QProgressBar *progressBarUpload_, *progressBarDownload_;
    QPushButton *pushButtonStart_, *pushButtonCancel_;
    BandwidthTestThread *worker_;
};
