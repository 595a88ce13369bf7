// The job tray: updates that keep the widgets of staying jobs, state texts and
// colours, items that leave with their pictures, preview frames and the
// slider's range, auto-play through the process clock, the cancel and the
// suspend and resume requests against the farm test server's request log,
// and the tray a plug-in's request 29 shows on the sample farm.
#include "views/DialogJobTray.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QCheckBox>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "FarmSessionScope.h"
#include "KivraneContainer.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "../MainWindowFixture.h"
#include "PluginTestClient.h"
#include "QtTestSupport.h"
#include "korvalin.h"
#include "views/DialogJobQueue.h"
#include "views/DialogJobSliceQueue.h"
#include "views/jobQueueCells.h"

namespace {

using kivtest::FarmFrame;
using kivtest::Record;

struct Job {
    const char *jobId;
    uint32_t state = 9, renderState = 0, percent = 0, transfer = 0;
};

KIV_CONTAINER *job(const Job &j) {
    KIV_CONTAINER *record = krvContainerCloudJob();
    kivContainerSetString(record, KRV_CLOUD_JOB_JOB_ID, j.jobId);
    kivContainerSetString(record, KRV_CLOUD_JOB_QID, (std::string("Q-") + j.jobId).c_str());
    kivContainerSet(record, KRV_CLOUD_JOB_STATE, j.state);
    kivContainerSet(record, KRV_CLOUD_JOB_RENDER_STATE, j.renderState);
    kivContainerSet(record, KRV_CLOUD_JOB_PCT_COMPLETE, j.percent);
    kivContainerSet(record, KRV_CLOUD_JOB_TRANSFER_PCT_COMPLETE, j.transfer);
    kivContainerSet(record, KRV_CLOUD_JOB_NUM_SLICES, 12);
    return record;
}

std::vector<KIV_CONTAINER *> jobs(std::initializer_list<Job> list) {
    std::vector<KIV_CONTAINER *> records;
    for (const Job &j : list)
        records.push_back(job(j));
    return records;
}

QByteArray png(QColor colour, QSize size = QSize(110, 62)) {
    return kivtest::pngBytes(size, colour);
}

void addPreview(DialogJobTray &tray, const char *jobId, int frame, const QByteArray &bytes) {
    tray.addPreviewImage(QString::fromLatin1(jobId), frame,
                         reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size());
}

// The farm's requests of one type in the log: "QIDs/state" (297) or the QID or list (261, 257).
std::vector<std::string> sent(const kivtest::FarmTestServer &server, uint32_t type) {
    std::vector<std::string> found;
    for (const FarmFrame &frame : server.requests()) {
        if (frame.type != type) continue;
        Record request(kivtest::farmRequestRecord(frame));
        if (type == KORVALIN_MSG_TYPE_CLOUD_CHANGE_STATE)
            found.push_back(kivtest::textOf(request.c, 0x70004) + "/" +
                            std::to_string(KIV_CONTAINER_GET_UINT(request.c, 0x10003)));
        else if (type == KORVALIN_MSG_TYPE_CLOUD_CANCEL_JOBS)
            found.push_back(kivtest::textOf(request.c, 0x70024));
        else
            found.push_back(kivtest::textOf(request.c, 0x70000));
    }
    return found;
}

class JobTray : public kivtest::MainWindowTest {
  protected:
    static SessionValues session() {
        SessionValues values;
        values.cid = QStringLiteral("CID7");
        values.lid = QStringLiteral("LEASE3");
        values.zrp = QStringLiteral("ZRP9");
        return values;
    }
    // The widgets inside the tray's scroll area.
    static QList<QWidget *> itemWidgets(DialogJobTray &tray) {
        return tray.itemGrid()->parentWidget()->findChildren<QWidget *>();
    }
};

TEST_F(JobTray, UpdatesWithTheSameJobsKeepEveryWidgetAndFollowTheValues) {
    DialogJobTray tray;
    tray.updateJobs(jobs({{"A", 9, 2, 40}, {"B", 8, 0, 0, 70}}));
    const QList<QWidget *> before = itemWidgets(tray);
    ASSERT_EQ(before.size(), 20);
    const JobTrayItem *a = tray.item("A");
    const JobTrayItem *b = tray.item("B");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->stateLabel->text(), "Rendering");
    EXPECT_EQ(a->progress->value(), 40);
    EXPECT_EQ(b->stateLabel->text(), "Decompressing ...");
    EXPECT_EQ(b->progress->value(), 70); // the transfer percent before state 9
    EXPECT_EQ(a->stateLabel->styleSheet(),
              "QLabel {background-color: rgb(45,140,235);color: rgb(255,255,255);}");
    EXPECT_EQ(b->stateLabel->styleSheet(),
              "QLabel {background-color: rgb(60,60,60);color: rgb(255,255,255);}");
    EXPECT_EQ(a->qid, "Q-A");
    EXPECT_EQ(a->numSlices, 12u);

