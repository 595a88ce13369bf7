// The four background threads of a table model: the list merge, the freeing
// of dropped lists, the widget-cell refresh requests and the row filter. Each
// is a QThread held by value in the model; the three long-lived ones wait on a
// work queue (a base-library list with a semaphore) that a stop request also
// wakes. They never touch the model: they read the row pointers they were
// handed (a copy taken on the GUI thread) and report only through queued
// signals, which the model applies on the GUI thread to records that are
// still its rows.
#pragma once

#include <QHash>
#include <QList>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "uiMetaTypes.h"
#include "uiWorkerThread.h"

// One condition of a filter request: the row's field must match the value.
// Inactive entries are ignored.
struct TableViewFilterEntry {
    uint32_t fieldId = 0;
    QVariant value;
    bool active = true;
};

// Decides one entry for one row when it returns true, with the decision in
// *matched (false on entry); false lets the built-in comparison decide.
typedef bool (*TableViewFilterCallback)(bool *matched, KIV_CONTAINER *row, uint32_t fieldId, QVariant value,
                                        void *userData);

// What a merge of a fresh list into the rows comes to. The fresh records in
// `matched` and `fresh` have been taken out of the list and belong to the
// plan's holder.
struct TableMergePlan {
    std::vector<std::pair<KIV_CONTAINER *, KIV_CONTAINER *>> matched; // row, fresh record with its key
    std::vector<KIV_CONTAINER *> gone;                                // rows whose key is not in the list
    std::vector<KIV_CONTAINER *> fresh;                               // records of new keys, in list order
    uint32_t duplicates = 0; // later records of a key already seen, freed
    // Filled by UpdateModelThread: per pair of `matched`, whether the fresh
    // record was made the row as a copy would leave it (kivContainerPrepareTakeOver),
    // to be handed over whole with kivContainerTakeOver.
    std::vector<bool> prepared;
    // Filled by UpdateModelThread when the model had no rows: the fresh
    // records' key index (in the map of the key's type) and each one's row,
    // as appending them to an empty model makes them, to be taken whole.
    struct FirstFill {
        bool ready = false;
        std::unordered_map<std::string, KIV_CONTAINER *> textKeys;
        std::unordered_map<uint32_t, KIV_CONTAINER *> uintKeys;
        std::unordered_map<int32_t, KIV_CONTAINER *> intKeys;
        QHash<KIV_CONTAINER *, int> rows;
    } firstFill;
    // Filled by UpdateModelThread when given a sort text maker: the view's
    // sort column then, and each record's display value of that column, per
    // pair of `matched` (its fresh record as prepared) and then per `fresh`
    // record. Empty when the column's values are not made off the GUI thread.
    int sortColumn = -1;
    std::vector<QVariant> sortTexts;
};

// Makes a record's display value of a column off the GUI thread, as the
// model's data() gives it for Qt::DisplayRole; false, leaving `text` alone,
// for a column whose values are made only on the GUI thread.
using TableSortTextMaker = std::function<bool(KIV_CONTAINER *record, int column, QVariant &text)>;

// Plans the merge of `list` into `rows` by the key field (text, unsigned or
// signed): later records of a key already in the list are freed and counted,
// a record whose key a row holds is paired with that row (the later of two
// rows with one key wins), the others are new. Every record is taken out of
// the list. False, touching nothing, for a key field of another type.
bool tablePlanMerge(const std::vector<KIV_CONTAINER *> &rows, KIV_LIST *list, uint32_t keyFieldId,
                    TableMergePlan &plan);
// Frees every record the plan holds.
void tableMergePlanFree(TableMergePlan &plan);

