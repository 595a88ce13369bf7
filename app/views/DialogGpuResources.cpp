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
#include "WaitingSpinnerWidget.h"
#include "session/appSession.h"
#include "korvalin.h"
#include "uiRecordText.h"
#include "uiTranslatePass.h"
#include "common/vantorelUtils.h"

namespace {

enum : KIV_CONTAINER_OID {
    NodeName = 0x70001,
    ModelName = 0x70002,
    MemUsed = 0x10004,
    MemTotal = 0x10005,
    FanSpeed = 0x70006,
    CurrentTemp = 0x10007,
    CardFlags = 0x1000A,
    GpuUsage = 0x1000D,
    CardState = 0x1000E,
    HostName = 0x7000F,
    JobTemplate = 0x10010,
    JobName = 0x70011,
    SliceIndex = 0x10012,
    HostMemUsed = 0x10016,
    HostMemTotal = 0x10017,
    Wattage = 0x10019,
};
constexpr uint32_t kBenchmarkRunning = 0x4;
constexpr uint32_t kStateRendering = 2;

uint32_t number(KIV_CONTAINER *card, KIV_CONTAINER_OID field) {
    return KIV_CONTAINER_GET_UINT(card, field);
}

QString memoryText(KIV_CONTAINER *card, KIV_CONTAINER_OID used, KIV_CONTAINER_OID total) {
    return QStringLiteral("%1 MB of %2 MB").arg(number(card, used)).arg(number(card, total));
}

double memoryPercent(KIV_CONTAINER *card, KIV_CONTAINER_OID used, KIV_CONTAINER_OID total) {
    const uint32_t whole = number(card, total);
    return whole ? double(uint32_t(double(number(card, used)) / double(whole) * 100.0)) : 0.0;
}

QVariant cellText(KIV_CONTAINER *card, KIV_CONTAINER_OID field) {
    switch (field) {
    case JobName: {
        const QString job = recordText(card, JobName);
        return job.isEmpty() ? QStringLiteral("-")
                             : QStringLiteral("%1:%2").arg(job).arg(number(card, SliceIndex));
    }
    case CardState:
        if (number(card, CardFlags) & kBenchmarkRunning) return QStringLiteral(" Running benchmark...");
        return QString::fromLatin1(krvGpuStateText(int(number(card, CardState))));
    case GpuUsage:
        return QStringLiteral("%1 %").arg(number(card, GpuUsage));
    case CurrentTemp: {
        const uint32_t celsius = number(card, CurrentTemp);
        return QStringLiteral("%1C / %2F").arg(celsius).arg(uint32_t(celsius * 1.8 + 32));
    }
    case HostMemUsed:
        return memoryText(card, HostMemUsed, HostMemTotal);
    case MemUsed:
        return memoryText(card, MemUsed, MemTotal);
    default:
        return QVariant();
    }
}

QVariant cellProgress(KIV_CONTAINER *card, KIV_CONTAINER_OID field) {
    switch (field) {
    case GpuUsage: {
        const uint32_t load = number(card, GpuUsage);
        return double(load > 100 ? 0 : load);
    }
    case HostMemUsed:
        return memoryPercent(card, HostMemUsed, HostMemTotal);
    case MemUsed:
        return memoryPercent(card, MemUsed, MemTotal);
    default:
        return QVariant();
    }
}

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

QVariant gpuTableDisplay(QTableView *view, KIV_CONTAINER *row, TableViewColumn *column,
                         const QModelIndex &index, int role, void *) {
    if (!column) return QVariant();
    const QVariant value = gpuCellValue(row, column->fieldId, role);
    return cellWithRowGradient(view, index, role, value);
}

} // namespace

QVariant gpuCellValue(KIV_CONTAINER *card, KIV_CONTAINER_OID field, int role) {
    if (!card) return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return cellText(card, field);
    case Qt::DecorationRole:
        if (field != JobName || recordText(card, JobName).isEmpty()) return QVariant();
        return templateIcon(TEMPLATE_ID(number(card, JobTemplate)));
    case Qt::BackgroundRole:
        return field == CardState ? stateBackground(number(card, CardState)) : QVariant();
    case Qt::ForegroundRole:
        if (field != CardState) return QVariant();
        return QBrush(number(card, CardState) == kStateRendering ? QColor(Qt::white) : QColor(Qt::black));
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
        {"Job Id", JobName, 0x11},     {"Host", HostName, 0x42},
        {"GPU", NodeName, 0x42},       {"Model", ModelName, 0x02},
        {"State", CardState, 0x12},    {"Usage", GpuUsage, 0x92},
        {"Wattage", Wattage, 0x02},    {"Current Temp", CurrentTemp, 0x12},
        {"Fan Speed", FanSpeed, 0x42}, {"Host RAM", HostMemUsed, 0x92},
        {"Video RAM", MemUsed, 0x92},
    };
    for (const auto &column : columns)
        model_->addColumn(column.field, QString::fromLatin1(column.header), QString(), column.flags);
    model_->setupView(NodeName, table_, gpuTableDisplay, nullptr);
    model_->sortByColumnOid(JobName, Qt::DescendingOrder);
    table_->installEventFilter(this);
    QMetaObject::connectSlotsByName(this);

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

void DialogGpuResources::updateGpuList(KIV_LIST *cards) {
    if (!cards) return;
    spinner_->stop();
    int online = 0;
    uint32_t rendering = 0;
    if (kivListLock(cards)) { // an empty list is not locked
        KIV_NODE *cursor = nullptr;
        while (auto *card = static_cast<KIV_CONTAINER *>(kivListNext(cards, &cursor))) {
            ++online;
            rendering += number(card, CardState) == kStateRendering;
        }
        kivListUnlock(cards);
    }
    if (online) {
        model_->syncContainerListAsync(cards);
    } else {
        model_->removeAll();
        kivContainerListDestroy(cards, __FILE__, __LINE__);
    }
    labelStatus_->setText(QStringLiteral("   GPUs Online: %1   Rendering: %2").arg(online).arg(rendering));
}

void DialogGpuResources::applyHostStyle() {
    if (!onlyUnrealEngineSessions()) return;
    setStyleSheet(QStringLiteral("background-color:rgb(36,36,36);"));
    labelLogo_->setStyleSheet(QStringLiteral("QLabel {background-color: rgb(15,15,15);}"));
    labelTitle_->setStyleSheet(QStringLiteral("background-color: rgb(47,47,47);color:rgb(174,174,174);"));
    labelStatus_->setStyleSheet(
        QStringLiteral("background-color: rgb(47,47,47);color:rgb(174,174,174);font-size:22px;color:white;"));
    applyHostTableStyle(table_);
    labelTemplateLogo_->show();
    const QColor blue(45, 140, 235);
    for (KIV_CONTAINER_OID field : {GpuUsage, HostMemUsed, MemUsed})
        model_->setColumnGradient(field, blue, blue);
}

void DialogGpuResources::on_pushButtonMinimize_clicked() {
    saveWindowGeometry(objectName(), this);
    hide();
}