    // A mark on the label shows whether the colours are set again.
    a->stateLabel->setStyleSheet(QStringLiteral("mark"));
    b->stateLabel->setStyleSheet(QStringLiteral("mark"));
    tray.updateJobs(jobs({{"A", 9, 2, 55}, {"B", 9, 3, 10, 100}}));
    EXPECT_EQ(itemWidgets(tray), before);
    EXPECT_EQ(tray.item("A"), a);
    EXPECT_EQ(a->progress->value(), 55);
    EXPECT_EQ(a->stateLabel->styleSheet(), "mark"); // same render state: colours untouched
    EXPECT_EQ(b->stateLabel->text(), "Suspended");
    EXPECT_EQ(b->progress->value(), 10);
    EXPECT_EQ(b->stateLabel->styleSheet(),
              "QLabel {background-color: rgb(60,60,60);color: rgb(255,255,255);}");
    EXPECT_EQ(b->coloredRenderState, 3u);

    tray.updateJobs(std::vector<KIV_CONTAINER *>()); // an empty list removes every item
    EXPECT_TRUE(tray.jobIds().isEmpty());
    EXPECT_TRUE(itemWidgets(tray).isEmpty());
}

TEST_F(JobTray, ItemsAddedToAShownTrayShowAtOnceBelowTheOthers) {
    DialogJobTray tray;
    tray.show();
    tray.updateJobs(jobs({{"A"}}));
    tray.updateJobs(jobs({{"A"}, {"B"}, {"C"}}));
    QWidget *content = tray.itemGrid()->parentWidget();
    EXPECT_TRUE(content->isVisible());
    for (const char *jobId : {"A", "B", "C"}) {
        const JobTrayItem *item = tray.item(QString::fromLatin1(jobId));
        ASSERT_TRUE(item) << jobId;
        for (QWidget *shown :
             std::initializer_list<QWidget *>{item->icon, item->label, item->cancel, item->stateLabel,
                                              item->progress, item->slices, item->suspend, item->folder})
            EXPECT_TRUE(shown->isVisible()) << jobId;
        EXPECT_FALSE(item->preview->isVisible()) << jobId; // until the job's first picture
        EXPECT_FALSE(item->slider->isVisible()) << jobId;
    }
    int row = 0, column = 0, rows = 0, columns = 0;
    tray.itemGrid()->getItemPosition(tray.itemGrid()->indexOf(tray.item("C")->label), &row, &column, &rows,
                                     &columns);
    EXPECT_EQ(row, 8);
}

