// The cell delegates of the table model's widget columns, its painted
// progress bar and the view's own delegate of the other cells. A widget
// delegate puts a live widget into every cell of its column (the view's
// persistent editor) and reports through its signals only to the model,
// which hands windows the row's record and the column's field id; windows
// never talk to a delegate. GUI thread only.
//
// A combo-box column whose model opens its editors on demand has no widget
// in a cell until the model opens one there: the delegate paints each cell
// as the closed box its editor would show, drawn with one hidden box of its
// own, so that a refresh, sort or filter of thousands of rows builds no
// widgets.
//
// A cell widget carries the row record's address ("conObject") and its view
// column ("column") as properties; the delegates hand the address on
// unread, and the model checks it is still the row of that very widget
// before any window sees it.
#pragma once

#include <QFont>
#include <QHash>
#include <QItemDelegate>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStyledItemDelegate>

#include "KivraneContainer.h"
#include "uiMetaTypes.h"

class QComboBox;

class BaseDelegate : public QItemDelegate {
    Q_OBJECT
  public:
    BaseDelegate(const QString &styleSheet, const QString &tooltip, QObject *parent);
    // No editor of its own; the subclasses make the widgets, which the
    // geometry update places over the whole cell.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

  signals:
    // Both in view coordinates.
    void created(QWidget *widget, int row, int col);
    void setData(QWidget *widget, int row, int col);

  protected:
    // Gives the widget the delegate's style sheet and tooltip.
    void decorate(QWidget *widget) const;
    void announceCreated(QWidget *widget, const QModelIndex &index) const;
    void announceSetData(QWidget *widget, const QModelIndex &index) const;
    // The cell of a widget the delegate created: its record's address and view column.
    static KIV_CONTAINER *recordOf(const QWidget *widget);
    static int columnOf(const QWidget *widget);

    QString styleSheet_;
    QString tooltip_;
};

class ComboBoxDelegate : public BaseDelegate {
    Q_OBJECT
  public:
    using BaseDelegate::BaseDelegate;
    // Announced with the box's signals blocked, so items loaded then report no change.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    // Selects the item showing the cell's display text, then announces setData.
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    // Cells without an editor painted as the closed box (on-demand editors); off by default.
    void setPaintedCells(bool painted) { paintedCells_ = painted; }
    // A painted cell: its sample box is filled (fillSample) and the item
    // showing the cell's text selected, as an editor would be, then drawn the
    // way the box draws itself. A cell with an editor is left to the editor.
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

  signals:
    void currentIndexChanged(QWidget *widget, KIV_CONTAINER *con, int col);
    // Asks for the items of the cell (view coordinates) in the hidden sample
    // box, whose signals are blocked meanwhile.
    void fillSample(QWidget *box, int row, int col);

  public slots:
    void currentIndexChanged(int index);

  private:
    // The hidden box painted cells are drawn with, made at the first paint as
    // a child of the view, so that the window's style sheet reaches it.
    QComboBox *sampleBox(const QWidget *view) const;

    bool paintedCells_ = false;
    mutable QPointer<QComboBox> sample_;
};

class CheckBoxDelegate : public BaseDelegate {
    Q_OBJECT
  public:
    using BaseDelegate::BaseDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

  signals:
    void clicked(QWidget *widget, KIV_CONTAINER *con, int col);

  public slots:
    void clicked(bool checked);
};

class PushButtonDelegate : public BaseDelegate {
    Q_OBJECT
  public:
    using BaseDelegate::BaseDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

  signals:
    void pushButtonReleased(QWidget *widget, KIV_CONTAINER *con, int col);

  public slots:
    void pushButtonSlot();
};

class ProgressBarDelegate : public BaseDelegate {
    Q_OBJECT
  public:
    using BaseDelegate::BaseDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    // The bar's value is the cell's display value as an int.
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
};

class LabelDelegate : public BaseDelegate {
    Q_OBJECT
  public:
    using BaseDelegate::BaseDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
};

class SpinBoxDelegate : public BaseDelegate {
    Q_OBJECT
  public:
    using BaseDelegate::BaseDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
};

class SliderDelegate : public BaseDelegate {
    Q_OBJECT
  public:
    using BaseDelegate::BaseDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
};

// Paints a progress bar from the cell's roles: 257 the percentage (above 100
// counts as 100), 258 and 259 the gradient's colours, 6 the font, 0 the text.
class xProgressBarDelegate : public QItemDelegate {
    Q_OBJECT
  public:
    explicit xProgressBarDelegate(QObject *parent = nullptr) : QItemDelegate(parent) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    // Invalid: the view's own sizing applies.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The view's delegate of every column without a delegate of its own: a
// QStyledItemDelegate that, during a sizing pass of the model, asks the style
// for a size once per distinct cell look. Two cells share a look when their
// style options agree in everything the style builds an item's size from
// (style, text, font, icon and its size, check state, features, alignments,
// state, direction, elide mode, the option's size, the item's position);
// the colours and the index, which no size depends on, are left out. A long
// list whose cells repeat their texts is then measured once per distinct
// text, with exactly the sizes a pass without it gives. Outside a pass, and
// for a cell that answers Qt::SizeHintRole, it is the base class unchanged.
class TextCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The sizes kept live from beginSizing until endSizing, while the view and
    // its style stay as they are; nothing is kept between two passes.
    void beginSizing();
    void endSizing();
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // How many sizes the style was asked for since the last beginSizing.
    int styleSizeCount() const { return styleSizeCount_; }

    struct Look {
        QString text;
        QFont font;
        uint fontResolved = 0;
        qint64 icon = 0;
        QSize decorationSize, rectSize;
        int features = 0, checkState = 0, displayAlignment = 0, decorationAlignment = 0;
        int decorationPosition = 0, textElideMode = 0, direction = 0, state = 0, position = 0;
        const void *style = nullptr;
        bool operator==(const Look &other) const;
    };

  private:
    bool sizing_ = false;
    mutable int styleSizeCount_ = 0;
    mutable QHash<Look, QSize> sizes_;
};
uint qHash(const TextCellDelegate::Look &look, uint seed = 0);
