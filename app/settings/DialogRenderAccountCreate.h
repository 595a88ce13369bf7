// The render account form of a studio's administrator: a new account or an
// edit of one, checked and sent to the farm as one RENDER_ACCOUNT record
// (message 242). The lease list (259) and the record go through workers; the
// form keeps answering and closes at once with a silent farm. An edit opens
// with empty password fields, meaning "unchanged": the form never holds the
// stored digest. The typed password travels in clear only in the
// registration e-mail field, and only when that mail is asked for.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

#include "uiRecordHandle.h"

class AccountRequestThread;
class LeaseListThread;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class ClockTimer;
struct KIV_CONTAINER;
struct KIV_LIST;

// What the form holds when Apply is pressed; texts as typed.
struct RenderAccountInput {
    QString lease; // the lease box's current text
    QString fullName;
    QString userId;
    QString password;
    QString confirm;
    QString email;
    bool edit = false; // an existing account: empty password fields keep its password
    bool disabled = false;
    bool administrator = false;
    bool manageOtherJobs = false;
    bool sendEmail = false;
};

// The message of the first of the seven checks that fails; empty when all pass.
QString renderAccountInputError(const RenderAccountInput &input);
// The record Apply sends: account id, the session's CID, full name, user id,
// the new password's digest (only when one was typed), e-mail, flags, the
// password for the registration mail (only with flag 0x8) and the lease name.
// The caller owns it.
KIV_CONTAINER *makeRenderAccountRecord(const RenderAccountInput &input, const QString &accountId);

class DialogRenderAccountCreate : public QDialog {
    Q_OBJECT

  public:
    // The record (null for a new account) is only read; it stays the caller's.
    explicit DialogRenderAccountCreate(KIV_CONTAINER *account, QWidget *parent = nullptr);
    ~DialogRenderAccountCreate() override;

  private slots:
    void on_pushButton_clicked();
    void UpdateView();
    void leasesArrived(ListHandle leases);
    void applyAnswered(unsigned status);

  private:
    RenderAccountInput input() const;

    QString accountId_;
    QString assignedLease_; // the edited account's lease, selected once the list is in
    QComboBox *status_, *lease_;
    QLineEdit *userId_, *fullName_, *password_, *confirm_, *email_;
    QLabel *leaseLabel_;
    QCheckBox *sendEmail_, *manageOtherJobs_, *isAdmin_;
    QPushButton *apply_;
    ClockTimer *timer_;
    LeaseListThread *leaseWorker_ = nullptr;
    AccountRequestThread *applyWorker_;
};
