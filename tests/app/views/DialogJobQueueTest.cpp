// The job queue window: lists fed to its refresh slot with the model under
// the model tester (filters, totals, the stale slice windows), the traffic
// line, the menu rules as a table, the render-queue cell, and the window's
// end while a silent farm holds a cancel, a state change and a job reset,
// with the event loop answering meanwhile. End to end: the application logged
// in to the sample farm, a plug-in's request 6 showing the window with the
// farm's jobs, a cancel from the window, and the window's own 5 s refresh.
#include "views/DialogJobQueue.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "CTableViewModel.h"
#include "FarmSessionScope.h"
#include "FarmTestServer.h"
#include "KivraneContainer.h"
#include "../MainWindowFixture.h"
#include "PluginTestClient.h"
#include "api/cloudApiJobPoller.h"
#include "uiClock.h"
#include "cloudApiRequests.h"
#include "KivraneList.h"
#include "KorvalinContainers.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "TestTls.h"
#include "session/appSessionState.h"
#include "cloudApiNet.h"
#include "cloudApiTransfer.h"
#include "korvalin.h"
#include "views/DialogJobResubmit.h"
#include "views/DialogJobSliceQueue.h"
#include "views/jobQueueCells.h"

namespace {

using kivtest::Record;

struct JobRow {
    const char *jobId;
    uint32_t slices = 0, done = 0, renderState = 0, priority = 0;
    const char *pool = "";
};

KIV_LIST *jobs(std::initializer_list<JobRow> rows) {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    for (const JobRow &row : rows) {
        KIV_CONTAINER *job = krvContainerCloudJob();
        kivContainerSetString(job, KRV_CLOUD_JOB_JOB_ID, row.jobId);
        kivContainerSetString(job, KRV_CLOUD_JOB_QID, (std::string("Q-") + row.jobId).c_str());
        kivContainerSetString(job, KRV_CLOUD_JOB_CID, "CID7");
        kivContainerSet(job, KRV_CLOUD_JOB_NUM_SLICES, row.slices);
        kivContainerSet(job, KRV_CLOUD_JOB_NUM_SLICES_DONE, row.done);
        kivContainerSet(job, KRV_CLOUD_JOB_RENDER_STATE, row.renderState);
        kivContainerSet(job, KRV_CLOUD_JOB_PRIORITY, row.priority);
        kivContainerSetString(job, KRV_CLOUD_JOB_POOL, row.pool);
        kivListAppend(list, job);
    }
    return list;
}

class JobQueueWindow : public ::testing::Test {
  protected:
    static SessionValues session() {
        SessionValues values;
        values.cid = QStringLiteral("CID7");
        values.username = QStringLiteral("ann");
        values.renderQueuePriorityMask = 0x7;
        return values;
    }
    void SetUp() override {
        window_ = std::make_unique<DialogJobQueue>();
        // The constructor's own fetch finds no poller: its empty answer comes first.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window_->queueThread().wait(0); }, 10000));
        QCoreApplication::processEvents();
        // These tests hand the window its lists. Its own 5 s refresh would
        // fetch from no poller and empty the table under a slow test; it is
        // tested end to end, with the clock moved by hand.
        window_->findChild<ClockTimer *>()->stop();
        tester_ = std::make_unique<QAbstractItemModelTester>(
            window_->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    void TearDown() override {
        tester_.reset();
        window_.reset();
    }
    // The job ids of the rows.
    QStringList rows() const {
        QStringList ids;
        CTableViewModel *model = window_->model();
        for (int row = 0; row < model->rowCount(); ++row)
            ids << model->data(model->index(row, 0)).toString();
        ids.sort();
        return ids;
    }
    QString label(const char *name) const {
        return window_->findChild<QLabel *>(QString::fromLatin1(name))->text();
    }
    // Sets a filter without the fetch its change starts (no poller answers here).
    void setIdFilter(const QString &text) {
        auto *edit = window_->findChild<QLineEdit *>(QStringLiteral("lineEditJobIdFilter"));
        QSignalBlocker quiet(edit);
        edit->setText(text);
    }

    kivtest::TempConfigHome config_;
    kivtest::TrustTestCa trust_;
    kivtest::FarmTestServer server_;
    kivtest::FarmSessionScope session_{server_.port(), session()};
    std::unique_ptr<DialogJobQueue> window_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(JobQueueWindow, TheIdFilterIsCaseSensitiveAndTheTotalsCountEveryJob) {
    setIdFilter(QStringLiteral("A1"));
    window_->JobQueueThreadSlot(ListHandle(jobs({{"xA1y", 4, 1}, {"xa1y", 4, 2}})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows() == QStringList{QStringLiteral("xA1y")}; }, 5000));
    EXPECT_TRUE(label("labelJobCounter").contains(QStringLiteral("<center>2</center>")));
    EXPECT_TRUE(label("labelSlices").contains(QStringLiteral("<center>8</center>")));
    EXPECT_TRUE(label("labelJobCompletion").contains(QStringLiteral("<center>37%</center>")));
    EXPECT_EQ(jobQueueSlicesTotal, 8u);
    EXPECT_EQ(jobQueueSlicesDone, 3u);

    // No job passes: the table empties, the totals still count both.
    setIdFilter(QStringLiteral("zz"));
    window_->JobQueueThreadSlot(ListHandle(jobs({{"xA1y"}, {"xa1y"}})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows().isEmpty(); }, 5000));
    EXPECT_TRUE(label("labelJobCounter").contains(QStringLiteral("<center>2</center>")));
    // Jobs without slices: 0%, no division by zero.
    EXPECT_TRUE(label("labelJobCompletion").contains(QStringLiteral("<center>0%</center>")));
    EXPECT_TRUE(label("labelDownloads").contains(QStringLiteral("<center>0%</center>")));
}

// Ids and filter texts beyond ASCII are matched as the user sees them, letter case counting.
TEST_F(JobQueueWindow, TheIdFilterMatchesIdsBeyondAscii) {
    const struct {
        const char *filter;
        QStringList kept;
    } cases[] = {
        {"A1", {"J\u00f6b-A1", "xA1y"}}, {"\u00f6", {"J\u00f6b-A1", "j\u00f6b"}},   {"\u00d6", {}},
        {"b-A", {"J\u00f6b-A1"}},        {"", {"J\u00f6b-A1", "j\u00f6b", "xA1y"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter);
        setIdFilter(QString::fromUtf8(c.filter));
        window_->JobQueueThreadSlot(ListHandle(jobs({{"xA1y"}, {"J\u00f6b-A1"}, {"j\u00f6b"}})));
        QStringList kept = c.kept;
        kept.sort();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rows() == kept; }, 5000)) << rows().join(',').toStdString();
        EXPECT_TRUE(label("labelJobCounter").contains(QStringLiteral("<center>3</center>")));
    }
}

