/*
 * Shows message boxes, corner notices and the login notice on top of generated forms, and builds
 * the texts of status and disk space warnings. A box is used in one of two ways: the exec forms
 * wait in a nested event loop, while the open forms return at once and report through a callback
 * when QDialog::finished arrives. Boxes opened the second way live on the heap and delete
 * themselves after closing, so callers must not delete them. showStatusMessage and
 * checkScratchFreeSpace use the open form, so their callers go on while the box is visible.
 */
#include "common/appMessageBox.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <memory>
#include <utility>

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneRegistry.h"
#include "KivraneSystem.h"
#include "KorvalinFields.h"
#include "korvalin.h"
#include "common/appDesktop.h"
#include "session/appRegistry.h"
#include "session/settingsRecord.h"
#include "cloudApiUtil.h"
#include "uiClock.h"
#include "ui_DialogLoginUserNotify.h"
#include "ui_DialogMessageBox.h"
#include "ui_DialogNotify.h"
#include "uiRecordText.h"

namespace {

const char kButtonStyle[] =
    "QPushButton {background: rgb(88,88,88);background-color: rgb(88,88,88);border-radius: 3px;}"
    "QPushButton:hover {background-color: rgb(114,152,221);}"
    "QPushButton:focus {background-color: rgb(84,122,191);}";

// Raised at the end of each notice's constructor and lowered once per notice, either when its
// fade-out ends or in its destructor.
int openNotices = 0;

} // namespace

// ---- DialogMessageBox -------------------------------------------------------

DialogMessageBox::DialogMessageBox(int mode, const QString &title, const QString &message, QWidget *parent)
    : QDialog(parent), ui_(new Ui::DialogMessageBox), mode_(mode) {
    // Has to come first: it creates the widgets used below and connects the slots named after
    // them.
    ui_->setupUi(this);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setStyleSheet(QStringLiteral("QDialog {border: 2px solid rgb(90,90,90);} QWidget "
                                 "{background-color:rgb(42,42,42);border-radius: 10px;}"));
    ui_->labelTitle->setStyleSheet(QStringLiteral("QLabel {font-weight:bold;color:rgb(255,255,255);}"));
    ui_->labelMessage->setStyleSheet(QStringLiteral("QLabel {color:rgb(164,164,164);}"));
    ui_->labelTitle->setText(title);
    ui_->labelMessage->setText(message);
    ui_->labelMessage->setVisible(!message.isEmpty());
    for (QPushButton *button : {ui_->pushButton, ui_->pushButton2, ui_->pushButton3}) {
        button->setStyleSheet(QString::fromLatin1(kButtonStyle));
        button->installEventFilter(this);
    }

    const bool question = mode == Question;
    const QImage icon(question ? QStringLiteral(":/icons/resources/event_info.png")
                               : QStringLiteral(":/icons/resources/event_alert.png"));
    if (!icon.isNull())
        ui_->labelIcon->setPixmap(QPixmap::fromImage(icon.scaledToWidth(75, Qt::SmoothTransformation)));
    ui_->pushButton->setText(QStringLiteral("Yes"));
    ui_->pushButton->setVisible(question);
    ui_->pushButton2->setText(QStringLiteral("OK"));
    ui_->pushButton2->setVisible(!question);
    ui_->pushButton3->setText(QStringLiteral("No"));
    ui_->pushButton3->setVisible(question);
    // The box keeps its width; a long title or message wraps and the box
    // grows downwards until the whole text shows.
    setMaximumHeight(QWIDGETSIZE_MAX);
    // Comes after the texts and visibility are set, because the height depends on them. With a
    // minimum of 160, for example, a text needing 240 gives 240 and one needing 120 gives 160.
    resize(width(), qMax(minimumHeight(), layout()->totalHeightForWidth(width())));
}

DialogMessageBox::~DialogMessageBox() {
    // Frees the struct of widget pointers; the widgets are children of the dialog and go with it.
    delete ui_;
}

bool DialogMessageBox::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseMove && qobject_cast<QPushButton *>(watched)) return true;
    return QDialog::eventFilter(watched, event);
}

