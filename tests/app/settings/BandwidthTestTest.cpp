// The bandwidth test against the sample farm, whose every 310 answer takes a
// fixed time on the test clock: the rates are the bytes of the exchanges times
// 8 over that time, exactly; the progress stays finite and below 100 until a
// direction ends; the registry keeps the rate texts and 227 carries both
// rates. A login with no stored result runs the test by itself, and a window
// closed while the farm is silent returns at once, storing and reporting
// nothing.
#include "settings/bandwidthTest.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <tuple>

#include "AccountWindowFixture.h"
#include "KivraneContainer.h"
#include "KivraneRegistry.h"
#include "KorvalinContainers.h"
#include "../MainWindowFixture.h"

using kivtest::SampleFarmData;

namespace {

const uint32_t kExchangeMs = 5000; // three exchanges per direction

struct Progress {
    bool upload;
    double rate;
    uint pct;
};

void clearStoredRates() {
    setRegistryText("bandwidthUpload", QString());
    setRegistryText("bandwidthDownload", QString());
}

class BandwidthTest : public kivtest::AccountWindowTest {
  protected:
    void SetUp() override {
        AccountWindowTest::SetUp();
        clearStoredRates();
    }
    void TearDown() override {
        clearStoredRates();
        AccountWindowTest::TearDown();
    }
    // Keeps every progress signal of the window's worker, in order.
    void record(DialogBandWidthTest &window) {
        QObject::connect(window.worker(), &BandwidthTestThread::BandwidthTestSignal, &window,
                         [this](bool upload, double rate, uint pct) {
                             progress_.push_back({upload, rate, pct});
                         });
    }
    QPushButton *button(QWidget *window, const char *name) {
        return window->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    QString labelText(QWidget *window, const char *name) {
        return window->findChild<QLabel *>(QString::fromLatin1(name))->text();
    }
    std::vector<Progress> progress_;
};

} // namespace

TEST_F(BandwidthTest, BitsPerSecondReadAsTheRegistryKeepsThem) {
    const struct {
        double bitsPerSecond;
        const char *text;
    } cases[] = {{1500000, "1.43 Mbps"},
                 {800, "800.00 bps"},
                 {2048 * 8, "16.00 Kbps"},
                 {3.0 * (1u << 30), "3.00 Gbps"}};
    for (const auto &c : cases)
        EXPECT_EQ(bandwidthRateText(c.bitsPerSecond), QString::fromLatin1(c.text)) << c.bitsPerSecond;
}

// Start in mode 0 runs three 5 s exchanges per direction on the test clock.
TEST_F(BandwidthTest, RatesAreTheBytesOverTheClockTime) {
    farm_.setSpeedTestDelay(kExchangeMs);
    kivtest::ManualClock clock;
    DialogBandWidthTest window(0);
    window.show();
    EXPECT_TRUE(button(&window, "pushButtonStart")->isVisible());
    EXPECT_EQ(labelText(&window, "labelUploadRate"), "-");
    record(window);
    button(&window, "pushButtonStart")->click();
    EXPECT_FALSE(button(&window, "pushButtonStart")->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.result() == 1; }, 60000));
    ASSERT_TRUE(
        kivtest::eventually([&] { return !requestsOf(KORVALIN_MSG_TYPE_CLOUD_BANDWIDTH_SET).empty(); }));

    // Three exchanges each way, without CRC and compression; the bytes as the record's values count them.
    const std::vector<kivtest::FarmFrame> tests = requestsOf(KORVALIN_MSG_TYPE_CLOUD_SPEED_TEST);
    ASSERT_EQ(tests.size(), 6u);
    uint64_t upBytes = 0;
    for (size_t i = 0; i < tests.size(); ++i) {
        kivtest::Record sent(kivtest::farmRequestRecord(tests[i]));
        ASSERT_NE(sent.c, nullptr);
        const bool up = i < 3;
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(sent.c, 0x1000B), up ? 0x3u : 0x9u) << i;
        EXPECT_EQ(KIV_CONTAINER_GET_UINT64(sent.c, 0xA000E), 1048576u) << i;
        uint32_t length = 0;
        kivContainerBinaryGet(sent.c, 0x6000A, &length);
        EXPECT_EQ(length, up ? 1048576u : 0u) << i;
        EXPECT_EQ(tests[i].crc, 0u) << i;
        EXPECT_EQ(tests[i].flags & 0x1, 0u) << i;
        if (up) upBytes = kivContainerSize(sent.c);
    }
    // The farm's answer to a download: the record kind's fields, the flags and the megabyte.
    kivtest::Record answer(krvContainerBenchmarkOid());
    kivContainerSet(answer.c, 0x1000B, 0x9u);
    const std::vector<uint8_t> block(1048576);
    kivContainerBinarySet(answer.c, 0x6000A, block.data(), uint32_t(block.size()));
    const uint64_t downBytes = kivContainerSize(answer.c);
    EXPECT_GT(upBytes, 1048576u);
    EXPECT_GT(downBytes, 1048576u);
    const double up = 3.0 * double(upBytes) * 8.0 / 15.0;
    const double down = 3.0 * double(downBytes) * 8.0 / 15.0;

    // Per direction: 33, 66 and 99 percent as the exchanges end, then 100.
    const std::vector<std::tuple<bool, uint, double>> expected = {{true, 33, upBytes * 8.0 / 5.0},
                                                                  {true, 66, up},
                                                                  {true, 99, up},
                                                                  {true, 100, up},
                                                                  {false, 33, down},
                                                                  {false, 66, down},
                                                                  {false, 99, down},
                                                                  {false, 100, down}};
    ASSERT_EQ(progress_.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(progress_[i].upload, std::get<0>(expected[i])) << i;
        EXPECT_EQ(progress_[i].pct, std::get<1>(expected[i])) << i;
        EXPECT_TRUE(std::isfinite(progress_[i].rate)) << i;
        EXPECT_DOUBLE_EQ(progress_[i].rate, std::get<2>(expected[i])) << i;
    }

    EXPECT_EQ(registryText("bandwidthUpload"), QString::asprintf("%.2f Mbps", up / 1048576));
    EXPECT_EQ(registryText("bandwidthDownload"), QString::asprintf("%.2f Mbps", down / 1048576));
    kivtest::Record report(kivtest::farmRequestRecord(requestsOf(KORVALIN_MSG_TYPE_CLOUD_BANDWIDTH_SET)[0]));
    EXPECT_DOUBLE_EQ(kivContainerGetDouble(report.c, KRV_CLOUD_REQUEST_UPLOAD_RATE), up);
    EXPECT_DOUBLE_EQ(kivContainerGetDouble(report.c, KRV_CLOUD_REQUEST_DOWNLOAD_RATE), down);
    EXPECT_EQ(kivtest::textOf(report.c, KRV_CLOUD_REQUEST_TEXT), SampleFarmData::cid);
    EXPECT_EQ(kivtest::textOf(report.c, KRV_CLOUD_REQUEST_TEXT2), SampleFarmData::zrp);
}

