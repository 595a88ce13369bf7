// The Unreal Engine job form over the plug-in port: the Active Queue rows
// made from the plug-in's sequences, the table height, the queue and pool
// cells, the recent-job files (their name rule, written on a pool change,
// listed at the next opening, deleted with their rows only), duplication and
// the menu's enabling rules.
#include "forms/jobFormUnreal.h"

#include <QComboBox>
#include <QDateTime>
#include <QJsonDocument>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>
#include <QTabWidget>

#include "UnrealFormFixture.h"

namespace {

using kivtest::unrealRow;

// Adds nothing to the shared fixture and just gives the tests of this file their own suite name.
class UnrealForm : public kivtest::UnrealFormTest {};

// The file name is the SHA-1 of the job id as 40 uppercase hex digits plus .json. Another hash,
// letter case or extension would make the form compute names that no longer match the files
// already stored.
TEST_F(UnrealForm, RecentJobFilesAreNamedByTheSha1OfTheJobId) {
    const struct {
        QString jobId;
        const char *name;
    } cases[] = {
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D.json"},
        {"farm7_main_job1", "9B2364FC13841D7E8247936156FE8EDCBECDFC71.json"},
        // One UTF-16 unit, so only the first of its two UTF-8 bytes.
        {QString::fromUtf8("\xc3\xa9"), "8BF7B464AAA2C2B536AA1D76A1297C19155F5603.json"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(unrealRecentJobPath("/p/RecentJobs", c.jobId), QString("/p/RecentJobs/") + c.name)
            << c.jobId.toStdString();
}

// The heights fit 27.5 pixels a row with the fraction dropped: 10 rows give 275, 11 give 302 from
// 302.5, and 14 give 385. At 15 rows the result would be 412, so the limit of 400 applies. Below
// ten rows the minimum height is left as it was.
TEST_F(UnrealForm, TheTableGrowsFromTenRowsUpTo400Pixels) {
    const struct {
        int rows;
        int height;
    } cases[] = {{9, 0}, {10, 275}, {11, 302}, {14, 385}, {15, 400}, {20, 400}};
    for (const auto &c : cases) {
        QTableView view;
        // Starting from a known 0 makes the nine-row case show that the height was not touched.
        view.setMinimumHeight(0);
        DialogJobFormUnrealEngine::fitTableHeight(&view, c.rows);
        EXPECT_EQ(view.minimumHeight(), c.height) << c.rows;
    }
}

// Opens the form with three sequences and no stored jobs, and checks every row's derived fields
// against the sequence number. Shot1 of map Main becomes job farm7_main_job1 with the Unreal id
// Job1.
TEST_F(UnrealForm, ThreeSequencesGiveActiveQueueRowsWithFarmJobIds) {
    ASSERT_TRUE(open());
    DialogJobFormUnrealEngine *form = openUnreal(request(3), 3, 0);
    ASSERT_NE(form, nullptr);
    auto *tabs = form->findChild<QTabWidget *>();
    ASSERT_NE(tabs, nullptr);
    // With no stored jobs the second tab is not created at all, and its model is null. Code that
    // uses the recent model has to allow for that.
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), "Active Queue");
    EXPECT_EQ(form->recentModel(), nullptr);
    for (int i = 1; i <= 3; ++i) {
        // Rows are looked up by job id and not by position, so the test does not depend on the
        // table's sort order.
        const QJsonObject row = rowOf(form, form->activeModel(), QString("farm7_main_job%1").arg(i));
        ASSERT_FALSE(row.isEmpty()) << i;
        EXPECT_EQ(row.value("unrealJobId").toString(), QString("Job%1").arg(i));
        EXPECT_EQ(row.value("sequenceName").toString(), QString("Shot%1").arg(i));
        EXPECT_EQ(row.value("sceneName").toString(), QString("Shot%1").arg(i));
        EXPECT_EQ(row.value("mapName").toString(), "Main");
        EXPECT_EQ(row.value("jobDescription").toString(),
                  QString("Sequence render for '/Game/Seq/Shot%1.Shot%1'").arg(i));
        EXPECT_EQ(row.value("renderQueue").toInt(), 7); // the highest open queue
        EXPECT_EQ(row.value("renderOutputType").toString(), "SEQUENCE");
        EXPECT_TRUE(row.value("videoUseSequenceOutput").toBool());
        EXPECT_EQ(row.value("videoSpeed").toString(), "0.0");
    }
    QStringList headers;
    // Header texts are trimmed before they are compared, so padding around a title does not
    // matter. The first eight columns are checked in order, the others just for presence.
    for (int c = 0; c < form->activeModel()->columnCount(); ++c)
        headers << form->activeModel()->headerData(c, Qt::Horizontal).toString().trimmed();
    EXPECT_EQ(headers.mid(0, 8), QStringList({"Render Job Id", "Unreal Job Id", "Sequence", "Map",
                                              "Render Output Type", "Render Queue", "Pool", "Start Frame"}));
    EXPECT_TRUE(headers.contains("Zero Pad"));
    EXPECT_FALSE(headers.contains("Submit Date"));
    // Opening writes no recent-job file.
    EXPECT_TRUE(recentFiles().isEmpty());
}

// Follows one row from its cell widgets to its file on disk and back into the form at the next
// opening.
TEST_F(UnrealForm, QueueCellsListOpenQueuesAndAPoolChangeStoresTheRow) {
    ASSERT_TRUE(open());
    DialogJobFormUnrealEngine *form = openUnreal(request(1), 1, 0);
    ASSERT_NE(form, nullptr);
    CTableViewModel *model = form->activeModel();
    KIV_CONTAINER *row = model->findByString(form->containerMap().fieldId("jobId"), "farm7_main_job1");
    ASSERT_NE(row, nullptr);
    QComboBox *queue = nullptr, *pool = nullptr;
    // The cell widgets may not exist yet when the form returns, so this polls until both are there
    // and filled. The lambda captures the pointers by reference, which leaves them set to the
    // boxes found in the last round.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            queue = model->cellComboBox(row, form->containerMap().fieldId("renderQueue"));
            pool = model->cellComboBox(row, form->containerMap().fieldId("pool"));
            return queue && pool && queue->count() > 0 && pool->count() > 0;
        },
        5000));
    QStringList names;
    QList<uint> data;
    // Each entry shows a padded text such as PRIORITY 03 and carries the plain number 3 as its
    // data. The texts and the numbers are both checked.
    for (int i = 0; i < queue->count(); ++i) {
        names << queue->itemText(i);
        data << queue->itemData(i).toUInt();
    }
    EXPECT_EQ(names, QStringList({"PRIORITY 03", "PRIORITY 05", "PRIORITY 07"}));
    EXPECT_EQ(data, QList<uint>({3, 5, 7}));
    EXPECT_EQ(queue->currentText(), "PRIORITY 07");
    EXPECT_EQ(pool->currentIndex(), -1); // the row's pool is empty
    EXPECT_TRUE(recentFiles().isEmpty());

    // Changing the selection is enough to write the file, with no submit or save step. If gpu were
    // missing from the list, findText would return -1, the index would stay as it is and no file
    // would appear.
    pool->setCurrentIndex(pool->findText("gpu"));
    const QStringList files = recentFiles();
    // Must stop on an empty list, because the next check reads its first element.
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{40}\\.json$").match(files.first()).hasMatch())
        << files.first().toStdString();
    EXPECT_EQ(storedRow("farm7_main_job1").value("pool").toString(), "gpu");
    // A queue change has to reach both the row in memory and the file that already exists for it.
    // The number 5 is stored, not the text shown in the cell.
    queue->setCurrentIndex(queue->findText("PRIORITY 05"));
    EXPECT_EQ(rowOf(form, model, "farm7_main_job1").value("renderQueue").toInt(), 5);
    EXPECT_EQ(storedRow("farm7_main_job1").value("renderQueue").toInt(), 5);

    // Cancelling closes the form but keeps the file written by the pool change, so the next
    // opening lists that job as a recent one.
    ASSERT_TRUE(closedBy(form, "pushButtonCancel_3"));
    QJsonObject next = request(0);
    // Uses a fourth sequence so that the new active row is a different job from the stored one,
    // which leaves farm7_main_job1 to be found in the recent table.
    next.insert("sequenceList", QJsonArray{kivtest::unrealSequence(4)});
    form = openUnreal(next, 1, 1);
    ASSERT_NE(form, nullptr);
    auto *tabs = form->findChild<QTabWidget *>();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(1), "Recently Submitted");
    const QJsonObject recent = rowOf(form, form->recentModel(), "farm7_main_job1");
    EXPECT_EQ(recent.value("pool").toString(), "gpu");
}

