// The event list: a frameless window with one row per application event (the
// farm's events from the status polls and the client's own), newest at the
// bottom. The list only grows until the user clears it; an alert shows the
// window without raising it. GUI thread only; it asks nothing of the farm.
#pragma once

#include <QDialog>
#include <QList>

#include "uiFramelessWindow.h"

class QGridLayout;
class QLabel;
class QPushButton;

class DialogEvents : public FramelessWindow<QDialog> {
    Q_OBJECT

  public:
    explicit DialogEvents(QWidget *parent = nullptr);

    // Appends the event's rows: icon, subject and message, then a separator.
    void addEvent(int level, const QString &subject, const QString &message);
    // Sets or clears the stay-on-top hint from the settings record (bit 0x4).
    void applyStayOnTop();

    int rowCount() const { return rowWidgets_.size() / 4; }
    // The event's level text, subject and message; empty outside the rows.
    QStringList row(int index) const;
    // For tests: the grid holding the rows, and the widgets of an event
    // (icon, subject, message, separator).
    QGridLayout *eventGrid() const { return grid_; }
    QList<QWidget *> rowWidgets(int index) const { return rowWidgets_.mid(index * 4, 4); }
    // The resource path of a level's picture.
    static QString levelIconPath(int level);

  private slots:
    void on_pushButtonClear_clicked();
    void on_pushButtonMinimize_clicked();

  private:
    QGridLayout *grid_;
    QLabel *labelLogo_, *labelTitle_;
    QPushButton *minimize_;
    int row_ = 0;
    QList<QWidget *> rowWidgets_;
};
