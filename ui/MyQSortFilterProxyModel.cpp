#include "MyQSortFilterProxyModel.h"

#include "CTableViewModel.h"

MyQSortFilterProxyModel::MyQSortFilterProxyModel(QObject *parent) : QSortFilterProxyModel(parent) {}

bool MyQSortFilterProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const {
    const QVariant value = left.data(TABLE_ROLE_SORT);
    const QVariant other = right.data(TABLE_ROLE_SORT);
    switch (value.userType()) {
    case QMetaType::UInt:
        return value.toUInt() < other.toUInt();
    case QMetaType::Int:
        return value.toInt() < other.toInt();
    case QMetaType::Double:
        return value.toDouble() < other.toDouble();
    case QMetaType::ULongLong:
        return value.toULongLong() < other.toULongLong();
    default:
        return QSortFilterProxyModel::lessThan(left, right);
    }
}
