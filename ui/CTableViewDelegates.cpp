// The cell delegates: live widgets in the cells of widget columns, the
// painted progress bar, and the text cells' delegate with its sizing pass.
#include "CTableViewDelegates.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyleOption>

#include <algorithm>

namespace {

const char kSliderStyle[] =
    "QSlider {background: rgb(88,88,88);background-color: rgb(40,40,40);border-radius: "
    "3px;}QPushButton:hover {background-color: rgb(114,152,221);}QPushButton:focus "
    "{background-color: rgb(84,122,191);}";

} // namespace

// ---- BaseDelegate --------------------------------------------------------

BaseDelegate::BaseDelegate(const QString &styleSheet, const QString &tooltip, QObject *parent)
    : QItemDelegate(parent), styleSheet_(styleSheet), tooltip_(tooltip) {}

// With a null editor the view opens none, so cells of the plain base stay painted; a subclass that
// wants a live widget has to override this.
QWidget *BaseDelegate::createEditor(QWidget *, const QStyleOptionViewItem &, const QModelIndex &) const {
    return nullptr;
}

// The base makes no editor, so this places only the subclasses' widgets: over the whole cell.
void BaseDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                        const QModelIndex &) const {
    if (editor) editor->setGeometry(option.rect);
}

void BaseDelegate::decorate(QWidget *widget) const {
    widget->setStyleSheet(styleSheet_);
    widget->setToolTip(tooltip_);
}

// createEditor is const and signals are not, hence the cast. Receivers connected directly run
// inside the emit, so they can set the widget up before the view gets it back from createEditor.
void BaseDelegate::announceCreated(QWidget *widget, const QModelIndex &index) const {
    emit const_cast<BaseDelegate *>(this)->created(widget, index.row(), index.column());
}

void BaseDelegate::announceSetData(QWidget *widget, const QModelIndex &index) const {
    emit const_cast<BaseDelegate *>(this)->setData(widget, index.row(), index.column());
}

// The record's address travels as an integer in the dynamic property conObject. An unset property
// converts to 0 and comes out as null, so receivers must expect a null record; the property does
// not keep the record alive either.
KIV_CONTAINER *BaseDelegate::recordOf(const QWidget *widget) {
    return reinterpret_cast<KIV_CONTAINER *>(quintptr(widget->property("conObject").toULongLong()));
}

// An unset property reads as 0 and cannot be told from the first column.
int BaseDelegate::columnOf(const QWidget *widget) {
    return widget->property("column").toInt();
}

// ---- ComboBoxDelegate --------------------------------------------------------

namespace {

// A combo box cell drawn to fit the table's low rows: the box's colour, its
// current text (dimmed when no item is chosen) elided to the room left of a
// small down arrow. A style's own box needs more height than a row has, and
// cuts the text.
void paintComboCell(QPainter *painter, const QRect &rect, const QComboBox *box, bool hovered) {
    const QPalette palette = box->palette();
    // The clip, pen and font set below would otherwise carry over to the cells painted next with
    // the same painter.
    painter->save();
    painter->setClipRect(rect);
    QColor fill = palette.color(QPalette::Button);
    if (hovered) fill = fill.lighter(125);
    painter->fillRect(rect, fill);
    // The arrow leaves 2 pixels above and below but stays between 4 and 8: a height of 20 gives 8,
    // 10 gives 6, and 6 gives 4 rather than 2.
    const int arrow = std::max(4, std::min(rect.height() - 4, 8));
    QStyleOption arrowOption;
    arrowOption.initFrom(box);
    // Assigned after initFrom, which sets the rect to that of the whole box.
    arrowOption.rect =
        QRect(rect.right() - arrow - 3, rect.top() + (rect.height() - arrow) / 2, arrow, arrow);
    box->style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrowOption, painter, box);
    QColor pen = palette.color(QPalette::ButtonText);
    if (box->currentIndex() < 0) pen = pen.darker(150);
    painter->setPen(pen);
    painter->setFont(box->font());
    // In a cell 100 wide at x 0 with an arrow of 8, the text runs from 3 to 85 and the arrow
    // starts at 88, so elided text never touches it.
    const QRect textRect = rect.adjusted(3, 0, -(arrow + 6), 0);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                      box->fontMetrics().elidedText(box->currentText(), Qt::ElideRight, textRect.width()));
    painter->restore();
}

