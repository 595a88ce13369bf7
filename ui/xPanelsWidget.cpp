/*
 * Builds an option panel from titled sections and rows of input widgets, and keeps the widgets
 * under the names their callers give. An add method fills the section's current row, enters the
 * widget in the map of its kind and moves rowCount on, so rows appear in the order of the calls.
 * Setters, lookups and valuesToJson() then work by name. In the other direction, a slot finds the
 * name of the sending button, box, filter or tab widget in a reverse map and emits a signal of the
 * panel that carries it.
 */
#include "xPanelsWidget.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "uiFolderChooser.h"

namespace {

// Both colours are the same, so a table that alternates its row colours still looks even.
const char kTabAndTableStyle[] =
    "background-color: rgb(40,40,40);alternate-background-color: rgb(40, 40, 40);";

// The least height of a table row of the panel: its header and eight 14-pixel rows.
constexpr int kTableMinimumHeight = 24 + 8 * 14 + 4;

// The text of a slider's value label: the value, a blank and the unit.
QString sliderText(int value, const QVariant &unit) {
    return QString::number(value) + QLatin1Char(' ') + unit.toString();
}
QString sliderText(double value, const QVariant &unit) {
    // Three decimals at all times, so the text keeps its form while the slider moves: 2.5 with the
    // unit "m" reads "2.500 m".
    return QString::number(value, 'f', 3) + QLatin1Char(' ') + unit.toString();
}

// A number when the trimmed text is a plain integer or decimal ("42", "-0.5",
// "+.25"), else the text itself ("1e3", "1.").
QJsonValue numberOrText(const QString &text) {
    // Static, so that the patterns are built once and not again for each input that valuesToJson()
    // reads.
    static const QRegularExpression integerPattern(QStringLiteral("^[-+]?\\d+$"));
    static const QRegularExpression decimalPattern(QStringLiteral("^[-+]?\\d*\\.\\d+$"));
    const QString trimmed = text.trimmed();
    // Both patterns span the whole text: "12px" stays text, while "007" becomes the number 7. An
    // empty text matches neither and comes back as an empty string.
    if (integerPattern.match(trimmed).hasMatch() || decimalPattern.match(trimmed).hasMatch()) {
        return trimmed.toDouble();
    }
    return trimmed;
}

} // namespace

xPanel::xPanel(QWidget *parent) : QWidget(parent) {}

xPanelsWidget::xPanelsWidget(QWidget *parent) : QWidget(parent) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_innerScrollArea = new QScrollArea(this);
    m_innerScrollArea->setWidgetResizable(true);
    m_innerScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(m_innerScrollArea);

    // Made without a parent because setWidget() below hands it to the scroll area, which then owns
    // it.
    auto *content = new QWidget;
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    m_columnWidget = new QWidget(content);
    // addSection() reaches this layout through m_columnWidget->layout().
    new QVBoxLayout(m_columnWidget);
    contentLayout->addWidget(m_columnWidget);
    // The stretch takes the height left over, so a few sections stay together at the top instead
    // of spreading out.
    contentLayout->addStretch(99);
    m_innerScrollArea->setWidget(content);
}

// The panel owns the section records, so a pointer got from addSection() is good only while the
// panel lives. The widgets are freed by their Qt parents.
xPanelsWidget::~xPanelsWidget() {
    qDeleteAll(m_sections);
}

// Moves the panel into a container shown by the area. Adding it to the grid makes the container
// its parent, and setWidget() makes the area the container's owner, so deleting the area deletes
// the panel too.
QWidget *xPanelsWidget::attachToScrollArea(QScrollArea *area) {
    // Vertical scrolling is left to the panel's own inner scroll area.
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *grid = new QGridLayout;
    grid->setAlignment(Qt::AlignTop);
    grid->setContentsMargins(5, 5, 5, 5);
    auto *container = new QWidget;
    container->setLayout(grid);
    area->setWidgetResizable(true);
    area->setWidget(container);
    grid->addWidget(this, 0, 0, 1, 12);
    setStyleSheet(QStringLiteral("font-size:11px;"));
    m_container = container;
    m_outerScrollArea = area;
    return container;
}

