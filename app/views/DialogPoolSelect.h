// The chooser of one job's render pools: the farm's pools the job does not
// use on the left, the job's pools on the right, moved with ">>" and "<<" or
// a double click; the last pool on the right cannot be taken away. It sends
// nothing: the caller reads selectedPools after Apply. GUI thread only.
#pragma once

#include <QDialog>
#include <QStringList>

class QListWidget;
class QListWidgetItem;

class DialogPoolSelect : public QDialog {
    Q_OBJECT

  public:
    // The job's current pools; the farm's pools come from the session.
    explicit DialogPoolSelect(const QStringList &jobPools, QWidget *parent = nullptr);
    ~DialogPoolSelect() override;

    // Empty until Apply; then the right-hand list from the top.
    QStringList selectedPools;

  private slots:
    void on_pushButtonApply_clicked();
    void on_pushButtonAdd_clicked();
    void on_pushButtonRemove_clicked();
    void itemDoubleClickedSource(QListWidgetItem *item);
    void itemDoubleClickedTarget(QListWidgetItem *item);

  private:
    void add(QListWidgetItem *item);
    void remove(QListWidgetItem *item);
    void sortBoth();

    QListWidget *source_;
    QListWidget *target_;
};
