// The user's own password windows: the change of the logged-in user's
// password (message 306) and the reset asked for from the login panel
// (message 354). Both send digests or an address only; no password, digest
// or farm answer text with a secret reaches a log line, a message box or a
// visible field, and the password fields are masked. Each request runs on a
// worker; the window keeps answering and closes at once with a silent farm.
#pragma once

#include <QDialog>
#include <QString>

#include "korvalinStatus.h"

class AccountRequestThread;
class QLabel;
class QLineEdit;
class QPushButton;
struct KIV_CONTAINER;

// The outcome of a failed change in an information box: the interface
// version mismatch (10) with both versions, the farm offline (9) with the
// reason, nothing for an aborted transfer (61), else the status's text.
void showPasswordChangeStatus(const QString &title, KRV_CLOUD_STATUS status, int reason,
                              const QString &farmVersion, QWidget *parent);

// The 306 record of the session's user: CID, ZRP, user name, then the digests
// of the current and the new password. The caller owns it.
KIV_CONTAINER *makePasswordChangeRecord(const QString &current, const QString &newPassword);

class DialogPasswordChange : public QDialog {
    Q_OBJECT

  public:
    explicit DialogPasswordChange(QWidget *parent = nullptr);
    ~DialogPasswordChange() override;

  private slots:
    void on_pushButtonApply_clicked();
    void changeAnswered(unsigned status);

  private:
    QLineEdit *userId_, *existing_, *password_, *confirm_;
    QPushButton *apply_;
    AccountRequestThread *worker_;
};

class DialogPasswordReset : public QDialog {
    Q_OBJECT

  public:
    // The farm address is asked on the process's manage port (the login's).
    DialogPasswordReset(const QString &farmServer, QWidget *parent = nullptr);
    ~DialogPasswordReset() override;

  private slots:
    void on_pushButton_clicked();
    void EmailResetThreadSlot(unsigned status);

  private:
    QString farmServer_;
    QLineEdit *email_;
    QPushButton *submit_;
    AccountRequestThread *worker_;
};
