// The column chooser: the user moves column titles between an "available"
// and a "displayed" list. It knows titles and tool tips only, never models or
// field ids; the table model reads the displayed titles back after "Apply".
#pragma once

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class QListWidget;
class QListWidgetItem;

namespace Ui {
class DialogSelectColumns;
}

// (title, tool tip) of one column.
typedef QPair<QString, QString> SelectColumnEntry;

class DialogSelectColumns : public QDialog {
    Q_OBJECT
  public:
    DialogSelectColumns(const QList<SelectColumnEntry> &allColumns,
                        const QList<SelectColumnEntry> &displayedColumns, QWidget *parent = nullptr);
    ~DialogSelectColumns() override;

    // The texts of the displayed list, top to bottom.
    QStringList displayedColumnTitles() const;
    // The title with every line break made one blank, as the lists show it.
    static QString singleLineTitle(const QString &title);

  private slots:
    void itemDoubleClickedAvailable(QListWidgetItem *item);
    void itemDoubleClickedDisplay(QListWidgetItem *item);
    void itemClicked(QListWidgetItem *item);
    void on_pushButton_clicked();
    void on_pushButtonAdd_clicked();
    void on_pushButtonRemove_clicked();

  private:
    void sortLists();

    Ui::DialogSelectColumns *ui_;
    QList<SelectColumnEntry> allColumns_;
    QList<SelectColumnEntry> displayedColumns_;
};
