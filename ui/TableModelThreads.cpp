// The table model's background threads and the merge plan they share with the
// model's synchronous merge. Nothing here touches the model or a widget: the
// threads read the row pointers handed to them and report through signals.
#include "TableModelThreads.h"

#include <QDebug>

#include <algorithm>
#include <unordered_map>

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
    // One map for both sides: a key maps to the position of its row (the
    // later of two rows wins) until the list brings it, then to kSeen.
    const int kSeen = -1;
    std::unordered_map<Key, int> positions;
    positions.reserve(rows.size() + kivListCount(list));
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i]) positions[tableKeyOf<Key>(rows[i], keyFieldId)] = int(i);
    // Popped from the front, each in constant time, in list order.
    while (auto *record = static_cast<KIV_CONTAINER *>(kivListPop(list))) {
        auto found = positions.emplace(tableKeyOf<Key>(record, keyFieldId), kSeen);
        if (found.second) {
            plan.fresh.push_back(record);
        } else if (found.first->second == kSeen) {
            kivContainerFree(record, __FILE__, __LINE__);
            ++plan.duplicates;
        } else {
            plan.matched.emplace_back(rows[size_t(found.first->second)], record);
            found.first->second = kSeen;
        }
    }
    // The rows whose key the list did not bring, in row order; an earlier row
    // shadowed by a later one with the same key was never in the map and stays.
    std::vector<int> gone;
    for (const auto &entry : positions)
        if (entry.second != kSeen) gone.push_back(entry.second);
    std::sort(gone.begin(), gone.end());
    for (int position : gone)
        plan.gone.push_back(rows[size_t(position)]);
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