TEST_F(JobTray, AJobThatLeavesLosesItsItemAndPicturesAndComesBackAtTheBottom) {
    DialogJobTray tray;
    tray.updateJobs(jobs({{"A"}, {"B"}}));
    addPreview(tray, "A", 1, png(Qt::red));
    QPointer<QPushButton> cancel = tray.item("A")->cancel;
    tray.updateJobs(jobs({{"B"}}));
    EXPECT_EQ(tray.jobIds(), QStringList{"B"});
    EXPECT_TRUE(cancel.isNull());
    EXPECT_EQ(tray.storedPreviewCount("A"), 0);
    EXPECT_EQ(itemWidgets(tray).size(), 10);

    tray.updateJobs(jobs({{"A"}, {"B"}}));
    int row = 0, column = 0, rows = 0, columns = 0;
    tray.itemGrid()->getItemPosition(tray.itemGrid()->indexOf(tray.item("A")->label), &row, &column, &rows,
                                     &columns);
    EXPECT_EQ(row, 8); // below B, rows 0 to 3 stay empty
    EXPECT_EQ(column, 1);
    EXPECT_EQ(columns, 24);
    tray.updateJobs(std::vector<KIV_CONTAINER *>{nullptr}); // nothing to key: nothing changes but A and B go
    EXPECT_TRUE(tray.jobIds().isEmpty());
}

TEST_F(JobTray, PreviewFramesSetTheSlidersRange) {
    const struct {
        std::vector<int> frames;
        int minimum, maximum;
        bool sliderShown;
    } cases[] = {
        {{101}, 101, 101, false}, {{101, 102}, 101, 102, true}, {{5, 3}, 3, 5, true},
        {{0}, 0, 1, false},       {{7, 7}, 7, 7, false}, // the same frame again replaces its picture
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frames.front());
        DialogJobTray tray;
        tray.updateJobs(jobs({{"A"}}));
        for (int frame : c.frames)
            addPreview(tray, "A", frame, png(Qt::green));
        const JobTrayItem *a = tray.item("A");
        EXPECT_FALSE(a->preview->isHidden());
        EXPECT_EQ(a->preview->pixmap(Qt::ReturnByValue).width(), 330);
        EXPECT_EQ(a->preview->pixmap(Qt::ReturnByValue).height(), 186);
        EXPECT_EQ(a->slider->minimum(), c.minimum);
        EXPECT_EQ(a->slider->maximum(), c.maximum);
        EXPECT_EQ(!a->slider->isHidden(), c.sliderShown);
        tray.autoPlayThread().stop();
    }
}

TEST_F(JobTray, PicturesThatDoNotDecodeOrHaveNoItemAreDropped) {
    DialogJobTray tray;
    tray.updateJobs(jobs({{"A"}}));
    addPreview(tray, "A", 1, QByteArray("not a picture"));
    addPreview(tray, "Z", 1, png(Qt::red));
    tray.addPreviewImage(QStringLiteral("A"), 2, nullptr, 10);
    EXPECT_EQ(tray.storedPreviewCount("A"), 0);
    EXPECT_EQ(tray.storedPreviewCount("Z"), 0);
    EXPECT_TRUE(tray.item("A")->preview->isHidden());
    EXPECT_FALSE(tray.autoPlayThread().isRunning());
}

