/*
 * Builds three dialogs in code: a message box for alerts and questions, a notice that fades in and
 * out in the lower right corner, and a login notice filled from a record. The message box is run
 * by its static helpers, which block until it closes. Each notice drives itself with two timers:
 * one steps the opacity, the other starts the fade-out. Notices share a counter that places a new
 * one above those already open, so each must give its place back exactly once.
 */
#include "appMessageBox.h"

#include <QCheckBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "KivraneContainer.h"
#include "KivraneRegistry.h"
#include "appClock.h"
#include "vantorelUtils.h"

namespace {

const char kButtonStyle[] =
    "QPushButton {background: rgb(88,88,88);background-color: rgb(88,88,88);border-radius: 3px;}"
    "QPushButton:hover {background-color: rgb(114,152,221);}"
    "QPushButton:focus {background-color: rgb(84,122,191);}";

// Notices constructed and not yet faded out or destroyed; the next notice's position is computed
// from it.
int openNotices = 0;

QString textOf(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    // A null record and a field without a string both give empty text, so the login notice can be
    // built without a record.
    const char *text = record ? KIV_CONTAINER_GET_STR(record, oid) : nullptr;
    return QString::fromUtf8(text ? text : "");
}

} // namespace

// ---- DialogMessageBox -------------------------------------------------------

DialogMessageBox::DialogMessageBox(int mode, const QString &title, const QString &message, QWidget *parent)
    : QDialog(parent), mode_(mode) {
    setObjectName(QStringLiteral("DialogMessageBox"));
    setFixedSize(470, 160);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setStyleSheet(QStringLiteral("QDialog {border: 2px solid rgb(90,90,90);} QWidget "
                                 "{background-color:rgb(42,42,42);border-radius: 10px;}"));

    labelIcon_ = new QLabel(this);
    labelIcon_->setObjectName(QStringLiteral("labelIcon"));
    labelIcon_->setFixedSize(75, 75);
    labelTitle_ = new QLabel(title, this);
    labelTitle_->setObjectName(QStringLiteral("labelTitle"));
    labelTitle_->setStyleSheet(QStringLiteral("QLabel {font-weight:bold;color:rgb(255,255,255);}"));
    labelMessage_ = new QLabel(message, this);
    labelMessage_->setObjectName(QStringLiteral("labelMessage"));
    labelMessage_->setStyleSheet(QStringLiteral("QLabel {color:rgb(164,164,164);}"));
    labelMessage_->setWordWrap(true);
    labelMessage_->setVisible(!message.isEmpty());

    pushButton_ = new QPushButton(QStringLiteral("Save"), this);
    pushButton_->setObjectName(QStringLiteral("pushButton"));
    pushButton2_ = new QPushButton(QStringLiteral("Don't Save"), this);
    pushButton2_->setObjectName(QStringLiteral("pushButton2"));
    pushButton3_ = new QPushButton(QStringLiteral("Cancel"), this);
    pushButton3_->setObjectName(QStringLiteral("pushButton3"));

    auto *texts = new QVBoxLayout;
    texts->addWidget(labelTitle_);
    texts->addWidget(labelMessage_);
    texts->addStretch();
    auto *top = new QHBoxLayout;
    top->addWidget(labelIcon_, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton *button : {pushButton_, pushButton2_, pushButton3_}) {
        button->setStyleSheet(QString::fromLatin1(kButtonStyle));
        button->installEventFilter(this);
        buttons->addWidget(button);
    }
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);

    const bool question = mode == Question;
    const QImage icon(question ? QStringLiteral(":/icons/resources/event_info.png")
                               : QStringLiteral(":/icons/resources/event_alert.png"));
    // Without the image the label stays empty but keeps its 75 pixels, so the texts do not shift.
    if (!icon.isNull())
        labelIcon_->setPixmap(QPixmap::fromImage(icon.scaledToWidth(75, Qt::SmoothTransformation)));
    // These texts replace the ones given above. A question shows Yes and No; any other mode shows
    // OK alone.
    pushButton_->setText(QStringLiteral("Yes"));
    pushButton_->setVisible(question);
    pushButton2_->setText(QStringLiteral("OK"));
    pushButton2_->setVisible(!question);
    pushButton3_->setText(QStringLiteral("No"));
    pushButton3_->setVisible(question);
    connect(pushButton3_, &QPushButton::clicked, this, &QDialog::reject);
    // Needs the children and their object names in place: it ties on_pushButton_clicked and
    // on_pushButton2_clicked to the buttons of those names. The third button has no such slot here
    // and is connected by hand above.
    QMetaObject::connectSlotsByName(this);
}

