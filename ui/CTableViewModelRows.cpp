// The table model's rows: adding one record or a list, one row per key,
// ranged removals, look-ups from the view's selection and the display filter.
// Everything here runs on the GUI thread; removals and adds stay linear in
// the rows whatever their number.
#include "CTableViewModel.h"

#include <QItemSelectionModel>

#include <algorithm>

#include "MyQSortFilterProxyModel.h"
#include "TableModelKeys.h"

// One map per C++ key type. Callers get a value from tableWithKeyType whose type alone, through
// decltype, picks the map.
template <> std::unordered_map<std::string, KIV_CONTAINER *> &CTableViewModel::keyIndex<std::string>() {
    return textKeys_;
}
template <> std::unordered_map<uint32_t, KIV_CONTAINER *> &CTableViewModel::keyIndex<uint32_t>() {
    return uintKeys_;
}
template <> std::unordered_map<int32_t, KIV_CONTAINER *> &CTableViewModel::keyIndex<int32_t>() {
    return intKeys_;
}

// Answers -1 for a record that is not a row, without reading the record itself. This relies on
// rowIndex_ being renumbered after each change to rows_.
int CTableViewModel::rowOf(KIV_CONTAINER *record) const {
    return rowIndex_.value(record, -1);
}

// The key is read from the record, so this must run before the record is released. The pointer
// comparison keeps the entry when the key belongs to another record.
void CTableViewModel::forgetKey(KIV_CONTAINER *record) {
    tableWithKeyType(keyFieldId_, [&](auto key) {
        auto &index = keyIndex<decltype(key)>();
        auto found = index.find(tableKeyOf<decltype(key)>(record, keyFieldId_));
        if (found != index.end() && found->second == record) index.erase(found);
        return true;
    });
}

// Each loan needs one rowsReturned(), also when the request is refused, as filterRows does. Until
// then release() parks removed records, so the pointers in the copy stay valid.
std::vector<KIV_CONTAINER *> CTableViewModel::lendRows() {
    ++rowsLent_;
    return rows_;
}

void CTableViewModel::rowsReturned() {
    // With a merge and a filter both holding copies the count is 2: the first return leaves 1 and
    // frees nothing, the second frees all parked records. The test for more than 0 keeps a surplus
    // return from making the count negative.
    if (rowsLent_ > 0 && --rowsLent_ == 0) {
        for (KIV_CONTAINER *record : retired_)
            kivContainerFree(record, __FILE__, __LINE__);
        retired_.clear();
    }
}

void CTableViewModel::release(KIV_CONTAINER *record) {
    if (rowsLent_ > 0)
        retired_.push_back(record);
    else
        kivContainerFree(record, __FILE__, __LINE__);
}

// ---- Adding ----------------------------------------------------------------

void CTableViewModel::appendRecords(const std::vector<KIV_CONTAINER *> &records) {
    // Ownership of each record passes to the model: it becomes a row or is freed. The new ones are
    // collected first because beginInsertRows must be told the exact range.
    std::vector<KIV_CONTAINER *> added;
    added.reserve(records.size());
    // A list that at least doubles the rows (a first fill) sizes the indexes
    // once instead of growing them step by step.
    const bool many = records.size() > rows_.size();
    // With 500 rows, a list of 600 reserves room for 1100 entries, while a list of 400 lets the
    // maps grow by themselves.
    if (many) {
        tableWithKeyType(keyFieldId_, [&](auto key) {
            auto &index = keyIndex<decltype(key)>();
            index.reserve(index.size() + records.size());
            return true;
        });
        rowIndex_.reserve(int(rows_.size() + records.size()));
    }
    for (KIV_CONTAINER *record : records) {
        if (!record) continue;
        bool isNew = true;
        tableWithKeyType(keyFieldId_, [&](auto key) {
            auto &index = keyIndex<decltype(key)>();
            const auto value = tableKeyOf<decltype(key)>(record, keyFieldId_);
            // emplace leaves an existing entry alone, so the row already there wins, and of two
            // records with one key in the same list the first wins.
            isNew = index.emplace(value, record).second;
            return true;
        });
        if (isNew)
            added.push_back(record);
        else
            kivContainerFree(record, __FILE__, __LINE__); // the key already has its row
    }
    // An empty range may not be announced: its last row would lie before its first.
    if (added.empty()) return;
    const int first = int(rows_.size());
    // The range is inclusive: 10 rows and 3 new records give 10 to 12. rows_ and rowIndex_ must
    // both be complete before endInsertRows, when the proxy and the view read the new rows.
    beginInsertRows(QModelIndex(), first, first + int(added.size()) - 1);
    rows_.insert(rows_.end(), added.begin(), added.end());
    for (size_t i = 0; i < added.size(); ++i)
        rowIndex_.insert(added[i], first + int(i));
    endInsertRows();
}