// A section is a frame with a title bar above a body, and the rows go into the body's grid. The
// record returned starts at row 0 and is what the add methods take to know where to place the next
// row.
xPanelSection *xPanelsWidget::addSection(const QString &title, int flags) {
    auto *body = new QGroupBox(this);
    auto *grid = new QGridLayout(body);
    grid->setAlignment(Qt::AlignLeft);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setSpacing(2);

    auto *frame = new xPanel(m_columnWidget);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->setSpacing(0);
    // The title keeps a pointer to the body, so the body is made first. Both end up as children of
    // the frame and are destroyed together.
    frameLayout->addWidget(new xPanelTitle(frame, body, title, flags));
    frameLayout->addWidget(body);
    m_columnWidget->layout()->addWidget(frame);

    // The title bar does not touch the body until it is clicked, so the starting state is set
    // here: flags of 4 hide the body, 0 or 1 show it.
    body->setVisible((flags & xPanelTitle::kCollapsed) == 0);
    if (!m_sectionStyle.isEmpty()) {
        body->setStyleSheet(m_sectionStyle);
    }
    auto *section = new xPanelSection{0, grid, this};
    m_sections.append(section);
    return section;
}

// Fills column 0 of the current row but leaves rowCount alone, because the caller still has to put
// its control into the same row. The label goes into m_labels only; the control takes the name in
// m_allInputs.
QLabel *xPanelsWidget::addRowLabel(xPanelSection *section, const QString &name, const QString &text) {
    auto *label = new QLabel(text, this);
    label->setStyleSheet(m_labelStyle);
    label->setFixedWidth(m_labelWidth);
    label->setMaximumWidth(m_labelWidth);
    section->layout->addWidget(label, section->rowCount, 0);
    m_labels[name] = label;
    return label;
}

QLineEdit *xPanelsWidget::newLineEdit(const QString &toolTip, const QString &placeholder) {
    auto *edit = new QLineEdit(this);
    edit->setToolTip(toolTip);
    edit->setPlaceholderText(placeholder);
    edit->setStyleSheet(m_lineEditStyle);
    return edit;
}

// A row of text without a control. It is entered in m_allInputs too, where valuesToJson() passes
// over labels without a value or a message.
QLabel *xPanelsWidget::addLabel(xPanelSection *section, const QString &name, const QString &text,
                                int columnSpan) {
    auto *label = new QLabel(text + QStringLiteral("   "), this);
    label->setStyleSheet(m_labelStyle);
    label->setMinimumHeight(25);
    section->layout->addWidget(label, section->rowCount, 0, 1, columnSpan);
    m_labels[name] = label;
    m_allInputs[name] = label;
    ++section->rowCount;
    return label;
}

QLineEdit *xPanelsWidget::addLineEdit(xPanelSection *section, const QString &name, const QString &labelText,
                                      const QString &, const QString &hint) {
    addRowLabel(section, name, labelText);
    // The hint serves both as the tool tip and as the placeholder.
    QLineEdit *edit = newLineEdit(hint, hint);
    section->layout->addWidget(edit, section->rowCount, 1);
    m_lineEdits[name] = edit;
    m_allInputs[name] = edit;
    ++section->rowCount;
    return edit;
}

