// The table model's columns, its binding to a view and its cell data. Cells
// never wait: what a cell cannot answer is an invalid QVariant.
#include "CTableViewModel.h"

#include <QAbstractItemView>
#include <QBrush>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLinearGradient>

#include "CTableViewDelegates.h"
#include "MenuEventFilter.h"
#include "MyQSortFilterProxyModel.h"
#include "uiFormat.h"

// The gradient spans y 0 to the row's height in the brush's own coordinates, so a row 14 pixels
// high fades from top to bottom over y 0 to 14. Without a view both ends are at 0 and there is no
// fade.
QBrush rowGradientBrush(QTableView *view, int row, QColor top, QColor bottom) {
    QLinearGradient gradient(0, 0, 0, view ? view->rowHeight(row) : 0);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    return QBrush(gradient);
}

QVariant cellWithRowGradient(QTableView *view, const QModelIndex &index, int role, const QVariant &value) {
    // Only a valid background value is converted; every other role passes through unchanged, and
    // an invalid background stays invalid so that the cell gets no brush.
    if (role != Qt::BackgroundRole || !value.isValid()) return value;
    const QVariantList colours = value.toList();
    // QList::value yields a default entry where the list is too short, so a list of fewer than two
    // colours gives an invalid QColor instead of an access out of range.
    return rowGradientBrush(view, index.row(), colours.value(0).value<QColor>(),
                            colours.value(1).value<QColor>());
}

// The signals are connected before the threads start, so none is missed. The merge thread is not
// started here: it runs for a merge, and the destructor waits for it instead of stopping it.
CTableViewModel::CTableViewModel(QObject *parent) : QAbstractTableModel(parent) {
    connect(&filterModelThread_, &FilterModelThread::FilterModelSignal, this,
            &CTableViewModel::FilterModelSlot);
    connect(&filterModelThread_, &FilterModelThread::FilterDoneSignal, this, &CTableViewModel::filterDone);
    connect(&updateModelThread_, &UpdateModelThread::UpdateCompleteSignal, this,
            &CTableViewModel::UpdateCompleteSlot);
    connect(&updateViewWidgetThread_, &UpdateViewWidgetThread::UpdateViewWidgetSignal, this,
            &CTableViewModel::UpdateViewWidgetSlot);
    updateViewWidgetThread_.start(QThread::InheritPriority);
    filterModelThread_.start(QThread::InheritPriority);
    updateModelFreeThread_.start(QThread::InheritPriority);
}

CTableViewModel::~CTableViewModel() {
    // The threads stop before any record goes, so none of them reads a freed one.
    updateViewWidgetThread_.stop();
    filterModelThread_.stop();
    // Returns at once when no merge is running; otherwise it blocks until the running one has
    // finished with its copies of the row pointers.
    updateModelThread_.wait();
    updateModelFreeThread_.stop();
    delete menuEventFilter_;
    delete proxy_; // detaches the view before the rows go
    qDeleteAll(menuItems_);
    qDeleteAll(columns_);
    for (KIV_CONTAINER *row : rows_)
        kivContainerFree(row, __FILE__, __LINE__);
    // Records taken out of the rows while a thread still held their pointers. With the threads
    // ended, nobody is left to hand those copies back, so they are freed here.
    for (KIV_CONTAINER *row : retired_)
        kivContainerFree(row, __FILE__, __LINE__);
}

// ---- Columns and view ----------------------------------------------------

TableViewColumn *CTableViewModel::addColumn(uint32_t fieldId, QString header, QString tooltip,
                                            uint32_t flags) {
    // The column is appended without a column insertion being announced, so columns belong before
    // setupView, which binds the proxy and the view. The position in columns_ is the model column
    // and the header's logical section.
    auto *column = new TableViewColumn;
    const uint32_t type = kivContainerOidType(fieldId);
    // An INT field added with flags 0x40 ends up with 0x140; with 0x50 the callback bit keeps it
    // at 0x50.
    if ((type == KIV_CONTAINER_TYPE_INT || type == KIV_CONTAINER_TYPE_UINT) &&
        !(flags & TABLE_COLUMN_DISPLAY_CALLBACK))
        flags |= TABLE_COLUMN_NUMERIC;
    column->header = std::move(header);
    column->tooltip = std::move(tooltip);
    column->fieldId = fieldId;
    column->flags = flags;
    column->hidden = !(flags & TABLE_COLUMN_VISIBLE);
    // Any one of the widget bits is enough: flags 0x840 give a visible combo-box column with
    // hidden false and widgetCell true.
    column->widgetCell = (flags & TABLE_COLUMN_WIDGETS) != 0;
    columns_.append(column);
    return column;
}

