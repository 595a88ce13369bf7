/*
 * These tests open real message boxes, corner notices and login notices, find their widgets by
 * object name, and check both what is on screen and what the caller gets back. A blocking box is
 * answered by a handler registered before the call, because the call returns only with the answer.
 * A box that returns at once is taken from the returned pointer or from
 * QApplication::activeModalWidget(), then pressed or closed by the test. The corner notices run on
 * a manual clock, so their fades move when the test advances it.
 */
#include "common/appMessageBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "KivraneContainer.h"
#include "KivraneRegistry.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "CommonFixture.h"
#include "common/appWindowParts.h"
#include "session/appRegistry.h"

namespace {

// The search covers the whole widget tree below the dialog and gives null when no QPushButton has
// that object name. Callers use the result without a check, so the names here must match the
// forms.
QPushButton *button(QWidget *dialog, const char *name) {
    return dialog->findChild<QPushButton *>(QString::fromLatin1(name));
}

// What the box showed; it is open when showStatusMessage returns, and is
// closed as soon as it is seen.
struct ShownBox {
    // Stays false when no QMessageBox was the active modal widget; the other fields then hold just
    // their defaults.
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // Not owned; the test compares the address and does not use the widget through it.
    QWidget *parent = nullptr;
};

// A status without a box returns the default ShownBox, which is how StatusMessages recognises
// status 61.
ShownBox showAndClose(const QString &title, KRV_CLOUD_STATUS status, int farmStatus, const QString &version,
                      QWidget *parent) {
    ShownBox seen;
    showStatusMessage(title, status, farmStatus, version, parent);
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (box == nullptr) {
        return seen;
    }
    // The fields are copied before accept(), because the box may be gone once it has closed.
    seen = {true, box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->parentWidget()};
    box->accept();
    return seen;
}

} // namespace

// Yes must come back as 1, while No and Escape both come back as 0. The middle button,
// pushButton2, stays hidden for a question.
TEST(MessageBox, QuestionAnswers) {
    initVantorelResources();
    const struct {
        const char *how;
        std::function<void(QWidget *)> answer;
        int expected;
    } cases[] = {
        {"Yes", [](QWidget *d) { button(d, "pushButton")->click(); }, 1},
        {"No", [](QWidget *d) { button(d, "pushButton3")->click(); }, 0},
        {"Escape", [](QWidget *d) { QTest::keyClick(d, Qt::Key_Escape); }, 0},
    };
    for (const auto &c : cases) {
        // Proves that the handler ran. Without it, a question() that returned 0 without showing a
        // dialog would pass the No and Escape rows.
        bool seen = false;
        // Registered first, since question() blocks until the dialog is answered. Capturing by
        // reference works because seen and c outlive that call.
        kivtest::answerModalDialog([&](QWidget *d) {
            seen = true;
            EXPECT_TRUE(button(d, "pushButton")->isVisible());
            EXPECT_FALSE(button(d, "pushButton2")->isVisible());
            EXPECT_EQ(button(d, "pushButton3")->text(), "No");
            c.answer(d);
        });
        EXPECT_EQ(DialogMessageBox::question("Close current connection and exit ?", QString()), c.expected)
            << c.how;
        EXPECT_TRUE(seen) << c.how;
    }
}

// An empty message hides its label instead of leaving a blank line, and pushButton2 is the one
// button of the three that shows.
TEST(MessageBox, AlertWithoutMessageShowsTitleAndOk) {
    bool seen = false;
    kivtest::answerModalDialog([&](QWidget *d) {
        seen = true;
        EXPECT_EQ(d->findChild<QLabel *>("labelTitle")->text(), "Plugin Manager");
        EXPECT_FALSE(d->findChild<QLabel *>("labelMessage")->isVisible());
        EXPECT_FALSE(button(d, "pushButton")->isVisible());
        EXPECT_FALSE(button(d, "pushButton3")->isVisible());
        // The click ends the blocking alert() call below, so the test can go on.
        button(d, "pushButton2")->click();
    });
    DialogMessageBox::alert("Plugin Manager", QString());
    EXPECT_TRUE(seen);
}

