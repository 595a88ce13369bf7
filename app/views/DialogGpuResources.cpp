/*
 * Shows GPU card records in a table, with a status line that tells how many cards came and how
 * many of them render. The constructor builds the widgets, registers the columns with
 * gpuTableDisplay as the cell callback and starts a spinner. updateGpuList then counts the cards
 * of a list and gives the list to the model. For a cell, gpuTableDisplay passes the row's record
 * and the column's field to gpuCellValue, which picks text, icon, colour or bar value by role.
 * applyHostStyle needs the finished constructor, since it recolours widgets and columns made
 * there.
 */
#include "views/DialogGpuResources.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "CTableViewModel.h"
#include "KivraneList.h"
#include "KorvalinFields.h"
#include "WaitingSpinnerWidget.h"
#include "session/appSession.h"
#include "korvalin.h"
#include "uiRecordText.h"
#include "uiTranslatePass.h"
#include "common/appWindowParts.h"
#include "common/appWindowGeometry.h"
#include "common/appTexts.h"
#include "common/appIcons.h"

namespace {

// Bit of the card's flags; while it is set, the State cell shows the benchmark text instead of the
// text of the state number.
constexpr uint32_t kBenchmarkRunning = 0x4;
// Used for both the white State text and the Rendering count, so the two agree on which cards
// render.
constexpr uint32_t kStateRendering = 2;

uint32_t number(KIV_CONTAINER *card, KIV_CONTAINER_OID field) {
    return KIV_CONTAINER_GET_UINT(card, field);
}

// Both numbers are printed as stored: 4096 used of 24576 reads "4096 MB of 24576 MB".
QString memoryText(KIV_CONTAINER *card, KIV_CONTAINER_OID used, KIV_CONTAINER_OID total) {
    return QStringLiteral("%1 MB of %2 MB").arg(number(card, used)).arg(number(card, total));
}

// The share is cut to a whole percent before it becomes a double again: 1000 of 3000 is 33.33 and
// gives 33. A card that reports a total of 0 gives 0 instead of a division by zero. The result is
// not capped, so a used value above the total gives more than 100.
double memoryPercent(KIV_CONTAINER *card, KIV_CONTAINER_OID used, KIV_CONTAINER_OID total) {
    const uint32_t whole = number(card, total);
    return whole ? double(uint32_t(double(number(card, used)) / double(whole) * 100.0)) : 0.0;
}

// Makes text for the fields that need a format of their own or a second field of the record. Any
// other field, such as the host or model name, gets an invalid value from here.
QVariant cellText(KIV_CONTAINER *card, KIV_CONTAINER_OID field) {
    switch (field) {
    case KRV_GPU_CARD_JOB_NAME: {
        const QString job = recordText(card, KRV_GPU_CARD_JOB_NAME);
        // The job name alone does not tell which part the card works on, so the slice index
        // follows it: job "abc" with slice 7 reads "abc:7". An idle card without a job name shows
        // a dash.
        return job.isEmpty() ? QStringLiteral("-")
                             : QStringLiteral("%1:%2").arg(job).arg(number(card, KRV_GPU_CARD_SLICE_INDEX));
    }
    case KRV_GPU_CARD_STATE:
        if (number(card, KRV_GPU_CARD_FLAGS) & kBenchmarkRunning)
            return QStringLiteral(" Running benchmark...");
        return QString::fromLatin1(krvGpuStateText(int(number(card, KRV_GPU_CARD_STATE))));
    case KRV_GPU_CARD_GPU_USAGE:
        return QStringLiteral("%1 %").arg(number(card, KRV_GPU_CARD_GPU_USAGE));
    case KRV_GPU_CARD_CURRENT_TEMP: {
        const uint32_t celsius = number(card, KRV_GPU_CARD_CURRENT_TEMP);
        // Fahrenheit is cut, not rounded: 61 degrees gives 141.8 and the cell reads "61C / 141F".
        return QStringLiteral("%1C / %2F").arg(celsius).arg(uint32_t(celsius * 1.8 + 32));
    }
    case KRV_GPU_CARD_HOST_MEM_USED_MBS:
        return memoryText(card, KRV_GPU_CARD_HOST_MEM_USED_MBS, KRV_GPU_CARD_HOST_MEM_TOTAL_MBS);
    case KRV_GPU_CARD_MEM_USED_MBS:
        return memoryText(card, KRV_GPU_CARD_MEM_USED_MBS, KRV_GPU_CARD_MEM_TOTAL_MBS);
    default:
        return QVariant();
    }
}

// Bar values for the three columns that have one. The fields match those that applyHostStyle
// recolours, so a new bar column belongs in both places.
QVariant cellProgress(KIV_CONTAINER *card, KIV_CONTAINER_OID field) {
    switch (field) {
    case KRV_GPU_CARD_GPU_USAGE: {
        const uint32_t load = number(card, KRV_GPU_CARD_GPU_USAGE);
        // A load above 100 draws an empty bar while cellText still prints the number: 250 gives
        // "250 %" beside a bar of 0.
        return double(load > 100 ? 0 : load);
    }
    case KRV_GPU_CARD_HOST_MEM_USED_MBS:
        return memoryPercent(card, KRV_GPU_CARD_HOST_MEM_USED_MBS, KRV_GPU_CARD_HOST_MEM_TOTAL_MBS);
    case KRV_GPU_CARD_MEM_USED_MBS:
        return memoryPercent(card, KRV_GPU_CARD_MEM_USED_MBS, KRV_GPU_CARD_MEM_TOTAL_MBS);
    default:
        return QVariant();
    }
}

// Top and bottom colour for the State cell. Equal colours, as for state 2, give a flat fill. A
// state number outside 0 to 3 returns an invalid value and so asks for no gradient.
QVariant stateBackground(uint32_t state) {
    auto pair = [](QColor top, QColor bottom) { return QVariantList{top, bottom}; };
    switch (state) {
    case 0:
        return pair(QColor(90, 90, 90), QColor(60, 60, 60));
    case 1:
        return pair(QColor(255, 255, 255), QColor(0, 0, 0));
    case 2:
        return pair(QColor(45, 140, 235), QColor(45, 140, 235));
    case 3:
        return pair(QColor(255, 255, 0), QColor(0, 0, 0));
    default:
        return QVariant();
    }
}

// The callback the model is given in setupView. It adds nothing from the window, which is why the
// last parameter is unused and nullptr is registered for it; the row's gradient is laid over the
// value at the end.
QVariant gpuTableDisplay(QTableView *view, KIV_CONTAINER *row, TableViewColumn *column,
                         const QModelIndex &index, int role, void *) {
    if (!column) return QVariant();
    const QVariant value = gpuCellValue(row, column->fieldId, role);
    return cellWithRowGradient(view, index, role, value);
}

} // namespace

