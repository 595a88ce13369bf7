// Takes of a Cinema 4D scene: the form's take table, its menu and its editor,
// and the take list the form hands back.
#include "forms/takeEdit.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTableView>

#include "CTableViewModel.h"
#include "JobFormFixture.h"
#include "KorvalinContainers.h"

namespace {

// Drives a job form's take table from the JSON take list to the text the form hands back. The
// tests open the form on the same five-entry list, then read or change takes through the model's
// records, the table's selection and the three menu events. A model tester watches the table from
// the moment the form is open; its complaints go to a message capture and are judged only at
// tear-down. The take editor is tested through the form's menu and also on its own.
class TakeEdit : public kivtest::JobFormTest {
  protected:
    void SetUp() override {
        JobFormTest::SetUp();
        shots_ = folder("shots");
    }
    // The form is a local of each test and is gone by now. The tester is dropped before the log is
    // read, so nothing can be reported after the check; its messages carry the word FAIL, and
    // other warnings are let through.
    void TearDown() override {
        tester_.reset();
        for (const QString &warning : log_.texts(QtWarningMsg))
            EXPECT_FALSE(warning.contains("FAIL")) << warning.toStdString();
        JobFormTest::TearDown();
    }
    // Three takes and two things that are no take: "main" renders to a folder
    // that exists, "side" to one that does not; "side" is inactive.
    std::unique_ptr<DialogJobForm> openTakes() {
        const QJsonArray takes{
            QJsonObject{{"takeName", "main"},
                        {"outputDir", shots_},
                        {"imagePrefix", "m_"},
                        {"startFrame", 1},
                        {"endFrame", 10},
                        {"isActive", true},
                        {"multiPass", true}},
            QJsonObject(),
            QJsonObject{{"takeName", "side"},
                        {"outputDir", "/no/such/folder"},
                        {"imagePrefix", "s_"},
                        {"startFrame", 5},
                        {"endFrame", 6},
                        {"isActive", false}},
            QJsonObject{{"takeName", "alt"},
                        {"outputDir", shots_},
                        {"imagePrefix", "a_"},
                        {"startFrame", 2},
                        {"endFrame", 3},
                        {"isActive", true}},
            "not an object",
        };
        auto form =
            open(17, QJsonObject{{"takeList", takes}, {"outputFolder", "/renders"}, {"imagePrefix", "p"}});
        // In Warning mode a broken model rule does not stop the test but lands in log_, where
        // TearDown turns it into a failure. The tester checks the model at once and again whenever
        // it signals a change.
        tester_ = std::make_unique<QAbstractItemModelTester>(
            form->takeModel(), QAbstractItemModelTester::FailureReportingMode::Warning);
        return form;
    }
    QTableView *view(DialogJobForm &form) { return form.takeModel()->view(); }
    // Selects the rows whose take names are given (and only those).
    void select(DialogJobForm &form, const QStringList &names) {
        QTableView *table = view(form);
        table->clearSelection();
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            const QModelIndex index = table->model()->index(row, 0);
            if (names.contains(index.data().toString()))
                table->selectionModel()->select(index,
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // The record found is the model's own, so a test can edit it in place and must not release it.
    KIV_CONTAINER *take(DialogJobForm &form, const char *name) {
        return form.takeModel()->findByString(KRV_JOB_TAKE_NAME, name);
    }
    QString shots_;
    kivtest::QtMessageCapture log_; // the model tester reports through warnings
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(TakeEdit, TheTableShowsEachTakeObject) {
    auto form = openTakes();
    CTableViewModel *model = form->takeModel();
    // Five entries give three rows: the empty object and the plain string are skipped.
    ASSERT_EQ(model->rowCount(), 3);
    KIV_CONTAINER *main = take(*form, "main");
    KIV_CONTAINER *side = take(*form, "side");
    ASSERT_NE(main, nullptr);
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(recordText(main, KRV_JOB_TAKE_OUTPUT), shots_);
    EXPECT_EQ(recordText(main, KRV_JOB_TAKE_IMAGE_PREFIX), "m_");
    // The folder given for "side" does not exist, so its output becomes the form's output folder
    // plus the take name, "/renders" and "side", and its own prefix "s_" gives way to "$take_".
    // "main" has an existing folder and keeps both values.
    EXPECT_EQ(recordText(side, KRV_JOB_TAKE_OUTPUT), "/renders/side");
    EXPECT_EQ(recordText(side, KRV_JOB_TAKE_IMAGE_PREFIX), "$take_");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(main, KRV_JOB_TAKE_FLAGS), kTakeActive | kTakeMultipass);
    // "side" is inactive and has no multiPass member, which counts as false, so no flag is set.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(side, KRV_JOB_TAKE_FLAGS), 0u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(side, KRV_JOB_TAKE_TEMPLATE_ID), 17u);
    QAbstractItemModel *shown = view(*form)->model();
    for (int row = 0; row < shown->rowCount(); ++row) {
        const QString name = shown->index(row, 0).data().toString();
        const QModelIndex multipass = shown->index(row, 5);
        EXPECT_EQ(multipass.data().toString(), name == "main" ? "True" : "False") << name.toStdString();
        const QVariant colour = shown->index(row, 1).data(Qt::ForegroundRole);
        // Compares two truths: the grey text must be there for the inactive take and must be
        // absent for the others.
        EXPECT_EQ(colour.isValid() && colour.value<QColor>() == QColor(90, 90, 90), name == "side")
            << name.toStdString();
    }
}

// Every take cell reads whole, also once an edit lengthens its output path.
TEST_F(TakeEdit, EveryCellReadsWholeAlsoAfterAnEdit) {
    auto form = openTakes();
    form->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(kivtest::cutCells(view(*form)), QStringList());
    KIV_CONTAINER *side = take(*form, "side");
    ASSERT_NE(side, nullptr);
    // What the editor's OK does.
    setRecordText(side, KRV_JOB_TAKE_OUTPUT,
                  "/renders/a/folder/of/the/side/take/much/longer/than/any/before");
    // The text was written straight into the record, so the model has to be told before the view
    // can show it and fit the new length.
    form->takeModel()->UpdateContainer(side);
    QCoreApplication::processEvents();
    EXPECT_EQ(kivtest::cutCells(view(*form)), QStringList());
}

TEST_F(TakeEdit, MenuEntriesFollowTheSelection) {
    auto form = openTakes();
    // Enable needs a selection of inactive takes, Disable one of active takes, and Edit exactly
    // one take. A mixed selection such as "main" and "side" therefore offers none of the three.
    const struct {
        QStringList selected;
        bool enable, disable, edit;
    } cases[] = {
        {{}, false, false, false},
        {{"main"}, false, true, true},
        {{"side"}, true, false, true},
        {{"main", "alt"}, false, true, false},
        {{"main", "side"}, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.selected.join(",").toStdString());
        select(*form, c.selected);
        bool enabled[3], displayed = true;
        for (int event = 0; event < 3; ++event) {
            // Starts as true, so an expected false can come only from TakeMenuEnable writing it.
            enabled[event] = true;
            form->TakeMenuEnable(event, &enabled[event], &displayed);
        }
        EXPECT_EQ(enabled[0], c.enable);
        EXPECT_EQ(enabled[1], c.disable);
        EXPECT_EQ(enabled[2], c.edit);
        EXPECT_TRUE(displayed);
    }
}

// Menu event 0 enables and event 1 disables the selection. Afterwards "side" is active and "alt"
// is not, so the list holds "main" and "side" only. Each line gives name, output, prefix, start,
// end and multipass.
TEST_F(TakeEdit, EnableAndDisableToggleTheSelectedTakesAndTheTakeListFollows) {
    auto form = openTakes();
    select(*form, {"side"});
    form->TakeMenuEvent(0);
    select(*form, {"alt"});
    form->TakeMenuEvent(1);
    QSignalSpy answers(form.get(), &DialogJobForm::JobFormCompleteSignal);
    {
        kivtest::ModalDialogRecorder alerts([](QWidget *d) { static_cast<QDialog *>(d)->done(1); });
        form->on_pushButtonSubmit_clicked();
        ASSERT_TRUE(kivtest::modalDialogsClosed());
    }
    form->on_pushButtonCancel_clicked();
    // Submit and Cancel together must give exactly one answer.
    ASSERT_EQ(answers.count(), 1);
    EXPECT_EQ(answers.at(0).at(0).toJsonObject().value("takeList").toString(),
              "main," + shots_ + ",m_,1,10,True\n" + "side,/renders/side,$take_,5,6,False\n");
}

// Answers the take editor that opens: fills its fields and presses Accept or Cancel.
void answerEditor(const QString &output, const QString &prefix, const QString &start, const QString &end,
                  bool accept) {
    // Set up before the action that opens the editor, and run after this function has returned,
    // which is why the lambda captures its values by copy. The enabled box is left alone, so the
    // take's active state must survive the edit.
    kivtest::answerModalDialog([=](QWidget *dialog) {
        dialog->findChild<QLineEdit *>("lineEditOutput")->setText(output);
        dialog->findChild<QLineEdit *>("lineEditImagePrefix")->setText(prefix);
        dialog->findChild<QLineEdit *>("lineEditStartFrame")->setText(start);
        dialog->findChild<QLineEdit *>("lineEditEndFrame")->setText(end);
        dialog->findChild<QCheckBox *>("checkBoxMultipass")->setChecked(true);
        dialog->findChild<QPushButton *>(accept ? "pushButtonAccept" : "pushButton_2")->click();
    });
}

TEST_F(TakeEdit, EditingOneTakeChangesItsRowOnAccept) {
    auto form = openTakes();
    select(*form, {"side"});
    answerEditor(shots_ + "/side", "x_", "7", "9", true);
    form->TakeMenuEvent(2);
    KIV_CONTAINER *side = take(*form, "side");
    EXPECT_EQ(recordText(side, KRV_JOB_TAKE_OUTPUT), shots_ + "/side");
    EXPECT_EQ(recordText(side, KRV_JOB_TAKE_IMAGE_PREFIX), "x_");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(side, KRV_JOB_TAKE_START_FRAME), 7u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(side, KRV_JOB_TAKE_END_FRAME), 9u);
    // Multipass was ticked by the answer, while "side" stays inactive as before.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(side, KRV_JOB_TAKE_FLAGS), kTakeMultipass);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(side, KRV_JOB_TAKE_TEMPLATE_ID), 17u);
    // Cancel changes nothing; two selected takes open no editor.
    answerEditor("/elsewhere", "y_", "1", "2", false);
    // The invalid index names no row, so a take to edit can come only from the selection.
    form->TakeDoubleClicked(QModelIndex());
    EXPECT_EQ(recordText(side, KRV_JOB_TAKE_IMAGE_PREFIX), "x_");
    select(*form, {"side", "main"});
    form->TakeMenuEvent(2);
    EXPECT_EQ(recordText(take(*form, "main"), KRV_JOB_TAKE_IMAGE_PREFIX), "m_");
}

TEST_F(TakeEdit, TheEditorRefusesBadInputAndMakesOneFolderLevel) {
    kivtest::Record given(krvContainerJobTake());
    kivContainerSet(given.c, KRV_JOB_TAKE_TEMPLATE_ID, 17);
    kivContainerSetString(given.c, KRV_JOB_TAKE_NAME, "main");
    // Each refused case breaks one rule: 5 to 4 runs backwards, and blanks count as no text. The
    // accepted case shows the limits: a single frame, 1 to 1, is a valid range, and the trailing
    // space is trimmed from the path before its one missing folder is made.
    const struct {
        const char *what;
        QString output, prefix, start, end;
        bool accepted;
    } cases[] = {
        {"end below start", shots_, "p", "5", "4", false},
        {"blank prefix", shots_, "   ", "1", "2", false},
        {"no output", "  ", "p", "1", "2", false},
        {"two missing levels", shots_ + "/a/b", "p", "1", "2", false},
        {"one missing level", shots_ + "/new ", "p", "1", "1", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DialogTakeEdit editor(given.c);
        EXPECT_EQ(editor.windowTitle(), "Take Edit: main");
        editor.findChild<QLineEdit *>("lineEditOutput")->setText(c.output);
        editor.findChild<QLineEdit *>("lineEditImagePrefix")->setText(c.prefix);
        editor.findChild<QLineEdit *>("lineEditStartFrame")->setText(c.start);
        editor.findChild<QLineEdit *>("lineEditEndFrame")->setText(c.end);
        editor.findChild<QCheckBox *>("checkBoxEnabled")->setChecked(true);
        editor.findChild<QCheckBox *>("checkBoxMultipass")->setChecked(true);
        editor.findChild<QPushButton *>("pushButtonAccept")->click();
        // result() stays null until an input is accepted, so it also guards the flag read below.
        EXPECT_EQ(editor.result() != nullptr, c.accepted);
        EXPECT_EQ(editor.result() ? KIV_CONTAINER_GET_UINT(editor.result(), KRV_JOB_TAKE_FLAGS) : 0u,
                  c.accepted ? kTakeActive | kTakeMultipass : 0u);
    }
    EXPECT_TRUE(QDir(shots_ + "/new").exists());
    // The refused two-level path must not leave its first level behind.
    EXPECT_FALSE(QDir(shots_ + "/a").exists());

    // Without a record the editor starts blank. The frame fields are not filled in here, so their
    // initial values must pass the range check, and the new record gets template id 0.
    DialogTakeEdit empty(nullptr);
    EXPECT_EQ(empty.windowTitle(), "Take Edit");
    EXPECT_EQ(empty.findChild<QLineEdit *>("lineEditTakeName")->text(), "");
    empty.findChild<QLineEdit *>("lineEditOutput")->setText(shots_);
    empty.findChild<QLineEdit *>("lineEditImagePrefix")->setText("p");
    empty.findChild<QPushButton *>("pushButtonAccept")->click();
    ASSERT_NE(empty.result(), nullptr);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(empty.result(), KRV_JOB_TAKE_TEMPLATE_ID), 0u);
}

} // namespace
