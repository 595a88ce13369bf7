// The lease chooser of a login that brings several leases: the leases in a
// table (name, type, description, credit status) and the record of the one
// chosen. GUI thread only; it never touches the network.
#pragma once

#include <QDialog>
#include <QModelIndex>
#include <QString>

class CTableViewModel;
class QPushButton;
class QTableView;
struct KIV_CONTAINER;
struct KIV_LIST;

// The "Type" text of a lease type: "ON-DEMAND", "RESERVED", else "???".
QString leaseTypeText(uint32_t type);
// The "Credit Status" text of a lease record (dates in local time).
QString leaseCreditText(KIV_CONTAINER *lease);

class DialogLeaseSelect : public QDialog {
    Q_OBJECT

  public:
    // The rows are copies of the list's records; the list stays the caller's.
    // Without a list the window has no columns and no rows.
    DialogLeaseSelect(KIV_LIST *leases, QWidget *parent = nullptr);
    ~DialogLeaseSelect() override;
    // The chosen lease, a row of the window: valid until the window goes;
    // null before a choice.
    KIV_CONTAINER *chosenLease() const { return chosen_; }

  private slots:
    void on_pushButtonSelect_clicked();
    void doubleClickedLicense(QModelIndex index);

  private:
    QTableView *tableView_;
    CTableViewModel *model_;
    KIV_CONTAINER *chosen_ = nullptr;
};