TEST_F(JobQueueWindow, TheStateFilterAndANullListAndTheSliceWindowsOfJobsThatLeft) {
    auto *state = window_->findChild<QComboBox *>(QStringLiteral("comboBoxState"));
    EXPECT_EQ(state->count(), 7);
    {
        QSignalBlocker quiet(state);
        state->setCurrentText(QStringLiteral("Suspended"));
    }
    auto *kept = new DialogJobSliceQueue(QStringLiteral("Q-B"), QStringLiteral("B"), 0, 0, false);
    auto *gone = new DialogJobSliceQueue(QStringLiteral("Q-C"), QStringLiteral("C"), 0, 0, false);
    QPointer<DialogJobSliceQueue> keptAlive(kept), goneAlive(gone);
    for (DialogJobSliceQueue *window : {kept, gone}) {
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        sliceQueueRegistry[window->qid()].window = window;
    }
    window_->JobQueueThreadSlot(ListHandle(jobs({{"A", 0, 0, 3}, {"B", 0, 0, 2}})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows() == QStringList{QStringLiteral("A")}; }, 5000));
    // B is hidden by the filter and keeps its window; C left the list.
    EXPECT_TRUE(QTest::qWaitFor([&] { return goneAlive.isNull(); }, 5000));
    EXPECT_FALSE(keptAlive.isNull());
    EXPECT_TRUE(sliceQueueRegistry.contains(QStringLiteral("Q-B")));

    window_->JobQueueThreadSlot(ListHandle());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows().isEmpty() && keptAlive.isNull(); }, 5000));
    EXPECT_TRUE(sliceQueueRegistry.isEmpty());
    EXPECT_TRUE(label("labelJobCounter").contains(QStringLiteral("<center>0</center>")));

    // An empty list: nothing to walk, and its lock is neither taken nor given back.
    window_->JobQueueThreadSlot(ListHandle(jobs({{"A", 0, 0, 3}})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows() == QStringList{QStringLiteral("A")}; }, 5000));
    window_->JobQueueThreadSlot(ListHandle(jobs({})));
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(label("labelJobCounter").contains(QStringLiteral("<center>0</center>")));
}

