// The transfer window: one entry per upload or download the transfer engine
// moves (its picture, name, state with bytes done of bytes in total, and a
// bar), and the counters the server queue window reads. A worker takes copies
// of the engine's two queues every five seconds of the process clock; the
// window brings its entries in line with them and frees them.
//
// A transfer record also carries the file server's credentials: only its id,
// name, direction, preview, state and byte counts are read here, and nothing
// of a record is ever logged. Widgets are touched on the GUI thread only.
#pragma once

#include <QDialog>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QString>

#include <cstdint>

#include "uiRecordHandle.h"
#include "uiWorkerThread.h"
#include "uiFramelessWindow.h"

class ClockTimer;
class QGridLayout;
class QLabel;
class QLayout;
class QProgressBar;
class QPushButton;
class QScrollArea;
struct KIV_CONTAINER;

// One run takes the copies of both queues and hands them over.
class TransferThread : public WorkerThread {
    Q_OBJECT

  public:
    using WorkerThread::WorkerThread;

  signals:
    // Copies of the upload and download queues.
    void TransferSignal(ListHandle uploads, ListHandle downloads);

  protected:
    void run() override;
};

// What one transfer put into the window's grid.
struct TransferEntry {
    QList<QLayout *> layouts;
    QList<QWidget *> widgets;
    QLabel *icon = nullptr;
    QLabel *name = nullptr;
    QLabel *state = nullptr;
    QProgressBar *bar = nullptr;
};

class DialogTransfer : public QDialog {
    Q_OBJECT

  public:
    // Builds the window, starts the refresh and shows it.
    explicit DialogTransfer(QWidget *parent = nullptr);
    ~DialogTransfer() override;

    // The darker look when the only application with a plug-in session is Unreal Engine.
    void applyHostStyle();
    // Keeps the window on top when the settings ask for it (flag 0x2).
    void applyStayOnTop();

    // The entry of a transfer id; null when none.
    const TransferEntry *entry(const QString &id) const;
    int entryCount() const { return entries_.size(); }
    // The snapshot thread: a refresh while it runs starts none.
    const TransferThread &transferThread() const { return thread_; }

  public slots:
    // Adds and updates an entry per transfer of both copies, removes the
    // entries of transfers in neither list and publishes the counters.
    void TransferSlot(ListHandle uploads, ListHandle downloads);
    // The refresh: starts a snapshot unless one is under way.
    void UpdateView();
    void on_pushButtonMinimize_clicked();

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

  private:
    void addOrUpdateEntry(KIV_CONTAINER *transfer);
    void removeEntry(const QString &id);

    QLabel *labelLogo_;
    QLabel *labelTitle_;
    QPushButton *pushButtonMinimize_;
    QScrollArea *scrollArea_;
    QGridLayout *grid_;
    ClockTimer *refreshTimer_;
    TransferThread thread_;
    int nextRow_ = 0; // only grows: the rows of removed entries stay empty
    QMap<QString, TransferEntry> entries_;
    FramelessDrag drag_;
};
