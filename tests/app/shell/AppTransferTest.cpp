// The transfer window over the transfer engine's real queues: records are
// queued through the client library and registered by hand, as the engine's
// staging would (the engine is held for the test), and the window takes its
// snapshots on its own worker, refreshed by the process clock moved by hand.
#include "session/appSessionState.h"
#include "shell/appTransfer.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KorvalinContainers.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "korvalin.h"
#include "transfer/cloudApiUdmClient.h"
#include "transfer/cloudApiUdmEngine.h"
#include "common/appWindowParts.h"

namespace {

const char kSecret[] = "pw-7f3e-secret";

KIV_LIST *queueOf(int download) {
    return krvCloudUdmList(download ? KRV_UDM_DOWNLOAD_QUEUE : KRV_UDM_UPLOAD_QUEUE);
}

QImage iconImage(const TransferEntry *entry) {
    return entry->icon->pixmap(Qt::ReturnByValue).toImage();
}

class TransferWindow : public testing::Test {
  protected:
    void SetUp() override {
        initVantorelResources();
        krvCloudUdmInit(3);
        engineWasRunning_ = krvCloudUdmEngineRunning();
        krvCloudUdmEngineStop(); // the test registers the records itself
        // Only now: the engine's threads end on their own clock waits.
        clock_ = std::make_unique<kivtest::ManualClock>();
    }
    void TearDown() override {
        window_.reset();
        clock_.reset();
        for (KRV_UDM_LIST which : {KRV_UDM_UPLOAD_QUEUE, KRV_UDM_DOWNLOAD_QUEUE, KRV_UDM_STAGING_UPLOADS,
                                   KRV_UDM_STAGING_DOWNLOADS})
            kivListClear(krvCloudUdmList(which));
        if (engineWasRunning_) krvCloudUdmEngineStart();
    }

    // Queues a transfer named `name` through the library, registers it, and
    // gives it a state and byte counts and the file server's password; the live record.
    KIV_CONTAINER *queueTransfer(int download, const char *name, uint32_t state, uint64_t done,
                                 uint64_t total) {
        KIV_LIST *staging = krvCloudUdmList(download ? KRV_UDM_STAGING_DOWNLOADS : KRV_UDM_STAGING_UPLOADS);
        EXPECT_EQ(krvCloudUdmTransferCreate(nullptr, download, 1, 10, "JOB-XFER", name, nullptr, "CID-SECRET",
                                            "UID", "LID", dir_.path().c_str(), "/farm/target", nullptr,
                                            nullptr, 0, nullptr, 0),
                  KRV_CLOUD_STATUS_OK);
        auto *record = static_cast<KIV_CONTAINER *>(kivListPop(staging));
        if (!record) return nullptr;
        kivContainerFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_REGISTERED);
        kivContainerSetString(record, KRV_UDM_TRANSFER_FTP_PASSWORD, kSecret);
        setProgress(record, state, done, total);
        kivListAppend(queueOf(download), record);
        return record;
    }
    static void setProgress(KIV_CONTAINER *record, uint32_t state, uint64_t done, uint64_t total) {
        kivContainerSet(record, KRV_UDM_TRANSFER_STATE, state);
        kivContainerSetUint64(record, KRV_UDM_TRANSFER_DONE_BYTES, done);
        kivContainerSetUint64(record, KRV_UDM_TRANSFER_SOURCE_SIZE, total);
    }
    static QString idOf(KIV_CONTAINER *record) {
        return QString::fromStdString(kivContainerText(record, KRV_UDM_TRANSFER_ID));
    }
    // The next refresh: five seconds of the clock, once the last snapshot's
    // thread has ended (it may still run after its snapshot was shown, and a
    // refresh then starts none).
    void refresh() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->transferThread().isRunning(); }, 5000));
        clock_->advance(5000);
    }

    std::unique_ptr<kivtest::ManualClock> clock_;
    kivtest::TempDir dir_;
    bool engineWasRunning_ = false;
    std::unique_ptr<DialogTransfer> window_;
};

} // namespace

