// A job's slice window: one row per slice of the job as the client library's
// poller keeps it, refreshed every 5 clock seconds while visible, with the
// statistics line over the finished slices, a strip of small previews, a
// larger preview with its slider, and a menu that requeues, holds and
// releases slices and opens a slice's progressive preview or render log.
// Also the slice's render log window. GUI thread only: every farm request
// runs on the window's workers, whose requests in flight are ended before
// the window waits for them, so a silent farm never holds its close; the
// previews reach the window as images and become pixmaps here.
#pragma once

#include <QDialog>
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <map>
#include <vector>

#include "KivraneContainer.h"
#include "KorvalinFields.h"
#include "uiFramelessWindow.h"
#include "views/sliceQueueThreads.h"

class CTableViewModel;
class ClockTimer;
class QLabel;
class QModelIndex;
class QPushButton;
class QScrollArea;
class QSlider;
class QTableView;
class WaitingSpinnerWidget;
class DialogJobSliceQueue;
struct TableViewColumn;

// Bits of a slice's Flags.
enum : uint32_t {
    kSliceShownReady = 0x100,   // a rendering slice reads "Ready for download"
    kSlicePreviewReady = 0x200, // its small preview can be fetched
    kSliceOnHold = 0x400,
};

// Context-menu entries of the slice window.
enum SliceMenuEntry {
    kSliceMenuRequeue = 1,
    kSliceMenuRequeueErrors = 2,
    kSliceMenuHold = 3,
    kSliceMenuRelease = 4,
    kSliceMenuLog = 5,
    kSliceMenuProgressive = 7,
    kSliceMenuColumns = 9,
};

// What the menu rules read besides the selected slices.
struct SliceMenuContext {
    bool restartRunning = false; // the requeue worker; hold and release look at it too
    bool logRunning = false;
    bool showRenderLogs = false;
};

// Whether an entry is shown and enabled for the selected slices;
// isDisplayed keeps its value unless a rule hides the entry.
void sliceMenuRule(int eventId, const std::vector<KIV_CONTAINER *> &selected, const SliceMenuContext &context,
                   bool *isEnabled, bool *isDisplayed);

// The cell's value for the role: the display text of the columns the window
// draws itself, the Status icon (a QIcon), the Status background as a
// QVariantList of the gradient's two QColor, the usage bars' percent (a
// double). An invalid value leaves the model's default.
QVariant sliceCellData(KIV_CONTAINER *slice, KIV_CONTAINER_OID field, int role);
// The window's display callback: sliceCellData, the background made a gradient over the row.
QVariant sliceQueueDisplayCallback(QTableView *view, KIV_CONTAINER *row, TableViewColumn *column,
                                   const QModelIndex &index, int role, void *userData);

// A duration as the statistics line writes it: "1w 1d 1h 1m 1s", parts that
// are 0 left out, "0s" for none.
QString compactDurationText(uint64_t seconds);

// The open slice windows by job QID and the previews fetched for each job,
// 215 pixels wide. GUI thread only.
struct SliceQueueEntry {
    QString qid;
    QMap<uint32_t, QPixmap> previews;
    QPointer<DialogJobSliceQueue> window;
};
extern QMap<QString, SliceQueueEntry> sliceQueueRegistry;

// Shows the job's slice window, building it first when the job has none.
DialogJobSliceQueue *openSliceQueueWindow(KIV_CONTAINER *job, QWidget *parent);
DialogJobSliceQueue *openSliceQueueWindow(const QString &qid, const QString &jobId, uint32_t templateId,
                                          uint32_t numSlices, bool hidePreview, QWidget *parent);
// Closes the windows of every job whose QID is not kept and drops their entries.
void closeSliceQueueWindowsExcept(const QStringList &keptQids);

// The strip of small previews: one tile per slice in slice order, the
// slice's picture over its caption, the tile empty until its first preview
// result. One widget that paints the tiles in view as a tile's two labels
// would show them (a 2-pixel border around the picture scaled into it, the
// caption's text centred in its box): a strip of thousands of slices
// would otherwise make, style and place two widgets per slice as their
// previews arrive. GUI thread only.
class SlicePreviewStrip : public QWidget {
  public:
    static constexpr int kTileWidth = 160, kTileStep = 166, kTileHeight = 114;