bool DialogMessageBox::eventFilter(QObject *watched, QEvent *event) {
    // Returning true ends the event here, so the buttons never see mouse moves; other events go on
    // to QDialog.
    if (event->type() == QEvent::MouseMove && qobject_cast<QPushButton *>(watched)) return true;
    return QDialog::eventFilter(watched, event);
}

void DialogMessageBox::on_pushButton_clicked() {
    // Yes alone changes answer_. The No button goes through reject and leaves the initial value.
    if (mode_ == Question) answer_ = 1;
    done(1);
}

void DialogMessageBox::on_pushButton2_clicked() {
    done(1);
}

void DialogMessageBox::alert(const QString &title, const QString &message, QWidget *parent) {
    DialogMessageBox box(Alert, title, message, parent);
    box.exec();
}

int DialogMessageBox::question(const QString &title, const QString &message, QWidget *parent) {
    DialogMessageBox box(Question, title, message, parent);
    // Runs its own event loop and returns after the box closes; the box is still alive on the
    // stack when its answer is read.
    box.exec();
    return box.answer();
}

// ---- DialogNotify -----------------------------------------------------------

DialogNotify::DialogNotify(const QString &title, const QString &message, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogNotify"));
    setFixedSize(540, 100);
    setWindowTitle(QStringLiteral("Lower Right Corner Dialog"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setStyleSheet(QStringLiteral("background-color:rgb(15,15,15);"));

    auto *labelImage = new QLabel(this);
    labelImage->setObjectName(QStringLiteral("labelImage"));
    labelImage->setGeometry(10, 0, 100, 100);
    labelImage->setPixmap(QPixmap(QStringLiteral(":/icons/resources/unreal.png")));
    labelImage->setScaledContents(true);
    auto *labelTitle = new QLabel(title, this);
    labelTitle->setObjectName(QStringLiteral("labelTitle"));
    labelTitle->setGeometry(140, 10, 301, 24);
    labelTitle->setStyleSheet(QStringLiteral("QLabel {font-family:Arial;font-weight:bold;font-size:18px;"
                                             "background-color: rgb(15,15,15); color: rgb(255,255,255);}"));
    auto *labelMessage = new QLabel(message, this);
    labelMessage->setObjectName(QStringLiteral("labelMessage"));
    labelMessage->setGeometry(140, 40, 391, 50);
    labelMessage->setWordWrap(true);
    labelMessage->setStyleSheet(QStringLiteral("QLabel {font-family:Arial;font-weight:normal;font-size:13px;"
                                               "background-color: rgb(15,15,15);color: rgb(192,192,192);}"));
    pushButtonClose_ = new QPushButton(this);
    pushButtonClose_->setObjectName(QStringLiteral("pushButtonClose"));
    pushButtonClose_->setFixedSize(30, 30);
    pushButtonClose_->setIcon(QIcon(QStringLiteral(":/icons/resources/close_icon_alpha.png")));

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Counts the notices open before this one, since the counter is raised at the end of the
    // constructor. On a 1920 x 1080 screen the first 540 x 100 notice lands at (1355, 950) and the
    // next at (1355, 840), 110 pixels higher.
    move(screen.width() - width() - 25, screen.height() - height() - (height() + 10) * openNotices - 30);
    pushButtonClose_->move(width() - pushButtonClose_->width() - 15,
                           height() - pushButtonClose_->height() - 70);

    fadeTimer_ = new ClockTimer(this);
    closeTimer_ = new ClockTimer(this);
    closeTimer_->setSingleShot(true);
    connect(fadeTimer_, &ClockTimer::timeout, this, &DialogNotify::UpdateView);
    // The timer runs the same slot as a click on the close button, so both ways out fade alike.
    connect(closeTimer_, &ClockTimer::timeout, this, &DialogNotify::on_pushButtonClose_clicked);
    QMetaObject::connectSlotsByName(this);
    setWindowOpacity(0);
    fadeTimer_->start(100);
    UpdateView();
    ++openNotices;
}

DialogNotify::~DialogNotify() {
    // Covers a notice destroyed before its fade-out ended; after a full fade-out counted_ is
    // already false.
    if (counted_) --openNotices;
}

int DialogNotify::openCount() {
    return openNotices;
}

void DialogNotify::UpdateView() {
    if (fadingIn_) {
        // From 0 the steps are 0.2, 0.4, 0.6, 0.8 and 1. The small margin in the test absorbs
        // rounding, which could otherwise cost an extra tick.
        opacity_ += 0.2;
        if (opacity_ >= 1 - 1e-9) {
            opacity_ = 1;
            fadeTimer_->stop();
            // The five seconds start when the notice is fully visible, not when it is created.
            closeTimer_->start(5000);
        }
    } else {
        // Fading out from 1 takes four steps. From 0.6, when closed early, it goes to 0.35, 0.1
        // and then below zero, which is set to 0.
        opacity_ -= 0.25;
        if (opacity_ <= 1e-9) {
            opacity_ = 0;
            fadeTimer_->stop();
            // The place is freed when the fade ends, without waiting for destruction; clearing
            // counted_ keeps the destructor from freeing it twice.
            if (counted_) {
                counted_ = false;
                --openNotices;
            }
            close();
        }
    }
    setWindowOpacity(opacity_);
}

void DialogNotify::on_pushButtonClose_clicked() {
    // Turns the fade around from the present opacity, even in the middle of fading in. The fade
    // timer has to be started again because it stops at full opacity.
    fadingIn_ = false;
    fadeTimer_->start(100);
    closeTimer_->stop();
}

// ---- DialogLoginUserNotify --------------------------------------------------

DialogLoginUserNotify::DialogLoginUserNotify(KIV_CONTAINER *notice, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogLoginUserNotify"));
    setWindowFlags(Qt::Tool);
    setFixedWidth(600);
    setWindowTitle(textOf(notice, 0x70000));
    auto *labelMessage = new QLabel(textOf(notice, 0x70001), this);
    labelMessage->setObjectName(QStringLiteral("labelMessage"));
    labelMessage->setMaximumHeight(40);
    auto *labelDesc = new QLabel(textOf(notice, 0x70002), this);
    labelDesc->setObjectName(QStringLiteral("labelDesc"));
    labelDesc->setFixedHeight(100);
    labelDesc->setWordWrap(true);
    lineEditLink_ = new QLineEdit(this);
    lineEditLink_->setObjectName(QStringLiteral("lineEditLink"));
    lineEditLink_->setFixedWidth(400);
    pushButtonLink_ = new QPushButton(QStringLiteral("Open"), this);
    pushButtonLink_->setObjectName(QStringLiteral("pushButtonLink"));
    plainTextEdit_ = new QPlainTextEdit(this);
    plainTextEdit_->setObjectName(QStringLiteral("plainTextEdit"));
    checkBoxDontShow_ = new QCheckBox(QStringLiteral("Don't show me this again      "), this);
    checkBoxDontShow_->setObjectName(QStringLiteral("checkBoxDontShow"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("pushButton"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *link = new QHBoxLayout;
    link->addWidget(lineEditLink_);
    link->addWidget(pushButtonLink_);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(checkBoxDontShow_);
    bottom->addStretch();
    bottom->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(labelMessage);
    layout->addWidget(labelDesc);
    layout->addLayout(link);
    layout->addWidget(plainTextEdit_);
    layout->addLayout(bottom);

    crc_ = notice ? KIV_CONTAINER_GET_UINT(notice, 0x10005) : 0;
    const QString text = textOf(notice, 0x70003);
    const bool linkNotice = notice && KIV_CONTAINER_GET_UINT(notice, 0x10004) == 1;
    // A 1 in field 0x10004 shows the text as an address with its Open button; any other value, or
    // no record, shows it in the plain text field instead.
    if (linkNotice) {
        lineEditLink_->setText(text);
        plainTextEdit_->hide();
    } else {
        lineEditLink_->hide();
        pushButtonLink_->hide();
        plainTextEdit_->setPlainText(text);
    }
    QMetaObject::connectSlotsByName(this);
    // Run after the unused widgets are hidden, so the height fits what is left; the width stays
    // fixed at 600.
    adjustSize();
}

DialogLoginUserNotify::~DialogLoginUserNotify() {
    // Saved however the dialog was closed, Cancel included. The check box is a child widget, which
    // Qt deletes only after this body has run.
    if (checkBoxDontShow_->isChecked()) kivRegistrySetValue(programRegistryKey(), "loginUserNotifyCrc", crc_);
}

void DialogLoginUserNotify::on_pushButtonLink_clicked() {
    openFarmAddress(lineEditLink_->text());
}
