/*
 * Builds the render account form, checks what was typed and sends it to the farm as one record.
 * Apply follows one path: input() takes a snapshot of the widgets, renderAccountInputError refuses
 * it with a message or lets it pass, makeRenderAccountRecord packs it, and applyWorker_ sends it.
 * The answer returns to applyAnswered, which closes the form with result 1 or leaves it open with
 * the error. For an administrator a second worker fills the lease box first, and Apply stays off
 * until that list arrives.
 */
#include "settings/DialogRenderAccountCreate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include "common/appMessageBox.h"
#include "uiClock.h"
#include <QVBoxLayout>

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KorvalinFields.h"
#include "cloudApiRequests.h"
#include "session/appSessionState.h"
#include "KorvalinContainers.h"
#include "session/passwordDigest.h"
#include "settings/accountThreads.h"
#include "uiTranslatePass.h"
#include "common/appWindowParts.h"
#include "uiRecordText.h"

namespace {

// Bits of the account's flags field, combined with OR: an administrator who may manage other jobs
// is 0x1 | 0x10 = 0x11.
constexpr uint32_t kFlagAdministrator = 0x1;
constexpr uint32_t kFlagDisabled = 0x4;
constexpr uint32_t kFlagRegistrationMail = 0x8;
constexpr uint32_t kFlagManageOtherJobs = 0x10;

QLineEdit *field(QWidget *parent, const char *name, const char *placeholder) {
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setPlaceholderText(QString::fromLatin1(placeholder));
    return edit;
}

QCheckBox *checkBox(QWidget *parent, const char *name, const char *caption) {
    auto *box = new QCheckBox(QString::fromLatin1(caption), parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

// Either field counts, so text typed only in the confirm field of an edit still triggers the
// password checks instead of silently keeping the old password. Blanks alone count as nothing
// typed.
bool passwordTyped(const RenderAccountInput &input) {
    return !input.password.trimmed().isEmpty() || !input.confirm.trimmed().isEmpty();
}

// The registration mail carries the typed password: only with a valid
// address, the box ticked and a password to send.
bool registrationMail(const RenderAccountInput &input) {
    return input.sendEmail && input.email.trimmed().contains(QLatin1Char('@')) &&
           !input.password.trimmed().isEmpty();
}

} // namespace

// Checks run in a fixed order and the first failure wins. They compare trimmed texts, as
// makeRenderAccountRecord stores them: "abc " and "abc" match, and " john" passes the space check
// while "john doe" does not.
QString renderAccountInputError(const RenderAccountInput &input) {
    const QString userId = input.userId.trimmed();
    const QString password = input.password.trimmed();
    const QString confirm = input.confirm.trimmed();
    const QString email = input.email.trimmed();
    // The lease is the box's current text, so it is empty as long as the box has no entries.
    if (input.lease.isEmpty())
        return QStringLiteral("Please contact render administrator to provide a valid accout lease !!");
    if (input.fullName.trimmed().isEmpty()) return QStringLiteral("Full name field is empty !!");
    if (userId.isEmpty()) return QStringLiteral("User id field is empty !!");
    if (userId.contains(QLatin1Char(' '))) return QStringLiteral("No spaces allowed in user id name !!");
    // An edit keeps the stored password unless a new one is typed.
    if (!input.edit || passwordTyped(input)) {
        if (password.isEmpty() || confirm.isEmpty()) return QStringLiteral("Password field is empty !!");
        if (password != confirm) return QStringLiteral("Password mismatch !!");
    }
    // The address is optional; when given, it only has to contain an @.
    if (!email.isEmpty() && !email.contains(QLatin1Char('@')))
        return QStringLiteral("Invalid email format!!");
    return QString();
}

// Returns null when no container could be created. Input is expected to have passed
// renderAccountInputError, since nothing is checked again here.
KIV_CONTAINER *makeRenderAccountRecord(const RenderAccountInput &input, const QString &accountId) {
    KIV_CONTAINER *record = krvContainerRenderAccount();
    if (!record) return nullptr;
    const QString password = input.password.trimmed();
    setRecordText(record, KRV_RENDER_ACCOUNT_ZRP, accountId);
    setRecordText(record, KRV_RENDER_ACCOUNT_CID, sessionState()->cid);
    setRecordText(record, KRV_RENDER_ACCOUNT_FULL_NAME, input.fullName.trimmed());
    setRecordText(record, KRV_RENDER_ACCOUNT_USER_NAME, input.userId.trimmed());
    // With no new password the digest field is left unset, which is how an edit leaves the stored
    // password alone.
    if (!password.isEmpty())
        setSecretRecordText(record, KRV_RENDER_ACCOUNT_MD5_PASSWORD, passwordDigest(password));
    setRecordText(record, KRV_RENDER_ACCOUNT_EMAIL, input.email.trimmed());
    // The flags start from zero and come from the form alone; no bit is copied from the edited
    // account. Disabled plus manage other jobs gives 0x4 | 0x10 = 0x14.
    uint32_t flags = 0;
    if (input.disabled) flags |= kFlagDisabled;
    if (input.administrator) flags |= kFlagAdministrator;
    if (input.manageOtherJobs) flags |= kFlagManageOtherJobs;
    if (registrationMail(input)) {
        // The farm mails the password to the new user; it travels only on
        // the verified farm connection.
        flags |= kFlagRegistrationMail;
        setRecordText(record, KRV_RENDER_ACCOUNT_PASSWORD_EMAIL, password);
    }
    kivContainerSet(record, KRV_RENDER_ACCOUNT_FLAGS, flags);
    setRecordText(record, KRV_RENDER_ACCOUNT_ASSIGNED_LID, input.lease);
    return record;
}

DialogRenderAccountCreate::DialogRenderAccountCreate(KIV_CONTAINER *account, QWidget *parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("DialogRenderAccountCreate"));
    setWindowTitle(QStringLiteral("Render Account"));
    setWindowFlags(Qt::Tool);
    resize(400, 350);
    setMaximumSize(400, 350);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto *form = new QFormLayout;
    form->setObjectName(QStringLiteral("formLayout"));
    status_ = new QComboBox(this);
    status_->setObjectName(QStringLiteral("comboBoxStatus"));
    // The item data means "enabled", so input() negates it to get the disabled flag. The order
    // matters too: the constructor selects a disabled account's state by index 1.
    status_->addItem(QStringLiteral("Enabled"), true);
    status_->addItem(QStringLiteral("Disabled"), false);
    userId_ = field(this, "lineEditUserId", "< user id >");
    fullName_ = field(this, "lineEditFullname", "< Full name : first & last >");
    password_ = field(this, "lineEditPassword", "< password >");
    confirm_ = field(this, "lineEditPasswordConfirm", "< password verify >");
    password_->setEchoMode(QLineEdit::Password);
    confirm_->setEchoMode(QLineEdit::Password);
    email_ = field(this, "lineEditEmail", "< Notification Email >");
    lease_ = new QComboBox(this);
    lease_->setObjectName(QStringLiteral("comboBoxAssignedLease"));
    leaseLabel_ = namedLabel(this, "labelAssignedLease", "Assigned Lease: ");
    form->addRow(namedLabel(this, "label_5", "Status"), status_);
    form->addRow(namedLabel(this, "label", "User id:"), userId_);
    form->addRow(namedLabel(this, "label_2", "Full name:"), fullName_);
    form->addRow(namedLabel(this, "label_3", "Password:"), password_);
    form->addRow(namedLabel(this, "label_4", "Password confirm:"), confirm_);
    form->addRow(namedLabel(this, "label_6", "Email:"), email_);
    form->addRow(leaseLabel_, lease_);
    sendEmail_ = checkBox(this, "checkBoxSendEmail", "Send registration email");
    manageOtherJobs_ = checkBox(this, "checkBoxManageOtherJobs", "Allow to manage other jobs");
    manageOtherJobs_->setToolTip(QStringLiteral("Set to allow user to manage other accounts"));
    isAdmin_ = checkBox(this, "checkBoxIsAdmin", "Has administrator priviledges");
    form->addRow(sendEmail_);
    form->addRow(manageOtherJobs_);
    form->addRow(isAdmin_);
    layout->addLayout(form);
    auto *line = new QFrame(this);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    apply_ = new QPushButton(QStringLiteral("Apply"), this);
    apply_->setObjectName(QStringLiteral("pushButton"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("pushButton_2"));
    buttons->addWidget(apply_);
    buttons->addStretch();
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    applyWorker_ = new AccountRequestThread(this);
    // The connection is queued so that the slot runs on the GUI thread, where it may touch
    // widgets, and not on the worker's.
    connect(applyWorker_, &AccountRequestThread::AccountRequestSignal, this,
            &DialogRenderAccountCreate::applyAnswered, Qt::QueuedConnection);

    const auto session = sessionState();
    if (session->isAdminUser) {
        // Apply waits for the lease list: without a lease it could only refuse.
        apply_->setEnabled(false);
        leaseWorker_ = new LeaseListThread(this);
        connect(leaseWorker_, &LeaseListThread::LeaseListSignal, this,
                &DialogRenderAccountCreate::leasesArrived, Qt::QueuedConnection);
        leaseWorker_->setRequest(session->farmHost.toUtf8(), session->farmPort, session->cid.toUtf8());
        leaseWorker_->start();
    } else {
        leaseLabel_->hide();
        lease_->hide();
    }

    if (account) {
        setWindowTitle(QStringLiteral("Render Account Edit"));
        // The locked user id field also marks the form as an edit: input() and UpdateView() both
        // read its enabled state, so this must precede the first UpdateView() below.
        userId_->setEnabled(false);
        accountId_ = recordText(account, KRV_RENDER_ACCOUNT_ZRP);
        const QString user = recordText(account, KRV_RENDER_ACCOUNT_USER_NAME);
        // The account named "administrator" can be neither disabled nor stripped of its rights
        // here; the locked widgets still show its flags, set below, and input() still reads them.
        if (user == QLatin1String("administrator")) {
            status_->setEnabled(false);
            isAdmin_->setEnabled(false);
        }
        userId_->setText(user);
        fullName_->setText(recordText(account, KRV_RENDER_ACCOUNT_FULL_NAME));
        email_->setText(recordText(account, KRV_RENDER_ACCOUNT_EMAIL));
        const uint32_t flags = KIV_CONTAINER_GET_UINT(account, KRV_RENDER_ACCOUNT_FLAGS);
        isAdmin_->setChecked(flags & kFlagAdministrator);
        manageOtherJobs_->setChecked(flags & kFlagManageOtherJobs);
        status_->setCurrentIndex((flags & kFlagDisabled) ? 1 : 0);
        // Only remembered here, because the lease box is still empty. The lease answer is queued,
        // so leasesArrived cannot run before this is set.
        assignedLease_ = recordText(account, KRV_RENDER_ACCOUNT_ASSIGNED_LID);
    }

    timer_ = new ClockTimer(this);
    connect(timer_, &ClockTimer::timeout, this, &DialogRenderAccountCreate::UpdateView);
    // The e-mail box follows the typed text by polling ten times a second; the direct call sets
    // its state before the form is first shown.
    timer_->start(100);
    UpdateView();
    // Ties on_pushButton_clicked to the child whose object name is "pushButton", the Apply button.
    // It must run after that button exists, and renaming the button would leave Apply without
    // effect.
    QMetaObject::connectSlotsByName(this);
    translateDialog(this);
}

DialogRenderAccountCreate::~DialogRenderAccountCreate() {
    // leaseWorker_ is still null here when the session's user is no administrator.
    letWorkerFinishAlone(leaseWorker_);
    letWorkerFinishAlone(applyWorker_);
}

RenderAccountInput DialogRenderAccountCreate::input() const {
    RenderAccountInput in;
    in.lease = lease_->currentText();
    in.fullName = fullName_->text();
    in.userId = userId_->text();
    in.password = password_->text();
    in.confirm = confirm_->text();
    in.email = email_->text();
    // Either sign is enough, so an edited account whose record has an empty id is still treated as
    // an edit.
    in.edit = !accountId_.isEmpty() || !userId_->isEnabled();
    in.disabled = !status_->currentData().toBool();
    in.administrator = isAdmin_->isChecked();
    in.manageOtherJobs = manageOtherJobs_->isChecked();
    // UpdateView() disables the box without unticking it, so a tick in a disabled box must not
    // count.
    in.sendEmail = sendEmail_->isChecked() && sendEmail_->isEnabled();
    return in;
}

// The mail needs an address and a password to send. A new account must have a password anyway, so
// the @ is enough; an edit with "a@b" and an empty password field keeps the box disabled until a
// password is typed.
void DialogRenderAccountCreate::UpdateView() {
    const bool edit = !userId_->isEnabled();
    sendEmail_->setEnabled(email_->text().contains(QLatin1Char('@')) &&
                           (!edit || !password_->text().trimmed().isEmpty()));
}

void DialogRenderAccountCreate::leasesArrived(ListHandle leases) {
    leaseWorker_->takeOver();
    KIV_NODE *cursor = nullptr;
    while (auto *lease = static_cast<KIV_CONTAINER *>(kivListNext(leases.get(), &cursor)))
        lease_->addItem(recordText(lease, KRV_LEASE_NAME));
    // The names must be in the box first, since setCurrentText on a list that cannot be edited
    // only selects an entry that exists.
    if (!assignedLease_.isEmpty()) lease_->setCurrentText(assignedLease_);
    // An empty list enables Apply too; pressing it then gives the lease message.
    apply_->setEnabled(!applyWorker_->isRunning());
}

void DialogRenderAccountCreate::on_pushButton_clicked() {
    if (applyWorker_->isRunning() || !apply_->isEnabled()) return;
    const RenderAccountInput in = input();
    const QString error = renderAccountInputError(in);
    if (!error.isEmpty()) {
        openInformationBox(this, windowTitle(), error);
        return;
    }
    KIV_CONTAINER *record = makeRenderAccountRecord(in, accountId_);
    // The record goes to the worker and is not touched here again.
    applyWorker_->setRecordRequest(krvCloudRenderAccountAdd, record);
    apply_->setEnabled(false);
    applyWorker_->start();
}

// A failure leaves the form open with everything typed, ready for another try. Result 1 is what
// the account manager takes as the sign to fetch its list again.
void DialogRenderAccountCreate::applyAnswered(unsigned status) {
    apply_->setEnabled(true);
    if (status == KRV_CLOUD_STATUS_OK) {
        done(1);
        return;
    }
    showStatusMessage(windowTitle(), status, 0, QString(), this);
}