// One exchange that outlasts the whole direction still counts, and ends it.
TEST_F(BandwidthTest, AnExchangeLongerThanTheDirectionCounts) {
    farm_.setSpeedTestDelay(20000);
    kivtest::ManualClock clock;
    DialogBandWidthTest window(1);
    record(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.result() == 1; }, 60000));
    EXPECT_EQ(requestsOf(KORVALIN_MSG_TYPE_CLOUD_SPEED_TEST).size(), 2u);
    ASSERT_EQ(progress_.size(), 4u);
    EXPECT_EQ(progress_[0].pct, 99u);
    kivtest::Record sent(kivtest::farmRequestRecord(requestsOf(KORVALIN_MSG_TYPE_CLOUD_SPEED_TEST)[0]));
    EXPECT_DOUBLE_EQ(progress_[0].rate, double(kivContainerSize(sent.c)) * 8.0 / 20.0);
    EXPECT_EQ(progress_[1].pct, 100u);
}

TEST_F(BandwidthTest, StoredTextsShowUntilATestRuns) {
    const struct {
        const char *upload, *download, *uploadLabel, *downloadLabel;
    } cases[] = {
        {"", "", "-", "-"}, {"2.00 Mbps", "", "2.00 Mbps", "-"}, {"", "7.50 Kbps", "-", "7.50 Kbps"}};
    for (const auto &c : cases) {
        setRegistryText("bandwidthUpload", QString::fromLatin1(c.upload));
        setRegistryText("bandwidthDownload", QString::fromLatin1(c.download));
        DialogBandWidthTest window(0);
        EXPECT_EQ(labelText(&window, "labelUploadRate"), c.uploadLabel);
        EXPECT_EQ(labelText(&window, "labelDownloadRate"), c.downloadLabel);
        EXPECT_EQ(window.findChild<QProgressBar *>("progressBarUpload")->value(), 0);
        EXPECT_EQ(labelText(&window, "labelInfo"), "Server upload and download bandwidth tests");
        EXPECT_FALSE(window.worker()->isRunning());
    }
}

