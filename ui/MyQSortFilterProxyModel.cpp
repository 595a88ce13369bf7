#include "MyQSortFilterProxyModel.h"

#include "CTableViewModel.h"

namespace {

bool isNumber(const QVariant &value) {
    switch (value.userType()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::Double:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// Typed sort values compare as numbers of the left value's type.
bool numberLess(const QVariant &value, const QVariant &other) {
    switch (value.userType()) {
    case QMetaType::UInt:
        return value.toUInt() < other.toUInt();
    case QMetaType::Int:
        return value.toInt() < other.toInt();
    case QMetaType::Double:
        return value.toDouble() < other.toDouble();
    default:
        return value.toULongLong() < other.toULongLong();
    }
}

} // namespace

MyQSortFilterProxyModel::MyQSortFilterProxyModel(QObject *parent) : QSortFilterProxyModel(parent) {}

void MyQSortFilterProxyModel::setSourceModel(QAbstractItemModel *sourceModel) {
    disconnect(aboutToInsert_);
    disconnect(inserted_);
    disconnect(layoutChanged_);
    rank_.clear();
    QSortFilterProxyModel::setSourceModel(sourceModel);
    if (!sourceModel) return;
    // Connected after the base class's own handlers: the keys are kept from
    // before an insertion until the base class has placed the new rows.
    aboutToInsert_ =
        connect(sourceModel, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] { keepKeys(true); });
    inserted_ = connect(sourceModel, &QAbstractItemModel::rowsInserted, this, [this] { keepKeys(false); });
    // After the base class's handler, which rebuilds the mapping when it
    // has persistent indexes to place; otherwise it is built here, while the
    // handed-over order still holds.
    layoutChanged_ = connect(sourceModel, &QAbstractItemModel::layoutChanged, this, [this] {
        if (rank_.empty()) return;
        rowCount();
        rank_.clear();
    });
}

void MyQSortFilterProxyModel::keepOrderAcrossLayoutChange(std::vector<int> rank) {
    rank_ = std::move(rank);
}

int64_t MyQSortFilterProxyModel::rankOf(int sourceRow) const {
    const int rank = size_t(sourceRow) < rank_.size() ? rank_[size_t(sourceRow)] : -1;
    return rank >= 0 ? rank : int64_t(rank_.size()) + sourceRow;
}

void MyQSortFilterProxyModel::sort(int column, Qt::SortOrder order) {
    keepKeys(true);
    QSortFilterProxyModel::sort(column, order);
    keepKeys(false);
}

void MyQSortFilterProxyModel::keepKeys(bool keep) {
    keepKeys_ = keep;
    keptColumn_ = -1;
    keys_.clear();
}

MyQSortFilterProxyModel::Key MyQSortFilterProxyModel::keptKey(const QModelIndex &source) const {
    if (keptColumn_ != source.column()) {
        keptColumn_ = source.column();
        keys_.assign(size_t(sourceModel() ? sourceModel()->rowCount() : 0), Key());
    }
    if (size_t(source.row()) >= keys_.size()) keys_.resize(size_t(source.row()) + 1);
    Key &key = keys_[size_t(source.row())];
    if (!key.known) {
        // The texts a merge's thread made for the rows it adds are taken as
        // they are: it makes them only for cells without a number to sort by.
        const auto *model = qobject_cast<const CTableViewModel *>(sourceModel());
        if (model && sortRole() == Qt::DisplayRole &&
            model->keptSortText(source.row(), source.column(), key.value)) {
            key.typed = false;
        } else {
            key.value = source.data(TABLE_ROLE_SORT);
            key.typed = isNumber(key.value);
            if (!key.typed) key.value = source.data(sortRole());
        }
        key.known = true;
    }
    return key;
}

bool MyQSortFilterProxyModel::freshLessThan(const QModelIndex &left, const QModelIndex &right) const {
    const QVariant value = left.data(TABLE_ROLE_SORT);
    if (isNumber(value)) return numberLess(value, right.data(TABLE_ROLE_SORT));
    return QSortFilterProxyModel::lessThan(left, right);
}

bool MyQSortFilterProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const {
    if (!rank_.empty()) {
        // The base class asks lessThan(right, left) for a descending sort.
        const int64_t l = rankOf(left.row()), r = rankOf(right.row());
        return sortOrder() == Qt::AscendingOrder ? l < r : r < l;
    }
    if (!keepKeys_ || left.row() < 0 || right.row() < 0 || left.column() != right.column())
        return freshLessThan(left, right);
    const Key l = keptKey(left), r = keptKey(right);
    if (l.typed || r.typed)
        return l.typed && r.typed ? numberLess(l.value, r.value) : freshLessThan(left, right);
    // As the base class compares values of the sort role: a missing value
    // goes last, texts by the proxy's case and locale settings.
    if (!l.value.isValid()) return false;
    if (!r.value.isValid()) return true;
    if (l.value.userType() != QMetaType::QString || r.value.userType() != QMetaType::QString)
        return freshLessThan(left, right);
    const QString &text = *static_cast<const QString *>(l.value.constData());
    const QString &other = *static_cast<const QString *>(r.value.constData());
    return isSortLocaleAware() ? text.localeAwareCompare(other) < 0
                               : text.compare(other, sortCaseSensitivity()) < 0;
}