// Takes over rows and indexes that came ready with the plan, instead of hashing every record here.
// The caller must have checked that rows_ and the key maps are empty, since the swaps would
// otherwise move live entries into the plan.
void CTableViewModel::appendFirstFill(TableMergePlan &plan) {
    const int count = int(plan.fresh.size());
    beginInsertRows(QModelIndex(), 0, count - 1);
    rows_ = std::move(plan.fresh);
    plan.fresh.clear();
    rowIndex_.swap(plan.firstFill.rows);
    textKeys_.swap(plan.firstFill.textKeys);
    uintKeys_.swap(plan.firstFill.uintKeys);
    intKeys_.swap(plan.firstFill.intKeys);
    endInsertRows();
}

void CTableViewModel::_addContainer(KIV_CONTAINER *con) {
    appendRecords({con});
    if (columnsFitted_ && view_) sizeColumnsToContents();
}

void CTableViewModel::_addContainerList(KIV_LIST *list) {
    if (!list) return;
    std::vector<KIV_CONTAINER *> records;
    {
        QMutexLocker locker(&modelMutex_);
        records.reserve(kivListCount(list));
        while (auto *record = static_cast<KIV_CONTAINER *>(kivListPop(list)))
            records.push_back(record);
        appendRecords(records);
    }
    // The records were popped and belong to the model now, so the list goes without them.
    kivContainerListDestroy(list, __FILE__, __LINE__);
    if (columnsFitted_ && view_) sizeColumnsToContents();
}

// ---- Removing and repainting -------------------------------------------------

void CTableViewModel::removeRecords(const std::vector<KIV_CONTAINER *> &records) {
    // The argument may be rows_ itself, as removeAll passes it. It is therefore read only here,
    // before rows_ shrinks.
    std::vector<int> positions;
    positions.reserve(records.size());
    for (KIV_CONTAINER *record : records) {
        const int row = rowOf(record);
        if (row >= 0) positions.push_back(row);
    }
    if (positions.empty()) return;
    // Ascending positions without repeats are what the grouping below and removeInOneStep rely on;
    // a record named twice must count once.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());

    std::vector<KIV_CONTAINER *> removed;
    removed.reserve(positions.size());
    // These maps are keyed by the record or its key, so they are cleaned while the record is alive
    // and its position still holds. A later record at the same address would otherwise inherit the
    // editor flags and widgets.
    for (int row : positions) {
        removed.push_back(rows_[size_t(row)]);
        forgetKey(rows_[size_t(row)]);
        rowIndex_.remove(rows_[size_t(row)]);
        editorFlags_.remove(rows_[size_t(row)]);
        cellWidgets_.remove(rows_[size_t(row)]);
    }
    // Counts the runs of consecutive rows: positions 2, 3, 4, 8, 9 make 2. Above kRemovalsAtMost,
    // end starts at 0 and one layout change replaces the separate removals.
    size_t gaps = 1;
    for (size_t i = 1; i < positions.size(); ++i)
        if (positions[i] != positions[i - 1] + 1) ++gaps;
    // Consecutive rows go in one removal, the last range first so the earlier
    // positions hold; the row index is renumbered once at the end.
    size_t end = gaps > kRemovalsAtMost ? 0 : positions.size();
    if (end == 0) removeInOneStep(positions);
    while (end > 0) {
        // For positions 2, 3, 4, 8, 9, the first pass removes rows 8 to 9 and the second rows 2 to
        // 4.
        size_t begin = end - 1;
        while (begin > 0 && positions[begin - 1] == positions[begin] - 1)
            --begin;
        const int first = positions[begin], last = positions[end - 1];
        beginRemoveRows(QModelIndex(), first, last);
        rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
        endRemoveRows();
        end = begin;
    }
    // Rows above the first removed one kept their number, so renumbering starts there.
    for (size_t i = size_t(positions.front()); i < rows_.size(); ++i)
        rowIndex_[rows_[i]] = int(i);
    // Released last, when the model and its views no longer refer to the records.
    for (KIV_CONTAINER *record : removed)
        release(record);
}

