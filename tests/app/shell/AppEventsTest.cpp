#include "shell/appEvents.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include <thread>

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneRegistry.h"
#include "KorvalinContainers.h"
#include "../MainWindowFixture.h"
#include "common/appMessageBox.h"
#include "korvalin.h"
#include "submit/appTestJob.h"

using kivtest::FarmFrame;
using kivtest::SampleFarmData;

namespace {

// A farm event as a status reply carries it.
KIV_CONTAINER *farmEvent(uint32_t type, const char *jobId, const char *subject, uint32_t application = 0) {
    KIV_CONTAINER *event = krvContainerCloudEvent();
    kivContainerSet(event, 0x10001, 3);
    kivContainerSet(event, 0x10002, 1);
    kivContainerSet(event, 0x10004, type);
    kivContainerSetString(event, 0x70005, subject);
    kivContainerSetString(event, 0x70006, (std::string("About ") + jobId).c_str());
    kivContainerSetString(event, 0x7000A, (std::string("QID-") + jobId).c_str());
    kivContainerSetString(event, 0x7000B, jobId);
    kivContainerSet(event, 0x1000C, application);
    kivContainerSet(event, 0x10003, uint32_t(kivTimeNowSecs()));
    return event;
}

class AppEvents : public kivtest::MainWindowTest {
  protected:
    // The texts the window put in its status bar (its balloons without a tray) since the spy began.
    QStringList balloons(const QSignalSpy &spy) const {
        QStringList texts;
        for (const QList<QVariant> &signal : spy)
            if (!signal.at(0).toString().isEmpty() && !signal.at(0).toString().startsWith("Powered by"))
                texts << signal.at(0).toString();
        return texts;
    }
    int cornerNotices() const { return window_->findChildren<DialogNotify *>().size(); }
    // Waits until the event thread sleeps on the stopped clock, so that one
    // clock second from now ends its sleep.
    bool eventThreadAsleep() {
        return kivtest::eventually([] { return kivClockWaitOfNamed("EventThread") != 0; }, 5000);
    }
};

} // namespace

TEST(AppEventValues, PostedEventAndItsPluginEvent) {
    KIV_CONTAINER *event = makeApplicationEvent("QID-7", "shot_010", 3, 3, "Job Submission",
                                                "Error submitting job 'shot_010'. status='ERROR'");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(event, 0x10004), 0u);
    EXPECT_EQ(kivContainerText(event, 0x70007), "");
    const QJsonObject object = pluginEventObject(event);
    EXPECT_EQ(object.value("event").toString(), "Job");
    EXPECT_EQ(object.value("level").toString(), "Error");
    EXPECT_EQ(object.value("qid").toString(), "QID-7");
    EXPECT_EQ(object.value("jobid").toString(), "shot_010");
    EXPECT_EQ(object.value("subject").toString(), "Job Submission");
    EXPECT_EQ(object.value("message").toString(), "Error submitting job 'shot_010'. status='ERROR'");
    EXPECT_EQ(object.value("callbackType").toInt(), 1);
    EXPECT_FALSE(object.contains("sessionId"));
    char time[128] = {};
    kivTimeText(KIV_CONTAINER_GET_UINT(event, 0x10003), time, sizeof time);
    EXPECT_EQ(object.value("time").toString(), QString::fromLatin1(time));
    kivContainerDestroy(event, __FILE__, __LINE__);

    KIV_CONTAINER *timeless = krvContainerCloudEvent();
    EXPECT_EQ(pluginEventObject(timeless).value("time").toString(), "-");
    kivContainerDestroy(timeless, __FILE__, __LINE__);
}