// Every box of the route opens window-modal and returns before it is
// answered; its answer runs once, with what was pressed, and the box then
// goes. Closing the window counts as No; a box whose window goes first never
// answers.
TEST(MessageBox, OpenedBoxesAnswerThroughTheirCallback) {
    initVantorelResources();
    enum Kind { Question, Information, Alert };
    // Gives back a function that looks the button up when it runs, since no box exists yet while
    // the table is being built.
    const auto click = [](const char *name) { return [name](QDialog *box) { button(box, name)->click(); }; };
    // The cast is unchecked, so this belongs in Information rows, whose box is a QMessageBox with
    // standard buttons.
    const auto standard = [](QMessageBox::StandardButton which) {
        return [which](QDialog *box) { static_cast<QMessageBox *>(box)->button(which)->click(); };
    };
    const auto escape = [](QDialog *box) { QTest::keyClick(box, Qt::Key_Escape); };
    const auto closeWindow = [](QDialog *box) { box->close(); };
    const struct {
        const char *how;
        Kind kind;
        // Null in the two "parent gone" rows, where parentGoesFirst takes the other branch and the
        // function is not called.
        std::function<void(QDialog *)> answer;
        const char *expected; // what the callback heard; null: it never ran
        bool parentGoesFirst;
    } cases[] = {
        {"question, Yes", Question, click("pushButton"), "yes", false},
        {"question, No", Question, click("pushButton3"), "no", false},
        {"question, Escape", Question, escape, "no", false},
        {"question, window closed", Question, closeWindow, "no", false},
        {"question, parent gone", Question, nullptr, nullptr, true},
        {"information, Yes", Information, standard(QMessageBox::Yes), "Yes", false},
        {"information, No", Information, standard(QMessageBox::No), "No", false},
        {"information, window closed", Information, closeWindow, "No", false},
        {"information, parent gone", Information, nullptr, nullptr, true},
        {"alert, OK", Alert, click("pushButton2"), "closed", false},
        {"alert, window closed", Alert, closeWindow, "closed", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        // Held by pointer so that a row can destroy the parent while its box is still open.
        auto parent = std::make_unique<QWidget>();
        parent->show();
        // A list instead of a flag, so a callback that ran twice would leave two entries and fail
        // the comparison with the single expected one.
        QStringList heard;
        // Turns null by itself when the dialog is destroyed, so the test can watch for the
        // deletion without touching a dead object.
        QPointer<QDialog> box;
        switch (c.kind) {
        case Question:
            box =
                DialogMessageBox::openQuestion("Close current connection and exit ?", QString(), parent.get(),
                                               [&](bool yes) { heard << (yes ? "yes" : "no"); });
            break;
        case Information:
            box = openInformationBox(
                parent.get(), "Software update", "Proceed to update to a new version ?",
                QMessageBox::Yes | QMessageBox::No, [&](QMessageBox::StandardButton b) {
                    heard << (b == QMessageBox::Yes ? "Yes" : b == QMessageBox::No ? "No" : "?");
                });
            break;
        case Alert:
            box = DialogMessageBox::openAlert("Plugin Manager", QString(), parent.get(),
                                              [&] { heard << "closed"; });
            break;
        }
        // Back before any answer: the box waits, window-modal over its parent.
        ASSERT_FALSE(box.isNull());
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(QApplication::activeModalWidget(), box.data());
        EXPECT_TRUE(heard.isEmpty());
        // Destroying the parent deletes its child box as well, and the callback must stay silent
        // then.
        if (c.parentGoesFirst)
            parent.reset();
        else
            c.answer(box);
        // The deletion may need a turn of the event loop, so the test waits for it; 5000 ms is the
        // upper limit, not a fixed delay.
        EXPECT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }, 5000));
        EXPECT_EQ(heard, c.expected ? QStringList(c.expected) : QStringList());
    }
}

