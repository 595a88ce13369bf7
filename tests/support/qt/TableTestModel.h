// A table model under test: bound to an offscreen view through its proxy,
// with QAbstractItemModelTester on the model and on the proxy, and the
// records of one small test schema.
#pragma once

#include <QAbstractItemModelTester>
#include <QtGlobal>
#include <QString>
#include <QTableView>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "CTableViewModel.h"
#include "KivraneContainer.h"
#include "KivraneList.h"

namespace kivtest {

// Fields of the test record, declared in this order.
const uint32_t kRowName = KIV_CONTAINER_OID_MAKE(KIV_CONTAINER_TYPE_STRING, 0);
const uint32_t kRowInt = KIV_CONTAINER_OID_MAKE(KIV_CONTAINER_TYPE_INT, 1);
const uint32_t kRowUint = KIV_CONTAINER_OID_MAKE(KIV_CONTAINER_TYPE_UINT, 2);
const uint32_t kRowU64 = KIV_CONTAINER_OID_MAKE(KIV_CONTAINER_TYPE_UINT64, 3);
const uint32_t kRowDouble = KIV_CONTAINER_OID_MAKE(KIV_CONTAINER_TYPE_DOUBLE, 4);
const uint32_t kRowVersion = KIV_CONTAINER_OID_MAKE(KIV_CONTAINER_TYPE_UINT64, 5);
const uint32_t kRowNote = KIV_CONTAINER_OID_MAKE(KIV_CONTAINER_TYPE_STRING, 6);
const uint32_t kRowBinary = KIV_CONTAINER_OID_MAKE(KIV_CONTAINER_TYPE_BINARY, 7);

struct RowValues {
    const char *name = nullptr; // null leaves the text unset
    int32_t i = 0;
    uint32_t u = 0;
    uint64_t u64 = 0;
    double d = 0;
    uint64_t version = 0;
    const char *note = nullptr;
};
KIV_CONTAINER *makeRow(const RowValues &values);
inline KIV_CONTAINER *makeRow(const char *name, uint32_t u = 0) {
    RowValues values;
    values.name = name;
    values.u = u;
    return makeRow(values);
}
// A container list (its records freed with it) holding the records.
KIV_LIST *makeList(std::initializer_list<KIV_CONTAINER *> records);
std::string nameOf(KIV_CONTAINER *row);

// Counts the records handed to the deferred free while in scope; the free
// thread keeps them, so a counted handle stays readable until the scope ends.
class FreeCount {
  public:
    FreeCount();
    ~FreeCount();
    uint64_t operator()() const;

  private:
    uint64_t base_;
};

// Qt messages written while in scope, one "category: text" line each.
class CapturedMessages {
  public:
    CapturedMessages();
    ~CapturedMessages();
    std::vector<std::string> lines() const;
    bool contains(const std::string &text) const;

  private:
    QtMessageHandler previous_;
};

class TableUnderTest {
  public:
    // Columns: name (text, visible), int, uint, u64, double (right aligned).
    explicit TableUnderTest(uint32_t keyFieldId = kRowName, TableViewDisplayCallback callback = nullptr,
                            void *userData = nullptr);
    ~TableUnderTest();
    QTableView view;
    CTableViewModel model;
    // The name of each row in model order, and as the view shows them (hidden rows left out).
    std::vector<std::string> names() const;
    std::vector<std::string> visibleNames() const;
    void addRows(std::initializer_list<const char *> names);
    // Waits (at most 5 s, events processed) for the asynchronous merge to be applied.
    bool waitMerged(int count = 1);
    // What the model testers reported.
    std::vector<std::string> testerFailures() const;
    // The same as one text, empty when there were none.
    std::string testerReport() const;

  private:
    CapturedMessages messages_;
    std::unique_ptr<QAbstractItemModelTester> modelTester_, proxyTester_;
    int merged_ = 0;
};

} // namespace kivtest
