/*
 * Paints the farm's job queue as one picture: a column of jobs for each priority in use, and on
 * the right gauges for jobs, slices, uploads and downloads. The window owns the latest status
 * container; updateStatus() merges a new one into it under the lock, and drawQueue() then takes
 * the same lock and rebuilds the whole scene from it and the session's counts. A change of width
 * reaches drawQueue() through the event filter. Nothing is updated in place, so no scene item may
 * be held from one drawing to the next.
 */
#include "views/DialogFarmJobQueue.h"

#include <QFont>
#include <QFontMetrics>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "KivraneList.h"
#include "KorvalinFields.h"
#include "session/appSessionLists.h"
#include "session/settingsRecord.h"
#include "session/appSessionState.h"
#include "uiRecordText.h"
#include "uiTranslatePass.h"
#include "uiTranslation.h"
#include "common/appWindowParts.h"
#include "common/appWindowGeometry.h"
#include "common/appTexts.h"
#include "views/DialogJobQueue.h"

namespace {

// Bits of a row's flags. Without kClientJob a row only adds to its column's height and to the
// total, whatever its other bits say, and kLeftOut keeps it out of the column too. The state bits
// choose a block's colour.
enum : uint32_t {
    kOwnState = 0x01,
    kClientJob = 0x02,
    kUserJob = 0x04,
    kOrangeState = 0x08,
    kRedState = 0x10,
    kLeftOut = 0x20,
};
// Sizes the per-priority lists and bounds the mask bits tested, so a row's priority must be
// checked against it before it is used as an index.
constexpr int kPriorities = 25;
constexpr uint32_t kStayOnTopFarmQueue = 0x8;
const char kFont[] = "Lucida Grande";

const QColor kGridPen(90, 90, 90, 120), kAxisPen(255, 255, 255, 255), kBoxPen(120, 120, 120, 130),
    kBoxFill(120, 120, 120, 120), kClientColour(205, 175, 149, 125), kOwnColour(45, 140, 235, 255),
    kOrangeColour(255, 204, 153, 125), kRedColour(255, 0, 0, 255), kText(255, 255, 255, 255);

uint32_t number(KIV_CONTAINER *c, KIV_CONTAINER_OID field) {
    return KIV_CONTAINER_GET_UINT(c, field);
}

QGraphicsSimpleTextItem *addText(QGraphicsScene *scene, const QString &text, int points) {
    QGraphicsSimpleTextItem *item = scene->addSimpleText(text, QFont(QString::fromLatin1(kFont), points));
    item->setBrush(kText);
    return item;
}

// Text centred on x, its top at y.
void addCenteredText(QGraphicsScene *scene, int x, int y, const QString &text) {
    QGraphicsSimpleTextItem *item = addText(scene, text, 8);
    item->setPos(x - item->boundingRect().width() / 2, y);
}

// Text centred on x when it fits in a column of the pitch; otherwise none.
void addColumnText(QGraphicsScene *scene, int x, int y, const QString &text, int points, int pitch) {
    // The width is known only once the item exists, so the text is added first and taken out again
    // when it is too wide. A text exactly as wide as the pitch is left out as well.
    QGraphicsSimpleTextItem *item = addText(scene, text, points);
    const qreal width = item->boundingRect().width();
    if (width < pitch) {
        item->setPos(x - width / 2, y);
    } else {
        // removeItem() hands the item back to the caller, who then has to delete it.
        scene->removeItem(item);
        delete item;
    }
}

// done / total of the height, within the box.
int barHeight(uint32_t done, uint32_t total, int height) {
    // Avoids a division by zero: with no total there is no bar.
    if (!total) return 0;
    // The cap keeps the bar in its box when done exceeds total: 30 of 20 fills the height. For 5
    // of 20 in a height of 416 the bar is 104.
    return int(std::min(done, total) / double(total) * height);
}

void addGauge(QGraphicsScene *scene, int x0, int height, uint32_t done, uint32_t total, QColor colour) {
    // Leaves 30 pixels above and below the box. Scene y grows downwards, so the bar's top is found
    // from the base: at height 476, 1 of 4 gives a bar of 104 that starts at y 342.
    const int inner = height - 60;
    scene->addRect(x0, 30, 90, inner, QPen(kBoxPen), QBrush(kBoxFill));
    const int bar = barHeight(done, total, inner);
    scene->addRect(x0, height - 30 - bar, 90, bar, QPen(kBoxPen), QBrush(colour));
}

} // namespace

