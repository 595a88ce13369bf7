/*
 * Shows the operating leases in a sortable table and lets the user choose one. The constructor
 * fills the model with copies of the caller's records, and leaseCell supplies the text of the two
 * columns that are computed instead of read from a field. The Select button and a double click
 * both end in on_pushButtonSelect_clicked, which keeps the selected record in chosen_ and closes
 * the dialog with result 1; Cancel rejects it.
 */
#include "settings/DialogLeaseSelect.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "CTableViewModel.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneTime.h"
#include "KorvalinFields.h"

namespace {

QString localDateTime(uint32_t secs) {
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(qint64(secs)),
                              QStringLiteral("ddd MMM d hh:mmap yyyy"));
}

QVariant leaseCell(QTableView *, KIV_CONTAINER *row, TableViewColumn *column, const QModelIndex &, int role,
                   void *) {
    // Sorting gets the same text as display, so these two columns sort by what the user sees.
    // Other roles get an invalid QVariant.
    if (role != Qt::DisplayRole && role != TABLE_ROLE_SORT) return QVariant();
    if (column->fieldId == KRV_LEASE_TYPE) return leaseTypeText(KIV_CONTAINER_GET_UINT(row, KRV_LEASE_TYPE));
    if (column->fieldId == KRV_LEASE_CREDIT_STATUS) return leaseCreditText(row);
    return QVariant();
}

} // namespace

QString leaseTypeText(uint32_t type) {
    if (type == 0) return QStringLiteral("ON-DEMAND");
    if (type == 1) return QStringLiteral("RESERVED");
    return QStringLiteral("???");
}

QString leaseCreditText(KIV_CONTAINER *lease) {
    const uint32_t type = KIV_CONTAINER_GET_UINT(lease, KRV_LEASE_TYPE);
    const double used = kivContainerGetDouble(lease, KRV_LEASE_CREDITS_USED);
    // An on-demand lease needs no dates: 12.5 used of 100 gives "12.50 of 100 render credits".
    if (type == 0)
        return QString::asprintf("%.2f of %u render credits", used,
                                 KIV_CONTAINER_GET_UINT(lease, KRV_LEASE_CREDITS));
    const uint32_t start = KIV_CONTAINER_GET_UINT(lease, KRV_LEASE_START_TIME);
    const uint32_t end = KIV_CONTAINER_GET_UINT(lease, KRV_LEASE_END_TIME);
    // Only a reserved lease with both times set goes on; an unknown type or a time of 0 gives "-".
    if (type != 1 || start == 0 || end == 0) return QStringLiteral("-");
    const uint32_t nodes = KIV_CONTAINER_GET_UINT(lease, KRV_LEASE_NODES);
    // A node count of 0 stands for no limit.
    const QString nodeText = nodes ? QString::number(nodes) : QStringLiteral("<unlimited>");
    char span[128] = {};
    kivDurationTextSecs(int64_t(end) - int64_t(start), span, sizeof span);
    // Passing all texts to one arg call fills the markers in a single pass, so a percent sign and
    // digit inside an inserted text is not taken for a marker.
    return QStringLiteral("%1  |  %2  |  %3 thru %4  Time left: %5")
        .arg(QStringLiteral("  %1 nodes  ").arg(nodeText),
             QString::asprintf("%.2f render credits used", used), localDateTime(start), localDateTime(end),
             QString::fromUtf8(span));
}

DialogLeaseSelect::DialogLeaseSelect(KIV_LIST *leases, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogLeaseSelect"));
    setWindowTitle(QStringLiteral("Select Operating Lease"));
    setWindowFlags(Qt::Tool);
    resize(718, 199);
    tableView_ = new QTableView(this);
    tableView_->setObjectName(QStringLiteral("tableView"));
    auto *select = new QPushButton(QStringLiteral("Select"), this);
    // This name ties the button to on_pushButtonSelect_clicked through connectSlotsByName;
    // renaming either one alone leaves the button without effect.
    select->setObjectName(QStringLiteral("pushButtonSelect"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("pushButton_2"));
    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    auto *inner = new QVBoxLayout;
    inner->setObjectName(QStringLiteral("verticalLayout"));
    inner->addWidget(tableView_);
    outer->addLayout(inner);
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->addWidget(select);
    buttons->addWidget(cancel);
    outer->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(tableView_, &QTableView::doubleClicked, this, &DialogLeaseSelect::doubleClickedLicense);

    model_ = new CTableViewModel(this);
    // Without a list the table gets no columns or rows, but the dialog still opens and can be
    // cancelled.
    if (leases) {
        model_->addColumn(KRV_LEASE_NAME, QStringLiteral("Lease"), QString(), TABLE_COLUMN_ALIGN_LEFT);
        model_->addColumn(KRV_LEASE_TYPE, QStringLiteral("Type"), QString(), TABLE_COLUMN_DISPLAY_CALLBACK);
        model_->addColumn(KRV_LEASE_DESCRIPTION, QStringLiteral("Description"), QString(), 0);
        model_->addColumn(KRV_LEASE_CREDIT_STATUS, QStringLiteral("Credit Status"), QString(),
                          TABLE_COLUMN_DISPLAY_CALLBACK | TABLE_COLUMN_ALIGN_LEFT);
        model_->setupView(KRV_LEASE_LID, tableView_, leaseCell, nullptr);
        model_->sortByColumnOid(KRV_LEASE_NAME, Qt::DescendingOrder);
        model_->setSingleSelection();
        // The model takes records out of the list it merges: it merges copies.
        KIV_LIST *copies = kivContainerListCreate(__FILE__, __LINE__);
        kivContainerListCopy(copies, leases, 0);
        model_->syncContainerList(copies);
        // The records merged by the model have left this list by now, so destroying it does not
        // touch them.
        kivContainerListDestroy(copies, __FILE__, __LINE__);
    }
    // Runs last because it finds child objects by name, so the buttons must already exist and be
    // named.
    QMetaObject::connectSlotsByName(this);
}

DialogLeaseSelect::~DialogLeaseSelect() = default;

void DialogLeaseSelect::on_pushButtonSelect_clicked() {
    KIV_CONTAINER *lease = model_->selectedContainer();
    if (!lease) return;
    // This is the model's copy of the lease, not the record in the list the caller passed in.
    chosen_ = lease;
    done(1);
}

void DialogLeaseSelect::doubleClickedLicense(QModelIndex index) {
    // The index only proves that a record was hit. The lease taken is the selected row, which the
    // first click of the double click has set.
    if (!model_->containerAt(index)) return;
    on_pushButtonSelect_clicked();
}