// The Recently Submitted table shows each stored row's submit date as the
// view has it, "-" for a row stored without one.
TEST_F(UnrealForm, RecentRowsShowTheirSubmitDate) {
    ASSERT_TRUE(open());
    // In UTC this second falls at 22:13 on the 14th of a month, so the local day is the 14th or
    // 15th. With a one-digit day, asctime would pad with a space where the dd below pads with a
    // zero.
    const int64_t submitted = 1700000000;
    storeRows({unrealRow("dated", {{"jobSubmitDate", double(submitted)}}),
               unrealRow("undated", {{"jobSubmitDate", 0}})});
    DialogJobFormUnrealEngine *form = openUnreal(request(0), 0, 2);
    ASSERT_NE(form, nullptr);
    QTableView *view = form->recentModel()->view();
    // Reads through the model attached to the view, so the checks see the text and columns as they
    // are displayed.
    QAbstractItemModel *shownModel = view->model();
    // The columns are found by their titles, so moving a column does not break the test. The -1
    // marks a title that was not found and is caught by the assertions after the loop.
    int dateColumn = -1, idColumn = -1;
    for (int c = 0; c < shownModel->columnCount(); ++c) {
        const QString header = shownModel->headerData(c, Qt::Horizontal).toString().trimmed();
        if (header == "Submit Date") dateColumn = c;
        if (header == "Render Job Id") idColumn = c;
    }
    ASSERT_GE(dateColumn, 0);
    ASSERT_GE(idColumn, 0);
    EXPECT_FALSE(view->isColumnHidden(dateColumn));
    // Pairs each job id with its date, which makes the checks independent of the row order. An id
    // that is not in the table gives an empty text, which matches neither expected value.
    QMap<QString, QString> shown;
    for (int r = 0; r < shownModel->rowCount(); ++r)
        shown.insert(shownModel->index(r, idColumn).data().toString(),
                     shownModel->index(r, dateColumn).data().toString());
    // The local time in the C library's asctime form, its day of the month
    // two digits wide whatever the time zone.
    const QString expected =
        QLocale::c().toString(QDateTime::fromSecsSinceEpoch(submitted), "ddd MMM dd HH:mm:ss yyyy");
    const struct {
        const char *jobId;
        QString text;
    } cases[] = {{"dated", expected}, {"undated", "-"}};
    for (const auto &c : cases)
        EXPECT_EQ(shown.value(c.jobId), c.text) << c.jobId;
}

