// The job queue's dialogs: the suspend question and its answers, the pool
// chooser's lists and refusals, and the job reset form: its checks as a
// table, its fields, and the 524 it sends through a worker to the sample
// farm, with the farm accepting, refusing, silent or out of reach.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "FarmSessionScope.h"
#include "FarmTestServer.h"
#include "KivraneContainer.h"
#include "KorvalinContainers.h"
#include "QtTestSupport.h"
#include "SampleFarm.h"
#include "TestSupport.h"
#include "TestTls.h"
#include "session/appSessionLists.h"
#include "session/appSessionState.h"
#include "cloudApiNet.h"
#include "cloudApiTransfer.h"
#include "korvalin.h"
#include "views/DialogJobResubmit.h"
#include "views/DialogPoolSelect.h"
#include "views/DialogSuspend.h"
#include "views/jobQueueCells.h"

namespace {

using kivtest::FarmFrame;
using kivtest::Record;
using kivtest::textOf;

// Looks a widget up by object name and type below the dialog. A miss is recorded with EXPECT_NE,
// not ASSERT_NE, because ASSERT macros need a void function; the null is still returned, so the
// names passed here must match the object names in the dialogs.
template <class T> T *child(QWidget *dialog, const char *name) {
    T *found = dialog->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Reads the rows from top to bottom, so comparing the result with a list checks the order of the
// entries as well as their texts.
QStringList items(QListWidget *list) {
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    return texts;
}

class JobDialogs : public ::testing::Test {
  protected:
    // Static because the initializer of session_ calls it while the fixture is still being built.
    // The pool names are what the chooser offers on its left side, less the pools the job already
    // has.
    static SessionValues session() {
        SessionValues values;
        values.renderPoolNames = QStringLiteral("A,B,C");
        values.renderQueuePriorityMask = 0x7;
        return values;
    }
    void SetUp() override {
        // One zero-filled block in which name i starts at byte i * 32, so "Normal" sits at byte
        // 32. The names are copied without their terminator; the zeros around them end each
        // string.
        std::vector<uint8_t> table(25 * 32, 0);
        const char *names[] = {"Low", "Normal", "High"};
        for (int i = 0; i < 3; ++i)
            memcpy(table.data() + i * 32, names[i], strlen(names[i]));
        Record reply(krvContainerCloudLogin());
        kivContainerBinarySet(reply.c, KRV_CLOUD_LOGIN_PRIORITY_NAMES, table.data(), uint32_t(table.size()));
        // Makes the names available by index to the whole process, so the reset form can show a
        // job's priority 1 as "Normal".
        loadPriorityNames(reply.c, KRV_CLOUD_LOGIN_PRIORITY_NAMES);
    }

    // Picks the job reset frames out of everything the server has received, in the order the
    // server lists them. Tests count them before and after a submit and take the last one as the
    // newest.
    std::vector<FarmFrame> resets() const {
        std::vector<FarmFrame> found;
        for (const FarmFrame &frame : server_.requests())
            if (frame.type == KORVALIN_MSG_TYPE_CLOUD_JOB_RESET) found.push_back(frame);
        return found;
    }
    // A job to reset, its output folder the test's own.
    KIV_CONTAINER *job(uint32_t flags = 0) {
        KIV_CONTAINER *record = krvContainerCloudJob();
        kivContainerSetString(record, KRV_CLOUD_JOB_QID, "Q-1");
        kivContainerSetString(record, KRV_CLOUD_JOB_JOB_ID, "J1");
        kivContainerSetString(record, KRV_CLOUD_JOB_USER_OUTPUT_DIR, out_.path().c_str());
        // Long enough that it is not sent in one piece: the sending test expects ranges of 5001,
        // 5000 and 1999 frames, 12000 together.
        kivContainerSetString(record, 0x70030, "1-12000");
        kivContainerSet(record, 0x1E, 1);
        kivContainerSet(record, 0x1F, 100);
        kivContainerSet(record, 0x10020, 1);
        kivContainerSet(record, 0x1000D, 10);
        kivContainerSet(record, KRV_CLOUD_JOB_PRIORITY, 1);
        // Zero gives an ordinary job. ResetFormFields passes kJobPreflightDone instead, which
        // makes the form leave the frame list blank although the record holds one.
        kivContainerSet(record, KRV_CLOUD_JOB_FLAGS, flags);
        return record;
    }

    // The order of these members matters, as they are built from top to bottom and destroyed in
    // reverse. farm_ takes server_ and session_ asks it for its port, so both must stay below it.
    // Each test gets a fresh fixture, so received frames do not carry over from one test to the
    // next.
    kivtest::TempConfigHome config_;
    kivtest::TempDir out_;
    kivtest::TrustTestCa trust_;
    kivtest::FarmTestServer server_;
    kivtest::SampleFarm farm_{server_};
    kivtest::FarmSessionScope session_{server_.port(), session()};
};

// ---- Suspend question ----------------------------------------------------------

TEST_F(JobDialogs, SuspendAnswers) {
    // Kind 5 is the resume question and kind 3 the suspend question. The abort column counts only
    // where the result is 1, so it is not compared for "suspend ticked, No".
    const struct {
        const char *name;
        int kind;
        bool tick;
        const char *press; // "yes", "no" or "escape"
        int result;
        bool abort;
    } cases[] = {
        {"resume, Yes", 5, false, "yes", 1, false},        {"suspend ticked, Yes", 3, true, "yes", 1, true},
        {"suspend plain, Yes", 3, false, "yes", 1, false}, {"suspend ticked, No", 3, true, "no", 0, false},
        {"suspend, Escape", 3, false, "escape", 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DialogSuspend dialog(QStringLiteral("  Suspend selected job(s) ?   "), c.kind);
        EXPECT_EQ(dialog.size(), QSize(475, 130));
        EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(child<QLabel>(&dialog, "labelTitle")->text(),
                  QStringLiteral("  Suspend selected job(s) ?   "));
        // Filled while the dialog is on screen, since isVisible() would be false for the box once
        // exec() has returned.
        bool boxShown = false;
        // Must be set up before exec(), which blocks until the dialog closes; the answer runs
        // inside that call. The box is ticked before a button is pressed because the press ends
        // the dialog.
        kivtest::answerModalDialog([&](QWidget *shown) {
            auto *box = child<QCheckBox>(shown, "checkBox");
            boxShown = box->isVisible();
            if (c.tick) box->setChecked(true);
            if (!strcmp(c.press, "yes"))
                QTest::mouseClick(child<QPushButton>(shown, "pushButtonYes"), Qt::LeftButton);
            if (!strcmp(c.press, "no"))
                QTest::mouseClick(child<QPushButton>(shown, "pushButtonNo"), Qt::LeftButton);
            if (!strcmp(c.press, "escape")) QTest::keyClick(shown, Qt::Key_Escape);
        });
        EXPECT_EQ(dialog.exec(), c.result);
        // The check box belongs to the suspend question only; kind 5 keeps it hidden.
        EXPECT_EQ(boxShown, c.kind != 5);
        if (c.result == 1) {
            EXPECT_EQ(dialog.abortRendering(), c.abort);
        }
    }
}

// ---- Pool chooser ----------------------------------------------------------------

TEST_F(JobDialogs, PoolChooserLists) {
    // The left side is the session's A, B, C without the job's pools, and the right side is the
    // job's pools in sorted order, so {"B", "A"} gives C on the left and A, B on the right. A pool
    // the session does not know, such as "X" or the lower-case "b", stays on the right and takes
    // nothing from the left.
    const struct {
        QStringList jobPools;
        QStringList left, right;
    } cases[] = {
        {{"B", "A"}, {"C"}, {"A", "B"}},
        {{"X"}, {"A", "B", "C"}, {"X"}},
        {{"b"}, {"A", "B", "C"}, {"b"}}, // letter case counts
        {{}, {"A", "B", "C"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.jobPools.join(',').toStdString());
        DialogPoolSelect chooser(c.jobPools);
        EXPECT_EQ(items(child<QListWidget>(&chooser, "listWidgetSource")), c.left);
        EXPECT_EQ(items(child<QListWidget>(&chooser, "listWidgetTarget")), c.right);
        kivtest::answerModalDialog([](QWidget *shown) {
            QTest::mouseClick(child<QPushButton>(shown, "pushButtonApply"), Qt::LeftButton);
        });
        EXPECT_EQ(chooser.exec(), 1);
        // Apply hands back the right-hand list as shown, unknown pools included. It also accepts a
        // list that was empty from the start, so an empty selectedPools alone does not tell Apply
        // from Cancel; the result of exec() does.
        EXPECT_EQ(chooser.selectedPools, c.right);
    }
    DialogPoolSelect cancelled({QStringLiteral("A")});
    kivtest::answerModalDialog(
        [](QWidget *shown) { QTest::mouseClick(child<QPushButton>(shown, "pushButton_2"), Qt::LeftButton); });
    EXPECT_EQ(cancelled.exec(), 0);
    // Cancel leaves the result empty even though the chooser was opened with pool A.
    EXPECT_TRUE(cancelled.selectedPools.isEmpty());
}

TEST_F(JobDialogs, PoolChooserKeepsTheLastPoolAndMovesByDoubleClick) {
    DialogPoolSelect chooser({QStringLiteral("A"), QStringLiteral("B")});
    auto *left = child<QListWidget>(&chooser, "listWidgetSource");
    auto *right = child<QListWidget>(&chooser, "listWidgetTarget");
    // With A and B both selected, the removal moves A and then stops at B, because it would empty
    // the right side. The refusal therefore comes after part of the selection has already moved.
    right->selectAll();
    kivtest::ModalDialogRecorder boxes;
    QTest::mouseClick(child<QPushButton>(&chooser, "pushButtonRemove"), Qt::LeftButton);
    // Waits for the message to be gone before the recorded texts and the lists are read.
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("At least one pool must be selected.\n\n")});
    EXPECT_EQ(items(left), (QStringList{"A", "C"}));
    EXPECT_EQ(items(right), QStringList{"B"});
    // Double clicks: the last pool on the right stays, a pool on the left always moves.
    emit right->itemDoubleClicked(right->item(0));
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    EXPECT_EQ(items(right), QStringList{"B"});
    // One message from the Remove button and one from the refused double click.
    EXPECT_EQ(boxes.count(), 2);
    emit left->itemDoubleClicked(left->item(0));
    // Row 0 was A the first time; once A has left, row 0 is C, so the repeated line moves the
    // other pool. Both land in sorted order around B.
    emit left->itemDoubleClicked(left->item(0));
    EXPECT_EQ(items(right), (QStringList{"A", "B", "C"}));
    EXPECT_TRUE(items(left).isEmpty());
}

// ---- Job reset ------------------------------------------------------------------------

TEST_F(JobDialogs, ResetChecks) {
    const QString here = QString::fromStdString(out_.path());
    const QString missing = here + QStringLiteral("/missing");
    // The first rows break several rules at once to pin the order of the checks: an empty job id
    // gives 2 before the frame range is looked at, and a bad range gives 78 before the missing
    // folder gives 116. The slice limit is 5000 after integer division: 50009 frames / 10 = 5000
    // passes, 50010 / 10 = 5001 gives 113. Zero frames per slice counts as one.
    const struct {
        const char *name;
        QString jobId;
        uint32_t start, end, step, framesPerSlice;
        QString folder;
        uint32_t status;
    } cases[] = {
        {"no job id first", "", 10, 5, 0, 1, missing, 2},
        {"start after end", "J", 10, 5, 1, 1, missing, 78},
        {"step 0", "J", 1, 5, 0, 1, here, 78},
        {"no output folder", "J", 1, 100, 1, 10, missing, 116},
        {"10 slices", "J", 1, 100, 1, 10, here, 1},
        {"5000 slices of ten frames", "J", 1, 50009, 1, 10, here, 1}, // a part-filled slice is not counted
        {"5001 slices", "J", 1, 50010, 1, 10, here, 113},
        {"5000 slices of one frame", "J", 1, 5000, 1, 0, here, 1},
        {"5001 slices of one frame", "J", 1, 5001, 1, 0, here, 113},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jobResubmitCheck(c.jobId, c.start, c.end, c.step, c.framesPerSlice, c.folder), c.status);
    }
}

TEST_F(JobDialogs, ResetFormFields) {
    Record plain(job());
    // An empty title makes the form use its own default; the preflight form below passes one and
    // keeps it.
    DialogJobResubmit form(QString(), KORVALIN_MSG_TYPE_CLOUD_JOB_RESET, plain.c);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Reset Render Settings"));
    for (const char *name :
         {"lineEditJobId", "lineEditJobDesc", "lineEditProjectFolder", "lineEditSceneFile"})
        EXPECT_FALSE(child<QLineEdit>(&form, name)->isEnabled()) << name;
    EXPECT_EQ(child<QLineEdit>(&form, "lineEditJobDesc")->text(), QStringLiteral("Job requeue for J1"));
    EXPECT_EQ(child<QComboBox>(&form, "comboBoxRenderQueue")->currentText(), QStringLiteral("Normal"));
    auto *list = child<QLineEdit>(&form, "lineEditFrameList");
    auto *start = child<QLineEdit>(&form, "lineEditStartFrame");
    EXPECT_FALSE(start->isEnabled());
    // Start frame and frame list exclude each other: the start field is open only while the list
    // is blank, and a list of spaces counts as blank. Typing "4" after the spaces closes it again.
    list->setText(QStringLiteral("   "));
    EXPECT_TRUE(start->isEnabled());
    QTest::keyClicks(list, QStringLiteral("4"));
    EXPECT_FALSE(start->isEnabled());

    Record preflight(job(kJobPreflightDone));
    DialogJobResubmit titled(QStringLiteral("Preflight Completion"), KORVALIN_MSG_TYPE_CLOUD_JOB_RESET,
                             preflight.c);
    EXPECT_EQ(titled.windowTitle(), QStringLiteral("Preflight Completion"));
    EXPECT_TRUE(child<QLineEdit>(&titled, "lineEditFrameList")->text().isEmpty());
    EXPECT_TRUE(child<QLineEdit>(&titled, "lineEditStartFrame")->isEnabled());
    // At its default size the form cuts none of its captions.
    titled.show();
    EXPECT_EQ(kivtest::cutTexts(&titled), QStringList());
}

TEST_F(JobDialogs, ResetIsSentThroughAWorkerAndTheFarmsAnswerDecides) {
    const struct {
        const char *name;
        uint32_t farmResult;
        bool reachable;
        int result;
        QString message;
    } cases[] = {
        {"accepted", 1, true, 1, QString()},
        {"refused", 2, true, 0, "Job submission error: %1 (code: 2)\n"},
        {"no connection", 1, false, 0, "Job submission error: %1 (code: 3)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        farm_.setJobResetResult(c.farmResult);
        // Only the port changes between the cases. Port 0 lets no connection succeed, which the
        // form reports as code 3, while a refusal by the farm is code 2. The session must be set
        // before Submit is pressed.
        SessionValues values = sessionCopy();
        values.farmPort = c.reachable ? server_.port() : 0;
        setSessionState(values);
        // The server keeps its frames across the loop, so each case is measured against the count
        // it started with.
        const size_t before = resets().size();
        Record row(job());
        DialogJobResubmit form(QString(), KORVALIN_MSG_TYPE_CLOUD_JOB_RESET, row.c);
        QStringList texts;
        bool submitted = false;
        kivtest::answerModalDialog([&](QWidget *shown) {
            // Answers the form's message box, which shows while the form waits.
            kivtest::ModalDialogRecorder boxes([](QWidget *box) {
                // Closes message boxes only; the form is a dialog too and must stay open to be
                // examined.
                if (qobject_cast<QMessageBox *>(box)) static_cast<QDialog *>(box)->done(0);
            });
            QTest::mouseClick(child<QPushButton>(shown, "pushButtonSubmit"), Qt::LeftButton);
            submitted = true;
            if (c.result == 1) return;
            // The form stays after the message; then the test closes it.
            EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.texts().size() == 1 && !form.busy(); }, 10000));
            texts = boxes.texts();
            EXPECT_TRUE(form.isVisible());
            form.reject();
        });
        EXPECT_EQ(form.exec(), c.result);
        // Shows that the answering callback really ran, so the result did not come from a form
        // that closed by itself.
        EXPECT_TRUE(submitted);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(texts.value(0), c.message.arg(QString::fromLatin1(
                                          krvCloudStatusName(KRV_CLOUD_STATUS(c.reachable ? 2 : 3)))));
        }
        // A refused reset has still reached the server and adds one frame; without a connection
        // nothing may arrive.
        ASSERT_EQ(resets().size(), before + (c.reachable ? 1 : 0));
        if (!c.reachable) continue;
        Record sent(kivtest::farmRequestRecord(resets().back()));
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(sent.c, 0x10000), 2u);
        EXPECT_EQ(textOf(sent.c, 0x70001), "Q-1");
        EXPECT_EQ(textOf(sent.c, 0x70002), "J1");
        EXPECT_EQ(textOf(sent.c, 0x70008), "1-5001,5002-10001,10002-12000,"); // the base library's split
        // 100 and 10 match what job() stored under 0x1F and 0x1000D; the request carries them
        // under other field numbers, next to the frame list.
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(sent.c, 0x10005), 100u);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(sent.c, 0x10007), 10u);
        EXPECT_EQ(textOf(sent.c, 0x7000B), out_.path());
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(sent.c, 0x1000C), 1u);
    }
}