TableViewColumn *CTableViewModel::columnOf(uint32_t fieldId) const {
    // The first match wins, so if two columns show the same field, calls that name a column by
    // field id reach only the earlier one.
    for (TableViewColumn *column : columns_)
        if (column->fieldId == fieldId) return column;
    return nullptr;
}

void CTableViewModel::setColumnGradient(uint32_t fieldId, QColor top, QColor bottom) {
    // The column must have been added already; an unknown field id is ignored. The colours are
    // read by data() for roles 258 and 259, and no change is announced, so they show at the next
    // repaint.
    TableViewColumn *column = columnOf(fieldId);
    if (!column) return;
    column->gradientTop = top;
    column->gradientBottom = bottom;
    column->gradientSet = true;
}

void CTableViewModel::setupView(uint32_t keyFieldId, QTableView *view,
                                std::initializer_list<TableColumnSpec> columns,
                                TableViewDisplayCallback callback, void *userData) {
    // The columns are appended to those already there, so calling this overload a second time adds
    // its columns again.
    for (const TableColumnSpec &column : columns)
        addColumn(column.fieldId, QString::fromLatin1(column.header), QString(), column.flags);
    setupView(keyFieldId, view, callback, userData);
}

void CTableViewModel::setupView(uint32_t keyFieldId, QTableView *view, TableViewDisplayCallback callback,
                                void *userData) {
    // The callback, key field and user data are stored even when the view is null, so a model
    // without a view still formats its cells. The version field is cleared here, which is why
    // setVersionOid has to come after this call.
    view_ = view;
    displayCallback_ = callback;
    keyFieldId_ = keyFieldId;
    userData_ = userData;
    versionFieldId_ = 0;
    if (!view_) return;

    delete proxy_;
    proxy_ = new MyQSortFilterProxyModel();
    proxy_->setSourceModel(this);
    proxy_->setDynamicSortFilter(true);
    // Setting the model gives the view a new selection model, so the currentChanged connection
    // further down must be made after this.
    view_->setModel(proxy_);
    // A repeated setup of the same view keeps its delegate. Another view needs one of its own,
    // because the delegate is a child of its view and dies with it; the QPointer is then null.
    if (!textCells_ || view_->itemDelegate() != textCells_) {
        textCells_ = new TextCellDelegate(view_);
        view_->setItemDelegate(textCells_);
    }

    view_->verticalHeader()->hide();
    // New rows start at the height every painted row is kept at.
    view_->verticalHeader()->setMinimumSectionSize(1);
    view_->verticalHeader()->setDefaultSectionSize(rowHeight_);
    view_->setAlternatingRowColors(true);
    view_->setShowGrid(true);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->horizontalHeader()->setSectionsMovable(true);
    view_->setSortingEnabled(true);
    sizeColumnsToContents();
    view_->resizeRowsToContents();
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->horizontalHeader()->setHighlightSections(true);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The unique connection keeps a second setup of the same view from opening the context menu
    // twice per click.
    connect(view_, &QWidget::customContextMenuRequested, this, &CTableViewModel::ProvideContexMenu,
            Qt::UniqueConnection);

    translateHeaders();
    loadLayout();

    delete menuEventFilter_;
    menuEventFilter_ = new MenuEventFilter();
    connect(menuEventFilter_, &MenuEventFilter::KeyEvent, this, &CTableViewModel::KeyEvent);
    view_->installEventFilter(menuEventFilter_);

    // Enabling sorting has already sorted by whatever section the header's indicator named; this
    // makes the first model column, ascending, the starting order.
    view_->sortByColumn(0, Qt::AscendingOrder);
    createDelegates();
    if (comboEditorsOnDemand_) {
        // Mouse presses on cells are delivered to the viewport, not to the view itself, so the
        // filter has to sit there.
        view_->viewport()->installEventFilter(this);
        connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
                &CTableViewModel::currentCellChanged, Qt::UniqueConnection);
    }
}

void CTableViewModel::setColumnResizeMode(uint32_t fieldId, QHeaderView::ResizeMode mode) {
    // An unknown field id makes columnOf return null, which is not in the list, so indexOf gives
    // -1 and the call does nothing. The section is logical, so columns the user has moved are
    // still found.
    const int section = columns_.indexOf(columnOf(fieldId));
    if (view_ && section >= 0) view_->horizontalHeader()->setSectionResizeMode(section, mode);
}

void CTableViewModel::sortByColumnOid(uint32_t fieldId, Qt::SortOrder order) {
    const int section = columns_.indexOf(columnOf(fieldId));
    if (view_ && section >= 0) view_->sortByColumn(section, order);
}

void CTableViewModel::setSingleSelection() {
    if (view_) view_->setSelectionMode(QAbstractItemView::SingleSelection);
}

