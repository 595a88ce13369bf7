// The table model's background threads and the merge plan they share with the
// model's synchronous merge. Nothing here touches the model or a widget: the
// threads read the row pointers handed to them and report through signals.
#include "TableModelThreads.h"

#include <QDebug>
#include <QHash>
#include <QSet>

#include <algorithm>

#include "TableModelKeys.h"

namespace {

// The entries of the work queues of the widget and filter threads.
struct WidgetRequest {
    int row, column;
};

struct FilterRequest {
    std::vector<KIV_CONTAINER *> rows;
    QList<TableViewFilterEntry> entries;
};

bool fieldMatches(KIV_CONTAINER *row, const TableViewFilterEntry &entry) {
    switch (kivContainerOidType(entry.fieldId)) {
    case KIV_CONTAINER_TYPE_STRING: {
        const char *text = KIV_CONTAINER_GET_STR(row, entry.fieldId);
        return QString::fromUtf8(text ? text : "").toLower().contains(entry.value.toString().toLower());
    }
    case KIV_CONTAINER_TYPE_INT:
        return entry.value.toInt() == int32_t(KIV_CONTAINER_GET(row, entry.fieldId));
    case KIV_CONTAINER_TYPE_UINT:
        return entry.value.toUInt() == KIV_CONTAINER_GET_UINT(row, entry.fieldId);
    case KIV_CONTAINER_TYPE_UINT64:
        return uint64_t(entry.value.toLongLong()) == KIV_CONTAINER_GET_UINT64(row, entry.fieldId);
    case KIV_CONTAINER_TYPE_DOUBLE:
        return entry.value.toDouble() == kivContainerGetDouble(row, entry.fieldId);
    default:
        return false;
    }
}

template <typename Key>
void planByKey(const std::vector<KIV_CONTAINER *> &rows, KIV_LIST *list, uint32_t keyFieldId,
               TableMergePlan &plan) {
    QHash<Key, KIV_CONTAINER *> byKey;
    byKey.reserve(int(rows.size()));
    for (KIV_CONTAINER *row : rows)
        if (row) byKey.insert(tableKeyOf<Key>(row, keyFieldId), row);
    QSet<Key> seen;
    seen.reserve(int(kivListCount(list)));
    if (kivListLock(list)) {
        KIV_NODE *cursor = nullptr;
        while (void *item = kivListNext(list, &cursor)) {
            auto *record = static_cast<KIV_CONTAINER *>(kivListRemoveAtCursor(list, &cursor));
            const Key key = tableKeyOf<Key>(record, keyFieldId);
            if (seen.contains(key)) {
                kivContainerFree(record, __FILE__, __LINE__);
                ++plan.duplicates;
                continue;
            }
            seen.insert(key);
            auto found = byKey.find(key);
            if (found == byKey.end()) {
                plan.fresh.push_back(record);
                continue;
            }
            plan.matched.emplace_back(found.value(), record);
            byKey.erase(found);
        }
        kivListUnlock(list);
    }
    // The rows left in the index, in row order; an earlier row shadowed by a
    // later one with the same key was never in it and stays.
    for (KIV_CONTAINER *row : rows) {
        if (!row) continue;
        const Key key = tableKeyOf<Key>(row, keyFieldId);
        auto left = byKey.find(key);
        if (left != byKey.end() && left.value() == row) {
            plan.gone.push_back(row);
            byKey.erase(left);
        }
    }
}

} // namespace

bool tableRowVisible(KIV_CONTAINER *row, const QList<TableViewFilterEntry> &entries,
                     TableViewFilterCallback callback, void *userData) {
    for (const TableViewFilterEntry &entry : entries) {
        if (!entry.active) continue;
        bool matched = false;
        if (!(callback && callback(&matched, row, entry.fieldId, entry.value, userData)))
            matched = fieldMatches(row, entry);
        if (!matched) return false;
    }
    return true;
}

bool tablePlanMerge(const std::vector<KIV_CONTAINER *> &rows, KIV_LIST *list, uint32_t keyFieldId,
                    TableMergePlan &plan) {
    return tableWithKeyType(keyFieldId, [&](auto key) {
        planByKey<decltype(key)>(rows, list, keyFieldId, plan);
        if (plan.duplicates)
            qDebug().noquote() << "Duplicate List Items: " + QString::number(plan.duplicates);
        return true;
    });
}

void tableMergePlanFree(TableMergePlan &plan) {
    for (auto &pair : plan.matched)
        kivContainerFree(pair.second, __FILE__, __LINE__);
    for (KIV_CONTAINER *record : plan.fresh)
        kivContainerFree(record, __FILE__, __LINE__);
    plan = TableMergePlan();
}

// ---- UpdateModelThread ---------------------------------------------------

UpdateModelThread::~UpdateModelThread() {
    wait();
    tableMergePlanFree(plan_);
    if (list_) kivContainerListDestroy(list_, __FILE__, __LINE__);
}