QLineEdit *xPanelsWidget::addFolderEdit(xPanelSection *section, const QString &name, const QString &labelText,
                                        const QString &toolTip, const QString &placeholder) {
    addRowLabel(section, name, labelText);
    QLineEdit *edit = newLineEdit(toolTip, placeholder);
    section->layout->addWidget(edit, section->rowCount, 1);

    auto *browse = new QPushButton(this);
    browse->setToolTip(QStringLiteral("Browse for folder"));
    // Without a loadable picture the button would have neither icon nor text, so it gets a text.
    if (QPixmap(m_folderIconPath).isNull()) {
        browse->setText(QStringLiteral("Select"));
    }
    browse->setIcon(QIcon(m_folderIconPath));
    browse->setMaximumWidth(80);
    connect(browse, &QPushButton::clicked, this, &xPanelsWidget::on_pushButton_clicked_dir);
    section->layout->addWidget(browse, section->rowCount, 2);

    m_lineEdits[name] = edit;
    // The button shares the edit's name here, so setWidgetEnabled() and setWidgetVisible() reach
    // both. It has no entry in m_buttonNames, hence a click emits no pushButtonSignal;
    // m_browseTargets tells the slot which edit to fill.
    m_pushButtons[name] = browse;
    m_browseTargets[browse] = edit;
    m_allInputs[name] = edit;
    ++section->rowCount;
    return edit;
}

QLineEdit *xPanelsWidget::addFilterEdit(xPanelSection *section, const QString &name, const QString &toolTip,
                                        const QString &placeholder, const QIcon &clearIcon) {
    QLineEdit *edit = newLineEdit(toolTip, placeholder);
    connect(edit, &QLineEdit::textChanged, this, &xPanelsWidget::lineEditChangeSlot);
    QAction *clear = edit->addAction(clearIcon, QLineEdit::TrailingPosition);
    // The action's text carries the name of the edit: textInputSlot() looks the edit up by it, so
    // another text here would break the clear button.
    clear->setText(name);
    connect(clear, &QAction::triggered, this, &xPanelsWidget::textInputSlot);
    section->layout->addWidget(edit, section->rowCount, 0);
    m_lineEdits[name] = edit;
    // lineEditChangeSlot() reports only edits that have an entry here.
    m_filterEditNames[edit] = name;
    m_allInputs[name] = edit;
    ++section->rowCount;
    return edit;
}

QComboBox *xPanelsWidget::addComboBox(xPanelSection *section, const QString &name, const QString &labelText,
                                      const QString &toolTip, int width) {
    addRowLabel(section, name, labelText);
    auto *combo = new QComboBox(this);
    combo->setToolTip(toolTip);
    combo->setStyleSheet(m_comboBoxStyle);
    combo->setFixedWidth(width);
    // Connected while the combo box is still empty, so the first item a caller adds already emits
    // currentIndexChanged with index 0.
    connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            qOverload<int>(&xPanelsWidget::currentIndexChanged));
    section->layout->addWidget(combo, section->rowCount, 1);
    m_comboBoxes[name] = combo;
    m_comboNames[combo] = name;
    m_allInputs[name] = combo;
    ++section->rowCount;
    return combo;
}

QSpinBox *xPanelsWidget::addSpinBox(xPanelSection *section, const QString &name, const QString &labelText,
                                    const QString &toolTip, int minimum, int maximum, int value, int width) {
    addRowLabel(section, name, labelText);
    auto *spin = new QSpinBox(this);
    spin->setToolTip(toolTip);
    spin->setStyleSheet(m_spinBoxStyle);
    spin->setAlignment(Qt::AlignCenter);
    // The range comes before the value: a new spin box runs from 0 to 99, so a value of 500 set
    // first would be cut to 99.
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    spin->setFixedWidth(width);
    section->layout->addWidget(spin, section->rowCount, 1);
    m_spinBoxes[name] = spin;
    m_allInputs[name] = spin;
    ++section->rowCount;
    return spin;
}

QCheckBox *xPanelsWidget::addCheckBox(xPanelSection *section, const QString &name, const QString &labelText,
                                      const QString &toolTip) {
    addRowLabel(section, name, labelText);
    auto *check = new QCheckBox(QString(), this);
    check->setToolTip(toolTip);
    // clicked comes from a click and not from QCheckBox::setChecked(), so setting the box by name
    // emits no onClicked.
    connect(check, &QCheckBox::clicked, this, qOverload<>(&xPanelsWidget::onClicked));
    section->layout->addWidget(check, section->rowCount, 1);
    m_checkBoxes[name] = check;
    m_checkBoxNames[check] = name;
    m_allInputs[name] = check;
    ++section->rowCount;
    return check;
}

