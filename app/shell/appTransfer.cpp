#include "shell/appTransfer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KorvalinFields.h"
#include "uiClock.h"
#include "session/appSessionState.h"
#include "KorvalinContainers.h"
#include "korvalin.h"
#include "session/settingsRecord.h"
#include "transfer/cloudApiUdmClient.h"
#include "uiFormat.h"
#include "uiTranslatePass.h"
#include "common/vantorelUtils.h"
#include "uiRecordText.h"

namespace {

constexpr uint32_t kStayOnTopFlag = 0x2;
constexpr uint32_t kRefreshMs = 5000;

const char kBarStyle[] =
    "font-weight: bold; color: white; font-size:8pt; border: 1px solid rgb(60,60,60); border-radius: "
    "3px;background-color: #303030; text-align: center;}QProgressBar::chunk {background-color: "
    "rgb(120,120,120);;margin: 0.9px; border-radius: 4px;";

bool stayOnTopWanted() {
    return settingsContainer &&
           (KIV_CONTAINER_GET_UINT(settingsContainer, KRV_SETTINGS_FLAGS) & kStayOnTopFlag);
}

} // namespace

void TransferThread::run() {
    const KivThreadRunEnd runEnd(this);
    KIV_LIST *uploads = krvCloudUdmUploadQueueCopy();
    KIV_LIST *downloads = krvCloudUdmDownloadQueueCopy();
    handOver();
    emit TransferSignal(uploads, downloads);
}

DialogTransfer::DialogTransfer(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogTransfer"));
    setWindowTitle(QStringLiteral("Transfer Queue"));
    resize(550, 429);
    setMinimumWidth(200);
    setMaximumWidth(550);

    auto *layout = new QVBoxLayout(this);
    const TitleRow titleRow = addTitleRow(this, layout);
    labelLogo_ = titleRow.logo;
    labelTitle_ = titleRow.title;
    pushButtonMinimize_ = titleRow.button;
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setObjectName(QStringLiteral("scrollArea"));
    layout->addWidget(scrollArea_);

    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setStyleSheet(loadStyleSheet());
    if (stayOnTopWanted()) setWindowFlag(Qt::WindowStaysOnTopHint, true);
    buildTitleBar(
        1, 0, labelLogo_,
        QStringLiteral("%1: Transfer Queue - %2").arg(sessionState()->renderFarmName, versionText()),
        labelTitle_, pushButtonMinimize_, this);

    scrollArea_->setVisible(true);
    scrollArea_->setStyleSheet(QStringLiteral("background-color:rgb(56,56,56);"));
    scrollArea_->setWidgetResizable(true);
    auto *contents = new QWidget(scrollArea_);
    contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    grid_ = new QGridLayout(contents);
    grid_->setAlignment(Qt::AlignTop);
    grid_->setContentsMargins(0, 0, 0, 0);
    scrollArea_->setWidget(contents);

    connect(pushButtonMinimize_, &QPushButton::clicked, this, &DialogTransfer::on_pushButtonMinimize_clicked);
    connect(&thread_, &TransferThread::TransferSignal, this, &DialogTransfer::TransferSlot,
            Qt::QueuedConnection);
    refreshTimer_ = new ClockTimer(this);
    connect(refreshTimer_, &ClockTimer::timeout, this, &DialogTransfer::UpdateView);
    refreshTimer_->start(kRefreshMs);
    UpdateView();

    restoreWindowGeometry(QStringLiteral("DialogTransfer"), this);
    show();
    translateDialog(this);
}