TEST_F(JobQueueWindow, TrafficLine) {
    SessionValues values = sessionCopy();
    values.trafficCounters[2] = 5ull << 30; // ingress used
    setSessionState(values);
    window_->updateUserTraffic();
    EXPECT_EQ(label("labelUserStatus"),
              QStringLiteral(" User 'ann'    Ingress: 5GB of Unlimited   Egress: 0 of Unlimited"));
    values.trafficCounters[4] = 10ull << 30;
    values.trafficCounters[1] = 1ull << 20;
    setSessionState(values);
    window_->updateUserTraffic();
    EXPECT_EQ(label("labelUserStatus"),
              QStringLiteral(" User 'ann'    Ingress: 5GB of 10GB   Egress: 1MB of Unlimited"));
}

TEST(JobQueueMenu, Rules) {
    struct Job {
        const char *user, *uid;
        uint32_t state, flags, renderState, flags4;
    };
    const Job mine{"ann", "ZRP9", 9, kJobQueuedForRender, 2, 0};
    const Job suspendedJob{"ann", "ZRP9", 9, kJobQueuedForRender, 3, 0};
    const Job lowCredit{"ann", "ZRP9", 9, kJobQueuedForRender | kJobLowCredit, 3, 0};
    const Job theirs{"bob", "ZRP5", 9, kJobQueuedForRender, 2, 0};
    const Job locked{"ann", "ZRP9", 9, kJobQueuedForRender | kJobLocked, 2, 0};
    const Job finished{"ann", "ZRP9", 19, kJobPreflightDone | kJobTilePreview, 7, kJobFinalizable};
    struct Expect {
        int entry;
        bool enabled, displayed;
    };
    const struct {
        const char *name;
        std::vector<Job> selected;
        bool admin;
        int pools;
        std::vector<Expect> expected;
    } cases[] = {
        {"no selection",
         {},
         false,
         2,
         {{kMenuRefresh, true, true},
          {kMenuSelectColumns, true, true},
          {kMenuCancel, false, true},
          {kMenuJobSlices, false, true},
          {kMenuProjectFolder, false, true}}},
        {"own queued job",
         {mine},
         false,
         2,
         {{kMenuJobSlices, true, true},
          {kMenuSuspend, true, true},
          {kMenuResume, false, false},
          {kMenuPools, true, true},
          {kMenuReset, true, true},
          {kMenuFinalize, false, false},
          {kMenuTilePreview, false, false},
          {kMenuCancel, true, true},
          {kMenuOutputFolder, true, true}}},
        {"one pool", {mine}, false, 1, {{kMenuPools, false, true}}},
        {"suspended", {suspendedJob}, false, 2, {{kMenuSuspend, false, false}, {kMenuResume, true, true}}},
        {"suspended on low credit", {lowCredit}, false, 2, {{kMenuResume, false, false}}},
        {"two users, first mine",
         {mine, theirs},
         false,
         2,
         {{kMenuSuspend, false, false},
          {kMenuResume, false, false},
          {kMenuCancel, false, true},
          {kMenuPools, false, true}}},
        {"two users, administrator",
         {mine, theirs},
         true,
         2,
         {{kMenuSuspend, true, true}, {kMenuCancel, true, true}}},
        {"another user's job", {theirs}, false, 2, {{kMenuCancel, false, true}}},
        {"locked",
         {locked},
         false,
         2,
         {{kMenuJobSlices, false, true},
          {kMenuCancel, false, true},
          {kMenuProjectFolder, false, true},
          {kMenuSuspend, false, true},
          {kMenuRefresh, true, true},
          {kMenuSelectColumns, true, true}}},
        {"finished preflight",
         {finished},
         false,
         2,
         {{kMenuJobSlices, false, true},
          {kMenuReset, false, false},
          {kMenuFinalize, true, true},
          {kMenuTilePreview, true, true}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<Record>> owned;
        std::vector<KIV_CONTAINER *> selected;
        for (const Job &job : c.selected) {
            owned.push_back(std::make_unique<Record>(krvContainerCloudJob()));
            KIV_CONTAINER *record = owned.back()->c;
            kivContainerSetString(record, KRV_CLOUD_JOB_USER_NAME, job.user);
            kivContainerSetString(record, KRV_CLOUD_JOB_UID, job.uid);
            kivContainerSet(record, KRV_CLOUD_JOB_STATE, job.state);
            kivContainerSet(record, KRV_CLOUD_JOB_FLAGS, job.flags);
            kivContainerSet(record, KRV_CLOUD_JOB_RENDER_STATE, job.renderState);
            kivContainerSet(record, KRV_CLOUD_JOB_FLAGS4, job.flags4);
            selected.push_back(record);
        }
        JobMenuContext context;
        context.zrp = QStringLiteral("ZRP9");
        context.isAdminUser = c.admin;
        context.renderPoolCount = c.pools;
        for (const Expect &e : c.expected) {
            SCOPED_TRACE(e.entry);
            bool enabled = false, displayed = true;
            jobMenuRule(e.entry, selected, context, &enabled, &displayed);
            EXPECT_EQ(enabled, e.enabled);
            EXPECT_EQ(displayed, e.displayed);
        }
    }
    // A running state request hides both; a running cancel disables it.
    Record job(krvContainerCloudJob());
    kivContainerSetString(job.c, KRV_CLOUD_JOB_UID, "ZRP9");
    kivContainerSet(job.c, KRV_CLOUD_JOB_STATE, 9);
    kivContainerSet(job.c, KRV_CLOUD_JOB_FLAGS, kJobQueuedForRender);
    JobMenuContext busy;
    busy.zrp = QStringLiteral("ZRP9");
    busy.stateThreadRunning = busy.cancelThreadRunning = true;
    bool enabled = false, displayed = true;
    jobMenuRule(kMenuSuspend, {job.c}, busy, &enabled, &displayed);
    EXPECT_FALSE(displayed);
    displayed = true;
    jobMenuRule(kMenuCancel, {job.c}, busy, &enabled, &displayed);
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(displayed);
}

TEST_F(JobQueueWindow, ARenderQueueChoiceSendsOnlyAChange) {
    Record job(krvContainerCloudJob());
    kivContainerSetString(job.c, KRV_CLOUD_JOB_QID, "Q-A");
    kivContainerSet(job.c, KRV_CLOUD_JOB_PRIORITY, 1);
    QComboBox cell;
    window_->CreateSlot(&cell, job.c, KRV_CLOUD_JOB_PRIORITY);
    ASSERT_EQ(cell.count(), 3);
    cell.setCurrentIndex(1); // the job's own queue
    window_->CurrentIndexChangedSlot(&cell, job.c, KRV_CLOUD_JOB_PRIORITY);
    EXPECT_FALSE(window_->priorityThread().isRunning());
    cell.setCurrentIndex(2);
    kivtest::GuiThreadSignalCount sent(&window_->priorityThread(),
                                       &JobPriorityThread::JobPriorityThreadSignal);
    window_->CurrentIndexChangedSlot(&cell, job.c, KRV_CLOUD_JOB_PRIORITY);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent.count() > 0; }, 10000));
    size_t changes = 0;
    for (const kivtest::FarmFrame &frame : server_.requests()) {
        if (frame.type != KORVALIN_MSG_TYPE_CLOUD_CHANGE_PRIORITY) continue;
        ++changes;
        Record request(kivtest::farmRequestRecord(frame));
        EXPECT_EQ(kivtest::textOf(request.c, 0x70004), "Q-A");
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(request.c, 0x10005), 2u);
    }
    EXPECT_EQ(changes, 1u);
}