// The box shows its text itself and stands in column 0, so no row label is made and m_labels gets
// no entry for this name.
QCheckBox *xPanelsWidget::addCheckBoxLine(xPanelSection *section, const QString &name, const QString &text,
                                          const QString &toolTip) {
    auto *check = new QCheckBox(text + QStringLiteral("   "), this);
    check->setStyleSheet(m_checkBoxStyle);
    check->setToolTip(toolTip);
    connect(check, &QCheckBox::clicked, this, qOverload<>(&xPanelsWidget::onClicked));
    section->layout->addWidget(check, section->rowCount, 0);
    m_checkBoxes[name] = check;
    m_checkBoxNames[check] = name;
    m_allInputs[name] = check;
    ++section->rowCount;
    return check;
}

// The common end of both slider kinds. The caller sets range, value and properties before the
// connections exist, so no slot runs for them, and firstText fills the value label instead.
QSlider *xPanelsWidget::addSliderRow(xPanelSection *section, const QString &name, const QString &labelText,
                                     QSlider *slider, const QString &firstText) {
    addRowLabel(section, name, labelText);
    // valueChanged covers keys, the wheel and setValue(); sliderMoved also reports a drag on a
    // slider whose tracking is off, and the release shows the final position.
    connect(slider, &QSlider::valueChanged, this, &xPanelsWidget::sliderMoved);
    connect(slider, &QSlider::sliderMoved, this, &xPanelsWidget::sliderMoved);
    connect(slider, &QSlider::sliderReleased, this, &xPanelsWidget::sliderReleased);
    section->layout->addWidget(slider, section->rowCount, 1);

    auto *valueLabel = new QLabel(firstText, this);
    valueLabel->setAlignment(Qt::AlignCenter);
    valueLabel->setStyleSheet(m_labelStyle);
    valueLabel->setFixedWidth(100);
    section->layout->addWidget(valueLabel, section->rowCount, 2);
    m_sliders[name] = slider;
    m_sliderValueLabels[slider] = valueLabel;
    m_allInputs[name] = slider;
    ++section->rowCount;
    return slider;
}

QSlider *xPanelsWidget::addIntSlider(xPanelSection *section, const QString &name, const QString &labelText,
                                     const QString &, int minimum, int maximum, int value,
                                     const QString &unit) {
    auto *slider = new QSlider(Qt::Horizontal, this);
    slider->setRange(minimum, maximum);
    slider->setValue(value);
    // showSliderValue() and valuesToJson() read this property to tell whether the position is the
    // value itself or must be divided by "denom" first.
    slider->setProperty("valueType", QStringLiteral("integer"));
    slider->setProperty("type", unit);
    // Signed, as every later update of the label: a negative value must not
    // show as a huge unsigned number.
    return addSliderRow(section, name, labelText, slider, sliderText(value, unit));
}

QSlider *xPanelsWidget::addDoubleSlider(xPanelSection *section, const QString &name, const QString &labelText,
                                        const QString &, double minimum, double maximum, double value,
                                        int denominator, const QString &unit) {
    // Tested before anything is made, so a refused slider leaves no row, label or map entry
    // behind. The caller has to expect null.
    if (denominator == 0) {
        return nullptr;
    }
    const double d = denominator;
    auto *slider = new QSlider(Qt::Horizontal, this);
    // A QSlider holds whole numbers, so the values are scaled by the denominator and any fraction
    // of a step is cut off. With 0 to 2, a value of 0.5 and a denominator of 100, the range is 0
    // to 200 and the position 50.
    slider->setRange(static_cast<int>(minimum * d), static_cast<int>(maximum * d));
    slider->setValue(static_cast<int>(value * d));
    slider->setProperty("valueType", QStringLiteral("double"));
    slider->setProperty("type", unit);
    // Kept to turn a position back into a value: 50 with 100 gives 0.5.
    slider->setProperty("denom", denominator);
    return addSliderRow(section, name, labelText, slider, sliderText(value, unit));
}

