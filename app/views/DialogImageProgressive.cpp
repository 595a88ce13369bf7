/*
 * Shows one image from the farm in a frameless window and asks for it again on a timer. The
 * constructor copies what it needs from the record, connects the worker and starts the first
 * request. UpdateView fills the worker's fields and starts it, request() fetches and decodes on
 * the worker thread, and the signal brings the image to ProgressiveImageThreadSlot. The mouse
 * handlers let the user drag the window.
 */
#include "views/DialogImageProgressive.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "KivraneContainer.h"
#include "KorvalinContainers.h"
#include "cloudApiRequests.h"
#include "uiClock.h"
#include "session/settingsRecord.h"
#include "uiRecordText.h"
#include "common/appWindowParts.h"
#include "views/DialogJobSliceQueue.h"
#include "xImageWindow.h"

namespace {

constexpr uint32_t kRefreshMs = 15000;
constexpr uint32_t kStayOnTop = 0x1;

} // namespace

// Runs on the worker and reads mode, qid and reference without a lock, which holds because
// UpdateView writes them only while the thread is idle. A mode other than 0 or 1 sends nothing and
// so emits nothing.
void ProgressiveImageThread::request() {
    const Farm at = farm();
    KIV_CONTAINER *reply = nullptr;
    KIV_CONTAINER_OID field = 0;
    if (mode == 1) {
        // The temporary UTF-8 bytes live until the end of this statement, so the pointer stays
        // valid for the whole call.
        reply = krvCloudTilePreviewGet(at.hostName(), at.port, qid.toUtf8().constData());
        field = KRV_CLOUD_REQUEST_PREVIEW;
    } else if (mode == 0) {
        reply = krvCloudProgressiveImageGet(at.hostName(), at.port, reference.toUtf8().constData());
        field = KRV_CLOUD_REQUEST_DATA;
    }
    if (!reply) return;
    uint32_t length = 0;
    const uint8_t *bytes = kivContainerBinaryGet(reply, field, &length);
    QImage image;
    if (bytes && length) image = xImageWindow::decode(reinterpret_cast<const char *>(bytes), int(length));
    // Freed only after the decode, which still reads the bytes obtained from the reply.
    kivContainerDestroy(reply, __FILE__, __LINE__);
    emit ProgressiveImageThreadSignal(image);
}

DialogImageProgressive::DialogImageProgressive(uint32_t templateId, int mode, KIV_CONTAINER *record,
                                               QWidget *parent)
    : QDialog(parent), mode_(mode), timer_(new ClockTimer(this)) {
    setObjectName(QStringLiteral("DialogImageProgressive"));
    setWindowTitle(QStringLiteral("Dialog"));
    resize(347, 242);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    if (settingsContainer && (KIV_CONTAINER_GET_UINT(settingsContainer, KRV_SETTINGS_FLAGS) & kStayOnTop))
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    const TitleRow title = addTitleRow(this, outer);
    title.layout->setObjectName(QStringLiteral("horizontalLayout_2"));
    title.logo->setPixmap(QPixmap(QStringLiteral(":/icons/resources/vantorel_logo_03_64x64.png")));
    title.title->setText(QStringLiteral("Image Preview"));
    title.title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    title.button->setIcon(QIcon(QStringLiteral(":/icons/resources/minimize_icon.png")));
    // Unlike the minimize button of the queue windows, this one rejects the dialog. An opener that
    // set WA_DeleteOnClose thereby gets the window deleted.
    connect(title.button, &QPushButton::clicked, this, &QDialog::reject);
    auto *imageLabel = new QLabel(this);
    imageLabel->setObjectName(QStringLiteral("labelImage"));
    imageLabel->setAlignment(Qt::AlignCenter);
    outer->addWidget(imageLabel, 1);

    QString titleText;
    // Only the fields of the chosen mode are copied; in mode 1 reference_ stays empty, as that
    // request goes by the QID.
    if (mode == 0) {
        titleText = QStringLiteral("Image Preview: %1 Slice: %2")
                        .arg(recordText(record, KRV_SLICE_JOB_ID))
                        .arg(KIV_CONTAINER_GET_UINT(record, KRV_SLICE_INDEX));
        qid_ = recordText(record, KRV_SLICE_QID);
        reference_ = recordText(record, KRV_SLICE_PROGRESSIVE_REF);
    } else {
        titleText = QStringLiteral("Time Render: %1").arg(recordText(record, KRV_CLOUD_JOB_JOB_ID));
        qid_ = recordText(record, KRV_CLOUD_JOB_QID);
    }
    buildTitleBar(1, TEMPLATE_ID(templateId), title.logo, titleText, title.title, title.button, this);

    imageLabel->setStyleSheet(QStringLiteral("QLabel {background-color: black;}"));
    setSizeGripEnabled(true);
    auto *grid = new QGridLayout(imageLabel);
    grid->setContentsMargins(0, 0, 0, 0);
    imageArea_ = new xImageWindow(imageLabel);
    grid->addWidget(imageArea_, 0, 0);

    connect(&thread_, &ProgressiveImageThread::ProgressiveImageThreadSignal, this,
            &DialogImageProgressive::ProgressiveImageThreadSlot);
    connect(timer_, &ClockTimer::timeout, this, &DialogImageProgressive::UpdateView);
    timer_->start(kRefreshMs);
    UpdateView(); // the first image is asked for at once
}

// The order matters: with the timer stopped no tick can start another request, then the running
// one is ended, and the wait makes sure the thread is done before its members are destroyed.
DialogImageProgressive::~DialogImageProgressive() {
    timer_->stop();
    thread_.stopRequests(); // a silent farm must not hold the close
    thread_.wait();
}

void DialogImageProgressive::UpdateView() {
    // A tick that finds a request still running is dropped, not queued; the next tick tries again.
    if (thread_.isRunning()) return;
    thread_.mode = mode_;
    thread_.qid = qid_;
    thread_.reference = reference_;
    thread_.start(QThread::InheritPriority);
}

void DialogImageProgressive::ProgressiveImageThreadSlot(const QImage &image) {
    imageArea_->setImage(image); // a reply without an image keeps the last one
    update();
}

void DialogImageProgressive::mousePressEvent(QMouseEvent *event) {
    anchor_ = event->pos();
    if (event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier) {
        setCursor(Qt::ClosedHandCursor);
        dragging_ = true;
    }
}

void DialogImageProgressive::mouseMoveEvent(QMouseEvent *event) {
    if (!dragging_) return;
    setCursor(Qt::OpenHandCursor);
    // Keeps the grabbed point under the cursor: a press at (40, 10) in the window and a cursor at
    // (500, 300) on the screen put the window at (460, 290).
    move(event->globalPos() - anchor_);
}

// Releasing any button ends the drag, not just the left one that started it.
void DialogImageProgressive::mouseReleaseEvent(QMouseEvent *) {
    dragging_ = false;
    setCursor(Qt::ArrowCursor);
}