void CTableViewModel::removeInOneStep(const std::vector<int> &positions) {
    const int before = int(rows_.size());
    // Maps each old row to its new one, or -1 if it goes. With 5 rows and positions 1 and 3 it
    // becomes 0, -1, 1, -1, 2 and kept is 3.
    std::vector<int> renumbered(size_t(before), -1);
    int kept = 0;
    for (int row = 0, next = 0; row < before; ++row) {
        if (size_t(next) < positions.size() && positions[size_t(next)] == row)
            ++next;
        else
            renumbered[size_t(row)] = kept++;
    }

    // What the removals would have left in the view: the order of the rows
    // that stay (the proxy takes it instead of sorting afresh) and the
    // current row, which moves to the nearest staying row above it, else
    // below it. Selection, hidden rows and editors follow their persistent
    // indexes; a whole-table selection is made again.
    std::vector<int> rank;
    QItemSelectionModel *selection = view_ ? view_->selectionModel() : nullptr;
    int currentRow = -1, currentColumn = 0;
    bool everything = false;
    if (proxy_ && proxy_->sourceModel() == this) {
        const int shown = proxy_->rowCount();
        std::vector<int> order(size_t(shown), -1); // per view row: the source row after the change
        // The inverse of order: per new source row, its old view row. If the view showed source
        // rows 4, 1, 0 of the example above, order is 2, -1, 0 and rank is 2, -1, 0 as well. A row
        // the proxy did not show keeps -1, and rankOf places it after the ranked ones.
        rank.assign(size_t(kept), -1);
        for (int viewRow = 0; viewRow < shown; ++viewRow) {
            const int source = proxy_->mapToSource(proxy_->index(viewRow, 0)).row();
            if (source < 0 || source >= before || renumbered[size_t(source)] < 0) continue;
            order[size_t(viewRow)] = renumbered[size_t(source)];
            rank[size_t(order[size_t(viewRow)])] = viewRow;
        }
        // The selection model keeps a selection of the whole table as such
        // and drops it when the number of rows changes in a layout change.
        const QItemSelection selected = selection ? selection->selection() : QItemSelection();
        everything = selected.size() == 1 && selected.first().top() == 0 && selected.first().left() == 0 &&
                     selected.first().bottom() == shown - 1 &&
                     selected.first().right() == proxy_->columnCount() - 1;
        const QModelIndex current = selection ? selection->currentIndex() : QModelIndex();
        const int currentSource = current.isValid() ? proxy_->mapToSource(current).row() : -1;
        // Only a current row that goes needs a substitute; one that stays follows its persistent
        // index.
        if (currentSource >= 0 && currentSource < before && renumbered[size_t(currentSource)] < 0) {
            currentColumn = current.column();
            for (int viewRow = current.row() - 1; viewRow >= 0 && currentRow < 0; --viewRow)
                currentRow = order[size_t(viewRow)];
            for (int viewRow = current.row() + 1; viewRow < shown && currentRow < 0; ++viewRow)
                currentRow = order[size_t(viewRow)];
        }
    }

    emit layoutAboutToBeChanged();
    // Read only after layoutAboutToBeChanged, because the proxy and the views create persistent
    // indexes of their own in answer to that signal.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex &index : from) {
        const int row = index.row() < before ? renumbered[size_t(index.row())] : -1;
        // An invalid index tells whoever held the old one that its row is gone.
        to.append(row >= 0 ? createIndex(row, index.column()) : QModelIndex());
    }
    changePersistentIndexList(from, to);
    size_t next = 0;
    // Compacts in place: next never runs ahead of row, so no pointer is overwritten before it has
    // been read.
    for (int row = 0; row < before; ++row)
        if (renumbered[size_t(row)] >= 0) rows_[next++] = rows_[size_t(row)];
    rows_.resize(next);
    // Must come before layoutChanged: the proxy sorts by this order while handling that signal and
    // then drops it. The rank is empty without a proxy on this model or when no row stays.
    if (!rank.empty()) proxy_->keepOrderAcrossLayoutChange(std::move(rank));
    emit layoutChanged();
    // Now, not at the view's delayed layout: the editors of rows that went are
    // let go, as a removal does at once.
    if (view_) view_->doItemsLayout();
    if (selection && everything && kept > 0)
        selection->select(QItemSelection(proxy_->index(0, 0),
                                         proxy_->index(proxy_->rowCount() - 1, proxy_->columnCount() - 1)),
                          QItemSelectionModel::ClearAndSelect);
    // currentRow is a new source row, so it is mapped through the proxy for the view. NoUpdate
    // moves the current cell without touching the selection.
    if (selection && currentRow >= 0)
        selection->setCurrentIndex(proxy_->mapFromSource(index(currentRow, currentColumn)),
                                   QItemSelectionModel::NoUpdate);
}

