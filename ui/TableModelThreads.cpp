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

// Whether a row passes every active entry: the callback first (with the row
// itself), then the built-in comparison on `values`, the row's values.
bool rowVisible(KIV_CONTAINER *row, KIV_CONTAINER *values, const QList<TableViewFilterEntry> &entries,
                TableViewFilterCallback callback, void *userData) {
    for (const TableViewFilterEntry &entry : entries) {
        if (!entry.active) continue;
        bool matched = false;
        if (!(callback && callback(&matched, row, entry.fieldId, entry.value, userData)))
            matched = fieldMatches(values, entry);
        if (!matched) return false;
    }
    return true;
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

template <typename Key>
std::unordered_map<Key, KIV_CONTAINER *> &firstFillKeys(TableMergePlan::FirstFill &fill);
template <> std::unordered_map<std::string, KIV_CONTAINER *> &firstFillKeys(TableMergePlan::FirstFill &fill) {
    return fill.textKeys;
}
template <> std::unordered_map<uint32_t, KIV_CONTAINER *> &firstFillKeys(TableMergePlan::FirstFill &fill) {
    return fill.uintKeys;
}
template <> std::unordered_map<int32_t, KIV_CONTAINER *> &firstFillKeys(TableMergePlan::FirstFill &fill) {
    return fill.intKeys;
}

// The indexes of plan.fresh as rows 0, 1, ... of an empty model; the plan's
// fresh records have keys of their own.
void indexFirstFill(TableMergePlan &plan, uint32_t keyFieldId) {
    TableMergePlan::FirstFill &fill = plan.firstFill;
    fill.ready = tableWithKeyType(keyFieldId, [&](auto key) {
        auto &keys = firstFillKeys<decltype(key)>(fill);
        keys.reserve(plan.fresh.size());
        for (KIV_CONTAINER *record : plan.fresh)
            keys.emplace(tableKeyOf<decltype(key)>(record, keyFieldId), record);
        return keys.size() == plan.fresh.size();
    });
    if (!fill.ready) return;
    fill.rows.reserve(int(plan.fresh.size()));
    for (size_t i = 0; i < plan.fresh.size(); ++i)
        fill.rows.insert(plan.fresh[i], int(i));
}

} // namespace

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

void UpdateModelThread::prepare(std::vector<KIV_CONTAINER *> rows, KIV_LIST *list, uint32_t keyFieldId,
                                TableSortTextMaker sortText, int sortColumn) {
    tableMergePlanFree(plan_);
    rows_ = std::move(rows);
    list_ = list;
    keyFieldId_ = keyFieldId;
    sortText_ = std::move(sortText);
    sortColumn_ = sortColumn;
}

namespace {

// The sort column's display values of the records the rows will hold after
// the merge: each matched pair's prepared fresh record, then the new ones.
void makeSortTexts(TableMergePlan &plan, const TableSortTextMaker &sortText, int column) {
    if (!sortText || column < 0) return;
    std::vector<KIV_CONTAINER *> records;
    records.reserve(plan.matched.size() + plan.fresh.size());
    for (auto &pair : plan.matched)
        records.push_back(pair.second);
    records.insert(records.end(), plan.fresh.begin(), plan.fresh.end());
    plan.sortTexts.resize(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        if (!sortText(records[i], column, plan.sortTexts[i])) {
            plan.sortTexts.clear(); // a column whose texts are read on the GUI thread
            return;
        }
    }
    plan.sortColumn = column;
}

} // namespace

TableMergePlan UpdateModelThread::takePlan() {
    if (!planReady_) return TableMergePlan();
    planReady_ = false;
    TableMergePlan plan = std::move(plan_);
    plan_ = TableMergePlan();
    return plan;
}

void UpdateModelThread::run() {
    const KivThreadRunEnd runEnd(this);
    if (list_) {
        // A key field of another type merges nothing: the list goes with its records.
        if (tablePlanMerge(rows_, list_, keyFieldId_, plan_)) {
            // The rows are only read here; the GUI thread hands each prepared record over at once.
            plan_.prepared.reserve(plan_.matched.size());
            for (auto &pair : plan_.matched)
                plan_.prepared.push_back(kivContainerPrepareTakeOver(pair.first, pair.second) != 0);
            // A first fill: the GUI thread takes the indexes whole when it still has no rows.
            if (rows_.empty() && !plan_.fresh.empty()) indexFirstFill(plan_, keyFieldId_);
            makeSortTexts(plan_, sortText_, sortColumn_);
        }
        kivContainerListDestroy(list_, __FILE__, __LINE__);
        list_ = nullptr;
    }
    rows_.clear();
    sortText_ = nullptr;
    planReady_ = true;
    emit UpdateCompleteSignal();
}