void UpdateModelThread::prepare(std::vector<KIV_CONTAINER *> rows, KIV_LIST *list, uint32_t keyFieldId) {
    tableMergePlanFree(plan_);
    rows_ = std::move(rows);
    list_ = list;
    keyFieldId_ = keyFieldId;
}

TableMergePlan UpdateModelThread::takePlan() {
    TableMergePlan plan = std::move(plan_);
    plan_ = TableMergePlan();
    return plan;
}

void UpdateModelThread::run() {
    if (list_) {
        // A key field of another type merges nothing: the list goes with its records.
        tablePlanMerge(rows_, list_, keyFieldId_, plan_);
        kivContainerListDestroy(list_, __FILE__, __LINE__);
        list_ = nullptr;
    }
    rows_.clear();
    emit UpdateCompleteSignal();
}

// ---- UpdateModelFreeThread -----------------------------------------------

UpdateModelFreeThread::UpdateModelFreeThread(QObject *parent)
    : QThread(parent), queue_(kivListCreateSem(nullptr)) {}

UpdateModelFreeThread::~UpdateModelFreeThread() {
    stop();
    drain();
    kivListFree(queue_);
}

void UpdateModelFreeThread::drop(KIV_LIST *list) const {
    if (!list) return;
    if (queue_)
        kivListAppend(queue_, list);
    else
        kivContainerListDestroy(list, __FILE__, __LINE__);
}

void UpdateModelFreeThread::stop() {
    stop_ = true;
    kivListSignal(queue_);
    wait();
}

void UpdateModelFreeThread::drain() {
    while (auto *list = static_cast<KIV_LIST *>(kivListPop(queue_)))
        kivContainerListDestroy(list, __FILE__, __LINE__);
}

void UpdateModelFreeThread::run() {
    if (!queue_) return;
    while (!stop_) {
        kivListWait(queue_);
        drain();
    }
}

// ---- UpdateViewWidgetThread ----------------------------------------------

UpdateViewWidgetThread::UpdateViewWidgetThread(QObject *parent)
    : QThread(parent), queue_(kivListCreateSem(nullptr)) {}

UpdateViewWidgetThread::~UpdateViewWidgetThread() {
    stop();
    drain(false);
    kivListFree(queue_);
}

void UpdateViewWidgetThread::request(int row, int column) const {
    if (queue_) kivListAppend(queue_, new WidgetRequest{row, column});
}

void UpdateViewWidgetThread::stop() {
    stop_ = true;
    kivListSignal(queue_);
    wait();
}

void UpdateViewWidgetThread::drain(bool emitThem) {
    while (auto *pair = static_cast<WidgetRequest *>(kivListPop(queue_))) {
        if (emitThem) emit UpdateViewWidgetSignal(pair->row, pair->column);
        delete pair;
    }
}

void UpdateViewWidgetThread::run() {
    if (!queue_) return;
    while (!stop_) {
        kivListWait(queue_);
        if (!stop_) drain(true);
    }
}

// ---- FilterModelThread ---------------------------------------------------

FilterModelThread::FilterModelThread(QObject *parent) : QThread(parent), queue_(kivListCreateSem(nullptr)) {}

FilterModelThread::~FilterModelThread() {
    stop();
    drain(false);
    kivListFree(queue_);
}

void FilterModelThread::setCallback(TableViewFilterCallback callback, void *userData) {
    std::lock_guard<std::mutex> guard(callbackLock_);
    callback_ = callback;
    userData_ = userData;
}

void FilterModelThread::request(std::vector<KIV_CONTAINER *> rows,
                                QList<TableViewFilterEntry> entries) const {
    if (queue_) kivListAppend(queue_, new FilterRequest{std::move(rows), std::move(entries)});
}

void FilterModelThread::stop() {
    stop_ = true;
    kivListSignal(queue_);
    wait();
}

void FilterModelThread::drain(bool runThem) {
    while (auto *request = static_cast<FilterRequest *>(kivListPop(queue_))) {
        if (runThem && !stop_) {
            TableViewFilterCallback callback;
            void *userData;
            {
                std::lock_guard<std::mutex> guard(callbackLock_);
                callback = callback_;
                userData = userData_;
            }
            std::vector<KIV_CONTAINER *> rows = request->rows;
            rows.erase(std::remove(rows.begin(), rows.end(), nullptr), rows.end());
            std::sort(rows.begin(), rows.end());
            for (KIV_CONTAINER *row : rows)
                emit FilterModelSignal(row, tableRowVisible(row, request->entries, callback, userData));
        }
        // Sent also for a request skipped at the stop, so the rows it held are let go.
        if (runThem) emit FilterDoneSignal();
        delete request;
    }
}

void FilterModelThread::run() {
    if (!queue_) return;
    while (!stop_) {
        kivListWait(queue_);
        if (!stop_) drain(true);
    }
}