// The priority is drawn among the set bits only; no set bit, no priority.
TEST(AppEventValues, TestJobPriorityComesFromTheSetBits) {
    const struct {
        uint32_t mask, random;
        int priority;
    } cases[] = {
        {0, 0, -1},         {0, 12345, -1},      {0xFE000000, 7, -1}, // bits above 24 only
        {0xD, 0, 0},        {0xD, 1, 2},         {0xD, 2, 3},         {0xD, 3, 0},
        {1u << 24, 99, 24}, {0x1FFFFFF, 24, 24}, {0x1FFFFFF, 25, 0},  {0xD, 0xFFFFFFFF, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(testJobPriority(c.mask, c.random), c.priority) << std::hex << c.mask << " " << c.random;
}

TEST(AppEventValues, SliceNoticeAtMostOnceIn180Seconds) {
    QMap<QString, int64_t> last;
    const struct {
        const char *job;
        int64_t now;
        bool due;
    } steps[] = {
        {"A", 1000, true}, {"A", 1100, false}, {"B", 1100, true}, {"A", 1180, false},
        {"A", 1181, true}, {"A", 1361, false}, {"A", 1362, true},
    };
    for (const auto &s : steps)
        EXPECT_EQ(sliceNoticeDue(last, s.job, s.now), s.due) << s.job << " " << s.now;
}

// Events appended before the thread runs are not lost, and all come in order.
TEST(AppEventValues, EventThreadKeepsWhatCameBeforeItStarted) {
    EventThread thread;
    std::vector<std::string> subjects;
    std::vector<bool> own;
    QObject::connect(
        &thread, &EventThread::ApplicationEventSignal, &thread,
        [&](RecordHandle event, bool ownEvent) {
            subjects.push_back(kivContainerText(event.get(), 0x70005));
            own.push_back(ownEvent);
        },
        Qt::DirectConnection);
    thread.append(makeApplicationEvent("", "J1", 3, 1, "first", ""), true);
    thread.append(farmEvent(1, "J1", "second"), false);
    std::thread other([&] { thread.append(makeApplicationEvent("", "J1", 3, 1, "third", ""), true); });
    other.join();
    thread.start();
    ASSERT_TRUE(kivtest::eventually([&] { return kivClockWaitOfNamed("EventThread") != 0; }));
    thread.stop();
    ASSERT_TRUE(thread.wait(5000));
    EXPECT_EQ(subjects, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(own, (std::vector<bool>{true, false, true}));
}

TEST(AppEventValues, LoginNoticeDueUnlessAbsentOrItsCrcIsStored) {
    kivRegistrySetValue(programRegistryKey(), "loginUserNotifyCrc", 0x1234);
    const struct {
        uint32_t kind, crc;
        bool due;
    } cases[] = {{0, 0x9999, false}, {1, 0x1234, false}, {2, 0x1234, false}, {1, 0x1235, true}, {2, 0, true}};
    EXPECT_FALSE(loginNoticeDue(nullptr));
    for (const auto &c : cases) {
        KIV_CONTAINER *notice = kivContainerCreate(6, __FILE__, __LINE__);
        kivContainerDeclare(notice, 0x10004);
        kivContainerDeclare(notice, 0x10005);
        kivContainerSet(notice, 0x10004, c.kind);
        kivContainerSet(notice, 0x10005, c.crc);
        EXPECT_EQ(loginNoticeDue(notice), c.due) << c.kind << " " << c.crc;
        kivContainerDestroy(notice, __FILE__, __LINE__);
    }
    kivRegistrySetValue(programRegistryKey(), "loginUserNotifyCrc", 0);
}

// Three farm events of one status reply reach, in order and within one clock
// second, the events window, the job tray's previews and the plug-ins'
// pending events.
TEST_F(AppEvents, FarmEventsOfAReplyReachEveryViewWithinOneClockSecond) {
    makeWindow();
    kivtest::ManualClock clock;
    ASSERT_TRUE(eventThreadAsleep());
    KIV_CONTAINER *reply = krvContainerCloudQueueQuery();
    KIV_LIST *events = kivContainerListCreate(__FILE__, __LINE__);
    KIV_CONTAINER *preview = farmEvent(kNotifyImagePreview, "J1", "Preview");
    const QByteArray png = kivtest::pngBytes(QSize(4, 3), Qt::red);
    kivContainerCompressSet(preview, 0x60008, png.constData(), uint32_t(png.size()));
    kivContainerSet(preview, 0x1000D, 7);
    kivListAppend(events, preview);
    kivListAppend(events, farmEvent(3, "J1", "Slice Log"));
    kivListAppend(events, farmEvent(5, "J2", "Job Started"));
    kivContainerBinaryTableSet(reply, 0x6001C, events);
    kivContainerListDestroy(events, __FILE__, __LINE__);

    const uint32_t before = nextFarmEventNumber();
    window_->ConnectStatusSlot(RecordHandle(reply), KRV_CLOUD_STATUS_OK, 0);
    EXPECT_EQ(nextFarmEventNumber(), before + 4); // three numbers in a row taken
    ASSERT_NE(window_->jobTrayWindow(), nullptr);
    EXPECT_EQ(window_->eventsWindow(), nullptr);
    // The tray keeps pictures of the jobs it lists.
    KIV_CONTAINER *job = krvContainerCloudJob();
    kivContainerSetString(job, 0x70005, "J1");
    window_->jobTrayWindow()->updateJobs({job});

    clock.advance(1000);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window_->eventsWindow() && window_->eventsWindow()->rowCount() == 3; }, 5000));
    DialogEvents *rows = window_->eventsWindow();
    EXPECT_FALSE(rows->isVisible());
    EXPECT_EQ(rows->row(0), (QStringList{"Info", "Preview", "About J1"}));
    EXPECT_EQ(rows->row(1), (QStringList{"Info", "Slice Log", "About J1"}));
    EXPECT_EQ(rows->row(2), (QStringList{"Info", "Job Started", "About J2"}));
    const QList<QJsonObject> pending = window_->pendingPluginEventList();
    ASSERT_EQ(pending.size(), 3);
    EXPECT_EQ(pending[0].value("subject").toString(), "Preview");
    EXPECT_EQ(pending[1].value("subject").toString(), "Slice Log");
    EXPECT_EQ(pending[2].value("jobid").toString(), "J2");
    for (const QJsonObject &object : pending)
        EXPECT_EQ(object.value("callbackType").toInt(), 1);
    const QImage shown = window_->jobTrayWindow()->storedPreview("J1", 7).toImage();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.width(), 330);
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::red));
}