// The editor of a combo box cell: a whole box that draws itself as its
// painted cell, so that its text fits the row as well.
class CellComboBox : public QComboBox {
  public:
    using QComboBox::QComboBox;

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        paintComboCell(&painter, rect(), this, underMouse());
    }
};

// Selects the item showing the cell's display text; without one the current item stays.
void selectShownItem(QComboBox *box, const QModelIndex &index) {
    const QString text = index.data(Qt::DisplayRole).toString();
    // Besides saving the search, this keeps the chosen item when several share one text; findText
    // would return the first of them.
    if (text == box->currentText()) return;
    const int found = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found >= 0) box->setCurrentIndex(found);
}

} // namespace

QWidget *ComboBoxDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                        const QModelIndex &index) const {
    auto *box = new CellComboBox(parent);
    decorate(box);
    connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            QOverload<int>::of(&ComboBoxDelegate::currentIndexChanged));
    // Filling the box in a receiver of created changes its index, which must not be reported as a
    // user's choice. Only the box is silenced: created comes from the delegate and still goes out.
    // The blocker ends with this method, so later changes are reported.
    const QSignalBlocker blocker(box);
    announceCreated(box, index);
    return box;
}

void ComboBoxDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const {
    auto *box = qobject_cast<QComboBox *>(editor);
    if (!box) return;
    // The item is selected before setData goes out, so receivers find the box already showing the
    // cell's text. No blocker is held here, so an index that changes is also reported through
    // currentIndexChanged.
    selectShownItem(box, index);
    announceSetData(box, index);
}

// One hidden box serves to paint all cells without an editor, which spares a live widget per row.
// It is made on first use as a child of that view's viewport, which deletes it. The result is null
// when no box exists yet and the widget is no item view.
QComboBox *ComboBoxDelegate::sampleBox(const QWidget *view) const {
    auto *items = qobject_cast<const QAbstractItemView *>(view);
    if (!sample_ && items) {
        // Where the editors go, under the same style sheets, and never shown.
        auto *box = new CellComboBox(items->viewport());
        box->hide();
        decorate(box);
        sample_ = box;
    }
    return sample_;
}

void ComboBoxDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const {
    auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    if (!paintedCells_ || !view) {
        BaseDelegate::paint(painter, option, index);
        return;
    }
    if (view->indexWidget(index)) return; // the editor covers the cell
    QComboBox *box = sampleBox(view);
    {
        const QSignalBlocker blocker(box);
        // The sample still holds the items of the cell painted before; without clearing, each cell
        // would add its own to them.
        box->clear();
        // The receiver has to fill the box during this call, since the next line searches its
        // items for the cell's text; a queued connection would come too late.
        emit const_cast<ComboBoxDelegate *>(this)->fillSample(box, index.row(), index.column());
        selectShownItem(box, index);
    }
    // As the cell's editor paints itself, at the cell's place.
    box->resize(option.rect.size());
    paintComboCell(painter, option.rect, box, option.state & QStyle::State_MouseOver);
}

// One slot serves all boxes of the delegate and tells them apart by sender(). Called directly, it
// finds no box and emits nothing.
void ComboBoxDelegate::currentIndexChanged(int) {
    auto *box = qobject_cast<QComboBox *>(sender());
    if (box) emit currentIndexChanged(box, recordOf(box), columnOf(box));
}

// ---- CheckBoxDelegate --------------------------------------------------------

QWidget *CheckBoxDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                        const QModelIndex &index) const {
    auto *box = new QCheckBox(parent);
    decorate(box);
    // QCheckBox emits clicked for clicks but not for setChecked, so receivers of created can set
    // the state without a blocker, unlike in the combo box.
    connect(box, &QCheckBox::clicked, this, QOverload<bool>::of(&CheckBoxDelegate::clicked));
    announceCreated(box, index);
    return box;
}

