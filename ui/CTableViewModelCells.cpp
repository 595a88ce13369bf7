// The table model's widget cells: the delegate of each column, the
// persistent editors opened once per cell (for combo boxes on demand: when
// the user comes to the cell), and the delegates' reports turned into the
// model's signals with the row's record and the column's field id. GUI
// thread only.
#include "CTableViewModel.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QProgressBar>

#include "CTableViewDelegates.h"
#include "MyQSortFilterProxyModel.h"

// Rows move through these methods in two coordinate systems: callers of openCellEditor give source
// rows, while the created, setData and fillSample reports give view rows, which viewCell maps back
// through the proxy. Opening an editor leads through the delegate's created signal to CreatedSlot,
// which records the widget by record and field id in cellWidgets_. Later clicks, button releases
// and index changes are checked against that record in reportedField before they are passed on.
// With on-demand combo boxes, eventFilter and currentCellChanged call openCellEditor when a cell
// is pressed or becomes current.
void CTableViewModel::createDelegates() {
    for (int col = 0; col < columns_.size(); ++col) {
        const TableViewColumn *column = columns_.at(col);
        // A field without an entry gets an empty style string.
        const QString style = delegateStyles.value(int(column->fieldId));
        const uint32_t flags = column->flags;
        QAbstractItemDelegate *delegate = nullptr;
        // The first matching flag decides: a column with both the combo box and the check box flag
        // gets a combo box.
        if (flags & TABLE_COLUMN_COMBO_BOX) {
            auto *combo = new ComboBoxDelegate(style, column->tooltip, view_);
            connect(combo, &BaseDelegate::created, this, &CTableViewModel::CreatedSlot);
            connect(combo, &BaseDelegate::setData, this, &CTableViewModel::SetDataSlot);
            connect(combo,
                    QOverload<QWidget *, KIV_CONTAINER *, int>::of(&ComboBoxDelegate::currentIndexChanged),
                    this, &CTableViewModel::ComboBoxIndexChanged);
            combo->setPaintedCells(comboEditorsOnDemand_);
            connect(combo, &ComboBoxDelegate::fillSample, this, &CTableViewModel::fillSampleSlot);
            delegate = combo;
        } else if (flags & TABLE_COLUMN_PROGRESS_BAR) {
            auto *bar = new ProgressBarDelegate(style, column->tooltip, view_);
            connect(bar, &BaseDelegate::created, this, &CTableViewModel::CreatedSlot);
            delegate = bar;
        } else if (flags & TABLE_COLUMN_CHECK_BOX) {
            auto *check = new CheckBoxDelegate(style, column->tooltip, view_);
            connect(check, &BaseDelegate::created, this, &CTableViewModel::CreatedSlot);
            connect(check, QOverload<QWidget *, KIV_CONTAINER *, int>::of(&CheckBoxDelegate::clicked), this,
                    &CTableViewModel::ClickedSlot);
            delegate = check;
        } else if (flags & TABLE_COLUMN_SPIN_BOX) {
            delegate = new SpinBoxDelegate(QString(), QString(), view_);
        } else if (flags & TABLE_COLUMN_PUSH_BUTTON) {
            auto *button = new PushButtonDelegate(style, column->tooltip, view_);
            connect(button, &BaseDelegate::created, this, &CTableViewModel::CreatedSlot);
            connect(button, &PushButtonDelegate::pushButtonReleased, this,
                    &CTableViewModel::PushButtonReleaseSlot);
            delegate = button;
        } else if (flags & TABLE_COLUMN_SLIDER) {
            delegate = new SliderDelegate(QString(), QString(), view_);
        } else if (flags & TABLE_COLUMN_LABEL) {
            delegate = new LabelDelegate(style, column->tooltip, view_);
        } else if (flags & TABLE_COLUMN_PAINTED_PROGRESS) {
            delegate = new xProgressBarDelegate(view_);
        }
        // A column with none of these flags keeps the view's default delegate. The view does not
        // take ownership of a delegate set this way.
        if (delegate) view_->setItemDelegateForColumn(col, delegate);
    }
}