void DialogMessageBox::on_pushButton_clicked() {
    // Yes alone sets 1. An alert's OK also ends with done(1), so the dialog's result code cannot
    // tell the two apart; the helpers read answer() instead.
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
    box.exec();
    return box.answer();
}

DialogMessageBox *DialogMessageBox::openAlert(const QString &title, const QString &message, QWidget *parent,
                                              std::function<void()> closed) {
    auto *box = new DialogMessageBox(Alert, title, message, parent);
    // The box is also the receiver, so the connection dies with it if its parent deletes it first.
    // deleteLater waits for the event loop, which keeps the box usable while its own signal is
    // still being handled.
    connect(box, &QDialog::finished, box, [box, closed = std::move(closed)] {
        box->deleteLater();
        if (closed) closed();
    });
    box->open();
    return box;
}

DialogMessageBox *DialogMessageBox::openQuestion(const QString &title, const QString &message,
                                                 QWidget *parent, std::function<void(bool yes)> answered) {
    auto *box = new DialogMessageBox(Question, title, message, parent);
    connect(box, &QDialog::finished, box, [box, answered = std::move(answered)] {
        box->deleteLater();
        // The answer may still be read after deleteLater, since deletion is only queued. Anything
        // but Yes reports false.
        if (answered) answered(box->answer() == 1);
    });
    box->open();
    return box;
}

void DialogMessageBox::openAlertsInTurn(QList<QPair<QString, QString>> alerts, QWidget *parent,
                                        std::function<void()> closed) {
    // The end of the chain; a list that is empty from the start calls closed at once, before this
    // returns.
    if (alerts.isEmpty()) {
        if (closed) closed();
        return;
    }
    const QPair<QString, QString> first = alerts.takeFirst();
    // Each box carries the rest of the list in its callback. For alerts A and B, A opens holding
    // B; closing A opens B holding an empty list; closing B calls closed. The lambda is mutable so
    // that the rest can be moved on.
    openAlert(first.first, first.second, parent, [alerts, parent, closed]() mutable {
        openAlertsInTurn(std::move(alerts), parent, std::move(closed));
    });
}

// ---- The standard information box -------------------------------------------

namespace {

QMessageBox *informationBox(QWidget *parent, const QString &title, const QString &text,
                            QMessageBox::StandardButtons buttons) {
    auto *box = new QMessageBox(QMessageBox::Information, title, text, buttons, parent);
    // The default button Qt's own information() chooses: the first that accepts.
    for (QAbstractButton *button : box->buttons()) {
        // Ok has this role but Yes does not, so a Yes and No box gets no default button here.
        if (box->buttonRole(button) == QMessageBox::AcceptRole) {
            box->setDefaultButton(static_cast<QPushButton *>(button));
            break;
        }
    }
    return box;
}

// The button pressed; for a box closed without one (its window closed) the
// button Escape stands for, as Qt's own information() answers: Cancel or No,
// or the only button there is.
QMessageBox::StandardButton answerOf(QMessageBox *box) {
    if (QAbstractButton *clicked = box->clickedButton()) return box->standardButton(clicked);
    const QList<QAbstractButton *> buttons = box->buttons();
    // Roles are the outer loop, so a reject button wins over a No button wherever it stands: Yes,
    // No and Cancel give Cancel, while Yes and No give No.
    for (QMessageBox::ButtonRole role : {QMessageBox::RejectRole, QMessageBox::NoRole})
        for (QAbstractButton *button : buttons)
            if (box->buttonRole(button) == role) return box->standardButton(button);
    // A lone Ok gives Ok; several buttons with neither role give NoButton.
    return buttons.size() == 1 ? box->standardButton(buttons.first()) : QMessageBox::NoButton;
}

} // namespace

QMessageBox *openInformationBox(QWidget *parent, const QString &title, const QString &text,
                                QMessageBox::StandardButtons buttons,
                                std::function<void(QMessageBox::StandardButton answer)> answered) {
    QMessageBox *box = informationBox(parent, title, text, buttons);
    QObject::connect(box, &QDialog::finished, box, [box, answered = std::move(answered)] {
        box->deleteLater();
        if (answered) answered(answerOf(box));
    });
    box->open();
    return box;
}

