/*
 * Builds and dresses the widgets that the program's windows have in common. The row helpers create
 * widgets as children of the window, put them into the caller's layout and hand back plain
 * pointers; the window owns the widgets, so the returned structs need no cleanup. Layout and look
 * are separate steps: addTitleRow makes an empty bar, which buildTitleBar fills later with the
 * session's user name. Pictures and the style sheet come from the registered resources, so
 * initVantorelResources has to run first. The colour functions for states answer an invalid QColor
 * for a number outside their range.
 */
#include "common/appWindowParts.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QVariant>

#include <algorithm>
#include <climits>
#include <iterator>
#include <vector>

#include "KorvalinTemplates.h"
#include "common/appTexts.h"
#include "session/appSessionState.h"
#include "xPanelsWidget.h"

// Q_INIT_RESOURCE may not be used inside a namespace, so this helper is a static function at file
// level. It returns a value only so that a static variable can be initialised with it.
static bool registerVantorelResources() {
    Q_INIT_RESOURCE(vantorel);
    return true;
}

void initVantorelResources() {
    static const bool registered = registerVantorelResources();
    (void)registered;
}

// readTextFile joins the lines with nothing between them, so a line break in the style sheet must
// not be the only thing separating two words: "solid" and "red" on two lines would arrive as
// "solidred".
QString loadStyleSheet() {
    return readTextFile(QStringLiteral(":/icons/resources/darktheme-windows.css"));
}

TitleRow addTitleRow(QWidget *window, QBoxLayout *layout, const QString &suffix) {
    TitleRow row;
    row.layout = new QHBoxLayout;
    row.layout->setContentsMargins(0, 0, 0, 0);
    row.logo = new QLabel(window);
    row.logo->setObjectName(QStringLiteral("labelLogo") + suffix);
    row.logo->setFixedSize(24, 24);
    row.logo->setScaledContents(true);
    row.title = new QLabel(window);
    row.title->setObjectName(QStringLiteral("labelTitle") + suffix);
    row.button = new QPushButton(window);
    row.button->setObjectName(QStringLiteral("pushButtonMinimize") + suffix);
    row.button->setFixedSize(24, 24);
    row.button->setIconSize(QSize(24, 24));
    row.layout->addWidget(row.logo);
    // Stretch 1 gives the title all the spare width, which pushes the button to the right edge.
    row.layout->addWidget(row.title, 1);
    row.layout->addWidget(row.button);
    layout->addLayout(row.layout);
    return row;
}

// Calling buildTitleBar on this row afterwards replaces both the logo and the text set here.
TitleRow addJobFormTitleRow(QWidget *window, QBoxLayout *layout, const QString &suffix) {
    const TitleRow row = addTitleRow(window, layout, suffix);
    row.logo->setPixmap(QPixmap(QStringLiteral(":/icons/resources/vantorel_logo_03_64x64.png")));
    row.title->setText(QStringLiteral("Job Submission Form"));
    row.title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return row;
}

JobIdRow addJobIdRow(QWidget *window, QBoxLayout *layout, const QString &logoPath, const QString &text) {
    JobIdRow row;
    auto *rowLayout = new QHBoxLayout();
    row.logo = new QLabel(window);
    // The object names are fixed, without a suffix, so a second such row in the same window could
    // not be told apart by name.
    row.logo->setObjectName(QStringLiteral("labelLogo_4"));
    row.logo->setFixedSize(75, 75);
    row.logo->setScaledContents(true);
    row.logo->setPixmap(QPixmap(logoPath));
    row.title = new QLabel(text, window);
    row.title->setObjectName(QStringLiteral("labelTitleJobId"));
    rowLayout->addWidget(row.logo);
    rowLayout->addWidget(row.title, 1);
    layout->addLayout(rowLayout);
    return row;
}

QScrollArea *addWindowScrollArea(QWidget *window, QBoxLayout *layout) {
    auto *scrollArea = new QScrollArea(window);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    // With this on, the content widget follows the size of the viewport; otherwise it would keep
    // its own size when the window is resized.
    scrollArea->setWidgetResizable(true);
    layout->addWidget(scrollArea, 1);
    return scrollArea;
}