// The queue and pool cells are painted until the user clicks one: the click
// opens the cell's combo box with its list dropped down, as a box in the cell
// did.
TEST_F(JobQueueWindow, QueueAndPoolCellsOpenOnAClickAndTheirChoicesReachTheFarm) {
    SessionValues values = sessionCopy();
    values.renderPoolNames = QStringLiteral("A,B,C");
    setSessionState(values);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // Each done-signal starts a fetch, which finds no poller here and empties
    // the table: the rows are given again after it.
    auto feed = [&] {
        window_->JobQueueThreadSlot(ListHandle(jobs({{"J1", 0, 0, 0, 1, "A,B"}, {"J2", 0, 0, 0, 0, "B"}})));
        return QTest::qWaitFor([&] { return rows() == QStringList{"J1", "J2"}; }, 5000);
    };
    ASSERT_TRUE(feed());
    QTableView *table = window_->tableView();
    const int queueColumn = 13, poolColumn = 14;
    ASSERT_EQ(window_->model()->columns().at(queueColumn)->fieldId, uint32_t(KRV_CLOUD_JOB_PRIORITY));
    ASSERT_EQ(window_->model()->columns().at(poolColumn)->fieldId, uint32_t(KRV_CLOUD_JOB_POOL));
    auto viewRowOf = [&](const char *jobId) {
        for (int row = 0; row < table->model()->rowCount(); ++row)
            if (table->model()->index(row, 0).data().toString() == QLatin1String(jobId)) return row;
        return -1;
    };
    auto cell = [&](const char *jobId, int column) {
        return table->model()->index(viewRowOf(jobId), column);
    };
    table->scrollTo(cell("J1", queueColumn));
    // The scroll's delayed layout runs, then the view paints the cells it now shows.
    ASSERT_TRUE(kivtest::timersCaughtUp());
    table->viewport()->repaint();
    for (const char *jobId : {"J1", "J2"})
        for (int column : {queueColumn, poolColumn})
            EXPECT_EQ(table->indexWidget(cell(jobId, column)), nullptr) << "no box before a click";
    // Picks the item at `item` in the list a click on the cell drops down.
    auto pick = [&](const QModelIndex &index, int item) -> QComboBox * {
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
        auto *box = qobject_cast<QComboBox *>(table->indexWidget(index));
        if (!box || !QTest::qWaitFor([&] { return box->view()->isVisible(); }, 5000)) return nullptr;
        QAbstractItemView *list = box->view();
        list->setCurrentIndex(list->model()->index(item, 0));
        QTest::keyClick(list, Qt::Key_Return);
        return box;
    };

    QComboBox *pools = pick(cell("J1", poolColumn), 1);
    ASSERT_NE(pools, nullptr);
    EXPECT_EQ(pools->currentText(), "B");
    // New pools for J2 through the menu; its cell's box then lists them.
    table->selectRow(viewRowOf("J2"));
    kivtest::GuiThreadSignalCount pooled(&window_->poolThread(), &JobPoolThread::JobPoolSignal);
    kivtest::answerModalDialog([](QWidget *chooser) {
        auto *left = chooser->findChild<QListWidget *>(QStringLiteral("listWidgetSource"));
        emit left->itemDoubleClicked(left->item(0)); // "A" joins "B"
        QTest::mouseClick(chooser->findChild<QPushButton *>(QStringLiteral("pushButtonApply")),
                          Qt::LeftButton);
    });
    window_->MenuEventQueue(kMenuPools);
    QComboBox *chosen = window_->model()->cellComboBox(
        window_->model()->findByString(KRV_CLOUD_JOB_JOB_ID, "J2"), KRV_CLOUD_JOB_POOL);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen, table->indexWidget(cell("J2", poolColumn)));
    EXPECT_EQ(chosen->count(), 2);
    EXPECT_EQ(chosen->itemText(0), "A");
    EXPECT_EQ(chosen->itemText(1), "B");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pooled.count() > 0; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows().isEmpty(); }, 5000));
    ASSERT_TRUE(feed());

    kivtest::GuiThreadSignalCount sent(&window_->priorityThread(),
                                       &JobPriorityThread::JobPriorityThreadSignal);
    table->scrollTo(cell("J1", queueColumn));
    QComboBox *queue = pick(cell("J1", queueColumn), 1); // the job's own queue
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->count(), 3);
    EXPECT_FALSE(window_->priorityThread().isRunning());
    ASSERT_EQ(pick(cell("J1", queueColumn), 2), queue) << "the same box again";
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent.count() > 0; }, 10000));

    std::vector<std::pair<uint32_t, std::string>> requests;
    for (const kivtest::FarmFrame &frame : server_.requests()) {
        Record request(kivtest::farmRequestRecord(frame));
        if (frame.type == KORVALIN_MSG_TYPE_CLOUD_CHANGE_PRIORITY)
            requests.emplace_back(frame.type, kivtest::textOf(request.c, 0x70004) + " " +
                                                  std::to_string(KIV_CONTAINER_GET_UINT(request.c, 0x10005)));
        if (frame.type == KORVALIN_MSG_TYPE_CLOUD_CHANGE_JOB_POOL)
            requests.emplace_back(frame.type, kivtest::textOf(request.c, 0x70004) + " " +
                                                  kivtest::textOf(request.c, 0x7000E));
    }
    const std::vector<std::pair<uint32_t, std::string>> expected{
        {KORVALIN_MSG_TYPE_CLOUD_CHANGE_JOB_POOL, "Q-J2 A,B"},
        {KORVALIN_MSG_TYPE_CLOUD_CHANGE_PRIORITY, "Q-J1 2"}};
    EXPECT_EQ(requests, expected) << "the pool cell's own choice sends nothing";
}

