// The program's own message windows in its dark style: the one message box
// (an alert with OK, a question with Yes and No), the corner notice that fades
// in, stays five seconds and fades out, and the notice the farm sends with a
// login. GUI thread only; the corner notice's timers run on the process clock.
#pragma once

#include <QDialog>

#include <cstdint>

class ClockTimer;
struct KIV_CONTAINER;
namespace Ui {
class DialogMessageBox;
class DialogNotify;
class DialogLoginUserNotify;
} // namespace Ui

class DialogMessageBox : public QDialog {
    Q_OBJECT

  public:
    enum Mode { Question = 1, Alert = 8 };

    DialogMessageBox(int mode, const QString &title, const QString &message, QWidget *parent = nullptr);
    ~DialogMessageBox() override;

    // Shows an alert modally; returns when it is closed.
    static void alert(const QString &title, const QString &message, QWidget *parent = nullptr);
    // Asks modally: 1 when Yes was pressed, else 0 (No, Escape, closing).
    static int question(const QString &title, const QString &message, QWidget *parent = nullptr);

    int answer() const { return answer_; }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private slots:
    void on_pushButton_clicked();
    void on_pushButton2_clicked();

  private:
    Ui::DialogMessageBox *ui_;
    int mode_;
    int answer_ = 0;
};

class DialogNotify : public QDialog {
    Q_OBJECT

  public:
    DialogNotify(const QString &title, const QString &message, QWidget *parent = nullptr);
    ~DialogNotify() override;

    // Corner notices open now; each new one sits one step higher.
    static int openCount();
    double opacity() const { return opacity_; }

  public slots:
    void UpdateView();
    void on_pushButtonClose_clicked();

  private:
    Ui::DialogNotify *ui_;
    ClockTimer *fadeTimer_;
    ClockTimer *closeTimer_;
    bool fadingIn_ = true;
    bool counted_ = true;
    double opacity_ = 0;
};

class DialogLoginUserNotify : public QDialog {
    Q_OBJECT

  public:
    // Reads the notice record; the record stays the caller's.
    explicit DialogLoginUserNotify(KIV_CONTAINER *notice, QWidget *parent = nullptr);
    // Keeps the notice's CRC as "loginUserNotifyCrc" when "Don't show me this
    // again" is checked.
    ~DialogLoginUserNotify() override;

  private slots:
    void on_pushButtonLink_clicked();

  private:
    Ui::DialogLoginUserNotify *ui_;
    uint32_t crc_ = 0;
};