void CTableViewModel::RemoveContainer(KIV_CONTAINER *con) {
    removeRecords({con});
}

void CTableViewModel::removeAll() {
    removeRecords(rows_);
    // Clearing also drops entries that forgetKey could not match, and appendFirstFill is taken
    // only when the key maps are empty.
    rowIndex_.clear();
    textKeys_.clear();
    uintKeys_.clear();
    intKeys_.clear();
    // Lets the next fill size the columns again, as UpdateCompleteSlot does for a first fill.
    columnsSized_ = false;
}

int CTableViewModel::RemoveSelection() {
    const QList<KIV_CONTAINER *> selected = selectedContainers();
    removeRecords(std::vector<KIV_CONTAINER *>(selected.begin(), selected.end()));
    return selected.size();
}

void CTableViewModel::UpdateContainer(KIV_CONTAINER *con) {
    // A merge that started earlier sees the changed count and copies its values into the rows,
    // instead of taking over records prepared from the old state.
    ++rowsWritten_; // the caller changed the record
    const int row = rowOf(con);
    if (row < 0 || columns_.isEmpty()) return;
    emit dataChanged(index(row, 0), index(row, columns_.size() - 1), {Qt::DisplayRole});
    if (columnsFitted_ && view_) sizeColumnsToContents();
}

// ---- Looking up -------------------------------------------------------------

KIV_CONTAINER *CTableViewModel::containerAt(const QModelIndex &viewIndex) {
    if (!view_ || !view_->model() || viewIndex.row() >= int(rows_.size())) return nullptr;
    const QModelIndex source = proxy_->mapToSource(viewIndex);
    QMutexLocker locker(&modelMutex_);
    if (!source.isValid() || source.row() >= int(rows_.size())) return nullptr;
    return rows_[size_t(source.row())];
}

QModelIndexList CTableViewModel::selectedRows() const {
    if (!view_ || !view_->selectionModel()) return QModelIndexList();
    return view_->selectionModel()->selectedRows(0);
}

// The records remain the model's own; the pointers hold only until the next removal.
QList<KIV_CONTAINER *> CTableViewModel::selectedContainers() {
    QList<KIV_CONTAINER *> records;
    for (const QModelIndex &row : selectedRows())
        if (KIV_CONTAINER *record = containerAt(row)) records.append(record);
    return records;
}

// Null both for no selected row and for several.
KIV_CONTAINER *CTableViewModel::selectedContainer() {
    const QModelIndexList rows = selectedRows();
    return rows.size() == 1 ? containerAt(rows.first()) : nullptr;
}