void CheckBoxDelegate::clicked(bool) {
    auto *box = qobject_cast<QCheckBox *>(sender());
    if (box) emit clicked(box, recordOf(box), columnOf(box));
}

// ---- PushButtonDelegate ------------------------------------------------------

QWidget *PushButtonDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                          const QModelIndex &index) const {
    auto *button = new QPushButton(parent);
    decorate(button);
    connect(button, &QPushButton::released, this, &PushButtonDelegate::pushButtonSlot);
    announceCreated(button, index);
    return button;
}

void PushButtonDelegate::pushButtonSlot() {
    auto *button = qobject_cast<QPushButton *>(sender());
    if (button) emit pushButtonReleased(button, recordOf(button), columnOf(button));
}

// ---- The delegates without signals of their own ------------------------------

QWidget *ProgressBarDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                           const QModelIndex &index) const {
    auto *bar = new QProgressBar(parent);
    decorate(bar);
    announceCreated(bar, index);
    return bar;
}

void ProgressBarDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const {
    // Text that is no number gives 0. QProgressBar ignores a value outside its range, so the bar
    // then keeps what it showed.
    if (auto *bar = qobject_cast<QProgressBar *>(editor)) bar->setValue(index.data(Qt::DisplayRole).toInt());
}

QWidget *LabelDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                     const QModelIndex &) const {
    auto *label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    decorate(label);
    return label;
}

void LabelDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const {
    auto *label = qobject_cast<QLabel *>(editor);
    if (!label) return;
    const QString text = index.data(Qt::DisplayRole).toString();
    // The view may refresh a cell whose text is unchanged; skipping setText spares the label a new
    // layout and repaint.
    if (text != label->text()) label->setText(text);
}

QWidget *SpinBoxDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                       const QModelIndex &index) const {
    auto *box = new QSpinBox(parent);
    decorate(box);
    // The box still has QSpinBox's default range of 0 to 99 here; a column that needs another gets
    // it from a receiver of created.
    announceCreated(box, index);
    return box;
}

// Neither decorate nor announceCreated is called: the style sheet and tooltip given to the
// constructor do not reach the slider, and no receiver learns of it. It starts at 33 whatever the
// cell holds.
QWidget *SliderDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                      const QModelIndex &) const {
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, 100);
    slider->setValue(33);
    slider->setStyleSheet(QString::fromLatin1(kSliderStyle));
    return slider;
}

// ---- xProgressBarDelegate -----------------------------------------------------

namespace {

QColor colourOf(const QVariant &value) {
    return value.canConvert<QColor>() ? value.value<QColor>() : QColor();
}

} // namespace

void xProgressBarDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const {
    painter->save();
    // The gradient spans the whole cell, not the filled part, so a bar at 30 shows only the
    // beginning of the colour run. Its ends come from roles 258 and 259 and the value from 257,
    // just above Qt::UserRole, which is 256.
    QLinearGradient gradient(option.rect.topLeft(), option.rect.bottomRight());
    gradient.setColorAt(0, colourOf(index.data(258)));
    gradient.setColorAt(1, colourOf(index.data(259)));
    const int value = index.data(257).toInt();
    const QString text = index.data(Qt::DisplayRole).toString();
    const QVariant font = index.data(Qt::FontRole);
    if (font.isValid()) painter->setFont(font.value<QFont>());

    // The fill is cut to whole pixels: 33 in a cell 50 wide gives 16.5 and so 16, while 140 counts
    // as 100 and fills all 50.
    QRect bar = option.rect;
    // Above 100 fills the cell; below 0 fills nothing rather than the cell to its left.
    bar.setWidth(int(std::clamp(value, 0, 100) * option.rect.width() / 100.0));
    // A selected cell gets the background instead of the bar, so its progress shows only in the
    // text.
    if (option.state & QStyle::State_Selected)
        drawBackground(painter, option, index);
    else
        painter->fillRect(bar, QBrush(gradient));
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->drawText(option.rect, Qt::AlignCenter, text);
    painter->restore();
}

