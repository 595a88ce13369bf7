/*
 * Measures how fast data travels to and from the session's farm and shows the result in a small
 * dialog. The dialog starts the worker, which opens one connection and times upload first, then
 * download. Signals carry progress and final rates back to the dialog's slots on the GUI thread,
 * and the final rates are stored as text that the next dialog shows at first. Both threads share
 * the stop mark and, under connectionLock_, the pointer to the open connection. That pointer is
 * set after opening and cleared before closing, so a stop can end an exchange that is still
 * waiting.
 */
#include "settings/bandwidthTest.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneTime.h"
#include "KivraneUtils.h"
#include "KorvalinFields.h"
#include "cloudApiRequests.h"
#include "session/appSessionState.h"
#include "KorvalinContainers.h"
#include "cloudApiNet.h"
#include "cloudApiTransfer.h"
#include "korvalin.h"
#include "uiRequestThread.h"
#include "uiTranslatePass.h"
#include "common/appWindowParts.h"
#include "common/appTexts.h"
#include "session/appRegistry.h"

namespace {

// Bits of the 310 request's KRV_SPEED_TEST_FLAGS.
constexpr uint32_t kSpeedTestAlways = 0x1, kSpeedTestUpload = 0x2, kSpeedTestDownload = 0x8;

// The text begins inside one rule and ends inside another. Qt retries a widget style sheet that
// does not parse with "* {" and "}" around it, which completes both rules, so the two missing
// braces belong together. It is also a printf format: %s takes the chunk colour, and a literal
// percent sign would have to be doubled.
const char kBarStyle[] =
    "font-weight: bold; color: white; font-size:8pt; border: 1px solid rgb(60,60,60); border-radius: "
    "3px;background-color: #303030; text-align: center;}QProgressBar::chunk {background-color: "
    "%s;;margin: 0.9px; border-radius: 4px;";

// The test request of one direction; the caller frees it.
KIV_CONTAINER *speedTestRequest(bool upload) {
    // Without a container the caller gets null, and measureDirection() then makes no exchange and
    // reports a rate of 0.
    KIV_CONTAINER *request = krvContainerBenchmarkOid();
    if (!request) return nullptr;
    // Exactly one direction bit joins the common bit: 0x1 | 0x2 = 0x3 for upload, 0x1 | 0x8 = 0x9
    // for download.
    kivContainerSet(request, KRV_SPEED_TEST_FLAGS,
                    kSpeedTestAlways | (upload ? kSpeedTestUpload : kSpeedTestDownload));
    kivContainerSetUint64(request, KRV_SPEED_TEST_BLOCK_SIZE, kBandwidthBlockBytes);
    if (upload) {
        // Random bytes hardly compress, so a compressing layer on the way could not make the
        // upload look faster. They are made once per direction, outside the timed loop.
        std::vector<unsigned char> bytes(kBandwidthBlockBytes);
        kivEncryptRandomBytes(bytes.data(), bytes.size());
        kivContainerBinarySet(request, KRV_SPEED_TEST_DATA, bytes.data(), uint32_t(bytes.size()));
    }
    return request;
}

QProgressBar *progressBar(QWidget *parent, const char *name) {
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setStyleSheet(QString::asprintf(kBarStyle, "rgb(120,120,120)"));
    bar->setRange(0, 100);
    bar->setValue(0);
    return bar;
}

QLabel *rateLabel(QWidget *parent, const char *name, const char *registryName) {
    QLabel *rate = namedLabel(parent, name, "TextLabel");
    rate->setMinimumWidth(100);
    rate->setMaximumWidth(100);
    rate->setAlignment(Qt::AlignCenter);
    // The stored text is shown as it is, never parsed back into a number.
    const QString stored = registryText(registryName);
    rate->setText(stored.isEmpty() ? QStringLiteral("-") : stored);
    return rate;
}

} // namespace

QString bandwidthRateText(double bitsPerSecond) {
    // The formatter is given an eighth of the bit rate: 12,000,000 bits per second goes in as
    // 1,500,000. The text is copied into the QString while `store` still exists.
    KivraneCStore store;
    const char *text = kivBandwidthText(bitsPerSecond / 8.0, &store);
    return QString::fromUtf8(text ? text : "");
}

// ---- The worker -------------------------------------------------------------------

BandwidthTestThread::~BandwidthTestThread() {
    // The stop must come before the wait, which would otherwise last until both directions had run
    // their time.
    stop();
    wait();
}