TEST_F(JobTray, AutoPlayStepsFortyClockMillisecondsAndPlaysOnce) {
    kivtest::ManualClock clock;
    DialogJobTray tray;
    tray.updateJobs(jobs({{"A"}}));
    const JobTrayItem *a = tray.item("A");
    QSignalSpy shown(a->slider, &QSlider::valueChanged);
    addPreview(tray, "A", 5, png(Qt::red));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray.autoPlayThread().waiting() == 0; }, 5000)); // 5..5 playing
    addPreview(tray, "A", 3, png(Qt::blue));
    addPreview(tray, "A", 3, png(Qt::blue)); // one range of a job waits at a time
    EXPECT_EQ(tray.autoPlayThread().waiting(), 1);
    EXPECT_EQ(a->slider->minimum(), 3);
    EXPECT_EQ(a->slider->maximum(), 5);

    // Each move of the clock waits until the player sleeps in its next step: a
    // step that fixed its deadline after the move would sleep 40 ms beyond it.
    uint64_t movedFor = 0; // the step wait the clock was last moved for
    auto nextStepAsleep = [&] {
        return kivtest::eventually([&] {
            const uint64_t wait = kivClockWaitOfNamed("ImageAutoPlayThread");
            if (wait == 0 || wait == movedFor) return false;
            movedFor = wait;
            return true;
        });
    };

    // The first sweep named frame 5, already the slider's value... then sleeps.
    ASSERT_TRUE(nextStepAsleep());
    // Asleep in a step of forty clock milliseconds: the waiting range stays
    // until the step ends, and a clock moved short of that end does not end it.
    EXPECT_EQ(kivClockWaitDeadlineOfNamed("ImageAutoPlayThread"), kivClockMonoMs() + 40);
    EXPECT_EQ(tray.autoPlayThread().waiting(), 1);
    clock.advance(39);
    EXPECT_EQ(kivClockWaitOfNamed("ImageAutoPlayThread"), movedFor);
    EXPECT_EQ(tray.autoPlayThread().waiting(), 1);
    clock.advance(1); // the second sweep: 3, then 4 (no picture: passed over), then 5
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == 1; }, 5000));
    EXPECT_EQ(shown.at(0).at(0).toInt(), 3);
    EXPECT_EQ(a->preview->pixmap(Qt::ReturnByValue).toImage().pixelColor(0, 0), QColor(Qt::blue));
    for (int step = 0; step < 2; ++step) {
        ASSERT_TRUE(nextStepAsleep()) << step;
        QTest::qWait(50);
        clock.advance(40);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == 2; }, 5000));
    EXPECT_EQ(shown.at(1).at(0).toInt(), 5);
    EXPECT_EQ(a->preview->pixmap(Qt::ReturnByValue).toImage().pixelColor(0, 0), QColor(Qt::red));
    ASSERT_TRUE(nextStepAsleep());
    QTest::qWait(50);
    clock.advance(40);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray.autoPlayThread().isFinished(); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.size(), 2); // played once

    // Moving the slider onto a frame without a picture empties the preview.
    tray.item("A")->slider->setValue(4);
    EXPECT_TRUE(a->preview->pixmap(Qt::ReturnByValue).isNull());
}

// Holds its first run at the run's end, after the last look at the queue,
// until a range waits in the queue (or it is released), looking every 5 ms of
// the clock for at most 10 s: the next play() surely comes while the run is
// past its last look, however late the test gets to it.
class HeldAutoPlay : public ImageAutoPlayThread {
  public:
    ~HeldAutoPlay() override {
        released_ = true;
        stop();
    }
    std::atomic<bool> atEnd{false};
    std::atomic<bool> heldUntilQueued{false};

  protected:
    void runEnded() override {
        if (atEnd.exchange(true)) return;
        for (int i = 0; i < 2000 && waiting() == 0 && !released_; ++i)
            kivSleepMs(5);
        heldUntilQueued = waiting() > 0;
    }

  private:
    std::atomic<bool> released_{false};
};

// A range handed over while a run has taken its last look but has not yet
// ended is played by a new run: it is not left waiting for good.
TEST_F(JobTray, AutoPlayRangeQueuedAsARunEndsIsPlayed) {
    HeldAutoPlay player;
    QObject receiver;
    QStringList played;
    QObject::connect(&player, &ImageAutoPlayThread::ImageAutoPlaySignal, &receiver,
                     [&played](QString jobId, int frame) { played << jobId + ":" + QString::number(frame); });
    player.play("A", 1, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.atEnd.load(); }, 5000));
    player.play("A", 2, 2); // isRunning() is still true here
    ASSERT_TRUE(QTest::qWaitFor([&] { return played.contains("A:2"); }, 5000))
        << played.join(",").toStdString();
    EXPECT_TRUE(player.heldUntilQueued.load()); // the case was met, not a run already gone
    EXPECT_EQ(played, QStringList({"A:1", "A:2"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.isFinished(); }, 5000));
    EXPECT_EQ(player.waiting(), 0);
}