// Alerts in turn: the next opens once the one before is closed; the end runs after the last.
TEST(MessageBox, AlertsInTurnOpenOneAfterAnother) {
    initVantorelResources();
    QWidget parent;
    parent.show();
    bool ended = false;
    DialogMessageBox::openAlertsInTurn({{"First", QString()}, {"Second", "More"}}, &parent,
                                       [&] { ended = true; });
    for (const char *title : {"First", "Second"}) {
        // Looked up afresh in each round, because the click of the round before closed the earlier
        // box. No event loop runs in between here, so the next alert must already be open when
        // click() returns.
        auto *box = qobject_cast<DialogMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr) << title;
        EXPECT_EQ(box->findChild<QLabel *>("labelTitle")->text(), title);
        // Counts visible boxes and not children, since a closed box may remain a child of the
        // parent until it is deleted.
        int open = 0;
        for (const DialogMessageBox *any : parent.findChildren<DialogMessageBox *>())
            open += any->isVisible();
        EXPECT_EQ(open, 1);
        EXPECT_FALSE(ended);
        button(box, "pushButton2")->click();
    }
    EXPECT_TRUE(ended);
    bool endedAtOnce = false;
    // With an empty list there is nothing to close, so the end callback must run before the call
    // returns.
    DialogMessageBox::openAlertsInTurn({}, &parent, [&] { endedAtOnce = true; });
    EXPECT_TRUE(endedAtOnce);
}

