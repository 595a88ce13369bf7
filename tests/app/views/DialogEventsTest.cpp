// The event list: rows grow at the bottom until "Clear All Events", each level
// gets its picture, an alert shows the hidden window, a long message wraps,
// and the stay-on-top hint follows the settings after the settings window.
#include "views/DialogEvents.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "KivraneContainer.h"
#include "../MainWindowFixture.h"
#include "QtTestSupport.h"
#include "session/settingsRecord.h"

namespace {

// Drives the event window in two ways: the last test reaches it through the fixture's main window
// and the shared settings record, the others build a DialogEvents of their own and feed it with
// addEvent. A row is read back as texts through row() (level, subject, message) and as widgets
// through rowWidgets() (icon at 0, message at 2). The grid is checked apart from these, because
// one event takes two grid rows.
class EventList : public kivtest::MainWindowTest {};

TEST_F(EventList, RowsGrowAtTheBottomAndEachLevelHasItsPicture) {
    DialogEvents events;
    const struct {
        int level;
        const char *text;
        const char *icon;
    } cases[] = {
        {0, "None", "event_info"},   {1, "Info", "event_info"},   {2, "Warning", "event_warn"},
        {3, "Error", "event_error"}, {4, "Alert", "event_alert"}, {7, "??", "event_info"},
    };
    for (const auto &c : cases)
        events.addEvent(c.level, QStringLiteral("subject %1").arg(c.level), QStringLiteral("message"));
    ASSERT_EQ(events.rowCount(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(cases[i].level);
        EXPECT_EQ(DialogEvents::levelIconPath(cases[i].level),
                  QStringLiteral(":/icons/resources/%1.png").arg(cases[i].icon));
        EXPECT_EQ(events.row(i)[0], QString::fromLatin1(cases[i].text));
        EXPECT_EQ(events.row(i)[1], QStringLiteral("subject %1").arg(cases[i].level));
        // Two grid rows per event: the icon and texts, then the separator across both columns.
        QLayoutItem *iconBox = events.eventGrid()->itemAtPosition(2 * i, 0);
        ASSERT_NE(iconBox, nullptr);
        // The icon's cell holds a nested layout, not the label itself, so the label is reached
        // through that layout's first item.
        EXPECT_EQ(iconBox->layout()->itemAt(0)->widget(), events.rowWidgets(i)[0]);
        EXPECT_EQ(events.rowWidgets(i)[0]->size(), QSize(64, 64));
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        // QGridLayout tells a span only by item index, hence the detour from position to index and
        // back. For i = 2 the icon is in grid row 4 and its separator in row 5.
        const int separator = events.eventGrid()->indexOf(events.eventGrid()->itemAtPosition(2 * i + 1, 0));
        events.eventGrid()->getItemPosition(separator, &row, &column, &rowSpan, &columnSpan);
        EXPECT_EQ(columnSpan, 2);
    }
    // An index past the last row gives an empty list.
    EXPECT_TRUE(events.row(6).isEmpty());
}

TEST_F(EventList, OnlyAnAlertShowsTheHiddenWindowAndEveryRowIsThere) {
    DialogEvents events;
    for (int level : {0, 1, 2, 3}) {
        events.addEvent(level, QStringLiteral("quiet"), QString());
        EXPECT_FALSE(events.isVisible()) << level;
    }
    events.addEvent(4, QStringLiteral("Credits"), QStringLiteral("None left"));
    EXPECT_TRUE(events.isVisible());
    // The four quiet events and the alert: rows added while the window was hidden are kept.
    EXPECT_EQ(events.rowCount(), 5);
    EXPECT_EQ(events.row(4), (QStringList{"Alert", "Credits", "None left"}));
}

TEST_F(EventList, AfterClearAllEventsTheNextEventIsTheOnlyRowAtTheTop) {
    DialogEvents events;
    for (int i = 0; i < 3; ++i)
        events.addEvent(1, QStringLiteral("old %1").arg(i), QString());
    // QPointer turns null when its widget is destroyed. No event loop runs between the click and
    // the check, so the widgets must be deleted during the click; a deferred deletion would fail
    // here.
    QPointer<QWidget> oldIcon = events.rowWidgets(0)[0];
    events.findChild<QPushButton *>(QStringLiteral("pushButtonClear"))->click();
    EXPECT_EQ(events.rowCount(), 0);
    EXPECT_EQ(events.eventGrid()->count(), 0);
    EXPECT_TRUE(oldIcon.isNull()); // the widgets went with the rows
    events.addEvent(2, QStringLiteral("new"), QStringLiteral("after"));
    EXPECT_EQ(events.rowCount(), 1);
    EXPECT_EQ(events.row(0), (QStringList{"Warning", "new", "after"}));
    // The new event has to start at grid row 0 again. QGridLayout does not shrink its row count
    // when items leave, so placing by that count would put the event lower down.
    EXPECT_NE(events.eventGrid()->itemAtPosition(0, 1), nullptr);
}

TEST_F(EventList, ALongMessageWrapsWithinItsLabel) {
    DialogEvents events;
    // Seven letters, a space, then 392 letters without a break: the second word is far wider than
    // the label, yet the width limits below must hold.
    events.addEvent(1, QStringLiteral("Long"),
                    QString(400, QLatin1Char('w')).replace(7, 1, QStringLiteral(" ")));
    auto *message = static_cast<QLabel *>(events.rowWidgets(0)[2]);
    EXPECT_TRUE(message->wordWrap());
    EXPECT_EQ(message->minimumWidth(), 375);
    EXPECT_EQ(events.maximumWidth(), 500);

    // A message of many lines shows whole: as tall as it wraps to at its width.
    QStringList sentences;
    for (int i = 0; i < 24; ++i)
        sentences << QStringLiteral("Slice %1 of the job failed on the node and was queued again.").arg(i);
    events.addEvent(3, QStringLiteral("Many lines"), sentences.join(QLatin1Char(' ')));
    // Only a shown window whose events were processed has its final layout; before that, width()
    // and height() would not be the wrapped sizes.
    events.show();
    QCoreApplication::processEvents();
    auto *many = static_cast<QLabel *>(events.rowWidgets(1)[2]);
    EXPECT_GE(many->width(), 375);
    EXPECT_GE(many->height(), many->heightForWidth(many->width()));
}

TEST_F(EventList, StayOnTopFollowsTheSettingsAfterTheSettingsWindow) {
    makeWindow();
    ASSERT_NE(settingsContainer, nullptr);
    // Bit 0x4 is the event list's stay-on-top switch. It is set before the window is first shown,
    // so the first check covers the hint the window starts with.
    kivContainerSet(settingsContainer, KRV_SETTINGS_FLAGS, 0x4);
    window_->showEventList();
    DialogEvents *events = window_->eventsWindow();
    ASSERT_NE(events, nullptr);
    EXPECT_TRUE(events->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(events->windowFlags() & Qt::FramelessWindowHint);

    kivContainerSet(settingsContainer, KRV_SETTINGS_FLAGS, 0x8); // another window's bit
    // The answer is prepared first because showSettings() runs the dialog modally. It rejects the
    // dialog, so the hint must be refreshed even when the settings window is cancelled.
    kivtest::answerModalDialog([](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); });
    window_->showSettings();
    EXPECT_FALSE(events->windowFlags() & Qt::WindowStaysOnTopHint);
    // Qt hides a widget when its window flags change, so a visible list has to be shown again
    // afterwards.
    EXPECT_TRUE(events->isVisible());
    EXPECT_TRUE(window_->farmJobQueueWindow() == nullptr ||
                (window_->farmJobQueueWindow()->windowFlags() & Qt::WindowStaysOnTopHint));

    kivContainerSet(settingsContainer, KRV_SETTINGS_FLAGS, 0x4);
    events->applyStayOnTop();
    EXPECT_TRUE(events->windowFlags() & Qt::WindowStaysOnTopHint);
    // The settings record is shared, so the bits set here are cleared again.
    kivContainerSet(settingsContainer, KRV_SETTINGS_FLAGS, 0);
}

} // namespace