TEST_F(JobTray, CancelAsksAndYesCancelsThatJobOnly) {
    kivtest::FarmSessionScope scope(server_.port(), session());
    DialogJobTray tray;
    tray.updateJobs(jobs({{"A"}, {"B"}}));
    QString heading;
    auto answer = [&heading](bool yes) {
        return [&heading, yes](QWidget *question) {
            for (QLabel *label : question->findChildren<QLabel *>())
                if (label->text() == QLatin1String("Delete Jobs:")) heading = label->text();
            if (yes)
                question->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
            else
                static_cast<QDialog *>(question)->reject();
        };
    };
    kivtest::answerModalDialog(answer(false));
    tray.item("B")->cancel->click();
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    EXPECT_EQ(heading, "Delete Jobs:");
    EXPECT_FALSE(tray.cancelThread().isRunning());

    kivtest::GuiThreadSignalCount done(&tray.cancelThread(), &CancelJobThread::CancelJobThreadSignal);
    kivtest::answerModalDialog(answer(true));
    tray.item("B")->cancel->click();
    ASSERT_TRUE(done.wait(10000));
    EXPECT_EQ(sent(server_, KORVALIN_MSG_TYPE_CLOUD_GET_JOB_STATISTICS), std::vector<std::string>{"Q-B"});
    EXPECT_EQ(sent(server_, KORVALIN_MSG_TYPE_CLOUD_CANCEL_JOBS), std::vector<std::string>{"Q-B"});
}

TEST_F(JobTray, ASuspendConfirmedWhileAnotherRunsIsSentAloneWhenItEnds) {
    kivtest::FarmSessionScope scope(server_.port(), session());
    DialogJobTray tray;
    tray.updateJobs(jobs({{"A", 9, 2}, {"B", 9, 3}}));
    EXPECT_EQ(tray.item("B")->suspend->icon().cacheKey() == tray.item("A")->suspend->icon().cacheKey(),
              false);
    QString question;
    bool checkBoxShown = true;
    auto yes = [&](bool tick) {
        return [&, tick](QWidget *dialog) {
            question = dialog->findChild<QLabel *>(QStringLiteral("labelTitle"))->text();
            auto *box = dialog->findChild<QCheckBox *>(QStringLiteral("checkBox"));
            checkBoxShown = !box->isHidden();
            if (tick) box->setChecked(true);
            dialog->findChild<QPushButton *>(QStringLiteral("pushButtonYes"))->click();
        };
    };
    {
        kivtest::FarmHold hold(server_, KORVALIN_MSG_TYPE_CLOUD_CHANGE_STATE);
        kivtest::answerModalDialog(yes(true));
        tray.item("A")->suspend->click();
        EXPECT_EQ(question, "Suspend job 'A' ??");
        EXPECT_TRUE(checkBoxShown);
        ASSERT_TRUE(tray.stateThread().isRunning());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return sent(server_, KORVALIN_MSG_TYPE_CLOUD_CHANGE_STATE).size() == 1; }, 10000));

        kivtest::answerModalDialog(yes(false));
        tray.item("B")->suspend->click();
        EXPECT_EQ(question, "Resume job 'B' ??");
        EXPECT_FALSE(checkBoxShown);
        // The running request keeps its own inputs.
        EXPECT_EQ(tray.stateThread().qidList, QStringList{"Q-A"});
        EXPECT_EQ(tray.stateThread().state, 3);
        EXPECT_TRUE(tray.stateThread().abortRendering);
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sent(server_, KORVALIN_MSG_TYPE_CLOUD_CHANGE_STATE).size() == 2; }, 10000));
    EXPECT_EQ(sent(server_, KORVALIN_MSG_TYPE_CLOUD_CHANGE_STATE),
              (std::vector<std::string>{"Q-A/3", "Q-B/5"}));
    ASSERT_TRUE(tray.stateThread().wait(10000));
    EXPECT_FALSE(tray.stateThread().abortRendering);
}