// Takes source-model coordinates. Repeated calls are harmless, as the flag stored per record and
// field id ends the second one early.
void CTableViewModel::openCellEditor(int row, int col) {
    if (!view_ || !proxy_ || row < 0 || col < 0 || row >= int(rows_.size()) || col >= columns_.size()) return;
    TableViewColumn *column = columns_.at(col);
    KIV_CONTAINER *record = rows_[size_t(row)];
    // Reading with value() leaves no entry behind for a record that has none.
    if (!column || !record || editorFlags_.value(record).value(column->fieldId)) return;
    // A row the proxy filters out has no view index, so nothing opens and the flag stays unset; a
    // later call can still open the editor once the row is shown.
    const QModelIndex viewIndex = proxy_->mapFromSource(index(row, col));
    // A cell the view already has an editor in gets neither a new one nor the flag.
    if (!viewIndex.isValid() || view_->isPersistentEditorOpen(viewIndex)) return;
    view_->openPersistentEditor(viewIndex);
    emit editorsOpenedSignal(record);
    // A handler may have removed the row meanwhile; its flags went with it.
    if (rowIndex_.contains(record)) editorFlags_[record][column->fieldId] = true;
}

void CTableViewModel::UpdateViewWidgetSlot(int row, int col) {
    if (!view_ || !proxy_ || row < 0 || col < 0 || row >= int(rows_.size()) || col >= columns_.size()) return;
    TableViewColumn *column = columns_.at(col);
    KIV_CONTAINER *record = rows_[size_t(row)];
    if (!column || !record) return;
    openCellEditor(row, col);
    // Opening the editor emits signals whose handlers may remove the row, so the record must be
    // looked up again before its field is read below.
    if (!rowIndex_.contains(record)) return;
    if (column->flags & TABLE_COLUMN_PROGRESS_BAR) {
        auto *bar = qobject_cast<QProgressBar *>(cellWidgets_.value(record).value(column->fieldId).data());
        // The cast gives null when the cell has no registered progress bar, and then there is
        // nothing to update.
        if (bar) bar->setValue(int(KIV_CONTAINER_GET(record, column->fieldId)));
    }
}

QComboBox *CTableViewModel::openCellComboBox(KIV_CONTAINER *con, uint32_t fieldId) {
    const int row = rowOf(con);
    TableViewColumn *column = columnOf(fieldId);
    if (row < 0 || !column || !(column->flags & TABLE_COLUMN_COMBO_BOX)) return nullptr;
    // An editor that is already open makes this a no-op, and the lookup below finds the box
    // registered earlier. The result can still be null, for instance when the row is filtered out.
    openCellEditor(row, columns_.indexOf(column));
    return cellComboBox(con, fieldId);
}

bool CTableViewModel::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (!view_ || !proxy_ || watched != view_->viewport() ||
        (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick))
        return QAbstractTableModel::eventFilter(watched, event);
    auto *mouse = static_cast<QMouseEvent *>(event);
    // Returning false lets the viewport handle the event as usual; only a press handed to an
    // editor is swallowed.
    if (mouse->button() != Qt::LeftButton) return false;
    const QModelIndex viewIndex = view_->indexAt(mouse->pos());
    if (!viewIndex.isValid() || !editorOnDemand(columns_.value(viewIndex.column()))) return false;
    const QModelIndex source = proxy_->mapToSource(viewIndex);
    openCellEditor(source.row(), source.column());
    // The lookup uses the view's own index, not the source index, because the view keeps its
    // widgets by the indexes of the proxy.
    QWidget *editor = view_->indexWidget(viewIndex);
    if (!editor) return false;
    // The press goes to the box, as it would have with the box in the cell:
    // the view neither selects nor edits for it.
    QMouseEvent forwarded(type, editor->mapFrom(view_->viewport(), mouse->pos()), mouse->windowPos(),
                          mouse->screenPos(), mouse->button(), mouse->buttons(), mouse->modifiers(),
                          mouse->source());
    // The position was converted from viewport to editor coordinates: with the box at (120, 40), a
    // press at (130, 48) arrives as (10, 8). sendEvent delivers before it returns, so the event
    // can live on the stack.
    QCoreApplication::sendEvent(editor, &forwarded);
    return true;
}

void CTableViewModel::currentCellChanged(const QModelIndex &current) {
    // As the view does with a persistent editor in the new current cell: the focus goes to it.
    if (!view_ || !proxy_ || !current.isValid() || !editorOnDemand(columns_.value(current.column()))) return;
    // The view reports proxy indexes, while openCellEditor expects source ones.
    const QModelIndex source = proxy_->mapToSource(current);
    openCellEditor(source.row(), source.column());
    if (QWidget *editor = view_->indexWidget(current)) editor->setFocus();
}