TEST_F(JobQueueWindow, QuitWhileASilentFarmHoldsACancelAStateChangeAndAResetEndsWithinFiveSeconds) {
    server_.setMode(kivtest::FarmMode::Silent);
    window_->cancelThread().cancel({QStringLiteral("A"), QStringLiteral("B")});
    window_->stateThread().qidList = QStringList{QStringLiteral("A")};
    window_->stateThread().state = 3;
    window_->stateThread().start();
    Record job(krvContainerCloudJob());
    kivContainerSetString(job.c, KRV_CLOUD_JOB_JOB_ID, "J1");
    kivContainerSetString(job.c, KRV_CLOUD_JOB_USER_OUTPUT_DIR, config_.path().c_str());
    kivContainerSet(job.c, 0x1F, 10);
    kivContainerSet(job.c, 0x10020, 1);
    auto *form = new DialogJobResubmit(QString(), KORVALIN_MSG_TYPE_CLOUD_JOB_RESET, job.c, window_.get());
    form->show();
    QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("pushButtonSubmit")), Qt::LeftButton);
    ASSERT_TRUE(form->busy());
    ASSERT_TRUE(server_.waitForRequests(3, 10000)); // each waits for its answer

    // The event loop keeps answering while the farm is silent.
    int ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start(5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 20; }, 5000));
    EXPECT_TRUE(window_->cancelThread().isRunning());

    const auto started = std::chrono::steady_clock::now();
    tester_.reset();
    window_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// ---- End to end ------------------------------------------------------------------