void BandwidthTestThread::stop() {
    // The mark is set before the lock is taken. Either run() has already published the connection
    // and it is aborted here, or run() publishes it later and finds the mark set.
    stop_ = true;
    const std::lock_guard<std::mutex> guard(connectionLock_);
    if (connection_) kivSslAbort(connection_);
}

void BandwidthTestThread::run() {
    const KivThreadRunEnd runEnd(this);
    const auto session = sessionState();
    // Host, port, cid and zrp all come from the one session object taken above, so the report at
    // the end names the farm that was measured.
    const QByteArray host = session->farmHost.toUtf8();
    KRV_TRANSFER_CONN *conn =
        host.isEmpty() ? nullptr : krvCloudTransferOpen(host.constData(), session->farmPort);
    if (!conn) return;
    {
        const std::lock_guard<std::mutex> guard(connectionLock_);
        connection_ = conn->ssl;
        if (stop_) kivSslAbort(connection_); // stopped while it opened
    }
    const double up = measureDirection(conn->ssl, true, kBandwidthDirectionMs);
    const double down = measureDirection(conn->ssl, false, kBandwidthDirectionMs);
    if (!stop_) {
        // The signal goes out before the report to the farm, so the dialog need not wait for that
        // call.
        emit BandwidthTestDoneSignal(up, down);
        const QByteArray cid = session->cid.toUtf8(), zrp = session->zrp.toUtf8();
        krvCloudBandwidthSet(host.constData(), session->farmPort, cid.constData(), zrp.constData(), up, down);
    }
    {
        // Cleared under the lock before the close, so stop() cannot abort a connection that is
        // already gone.
        const std::lock_guard<std::mutex> guard(connectionLock_);
        connection_ = nullptr;
    }
    krvCloudTransferClose(conn);
}

// The rate is an average since the direction began, not the speed of the last block: 31,457,280
// bytes after 15,000 ms give 16,777,216 bits per second. A failed exchange ends the loop and keeps
// the last average, or 0 if none succeeded.
double BandwidthTestThread::measureDirection(KIV_SSL *ssl, bool upload, uint64_t durationMs) {
    KIV_CONTAINER *request = speedTestRequest(upload);
    // The whole container counts, not only its data block; downloads likewise count the whole
    // reply.
    const uint64_t requestBytes = request ? kivContainerSize(request) : 0;
    uint64_t total = 0;
    double rate = 0;
    const uint64_t start = kivClockMonoMs();
    // An exchange that starts before the end counts whole, however long it takes.
    while (request && !stop_ && kivClockMonoMs() - start < durationMs) {
        KIV_CONTAINER *reply =
            krvCloudSendMsgReply(ssl, KORVALIN_MSG_TYPE_CLOUD_SPEED_TEST, nullptr, nullptr, request);
        // Taken after the exchange, so that every rate counts its own time; never 0.
        const uint64_t elapsedMs = std::max<uint64_t>(1, kivClockMonoMs() - start);
        if (reply) {
            total += upload ? requestBytes : kivContainerSize(reply);
            rate = double(total) * 8.0 * 1000.0 / double(elapsedMs);
            // 7,500 of 15,000 ms give 50. A last exchange that ends at 16,000 ms would give 106
            // and is held at 99, which leaves 100 to the closing signal below.
            const uint64_t pct = std::min<uint64_t>(99, elapsedMs * 100 / durationMs);
            emit BandwidthTestSignal(upload, rate, uint(pct));
            kivContainerFree(reply, __FILE__, __LINE__);
        } else {
            break; // a connection that failed or is gone answers nothing more
        }
    }
    if (request) kivContainerFree(request, __FILE__, __LINE__);
    emit BandwidthTestSignal(upload, rate, 100);
    return rate;
}

// ---- The window -------------------------------------------------------------------

