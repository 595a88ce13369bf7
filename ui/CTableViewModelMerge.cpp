// Merging fresh record lists into the table model's rows, on the GUI thread
// or on UpdateModelThread, and the filter requests of FilterModelThread.
// A thread gets a copy of the row pointers; its results are applied here, on
// the GUI thread, to the records that are still rows.
#include "CTableViewModel.h"

#include "MyQSortFilterProxyModel.h"

void CTableViewModel::syncContainerList(KIV_LIST *list) {
    if (!view_) return;
    if (!list || kivListCount(list) == 0) {
        removeAll();
        return;
    }
    if (modelMutex_.tryLock()) {
        TableMergePlan plan;
        if (tablePlanMerge(rows_, list, keyFieldId_, plan)) {
            for (auto &pair : plan.matched) {
                if (!versionFieldId_ || KIV_CONTAINER_GET_UINT64(pair.first, versionFieldId_) <
                                            KIV_CONTAINER_GET_UINT64(pair.second, versionFieldId_))
                    kivContainerCopy(pair.first, pair.second);
                kivContainerFree(pair.second, __FILE__, __LINE__);
            }
            ++rowsWritten_;
            removeRecords(plan.gone);
            appendRecords(plan.fresh);
        }
        modelMutex_.unlock();
    }
    Refresh();
}

void CTableViewModel::syncContainerListAsync(KIV_LIST *list) {
    if (!view_ || mergeRunning_) {
        updateModelFreeThread_.drop(list);
        return;
    }
    mergeRunning_ = true;
    mergeStartWrites_ = rowsWritten_;
    updateModelThread_.wait(); // the previous run may still be returning from its last signal
    // The rows the merge adds are placed by the proxy's sort: the texts it
    // would read are made on the merge thread.
    const int sortColumn = proxy_ && proxy_->sortRole() == Qt::DisplayRole ? proxy_->sortColumn() : -1;
    updateModelThread_.prepare(lendRows(), list, keyFieldId_,
                               sortColumn >= 0 ? sortTextMaker() : TableSortTextMaker(), sortColumn);
    updateModelThread_.start(QThread::InheritPriority);
}

void CTableViewModel::UpdateCompleteSlot() {
    if (mergeRunning_ && updateModelThread_.planReady()) {
        TableMergePlan plan = updateModelThread_.takePlan();
        {
            QMutexLocker locker(&modelMutex_);
            // The thread prepared each fresh record as the row a copy would
            // make, reading the rows as they were; rows written here since it
            // started are copied (a prepared record still holds the values).
            const bool preparedHold =
                rowsWritten_ == mergeStartWrites_ && plan.prepared.size() == plan.matched.size();
            // The merge thread's texts stand for the rows that hold its records
            // as they were: the rows taken over whole and the new ones.
            const bool textsHold = plan.sortColumn >= 0 && proxy_ &&
                                   plan.sortColumn == proxy_->sortColumn() &&
                                   plan.sortTexts.size() == plan.matched.size() + plan.fresh.size();
            for (size_t i = 0; i < plan.matched.size(); ++i) {
                auto &pair = plan.matched[i];
                if (rowOf(pair.first) >= 0) {
                    if (preparedHold && plan.prepared[i] && kivContainerTakeOver(pair.first, pair.second)) {
                        if (textsHold) sortTexts_.insert(pair.first, std::move(plan.sortTexts[i]));
                    } else {
                        kivContainerCopy(pair.first, pair.second);
                    }
                }
                kivContainerFree(pair.second, __FILE__, __LINE__);
            }
            if (textsHold && rows_.empty()) {
                // No row is left to match or remove: the fresh records become the rows in list order.
                plan.sortTexts.erase(plan.sortTexts.begin(),
                                     plan.sortTexts.begin() + std::ptrdiff_t(plan.matched.size()));
                rowSortTexts_ = std::move(plan.sortTexts);
                sortTextsColumn_ = plan.sortColumn;
            } else if (textsHold) {
                sortTexts_.reserve(sortTexts_.size() + int(plan.fresh.size()));
                for (size_t i = 0; i < plan.fresh.size(); ++i)
                    sortTexts_.insert(plan.fresh[i], std::move(plan.sortTexts[plan.matched.size() + i]));
                sortTextsColumn_ = plan.sortColumn;
            }
            ++rowsWritten_;
            removeRecords(plan.gone);
            if (plan.firstFill.ready && rows_.empty() && textKeys_.empty() && uintKeys_.empty() &&
                intKeys_.empty())
                appendFirstFill(plan);
            else
                appendRecords(plan.fresh);
            // Only for this placing of the rows: a row may change in place afterwards.
            sortTexts_.clear();
            rowSortTexts_.clear();
            sortTextsColumn_ = -1;
        }
        rowsReturned();
        mergeRunning_ = false;
        if (view_ && !rows_.empty() && !columnsSized_) {
            // A first fill: sizing the columns reads up to a thousand rows
            // per column, so it runs as the next queued call, before the
            // repaint (which is posted at a lower priority), and the event
            // loop answers between the two.
            QMetaObject::invokeMethod(this, &CTableViewModel::finishFirstFill, Qt::QueuedConnection);
            return;
        }
        Refresh();
    }
    emit UpdateCompletePatentSignal();
}

void CTableViewModel::finishFirstFill() {
    Refresh();
    emit UpdateCompletePatentSignal();
}

void CTableViewModel::filterRows(QList<TableViewFilterEntry> entries) {
    if (!filterModelThread_.request(lendRows(), std::move(entries))) rowsReturned();
}

void CTableViewModel::setFilterCallback(TableViewFilterCallback callback, void *userData) {
    filterModelThread_.setCallback(callback, userData);
}

void CTableViewModel::filterDone() {
    rowsReturned();
}