void openDialog(QDialog *dialog, std::function<void(int result)> finished) {
    // Takes over the dialog, which must therefore be on the heap and not be deleted by the caller.
    // The result code is passed on unchanged.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, finished = std::move(finished)](int result) {
                         dialog->deleteLater();
                         if (finished) finished(result);
                     });
    dialog->open();
}

QMessageBox::StandardButton execInformationBox(QWidget *parent, const QString &title, const QString &text,
                                               QMessageBox::StandardButtons buttons) {
    std::unique_ptr<QMessageBox> box(informationBox(parent, title, text, buttons));
    box->exec();
    return answerOf(box.get());
}

// ---- DialogNotify -----------------------------------------------------------

DialogNotify::DialogNotify(const QString &title, const QString &message, QWidget *parent)
    : QDialog(parent), ui_(new Ui::DialogNotify) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setStyleSheet(QStringLiteral("background-color:rgb(15,15,15);"));
    ui_->labelTitle->setStyleSheet(
        QStringLiteral("QLabel {font-family:Arial;font-weight:bold;font-size:18px;"
                       "background-color: rgb(15,15,15); color: rgb(255,255,255);}"));
    ui_->labelMessage->setStyleSheet(
        QStringLiteral("QLabel {font-family:Arial;font-weight:normal;font-size:13px;"
                       "background-color: rgb(15,15,15);color: rgb(192,192,192);}"));
    ui_->labelTitle->setText(title);
    ui_->labelMessage->setText(message);

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The counter does not yet include this notice. On a screen 1080 high, notices 100 high are
    // placed at 950, 840 and 730 with none, one and two already open.
    move(screen.width() - width() - 25, screen.height() - height() - (height() + 10) * openNotices - 30);
    QPushButton *close = ui_->pushButtonClose;
    close->move(width() - close->width() - 15, height() - close->height() - 70);

    fadeTimer_ = new ClockTimer(this);
    closeTimer_ = new ClockTimer(this);
    closeTimer_->setSingleShot(true);
    connect(fadeTimer_, &ClockTimer::timeout, this, &DialogNotify::UpdateView);
    connect(closeTimer_, &ClockTimer::timeout, this, &DialogNotify::on_pushButtonClose_clicked);
    setWindowOpacity(0);
    fadeTimer_->start(100);
    UpdateView();
    ++openNotices;
}

DialogNotify::~DialogNotify() {
    if (counted_) --openNotices;
    delete ui_;
}

int DialogNotify::openCount() {
    return openNotices;
}

void DialogNotify::UpdateView() {
    if (fadingIn_) {
        opacity_ += 0.2;
        // The margin of 1e-9 makes up for rounding in the repeated sums, so the fifth step from 0
        // counts as 1. The five second display starts only then.
        if (opacity_ >= 1 - 1e-9) {
            opacity_ = 1;
            fadeTimer_->stop();
            closeTimer_->start(5000);
        }
    } else {
        opacity_ -= 0.25;
        if (opacity_ <= 1e-9) {
            opacity_ = 0;
            fadeTimer_->stop();
            // Gives the place back now, even if the object lives on after close, and at most once.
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
    // Reached by a click or by the close timer. A click during the fade-in reverses it from the
    // opacity reached, and stopping the close timer prevents a second call from it.
    fadingIn_ = false;
    fadeTimer_->start(100);
    closeTimer_->stop();
}

// ---- DialogLoginUserNotify --------------------------------------------------

DialogLoginUserNotify::DialogLoginUserNotify(KIV_CONTAINER *notice, QWidget *parent)
    : QDialog(parent), ui_(new Ui::DialogLoginUserNotify) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Tool);
    setWindowTitle(recordText(notice, KRV_LOGIN_NOTICE_TITLE));
    ui_->labelMessage->setText(recordText(notice, KRV_LOGIN_NOTICE_MESSAGE));
    ui_->labelDesc->setText(recordText(notice, KRV_LOGIN_NOTICE_DESCRIPTION));
    crc_ = notice ? KIV_CONTAINER_GET_UINT(notice, KRV_LOGIN_NOTICE_CRC) : 0;
    const QString text = recordText(notice, KRV_LOGIN_NOTICE_TEXT);
    // Kind 1 shows the text as a link with its button; any other kind, or a null notice, shows it
    // as plain text.
    if (notice && KIV_CONTAINER_GET_UINT(notice, KRV_LOGIN_NOTICE_KIND) == 1) {
        ui_->lineEditLink->setText(text);
        ui_->plainTextEdit->hide();
    } else {
        ui_->lineEditLink->hide();
        ui_->pushButtonLink->hide();
        ui_->plainTextEdit->setPlainText(text);
    }
    adjustSize();
}