TEST_F(TransferWindow, EntriesShowNameStateAndBytesOnly) {
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(red.save(&buffer, "PNG"));

    KIV_CONTAINER *upload = queueTransfer(0, "scene.ma", 5, 1234567, 2000000);
    KIV_CONTAINER *download = queueTransfer(1, "frames-0001", 14, 0, 0);
    KIV_CONTAINER *preview = queueTransfer(1, "preview", 14, 2000000, 2000000);
    // The engine may count past the total (a file that grew): the bar shows full.
    KIV_CONTAINER *over = queueTransfer(0, "grown.exr", 5, 3000, 2000);
    ASSERT_TRUE(upload && download && preview && over);
    kivContainerBinarySet(preview, 0x60057, png.constData(), uint32_t(png.size()));

    kivtest::QtMessageCapture messages;
    window_ = std::make_unique<DialogTransfer>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->entryCount() == 4; }, 5000));

    const TransferEntry *up = window_->entry(idOf(upload));
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->name->text(), "scene.ma");
    EXPECT_EQ(up->state->text(), QString::fromUtf8(krvTransferStateName(5)) + ": 1,234,567 of 2,000,000");
    EXPECT_EQ(up->bar->value(), 61);
    EXPECT_EQ(iconImage(up),
              QImage(":/icons/resources/upload_icon.png").convertToFormat(iconImage(up).format()));

    const TransferEntry *down = window_->entry(idOf(download));
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->name->text(), "frames-0001");
    EXPECT_EQ(down->state->text(), ""); // a total of 0 leaves the label as it was
    EXPECT_EQ(down->bar->value(), 0);
    EXPECT_EQ(iconImage(down),
              QImage(":/icons/resources/download_icon.png").convertToFormat(iconImage(down).format()));

    const TransferEntry *shown = window_->entry(idOf(preview));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->bar->value(), 100);
    ASSERT_FALSE(iconImage(shown).isNull());
    EXPECT_EQ(iconImage(shown).pixelColor(0, 0), QColor(Qt::red));

    EXPECT_EQ(window_->entry(idOf(over))->bar->value(), 100);
    EXPECT_TRUE(window_->entry(idOf(over))->state->text().endsWith(": 3,000 of 2,000"));

    const TransferCounts counts = transferCounts();
    EXPECT_EQ(counts.uploads, 2u);
    EXPECT_EQ(counts.downloads, 2u);
    EXPECT_EQ(counts.serverUploads, krvCloudUdmServerUploads());
    EXPECT_EQ(counts.serverDownloads, krvCloudUdmServerDownloads());

    // The records also hold the server's password, the account and the paths:
    // none of it reaches a widget or the log.
    for (const QLabel *label : window_->findChildren<QLabel *>())
        for (const QString &hidden : {QString(kSecret), QString("CID-SECRET"),
                                      QString::fromStdString(dir_.path()), QString("/farm/target")})
            EXPECT_FALSE(label->text().contains(hidden)) << label->text().toStdString();
    for (QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg})
        for (const QString &line : messages.texts(type)) {
            EXPECT_FALSE(line.contains(kSecret)) << line.toStdString();
            EXPECT_FALSE(line.contains("CID-SECRET")) << line.toStdString();
        }
}

TEST_F(TransferWindow, ATransferMovingFromUploadsToDownloadsKeepsItsEntry) {
    KIV_CONTAINER *record = queueTransfer(0, "project.tar", 5, 500, 1000);
    ASSERT_NE(record, nullptr);
    window_ = std::make_unique<DialogTransfer>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->entryCount() == 1; }, 5000));
    const QString id = idOf(record);
    const TransferEntry before = *window_->entry(id);
    EXPECT_EQ(before.bar->value(), 50);

    ASSERT_EQ(kivListDetach(queueOf(0), record), record);
    setProgress(record, 14, 750, 1000);
    kivListAppend(queueOf(1), record);
    refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->entry(id)->bar->value() == 75; }, 5000));
    EXPECT_EQ(window_->entryCount(), 1);
    const TransferEntry *after = window_->entry(id);
    EXPECT_EQ(after->name, before.name);
    EXPECT_EQ(after->state, before.state);
    EXPECT_EQ(after->bar, before.bar);
    EXPECT_EQ(after->state->text(), QString::fromUtf8(krvTransferStateName(14)) + ": 750 of 1,000");
    ASSERT_TRUE(QTest::qWaitFor([&] { return transferCounts().downloads == 1u; }, 5000));
    EXPECT_EQ(transferCounts().uploads, 0u);
}

TEST_F(TransferWindow, AnEmptyPairRemovesEveryEntryAndPublishesZeros) {
    ASSERT_NE(queueTransfer(0, "a", 5, 1, 10), nullptr);
    ASSERT_NE(queueTransfer(1, "b", 14, 1, 10), nullptr);
    window_ = std::make_unique<DialogTransfer>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->entryCount() == 2; }, 5000));
    EXPECT_EQ(transferCounts().uploads, 1u);
    EXPECT_EQ(transferCounts().downloads, 1u);

    kivListClear(queueOf(0));
    kivListClear(queueOf(1));
    refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->entryCount() == 0; }, 5000));
    const TransferCounts counts = transferCounts();
    EXPECT_EQ(counts.uploads, 0u);
    EXPECT_EQ(counts.downloads, 0u);
    EXPECT_EQ(counts.serverUploads, krvCloudUdmServerUploads());
    EXPECT_EQ(counts.serverDownloads, krvCloudUdmServerDownloads());
    QWidget *contents = window_->findChild<QWidget *>("scrollAreaWidgetContents");
    ASSERT_NE(contents, nullptr);
    EXPECT_TRUE(contents->findChildren<QLabel *>().isEmpty());
    EXPECT_TRUE(contents->findChildren<QProgressBar *>().isEmpty());

    // A new transfer goes below, in a row of its own.
    KIV_CONTAINER *later = queueTransfer(0, "c", 5, 2, 10);
    refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->entryCount() == 1; }, 5000));
    EXPECT_EQ(window_->entry(idOf(later))->name->text(), "c");
}

// Closed before its first snapshot arrived: the copies on their way are still
// freed (the leak check of the test run would report them).
TEST_F(TransferWindow, AWindowClosedWithASnapshotOnItsWayFreesIt) {
    ASSERT_NE(queueTransfer(0, "a", 5, 1, 10), nullptr);
    window_ = std::make_unique<DialogTransfer>();
    window_.reset();
    EXPECT_EQ(kivListCount(queueOf(0)), 1u); // the copies, not the queue
}