// Notices by notification type and application type; every event also
// becomes a row and a pending plug-in event.
TEST_F(AppEvents, NoticesByType) {
    makeWindow();
    QSignalSpy spy(window_->statusBar(), &QStatusBar::messageChanged);
    const struct {
        uint32_t type, application;
        QStringList balloons;
        int corner;
    } cases[] = {
        {kNotifyJobComplete, 0, {"Job Complete: Job: J"}, 0},
        {kNotifyJobComplete, 39, {}, 2}, // the Unreal Engine notice and the completion notice
        {4, 39, {}, 1},
        {5, 39, {}, 1},
        {4, 0, {}, 0},
        {3, 0, {}, 0},
        {kNotifyImagePreview, 0, {}, 0}, // no job tray yet: only the row and the plug-in event
    };
    int rows = 0;
    for (const auto &c : cases) {
        spy.clear();
        const int cornerBefore = cornerNotices();
        window_->ApplicationEventSlot(RecordHandle(farmEvent(c.type, "J", "Subject", c.application)), false);
        ++rows;
        EXPECT_EQ(balloons(spy), c.balloons) << c.type << " " << c.application;
        EXPECT_EQ(cornerNotices() - cornerBefore, c.corner) << c.type << " " << c.application;
        ASSERT_NE(window_->eventsWindow(), nullptr);
        EXPECT_EQ(window_->eventsWindow()->rowCount(), rows);
        EXPECT_EQ(window_->pendingPluginEventList().size(), rows);
    }
    const QList<DialogNotify *> notices = window_->findChildren<DialogNotify *>();
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_EQ(notices.first()->findChild<QLabel *>("labelTitle")->text(), "Job Complete");
    EXPECT_EQ(notices.first()->findChild<QLabel *>("labelMessage")->text(), "Job: J");
}

// The client's own events tell nothing of a completed job: an error the
// submission posted raises no "Job Complete" notice, yet reaches the views.
TEST_F(AppEvents, OwnEventsRaiseNoJobCompleteNotice) {
    makeWindow();
    kivtest::ManualClock clock;
    ASSERT_TRUE(eventThreadAsleep());
    QSignalSpy spy(window_->statusBar(), &QStatusBar::messageChanged);
    std::thread poster([&] {
        window_->postApplicationEvent("QID-1", "shot_020", 3, 3, "Job Submission",
                                      "Error submitting job 'shot_020'. status='ERROR'");
    });
    poster.join();
    clock.advance(1000);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window_->eventsWindow() && window_->eventsWindow()->rowCount() == 1; }, 5000));
    EXPECT_EQ(window_->eventsWindow()->row(0),
              (QStringList{"Error", "Job Submission", "Error submitting job 'shot_020'. status='ERROR'"}));
    ASSERT_EQ(window_->pendingPluginEventList().size(), 1);
    EXPECT_EQ(window_->pendingPluginEventList()[0].value("jobid").toString(), "shot_020");
    EXPECT_TRUE(balloons(spy).isEmpty()) << balloons(spy).join("|").toStdString();
}

