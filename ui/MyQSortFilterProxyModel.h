// The proxy between a table model and its view: it passes rows and columns
// through and sorts by the cells' typed sort values (role 256), falling back
// to the display texts for text columns and columns without one.
#pragma once

#include <QSortFilterProxyModel>

class MyQSortFilterProxyModel : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    explicit MyQSortFilterProxyModel(QObject *parent = nullptr);

  protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};