DialogLoginUserNotify::~DialogLoginUserNotify() {
    // Has to be read before ui_ is deleted. This runs however the dialog was closed, so the tick
    // counts even when the link was not opened.
    if (ui_->checkBoxDontShow->isChecked())
        kivRegistrySetValue(programRegistryKey(), "loginUserNotifyCrc", crc_);
    delete ui_;
}

void DialogLoginUserNotify::on_pushButtonLink_clicked() {
    openFarmAddress(ui_->lineEditLink->text());
}

void showStatusMessage(const QString &title, KRV_CLOUD_STATUS status, int farmStatus,
                       const QString &farmVersion, QWidget *parent) {
    if (status == KRV_CLOUD_STATUS_TRANSFER_ABORT) {
        return;
    }
    KivraneCStore store;
    // Copied into a QString at once, while store is in scope; the cases below replace this general
    // text with a more detailed one.
    QString text = QString::fromUtf8(krvCloudStatusText(status, &store));
    if (status == KRV_CLOUD_STATUS_FARM_OFFLINE) {
        text = QString::asprintf("%s (code:%u): Render farm service is currently offline.\n\nReason: %s\n",
                                 krvCloudStatusName(status), status, krvFarmStatusText(farmStatus));
    } else if (status == KRV_CLOUD_STATUS_SOFTWARE_MISMATCH ||
               status == KRV_CLOUD_STATUS_SOFTWARE_UPDATE_OPTION) {
        text = QString::asprintf(
            "%s (code:%u): Vantorel version mismatch.\n\nYour version: %s\nRender farm "
            "service version: %s\n\nPlease download correct version from your render farm "
            "service provider.\n",
            krvCloudStatusName(status), status, krvCloudClientVersion(), farmVersion.toUtf8().constData());
    }
    openInformationBox(parent, title, text);
}

// ---- Scratch folder --------------------------------------------------------

namespace {

// A function-local static, so it is ready on first use; while it is empty, the real disk is asked.
std::function<uint64_t(const QString &)> &freeBytesReader() {
    static std::function<uint64_t(const QString &)> reader;
    return reader;
}

} // namespace

bool checkScratchFreeSpace(const QString &folder, QWidget *parent) {
    const uint64_t freeBytes =
        freeBytesReader() ? freeBytesReader()(folder) : kivDiskFreeBytes(folder.toUtf8().constData());
    // The shift gives whole units of 2^30 bytes, rounded down: with a minimum of 10, for example,
    // 10.9 passes as 10 and 9.9 fails as 9.
    if ((freeBytes >> 30) >= kScratchMinimumGb) return true;
    openInformationBox(parent, parent ? parent->windowTitle() : QString(),
                       QStringLiteral("Scratch folder:\n\n '%1'\n\n has less free diskspace than the "
                                      "required minimum size of %2 GBs !!\n\nPlease change scratch "
                                      "path in settings\n")
                           .arg(folder)
                           .arg(kScratchMinimumGb));
    return false;
}

void setScratchFreeBytesReader(std::function<uint64_t(const QString &folder)> reader) {
    // An empty function brings back the real disk reading.
    freeBytesReader() = std::move(reader);
}