// ---- TableQueueThread ----------------------------------------------------

TableQueueThread::TableQueueThread(QObject *parent)
    : WorkerThread(parent), queue_(kivListCreateSem(nullptr)) {}

TableQueueThread::~TableQueueThread() {
    kivListFree(queue_);
}

bool TableQueueThread::enqueue(void *entry) const {
    return queue_ && kivListAppend(queue_, entry);
}

void TableQueueThread::stop() {
    stop_ = true;
    kivListSignal(queue_);
    wait();
    while (void *entry = kivListPop(queue_))
        discard(entry);
}

void TableQueueThread::run() {
    const KivThreadRunEnd runEnd(this);
    if (!queue_) return;
    while (!stop_) {
        kivListWait(queue_);
        void *entry;
        while (!stop_ && (entry = kivListPop(queue_)))
            serve(entry);
    }
}

// ---- UpdateModelFreeThread -----------------------------------------------

void UpdateModelFreeThread::drop(KIV_LIST *list) const {
    if (list && !enqueue(list)) kivContainerListDestroy(list, __FILE__, __LINE__);
}

void UpdateModelFreeThread::serve(void *entry) {
    kivContainerListDestroy(static_cast<KIV_LIST *>(entry), __FILE__, __LINE__);
}

// ---- UpdateViewWidgetThread ----------------------------------------------

void UpdateViewWidgetThread::request(int row, int column) const {
    auto *pair = new WidgetRequest{row, column};
    if (!enqueue(pair)) delete pair;
}

void UpdateViewWidgetThread::serve(void *entry) {
    auto *pair = static_cast<WidgetRequest *>(entry);
    emit UpdateViewWidgetSignal(pair->row, pair->column);
    delete pair;
}

void UpdateViewWidgetThread::discard(void *entry) {
    delete static_cast<WidgetRequest *>(entry);
}

// ---- FilterModelThread ---------------------------------------------------

void FilterModelThread::setCallback(TableViewFilterCallback callback, void *userData) {
    std::lock_guard<std::mutex> guard(callbackLock_);
    callback_ = callback;
    userData_ = userData;
}

bool FilterModelThread::request(std::vector<KIV_CONTAINER *> rows,
                                QList<TableViewFilterEntry> entries) const {
    auto *request = new FilterRequest{std::move(rows), std::move(entries)};
    if (enqueue(request)) return true;
    delete request;
    return false;
}

void FilterModelThread::serve(void *entry) {
    auto *request = static_cast<FilterRequest *>(entry);
    TableViewFilterCallback callback;
    void *userData;
    {
        std::lock_guard<std::mutex> guard(callbackLock_);
        callback = callback_;
        userData = userData_;
    }
    std::vector<KIV_CONTAINER *> &rows = request->rows;
    rows.erase(std::remove(rows.begin(), rows.end(), nullptr), rows.end());
    std::sort(rows.begin(), rows.end());
    bool readsText = false;
    for (const TableViewFilterEntry &filter : request->entries)
        readsText |= filter.active && kivContainerOidType(filter.fieldId) == KIV_CONTAINER_TYPE_STRING;
    for (KIV_CONTAINER *row : rows) {
        // A text the GUI thread replaces meanwhile is freed: read texts from a
        // copy made under the row's lock.
        KIV_CONTAINER *values = readsText ? _kivContainerDup(row, __FILE__, __LINE__) : row;
        const bool visible = !values || rowVisible(row, values, request->entries, callback, userData);
        if (values != row) kivContainerDestroy(values, __FILE__, __LINE__);
        emit FilterModelSignal(row, visible);
    }
    emit FilterDoneSignal();
    delete request;
}

void FilterModelThread::discard(void *entry) {
    delete static_cast<FilterRequest *>(entry);
}