TEST_F(JobDialogs, WhileTheFarmIsSilentTheFormIsBusyAndTheEventLoopAnswers) {
    server_.setMode(kivtest::FarmMode::Silent);
    Record row(job());
    // Held by pointer so the test can destroy the form at a chosen moment, in the middle of its
    // request.
    auto form = std::make_unique<DialogJobResubmit>(QString(), KORVALIN_MSG_TYPE_CLOUD_JOB_RESET, row.c);
    form->show();
    auto *submit = child<QPushButton>(form.get(), "pushButtonSubmit");
    QTest::mouseClick(submit, Qt::LeftButton);
    // The click is delivered synchronously, so the form must already be busy here; the disabled
    // button prevents a second submit.
    EXPECT_TRUE(form->busy());
    EXPECT_FALSE(submit->isEnabled());
    int ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start(5);
    // Ten ticks of a 5 ms timer can arrive only if the event loop keeps running. A request made on
    // this thread would hold them back.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 10; }, 5000));
    // Still busy, so the ticks were counted during the request and not after it had ended.
    EXPECT_TRUE(form->busy());
    const auto started = std::chrono::steady_clock::now();
    form.reset(); // closing the form ends the request in flight
    // The farm never answers, so a destructor that waited for a reply would run past this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

} // namespace
