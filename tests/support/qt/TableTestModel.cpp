/*
 * Runs a CTableViewModel in a shown view and collects what tests judge it by: row names, applied
 * merges, records waiting to be freed and Qt's messages. TableUnderTest binds the model to its
 * view first, because the proxy that the testers also watch is taken from the bound model. The
 * testers write their failures as Qt warnings, a message handler keeps those in one buffer shared
 * by all captures, and the table's destructor turns what is left of them into a test failure. A
 * mutex guards that buffer because messages may come from several threads.
 */
#include "TableTestModel.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "MyQSortFilterProxyModel.h"
#include "TestSupport.h" // FastClock only: TestSupport.cpp holds the other programs' main

namespace kivtest {

KIV_LIST *makeList(std::initializer_list<KIV_CONTAINER *> records) {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    for (KIV_CONTAINER *record : records)
        kivListAppend(list, record);
    return list;
}

std::string nameOf(KIV_CONTAINER *row) {
    const char *name = KIV_CONTAINER_GET_STR(row, kRowName);
    return name ? name : "";
}

FreeCount::FreeCount() {
    // Earlier releases are destroyed first, so none finishing under the hold moves the count.
    {
        FastClock fast(1000); // the free thread's idle poll of a second takes a millisecond
        EXPECT_TRUE(QTest::qWaitFor([] { return kivContainerFreePending() == 0; }, 10000));
    }
    // The hold comes before the base is read: a record destroyed in between would leave the
    // pending count below the base, and the unsigned difference would wrap.
    kivContainerFreeHold(1);
    base_ = kivContainerFreePending();
}
FreeCount::~FreeCount() {
    kivContainerFreeHold(0);
}
uint64_t FreeCount::operator()() const {
    return kivContainerFreePending() - base_;
}

namespace {

QMutex gMessagesLock; // guards gMessages and gDepth
std::vector<std::string> gMessages;
int gDepth = 0;

void keepMessage(QtMsgType, const QMessageLogContext &context, const QString &text) {
    QMutexLocker locker(&gMessagesLock);
    gMessages.push_back(std::string(context.category ? context.category : "") + ": " + text.toStdString());
}

} // namespace

CapturedMessages::CapturedMessages() {
    QMutexLocker locker(&gMessagesLock);
    // Nested captures share the buffer, so only the outermost one empties it.
    if (gDepth++ == 0) gMessages.clear();
    previous_ = qInstallMessageHandler(keepMessage);
}
CapturedMessages::~CapturedMessages() {
    // Captures must end in the reverse order of their start, since each puts back the handler it
    // found.
    qInstallMessageHandler(previous_);
    QMutexLocker locker(&gMessagesLock);
    --gDepth;
}
std::vector<std::string> CapturedMessages::lines() const {
    QMutexLocker locker(&gMessagesLock);
    return gMessages;
}
bool CapturedMessages::contains(const std::string &text) const {
    for (const std::string &line : lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

ModelTesters::ModelTesters(QAbstractItemModel *model, QAbstractItemModel *proxy) {
    // In Warning mode a failure is logged and the run goes on, which lets report() gather it.
    const auto mode = QAbstractItemModelTester::FailureReportingMode::Warning;
    model_.reset(new QAbstractItemModelTester(model, mode));
    if (proxy) proxy_.reset(new QAbstractItemModelTester(proxy, mode));
}

ModelTesters::~ModelTesters() {
    proxy_.reset();
    model_.reset();
}

std::string ModelTesters::report() const {
    std::string out, last;
    // Repeats in a row become one line: A, A, B, A gives A, B, A. Messages of other categories in
    // between do not break a run.
    for (const std::string &line : messages_.lines())
        if (line.rfind("qt.modeltest", 0) == 0 && line != last) out += (last = line) + "\n";
    return out;
}

TableUnderTest::TableUnderTest(uint32_t keyFieldId, TableViewDisplayCallback callback, void *userData) {
    addRowColumns(model);
    bind(keyFieldId, callback, userData);
}

TableUnderTest::TableUnderTest(const std::function<void(CTableViewModel &)> &beforeSetup, uint32_t keyFieldId,
                               TableViewDisplayCallback callback, void *userData) {
    beforeSetup(model);
    bind(keyFieldId, callback, userData);
}

TableUnderTest::~TableUnderTest() {
    EXPECT_EQ(testerReport(), "") << "what the model testers reported";
}

void TableUnderTest::bind(uint32_t keyFieldId, TableViewDisplayCallback callback, void *userData) {
    model.setupView(keyFieldId, &view, callback, userData);
    view.resize(600, 400);
    view.show();
    testers_.reset(new ModelTesters(&model, model.proxy()));
    QObject::connect(&model, &CTableViewModel::UpdateCompletePatentSignal, [this] { ++merged_; });
}

std::vector<std::string> TableUnderTest::names() const {
    std::vector<std::string> out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.push_back(model.index(row, 0).data().toString().toStdString());
    return out;
}

std::vector<std::string> TableUnderTest::visibleNames() const {
    std::vector<std::string> out;
    // Reads through the model the view holds, so its sorting and filtering apply.
    QAbstractItemModel *shown = view.model();
    for (int row = 0; row < shown->rowCount(); ++row)
        if (!view.isRowHidden(row)) out.push_back(shown->index(row, 0).data().toString().toStdString());
    return out;
}

void TableUnderTest::addRows(std::initializer_list<const char *> names) {
    for (const char *name : names)
        model._addContainer(makeRow(name));
}

bool TableUnderTest::waitMerged(int count, int boundMs) {
    // Counts from the merges seen so far; one applied before this call does not end the wait.
    const int target = merged_ + count;
    return QTest::qWaitFor([&] { return merged_ >= target; }, boundMs);
}

} // namespace kivtest
