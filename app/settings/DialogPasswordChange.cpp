/*
 * Two dialogs that each send one account request to the render farm: a password change for the
 * session's user, and a password reset for an e-mail address. A dialog checks its fields on the
 * GUI thread, hands the request to its own AccountRequestThread and turns its send button off. The
 * worker's signal comes back queued; the dialog then turns the button on again and either ends
 * with result 1 or shows the status and stays open. The record builder and the status box are free
 * functions, usable without a dialog.
 */
#include "settings/DialogPasswordChange.h"

#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "common/appMessageBox.h"
#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KorvalinContainers.h"
#include "cloudApiRequests.h"
#include "session/appSessionState.h"
#include "session/passwordDigest.h"
#include "cloudApiPorts.h"
#include "cloudApiUtil.h"
#include "settings/accountThreads.h"
#include "uiTranslatePass.h"
#include "common/appWindowParts.h"
#include "uiRecordText.h"

namespace {

QLineEdit *maskedField(QWidget *parent, const char *name) {
    auto *field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setEchoMode(QLineEdit::Password);
    return field;
}

} // namespace

// Only the version mismatch gets its text built here, because that text names both interface
// versions; any other status is passed on to showStatusMessage with its reason.
void showPasswordChangeStatus(const QString &title, KRV_CLOUD_STATUS status, int reason,
                              const QString &farmVersion, QWidget *parent) {
    if (status != KRV_CLOUD_STATUS_SOFTWARE_MISMATCH) {
        showStatusMessage(title, status, reason, farmVersion, parent);
        return;
    }
    // asprintf reads %s as UTF-8, hence toUtf8(). The temporary byte array lives until the full
    // expression ends, so its pointer holds for the call.
    const QString text = QString::asprintf(
        "%s (code:%u): Cloud interface version mismatch.\n\nYour version: %s\nRender farm service version: "
        "%s\n\nPlease download correct version from your render farm service provider.\n",
        krvCloudStatusName(status), status, krvCloudInterfaceVersion(), farmVersion.toUtf8().constData());
    openInformationBox(parent, title, text);
}

// Returns null when no record could be made. The plain passwords go no further than this function:
// the record takes only passwordDigest() of each, and through setSecretRecordText, unlike the
// three session fields.
KIV_CONTAINER *makePasswordChangeRecord(const QString &current, const QString &newPassword) {
    KIV_CONTAINER *record = krvContainerRenderAccount();
    if (!record) return nullptr;
    // Fetched once, so that CID, ZRP and user name are read through the same session handle.
    const auto session = sessionState();
    setRecordText(record, KRV_RENDER_ACCOUNT_CID, session->cid);
    setRecordText(record, KRV_RENDER_ACCOUNT_ZRP, session->zrp);
    setRecordText(record, KRV_RENDER_ACCOUNT_USER_NAME, session->username);
    setSecretRecordText(record, KRV_RENDER_ACCOUNT_CURRENT_PWD_MD5, passwordDigest(current));
    setSecretRecordText(record, KRV_RENDER_ACCOUNT_MD5_PASSWORD, passwordDigest(newPassword));
    return record;
}

// ---- Password change ------------------------------------------------------------