void CTableViewModel::KeyEvent(QKeyEvent *keyEvent) {
    emit MenuKeyEvent(keyEvent);
}

void CTableViewModel::Refresh() {
    if (!view_) return;
    view_->viewport()->update();
    view_->horizontalHeader()->viewport()->update();
    // Columns are sized at the first refresh that finds rows and then left alone, so widths the
    // user sets survive later refreshes. Only keepColumnsFitted makes each refresh size them
    // again.
    if (!rows_.empty() && (!columnsSized_ || columnsFitted_)) {
        sizeColumnsToContents();
        columnsSized_ = true;
    }
}

void CTableViewModel::sizeColumnsToContents() {
    // A window may have given the view another delegate, which knows no sizing pass; the columns
    // are then measured without the kept sizes.
    const bool own = textCells_ && view_->itemDelegate() == textCells_;
    if (own) textCells_->beginSizing();
    // While this is set data() answers no colours, so it must be cleared as soon as the resize
    // returns, or cells would be painted without them.
    sizingColumns_ = true;
    view_->resizeColumnsToContents();
    sizingColumns_ = false;
    if (own) textCells_->endSizing();
}

void CTableViewModel::keepColumnsFitted() {
    columnsFitted_ = true;
    if (view_) sizeColumnsToContents();
}

void CTableViewModel::ResizeContents() {
    if (!view_) return;
    sizeColumnsToContents();
    view_->resizeRowsToContents();
}

// ---- Qt model interface ----------------------------------------------------

// A table: the top level has the rows, a cell has no children.
int CTableViewModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int CTableViewModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : columns_.size();
}

namespace {

QVariant cellText(KIV_CONTAINER *row, uint32_t fieldId) {
    switch (kivContainerOidType(fieldId)) {
    case KIV_CONTAINER_TYPE_STRING: {
        const char *text = KIV_CONTAINER_GET_STR(row, fieldId);
        // A null or empty string shows as a dash.
        return text && *text ? QString::fromUtf8(text) : QStringLiteral("-");
    }
    case KIV_CONTAINER_TYPE_INT:
        // The cast restores the sign: a raw 0xFFFFFFFF reads as -1. Unlike the unsigned types, the
        // number gets no thousands formatting.
        return QString::number(int32_t(KIV_CONTAINER_GET(row, fieldId)));
    case KIV_CONTAINER_TYPE_UINT:
        return formatThousands(KIV_CONTAINER_GET_UINT(row, fieldId));
    case KIV_CONTAINER_TYPE_UINT64:
        return formatThousands(KIV_CONTAINER_GET_UINT64(row, fieldId));
    case KIV_CONTAINER_TYPE_DOUBLE:
        // Three decimals always: 2 becomes 2.000 and 1.23456 becomes 1.235.
        return QString::asprintf("%.3f", kivContainerGetDouble(row, fieldId));
    default:
        return QVariant();
    }
}

// Numbers are returned typed because their texts would sort wrongly, "10" before "9". Strings and
// unknown types give an invalid value, which tells callers that the column sorts by its text.
QVariant sortValue(KIV_CONTAINER *row, uint32_t fieldId) {
    switch (kivContainerOidType(fieldId)) {
    case KIV_CONTAINER_TYPE_INT:
        return QVariant(int(int32_t(KIV_CONTAINER_GET(row, fieldId))));
    case KIV_CONTAINER_TYPE_UINT:
        return QVariant(uint(KIV_CONTAINER_GET_UINT(row, fieldId)));
    case KIV_CONTAINER_TYPE_UINT64:
        return QVariant(qulonglong(KIV_CONTAINER_GET_UINT64(row, fieldId)));
    case KIV_CONTAINER_TYPE_DOUBLE:
        return QVariant(kivContainerGetDouble(row, fieldId));
    default:
        return QVariant();
    }
}

int alignmentOf(uint32_t flags) {
    // The first flag found decides, so left wins over right when both are set; with none of them
    // the cell is centred.
    if (flags & TABLE_COLUMN_ALIGN_LEFT) return Qt::AlignLeft | Qt::AlignVCenter;
    if (flags & TABLE_COLUMN_ALIGN_CENTRE) return Qt::AlignCenter;
    if (flags & TABLE_COLUMN_ALIGN_RIGHT) return Qt::AlignRight | Qt::AlignVCenter;
    return Qt::AlignCenter;
}

} // namespace

bool CTableViewModel::keptSortText(int row, int column, QVariant &text) const {
    if (column != sortTextsColumn_ || row < 0 || row >= int(rows_.size())) return false;
    // A merge into an empty model keeps its texts by row number, any other merge by record. The
    // texts by row take precedence, and a row past their end has none.
    if (!rowSortTexts_.empty()) {
        if (size_t(row) >= rowSortTexts_.size()) return false;
        text = rowSortTexts_[size_t(row)];
        return true;
    }
    const auto kept = sortTexts_.constFind(rows_[size_t(row)]);
    if (kept == sortTexts_.constEnd()) return false;
    text = *kept;
    return true;
}