// Cancel and closing while the farm holds its answer: back at once, the loop
// answering, the worker's connection aborted, nothing stored or reported.
TEST_F(BandwidthTest, ClosingWithASilentFarmReturnsAtOnceAndKeepsNothing) {
    for (const bool viaCancel : {true, false}) {
        SCOPED_TRACE(viaCancel ? "Cancel" : "closed");
        kivtest::FarmHold hold(server_, KORVALIN_MSG_TYPE_CLOUD_SPEED_TEST);
        const size_t before = requestsOf(KORVALIN_MSG_TYPE_CLOUD_SPEED_TEST).size();
        auto window = std::make_unique<DialogBandWidthTest>(0);
        window->show();
        QPointer<BandwidthTestThread> worker = window->worker();
        button(window.get(), "pushButtonStart")->click();
        ASSERT_TRUE(kivtest::eventually(
            [&] { return requestsOf(KORVALIN_MSG_TYPE_CLOUD_SPEED_TEST).size() > before; }));
        QElapsedTimer closing;
        closing.start();
        if (viaCancel)
            button(window.get(), "pushButtonCancel")->click();
        else
            window->close();
        EXPECT_EQ(window->result(), 0);
        window.reset();
        EXPECT_LT(closing.elapsed(), 1000);
        bool ticked = false;
        QTimer::singleShot(0, [&] { ticked = true; });
        // The worker ends on its aborted connection, long before the hold would let
        // go, and the event loop answers meanwhile (the worker may be gone before
        // the first pass of the wait, so both are waited for).
        ASSERT_TRUE(QTest::qWaitFor([&] { return worker.isNull() && ticked; }, 5000));
        EXPECT_TRUE(registryText("bandwidthUpload").isEmpty());
        EXPECT_TRUE(registryText("bandwidthDownload").isEmpty());
        EXPECT_TRUE(requestsOf(KORVALIN_MSG_TYPE_CLOUD_BANDWIDTH_SET).empty());
    }
}

// ---- After a login ----------------------------------------------------------------

namespace {

class BandwidthTestAfterLogin : public kivtest::MainWindowTest {
  protected:
    size_t speedTests() const {
        size_t count = 0;
        for (const kivtest::FarmFrame &frame : server_.requests())
            count += frame.type == KORVALIN_MSG_TYPE_CLOUD_SPEED_TEST;
        return count;
    }
};

} // namespace

// No stored result: the login runs the test in mode 1, and its window closes
// by itself; with both results stored no test runs.
TEST_F(BandwidthTestAfterLogin, ALoginWithoutStoredRatesRunsTheTest) {
    const struct {
        const char *name, *upload, *download;
        bool runs;
    } cases[] = {{"none stored", "", "", true},
                 {"download missing", "1.00 Mbps", "", true},
                 {"both stored", "1.00 Mbps", "2.00 Mbps", false}};
    farm_.setSpeedTestDelay(kExchangeMs);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setRegistryText("bandwidthUpload", QString::fromLatin1(c.upload));
        setRegistryText("bandwidthDownload", QString::fromLatin1(c.download));
        const size_t before = speedTests();
        bool buttonsHidden = false;
        {
            // Looks at the test window while it runs; it closes by itself.
            kivtest::ModalDialogRecorder watch([&](QWidget *dialog) {
                if (auto *test = qobject_cast<DialogBandWidthTest *>(dialog))
                    buttonsHidden = test->findChild<QPushButton *>("pushButtonStart")->isHidden() &&
                                    test->findChild<QPushButton *>("pushButtonCancel")->isHidden();
            });
            kivtest::ManualClock clock;
            ASSERT_TRUE(logInWithOneLease());
        }
        EXPECT_EQ(buttonsHidden, c.runs);
        EXPECT_EQ(speedTests() - before, c.runs ? 6u : 0u);
        if (c.runs) {
            EXPECT_TRUE(registryText("bandwidthUpload").endsWith(" Mbps"));
        }
        if (c.runs) {
            EXPECT_TRUE(registryText("bandwidthDownload").endsWith(" Mbps"));
        }
        window_.reset();
        if (farmConnection) krvCloudLoginConnectionClose(farmConnection);
        farmConnection = nullptr;
        setSessionState(SessionValues());
        QFile::remove(settingsFolder + "/login2.dat"); // no login by itself at the next row
    }
    clearStoredRates();
}