// Merges one list per run, started by the model with a copy of its row
// pointers; the plan waits in the thread until the model takes it.
class UpdateModelThread : public WorkerThread {
    Q_OBJECT
  public:
    explicit UpdateModelThread(QObject *parent = nullptr) : WorkerThread(parent) {}
    ~UpdateModelThread() override;
    // Called on the GUI thread while no run is going; the list belongs to the thread from then on.
    // With a maker and a sort column, the plan also carries the records'
    // display values of that column (TableMergePlan::sortTexts).
    void prepare(std::vector<KIV_CONTAINER *> rows, KIV_LIST *list, uint32_t keyFieldId,
                 TableSortTextMaker sortText = {}, int sortColumn = -1);
    // True from the end of a run until its plan is taken.
    bool planReady() const { return planReady_; }
    // The finished run's plan, handed over once.
    TableMergePlan takePlan();

  signals:
    void UpdateCompleteSignal();

  protected:
    void run() override;

  private:
    std::vector<KIV_CONTAINER *> rows_;
    KIV_LIST *list_ = nullptr;
    uint32_t keyFieldId_ = 0;
    TableSortTextMaker sortText_;
    int sortColumn_ = -1;
    TableMergePlan plan_;
    std::atomic<bool> planReady_{false}; // plan_ is the run's and no longer written
};

// A thread serving a work queue (a base-library list with a semaphore, made
// with the thread so that nothing queued before the start is lost): it waits
// on the queue and serves every entry after each wake-up. stop() sets the stop
// flag, wakes the thread, waits for it and discards what is left; each
// subclass calls it in its destructor.
class TableQueueThread : public WorkerThread {
    Q_OBJECT
  public:
    ~TableQueueThread() override;
    void stop();

  protected:
    explicit TableQueueThread(QObject *parent);
    // False when there is no queue (the entry is still the caller's).
    bool enqueue(void *entry) const;
    bool stopping() const { return stop_; }
    virtual void serve(void *entry) = 0;
    virtual void discard(void *entry) = 0;

  private:
    void run() override;
    KIV_LIST *queue_;
    std::atomic<bool> stop_{false};
};

// Destroys dropped lists with their records, off the GUI thread.
class UpdateModelFreeThread : public TableQueueThread {
    Q_OBJECT
  public:
    explicit UpdateModelFreeThread(QObject *parent = nullptr) : TableQueueThread(parent) {}
    ~UpdateModelFreeThread() override { stop(); }
    // Queues the list for destruction; destroys it at once when there is no queue.
    void drop(KIV_LIST *list) const;

  protected:
    void serve(void *entry) override;
    void discard(void *entry) override { serve(entry); }
};

// Turns the widget-cell refresh requests that painting queues into signals on
// the GUI thread.
class UpdateViewWidgetThread : public TableQueueThread {
    Q_OBJECT
  public:
    explicit UpdateViewWidgetThread(QObject *parent = nullptr) : TableQueueThread(parent) {}
    ~UpdateViewWidgetThread() override { stop(); }
    void request(int row, int column) const;

  signals:
    void UpdateViewWidgetSignal(int row, int col);

  protected:
    void serve(void *entry) override;
    void discard(void *entry) override;
};

// Computes row visibility for filter requests, each with its own copy of the
// row pointers; reports every row, then the end of the request.
class FilterModelThread : public TableQueueThread {
    Q_OBJECT
  public:
    explicit FilterModelThread(QObject *parent = nullptr) : TableQueueThread(parent) {}
    ~FilterModelThread() override { stop(); }
    // Takes effect for the requests handled after the call.
    void setCallback(TableViewFilterCallback callback, void *userData);
    // The rows must stay valid until FilterDoneSignal of this request arrives;
    // false when the request could not be queued (and no signal will come).
    bool request(std::vector<KIV_CONTAINER *> rows, QList<TableViewFilterEntry> entries) const;

  signals:
    void FilterModelSignal(KIV_CONTAINER *row, bool visible);
    void FilterDoneSignal();

  protected:
    void serve(void *entry) override;
    void discard(void *entry) override;

  private:
    std::mutex callbackLock_; // guards callback_ and userData_
    TableViewFilterCallback callback_ = nullptr;
    void *userData_ = nullptr;
};
