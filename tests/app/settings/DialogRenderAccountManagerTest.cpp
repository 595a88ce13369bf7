// The render account manager against the sample farm: state words, gradients,
// traffic texts, the menu's enable rules, one removal request for several
// accounts, rows that never keep a password digest, and a window that closes
// at once with a silent farm.
#include "settings/DialogRenderAccountManager.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTableView>

#include "AccountWindowFixture.h"
#include "CTableViewModel.h"
#include "KivraneContainer.h"
#include "KorvalinContainers.h"
#include "settings/accountThreads.h"

using kivtest::SampleFarmData;

namespace {

// Runs the render account window against the fixture's farm server and checks its table, menu
// rules, removal request and closing. The tests start with open(), which creates window_ and waits
// for the first list; the other helpers need that window. They find accounts by user name through
// the model the view shows, so no check depends on the row order. Menu actions go in by event
// number through MenuEnable and MenuEvent, and the requests the server received tell what was
// sent.
class RenderAccounts : public kivtest::AccountWindowTest {
  protected:
    // Opens the manager and waits for its first list.
    void open() {
        window_ = std::make_unique<DialogRenderAccountManager>();
        // Attached before show(), so the tester also watches the first list arrive; in Warning
        // mode an inconsistent model gives a logged warning, not a failed test.
        tester_ = std::make_unique<QAbstractItemModelTester>(
            window_->model(), QAbstractItemModelTester::FailureReportingMode::Warning);
        window_->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->model()->rowCount() == 5; }, 10000));
    }
    // Walks the rows of the view's model and asks containerAt for the record behind column 0. A
    // record without a name is passed over; -1 means that no row has this user.
    int rowOf(const char *user) {
        QTableView *view = window_->model()->view();
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            KIV_CONTAINER *account = window_->model()->containerAt(view->model()->index(row, 0));
            const char *name = KIV_CONTAINER_GET_STR(account, KRV_RENDER_ACCOUNT_USER_NAME);
            if (name && strcmp(name, user) == 0) return row;
        }
        return -1;
    }
    QVariant cell(const char *user, int column, int role = Qt::DisplayRole) {
        QTableView *view = window_->model()->view();
        return view->model()->index(rowOf(user), column).data(role);
    }
    void select(std::initializer_list<const char *> users) {
        QTableView *view = window_->model()->view();
        // Cleared first because the loop adds to the selection; rows from an earlier call would
        // otherwise still count.
        view->selectionModel()->clearSelection();
        for (const char *user : users)
            view->selectionModel()->select(view->model()->index(rowOf(user), 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // MenuEnable answers through its pointers. isEnabled starts as false, so an event it leaves
    // untouched reads as disabled; isDisplayed is not looked at.
    bool enabled(int eventId) {
        bool isEnabled = false, isDisplayed = true;
        window_->MenuEnable(eventId, &isEnabled, &isDisplayed);
        return isEnabled;
    }

    // Declared before tester_, so the tester goes first when the fixture is destroyed, while the
    // window still exists.
    std::unique_ptr<DialogRenderAccountManager> window_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

} // namespace

TEST_F(RenderAccounts, ShowsStateAdministratorAndTraffic) {
    open();
    EXPECT_EQ(window_->findChild<QLabel *>("labelStatus")->text(), "Render Accounts: 5");
    const struct {
        const char *user;
        const char *state;
        const char *userId;
        QColor gradientTop;
    } cases[] = {
        {"administrator", "Enabled", "administrator (admin)", Qt::black},
        {"lit", "Logged in", "lit", QColor(0, 225, 0)},
        {"idle", "Disabled", "idle", QColor(255, 255, 255, 90)},
        // Disabled wins the text, logged in wins the background.
        {"gone", "Disabled", "gone", QColor(0, 225, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.user);
        ASSERT_GE(rowOf(c.user), 0);
        EXPECT_EQ(cell(c.user, 0).toString(), c.state);
        EXPECT_EQ(cell(c.user, 1).toString(), c.userId);
        const QBrush brush = cell(c.user, 0, Qt::BackgroundRole).value<QBrush>();
        // gradient() is null for a plain brush, and the next line reads through it.
        ASSERT_NE(brush.gradient(), nullptr);
        EXPECT_EQ(brush.gradient()->stops().first().second, c.gradientTop);
    }
    EXPECT_EQ(cell("lit", 12).toString(), "1,234,567 2 MB/s eta:01m 05s");
    // No ETA: the count, a blank, the rate and a trailing blank.
    EXPECT_EQ(cell("idle", 12).toString(), "0  ");
    EXPECT_EQ(cell("idle", 10).toString(), "-");
    EXPECT_EQ(cell("lit", 4).toString(), "On demand");
    // The farm's list carries every digest; no row keeps one.
    for (int row = 0; row < 5; ++row) {
        KIV_CONTAINER *account =
            window_->model()->containerAt(window_->model()->view()->model()->index(row, 0));
        const char *digest = KIV_CONTAINER_GET_STR(account, KRV_RENDER_ACCOUNT_MD5_PASSWORD);
        EXPECT_TRUE(!digest || !*digest) << row;
    }
}

TEST_F(RenderAccounts, MenuRulesAndOneRemovalForTwoAccounts) {
    open();
    // The rows pin three rules: create is open whatever is selected, edit needs exactly one
    // account, and remove needs at least one account with the administrator not among them.
    const struct {
        std::initializer_list<const char *> selected;
        bool create, edit, remove;
    } cases[] = {
        {{}, true, false, false},
        {{"administrator"}, true, true, false},
        {{"administrator", "lit"}, true, false, false},
        {{"lit"}, true, true, true},
        {{"lit", "idle"}, true, false, true},
    };
    for (const auto &c : cases) {
        select(c.selected);
        EXPECT_EQ(enabled(0), c.create) << c.selected.size();
        EXPECT_EQ(enabled(1), c.edit) << c.selected.size();
        EXPECT_EQ(enabled(2), c.remove) << c.selected.size();
    }

    select({"lit", "idle"});
    answerBox(QMessageBox::Yes);
    window_->MenuEvent(2);
    ASSERT_TRUE(waitForBox(1));
    ASSERT_EQ(boxTexts_, QStringList{"Remove selected render accounts?\n"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->model()->rowCount() == 3; }, 10000));
    const auto removals = requestsOf(KORVALIN_MSG_TYPE_CLOUD_ZRP_REMOVE);
    // Two accounts went in one request; the assertion also guards the read of removals[0] below.
    ASSERT_EQ(removals.size(), 1u);
    kivtest::Record sent(kivtest::farmRequestRecord(removals[0]));
    QStringList ids = QString::fromUtf8(KIV_CONTAINER_GET_STR(sent.c, KRV_CLOUD_REQUEST_TEXT)).split(',');
    // The ids arrive as one comma-separated text whose order is not part of the check, so they are
    // sorted before the comparison.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{SampleFarmData::idleZrp, SampleFarmData::litZrp}));
    EXPECT_LT(rowOf("lit"), 0);

    // No: nothing is sent. A removal would start its worker once the box is
    // answered and, with the farm silent, stay in it: its absence shows at once.
    select({"gone"});
    server_.setMode(kivtest::FarmMode::Silent);
    answerBox(QMessageBox::No);
    window_->MenuEvent(2);
    ASSERT_TRUE(waitForBox(2));
    auto *remover = window_->findChild<AccountRequestThread *>();
    ASSERT_NE(remover, nullptr);
    EXPECT_FALSE(remover->isRunning());
    // Still the one request from the first removal, since the server's record covers the whole
    // test.
    EXPECT_EQ(requestsOf(KORVALIN_MSG_TYPE_CLOUD_ZRP_REMOVE).size(), 1u);
}

TEST_F(RenderAccounts, ASilentFarmClosesTheWindowAtOnce) {
    open();
    server_.setMode(kivtest::FarmMode::Silent);
    window_->UpdateView();
    QElapsedTimer closing;
    // The clock starts after UpdateView has asked the silent farm for a list, so it measures the
    // teardown alone, which must not wait for that answer.
    closing.start();
    window_.reset();
    tester_.reset();
    EXPECT_LT(closing.elapsed(), 1000);
}