// "Slice Complete" of one job: one notice per 180 seconds of the hand-driven
// clock; another job's notice comes at once.
TEST_F(AppEvents, SliceCompleteNoticesPerJobAndThreeMinutes) {
    makeWindow();
    kivtest::ManualClock clock;
    QSignalSpy spy(window_->statusBar(), &QStatusBar::messageChanged);
    auto slice = [&](const char *job) {
        window_->statusBar()->clearMessage(); // the same text twice in a row counts twice
        window_->ApplicationEventSlot(RecordHandle(farmEvent(kNotifySliceComplete, job, "Slice")), false);
    };
    slice("J1");
    clock.advance(100 * 1000);
    slice("J1");
    EXPECT_EQ(balloons(spy), QStringList{"Slice Complete: Downloaded frames for 'J1' "});
    clock.advance(81 * 1000); // 181 s after the first notice
    slice("J1");
    slice("J2");
    EXPECT_EQ(balloons(spy), (QStringList{"Slice Complete: Downloaded frames for 'J1' ",
                                          "Slice Complete: Downloaded frames for 'J1' ",
                                          "Slice Complete: Downloaded frames for 'J2' "}));
}

TEST_F(AppEvents, UserNodeUnlockSetsTheRenderFlagWithoutAFarmRequest) {
    makeWindow();
    SessionValues values = sessionCopy();
    values.localRender = false;
    setSessionState(values);
    const size_t requests = server_.requestCount();
    // A request would start the node lock's worker in the slot and, with the
    // farm silent, keep it there: its absence shows at once.
    server_.setMode(kivtest::FarmMode::Silent);
    window_->ApplicationEventSlot(RecordHandle(farmEvent(kNotifyUserNodeUnlock, "", "Node")), false);
    EXPECT_TRUE(sessionState()->localRender);
    EXPECT_EQ(kivtest::liveThreadsNamed("UserNodeLockThread"), 0);
    EXPECT_EQ(server_.requestCount(), requests);
}

// A test-job request is submitted on a worker at a priority the user may
// use: the GUI thread is back while the farm still holds the submission.
TEST_F(AppEvents, TestJobIsSubmittedOnAWorkerAtASetPriority) {
    kivtest::FarmHold hold(server_, KORVALIN_MSG_TYPE_CLOUD_ADD_JOB);
    ASSERT_TRUE(logInWithOneLease());
    const size_t before = server_.requestCount();
    window_->ApplicationEventSlot(RecordHandle(farmEvent(kNotifySubmitTestJob, "", "Test job")), false);
    // Back on the GUI thread: the farm has the job (or will), and still holds its answer.
    ASSERT_TRUE(server_.waitForRequests(before + 1, 10000));
    KIV_CONTAINER *job = nullptr;
    ASSERT_TRUE(kivtest::eventually([&] {
        for (const FarmFrame &frame : server_.requests()) {
            if (frame.type != KORVALIN_MSG_TYPE_CLOUD_ADD_JOB) continue;
            KIV_CONTAINER *request = kivtest::farmRequestRecord(frame);
            job = kivContainerBinaryGetCon(request, KRV_CLOUD_JOB_REQUEST_JOB);
            kivContainerDestroy(request, __FILE__, __LINE__);
            return job != nullptr;
        }
        return false;
    }));
    const uint32_t priority = KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_PRIORITY);
    EXPECT_TRUE((1u << priority) & 0xD) << priority; // the sample account's queues
    EXPECT_EQ(kivContainerText(job, KRV_CLOUD_JOB_CID), SampleFarmData::cid);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_TEMPLATE_ID), 9u);
    kivContainerDestroy(job, __FILE__, __LINE__);
    hold.release();
}

TEST_F(AppEvents, TestJobWithNoQueueOpenSubmitsNothing) {
    ASSERT_TRUE(logInWithOneLease());
    SessionValues values = sessionCopy();
    values.renderQueuePriorityMask = 0;
    setSessionState(values);
    kivtest::QtMessageCapture log;
    window_->ApplicationEventSlot(RecordHandle(farmEvent(kNotifySubmitTestJob, "", "Test job")), false);
    EXPECT_TRUE(window_->findChildren<TestJobThread *>().isEmpty());
    int lines = 0;
    for (const QString &line : log.texts(QtDebugMsg))
        lines += line.contains("Test job requested");
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(window_->eventsWindow()->rowCount(), 1);
}