int compareQueuePosition(KIV_CONTAINER *a, KIV_CONTAINER *b) {
    // Compared rather than subtracted, because the difference of two unsigned positions would wrap
    // round when the first is the smaller.
    const uint32_t x = number(a, KRV_FARM_QUEUE_ROW_POSITION), y = number(b, KRV_FARM_QUEUE_ROW_POSITION);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Draws in view pixels, with the baseline at H - 30, H - 60 of usable height and the rightmost 420
// pixels kept for the gauges. Without a status or any columns only the grid appears. The rows
// taken from the status are freed here; the status itself stays with the caller.
void drawFarmQueue(QGraphicsScene *scene, KIV_CONTAINER *status, int W, int H, const QueueGauges &gauges) {
    scene->clear();
    scene->setSceneRect(0, 0, W, H);
    // A step of at least one pixel, so that small views draw a finite grid.
    const int s = std::max(1, H / 12), t = std::max(1, W / 40);
    for (int y = 0; y < H; y += s)
        scene->addLine(0, y, W, y, QPen(kGridPen));
    for (int x = 0; x < W; x += t)
        scene->addLine(x, 0, x, H, QPen(kGridPen));
    const uint32_t columns = number(status, KRV_FARM_QUEUE_COLUMNS);
    // Narrower than the gauges' room there is no room for columns: the grid alone.
    if (!status || !columns || W <= 420) return;

    // Pitch of a column: W 712 with 10 columns gives 292 / 10 = 29. It comes from the status's
    // column count, while the loops below advance once per set mask bit, so the two must agree for
    // the columns to fill their room.
    const int P = int(uint32_t(W - 420) / columns);
    const uint32_t mask = number(status, KRV_FARM_QUEUE_MASK);
    const uint32_t scale = number(status, KRV_FARM_QUEUE_SCALE);
    scene->addLine(10, 30, 10, H - 30, QPen(kAxisPen));
    scene->addLine(W - 420, 30, W - 420, H - 30, QPen(kAxisPen));
    scene->addLine(10, H - 30, W - 10, H - 30, QPen(kAxisPen));
    // i walks the priorities and c the columns drawn, so unused priorities leave no gap: mask 0x14
    // puts priority 2 in column 0 and priority 4 in column 1. The drawing loop below must count
    // the same way to stay above these labels.
    for (int i = 0, c = 0; i < kPriorities; ++i) {
        if (!(mask & (1u << i))) continue;
        addColumnText(scene, 10 + c * P + P / 2, H - 30, priorityName(uint32_t(i)), 6, P);
        ++c;
    }
    addCenteredText(scene, W - 360, H - 30, QStringLiteral("My Jobs"));
    addCenteredText(scene, W - 260, H - 30, QStringLiteral("My Slices"));
    addCenteredText(scene, W - 160, H - 30, QStringLiteral("My Uploads"));
    addCenteredText(scene, W - 60, H - 30, QStringLiteral("My Downloads"));

    std::vector<KIV_CONTAINER *> lists[kPriorities];
    uint32_t total = 0;
    KIV_LIST *rows = kivContainerBinaryTableGet(status, KRV_FARM_QUEUE_ROWS);
    while (auto *row = static_cast<KIV_CONTAINER *>(kivListPop(rows))) {
        // Counted before the filter, so rows left out of the picture still belong to the total in
        // the heading and the jobs gauge.
        ++total;
        const uint32_t priority = number(row, KRV_FARM_QUEUE_ROW_PRIORITY);
        // Rows of no priority the picture has are left out like flag 0x20.
        if ((number(row, KRV_FARM_QUEUE_ROW_FLAGS) & kLeftOut) || priority >= uint32_t(kPriorities))
            kivContainerFree(row, __FILE__, __LINE__);
        else
            lists[priority].push_back(row);
    }
    // The list is empty by now; the rows that were kept live on in `lists` until their column is
    // done.
    kivContainerListDestroy(rows, __FILE__, __LINE__);

    uint32_t own = 0, client = 0;
    for (int i = 0, c = 0; i < kPriorities; ++i) {
        std::vector<KIV_CONTAINER *> &list = lists[i];
        // Stable, so rows with equal positions keep the order in which they were popped.
        std::stable_sort(list.begin(), list.end(),
                         [](KIV_CONTAINER *a, KIV_CONTAINER *b) { return compareQueuePosition(a, b) < 0; });
        // Rows of a priority outside the mask are neither drawn nor counted as own or client jobs,
        // but they are still freed below.
        if (mask & (1u << i)) {
            const int x = 10 + c++ * P;
            const size_t n = list.size();
            if (n) {
                // No scale gives columns with no height.
                const int K = scale ? int(double(n) / scale * (H - 60)) : 0;
                // Whole pixels per job; n is not zero here. With 6 jobs, scale 12 and H 476, K is
                // 208 and h is 34, which leaves 4 pixels uncovered at the foot of the column.
                const int h = K / int(n);
                scene->addRect(x, H - 30 - K, P - 10, K, QPen(kBoxPen), QBrush(kBoxFill));
                addColumnText(scene, x + P / 2, H - 46 - K, QString::number(n), 8, P);
                // Counts client jobs only, so their blocks stack from the column's top without
                // gaps for other clients' jobs. The block's place therefore shows the order among
                // client jobs, not the position in the whole column.
                int j = 0;
                for (KIV_CONTAINER *row : list) {
                    const uint32_t flags = number(row, KRV_FARM_QUEUE_ROW_FLAGS);
                    if (!(flags & kClientJob)) continue;
                    ++client;
                    // Reached for client jobs only, so own can never exceed client; the jobs gauge
                    // relies on this when it lays one bar over the other.
                    own += (flags & kUserJob) != 0;
                    QColor colour = kClientColour;
                    const bool stateBlock = flags & (kOwnState | kOrangeState | kRedState);
                    // The first match wins, so a state colour goes before the plain colour of the
                    // user's own jobs. A client job with none of these bits keeps the client
                    // colour.
                    if (flags & kOwnState)
                        colour = kOwnColour;
                    else if (flags & kOrangeState)
                        colour = kOrangeColour;
                    else if (flags & kRedState)
                        colour = kRedColour;
                    else if (flags & kUserJob)
                        colour = kOwnColour;
                    const uint32_t position = number(row, KRV_FARM_QUEUE_ROW_POSITION);
                    // A job at position 0 with no state bit gets no block, yet j still advances,
                    // so its slot stays empty.
                    if (position || stateBlock) {
                        QGraphicsRectItem *block =
                            scene->addRect(x, H - 30 - K + j * h, P - 10, h, QPen(kBoxPen), QBrush(colour));
                        // Joined, not formatted: a name holding "%2" stays as it is.
                        block->setToolTip(recordText(row, KRV_FARM_QUEUE_ROW_NAME) +
                                          QStringLiteral(" Queue Position:") + QString::number(position) +
                                          QStringLiteral(" %") +
                                          QString::number(number(row, KRV_FARM_QUEUE_ROW_PERCENT)) +
                                          QStringLiteral(" complete"));
                    }
                    ++j;
                }
            }
        }
        // Runs for every priority, drawn or not, and frees what the filter above kept, so each
        // popped row is freed exactly once.
        for (KIV_CONTAINER *row : list)
            kivContainerFree(row, __FILE__, __LINE__);
    }

    // Centred over the columns, left of the gauges' room, so that it shows
    // whole at any width the columns are drawn at.
    addCenteredText(scene, (W - 420 + 10) / 2, 5,
                    QStringLiteral("%1: %2    %3: %4   %5: %6")
                        .arg(QString::fromStdString(translateText("My jobs")))
                        .arg(own)
                        .arg(QString::fromStdString(translateText("Client jobs")))
                        .arg(client)
                        .arg(QString::fromStdString(translateText("Total jobs")))
                        .arg(total));

    // x0 is the gauge's left edge; 45 is half its width of 90, which centres the text over it.
    auto gaugeText = [&](int x0, uint32_t done, uint32_t all) {
        addCenteredText(scene, x0 + 45, 14, QStringLiteral("%1 of %2").arg(done).arg(all));
    };
    if (total) {
        const int x0 = W - 410;
        addGauge(scene, x0, H, client, total, kClientColour);
        // The own bar is drawn after the client bar and over it. With total 40, client 20, own 10
        // and H 476 the bars are 208 and 104 high, so the client colour shows above the own one.
        // The text gives own of total.
        const int bar = barHeight(own, total, H - 60);
        scene->addRect(x0, H - 30 - bar, 90, bar, QPen(kBoxPen), QBrush(kOwnColour));
        gaugeText(x0, own, total);
        if (gauges.slicesTotal) {
            addGauge(scene, W - 310, H, gauges.slicesDone, gauges.slicesTotal, kOwnColour);
            gaugeText(W - 310, gauges.slicesDone, gauges.slicesTotal);
        }
    }
    // Outside the test on total: transfers are shown even when the farm's queue holds no rows.
    if (gauges.uploadsListed) {
        addGauge(scene, W - 210, H, gauges.uploadsRunning, gauges.uploadsListed, kOwnColour);
        gaugeText(W - 210, gauges.uploadsRunning, gauges.uploadsListed);
    }
    if (gauges.downloadsListed) {
        addGauge(scene, W - 110, H, gauges.downloadsRunning, gauges.downloadsListed, kOwnColour);
        gaugeText(W - 110, gauges.downloadsRunning, gauges.downloadsListed);
    }
}

// ---- The window ----------------------------------------------------------------------

DialogFarmJobQueue::DialogFarmJobQueue(QWidget *parent) : FramelessWindow<QDialog>(parent) {
    setObjectName(QStringLiteral("DialogFarmJobQueue"));
    setWindowTitle(QStringLiteral("Server Job Queue"));
    resize(712, 476);
    setSizeGripEnabled(true);
    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    const TitleRow title = addTitleRow(this, outer);
    title.layout->setObjectName(QStringLiteral("horizontalLayout_2"));
    labelLogo_ = title.logo;
    labelTitle_ = title.title;
    labelTitle_->setText(QStringLiteral("My Jobs Render Queue"));
    minimize_ = title.button;
    view_ = new QGraphicsView(this);
    view_->setObjectName(QStringLiteral("graphicsView"));
    outer->addWidget(view_);
    outer->addWidget(namedLabel(this, "label", ""));

    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setStyleSheet(loadStyleSheet());
    // Has to come after setWindowFlags, which would otherwise drop the hint this sets.
    applyStayOnTop();
    hide();
    buildTitleBar(5, 0, labelLogo_, QStringLiteral("Render Farm: Server Job Queue - %1").arg(versionText()),
                  labelTitle_, minimize_, this);

    scene_ = new QGraphicsScene(this);
    // The items are thrown away at every drawing, so an index for finding them would be rebuilt
    // each time for little use.
    scene_->setItemIndexMethod(QGraphicsScene::NoIndex);
    view_->setScene(scene_);
    scene_->setSceneRect(0, 0, view_->width(), view_->height());
    // The scene is given the view's full size, so a viewport made smaller by a frame would
    // otherwise bring up scroll bars.
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Every update rebuilds the whole picture: one repaint of the view, not
    // the union of each new item's area (thousands of blocks).
    view_->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    // Each item sets the pen, brush and font it paints with.
    view_->setOptimizationFlag(QGraphicsView::DontSavePainterState);
    view_->setBackgroundBrush(QColor(40, 40, 40, 255));
    QMetaObject::connectSlotsByName(this);
    translateDialog(this);
    restoreWindowGeometry(objectName(), this);
    // Left to the end because it needs scene_ and should draw for the restored size.
    drawQueue();
}

DialogFarmJobQueue::~DialogFarmJobQueue() {
    kivContainerDestroy(status_, __FILE__, __LINE__);
}

// Takes ownership of the status: the first is kept as it is, later ones are copied into it and
// destroyed, so the caller must not use the pointer afterwards. Null changes nothing and only
// redraws.
void DialogFarmJobQueue::updateStatus(KIV_CONTAINER *status) {
    {
        // The inner block releases the lock before drawQueue() takes it again; holding it across
        // that call would deadlock on a mutex that is not recursive.
        QMutexLocker hold(&lock_);
        if (status && !status_) {
            status_ = status;
        } else if (status) {
            kivContainerCopy(status_, status);
            kivContainerDestroy(status, __FILE__, __LINE__);
        }
    }
    drawQueue();
}

void DialogFarmJobQueue::drawQueue() {
    // Held for the whole drawing, so that updateStatus() cannot change the container while its
    // rows are being read.
    QMutexLocker hold(&lock_);
    const TransferCounts transfers = transferCounts();
    // These counts come from the session at the moment of drawing, not from the farm's status, so
    // they are only as fresh as the last redraw.
    QueueGauges gauges;
    gauges.slicesDone = jobQueueSlicesDone;
    gauges.slicesTotal = jobQueueSlicesTotal;
    gauges.uploadsRunning = transfers.serverUploads;
    gauges.uploadsListed = transfers.uploads;
    gauges.downloadsRunning = transfers.serverDownloads;
    gauges.downloadsListed = transfers.downloads;
    drawFarmQueue(scene_, status_, view_->width(), view_->height(), gauges);
}

void DialogFarmJobQueue::applyStayOnTop() {
    applyStayOnTopSetting(this, kStayOnTopFarmQueue);
}

bool DialogFarmJobQueue::eventFilter(QObject *watched, QEvent *event) {
    // Swallowed, because a view can be scrolled by the wheel even with its scroll bars hidden,
    // which would shift the picture.
    if (event->type() == QEvent::Wheel) return true;
    // The button moves whenever the window's width changes: draw for the new width.
    if (event->type() == QEvent::Move) drawQueue();
    // A move is passed on after the redraw, so the base window still handles it.
    return FramelessWindow<QDialog>::eventFilter(watched, event);
}

void DialogFarmJobQueue::on_pushButtonMinimize_clicked() {
    // The window and its status outlive the hiding, so updateStatus() goes on drawing and the
    // picture is current when it is shown again.
    hide();
    saveWindowGeometry(objectName(), this);
}
