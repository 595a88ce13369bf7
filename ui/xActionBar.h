// xActionBar: a window's actions as flat buttons showing their texts, laid
// out in as many rows as the bar's width needs, so that no action is hidden
// behind an overflow button or cut (a menu bar keeps one row). It follows
// its actions: a hidden action takes no room, a changed text or visibility
// lays the rows out again and tells the window through rowsChanged.
// GUI thread only.
#pragma once

#include <QList>
#include <QWidget>

class QAction;
class QToolButton;

class xActionBar : public QWidget {
    Q_OBJECT
  public:
    explicit xActionBar(QWidget *parent = nullptr);

    // The button that shows that action; null for an action not in the bar.
    QToolButton *button(const QAction *action) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    // The height the bar needs at its width has changed.
    void rowsChanged(int height);

  protected:
    void actionEvent(QActionEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    // Places the visible buttons in rows at that width (moves them when
    // `apply`); the height of the rows.
    int layOut(int width, bool apply) const;
    void relayout();

    QList<QToolButton *> buttons_; // in the order of the actions
    int height_ = -1;              // the height last told through rowsChanged
};