ButtonRow addButtonRow(QDialog *dialog, QBoxLayout *layout, const QString &acceptText,
                       const QString &acceptName, const QString &cancelName) {
    ButtonRow row;
    auto *rowLayout = new QHBoxLayout();
    row.accept = new QPushButton(acceptText, dialog);
    row.accept->setObjectName(acceptName);
    row.cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    row.cancel->setObjectName(cancelName);
    rowLayout->addWidget(row.accept);
    rowLayout->addStretch(1);
    rowLayout->addWidget(row.cancel);
    layout->addLayout(rowLayout);
    // Only Cancel is wired here. The accept button does nothing until the caller connects it, so
    // the caller can check the input before closing the dialog.
    QObject::connect(row.cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return row;
}

xPanelsWidget *addJobFormPanel(QScrollArea *scrollArea, QWidget *parent) {
    // A sheet without a selector also reaches the widgets inside the scroll area, so this grey is
    // the ground of the whole form.
    scrollArea->setStyleSheet(QStringLiteral("background-color:rgb(56,56,56);"));
    auto *panel = new xPanelsWidget(parent);
    panel->attachToScrollArea(scrollArea);
    panel->setLabelWidth(215);
    panel->setFolderIconPath(QStringLiteral(":/icons/resources/folder.png"));
    panel->setSecondIconPath(QStringLiteral(":/icons/resources/folder.png"));
    panel->setLineEditStyle(QStringLiteral("background-color: rgb(40,40,40);"));
    panel->setLabelStyle(QStringLiteral("background-color: rgb(90,90,90);"));
    panel->setComboBoxStyle(QStringLiteral("background-color: rgb(40,40,40);"));
    panel->setSpinBoxStyle(QStringLiteral("background-color: rgb(40,40,40);"));
    panel->setCheckBoxStyle(QStringLiteral("background-color: rgb(90,90,90);"));
    return panel;
}

// The map holds one widget per name: a second call with the same map replaces the entries of the
// first, though the first widgets stay in their section.
void addFootageRows(xPanelsWidget *panel, xPanelSection *section, QMap<QString, QWidget *> *widgets) {
    widgets->insert(QStringLiteral("assetList"), panel->addTableView(section, QStringLiteral("assetList")));
    widgets->insert(QStringLiteral("FootageData"), panel->addLabel(section, QStringLiteral("FootageData"),
                                                                   QStringLiteral("Footage details"), 2));
    QProgressBar *bar =
        panel->addProgressBar(section, QStringLiteral("FootageProgressBar"), QString(), QString());
    // The text starts without a selector and ends without its last brace. Qt cannot parse it as it
    // stands and retries with "* {" before and "}" after, which completes both rules; adding the
    // closing brace here would upset that balance.
    bar->setStyleSheet(QStringLiteral(
        "height: 1px;border: 3px solid rgb(60,60,60); border-radius: 0px;background-color: #303030; "
        "text-align: center;}QProgressBar::chunk {background-color: rgb(45,140,235);margin: 0.9px; "
        "border-radius: 1px;"));
    bar->setTextVisible(false);
    widgets->insert(QStringLiteral("FootageProgressBar"), bar);
}

void buildTitleBar(int windowKind, TEMPLATE_ID templateId, QLabel *logo, const QString &title,
                   QLabel *titleLabel, QAbstractButton *button, QObject *eventFilter) {
    const QString background = templateId == KRV_TEMPLATE_UNREAL ? QStringLiteral("rgb(21,21,21)")
                                                                 : QStringLiteral("rgb(120,120,120)");
    const QString textColor = QStringLiteral("rgb(255,255,255)");
    const QString labelStyle =
        QStringLiteral(
            "QLabel {font-family:Arial;font-weight:bold;font-size:15px;color:%1;background-color:%2;}")
            .arg(textColor, background);
    QIcon icon;
    icon.addFile(windowKind == 3 ? QStringLiteral(":/icons/resources/close_icon.png")
                                 : QStringLiteral(":/icons/resources/minimize_icon.png"),
                 QSize(), QIcon::Normal, QIcon::Off);
    if (logo != nullptr) {
        logo->setPixmap(QPixmap(QStringLiteral(":/icons/resources/tsm_app_icon_32x32.png")));
    }
    if (titleLabel != nullptr) {
        // The two-value arg fills both places in one pass, so a "%2" in the user name is not
        // replaced by the title.
        titleLabel->setText(QStringLiteral("User: %1 - %2").arg(sessionState()->username, title));
        titleLabel->setStyleSheet(labelStyle);
    }
    if (button != nullptr) {
        button->setIcon(icon);
        // The click is not connected here: the filter object sees the button's events and has to
        // act on them itself.
        if (eventFilter != nullptr) {
            button->installEventFilter(eventFilter);
        }
    }
}

QLabel *namedLabel(QWidget *parent, const char *name, const char *text) {
    auto *label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QFrame *sunkenLine(QWidget *parent) {
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("line"));
    frame->setFrameShape(QFrame::HLine);
    frame->setFrameShadow(QFrame::Sunken);
    return frame;
}

void setLabelImage(QLabel *label, const unsigned char *bytes, size_t count) {
    if (label == nullptr) {
        return;
    }
    QImage image;
    // The size is checked before the cast because loadFromData is given an int; a larger count
    // would turn into a wrong length.
    if (bytes == nullptr || count > static_cast<size_t>(INT_MAX) ||
        !image.loadFromData(bytes, static_cast<int>(count))) {
        qWarning("ERROR");
        label->setPixmap(QPixmap());
        return;
    }
    // The height follows the image's proportions: 640 x 480 in a label 320 wide becomes 320 x 240.
    // The width is read now, so the label needs its final size before the call, and a width of 0
    // gives an empty picture.
    label->setPixmap(QPixmap::fromImage(image).scaledToWidth(label->width(), Qt::SmoothTransformation));
}

void sortComboBoxItems(QComboBox *comboBox) {
    if (comboBox == nullptr || comboBox->count() == 0) {
        return;
    }
    struct Item {
        QString text;
        QIcon icon;
        QVariant data;
    };
    // Taken before clear() below, which empties the box and its selection. Clearing and refilling
    // also change the current index, so slots connected to the box can run during the sort.
    const QString current = comboBox->currentText();
    std::vector<Item> items;
    QStringList texts;
    for (int i = 0; i < comboBox->count(); ++i) {
        items.push_back({comboBox->itemText(i), comboBox->itemIcon(i), comboBox->itemData(i, Qt::UserRole)});
        texts.append(comboBox->itemText(i));
    }
    // QString compares by character code, so capitals come before small letters: "Zoo" sorts ahead
    // of "apple".
    std::sort(texts.begin(), texts.end());
    comboBox->clear();
    for (const QString &text : texts) {
        const auto first =
            std::find_if(items.begin(), items.end(), [&](const Item &item) { return item.text == text; });
        comboBox->addItem(first->icon, text, first->data);
    }
    const int selected = comboBox->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (selected >= 0) {
        comboBox->setCurrentIndex(selected);
    }
}

void applyHostTableStyle(QTableView *table) {
    table->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section { background-color: rgb(47,47,47); color: white; };"));
    // The alternate colour shows only when the table has alternating row colours switched on,
    // which is left to the caller.
    table->setStyleSheet(QStringLiteral(
        "background-color: rgb(36,36,36); color:rgb(255,255,255);alternate-background-color: "
        "rgb(47,47,47);selection-background-color: rgb(45,140,235);selection-color: rgb(255,255,255);"));
}

QColor stateColor(int state) {
    // The state number is the index, so the order of the rows is fixed: state 7 gives (170, 255,
    // 205). A new state goes at the end, and the range check below follows the table's size.
    static const QRgb colours[] = {
        qRgb(204, 204, 255), // Queued
        qRgb(255, 0, 0),     // Error
        qRgb(0, 225, 0),     // Rendering
        qRgb(204, 255, 153), // Suspended
        qRgb(255, 153, 102), // Preempted
        qRgb(204, 255, 153), // Resumed
        qRgb(204, 255, 153), // Delayed
        qRgb(170, 255, 205), // Completed
        qRgb(204, 255, 153), // Waiting
        qRgb(0, 225, 0),     // Offload Processing
        qRgb(255, 153, 102), // Cancelled
        qRgb(204, 255, 153), // Dependency Wait
        qRgb(0, 225, 0),     // Skip Frame Check
    };
    if (state < 0 || state >= static_cast<int>(std::size(colours))) {
        return QColor();
    }
    return QColor(colours[state]);
}

// Red marks state 1, and blue marks 2, 9 and 12, the same three that stateColor paints (0, 225,
// 0); the rest share one grey. The upper limit is a literal here and does not grow with
// stateColor's table.
QColor stateColorDark(int state) {
    if (state < 0 || state > 12) {
        return QColor();
    }
    if (state == 1) {
        return QColor(255, 0, 0);
    }
    if (state == 2 || state == 9 || state == 12) {
        return QColor(45, 140, 235);
    }
    return QColor(60, 60, 60);
}

// States 10 to 12 have a row colour in both functions above but no text colour here, so a caller
// must test isValid() for each colour separately.
QColor stateTextColor(int state) {
    if (state < 0 || state > 9) {
        return QColor();
    }
    return QColor(255, 255, 255);
}

// 0x2D8CEBFF gives red 45, green 140, blue 235, alpha 255. QRgb keeps alpha in the top byte
// instead, so such a value cannot be passed to QColor directly.
QColor colorFromRgba(uint32_t rgba) {
    return QColor((rgba >> 24) & 0xFF, (rgba >> 16) & 0xFF, (rgba >> 8) & 0xFF, rgba & 0xFF);
}