    explicit SlicePreviewStrip(QWidget *parent = nullptr);
    // Adds the slice's empty tile; false when it has one. The strip takes its
    // width and repaints at the next placeTiles. A list of thousands of new
    // slices comes in one refresh: a tile costs one entry, its caption's text
    // is made only when the tile is painted.
    bool addTile(uint32_t index, const QString &framesText);
    void placeTiles();
    bool hasTile(uint32_t index) const { return tiles_.count(index) != 0; }
    // Fills the slice's tile with the picture (scaled into it); false without a tile.
    bool setPicture(uint32_t index, const QPixmap &picture);

    // For tests.
    int tileCount() const { return int(tiles_.size()); }
    int filledTileCount() const { return filled_; }
    QPixmap picture(uint32_t index) const;
    QString caption(uint32_t index) const;
    // The tile's picture area in the strip; empty without a tile.
    QRect pictureRect(uint32_t index) const;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    struct Tile {
        QString framesText; // the caption, "index : frames", is made when the tile is painted
        QPixmap picture;    // null until filled
        QPixmap scaled;     // the picture scaled into the tile, made when first in view
        bool filled = false;
    };
    static QString captionText(uint32_t index, const Tile &tile);
    int positionOf(uint32_t index) const; // -1 without a tile
    void sortOrder() const;

    std::map<uint32_t, Tile> tiles_;
    mutable std::vector<uint32_t> order_; // the indexes in slice order
    mutable bool orderStale_ = false;
    int filled_ = 0;
    QLabel *caption_; // hidden, styled as a tile's caption: its font and colours draw each caption
};

class DialogJobSliceQueue : public FramelessWindow<QDialog> {
    Q_OBJECT

  public:
    DialogJobSliceQueue(const QString &qid, const QString &jobId, uint32_t templateId, uint32_t numSlices,
                        bool hidePreview, QWidget *parent = nullptr);
    ~DialogJobSliceQueue() override;
    QString qid() const { return qid_; }

    void requeueSelectedSlices(uint32_t state);
    void holdReleaseSelectedSlices(int mode);
    void viewSliceLog();

    CTableViewModel *model() const { return model_; }
    QTableView *tableView() const { return table_; }
    WaitingSpinnerWidget *spinner() const { return spinner_; }
    SlicePreviewStrip *previewStrip() const { return strip_; }
    // For tests: the workers.
    SliceListThread &listThread() { return listThread_; }
    SliceLogThread &logThread() { return logThread_; }
    SlicePreviewImageThread &previewThread() { return previewThread_; }
    JobSliceRestartThread &restartThread() { return restartThread_; }
    JobSliceHoldReleaseThread &holdReleaseThread() { return holdReleaseThread_; }

  public slots:
    void SliceListSlot(ListHandle sliceList);
    void UpdateView();
    void SlicePreviewImageSlot(uint index, const QImage &image);
    void sliderMoved(int pos);
    void sliderReleased();
    void MenuEnable(int eventId, bool *isEnabled, bool *isDisplayed);
    void MenuEvent(int eventId);
    void SliceLogSlot(uint index, uint startFrame, uint endFrame, RecordHandle reply);

  private slots:
    void on_pushButtonMinimize_clicked();

  protected:
    // The toolkit's own close: closing deletes the window.
    void closeEvent(QCloseEvent *event) override { QDialog::closeEvent(event); }
    // The slider gets every event, so that it can be dragged; the other
    // watched widgets are filtered as in every frameless window.
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void buildLayout();
    void buildModel();
    std::vector<KIV_CONTAINER *> selectedSlices();
    void showLargePreview(uint32_t index);

    QString qid_, jobId_;
    uint32_t templateId_;
    ClockTimer *timer_;
    CTableViewModel *model_;
    QTableView *table_ = nullptr;
    QLabel *labelLogo_ = nullptr, *labelTitle_ = nullptr, *labelStats_ = nullptr, *labelPlayback_ = nullptr,
           *labelSlice_ = nullptr;
    QPushButton *minimize_ = nullptr;
    QSlider *slider_ = nullptr;
    QScrollArea *scrollArea_ = nullptr;
    SlicePreviewStrip *strip_ = nullptr;
    WaitingSpinnerWidget *spinner_ = nullptr;
    SliceListThread listThread_;
    SliceLogThread logThread_;
    SlicePreviewImageThread previewThread_;
    JobSliceRestartThread restartThread_;
    JobSliceHoldReleaseThread holdReleaseThread_;
};

// A slice's render log as plain text, titled with the job id, the slice and its frames.
class DialogLog : public QDialog {
    Q_OBJECT

  public:
    DialogLog(const QString &logText, const QString &jobId, uint32_t index, uint32_t startFrame,
              uint32_t endFrame, QWidget *parent = nullptr);
    ~DialogLog() override;
};