namespace {

// The list and its copies pass to the caller. A record that cannot be duplicated is left out, so
// the list can be shorter than the input.
KIV_LIST *copiesOf(const QList<KIV_CONTAINER *> &records) {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    if (!list) return nullptr;
    for (KIV_CONTAINER *record : records)
        if (KIV_CONTAINER *copy = _kivContainerDup(record, __FILE__, __LINE__)) kivListAppend(list, copy);
    return list;
}

} // namespace

KIV_LIST *CTableViewModel::duplicateSelection() {
    const QList<KIV_CONTAINER *> selected = selectedContainers();
    return selected.isEmpty() ? nullptr : copiesOf(selected);
}

// Unlike duplicateSelection, this gives an empty list rather than null when there are no rows.
KIV_LIST *CTableViewModel::duplicateAll() {
    if (!view_) return nullptr;
    return copiesOf(QList<KIV_CONTAINER *>(rows_.begin(), rows_.end()));
}

KIV_CONTAINER *CTableViewModel::findByString(uint32_t fieldId, const QString &text) const {
    if (kivContainerOidType(fieldId) != KIV_CONTAINER_TYPE_STRING) return nullptr;
    const QByteArray wanted = text.toUtf8();
    for (KIV_CONTAINER *row : rows_) {
        const char *value = KIV_CONTAINER_GET_STR(row, fieldId);
        // A missing value counts as empty text, so a search for "" finds the first row without a
        // value.
        if (wanted == QByteArray(value ? value : "")) return row;
    }
    return nullptr;
}

KIV_CONTAINER *CTableViewModel::findByUint(uint32_t fieldId, uint32_t value) const {
    if (fieldId >= 0x20000u) return nullptr;
    for (KIV_CONTAINER *row : rows_)
        if (KIV_CONTAINER_GET_UINT(row, fieldId) == value) return row;
    return nullptr;
}

// Gives one text per row, empty where the value is missing, so positions in the result match the
// source rows.
QStringList CTableViewModel::columnStrings(uint32_t fieldId) const {
    QStringList texts;
    if (!view_ || kivContainerOidType(fieldId) != KIV_CONTAINER_TYPE_STRING) return texts;
    texts.reserve(int(rows_.size()));
    for (KIV_CONTAINER *row : rows_) {
        const char *value = KIV_CONTAINER_GET_STR(row, fieldId);
        texts.append(QString::fromUtf8(value ? value : ""));
    }
    return texts;
}

// ---- Display filter ---------------------------------------------------------

void CTableViewModel::setViewRowHidden(int row, bool hidden) {
    const QModelIndex viewIndex = proxy_->mapFromSource(index(row, 0));
    // The hidden state belongs to view rows, hence the mapping; a row the proxy filters out has no
    // valid index and is skipped.
    if (viewIndex.isValid()) view_->setRowHidden(viewIndex.row(), hidden);
}

void CTableViewModel::SetDisplayFilter(KIV_CONTAINER_OID oid, QString str) {
    if (!view_ || kivContainerOidType(oid) != KIV_CONTAINER_TYPE_STRING) return;
    for (size_t row = 0; row < rows_.size(); ++row) {
        const char *value = KIV_CONTAINER_GET_STR(rows_[row], oid);
        // Each row is set either way, so a new filter replaces the previous one instead of
        // narrowing it. An empty str is contained in every text and shows all rows.
        setViewRowHidden(int(row), !QString::fromUtf8(value ? value : "").contains(str, Qt::CaseSensitive));
    }
}

void CTableViewModel::SetDisplayFilterClear() {
    if (!view_) return;
    for (size_t row = 0; row < rows_.size(); ++row)
        setViewRowHidden(int(row), false);
}

void CTableViewModel::FilterModelSlot(KIV_CONTAINER *con, bool visible) {
    // The answer may arrive after the record stopped being a row; rowOf then gives -1 and nothing
    // is touched.
    const int row = rowOf(con);
    if (view_ && row >= 0) setViewRowHidden(row, !visible);
}
