#include "MyQSortFilterProxyModel.h"

MyQSortFilterProxyModel::MyQSortFilterProxyModel(QObject *parent) : QSortFilterProxyModel(parent) {}
