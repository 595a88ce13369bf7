// The owning record and list handles in queued signals: the record is freed
// once, by whoever holds the last copy, whether the receiver kept it, never
// took it or was gone before the signal came.
#include "uiRecordHandle.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "uiMetaTypes.h"

namespace {

// Atomic because handles are created and dropped on the sending thread as well as on the test's,
// and the deleter runs wherever the last copy goes.
std::atomic<int> recordsFreed{0};
std::atomic<int> listsFreed{0};

// The count rises with each run of the deleter, so a record freed twice would show as 2 and a
// leaked one as 0.
void countedRecordFree(KIV_CONTAINER *record) {
    ++recordsFreed;
    kivContainerDestroy(record, __FILE__, __LINE__);
}

void countedListFree(KIV_LIST *list) {
    ++listsFreed;
    kivContainerListDestroy(list, __FILE__, __LINE__);
}

// The deleter belongs to the handle. A record taken out with release() and destroyed directly
// therefore leaves recordsFreed unchanged.
RecordHandle countedRecord() {
    return RecordHandle(kivContainerCreate(0, __FILE__, __LINE__), countedRecordFree);
}

// The one appended record is what the keeping receiver later counts through its handle.
ListHandle countedList() {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    kivListAppend(list, kivContainerCreate(0, __FILE__, __LINE__));
    return ListHandle(list, countedListFree);
}

// Handles go by value, so a queued emit stores a copy in the posted call of each connected
// receiver, and all of these copies share one record or list.
class Sender : public QObject {
    Q_OBJECT

  signals:
    void record(RecordHandle record);
    void list(ListHandle list);
};

class Receiver : public QObject {
    Q_OBJECT

  public:
    RecordHandle kept;
    ListHandle keptList;
    int calls = 0;

  public slots:
    void keep(RecordHandle record) {
        ++calls;
        kept = record;
    }
    // Stores nothing: the parameter is this slot's whole share in the record, and it ends when the
    // call does.
    void glance(RecordHandle record) {
        ++calls;
        EXPECT_TRUE(record);
    }
    void keepList(ListHandle list) {
        ++calls;
        keptList = list;
    }
};

class RecordHandleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Must run before a queued connection is made, because Qt can copy an argument into a
        // posted call only if its type is registered under its name.
        uiRegisterMetaTypes();
        // The counters are shared by all tests in the process, so each test starts them from zero.
        recordsFreed = 0;
        listsFreed = 0;
    }
    // Sends from another thread, as a worker does, so that the connection is
    // queued; joined, so that what it wrote is ordered before the test reads it.
    template <typename Emit> void sendFromThread(Emit emitIt) { std::thread(emitIt).join(); }
};

TEST_F(RecordHandleTest, AQueuedRecordToAReceiverThatIsGoneIsFreed) {
    Sender sender;
    auto *receiver = new Receiver;
    QObject::connect(&sender, &Sender::record, receiver, &Receiver::keep, Qt::QueuedConnection);
    // The handle made in the thread is gone after the join, and no events are processed here, so
    // the copy in the posted call is the last one.
    sendFromThread([&] { emit sender.record(countedRecord()); });
    EXPECT_EQ(recordsFreed, 0); // the queued call holds it
    delete receiver;            // its posted calls go with it
    EXPECT_EQ(recordsFreed, 1);
}

TEST_F(RecordHandleTest, AReceiverThatKeepsTheRecordOwnsIt) {
    Sender sender;
    Receiver receiver;
    QObject::connect(&sender, &Sender::record, &receiver, &Receiver::keep, Qt::QueuedConnection);
    sendFromThread([&] { emit sender.record(countedRecord()); });
    // Delivers the posted call on this thread. The call's own copy is dropped afterwards, and the
    // one in kept must hold the record alone.
    QCoreApplication::processEvents();
    ASSERT_EQ(receiver.calls, 1);
    ASSERT_TRUE(receiver.kept);
    EXPECT_EQ(recordsFreed, 0);
    // Assigning an empty handle drops the last copy, which is the moment the record has to be
    // freed.
    receiver.kept = RecordHandle();
    EXPECT_EQ(recordsFreed, 1);
}

TEST_F(RecordHandleTest, AReceiverThatOnlyReadsTheRecordLeavesItToBeFreed) {
    Sender sender;
    Receiver first, second;
    QObject::connect(&sender, &Sender::record, &first, &Receiver::glance, Qt::QueuedConnection);
    QObject::connect(&sender, &Sender::record, &second, &Receiver::glance, Qt::QueuedConnection);
    // One emit posts two calls that share one record. The first to finish must leave it alive for
    // the second, and only the end of the second frees it, so the count is 1 and not 2.
    sendFromThread([&] { emit sender.record(countedRecord()); });
    QCoreApplication::processEvents();
    EXPECT_EQ(first.calls + second.calls, 2);
    EXPECT_EQ(recordsFreed, 1);
}

TEST_F(RecordHandleTest, AQueuedListIsFreedOnceWithItsRecords) {
    Sender sender;
    auto *gone = new Receiver;
    Receiver keeper;
    QObject::connect(&sender, &Sender::list, gone, &Receiver::keepList, Qt::QueuedConnection);
    QObject::connect(&sender, &Sender::list, &keeper, &Receiver::keepList, Qt::QueuedConnection);
    sendFromThread([&] { emit sender.list(countedList()); });
    // Drops one of the two posted copies before delivery. The call still queued for keeper holds
    // the list, so nothing is freed yet.
    delete gone;
    EXPECT_EQ(listsFreed, 0);
    QCoreApplication::processEvents();
    ASSERT_TRUE(keeper.keptList);
    EXPECT_EQ(kivListCount(keeper.keptList.get()), 1u);
    keeper.keptList = ListHandle();
    EXPECT_EQ(listsFreed, 1);
}

TEST_F(RecordHandleTest, AReleasedRecordIsTheCallersInEveryCopy) {
    RecordHandle handle = countedRecord();
    RecordHandle copy = handle;
    // Ownership is shared state and not kept per copy: releasing through copy empties handle as
    // well, so dropping handle afterwards must not run the deleter. From here on the test has to
    // destroy the record itself.
    KIV_CONTAINER *record = copy.release();
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(copy);
    EXPECT_FALSE(handle);
    handle = RecordHandle();
    EXPECT_EQ(recordsFreed, 0);
    kivContainerDestroy(record, __FILE__, __LINE__);

    ListHandle list = countedList();
    KIV_LIST *raw = list.release();
    EXPECT_FALSE(list);
    kivContainerListDestroy(raw, __FILE__, __LINE__);
    EXPECT_EQ(listsFreed, 0);
    // Releasing an empty handle is allowed and gives null.
    EXPECT_EQ(RecordHandle().release(), nullptr);
}

} // namespace

#include "UiRecordHandleTest.moc"