// Works from the record alone, without the view or the window. A null card and an unhandled role
// both give an invalid value.
QVariant gpuCellValue(KIV_CONTAINER *card, KIV_CONTAINER_OID field, int role) {
    if (!card) return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return cellText(card, field);
    case Qt::DecorationRole:
        // An idle card has no job whose template could be shown, so the icon is tied to the same
        // empty-name test as the dash in cellText.
        if (field != KRV_GPU_CARD_JOB_NAME || recordText(card, KRV_GPU_CARD_JOB_NAME).isEmpty())
            return QVariant();
        return templateIcon(TEMPLATE_ID(number(card, KRV_GPU_CARD_JOB_TEMPLATE)));
    case Qt::BackgroundRole:
        return field == KRV_GPU_CARD_STATE ? stateBackground(number(card, KRV_GPU_CARD_STATE)) : QVariant();
    case Qt::ForegroundRole:
        if (field != KRV_GPU_CARD_STATE) return QVariant();
        // White is kept for the blue fill of state 2; the other states use black text.
        return QBrush(number(card, KRV_GPU_CARD_STATE) == kStateRendering ? QColor(Qt::white)
                                                                          : QColor(Qt::black));
    case TABLE_ROLE_PROGRESS:
        return cellProgress(card, field);
    default:
        return QVariant();
    }
}

