/*
 * Builds a two-column picker and moves pool names between its lists by adding a new item on one
 * side and deleting the old one on the other. The constructor fills the right list from the job
 * and takes those names out of the farm's list on the left. Buttons and double clicks both end in
 * add() or remove(), which sort the lists again after a move. Apply copies the right list into
 * selectedPools before it closes the dialog; Cancel leaves selectedPools as it was.
 */
#include "views/DialogPoolSelect.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/appMessageBox.h"
#include "session/appSessionState.h"
#include "common/appWindowGeometry.h"
#include "common/appTexts.h"

namespace {

QListWidget *addColumn(QWidget *parent, QHBoxLayout *row, const char *layoutName, const char *labelName,
                       const QString &caption, const char *listName) {
    auto *column = new QVBoxLayout;
    column->setObjectName(QString::fromLatin1(layoutName));
    row->addLayout(column);
    auto *label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(labelName));
    column->addWidget(label);
    auto *list = new QListWidget(parent);
    list->setObjectName(QString::fromLatin1(listName));
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    column->addWidget(list);
    return list;
}

QPushButton *addButton(QWidget *parent, QBoxLayout *layout, const char *name, const QString &text) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    layout->addWidget(button);
    return button;
}

} // namespace

DialogPoolSelect::DialogPoolSelect(const QStringList &jobPools, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogPoolSelect"));
    setWindowTitle(QStringLiteral("Job Pool Select"));
    resize(414, 212);
    setSizeGripEnabled(true);
    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_4"));
    auto *lists = new QHBoxLayout;
    lists->setObjectName(QStringLiteral("horizontalLayout_2"));
    outer->addLayout(lists);
    source_ = addColumn(this, lists, "verticalLayout", "label", QStringLiteral("Available Render Pools:"),
                        "listWidgetSource");
    auto *moves = new QVBoxLayout;
    moves->setObjectName(QStringLiteral("verticalLayout_3"));
    // The row holds just the source column at index 0 here, so the move buttons land at 1 and the
    // target column, appended next, comes to their right.
    lists->insertLayout(1, moves);
    addButton(this, moves, "pushButtonAdd", QStringLiteral(">>"))->setMinimumWidth(80);
    addButton(this, moves, "pushButtonRemove", QStringLiteral("<<"))->setMinimumWidth(80);
    target_ = addColumn(this, lists, "verticalLayout_2", "label_2", QStringLiteral("Client Render Pools:"),
                        "listWidgetTarget");
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    outer->addLayout(buttons);
    addButton(this, buttons, "pushButtonApply", QStringLiteral("Apply"));
    buttons->addStretch();
    connect(addButton(this, buttons, "pushButton_2", QStringLiteral("Cancel")), &QPushButton::clicked, this,
            &QDialog::reject);
    // Finds the on_..._clicked slots' buttons by object name, so those buttons must already exist
    // under exactly these names. The double-click slots do not follow that pattern and are
    // connected by hand below.
    QMetaObject::connectSlotsByName(this);
    setWindowFlags(Qt::Tool);

    source_->addItems(splitString(sessionState()->renderPoolNames, QStringLiteral(",")));
    // With farm pools A, B, C and a job using B, the right list gets B and the left keeps A and C.
    // A job pool that the farm does not list still appears on the right.
    for (const QString &pool : jobPools) {
        target_->addItem(pool);
        // Exact names only: a pool differing in letter case stays offered.
        const QList<QListWidgetItem *> same =
            source_->findItems(pool, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (!same.isEmpty()) delete same.first();
    }
    sortBoth();
    connect(source_, &QListWidget::itemDoubleClicked, this, &DialogPoolSelect::itemDoubleClickedSource);
    connect(target_, &QListWidget::itemDoubleClicked, this, &DialogPoolSelect::itemDoubleClickedTarget);
    restoreDialogGeometry(objectName(), this);
}

DialogPoolSelect::~DialogPoolSelect() {
    saveDialogGeometry(objectName(), this);
}

void DialogPoolSelect::sortBoth() {
    source_->sortItems(Qt::AscendingOrder);
    target_->sortItems(Qt::AscendingOrder);
}

// Deleting a QListWidgetItem also takes it out of its list, so the text is copied first and the
// caller must not use the item afterwards.
void DialogPoolSelect::add(QListWidgetItem *item) {
    target_->addItem(item->text());
    delete item;
    sortBoth();
}

void DialogPoolSelect::remove(QListWidgetItem *item) {
    // Checked per item, so a multiple selection stops at the last one: with three of three pools
    // selected, two move and the third brings up the message.
    if (target_->count() == 1) {
        openInformationBox(this, QString(), QStringLiteral("At least one pool must be selected.\n\n"));
        return;
    }
    source_->addItem(item->text());
    delete item;
    sortBoth();
}

void DialogPoolSelect::on_pushButtonAdd_clicked() {
    // selectedItems() returns a separate list, so deleting items inside the loop does not disturb
    // the iteration.
    for (QListWidgetItem *item : source_->selectedItems())
        add(item);
}

void DialogPoolSelect::on_pushButtonRemove_clicked() {
    for (QListWidgetItem *item : target_->selectedItems())
        remove(item);
}

void DialogPoolSelect::itemDoubleClickedSource(QListWidgetItem *item) {
    if (item) add(item);
}

void DialogPoolSelect::itemDoubleClickedTarget(QListWidgetItem *item) {
    if (item) remove(item);
}

void DialogPoolSelect::on_pushButtonApply_clicked() {
    selectedPools.clear();
    for (int row = 0; row < target_->count(); ++row)
        selectedPools << target_->item(row)->text();
    // 1 equals QDialog::Accepted, while Cancel ends with 0, so the caller can tell the two apart
    // by the result of exec().
    done(1);
}