QProgressBar *xPanelsWidget::addProgressBar(xPanelSection *section, const QString &name,
                                            const QString &labelText, const QString &) {
    // Without a label text the bar moves into column 0, and no label is registered.
    int column = 0;
    if (!labelText.isEmpty()) {
        addRowLabel(section, name, labelText);
        column = 1;
    }
    auto *bar = new QProgressBar(this);
    bar->setRange(0, 100);
    section->layout->addWidget(bar, section->rowCount, column);
    m_progressBars[name] = bar;
    m_allInputs[name] = bar;
    ++section->rowCount;
    return bar;
}

QPushButton *xPanelsWidget::addPushButton(xPanelSection *section, const QString &name,
                                          const QString &labelText, const QString &,
                                          const QString &buttonText, int maximumWidth) {
    QLabel *label = addRowLabel(section, name, labelText);
    section->layout->setAlignment(label, Qt::AlignLeft);
    auto *button = new QPushButton(buttonText, this);
    button->setMaximumWidth(maximumWidth);
    button->setIcon(QIcon(m_pushButtonIconPath));
    connect(button, &QPushButton::clicked, this, &xPanelsWidget::on_pushButton_clicked);
    section->layout->addWidget(button, section->rowCount, 1, Qt::AlignLeft);
    // The way back from the button to its name, which on_pushButton_clicked() needs to emit its
    // signal.
    m_buttonNames[button] = name;
    m_pushButtons[name] = button;
    m_allInputs[name] = button;
    ++section->rowCount;
    return button;
}

// Tab widgets are entered neither in m_allInputs nor in the maps forEachKind() visits, so
// valuesToJson() and the enable and show methods pass them by.
QTabWidget *xPanelsWidget::addTabWidget(xPanelSection *section, const QString &name) {
    if (section == nullptr) {
        return nullptr;
    }
    auto *tabs = new QTabWidget(this);
    tabs->setStyleSheet(QLatin1String(kTabAndTableStyle));
    connect(tabs, &QTabWidget::currentChanged, this, &xPanelsWidget::tabCurrentChangedSlot);
    section->layout->addWidget(tabs, section->rowCount, 0);
    m_tabWidgets[name] = tabs;
    m_tabWidgetNames[tabs] = name;
    ++section->rowCount;
    return tabs;
}

QTableView *xPanelsWidget::addTableView(xPanelSection *section, const QString &name) {
    if (section == nullptr) {
        return nullptr;
    }
    auto *table = new QTableView(this);
    table->setStyleSheet(QLatin1String(kTabAndTableStyle));
    // A panel in a scroll area gives each row no more than its least height:
    // the table keeps room for its header and several rows.
    table->setMinimumHeight(kTableMinimumHeight);
    section->layout->addWidget(table, section->rowCount, 0);
    // Tables can be enabled and shown by name, but with no entry in m_allInputs they add nothing
    // to valuesToJson().
    m_tableViews[name] = table;
    ++section->rowCount;
    return table;
}