DialogPasswordChange::DialogPasswordChange(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogPasswordChange"));
    setWindowTitle(QStringLiteral("Change Password"));
    setWindowFlags(Qt::Tool);
    setFixedSize(400, 190);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto *form = new QFormLayout;
    form->setObjectName(QStringLiteral("formLayout"));
    userId_ = new QLineEdit(this);
    userId_->setObjectName(QStringLiteral("lineEditUserId"));
    // For show only: makePasswordChangeRecord takes the name from the session, not from this
    // field.
    userId_->setText(sessionState()->username);
    userId_->setEnabled(false);
    existing_ = maskedField(this, "lineEditPasswordExisting");
    password_ = maskedField(this, "lineEditPassword");
    confirm_ = maskedField(this, "lineEditPasswordConfirm");
    // Paired by index with fields[] below, object name first and text second; a new row needs an
    // entry in both arrays and a higher loop bound.
    const char *labels[][2] = {{"label", "User Id:"},
                               {"label_2", "Current Password: "},
                               {"label_3", "New Password:  "},
                               {"label_4", "New password confiirm: "}};
    QLineEdit *fields[] = {userId_, existing_, password_, confirm_};
    for (int row = 0; row < 4; ++row) {
        auto *label = new QLabel(QString::fromLatin1(labels[row][1]), this);
        label->setObjectName(QString::fromLatin1(labels[row][0]));
        // The form's label column is as wide as its widest label, so one minimum width serves all
        // four rows.
        if (row == 3) label->setMinimumWidth(140);
        form->addRow(label, fields[row]);
    }
    layout->addLayout(form);
    layout->addWidget(sunkenLine(this));
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    apply_ = new QPushButton(QStringLiteral("Change"), this);
    apply_->setObjectName(QStringLiteral("pushButtonApply"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("pushButton_2"));
    buttons->addWidget(apply_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    worker_ = new AccountRequestThread(this);
    // Queued, so changeAnswered runs on the GUI thread and may touch widgets.
    connect(worker_, &AccountRequestThread::AccountRequestSignal, this, &DialogPasswordChange::changeAnswered,
            Qt::QueuedConnection);
    // Binds on_pushButtonApply_clicked to the child named "pushButtonApply", so the button must
    // exist and carry that name by now. Renaming either one breaks the link without a build error.
    QMetaObject::connectSlotsByName(this);
    translateDialog(this);
}

DialogPasswordChange::~DialogPasswordChange() {
    // The worker is a child of the window and would be deleted with it, so it is handed off here,
    // before QObject's destructor gets to the children.
    letWorkerFinishAlone(worker_);
}

void DialogPasswordChange::on_pushButtonApply_clicked() {
    // Two guards for two gaps: the thread may have ended while its queued answer still waits
    // (button off), or the answer may be handled while the thread is still ending (isRunning).
    if (worker_->isRunning() || !apply_->isEnabled()) return;
    // Both the checks and the digests use the trimmed text: "abc " and "abc" match, and a field of
    // blanks counts as empty.
    const QString current = existing_->text().trimmed();
    const QString password = password_->text().trimmed();
    const QString confirm = confirm_->text().trimmed();
    if (current.isEmpty() || password.isEmpty() || confirm.isEmpty()) {
        openInformationBox(this, windowTitle(), QStringLiteral("Password field is empty !!"));
        return;
    }
    if (password != confirm) {
        openInformationBox(this, windowTitle(), QStringLiteral("Password mismatch !!"));
        return;
    }
    KIV_CONTAINER *record = makePasswordChangeRecord(current, password);
    worker_->setRecordRequest(krvCloudPasswordChange, record);
    // Turned off before the start; changeAnswered turns it on again.
    apply_->setEnabled(false);
    worker_->start();
}

// On success the dialog ends with 1, the value of QDialog::Accepted. On a failure it stays open
// with its fields filled, so the user can try again.
void DialogPasswordChange::changeAnswered(unsigned status) {
    apply_->setEnabled(true);
    if (status == KRV_CLOUD_STATUS_OK) {
        done(1);
        return;
    }
    showPasswordChangeStatus(windowTitle(), status, 0, QString(), this);
}

// ---- Password reset -------------------------------------------------------------

DialogPasswordReset::DialogPasswordReset(const QString &farmServer, QWidget *parent)
    : QDialog(parent), farmServer_(farmServer) {
    setObjectName(QStringLiteral("DialogPasswordReset"));
    setWindowTitle(QStringLiteral("Password Reset"));
    setWindowFlags(Qt::Tool);
    // The height at the end of the constructor is computed for this same width; change both
    // together.
    setFixedWidth(500);
    setSizeGripEnabled(true);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto *label = new QLabel(
        QStringLiteral("A password request will be sent to '%1' for the email address specified below:  ")
            .arg(farmServer),
        this);
    label->setObjectName(QStringLiteral("label"));
    // A long server name wraps the line rather than cutting it.
    label->setWordWrap(true);
    layout->addWidget(label);
    auto *row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout_2"));
    auto *label2 = new QLabel(QStringLiteral("Registered Email Address:   "), this);
    label2->setObjectName(QStringLiteral("label_2"));
    email_ = new QLineEdit(this);
    email_->setObjectName(QStringLiteral("lineEditEmailAddr"));
    email_->setFixedWidth(200);
    row->addWidget(label2);
    row->addWidget(email_);
    layout->addLayout(row);
    layout->addWidget(sunkenLine(this));
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    submit_ = new QPushButton(QStringLiteral("Submit"), this);
    submit_->setObjectName(QStringLiteral("pushButton"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("pushButton_2"));
    buttons->addWidget(submit_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    worker_ = new AccountRequestThread(this);
    connect(worker_, &AccountRequestThread::AccountRequestSignal, this,
            &DialogPasswordReset::EmailResetThreadSlot, Qt::QueuedConnection);
    QMetaObject::connectSlotsByName(this);
    // Run before the height is measured, since the wrapped label's text decides how many lines it
    // needs.
    translateDialog(this);
    // 500 x 110, taller where the wrapped line needs it.
    setFixedHeight(std::max(110, layout->totalHeightForWidth(500)));
}

DialogPasswordReset::~DialogPasswordReset() {
    letWorkerFinishAlone(worker_);
}

void DialogPasswordReset::on_pushButton_clicked() {
    const QString email = email_->text().trimmed();
    // One request at a time: Submit stays off until the answer is in.
    if (!email.contains(QLatin1Char('@')) || worker_->isRunning() || !submit_->isEnabled()) return;
    // The work runs after this method has returned, so the lambda owns copies of the bytes and the
    // port and never touches the dialog, which may be gone by then.
    const QByteArray host = farmServer_.trimmed().toUtf8();
    const QByteArray address = email.toUtf8();
    const int port = krvCloudPort(KRV_CLOUD_PORT_MANAGE);
    worker_->setWork([host, port, address]() {
        // An address that is empty after trimming is passed as null, not as "". The pointers stay
        // valid during the call because the lambda holds the arrays.
        return krvCloudPasswordReset(host.isEmpty() ? nullptr : host.constData(), port, address.constData());
    });
    submit_->setEnabled(false);
    worker_->start();
}

// A failure leaves the window open with Submit on again, so the address can be corrected and sent
// once more.
void DialogPasswordReset::EmailResetThreadSlot(unsigned status) {
    submit_->setEnabled(true);
    if (status == KRV_CLOUD_STATUS_OK) {
        hide();
        // The window's answer waits until the notice is read.
        openInformationBox(
            this, windowTitle(),
            QStringLiteral("User password successfully reset. Password information sent to registered user."),
            QMessageBox::Ok, [this](QMessageBox::StandardButton) { done(1); });
        return;
    }
    // Handed to krvCloudStatusText along with the status; it stays alive until fromUtf8 has copied
    // the text.
    KivraneCStore store;
    openInformationBox(this, windowTitle(), QString::fromUtf8(krvCloudStatusText(status, &store)));
}