// The invalid size makes no demand on the view, so the cell's width and height must be set by
// other means.
QSize xProgressBarDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const {
    return QSize();
}

// ---- TextCellDelegate -------------------------------------------------------

void TextCellDelegate::beginSizing() {
    // Sizes kept from an earlier pass could be stale, as a changed style sheet need not change any
    // field of the key. The count restarts too, so it covers one pass.
    sizes_.clear();
    styleSizeCount_ = 0;
    sizing_ = true;
}

// The kept sizes go, but styleSizeCount_ stays readable until the next pass begins.
void TextCellDelegate::endSizing() {
    sizing_ = false;
    sizes_.clear();
}

// Two cells share a size only when all of this matches. A new field that affects the size must be
// added here and filled in sizeHint, or cells that differ in it get each other's size.
// fontResolved is compared separately because QFont's equality ignores which properties were set
// explicitly.
bool TextCellDelegate::Look::operator==(const Look &other) const {
    return text == other.text && font == other.font && fontResolved == other.fontResolved &&
           icon == other.icon && decorationSize == other.decorationSize && rectSize == other.rectSize &&
           features == other.features && checkState == other.checkState &&
           displayAlignment == other.displayAlignment && decorationAlignment == other.decorationAlignment &&
           decorationPosition == other.decorationPosition && textElideMode == other.textElideMode &&
           direction == other.direction && state == other.state && position == other.position &&
           style == other.style;
}

// Fields left out, such as rectSize, cost at most a collision, which operator== settles. Whatever
// is hashed must also be compared there, or equal looks could land under different hashes and
// never be found.
uint qHash(const TextCellDelegate::Look &look, uint seed) {
    uint hash = qHash(look.text, seed);
    for (uint part : {qHash(look.font), look.fontResolved, uint(qHash(look.icon)), uint(look.features),
                      uint(look.decorationSize.width()), uint(look.decorationSize.height()),
                      uint(look.checkState), uint(look.displayAlignment), uint(look.state)})
        hash = hash * 31 + part;
    return hash;
}

QSize TextCellDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    if (!sizing_) return QStyledItemDelegate::sizeHint(option, index);
    // The base class's steps, with the style's answer kept per look.
    const QVariant given = index.data(Qt::SizeHintRole);
    // A size supplied by the model wins over the style, as in the base class, and is neither kept
    // nor counted.
    if (given.isValid()) return qvariant_cast<QSize>(given);
    QStyleOptionViewItem cell = option;
    // Fills in the text, font, icon and check state from the index, so it has to run before the
    // look is read from the option.
    initStyleOption(&cell, index);
    Look look;
    look.text = cell.text;
    look.font = cell.font;
    look.fontResolved = cell.font.resolve();
    look.icon = cell.icon.cacheKey();
    look.decorationSize = cell.decorationSize;
    look.rectSize = cell.rect.size();
    look.features = int(cell.features);
    look.checkState = int(cell.checkState);
    look.displayAlignment = int(cell.displayAlignment);
    look.decorationAlignment = int(cell.decorationAlignment);
    look.decorationPosition = int(cell.decorationPosition);
    look.textElideMode = int(cell.textElideMode);
    look.direction = int(cell.direction);
    look.state = int(cell.state);
    look.position = int(cell.viewItemPosition);
    const QWidget *widget = cell.widget;
    // Without a widget the application's style answers. Its address is part of the key, so views
    // with different styles do not share sizes within a pass.
    QStyle *style = widget ? widget->style() : QApplication::style();
    look.style = style;
    const auto kept = sizes_.constFind(look);
    if (kept != sizes_.constEnd()) return *kept;
    const QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), widget);
    // Counts only the misses: 1000 cells with 5 different looks ask the style 5 times and take the
    // other 995 sizes from the hash.
    ++styleSizeCount_;
    sizes_.insert(look, size);
    return size;
}
