// Times the table model with ten thousand rows, bound to an offscreen view
// through its proxy: a fresh list merged in on the GUI thread, the same merge
// on the model's merge thread (until its result is applied), and removeAll.
// Each scenario runs on a fresh model several times; the median and the
// range are printed beside the goal.
#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "BenchPairs.h"
#include "CTableViewModel.h"
#include "TableRecords.h"
#include "uiMetaTypes.h"

namespace {

const double kGoalMs = 50;

struct Bound {
    QTableView view;
    CTableViewModel model;
    explicit Bound(int rows) {
        kivtest::addRowColumns(model);
        model.setupView(kivtest::kRowName, &view, nullptr, nullptr);
        view.resize(800, 600);
        view.show();
        model._addContainerList(kivtest::scenarioModelRows(rows));
        model.Refresh();
        QCoreApplication::processEvents();
    }
};

// Times `step` on a fresh model of `rows` rows, `runs` times, and prints the
// line. The fresh list is made before the clock starts; a step that takes it
// sets it to null, else it is destroyed after the clock stops.
void measure(const char *label, int rows, int runs, const std::function<void(Bound &, KIV_LIST *&)> &step) {
    std::vector<double> ms;
    for (int run = 0; run < runs; ++run) {
        Bound bound(rows);
        KIV_LIST *fresh = kivtest::scenarioFreshList(rows);
        // The records of the previous run are destroyed first, as those of the
        // previous poll are in the application, so the run starts alone.
        if (!QTest::qWaitFor([] { return kivContainerFreePending() == 0; }, 10000))
            fprintf(stderr, "earlier records still waiting to be destroyed\n");
        QElapsedTimer timer;
        timer.start();
        step(bound, fresh);
        ms.push_back(timer.nsecsElapsed() / 1e6);
        if (fresh) kivContainerListDestroy(fresh, __FILE__, __LINE__);
        QCoreApplication::processEvents(); // the repaint, outside the time
    }
    const kivbench::Spread spread = kivbench::spreadOf(ms);
    printf("%-44s %8.2f ms [%.2f-%.2f] over %d runs (goal < %.0f ms: %s) load %.1f\n", label, spread.median,
           spread.low, spread.high, runs, kGoalMs, spread.median < kGoalMs ? "met" : "MISSED",
           kivbench::loadNow().one);
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    uiRegisterMetaTypes();
    int rows = 10000, runs = 7;
    if (const char *value = kivbench::argValue(argc, argv, "--rows=")) rows = std::max(100, atoi(value));
    if (const char *value = kivbench::argValue(argc, argv, "--runs=")) runs = std::max(1, atoi(value));
    printf("table model, %d rows bound to an offscreen view through the proxy; fresh list: 1 %% gone, 1 %% "
           "new, every value changed\n%s\n",
           rows, kivbench::loadText().c_str());

    measure("merge on the GUI thread (syncContainerList)", rows, runs, [](Bound &bound, KIV_LIST *&fresh) {
        bound.model.syncContainerList(fresh); // the caller destroys the list, emptied
    });
    measure("merge on the merge thread, until applied", rows, runs, [](Bound &bound, KIV_LIST *&fresh) {
        bool applied = false;
        QObject::connect(&bound.model, &CTableViewModel::UpdateCompletePatentSignal, [&] { applied = true; });
        bound.model.syncContainerListAsync(fresh);
        fresh = nullptr;
        if (!QTest::qWaitFor([&] { return applied; }, 60000)) fprintf(stderr, "the merge never ended\n");
    });
    measure("removeAll", rows, runs, [](Bound &bound, KIV_LIST *&) { bound.model.removeAll(); });
    return 0;
}