TableSortTextMaker CTableViewModel::sortTextMaker() const {
    // Widget cells keep their texts to the GUI thread: data() asks for their editors there.
    std::vector<TableViewColumn> columns;
    columns.reserve(size_t(columns_.size()));
    for (const TableViewColumn *column : columns_)
        columns.push_back(*column);
    // Without the window's consent the callback is left out, and the maker then declines callback
    // columns, whose texts remain for data() to make.
    const TableViewDisplayCallback callback = displayTextsOnMergeThread_ ? displayCallback_ : nullptr;
    void *const userData = userData_;
    // The lambda owns copies of the columns and never touches the model, so it can run while the
    // GUI thread uses the originals. It is mutable because the callback takes a non-const column;
    // what it changes there stays in the copy.
    return [columns = std::move(columns), callback, userData](KIV_CONTAINER *record, int col,
                                                              QVariant &text) mutable {
        if (col < 0 || size_t(col) >= columns.size()) return false;
        TableViewColumn &column = columns[size_t(col)];
        // A number sorts the column, not its text.
        if (column.widgetCell || sortValue(record, column.fieldId).isValid()) return false;
        if (column.flags & TABLE_COLUMN_DISPLAY_CALLBACK) {
            if (!callback) return false;
            text = callback(nullptr, record, &column, QModelIndex(), Qt::DisplayRole, userData);
            return true;
        }
        // The same formatter as in data(), so rows are placed by exactly the text their cells
        // show.
        text = cellText(record, column.fieldId);
        return true;
    };
}

QVariant CTableViewModel::data(const QModelIndex &index, int role) const {
    const int row = index.row(), col = index.column();
    if (!index.isValid() || row < 0 || col < 0 || col >= columns_.size() || row >= int(rows_.size()))
        return QVariant();
    TableViewColumn *column = columns_.at(col);
    KIV_CONTAINER *record = rows_[size_t(row)];
    if (!column || !record) return QVariant();
    // No cell's size depends on its colours: the sizing pass of up to a
    // thousand rows per column is spared making them.
    if (sizingColumns_ && (role == Qt::BackgroundRole || role == Qt::ForegroundRole)) return QVariant();
    if (role == Qt::DisplayRole) {
        // Painting asks every cell for its text: the row's height is kept there, not on every role.
        if (view_ && view_->rowHeight(row) != rowHeight_) view_->setRowHeight(row, rowHeight_);
        // The editor is not opened in the middle of a paint: the request goes to the thread, whose
        // signal comes back to UpdateViewWidgetSlot.
        if (column->widgetCell && !editorOnDemand(column)) updateViewWidgetThread_.request(row, col);
    }

    auto callback = [&]() -> QVariant {
        return displayCallback_ ? displayCallback_(view_, record, column, index, role, userData_)
                                : QVariant();
    };
    switch (role) {
    case Qt::DisplayRole:
        // The callback flag is tested first, so a widget column with it still has a display text,
        // which its delegate can load into the widget; without it the widget alone fills the cell.
        if (column->flags & TABLE_COLUMN_DISPLAY_CALLBACK) return callback();
        if (column->widgetCell) return QVariant();
        return cellText(record, column->fieldId);
    case Qt::TextAlignmentRole:
        return alignmentOf(column->flags);
    case TABLE_ROLE_SORT:
        return sortValue(record, column->fieldId);
    case TABLE_ROLE_GRADIENT_TOP:
        return column->gradientSet ? column->gradientTop : QColor(0, 50, 0);
    case TABLE_ROLE_GRADIENT_BOTTOM:
        return column->gradientSet ? column->gradientBottom : QColor(0, 220, 0);
    default:
        // Everything else, such as the progress percentage, colours, font and check state, is the
        // window's to answer. Its callback must return an invalid QVariant for roles it does not
        // handle: any valid check state, for example, makes Qt draw a check box.
        return callback();
    }
}

bool CTableViewModel::setData(const QModelIndex &, const QVariant &, int) {
    return true; // cell widgets report their changes through the model's signals
}

QVariant CTableViewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columns_.size()) return QVariant();
    if (role == Qt::DisplayRole) return columns_.at(section)->header;
    if (role == Qt::ToolTipRole) return columns_.at(section)->tooltip;
    return QVariant();
}

// The root of a table takes no drops and is no item, so it has no flags.
Qt::ItemFlags CTableViewModel::flags(const QModelIndex &index) const {
    return index.isValid() ? QAbstractTableModel::flags(index) : Qt::NoItemFlags;
}
