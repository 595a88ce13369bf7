// The studio administrator's render account manager: every account of the
// studio with its state, usage and traffic, fetched by a worker at opening,
// every 5 seconds and after each change, and the entries that create, edit
// and remove accounts. The rows never keep the password digest the farm's
// list carries. No request runs on the GUI thread; the window closes at once
// with a silent farm.
#pragma once

#include <QDialog>
#include <QModelIndex>
#include <QString>
#include <QVariant>

#include "uiMetaTypes.h"
#include "uiRecordHandle.h"

class AccountRequestThread;
class CTableViewModel;
class QLabel;
class QPushButton;
class QTableView;
class ClockTimer;
class RenderAccountThread;
struct KIV_CONTAINER;
struct TableViewColumn;

// The manager's text for a cell of a column with the display callback: the
// state word, the user id with " (admin)", the dates and the traffic texts;
// an invalid value for the other columns.
QVariant renderAccountCellText(KIV_CONTAINER *account, uint32_t fieldId);

class DialogRenderAccountManager : public QDialog {
    Q_OBJECT

  public:
    explicit DialogRenderAccountManager(QWidget *parent = nullptr);
    ~DialogRenderAccountManager() override;

    CTableViewModel *model() const { return model_; }

  public slots:
    void on_pushButtonNew_clicked();
    void MenuEnable(int eventId, bool *isEnabled, bool *isDisplayed);
    void MenuEvent(int eventId);
    void UpdateView();
    void RenderAccountThreadSlot(RecordHandle accountList);
    void doubleClicked(QModelIndex index);

  private slots:
    void removeAnswered(unsigned status);

  private:
    void fetch();
    void edit();
    void removeSelected();
    // Runs the form modally; an accepted form refreshes the list.
    void runForm(KIV_CONTAINER *account);

    QLabel *labelStatus_;
    QTableView *tableView_;
    QPushButton *pushButtonNew_;
    ClockTimer *timer_;
    CTableViewModel *model_;
    RenderAccountThread *thread_;
    AccountRequestThread *removeWorker_;
    bool replyPending_ = false; // a fetch's reply is on its way to the window
};