// The first round adds abc_duplicate and takes the table from two rows to three. In the second
// round that id is already taken, so the count must stay at three.
TEST_F(UnrealForm, DuplicatingAbcAddsAbcDuplicateOnce) {
    ASSERT_TRUE(open());
    storeRows({unrealRow("abc"), unrealRow("other", {{"jobSubmitDate", 50}})});
    DialogJobFormUnrealEngine *form = openUnreal(request(0), 0, 2);
    ASSERT_NE(form, nullptr);
    CTableViewModel *model = form->recentModel();
    for (int round = 0; round < 2; ++round) {
        // Selects abc again in each round, so that the second event works on the original whatever
        // the first one left selected.
        select(form, model, {"abc"});
        emit model->MenuEvent(2);
        EXPECT_EQ(model->rowCount(), 3) << round;
    }
    EXPECT_FALSE(rowOf(form, model, "abc_duplicate").isEmpty());
    EXPECT_EQ(recentFiles().size(), 2); // no file for the copy
}

// Runs the same delete twice on the same selection, first refused and then confirmed. Rows and
// files must change together or not at all.
TEST_F(UnrealForm, DeleteJobsNoKeepsEverythingYesDeletesOnlyTheirFiles) {
    ASSERT_TRUE(open());
    storeRows({unrealRow("a"), unrealRow("b"), unrealRow("c")});
    DialogJobFormUnrealEngine *form = openUnreal(request(0), 0, 3);
    ASSERT_NE(form, nullptr);
    CTableViewModel *model = form->recentModel();
    select(form, model, {"b", "c"});
    {
        // The canned answer No applies within this block. Leaving the block ends it before the Yes
        // answer below is set up.
        kivtest::MessageBoxAnswers answers(false);
        emit model->MenuEvent(3);
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        EXPECT_EQ(answers.texts, QStringList({"Delete Jobs:"}));
    }
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(recentFiles().size(), 3);
    {
        kivtest::MessageBoxAnswers answers(true);
        // The selection is not made again, so this also relies on a refused delete leaving b and c
        // selected.
        emit model->MenuEvent(3);
        ASSERT_TRUE(kivtest::modalDialogsClosed());
    }
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_FALSE(rowOf(form, model, "a").isEmpty());
    // Compares the names and not just the count, so that deleting the wrong file would be noticed.
    EXPECT_EQ(recentFiles(), QStringList({QFileInfo(unrealRecentJobPath(recentFolder(), "a")).fileName()}));
}