DialogBandWidthTest::DialogBandWidthTest(unsigned mode, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogBandWidthTest"));
    setWindowFlags(Qt::Tool);
    setFixedSize(540, 180);
    setWindowTitle(QStringLiteral("%1 : Bandwidth Test").arg(loginTitleText()));

    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    labelInfo_ =
        namedLabel(this, "labelInfo",
                   "Running one-time-only bandwidh test to server. Please wat for test to complete....");
    layout->addWidget(labelInfo_);
    // Each row ties one direction's widgets to its registry name and to the members that receive
    // them, so the slots find the right bar and label.
    const struct {
        const char *layout, *label, *text, *bar, *rate, *registryName;
        QProgressBar **barOut;
        QLabel **rateOut;
    } rows[] = {{"horizontalLayout_2", "label", "Upload Test:  ", "progressBarUpload", "labelUploadRate",
                 "bandwidthUpload", &progressBarUpload_, &labelUploadRate_},
                {"horizontalLayout_3", "label_3", "Download Test:  ", "progressBarDownload",
                 "labelDownloadRate", "bandwidthDownload", &progressBarDownload_, &labelDownloadRate_}};
    for (const auto &row : rows) {
        auto *line = new QHBoxLayout;
        line->setObjectName(QString::fromLatin1(row.layout));
        QLabel *name = namedLabel(this, row.label, row.text);
        name->setMinimumWidth(110);
        *row.barOut = progressBar(this, row.bar);
        *row.rateOut = rateLabel(this, row.rate, row.registryName);
        line->addWidget(name);
        line->addWidget(*row.barOut);
        line->addWidget(*row.rateOut);
        layout->addLayout(line);
    }
    layout->addWidget(sunkenLine(this));
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    pushButtonStart_ = new QPushButton(QStringLiteral("Start"), this);
    // connectSlotsByName() matches this object name with on_pushButtonStart_clicked(); renaming
    // either one alone disconnects the button.
    pushButtonStart_->setObjectName(QStringLiteral("pushButtonStart"));
    pushButtonCancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    pushButtonCancel_->setObjectName(QStringLiteral("pushButtonCancel"));
    buttons->addWidget(pushButtonStart_);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttons->addWidget(pushButtonCancel_);
    layout->addLayout(buttons);
    connect(pushButtonCancel_, &QPushButton::clicked, this, &QDialog::reject);

    worker_ = new BandwidthTestThread(this);
    connect(worker_, &BandwidthTestThread::BandwidthTestSignal, this, &DialogBandWidthTest::BandwidthTestSlot,
            Qt::QueuedConnection);
    connect(worker_, &BandwidthTestThread::BandwidthTestDoneSignal, this,
            &DialogBandWidthTest::BandwidthTestDoneSlot, Qt::QueuedConnection);
    QMetaObject::connectSlotsByName(this);

    // Any mode but 0 starts the test inside this constructor, so the worker and its connections
    // must exist by now.
    pushButtonStart_->setVisible(mode == 0);
    pushButtonCancel_->setVisible(mode == 0);
    if (mode == 0)
        labelInfo_->setText(QStringLiteral("Server upload and download bandwidth tests"));
    else
        on_pushButtonStart_clicked();
    // Comes last, when the text of labelInfo_ has been chosen.
    translateDialog(this);
}

DialogBandWidthTest::~DialogBandWidthTest() {
    stopWorker();
}

void DialogBandWidthTest::stopWorker() {
    // Closing the window and then destroying it calls this twice; the second call finds null and
    // does nothing.
    if (!worker_) return;
    // The worker's signals die with this call: nothing it still measures is shown or stored.
    worker_->stop();
    letWorkerFinishAlone(worker_);
    worker_ = nullptr;
}

void DialogBandWidthTest::reject() {
    // Cancel, Escape and the window's close button all arrive here, so the worker is released
    // before the dialog hides.
    stopWorker();
    QDialog::reject();
}

void DialogBandWidthTest::on_pushButtonStart_clicked() {
    if (!worker_ || worker_->isRunning()) return;
    pushButtonStart_->setEnabled(false);
    // run() reads the mark from its start; one left set would end both directions without an
    // exchange.
    worker_->clearStop();
    worker_->start();
}

void DialogBandWidthTest::BandwidthTestSlot(bool isUpload, double rate, uint pct) {
    (isUpload ? progressBarUpload_ : progressBarDownload_)->setValue(int(std::min<uint>(pct, 100)));
    (isUpload ? labelUploadRate_ : labelDownloadRate_)->setText(bandwidthRateText(rate));
}

void DialogBandWidthTest::BandwidthTestDoneSlot(double upload, double download) {
    // Drops a result that was already queued when the stop came.
    if (!worker_ || worker_->stopped()) return;
    setRegistryText("bandwidthUpload", bandwidthRateText(upload));
    setRegistryText("bandwidthDownload", bandwidthRateText(download));
    // This does not pass through reject(), so the worker may still be sending its report; the
    // destructor deals with it.
    done(1);
}
