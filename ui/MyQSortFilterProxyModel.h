// The proxy between a table model and its view. For now it passes rows and
// columns through and sorts by the display texts, as its base class does.
#pragma once

#include <QSortFilterProxyModel>

class MyQSortFilterProxyModel : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    explicit MyQSortFilterProxyModel(QObject *parent = nullptr);
};