// Notices stack 110 pixels apart, by the count of open ones; the close button
// fades one out and frees its step.
// A title longer than the box's width wraps and the box grows to show it
// whole; a short one keeps the box at its 470 x 160.
TEST(MessageBox, LongTitleWrapsAndTheBoxGrows) {
    initVantorelResources();
    const QString longTitle = QStringLiteral(
        "The scene was saved by a newer version of the program than the farm renders with. Save it in the "
        "farm's version and submit it again, or choose another version in the job's settings.");
    for (const QString &title : {QStringLiteral("Short title"), longTitle}) {
        DialogMessageBox box(DialogMessageBox::Alert, title, QStringLiteral("A message line."));
        box.show();
        auto *label = box.findChild<QLabel *>(QStringLiteral("labelTitle"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(box.width(), 470);
        // The width is fixed but 160 is a lower bound, as the long title makes the box taller.
        EXPECT_GE(box.height(), 160);
        // heightForWidth() is the height the wrapped text needs at the label's present width; a
        // lower label would cut off lines.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << title.toStdString();
        EXPECT_LE(label->minimumSizeHint().width(), label->width()) << title.toStdString();
    }
}

// A notice's height on the screen follows from how many were open when it was made. On a screen
// 800 pixels high the three sit at y 670, 560 and 450.
TEST(MessageBox, CornerNoticesStackAndFade) {
    kivtest::ManualClock clock;
    std::vector<std::unique_ptr<DialogNotify>> notices;
    for (int i = 0; i < 3; ++i) {
        notices.emplace_back(new DialogNotify("Job Submission", "Job submitted"));
        notices.back()->show();
    }
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(notices[0]->y(), screen.height() - 100 - 30);
    EXPECT_EQ(notices[0]->y() - notices[1]->y(), 110);
    EXPECT_EQ(notices[1]->y() - notices[2]->y(), 110);
    EXPECT_EQ(DialogNotify::openCount(), 3);
    EXPECT_DOUBLE_EQ(notices[0]->opacity(), 0.2);

    // Close pressed during the fade-in, at 0.4: four fade steps later it is gone.
    clock.advance(100);
    // One step takes the opacity from 0.2 to about 0.4; comparing with 0.3 leaves room for
    // rounding.
    EXPECT_TRUE(QTest::qWaitFor([&] { return notices[0]->opacity() > 0.3; }, 2000));
    button(notices[0].get(), "pushButtonClose")->click();
    // Ends early once the notice is hidden. Each round advances the clock by 100 and then waits
    // until the opacity has dropped below the value read just before the wait.
    for (int step = 0; step < 3 && notices[0]->isVisible(); ++step) {
        clock.advance(100);
        const double before = notices[0]->opacity();
        EXPECT_TRUE(QTest::qWaitFor([&] { return notices[0]->opacity() < before; }, 2000));
    }
    EXPECT_FALSE(notices[0]->isVisible());
    EXPECT_EQ(DialogNotify::openCount(), 2);

    DialogNotify next("Job Submission", "Another");
    // The place depends on the count, not on which step is free: with two open, an 800 pixel
    // screen gives 800 - 130 - 2 * 110 = 450, the same y as notices[2]. It is set in the
    // constructor, as this notice is not shown.
    EXPECT_EQ(next.y(), notices[2]->y());
}

// Kind 1 shows the link field and its button and hides the text box; kind 2 does the reverse and
// puts the 0x70003 string into the text box.
TEST(MessageBox, LoginNoticeKinds) {
    kivtest::TempConfigHome config;
    const struct {
        uint32_t kind;
        bool dontShow;
        bool linkShown;
    } cases[] = {{1, false, true}, {2, true, false}};
    for (const auto &c : cases) {
        kivtest::Record notice(kivContainerCreate(6, __FILE__, __LINE__));
        for (KIV_CONTAINER_OID oid : {0x70000u, 0x70001u, 0x70002u, 0x70003u, 0x10004u, 0x10005u})
            kivContainerDeclare(notice.c, oid);
        kivContainerSetString(notice.c, 0x70000, "Farm notice");
        kivContainerSetString(notice.c, 0x70003, "https://farm.example/news");
        kivContainerSet(notice.c, 0x10004, c.kind);
        // Differs per row, so the value found in the registry can be tied to the notice that
        // stored it.
        kivContainerSet(notice.c, 0x10005, 0xBEEF0000 + c.kind);
        {
            // The dialog lives in an inner scope, so it is destroyed before the registry is read
            // below.
            DialogLoginUserNotify dialog(notice.c);
            EXPECT_EQ(dialog.windowTitle(), "Farm notice");
            // isHidden() is asked because the dialog is not shown; isVisible() would be false for
            // its children whatever their own state.
            EXPECT_EQ(!dialog.findChild<QLineEdit *>("lineEditLink")->isHidden(), c.linkShown);
            EXPECT_EQ(!button(&dialog, "pushButtonLink")->isHidden(), c.linkShown);
            EXPECT_EQ(dialog.findChild<QPlainTextEdit *>("plainTextEdit")->isHidden(), c.linkShown);
            if (!c.linkShown) {
                EXPECT_EQ(dialog.findChild<QPlainTextEdit *>("plainTextEdit")->toPlainText(),
                          "https://farm.example/news");
            }
            dialog.findChild<QCheckBox *>("checkBoxDontShow")->setChecked(c.dontShow);
        }
        // A missing value reads as -1, so the unticked row has to run before the ticked one stores
        // something. The stored number is read as signed: 0xBEEF0002 comes back as -1091633150.
        EXPECT_EQ(kivRegistryGetValue(programRegistryKey(), "loginUserNotifyCrc"),
                  c.dontShow ? int32_t(0xBEEF0000 + c.kind) : -1)
            << c.kind;
    }
}

// Farm status 4 selects a reason text, and the unknown 99 gives "?". Statuses 10 and 141 set the
// program's own 2.14 against the version passed in, 2.15. The plain error pads its code to three
// places, as in "Error   2".
TEST_F(WindowFunctions, StatusMessages) {
    const struct {
        KRV_CLOUD_STATUS status;
        int farmStatus;
        const char *text; // null: no box at all
    } cases[] = {
        {9, 4,
         "KRV_CLOUD_STATUS_FARM_OFFLINE (code:9): Render farm service is currently offline.\n\nReason: "
         "RENDER FARM "
         "UPGRADE\n"},
        {9, 99,
         "KRV_CLOUD_STATUS_FARM_OFFLINE (code:9): Render farm service is currently offline.\n\nReason: ?\n"},
        {10, 0,
         "KRV_CLOUD_STATUS_SOFTWARE_MISMATCH (code:10): Vantorel version mismatch.\n\nYour version: "
         "2.14\nRender farm "
         "service version: 2.15\n\nPlease download correct version from your render farm service "
         "provider.\n"},
        {141, 0,
         "KRV_CLOUD_STATUS_SOFTWARE_UPDATE_OPTION (code:141): Vantorel version mismatch.\n\nYour version: "
         "2.14\nRender farm service version: 2.15\n\nPlease download correct version from your render farm "
         "service "
         "provider.\n"},
        {2, 0, "Error   2: Generic error."},
        {61, 0, nullptr},
    };
    QWidget parent;
    for (const auto &c : cases) {
        const ShownBox box = showAndClose("Login", c.status, c.farmStatus, "2.15", &parent);
        // Both sides must agree before going on, since a null text cannot be compared with a box's
        // text below.
        ASSERT_EQ(box.shown, c.text != nullptr) << c.status;
        if (!box.shown) {
            continue;
        }
        EXPECT_EQ(box.text, c.text) << c.status;
        EXPECT_EQ(box.title, "Login");
        EXPECT_EQ(box.icon, QMessageBox::Information);
        EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(box.parent, &parent);
    }
}
