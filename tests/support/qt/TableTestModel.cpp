#include "TableTestModel.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "MyQSortFilterProxyModel.h"
#include "TestSupport.h" // FastClock only: TestSupport.cpp holds the other programs' main

namespace kivtest {

KIV_CONTAINER *makeRow(const RowValues &values) {
    KIV_CONTAINER *row = kivContainerCreate(0, __FILE__, __LINE__);
    for (uint32_t oid : {kRowName, kRowInt, kRowUint, kRowU64, kRowDouble, kRowVersion, kRowNote, kRowBinary})
        kivContainerDeclare(row, oid);
    if (values.name) kivContainerSetString(row, kRowName, values.name);
    kivContainerSet(row, kRowInt, uint64_t(uint32_t(values.i)));
    kivContainerSet(row, kRowUint, values.u);
    kivContainerSetUint64(row, kRowU64, values.u64);
    kivContainerSetDouble(row, kRowDouble, values.d);
    kivContainerSetUint64(row, kRowVersion, values.version);
    if (values.note) kivContainerSetString(row, kRowNote, values.note);
    return row;
}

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
    if (gDepth++ == 0) gMessages.clear();
    previous_ = qInstallMessageHandler(keepMessage);
}
CapturedMessages::~CapturedMessages() {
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

TableUnderTest::TableUnderTest(uint32_t keyFieldId, TableViewDisplayCallback callback, void *userData) {
    model.addColumn(kRowName, "Name", "The row's name", TABLE_COLUMN_VISIBLE | TABLE_COLUMN_ALIGN_LEFT);
    model.addColumn(kRowInt, "Int", "", TABLE_COLUMN_VISIBLE);
    model.addColumn(kRowUint, "Uint", "", TABLE_COLUMN_VISIBLE);
    model.addColumn(kRowU64, "U64", "", TABLE_COLUMN_VISIBLE);
    model.addColumn(kRowDouble, "Double", "", TABLE_COLUMN_VISIBLE | TABLE_COLUMN_ALIGN_RIGHT);
    model.setupView(keyFieldId, &view, callback, userData);
    view.resize(600, 400);
    view.show();
    modelTester_.reset(
        new QAbstractItemModelTester(&model, QAbstractItemModelTester::FailureReportingMode::Warning));
    proxyTester_.reset(
        new QAbstractItemModelTester(model.proxy(), QAbstractItemModelTester::FailureReportingMode::Warning));
    QObject::connect(&model, &CTableViewModel::UpdateCompletePatentSignal, [this] { ++merged_; });
}

TableUnderTest::~TableUnderTest() {
    proxyTester_.reset();
    modelTester_.reset();
}

std::vector<std::string> TableUnderTest::names() const {
    std::vector<std::string> out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.push_back(model.index(row, 0).data().toString().toStdString());
    return out;
}

std::vector<std::string> TableUnderTest::visibleNames() const {
    std::vector<std::string> out;
    QAbstractItemModel *shown = view.model();
    for (int row = 0; row < shown->rowCount(); ++row)
        if (!view.isRowHidden(row)) out.push_back(shown->index(row, 0).data().toString().toStdString());
    return out;
}

void TableUnderTest::addRows(std::initializer_list<const char *> names) {
    for (const char *name : names)
        model._addContainer(makeRow(name));
}

bool TableUnderTest::waitMerged(int count) {
    const int target = merged_ + count;
    return QTest::qWaitFor([&] { return merged_ >= target; }, 5000);
}

std::vector<std::string> TableUnderTest::testerFailures() const {
    std::vector<std::string> out;
    for (const std::string &line : messages_.lines())
        if (line.rfind("qt.modeltest", 0) == 0 && (out.empty() || out.back() != line)) out.push_back(line);
    return out;
}

std::string TableUnderTest::testerReport() const {
    std::string out;
    for (const std::string &line : testerFailures())
        out += line + "\n";
    return out;
}

} // namespace kivtest