// The application logged in to the sample farm with its six jobs: QIDs A to
// F, job ids "xA1y", "xa1y" and "scene-C" to "scene-F". The job pollers live
// for the process: each test runs in a child of its own.
class JobQueueWindowChild : public kivtest::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        farm_.addSampleJobs();
    }
    void TearDown() override {
        tester_.reset();
        MainWindowTest::TearDown();
    }
    // Logs in and waits until the first status reply made the queue window;
    // its model then runs under the tester.
    bool logInWithQueueWindow() {
        if (!logInWithOneLease()) return false;
        if (!QTest::qWaitFor([&] { return window_->findChild<DialogJobQueue *>() != nullptr; }, 10000))
            return false;
        queue_ = window_->findChild<DialogJobQueue *>();
        tester_ = std::make_unique<QAbstractItemModelTester>(
            queue_->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        return true;
    }
    // The job ids the view shows, sorted.
    QStringList shown() const {
        QStringList ids;
        QAbstractItemModel *view = queue_->tableView()->model();
        for (int row = 0; row < view->rowCount(); ++row)
            ids << view->data(view->index(row, 0)).toString();
        ids.sort();
        return ids;
    }
    // Waits, with the clock sped up only for this wait, until the view shows `ids`.
    bool waitShown(const QStringList &ids) {
        kivtest::FastClock fast(20);
        return QTest::qWaitFor([&] { return shown() == ids; }, 10000);
    }
    QString label(const char *name) const {
        return queue_->findChild<QLabel *>(QString::fromLatin1(name))->text();
    }
    bool pollerHolds(const char *qid) const {
        KIV_LIST *jobs = krvCloudJobQueueGet(kivtest::SampleFarmData::cid);
        bool found = false;
        KIV_NODE *cursor = nullptr;
        for (auto *job = static_cast<KIV_CONTAINER *>(kivListNext(jobs, &cursor)); job && !found;
             job = static_cast<KIV_CONTAINER *>(kivListNext(jobs, &cursor)))
            found = kivtest::textOf(job, KRV_CLOUD_JOB_QID) == qid;
        kivContainerListDestroy(jobs, __FILE__, __LINE__);
        return found;
    }

    DialogJobQueue *queue_ = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester_;
    const QStringList allJobs_{"scene-C", "scene-D", "scene-E", "scene-F", "xA1y", "xa1y"};
};

