// The proxy between a table model and its view: it passes rows and columns
// through and sorts by the cells' typed sort values (role 256), falling back
// to the display texts for text columns and columns without one.
//
// While it sorts, and while it places rows the model inserts, it keeps each
// source row's sort value once, so that a sort of n rows asks the model for
// n values instead of some for every comparison. The kept values live only
// for that one operation: the model may change a row's values in place, so
// nothing is kept between two.
//
// A source that takes many rows out in one layout change (instead of one
// removal per gap, each of which makes the base class renumber its whole
// mapping) hands over the view order of the rows that stay: the proxy takes
// that order as it is instead of sorting afresh, as the removals would have.
#pragma once

#include <QSortFilterProxyModel>
#include <QVariant>

#include <cstdint>
#include <vector>

class MyQSortFilterProxyModel : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    explicit MyQSortFilterProxyModel(QObject *parent = nullptr);
    void setSourceModel(QAbstractItemModel *sourceModel) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // For the source's next layout change only: `rank` holds, per source row
    // as numbered after the change, its place in the view; rows without one
    // (beyond the vector, or -1) follow in source order.
    void keepOrderAcrossLayoutChange(std::vector<int> rank);

  protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

  private:
    struct Key {
        QVariant value;
        bool typed = false; // a number from role 256, else the value of the sort role
        bool known = false;
    };
    // The sort value of a source row, read from the model once per operation.
    Key keptKey(const QModelIndex &source) const;
    // The comparison of the model's values, asked afresh.
    bool freshLessThan(const QModelIndex &left, const QModelIndex &right) const;
    void keepKeys(bool keep);
    // The place of a source row given by keepOrderAcrossLayoutChange.
    int64_t rankOf(int sourceRow) const;

    bool keepKeys_ = false;
    mutable int keptColumn_ = -1;
    mutable std::vector<Key> keys_; // per source row of keptColumn_
    std::vector<int> rank_;         // set until the source's next layoutChanged has been handled
    QMetaObject::Connection aboutToInsert_, inserted_, layoutChanged_;
};
