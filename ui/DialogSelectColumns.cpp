// The column chooser dialog, built from its designer form.
#include "DialogSelectColumns.h"

#include "ui_DialogSelectColumns.h"
#include "uiTranslatePass.h"

namespace {

// Takes the first item whose text is exactly `text` out of the list; null when none.
QListWidgetItem *takeFirst(QListWidget *list, const QString &text) {
    // The taken item no longer belongs to the list: the caller must add it to another one or
    // delete it.
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->text() == text) return list->takeItem(row);
    return nullptr;
}

// Double click: the item moves with its tool tip.
void moveWithToolTip(QListWidgetItem *item, QListWidget *from, QListWidget *to) {
    if (!item) return;
    auto *copy = new QListWidgetItem(item->text());
    copy->setToolTip(item->toolTip());
    to->addItem(copy);
    // The original goes last, since its text is still needed to find it; item must not be used
    // after this. The search is by text, so with equal titles the first one is removed.
    delete takeFirst(from, item->text());
}

// ">>" and "<<": the selected items move with their icon and text only.
void moveSelected(QListWidget *from, QListWidget *to) {
    for (QListWidgetItem *item : from->selectedItems())
        to->addItem(new QListWidgetItem(item->icon(), item->text()));
    // Copies are made before anything is deleted. The selection is read afresh on each pass
    // because every deletion shortens it.
    while (!from->selectedItems().isEmpty())
        delete from->takeItem(from->row(from->selectedItems().first()));
}

} // namespace

DialogSelectColumns::DialogSelectColumns(const QList<SelectColumnEntry> &allColumns,
                                         const QList<SelectColumnEntry> &displayedColumns, QWidget *parent)
    : QDialog(parent), ui_(new Ui::DialogSelectColumns), allColumns_(allColumns),
      displayedColumns_(displayedColumns) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Tool);
    connect(ui_->pushButton_2, &QPushButton::clicked, this, &QDialog::reject);
    ui_->labelTooltip->clear();

    for (const SelectColumnEntry &column : allColumns_) {
        auto *item = new QListWidgetItem(singleLineTitle(column.first));
        item->setToolTip(column.second);
        ui_->listWidgetAvailable->addItem(item);
        for (const SelectColumnEntry &displayed : displayedColumns_) {
            // Both sides are compared as single lines, so a displayed title "Local\nPort" matches
            // the item "Local Port". A displayed title that is not among allColumns_ matches
            // nothing and is not shown.
            if (singleLineTitle(displayed.first) != item->text()) continue;
            // Moving keeps the item and its tool tip. If the same title is displayed twice, the
            // second search finds nothing and adds nothing.
            if (QListWidgetItem *moved = takeFirst(ui_->listWidgetAvailable, item->text()))
                ui_->listWidgetDisplayed->addItem(moved);
        }
    }
    sortLists();

    connect(ui_->listWidgetAvailable, &QListWidget::itemClicked, this, &DialogSelectColumns::itemClicked);
    connect(ui_->listWidgetDisplayed, &QListWidget::itemClicked, this, &DialogSelectColumns::itemClicked);
    connect(ui_->listWidgetAvailable, &QListWidget::itemDoubleClicked, this,
            &DialogSelectColumns::itemDoubleClickedAvailable);
    connect(ui_->listWidgetDisplayed, &QListWidget::itemDoubleClicked, this,
            &DialogSelectColumns::itemDoubleClickedDisplay);
    translateDialog(this);
}

DialogSelectColumns::~DialogSelectColumns() {
    delete ui_;
}

// The titles come back as single lines in sorted order, not in the order given to the constructor.
// To match them with column titles, pass those through singleLineTitle first.
QStringList DialogSelectColumns::displayedColumnTitles() const {
    QStringList titles;
    for (int row = 0; row < ui_->listWidgetDisplayed->count(); ++row)
        titles.append(ui_->listWidgetDisplayed->item(row)->text());
    return titles;
}

QString DialogSelectColumns::singleLineTitle(const QString &title) {
    QString line = title;
    return line.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// Run after each change, because items are added at the end of a list.
void DialogSelectColumns::sortLists() {
    ui_->listWidgetAvailable->sortItems(Qt::AscendingOrder);
    ui_->listWidgetDisplayed->sortItems(Qt::AscendingOrder);
}

void DialogSelectColumns::itemClicked(QListWidgetItem *item) {
    if (item) ui_->labelTooltip->setText(item->toolTip());
}

void DialogSelectColumns::itemDoubleClickedAvailable(QListWidgetItem *item) {
    moveWithToolTip(item, ui_->listWidgetAvailable, ui_->listWidgetDisplayed);
    sortLists();
}

void DialogSelectColumns::itemDoubleClickedDisplay(QListWidgetItem *item) {
    moveWithToolTip(item, ui_->listWidgetDisplayed, ui_->listWidgetAvailable);
    sortLists();
}

// The constructor does not connect this slot or the two below; setupUi does it by their names, so
// renaming a slot or its button silently cuts the connection.
void DialogSelectColumns::on_pushButton_clicked() {
    done(QDialog::Accepted);
}

void DialogSelectColumns::on_pushButtonAdd_clicked() {
    moveSelected(ui_->listWidgetAvailable, ui_->listWidgetDisplayed);
    sortLists();
}

void DialogSelectColumns::on_pushButtonRemove_clicked() {
    moveSelected(ui_->listWidgetDisplayed, ui_->listWidgetAvailable);
    sortLists();
}