// The farm's login notice shows five clock seconds after the login;
// "Don't show me this again" keeps its CRC, and the same notice at the next
// login stays away.
TEST_F(AppEvents, LoginNoticeAfterFiveClockSecondsUnlessItsCrcIsStored) {
    kivRegistrySetValue(programRegistryKey(), "loginUserNotifyCrc", 0);
    kivtest::SampleLoginAnswer notice;
    notice.leases = 1;
    notice.noticeKind = 2;
    notice.noticeCrc = 0x5A5A;
    notice.noticeText = "The farm is down on Sunday.";
    auto logIn = [&] {
        farm_.setLoginAnswer(notice);
        typeSampleLogin();
        return connectAndWait() && farmConnection != nullptr;
    };
    makeWindow();
    const uint64_t beforeLogin = kivClockMonoMs();
    ASSERT_TRUE(logIn());
    {
        kivtest::ManualClock clock;
        ASSERT_TRUE(kivtest::eventually([] { return kivClockWaitOfNamed("LoginUserNotifyThread") != 0; }));
        // Not before five clock seconds: the notice's wait ends no sooner, and
        // nothing of it was posted before the wait.
        EXPECT_GE(kivClockWaitDeadlineOfNamed("LoginUserNotifyThread"), beforeLogin + 5000);
        QString text;
        kivtest::ModalDialogRecorder answers([&](QWidget *dialog) {
            text = dialog->findChild<QPlainTextEdit *>("plainTextEdit")->toPlainText();
            dialog->findChild<QCheckBox *>("checkBoxDontShow")->setChecked(true);
            dialog->findChild<QPushButton *>("pushButton")->click(); // Cancel
        });
        ASSERT_TRUE(kivtest::timersCaughtUp());
        EXPECT_EQ(answers.count(), 0);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        clock.advance(5000);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return answers.count() == 1 && !QApplication::activeModalWidget(); }, 5000));
        EXPECT_EQ(text, "The farm is down on Sunday.");
    }
    EXPECT_EQ(uint32_t(kivRegistryGetValue(programRegistryKey(), "loginUserNotifyCrc")), 0x5A5Au);

    window_->logoutSession();
    ASSERT_TRUE(logIn());
    kivtest::ManualClock clock;
    ASSERT_TRUE(kivtest::eventually([] { return kivClockWaitOfNamed("LoginUserNotifyThread") != 0; }));
    kivtest::ModalDialogRecorder answers;
    clock.advance(5000);
    // The notice is posted before the thread ends; delivered, it opens no box.
    ASSERT_TRUE(kivtest::eventually([] { return kivtest::liveThreadsNamed("LoginUserNotifyThread") == 0; }));
    ASSERT_TRUE(kivtest::timersCaughtUp());
    EXPECT_EQ(answers.count(), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    kivRegistrySetValue(programRegistryKey(), "loginUserNotifyCrc", 0);
}

TEST_F(AppEvents, EventListShownOnlyWhenAsked) {
    makeWindow();
    window_->displayEventList(false);
    ASSERT_NE(window_->eventsWindow(), nullptr);
    EXPECT_FALSE(window_->eventsWindow()->isVisible());
    DialogEvents *first = window_->eventsWindow();
    window_->menuAction("Render Events")->trigger();
    EXPECT_EQ(window_->eventsWindow(), first);
    EXPECT_TRUE(first->isVisible());
}

// Events still on the list, or on their way to a window that is gone, go
// with the window (the leak check of the test program would see them).
TEST_F(AppEvents, EventsLeftAtTheEndGoWithTheWindow) {
    makeWindow();
    kivtest::ManualClock clock;
    ASSERT_TRUE(eventThreadAsleep());
    for (int i = 0; i < 3; ++i)
        window_->postApplicationEvent("QID-1", "shot_030", 3, 1, "Job Submission", "left on the list");
    clock.advance(1000); // on their way to the window, which never takes them
    ASSERT_TRUE(kivtest::eventually([] { return kivClockWaitOfNamed("EventThread") != 0; }, 5000));
    window_->postApplicationEvent("QID-1", "shot_030", 3, 1, "Job Submission", "never emitted");
    window_.reset();
}