DialogGpuResources::DialogGpuResources(QWidget *parent)
    : FramelessWindow<QDialog>(parent), model_(new CTableViewModel(this)) {
    setObjectName(QStringLiteral("DialogGpuResources"));
    setWindowTitle(QStringLiteral("Dialog"));
    resize(835, 408);
    setSizeGripEnabled(true);
    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    const TitleRow title = addTitleRow(this, outer);
    title.layout->setObjectName(QStringLiteral("horizontalLayout"));
    labelLogo_ = title.logo;
    labelTitle_ = title.title;
    labelTitle_->setText(QStringLiteral("Render arm GPU Resources"));
    minimize_ = title.button;
    auto *statusRow = new QHBoxLayout;
    statusRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    labelTemplateLogo_ = namedLabel(this, "labelTemplateLogo", "");
    labelTemplateLogo_->setFixedSize(72, 72);
    labelTemplateLogo_->setPixmap(QPixmap(QStringLiteral(":/icons/resources/unreal.png")));
    labelTemplateLogo_->setScaledContents(true);
    statusRow->addWidget(labelTemplateLogo_);
    labelStatus_ = namedLabel(this, "labelStatus", "TextLabel");
    statusRow->addWidget(labelStatus_);
    outer->addLayout(statusRow);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("tableView"));
    outer->addWidget(table_);

    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    labelStatus_->clear();
    labelTemplateLogo_->hide();
    labelStatus_->setStyleSheet(QStringLiteral(
        "QLabel {border: 1px solid rgb(120,120,120); border-radius: "
        "4px;font-family:Arial;font-weight:bold;font-size:12px;background-color:#303030;color:white}"));
    labelStatus_->setText(QStringLiteral("   Loading GPU list ..."));
    setStyleSheet(loadStyleSheet());
    // Must follow addTitleRow, which supplies the logo, title and button passed here, and it
    // replaces the title text set above.
    buildTitleBar(6, 0, labelLogo_,
                  QStringLiteral("%1: GPU Resources - %2").arg(loginTitleText(), versionText()), labelTitle_,
                  minimize_, this);

    spinner_ = new WaitingSpinnerWidget(this, true, true);
    spinner_->setTextColors(Qt::white, QColor(60, 60, 60));

    const struct {
        const char *header;
        KIV_CONTAINER_OID field;
        uint32_t flags;
    } columns[] = {
        {"Job Id", KRV_GPU_CARD_JOB_NAME, 0x11},
        {"Host", KRV_GPU_CARD_HOST_NAME, 0x42},
        {"GPU", KRV_GPU_CARD_NODE_NAME, 0x42},
        {"Model", KRV_GPU_CARD_MODEL_NAME, 0x02},
        {"State", KRV_GPU_CARD_STATE, 0x12},
        {"Usage", KRV_GPU_CARD_GPU_USAGE, 0x92},
        {"Wattage", KRV_GPU_CARD_WATTAGE, 0x02},
        {"Current Temp", KRV_GPU_CARD_CURRENT_TEMP, 0x12},
        {"Fan Speed", KRV_GPU_CARD_FAN_SPEED, 0x42},
        {"Host RAM", KRV_GPU_CARD_HOST_MEM_USED_MBS, 0x92},
        {"Video RAM", KRV_GPU_CARD_MEM_USED_MBS, 0x92},
    };
    for (const auto &column : columns)
        model_->addColumn(column.field, QString::fromLatin1(column.header), QString(), column.flags);
    // The columns are added before this call, and sorting by one of them comes after it.
    model_->setupView(KRV_GPU_CARD_NODE_NAME, table_, gpuTableDisplay, nullptr);
    model_->sortByColumnOid(KRV_GPU_CARD_JOB_NAME, Qt::DescendingOrder);
    table_->installEventFilter(this);
    // Qt matches on_pushButtonMinimize_clicked to a child by object name, so the children must
    // exist and be named before this line.
    QMetaObject::connectSlotsByName(this);

    // The stored geometry is found by the object name, the same key the destructor and the
    // minimize slot save under. Renaming the dialog would lose the saved position.
    restoreWindowGeometry(objectName(), this);
    show();
    restoreWindowGeometry(objectName(), this);
    spinner_->setText(QStringLiteral("Getting GPU resources ..."));
    spinner_->start();
    translateDialog(this);
}

DialogGpuResources::~DialogGpuResources() {
    saveWindowGeometry(objectName(), this);
}

// Takes ownership of the list: a filled one goes to the model, an empty one is destroyed here.
// Null means no list came, so the table, the status text and the spinner stay as they are.
void DialogGpuResources::updateGpuList(KIV_LIST *cards) {
    if (!cards) return;
    spinner_->stop();
    int online = 0;
    uint32_t rendering = 0;
    if (kivListLock(cards)) { // an empty list is not locked
        KIV_NODE *cursor = nullptr;
        while (auto *card = static_cast<KIV_CONTAINER *>(kivListNext(cards, &cursor))) {
            ++online;
            rendering += number(card, KRV_GPU_CARD_STATE) == kStateRendering;
        }
        kivListUnlock(cards);
    }
    // The counting had to be done before this point, because after the hand-over the list must not
    // be touched here. The status line below therefore uses only the two counters.
    if (online) {
        model_->syncContainerListAsync(cards);
    } else {
        model_->removeAll();
        kivContainerListDestroy(cards, __FILE__, __LINE__);
    }
    labelStatus_->setText(QStringLiteral("   GPUs Online: %1   Rendering: %2").arg(online).arg(rendering));
}

// One-way: when the condition does not hold it returns without restoring the earlier look.
void DialogGpuResources::applyHostStyle() {
    if (!onlyUnrealEngineSessions()) return;
    setStyleSheet(QStringLiteral("background-color:rgb(36,36,36);"));
    labelLogo_->setStyleSheet(QStringLiteral("QLabel {background-color: rgb(15,15,15);}"));
    labelTitle_->setStyleSheet(QStringLiteral("background-color: rgb(47,47,47);color:rgb(174,174,174);"));
    labelStatus_->setStyleSheet(
        QStringLiteral("background-color: rgb(47,47,47);color:rgb(174,174,174);font-size:22px;color:white;"));
    applyHostTableStyle(table_);
    labelTemplateLogo_->show();
    // The same blue as the rendering state, passed as both ends of the gradient to make the bars
    // flat.
    const QColor blue(45, 140, 235);
    for (KIV_CONTAINER_OID field :
         {KRV_GPU_CARD_GPU_USAGE, KRV_GPU_CARD_HOST_MEM_USED_MBS, KRV_GPU_CARD_MEM_USED_MBS})
        model_->setColumnGradient(field, blue, blue);
}

// The window is only hidden, so its table still takes new lists while it is out of sight.
void DialogGpuResources::on_pushButtonMinimize_clicked() {
    saveWindowGeometry(objectName(), this);
    hide();
}