TEST_F(UnrealForm, TheMenuFollowsTheSelectionAndTheNewestIsFirst) {
    ASSERT_TRUE(open());
    // The rows cover each kind of output: 1 for a sequence, 2 for a movie and 3 for both, the last
    // one with and without a movie folder. They are stored out of date order, so the order check
    // cannot pass by accident.
    storeRows({unrealRow("seq", {{"renderOutput", 1}, {"jobSubmitDate", 100}}),
               unrealRow("movie", {{"renderOutput", 2}, {"videoOutputDir", "/v"}, {"jobSubmitDate", 300}}),
               unrealRow("both", {{"renderOutput", 3}, {"videoOutputDir", "/v"}, {"jobSubmitDate", 200}}),
               unrealRow("bothNoDir", {{"renderOutput", 3}, {"jobSubmitDate", 150}})});
    DialogJobFormUnrealEngine *form = openUnreal(request(0), 0, 4);
    ASSERT_NE(form, nullptr);
    CTableViewModel *model = form->recentModel();

    // Newest first.
    QStringList order;
    const KIV_CONTAINER_OID jobId = form->containerMap().fieldId("jobId");
    // Walks the rows as the view shows them and maps each index back to its container. Dates 300,
    // 200, 150 and 100 give movie, both, bothNoDir and seq.
    for (int r = 0; r < model->view()->model()->rowCount(); ++r)
        order << QString::fromUtf8(
            KIV_CONTAINER_GET_STR(model->containerAt(model->view()->model()->index(r, 0)), jobId));
    EXPECT_EQ(order, QStringList({"movie", "both", "bothNoDir", "seq"}));

    // Events 0 to 7: submit, edit, duplicate, remove, project, sequence folder, movie folder, media.
    const struct {
        QStringList selection;
        const char *enabled;
    } cases[] = {
        {{}, "00000000"},
        {{"seq"}, "11111101"},
        {{"movie"}, "11111011"},
        {{"both"}, "11111111"},
        {{"bothNoDir"}, "11111101"},
        {{"seq", "both"}, "10010100"},
        {{"movie", "both"}, "10010010"},
        {{"movie", "bothNoDir"}, "10010010"},
        {{"seq", "bothNoDir"}, "10010100"},
    };
    for (const auto &c : cases) {
        select(form, model, c.selection);
        std::string enabled;
        for (int event = 0; event < 8; ++event) {
            // The handler answers by writing through the two pointers before emit returns. Both
            // flags start as true, so a signal without a handler would read as enabled, which the
            // empty selection's row of zeros would catch.
            bool isEnabled = true, isDisplayed = true;
            emit model->MenuEnable(event, &isEnabled, &isDisplayed);
            enabled += isEnabled ? '1' : '0';
            EXPECT_TRUE(isDisplayed);
        }
        EXPECT_EQ(enabled, c.enabled) << c.selection.join(",").toStdString();
    }
}

} // namespace