// Collects the present values under the widgets' names. m_allInputs holds one widget for a name,
// so when a name was given twice, only the widget added last is read.
QJsonObject xPanelsWidget::valuesToJson() const {
    QJsonObject result;
    for (auto it = m_allInputs.cbegin(); it != m_allInputs.cend(); ++it) {
        const QString &name = it.key();
        QWidget *widget = it.value();
        if (auto *check = qobject_cast<QCheckBox *>(widget)) {
            result[name] = check->isChecked();
        } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
            result[name] = numberOrText(edit->text());
        } else if (auto *slider = qobject_cast<QSlider *>(widget)) {
            if (slider->property("valueType").toString() == QLatin1String("double")) {
                const int denominator = slider->property("denom").toInt();
                // Guards the division; a slider without a usable "denom" gets no entry at all.
                if (denominator != 0) {
                    result[name] = static_cast<double>(slider->value()) / denominator;
                }
            } else {
                result[name] = slider->value();
            }
        } else if (auto *spin = qobject_cast<QSpinBox *>(widget)) {
            result[name] = spin->value();
        } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            // The shown text is the first choice, and item data of a known type replaces it below.
            // An item "Low" with the data 3 gives 3, and one without data gives "Low".
            result[name] = numberOrText(combo->currentText());
            const QVariant data = combo->currentData(Qt::UserRole);
            switch (data.userType()) {
            case QMetaType::Int:
                result[name] = data.toInt();
                break;
            case QMetaType::Double:
                result[name] = data.toDouble();
                break;
            case QMetaType::QString:
                // String data stays a string even when it looks like a number: the data "10" gives
                // "10", while the text "10" alone gives the number 10.
                result[name] = data.toString();
                break;
            default:
                break;
            }
        } else if (auto *bar = qobject_cast<QProgressBar *>(widget)) {
            result[name] = bar->value();
        } else if (qobject_cast<QLabel *>(widget) == nullptr) {
            // Push buttons are in m_allInputs as well; they arrive here and add no entry to the
            // result.
            qDebug("The widget is of an unknown type.");
        }
    }
    return result;
}

template <class W>
W *xPanelsWidget::lookup(const QMap<QString, W *> &map, const QString &name, const char *prefix) {
    if (W *widget = map.value(name)) {
        return widget;
    }
    qDebug().noquote() << QLatin1String(prefix) + name + QLatin1String(" ) :not found!!");
    // Each miss makes another widget, which as a child of the panel lives as long as the panel
    // does.
    auto *dummy = new W(this);
    dummy->hide();
    return dummy;
}

QLabel *xPanelsWidget::labelView(const QString &name) {
    return lookup(m_labels, name, "xPanelsWidget::labelView( ");
}
QLineEdit *xPanelsWidget::lineEditWidget(const QString &name) {
    return lookup(m_lineEdits, name, "xPanelsWidget::lineEditWidget( ");
}
QCheckBox *xPanelsWidget::checkBoxWidget(const QString &name) {
    return lookup(m_checkBoxes, name, "xPanelsWidget::checkBoxWidget( ");
}
QComboBox *xPanelsWidget::comboBoxWidget(const QString &name) {
    return lookup(m_comboBoxes, name, "xPanelsWidget::comboBoxWidget( ");
}
QSlider *xPanelsWidget::sliderWidget(const QString &name) {
    return lookup(m_sliders, name, "xPanelsWidget::sliderWidget( ");
}
QSpinBox *xPanelsWidget::spinBoxWidget(const QString &name) {
    return lookup(m_spinBoxes, name, "xPanelsWidget::spinBoxWidget( ");
}

// Unlike checkBoxWidget(), an unknown name is ignored here: no message and no extra widget. The
// setters below do the same.
void xPanelsWidget::setChecked(const QString &name, bool checked) {
    if (QCheckBox *check = m_checkBoxes.value(name)) {
        check->setChecked(checked);
    }
}

void xPanelsWidget::setLineEditText(const QString &name, const QString &text) {
    if (QLineEdit *edit = m_lineEdits.value(name)) {
        // On a filter edit, a text that differs from the old one also emits lineEditChangeSignal,
        // as if it had been typed.
        edit->setText(text);
    }
}

void xPanelsWidget::setLineEditNumber(const QString &name, quint32 number) {
    // The unsigned overload is used, so the largest number reads 4294967295 and not -1.
    setLineEditText(name, QString::number(number));
}

