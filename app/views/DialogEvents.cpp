/*
 * Builds the event list window and keeps its rows in step across three members. Each event adds a
 * content row and a separator row to the grid, moves row_ on by two and appends four widgets to
 * rowWidgets_, from which the row accessors find an event again by its index. Clearing empties the
 * grid, the widget list and the counter together, so the next event starts at the top. The
 * window's place is saved and restored under its object name.
 */
#include "views/DialogEvents.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "korvalin.h"
#include "session/settingsRecord.h"
#include "uiTranslatePass.h"
#include "common/appWindowParts.h"
#include "common/appWindowGeometry.h"
#include "common/appTexts.h"

namespace {

constexpr uint32_t kStayOnTopEvents = 0x4;

} // namespace

DialogEvents::DialogEvents(QWidget *parent) : FramelessWindow<QDialog>(parent) {
    setObjectName(QStringLiteral("DialogEvents"));
    setWindowTitle(QStringLiteral("Event List"));
    resize(500, 290);
    setMinimumSize(500, 0);
    setMaximumSize(500, QWIDGETSIZE_MAX);
    setSizeGripEnabled(true);
    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    const TitleRow title = addTitleRow(this, outer);
    title.layout->setObjectName(QStringLiteral("horizontalLayout_2"));
    labelLogo_ = title.logo;
    labelTitle_ = title.title;
    labelTitle_->setText(QStringLiteral("Event List"));
    minimize_ = title.button;
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scrollArea"));
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    outer->addWidget(sunkenLine(this));
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    auto *clear = new QPushButton(QStringLiteral("Clear All Events"), this);
    clear->setObjectName(QStringLiteral("pushButtonClear"));
    buttons->addWidget(clear);
    buttons->addStretch();
    outer->addLayout(buttons);

    setWindowFlags(Qt::Tool);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setStyleSheet(loadStyleSheet());
    // Must follow setWindowFlags, which replaces the whole set of flags and would wipe out the
    // stay-on-top hint.
    applyStayOnTop();
    buildTitleBar(2, 0, labelLogo_, QStringLiteral("%1: Event List").arg(loginTitleText()), labelTitle_,
                  minimize_, this);

    scroll->setVisible(true);
    scroll->setStyleSheet(QStringLiteral("background-color:rgb(56,56,56);"));
    auto *content = new QWidget;
    grid_ = new QGridLayout(content);
    // Keeps a short list packed at the top instead of spread over the height of the scroll area.
    grid_->setAlignment(Qt::AlignTop);
    grid_->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(content);
    clear->setStyleSheet(QStringLiteral(
        "QPushButton {background: rgb(88,88,88);background-color: rgb(88,88,88);border-radius: "
        "3px;}QPushButton:hover {background-color: rgb(114,152,221);}QPushButton:focus {background-color: "
        "rgb(84,122,191);}"));
    // Wires on_pushButtonClear_clicked by the button's object name, so the button must exist and
    // be named by now. Renaming either the button or the slot breaks the link without a build
    // error.
    QMetaObject::connectSlotsByName(this);
    translateDialog(this);
    restoreWindowGeometry(objectName(), this);
}

QString DialogEvents::levelIconPath(int level) {
    // A level other than 2, 3 or 4, known or not, gets the information picture.
    switch (level) {
    case 2:
        return QStringLiteral(":/icons/resources/event_warn.png");
    case 3:
        return QStringLiteral(":/icons/resources/event_error.png");
    case 4:
        return QStringLiteral(":/icons/resources/event_alert.png");
    default:
        return QStringLiteral(":/icons/resources/event_info.png");
    }
}

// Fills two grid rows per event: the first event takes rows 0 and 1, the second rows 2 and 3. The
// widgets are made without a parent; adding their layouts to the grid gives them to the scroll
// area's content widget.
void DialogEvents::addEvent(int level, const QString &subject, const QString &message) {
    auto *icon = new QLabel;
    icon->setFixedSize(64, 64);
    icon->setMaximumWidth(64);
    icon->setScaledContents(true);
    icon->setPixmap(QPixmap(levelIconPath(level)));
    // Kept on the icon because row() reads the level back from here; the picture alone could not
    // tell it.
    icon->setProperty("level", level);
    if (level == 4) show(); // not raised: an alert must not take the focus
    auto *iconBox = new QHBoxLayout;
    iconBox->setAlignment(Qt::AlignTop);
    iconBox->addWidget(icon);
    grid_->addLayout(iconBox, row_, 0);

    auto *subjectLabel = new QLabel(subject);
    subjectLabel->setStyleSheet(QStringLiteral("QLabel {font-weight:bold;}"));
    auto *messageLabel = new QLabel(message);
    messageLabel->setAlignment(Qt::AlignLeft);
    messageLabel->setWordWrap(true);
    messageLabel->setMinimumWidth(375);
    messageLabel->setStyleSheet(QStringLiteral("QLabel {color:rgb(164,164,164);}"));
    // The scroll area's rows get no more than their least height: the
    // message keeps room for every line it wraps to at its least width.
    messageLabel->setMinimumHeight(messageLabel->heightForWidth(375));
    // The message takes the column's width and as many lines as it wraps to.
    auto *textBox = new QVBoxLayout;
    textBox->addWidget(subjectLabel, 0, Qt::AlignLeft);
    textBox->addWidget(messageLabel);
    grid_->addLayout(textBox, row_++, 1);
    grid_->setColumnStretch(1, 1);

    auto *separator = new QFrame;
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setStyleSheet(QStringLiteral("QFrame {background-color:rgb(50,50,50);}"));
    auto *separatorBox = new QHBoxLayout;
    separatorBox->addWidget(separator);
    grid_->addLayout(separatorBox, row_++, 0, 1, 2);

    // The order and the count of four are fixed: rowCount(), row() and rowWidgets() all compute
    // with index * 4, so a further widget per event means changing each of them.
    rowWidgets_ << icon << subjectLabel << messageLabel << separator;
}

QStringList DialogEvents::row(int index) const {
    if (index < 0 || index >= rowCount()) return {};
    // Only offsets 1 and 2, subject and message, may be asked for, as the cast needs a QLabel and
    // offset 3 is the separator frame. For event 2 the subject is widget 2 * 4 + 1 = 9.
    auto text = [this, index](int at) { return static_cast<QLabel *>(rowWidgets_[index * 4 + at])->text(); };
    return {QString::fromLatin1(krvAlertLevelText(rowWidgets_[index * 4]->property("level").toInt())),
            text(1), text(2)};
}

void DialogEvents::applyStayOnTop() {
    applyStayOnTopSetting(this, kStayOnTopEvents);
}

void DialogEvents::on_pushButtonClear_clicked() {
    // Deleting a layout item leaves its widgets alive under the content widget, so they are
    // deleted separately below. takeAt(0) returns null once the grid is empty, which ends the
    // loop.
    while (QLayoutItem *item = grid_->takeAt(0))
        delete item;
    qDeleteAll(rowWidgets_);
    rowWidgets_.clear();
    // Starts the grid rows from the top again, in step with the emptied widget list.
    row_ = 0;
}

void DialogEvents::on_pushButtonMinimize_clicked() {
    saveWindowGeometry(objectName(), this);
    // Hidden, not destroyed: the rows stay, and addEvent() can go on appending to them.
    hide();
}