// Asks for the sample's contents through the same signal as a real editor, but does not register
// the widget. cellComboBox therefore never returns it through this call, and the cell's own editor
// stays recorded.
void CTableViewModel::fillSampleSlot(QWidget *widget, int row, int col) {
    KIV_CONTAINER *record = nullptr;
    TableViewColumn *column = nullptr;
    if (widget && viewCell(row, col, record, column)) emit CreateSignal(widget, record, column->fieldId);
}

// Resolves a view position to its record and column. The outputs may be used only when it returns
// true.
bool CTableViewModel::viewCell(int row, int col, KIV_CONTAINER *&record, TableViewColumn *&column) {
    if (!proxy_ || row < 0 || col < 0 || col >= columns_.size() || row >= int(rows_.size())) return false;
    // With source row 0 filtered out and no sorting, view row 0 maps to source row 1, so the
    // record is rows_[1]. The column number is used unchanged on both sides.
    const QModelIndex source = proxy_->mapToSource(proxy_->index(row, col));
    if (!source.isValid() || source.row() >= int(rows_.size())) return false;
    record = rows_[size_t(source.row())];
    column = columns_.at(col);
    return record && column;
}

void CTableViewModel::CreatedSlot(QWidget *widget, int row, int col) {
    KIV_CONTAINER *record = nullptr;
    TableViewColumn *column = nullptr;
    if (!widget || !viewCell(row, col, record, column)) return;
    // The widget carries the record's address and the column but not the row, since sorting or
    // filtering can move the record to another view row.
    widget->setProperty("conObject", QVariant(qulonglong(quintptr(record))));
    widget->setProperty("column", QVariant(col));
    // Must come before the signal: a handler that fills the widget may trigger reports, and
    // reportedField accepts them only once the widget is registered.
    cellWidgets_[record][column->fieldId] = widget;
    emit CreateSignal(widget, record, column->fieldId);
}

// Finds the record by the cell's current view position, not by the address the widget carries.
void CTableViewModel::SetDataSlot(QWidget *widget, int row, int col) {
    KIV_CONTAINER *record = nullptr;
    TableViewColumn *column = nullptr;
    if (!widget || !viewCell(row, col, record, column)) return;
    emit SetDataSignal(widget, record, column->fieldId);
}

// The address a widget carries is only compared here, never followed: it
// names a row only while the row index holds it and the row's widget of that
// column is this one (a row removed since, or a new record at a reused
// address, fails).
bool CTableViewModel::reportedField(QWidget *widget, KIV_CONTAINER *con, int col, uint32_t &fieldId) const {
    if (!widget || !con || col < 0 || col >= columns_.size() || !rowIndex_.contains(con)) return false;
    fieldId = columns_.at(col)->fieldId;
    // constFind adds no entry for a record without widgets, which is then rejected.
    const auto widgets = cellWidgets_.constFind(con);
    return widgets != cellWidgets_.constEnd() && widgets->value(fieldId).data() == widget;
}

// The record and column come with the report, so sorting since the editor was opened does not
// misdirect the click.
void CTableViewModel::ClickedSlot(QWidget *widget, KIV_CONTAINER *con, int col) {
    uint32_t fieldId = 0;
    if (reportedField(widget, con, col, fieldId)) emit ClickedSignal(widget, con, fieldId);
}

void CTableViewModel::PushButtonReleaseSlot(QWidget *widget, KIV_CONTAINER *con, int col) {
    uint32_t fieldId = 0;
    if (reportedField(widget, con, col, fieldId)) emit PushButtonReleaseSignal(widget, con, fieldId);
}

void CTableViewModel::ComboBoxIndexChanged(QWidget *widget, KIV_CONTAINER *con, int col) {
    uint32_t fieldId = 0;
    if (reportedField(widget, con, col, fieldId)) emit CurrentIndexChangedSignal(widget, con, fieldId);
}

// Only looks up and opens nothing, unlike openCellComboBox. Null means that no widget is
// registered for the cell or that it is not a combo box.
QComboBox *CTableViewModel::cellComboBox(KIV_CONTAINER *con, uint32_t fieldId) const {
    return qobject_cast<QComboBox *>(cellWidgets_.value(con).value(fieldId).data());
}
