// Times the table model with ten thousand rows, bound to an offscreen view
// through its proxy: the first fill of the empty model on the GUI thread and
// on the model's merge thread (until its result is applied), a fresh list
// merged into the full model both ways, and removeAll. Each scenario runs on
// a fresh model several times; each run is timed, and a 1 ms probe timer
// sees the longest stall of the GUI thread through the run and the repaint
// that follows it (on the wall clock and in the thread's CPU time): the goal
// (every refresh under 50 ms) is judged on the slowest run's stall.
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
#include "GuiProbe.h"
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
// line. The fresh list (`freshRows` rows) is made before the clock starts; a
// step that takes it sets it to null, else it is destroyed after the clock
// stops.
void measure(const char *label, int rows, int freshRows, int runs,
             const std::function<void(Bound &, KIV_LIST *&)> &step) {
    std::vector<double> ms, stall, stallCpu;
    kivbench::Probe probe;
    for (int run = 0; run < runs; ++run) {
        Bound bound(rows);
        KIV_LIST *fresh =
            rows ? kivtest::scenarioFreshList(freshRows) : kivtest::scenarioModelRows(freshRows);
        // The records of the previous run are destroyed first, as those of the
        // previous poll are in the application, so the run starts alone.
        if (!QTest::qWaitFor([] { return kivContainerFreePending() == 0; }, 10000))
            fprintf(stderr, "earlier records still waiting to be destroyed\n");
        probe.start();
        QElapsedTimer timer;
        timer.start();
        step(bound, fresh);
        ms.push_back(timer.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents(); // the repaint
        stall.push_back(probe.stop());
        stallCpu.push_back(probe.longestCpuMs);
        if (fresh) kivContainerListDestroy(fresh, __FILE__, __LINE__);
    }
    const kivbench::Spread spread = kivbench::spreadOf(ms);
    printf("%-44s %8.2f ms [%.2f-%.2f] over %d runs; load %.1f\n  longest stall, the repaint included, "
           "%s\n  the same in GUI-thread CPU time %s\n",
           label, spread.median, spread.low, spread.high, runs, kivbench::loadNow().one,
           kivbench::refreshVerdict(stall, kGoalMs).c_str(),
           kivbench::refreshVerdict(stallCpu, kGoalMs).c_str());
    fflush(stdout);
}

// Merges `fresh` on the model's merge thread and waits until it is applied.
void mergeOnThread(Bound &bound, KIV_LIST *&fresh) {
    bool applied = false;
    QObject::connect(&bound.model, &CTableViewModel::UpdateCompletePatentSignal, [&] { applied = true; });
    bound.model.syncContainerListAsync(fresh);
    fresh = nullptr;
    if (!QTest::qWaitFor([&] { return applied; }, 60000)) fprintf(stderr, "the merge never ended\n");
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

    auto mergeHere = [](Bound &bound, KIV_LIST *&fresh) {
        bound.model.syncContainerList(fresh); // the caller destroys the list, emptied
    };
    measure("first fill on the GUI thread", 0, rows, runs, mergeHere);
    measure("first fill on the merge thread, until applied", 0, rows, runs, mergeOnThread);
    measure("merge on the GUI thread (syncContainerList)", rows, rows, runs, mergeHere);
    measure("merge on the merge thread, until applied", rows, rows, runs, mergeOnThread);
    measure("removeAll", rows, rows, runs, [](Bound &bound, KIV_LIST *&) { bound.model.removeAll(); });
    return 0;
}