// Sets the value on every kind that has the name, each of which clamps or refuses what lies
// outside its range. For a slider the value is a position: 250 on a double slider with the
// denominator 100 means 2.5.
void xPanelsWidget::setIntValue(const QString &name, int value) {
    if (QProgressBar *bar = m_progressBars.value(name)) {
        bar->setValue(value);
    }
    if (QSlider *slider = m_sliders.value(name)) {
        slider->setValue(value);
    }
    if (QSpinBox *spin = m_spinBoxes.value(name)) {
        spin->setValue(value);
    }
}

// The text must match in full and in case, and the first such item is taken. True means that the
// item is now selected, even when it was before; on false the selection is unchanged.
bool xPanelsWidget::selectComboText(const QString &name, const QString &text) {
    QComboBox *combo = m_comboBoxes.value(name);
    if (combo == nullptr) {
        return false;
    }
    const int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        return false;
    }
    // Emits currentIndexChanged only when the index really changes.
    combo->setCurrentIndex(index);
    return true;
}

bool xPanelsWidget::selectComboData(const QString &name, const QString &data) {
    QComboBox *combo = m_comboBoxes.value(name);
    if (combo == nullptr) {
        return false;
    }
    for (int i = 0; i < combo->count(); ++i) {
        const QVariant itemData = combo->itemData(i, Qt::UserRole);
        // Data is compared as text, so an item with the number 5 matches "5". The isValid() test
        // keeps items without data from matching an empty string.
        if (itemData.isValid() && itemData.toString() == data) {
            combo->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

// Applies the function to the widget of that name in each visited map. One name often stands for
// several widgets, such as a row's label, its edit and its browse button, so a row changes as a
// whole.
template <class F> void xPanelsWidget::forEachKind(const QString &name, bool withProgressBars, F apply) {
    auto visit = [&](const auto &map) {
        if (QWidget *widget = map.value(name)) {
            apply(widget);
        }
    };
    visit(m_labels);
    visit(m_lineEdits);
    visit(m_checkBoxes);
    if (withProgressBars) {
        visit(m_progressBars);
    }
    visit(m_sliders);
    visit(m_comboBoxes);
    visit(m_spinBoxes);
    visit(m_tableViews);
    visit(m_pushButtons);
}

void xPanelsWidget::setWidgetEnabled(const QString &name, bool enabled) {
    forEachKind(name, true, [enabled](QWidget *widget) { widget->setEnabled(enabled); });
}

void xPanelsWidget::setInputEnabled(const QString &name, bool enabled) {
    // Leaves a progress bar of that name alone, though its row label still changes.
    forEachKind(name, false, [enabled](QWidget *widget) { widget->setEnabled(enabled); });
}

void xPanelsWidget::setWidgetVisible(const QString &name, bool visible) {
    // A hidden row keeps its place in the grid and its value: valuesToJson() reads it all the
    // same.
    forEachKind(name, true, [visible](QWidget *widget) { widget->setVisible(visible); });
}

// Titles are unique within a tab widget, and a second page with the same title is refused. On
// false the page has not been taken over and stays with the caller; on success the tab widget
// becomes its parent.
bool xPanelsWidget::addTabPage(const QString &tabWidgetName, const QString &title, QWidget *page) {
    QTabWidget *tabs = m_tabWidgets.value(tabWidgetName);
    if (tabs == nullptr) {
        return false;
    }
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == title) {
            return false;
        }
    }
    return tabs->addTab(page, title) >= 0;
}

// Empty for an unknown name and also for a tab widget without pages, whose current index is -1.
QString xPanelsWidget::currentTabText(const QString &tabWidgetName) const {
    QTabWidget *tabs = m_tabWidgets.value(tabWidgetName);
    if (tabs == nullptr || tabs->currentIndex() < 0) {
        return QString();
    }
    return tabs->tabText(tabs->currentIndex());
}

// One slot serves all the buttons: sender() tells which one was clicked. The null test covers a
// call that did not come from a button's signal.
void xPanelsWidget::on_pushButton_clicked() {
    auto *button = qobject_cast<QPushButton *>(sender());
    auto it = m_buttonNames.constFind(button);
    if (button != nullptr && it != m_buttonNames.cend()) {
        emit pushButtonSignal(it.value());
    }
}

void xPanelsWidget::on_pushButton_clicked_dir() {
    QLineEdit *edit = m_browseTargets.value(qobject_cast<QPushButton *>(sender()));
    if (edit == nullptr) {
        return;
    }
    const QString folder = uiChooseFolder(nullptr, tr("Select folder"), edit->text());
    // An empty answer keeps the text that is in the edit.
    if (!folder.isEmpty()) {
        // Shown in the platform's form: on Windows "C:/data" becomes "C:\data".
        edit->setText(QDir::toNativeSeparators(folder));
    }
}

void xPanelsWidget::lineEditChangeSlot(QString str) {
    auto *edit = qobject_cast<QLineEdit *>(sender());
    auto it = m_filterEditNames.constFind(edit);
    if (edit != nullptr && it != m_filterEditNames.cend()) {
        emit lineEditChangeSignal(it.value(), str);
    }
}

// The index is not needed, as the text of the current tab is read afresh. When the last page goes,
// the signal carries an empty text.
void xPanelsWidget::tabCurrentChangedSlot(int) {
    auto *tabs = qobject_cast<QTabWidget *>(sender());
    auto it = m_tabWidgetNames.constFind(tabs);
    if (tabs != nullptr && it != m_tabWidgetNames.cend()) {
        emit tabWidgetChangeSignal(it.value(), currentTabText(it.value()));
    }
}

// Writes a position as a value into the label beside the slider. The position is passed in because
// during a drag without tracking it runs ahead of value().
void xPanelsWidget::showSliderValue(QSlider *slider, int pos) {
    QLabel *valueLabel = m_sliderValueLabels.value(slider);
    // This also stops a null slider, which has no label, before its properties are read.
    if (valueLabel == nullptr) {
        return;
    }
    const QVariant unit = slider->property("type");
    if (slider->property("valueType").toString() == QLatin1String("double")) {
        const int denominator = slider->property("denom").toInt();
        // A position of 50 with the denominator 100 is shown as "0.500" and the unit.
        valueLabel->setText(sliderText(static_cast<double>(pos) / denominator, unit));
    } else {
        valueLabel->setText(sliderText(pos, unit));
    }
}

void xPanelsWidget::sliderMoved(int pos) {
    showSliderValue(qobject_cast<QSlider *>(sender()), pos);
}

void xPanelsWidget::sliderReleased() {
    if (auto *slider = qobject_cast<QSlider *>(sender())) {
        showSliderValue(slider, slider->value());
    }
}

// The int overload is the slot for the combo boxes; what it emits is the overload with the name in
// front, so it does not call itself.
void xPanelsWidget::currentIndexChanged(int index) {
    auto *combo = qobject_cast<QComboBox *>(sender());
    auto it = m_comboNames.constFind(combo);
    if (combo != nullptr && it != m_comboNames.cend()) {
        emit currentIndexChanged(it.value(), index);
    }
}

// The same pairing as currentIndexChanged: the slot without arguments emits the overload that
// takes a name. The signal does not carry the new state.
void xPanelsWidget::onClicked() {
    auto *check = qobject_cast<QCheckBox *>(sender());
    auto it = m_checkBoxNames.constFind(check);
    if (check != nullptr && it != m_checkBoxNames.cend()) {
        emit onClicked(it.value());
    }
}

void xPanelsWidget::textInputSlot() {
    auto *clear = qobject_cast<QAction *>(sender());
    if (clear == nullptr) {
        return;
    }
    if (QLineEdit *edit = m_lineEdits.value(clear->text())) {
        // If there was text, clearing it emits textChanged, so lineEditChangeSlot() reports the
        // empty filter and nothing has to be emitted here.
        edit->clear();
    }
}