TEST_F(JobQueueWindowChild, PluginRequestSixShowsTheFarmsJobsTotalsAndTraffic) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    ASSERT_TRUE(logInWithQueueWindow());
    EXPECT_FALSE(queue_->isVisible());
    kivtest::PluginTestClient plugin(window_->pluginRequestServer()->port());
    ASSERT_TRUE(plugin.connected());
    const QString session =
        plugin.ask({{"request", 1}, {"template", "Autodesk Maya"}}).value("sessionId").toString();
    EXPECT_EQ(plugin.ask({{"request", 6}, {"sessionId", session}}).value("statusId").toInt(), 1);
    EXPECT_TRUE(queue_->isVisible());

    ASSERT_TRUE(waitShown(allJobs_));
    EXPECT_TRUE(label("labelJobCounter").contains(QStringLiteral("<center>6</center>")));
    EXPECT_TRUE(label("labelSlices").contains(QStringLiteral("<center>18</center>")));
    EXPECT_TRUE(label("labelJobCompletion").contains(QStringLiteral("<center>50%</center>")));
    {
        kivtest::FastClock fast(20); // the next status reply brings the traffic line
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return label("labelUserStatus") ==
                       QStringLiteral(" User 'artist'    Ingress: 5GB of Unlimited   Egress: 0 of Unlimited");
            },
            5000))
            << label("labelUserStatus").toStdString();
    }

    // The id filter goes through a real refresh: case counts, the totals keep every job.
    queue_->findChild<QLineEdit *>(QStringLiteral("lineEditJobIdFilter"))->setText(QStringLiteral("A1"));
    ASSERT_TRUE(waitShown({QStringLiteral("xA1y")}));
    EXPECT_TRUE(label("labelJobCounter").contains(QStringLiteral("<center>6</center>")));
    EXPECT_TRUE(label("labelSlices").contains(QStringLiteral("<center>18</center>")));
}

TEST_F(JobQueueWindowChild, CancellingThreeJobsAsksStatisticsThenCancelsAndTheRowsGoThoughTheFarmRefuses) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    ASSERT_TRUE(logInWithQueueWindow());
    queue_->show();
    ASSERT_TRUE(waitShown(allJobs_));
    farm_.setCancelVerdict(KRV_CLOUD_STATUS_ERROR);
    QTableView *table = queue_->tableView();
    for (const char *jobId : {"xA1y", "xa1y", "scene-C"})
        for (int row = 0; row < table->model()->rowCount(); ++row)
            if (table->model()->index(row, 0).data().toString() == QLatin1String(jobId))
                table->selectionModel()->select(table->model()->index(row, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const size_t before = server_.requestCount();
    kivtest::GuiThreadSignalCount cancelled(&queue_->cancelThread(), &CancelJobThread::CancelJobThreadSignal);
    kivtest::answerModalDialog(
        [](QWidget *question) { question->findChild<QPushButton *>(QStringLiteral("pushButton"))->click(); });
    queue_->MenuEventQueue(kMenuCancel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled.count() > 0; }, 10000));

    std::vector<std::pair<uint32_t, std::string>> sent;
    const std::vector<kivtest::FarmFrame> log = server_.requests();
    for (size_t i = before; i < log.size(); ++i) {
        if (log[i].type != KORVALIN_MSG_TYPE_CLOUD_GET_JOB_STATISTICS &&
            log[i].type != KORVALIN_MSG_TYPE_CLOUD_CANCEL_JOBS)
            continue;
        Record request(kivtest::farmRequestRecord(log[i]));
        const bool cancel = log[i].type == KORVALIN_MSG_TYPE_CLOUD_CANCEL_JOBS;
        sent.emplace_back(log[i].type, cancel ? kivtest::textOf(request.c, 0x70024) + " | " +
                                                    kivtest::textOf(request.c, 0x70027)
                                              : kivtest::textOf(request.c, 0x70000));
    }
    const std::vector<std::pair<uint32_t, std::string>> expected{
        {KORVALIN_MSG_TYPE_CLOUD_GET_JOB_STATISTICS, "A"},
        {KORVALIN_MSG_TYPE_CLOUD_GET_JOB_STATISTICS, "B"},
        {KORVALIN_MSG_TYPE_CLOUD_GET_JOB_STATISTICS, "C"},
        {KORVALIN_MSG_TYPE_CLOUD_CANCEL_JOBS, "A,B,C | User cancel"}};
    EXPECT_EQ(sent, expected);

    // The farm still lists them; the window's next 5 s refresh leaves them out.
    const QStringList left{"scene-D", "scene-E", "scene-F"};
    kivtest::ManualClock clock;
    queue_->findChild<ClockTimer *>()->start();
    kivtest::GuiThreadSignalCount refreshed(&queue_->queueThread(), &JobQueueThread::JobQueueThreadSignal);
    EXPECT_TRUE(QTest::qWaitFor([&] { return queue_->queueThread().isFinished(); }, 5000));
    QCoreApplication::sendPostedEvents(); // the count of a fetch that was under way
    const int refreshesBefore = refreshed.count();
    clock.advance(5000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed.count() > refreshesBefore && shown() == left; }, 5000))
        << shown().join(',').toStdString();
}