DialogTransfer::~DialogTransfer() {
    refreshTimer_->stop();
    thread_.wait();
    // A snapshot still on its way is delivered now, only to free its copies.
    closing_ = true;
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

const TransferEntry *DialogTransfer::entry(const QString &id) const {
    const auto found = entries_.constFind(id);
    return found == entries_.constEnd() ? nullptr : &found.value();
}

void DialogTransfer::UpdateView() {
    if (!thread_.isRunning()) thread_.start();
}

void DialogTransfer::TransferSlot(KIV_LIST *uploads, KIV_LIST *downloads) {
    thread_.takeOver();
    if (!closing_) {
        TransferCounts counts;
        counts.uploads = kivListCount(uploads);
        counts.downloads = kivListCount(downloads);
        QSet<QString> seen;
        for (KIV_LIST *list : {uploads, downloads}) {
            if (!kivListLock(list)) continue; // empty
            KIV_NODE *cursor = nullptr;
            while (auto *transfer = static_cast<KIV_CONTAINER *>(kivListNext(list, &cursor))) {
                seen.insert(recordText(transfer, KRV_UDM_TRANSFER_ID));
                addOrUpdateEntry(transfer);
            }
            kivListUnlock(list);
        }
        for (const QString &id : entries_.keys())
            if (!seen.contains(id)) removeEntry(id);
        counts.serverUploads = krvCloudUdmServerUploads();
        counts.serverDownloads = krvCloudUdmServerDownloads();
        publishTransferCounts(counts);
    }
    kivContainerListDestroy(uploads, __FILE__, __LINE__);
    kivContainerListDestroy(downloads, __FILE__, __LINE__);
}

void DialogTransfer::addOrUpdateEntry(KIV_CONTAINER *transfer) {
    const QString id = recordText(transfer, KRV_UDM_TRANSFER_ID);
    auto found = entries_.find(id);
    if (found == entries_.end()) {
        TransferEntry made;
        const int row = nextRow_;
        QWidget *contents = scrollArea_->widget();

        made.icon = new QLabel(contents);
        made.icon->setFixedSize(120, 75);
        made.icon->setMaximumWidth(75);
        made.icon->setScaledContents(true);
        made.icon->setAlignment(Qt::AlignVCenter);
        uint32_t previewLength = 0;
        const uint8_t *preview = kivContainerBinaryGet(transfer, KRV_UDM_TRANSFER_FILE_DATA, &previewLength);
        if (preview && previewLength) {
            setLabelImage(made.icon, preview, previewLength);
        } else {
            const bool download =
                KIV_CONTAINER_GET_UINT(transfer, KRV_UDM_TRANSFER_FLAGS) & KRV_UDM_FLAG_DOWNLOAD;
            made.icon->setPixmap(QPixmap(download ? QStringLiteral(":/icons/resources/download_icon.png")
                                                  : QStringLiteral(":/icons/resources/upload_icon.png")));
        }
        auto *iconRow = new QHBoxLayout;
        iconRow->addWidget(made.icon);
        grid_->addLayout(iconRow, row, 0);

        made.name = new QLabel(recordText(transfer, KRV_UDM_TRANSFER_SECOND_KEY), contents);
        made.name->setStyleSheet(QStringLiteral("QLabel {font-weight:bold;}"));
        made.state = new QLabel(contents);
        made.state->setAlignment(Qt::AlignLeft);
        made.state->setMinimumWidth(375);
        made.state->setMaximumHeight(80);
        made.state->setWordWrap(true);
        made.state->setStyleSheet(QStringLiteral("QLabel {color:rgb(164,164,164);}"));
        made.bar = new QProgressBar(contents);
        made.bar->setRange(0, 100);
        made.bar->setValue(0);
        made.bar->setFixedWidth(380);
        made.bar->setStyleSheet(QString::fromLatin1(kBarStyle));
        auto *textColumn = new QVBoxLayout;
        textColumn->addWidget(made.name);
        textColumn->addWidget(made.state);
        textColumn->addWidget(made.bar);
        grid_->addLayout(textColumn, row, 1);

        auto *line = new QFrame(contents);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        line->setStyleSheet(QStringLiteral("QFrame {background-color:rgb(50,50,50);}"));
        auto *lineRow = new QHBoxLayout;
        lineRow->addWidget(line);
        grid_->addLayout(lineRow, row + 1, 0, 1, 2);
        nextRow_ = row + 2;

        made.layouts = {iconRow, textColumn, lineRow};
        made.widgets = {made.icon, made.name, made.state, made.bar, line};
        found = entries_.insert(id, made);
    }

    const uint64_t total = KIV_CONTAINER_GET_UINT64(transfer, KRV_UDM_TRANSFER_SOURCE_SIZE);
    if (total == 0) return;
    const uint64_t done = KIV_CONTAINER_GET_UINT64(transfer, KRV_UDM_TRANSFER_DONE_BYTES);
    const char *state = krvTransferStateName(int(KIV_CONTAINER_GET_UINT(transfer, KRV_UDM_TRANSFER_STATE)));
    found->state->setText(QStringLiteral("%1: %2 of %3")
                              .arg(QString::fromUtf8(state), formatThousands(done), formatThousands(total)));
    // A count past the total fills the bar rather than leaving it where it was.
    found->bar->setValue(int(std::min(100.0, double(done) / double(total) * 100.0)));
}

void DialogTransfer::removeEntry(const QString &id) {
    const TransferEntry removed = entries_.take(id);
    for (QLayout *layout : removed.layouts) {
        grid_->removeItem(layout);
        delete layout;
    }
    for (QWidget *widget : removed.widgets) {
        grid_->removeWidget(widget);
        delete widget;
    }
}

void DialogTransfer::on_pushButtonMinimize_clicked() {
    saveWindowGeometry(QStringLiteral("DialogTransfer"), this);
    hide();
}

void DialogTransfer::applyHostStyle() {
    if (!onlyUnrealEngineSessions()) return;
    setStyleSheet(QStringLiteral("background-color:rgb(36,36,36);"));
    labelLogo_->setStyleSheet(QStringLiteral("QLabel {background-color: rgb(15,15,15);}"));
    labelTitle_->setStyleSheet(QStringLiteral("background-color: rgb(47,47,47);color:rgb(174,174,174);"));
    scrollArea_->setStyleSheet(QStringLiteral("background-color:rgb(36,36,36);"));
}

void DialogTransfer::applyStayOnTop() {
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, stayOnTopWanted());
    // Changing a window's flags hides it.
    if (visible) show();
}

void DialogTransfer::mousePressEvent(QMouseEvent *event) {
    drag_.press(event);
}

void DialogTransfer::mouseMoveEvent(QMouseEvent *event) {
    drag_.move(this, event);
}
