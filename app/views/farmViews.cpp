#include "views/farmViews.h"

#include <QLabel>
#include <QStringList>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "appSessionState.h"
#include "korvalin.h"
#include "uiFormat.h"
#include "uiRecordText.h"

namespace {

QTreeWidget *addTable(QDialog *dialog, const char *name, const QStringList &headers) {
    auto *table = new QTreeWidget(dialog);
    table->setObjectName(QString::fromLatin1(name));
    table->setRootIsDecorated(false);
    table->setHeaderLabels(headers);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(table);
    return table;
}

} // namespace

// ---- DialogEvents -----------------------------------------------------------

DialogEvents::DialogEvents(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogEvents"));
    setWindowTitle(QStringLiteral("Event List"));
    rows_ = addTable(this, "treeWidgetEvents",
                     {QStringLiteral("Level"), QStringLiteral("Subject"), QStringLiteral("Message")});
    resize(500, 290);
}

void DialogEvents::addEvent(int level, const QString &subject, const QString &message) {
    auto *item =
        new QTreeWidgetItem(QStringList{QString::fromLatin1(krvAlertLevelText(level)), subject, message});
    rows_->addTopLevelItem(item);
}

int DialogEvents::rowCount() const {
    return rows_->topLevelItemCount();
}

QStringList DialogEvents::row(int index) const {
    const QTreeWidgetItem *item = rows_->topLevelItem(index);
    if (!item) return {};
    return {item->text(0), item->text(1), item->text(2)};
}

// ---- DialogFarmJobQueue -----------------------------------------------------

DialogFarmJobQueue::DialogFarmJobQueue(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogFarmJobQueue"));
    setWindowTitle(QStringLiteral("Server Job Queue"));
}

DialogFarmJobQueue::~DialogFarmJobQueue() {
    kivContainerDestroy(status_, __FILE__, __LINE__);
}

void DialogFarmJobQueue::updateStatus(KIV_CONTAINER *status) {
    if (status) {
        kivContainerDestroy(status_, __FILE__, __LINE__);
        status_ = status;
    }
    ++updates_;
    update();
}

// ---- DialogJobTray ----------------------------------------------------------

DialogJobTray::DialogJobTray(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogJobTray"));
    setWindowTitle(QStringLiteral("Job Tray"));
}

void DialogJobTray::updateJobs(std::vector<KIV_CONTAINER *> jobs) {
    jobIds_.clear();
    for (KIV_CONTAINER *job : jobs) {
        jobIds_ << recordText(job, 0x7000B);
        kivContainerDestroy(job, __FILE__, __LINE__);
    }
}

void DialogJobTray::addPreviewImage(const QString &jobId, uint32_t frame, const unsigned char *bytes,
                                    size_t length) {
    QImage image;
    if (!bytes || !image.loadFromData(bytes, int(length))) return;
    previews_[jobId] = Preview{frame, image};
}

QImage DialogJobTray::preview(const QString &jobId, uint32_t *frame) const {
    const auto found = previews_.find(jobId);
    if (found == previews_.end()) return QImage();
    if (frame) *frame = found->frame;
    return found->image;
}

// ---- DialogGpuResources -----------------------------------------------------

DialogGpuResources::DialogGpuResources(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogGpuResources"));
    setWindowTitle(QStringLiteral("GPU Resources"));
    table_ = addTable(this, "treeWidgetGpus",
                      {QStringLiteral("Node"), QStringLiteral("Model"), QStringLiteral("Memory")});
}

DialogGpuResources::~DialogGpuResources() {
    kivContainerListDestroy(cards_, __FILE__, __LINE__);
}

void DialogGpuResources::updateGpuList(KIV_LIST *cards) {
    if (!cards) return;
    kivContainerListDestroy(cards_, __FILE__, __LINE__);
    cards_ = cards;
    table_->clear();
    KIV_NODE *cursor = nullptr;
    while (auto *card = static_cast<KIV_CONTAINER *>(kivListNext(cards_, &cursor)))
        table_->addTopLevelItem(
            new QTreeWidgetItem(QStringList{recordText(card, 0x70001), recordText(card, 0x70002),
                                            QStringLiteral("%1 / %2 MB")
                                                .arg(KIV_CONTAINER_GET_UINT(card, 0x10004))
                                                .arg(KIV_CONTAINER_GET_UINT(card, 0x10005))}));
}

int DialogGpuResources::cardCount() const {
    return table_->topLevelItemCount();
}
