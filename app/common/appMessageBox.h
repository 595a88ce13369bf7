// The program's message windows and the one route by which it tells or asks
// the user anything: its own dark box (an alert with OK, a question with Yes
// and No), the standard information box some windows keep, the corner notice
// that fades in, stays five seconds and fades out, and the notice the farm
// sends with a login, and the boxes built on them (a failed farm status, too
// little room in the scratch folder). GUI thread only; the corner notice's
// timers run on the process clock. A box or window raised from a slot opens
// with open() and answers through its callback: it never runs a nested
// event loop there.
#pragma once

#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QPair>

#include <cstdint>
#include <functional>

#include "korvalinStatus.h"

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

    // Opens an alert window-modal over `parent` and returns at once; `closed`
    // runs once it is closed. The box is `parent`'s child: when `parent` goes
    // first, the box goes with it and `closed` never runs.
    static DialogMessageBox *openAlert(const QString &title, const QString &message, QWidget *parent,
                                       std::function<void()> closed = nullptr);
    // Asks window-modal over `parent` and returns at once; `answered` runs once
    // with true when Yes was pressed, false for No, Escape or closing.
    static DialogMessageBox *openQuestion(const QString &title, const QString &message, QWidget *parent,
                                          std::function<void(bool yes)> answered);

    // Opens the alerts (title, message) one after another, each once the one
    // before is closed; `closed` runs after the last, at once when there are none.
    static void openAlertsInTurn(QList<QPair<QString, QString>> alerts, QWidget *parent,
                                 std::function<void()> closed = nullptr);

    // The modal forms, for the few callers that need the answer before they
    // go on and are not running in a slot (a start before the event loop, a
    // quit that ends the program). They return when the box is closed.
    static void alert(const QString &title, const QString &message, QWidget *parent = nullptr);
    // 1 when Yes was pressed, else 0 (No, Escape, closing).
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

// The standard information box with the buttons given, opened window-modal
// over `parent`; returns at once. `answered` runs once with the button
// pressed; a box closed without one answers as Escape does (Cancel or No, or
// its only button). The box is `parent`'s child and goes with it.
QMessageBox *openInformationBox(QWidget *parent, const QString &title, const QString &text,
                                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                std::function<void(QMessageBox::StandardButton answer)> answered = nullptr);
// Its modal form, for a caller outside any slot that needs the answer first
// (the start of the program): returns the button pressed.
QMessageBox::StandardButton execInformationBox(QWidget *parent, const QString &title, const QString &text,
                                               QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// Opens a window of the program's own (a chooser, a download, a manager)
// window-modal over its parent and returns at once, never running a loop of
// its own: `finished` runs once with the window's result as it closes, and
// the window is deleted after. It is its parent's child and goes with it;
// then `finished` never runs.
void openDialog(QDialog *dialog, std::function<void(int result)> finished = nullptr);

// An information box with one "OK" button, opened over `parent` without
// waiting for it (see openInformationBox), explaining a failed farm
// status: farm offline (9) with the farm's reason, a version mismatch (10,
// 141) with both versions, nothing at all for an aborted transfer (61), else
// the status code's user text.
void showStatusMessage(const QString &title, KRV_CLOUD_STATUS status, int farmStatus,
                       const QString &farmVersion, QWidget *parent);

// True when the folder's disk has at least kScratchMinimumGb GiB free (a
// failed query counts as none); otherwise an information box titled with
// `parent`'s title tells the user, and false.
bool checkScratchFreeSpace(const QString &folder, QWidget *parent);
// Where checkScratchFreeSpace reads the free bytes of a folder; null puts
// back the disk's own answer (kivDiskFreeBytes). For tests.
void setScratchFreeBytesReader(std::function<uint64_t(const QString &folder)> reader);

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