TEST_F(JobTray, ClosingWhileASilentFarmHoldsTheRequestsEndsAtOnce) {
    kivtest::FarmSessionScope scope(server_.port(), session());
    auto tray = std::make_unique<DialogJobTray>();
    tray->updateJobs(jobs({{"A", 9, 2}, {"B", 9, 2}}));
    kivtest::FarmHold holdState(server_, KORVALIN_MSG_TYPE_CLOUD_CHANGE_STATE);
    kivtest::FarmHold holdStatistics(server_, KORVALIN_MSG_TYPE_CLOUD_GET_JOB_STATISTICS);
    kivtest::answerModalDialog(
        [](QWidget *dialog) { dialog->findChild<QPushButton *>(QStringLiteral("pushButtonYes"))->click(); });
    tray->item("A")->suspend->click();
    kivtest::answerModalDialog(
        [](QWidget *dialog) { dialog->findChild<QPushButton *>(QStringLiteral("pushButton"))->click(); });
    tray->item("B")->cancel->click();
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return sent(server_, KORVALIN_MSG_TYPE_CLOUD_CHANGE_STATE).size() == 1 &&
                   sent(server_, KORVALIN_MSG_TYPE_CLOUD_GET_JOB_STATISTICS).size() == 1;
        },
        10000));
    const auto start = std::chrono::steady_clock::now();
    tray.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(JobTray, TheSlicesButtonShowsOneWindowPerJob) {
    DialogJobTray tray;
    tray.updateJobs(jobs({{"A"}}));
    tray.item("A")->slices->click();
    QPointer<DialogJobSliceQueue> first = sliceQueueRegistry.value("Q-A").window;
    ASSERT_FALSE(first.isNull());
    first->hide();
    tray.item("A")->slices->click();
    EXPECT_EQ(sliceQueueRegistry.value("Q-A").window, first);
    EXPECT_TRUE(first->isVisible());
    sliceQueueRegistry.remove("Q-A");
    delete first.data();
}

// On the sample farm: a plug-in's request 29 shows the tray, which lists the
// account's jobs and takes the pictures of the farm's preview events. In a
// process of its own: the client library's job pollers live for the process.
class JobTrayChild : public kivtest::MainWindowTest {};

TEST_F(JobTrayChild, Request29ShowsTheTrayWithTheFarmsJobsAndPictures) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    kivtest::ModalDialogRecorder boxes;
    farm_.addSampleJobs();
    farm_.setSampleEvents(true);
    ASSERT_TRUE(logInWithOneLease());
    kivtest::PluginTestClient client(window_->pluginRequestServer()->port());
    ASSERT_TRUE(client.connected());
    const QString id =
        client.ask({{"request", 1}, {"template", "Autodesk Maya"}}).value("sessionId").toString();
    ASSERT_TRUE(stopClockAfterFirstStatusReply());
    DialogJobTray *tray = window_->jobTrayWindow();
    ASSERT_NE(tray, nullptr);
    EXPECT_FALSE(tray->isVisible());
    EXPECT_EQ(client.ask({{"request", 29}, {"sessionId", id}}).value("statusId").toInt(), 1);
    EXPECT_TRUE(tray->isVisible());
    // The job list of the queue window reaches the tray at the next view update.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            stoppedClock_->advance(1000);
            return tray->jobIds().size() == 6;
        },
        20000));
    EXPECT_TRUE(tray->jobIds().contains("xA1y"));
    // The first reply's preview events came before the item: dropped. The
    // farm sends them again, now the item is there.
    farm_.setSampleEvents(true);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            stoppedClock_->advance(1000);
            return tray->storedPreviewCount("xA1y") == 2;
        },
        20000));
    EXPECT_EQ(tray->item("xA1y")->slider->minimum(), 1);
    EXPECT_EQ(tray->item("xA1y")->slider->maximum(), 2);
    EXPECT_EQ(tray->storedPreview("xA1y", 1).width(), 330);
    EXPECT_EQ(boxes.texts(), QStringList()) << boxes.texts().join("|").toStdString();
}

TEST_F(JobTray, EndToEndWithTheApplicationLoggedInToTheSampleFarm) {
    std::string out;
    EXPECT_TRUE(
        kivtest::runTestInChild("JobTrayChild.Request29ShowsTheTrayWithTheFarmsJobsAndPictures", {}, &out))
        << out;
}

} // namespace
