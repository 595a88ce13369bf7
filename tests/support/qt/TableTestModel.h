// A table model under test: bound to an offscreen view through its proxy,
// with QAbstractItemModelTester on the model and on the proxy.
#pragma once

#include <QAbstractItemModelTester>
#include <QtGlobal>
#include <QString>
#include <QTableView>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "CTableViewModel.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "TableRecords.h"

namespace kivtest {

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

// QAbstractItemModelTester on a model and, when given, on its proxy, with
// what they report kept.
class ModelTesters {
  public:
    explicit ModelTesters(QAbstractItemModel *model, QAbstractItemModel *proxy = nullptr);
    ~ModelTesters();
    // One line per failure the testers reported; empty when there was none.
    std::string report() const;

  private:
    CapturedMessages messages_;
    std::unique_ptr<QAbstractItemModelTester> model_, proxy_;
};

class TableUnderTest {
  public:
    // With the columns of addRowColumns.
    explicit TableUnderTest(uint32_t keyFieldId = kRowName, TableViewDisplayCallback callback = nullptr,
                            void *userData = nullptr);
    // `beforeSetup` adds the columns and does what must come before setupView.
    TableUnderTest(const std::function<void(CTableViewModel &)> &beforeSetup, uint32_t keyFieldId,
                   TableViewDisplayCallback callback = nullptr, void *userData = nullptr);
    // Fails the test when the testers reported anything.
    ~TableUnderTest();
    QTableView view;
    CTableViewModel model;
    // The name of each row in model order, and as the view shows them (hidden rows left out).
    std::vector<std::string> names() const;
    std::vector<std::string> visibleNames() const;
    void addRows(std::initializer_list<const char *> names);
    // Waits (events processed) for the asynchronous merge to be applied; the
    // bound only ends a merge that never comes, so a large table gives more.
    bool waitMerged(int count = 1, int boundMs = 5000);
    std::string testerReport() const { return testers_ ? testers_->report() : std::string(); }

  private:
    void bind(uint32_t keyFieldId, TableViewDisplayCallback callback, void *userData);
    std::unique_ptr<ModelTesters> testers_;
    int merged_ = 0;
};

} // namespace kivtest