TEST_F(JobQueueWindowChild, AJobAddedAtTheFarmShowsAfterFiveClockSecondsAndNotBefore) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    ASSERT_TRUE(logInWithQueueWindow());
    queue_->show();
    ASSERT_TRUE(waitShown(allJobs_));
    // The refresh timer stops before the quiet point: a tick while events run
    // here would start a fetch that reads the poller's list only once the new
    // job is in it, and shows the job without the refresh under test.
    ClockTimer *refresh = queue_->findChild<ClockTimer *>();
    ASSERT_NE(refresh, nullptr);
    refresh->stop();
    // A fetch still under way is delivered first, and the model's merge of its list applied.
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue_->queueThread().isFinished(); }, 5000));
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(queue_->model()->mergeThread().wait(5000));
    QCoreApplication::sendPostedEvents();
    farm_.jobs().putJob("G", kivtest::SampleFarmData::zrp, 9, 1, kJobQueuedForRender);
    farm_.jobs().describeJob("G", "scene-G", kivtest::SampleFarmData::user, 0, 0);
    {
        // The poller takes it in; no event runs meanwhile, so the window does not refresh.
        kivtest::FastClock fast(20);
        for (int tries = 0; tries < 1000 && !pollerHolds("G"); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(pollerHolds("G"));
    }
    kivtest::ManualClock clock;
    kivtest::GuiThreadSignalCount ticks(refresh, &ClockTimer::timeout);
    refresh->start(); // the 5 s count from now
    ASSERT_TRUE(kivtest::timersCaughtUp());
    ASSERT_EQ(shown(), allJobs_);
    clock.advance(4999);
    // Every clock timer has looked at the clock since: the refresh did not go off.
    ASSERT_TRUE(kivtest::timersCaughtUp());
    EXPECT_EQ(ticks.count(), 0);
    EXPECT_FALSE(shown().contains(QStringLiteral("scene-G")));
    clock.advance(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown().contains(QStringLiteral("scene-G")); }, 5000));
}

// The end-to-end runs, each in its own process.
TEST_F(JobQueueWindow, EndToEndWithTheApplicationLoggedInToTheSampleFarm) {
    for (const char *name : {"PluginRequestSixShowsTheFarmsJobsTotalsAndTraffic",
                             "CancellingThreeJobsAsksStatisticsThenCancelsAndTheRowsGoThoughTheFarmRefuses",
                             "AJobAddedAtTheFarmShowsAfterFiveClockSecondsAndNotBefore"}) {
        SCOPED_TRACE(name);
        std::string out;
        EXPECT_TRUE(kivtest::runTestInChild(std::string("JobQueueWindowChild.") + name, {}, &out)) << out;
    }
}

} // namespace
