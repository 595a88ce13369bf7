// Times the job queue window's refresh with 10,000 jobs that hold 100,000
// slices between them, on an offscreen display: per refresh the worker's list
// goes into the window's refresh slot, the id filter changes and the view is
// sorted through the kit's sorting proxy. Printed per refresh: the time the
// GUI thread spent in those calls, the time until the merged rows were
// applied, and the longest stall a 1 ms probe timer saw. Beside it a
// QStandardItemModel behind a QSortFilterProxyModel takes the same rows with
// the same filter and sort. The clock is held still, so the window's own
// 5 s refresh stays out of the run. Beside the times on the wall clock, the
// CPU time the GUI thread used per refresh (repaint included) is printed: on
// a loaded machine it tells the work apart from the waits for a processor.
// The goal (every refresh under 50 ms) is judged on the longest stall of the
// slowest refresh, the first included: the window opens empty, so the first
// refresh is its first fill of every job. Last, the slowest refresh and the
// medians of its parts in GUI-thread CPU time: the filter change, the refresh
// slot, the sort, applying the merged rows and the repaint (--each prints
// them for every refresh).
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "BenchPairs.h"
#include "GuiProbe.h"
#include "CTableViewModel.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "session/appSessionState.h"
#include "uiMetaTypes.h"
#include "views/DialogJobQueue.h"
#include "views/jobQueueCells.h"

namespace {

using kivbench::Probe;
using kivbench::threadCpuMs;

const double kGoalMs = 50;
const char *const kFilters[] = {"", "A1", "7", "job-1", ""};

// The worker's list: `jobs` jobs, `slices` slices in all; every eleventh job id holds "A1".
KIV_LIST *jobList(int jobs, int slices, int round) {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    for (int i = 0; i < jobs; ++i) {
        KIV_CONTAINER *job = krvContainerCloudJob();
        const std::string id = (i % 11 ? "job-" : "A1-job-") + std::to_string(i);
        kivContainerSetString(job, KRV_CLOUD_JOB_JOB_ID, id.c_str());
        kivContainerSetString(job, KRV_CLOUD_JOB_QID, ("Q" + std::to_string(i)).c_str());
        kivContainerSetString(job, KRV_CLOUD_JOB_CID, "CID-BENCH");
        kivContainerSetString(job, KRV_CLOUD_JOB_USER_NAME, "bench");
        kivContainerSet(job, KRV_CLOUD_JOB_NUM_SLICES, uint32_t(slices / jobs));
        kivContainerSet(job, KRV_CLOUD_JOB_NUM_SLICES_DONE, uint32_t((i + round) % (slices / jobs + 1)));
        kivContainerSet(job, KRV_CLOUD_JOB_RENDER_STATE, uint32_t(i % 4));
        kivContainerSet(job, KRV_CLOUD_JOB_PRIORITY, uint32_t(i % 3));
        kivListAppend(list, job);
    }
    return list;
}

// The longest stalls judged on the slowest refresh (the first is the first
// fill of the empty window), the same in GUI-thread CPU time, then the
// medians and ranges of the rest.
void print(const char *label, std::vector<double> busy, std::vector<double> stall,
           std::vector<double> stallCpu, std::vector<double> cpu, const char *extra) {
    const kivbench::Spread b = kivbench::spreadOf(busy), c = kivbench::spreadOf(cpu);
    printf("%-44s longest stall %s load %.1f\n  in GUI-thread CPU time %s\n  busy %8.2f ms [%.2f-%.2f]  "
           "GUI-thread CPU %8.2f ms [%.2f-%.2f]%s\n",
           label, kivbench::refreshVerdict(stall, kGoalMs).c_str(), kivbench::loadNow().one,
           kivbench::refreshVerdict(stallCpu, kGoalMs).c_str(), b.median, b.low, b.high, c.median, c.low,
           c.high, extra);
    fflush(stdout);
}

void benchWindow(int jobs, int slices, int refreshes, bool each) {
    DialogJobQueue window;
    window.show();
    if (!QTest::qWaitFor([&] { return window.queueThread().isFinished(); }, 5000))
        fprintf(stderr, "the window's first fetch never ended\n");
    QCoreApplication::processEvents();
    if (window.model()->rowCount() != 0) fprintf(stderr, "the window is not empty before its first fill\n");
    bool applied = false;
    QObject::connect(window.model(), &CTableViewModel::UpdateCompletePatentSignal, [&] { applied = true; });
    auto *filter = window.findChild<QLineEdit *>(QStringLiteral("lineEditJobIdFilter"));
    Probe probe;
    std::vector<double> busy, stall, stallCpu, untilApplied, cpu;
    enum { kFilter, kSlot, kSort, kApply, kPaint, kParts };
    const char *const partNames[kParts] = {"filter change", "refresh slot", "sort", "apply", "repaint"};
    std::vector<double> parts[kParts];
    for (int round = 0; round < refreshes; ++round) {
        KIV_LIST *list = jobList(jobs, slices, round); // made by the worker in the application
        applied = false;
        const double cpuStart = threadCpuMs();
        probe.start();
        QElapsedTimer clock;
        clock.start();
        double partStart = threadCpuMs();
        auto lap = [&](int which) {
            const double now = threadCpuMs();
            parts[which].push_back(now - partStart);
            partStart = now;
        };
        {
            QSignalBlocker quiet(filter); // the filter's own fetch would find no poller here
            filter->setText(QString::fromLatin1(kFilters[round % 5]));
        }
        lap(kFilter);
        window.JobQueueThreadSlot(ListHandle(list));
        lap(kSlot);
        window.tableView()->sortByColumn(round % 3, round % 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
        lap(kSort);
        double spent = clock.nsecsElapsed() / 1e6;
        // The merge thread's result is applied on the GUI thread: time the events it takes.
        while (!applied && clock.elapsed() < 60000) {
            QElapsedTimer step;
            step.start();
            const double stepCpu = threadCpuMs();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            if (applied) {
                spent += step.nsecsElapsed() / 1e6;
                parts[kApply].push_back(threadCpuMs() - stepCpu);
            }
        }
        if (!applied) parts[kApply].push_back(0);
        untilApplied.push_back(clock.nsecsElapsed() / 1e6);
        partStart = threadCpuMs();
        QCoreApplication::processEvents(); // the repaint
        lap(kPaint);
        stall.push_back(probe.stop());
        stallCpu.push_back(probe.longestCpuMs);
        cpu.push_back(threadCpuMs() - cpuStart);
        busy.push_back(spent);
        if (each) {
            printf("  refresh %d (filter \"%s\"): stall %.2f ms (%.2f of CPU), rows %d:", round + 1,
                   kFilters[round % 5], stall.back(), stallCpu.back(), window.model()->rowCount());
            for (int which = 0; which < kParts; ++which)
                printf(" %s %.2f", partNames[which], parts[which].back());
            printf(" ms of CPU\n");
        }
    }
    const kivbench::Spread until = kivbench::spreadOf(untilApplied);
    char extra[96];
    snprintf(extra, sizeof extra, "  applied after %.2f ms", until.median);
    print("job queue window (kit model, sorting proxy)", busy, stall, stallCpu, cpu, extra);
    const size_t slowest = size_t(std::max_element(stall.begin(), stall.end()) - stall.begin());
    printf("  slowest refresh: #%zu (filter \"%s\"), longest stall %.2f ms:", slowest + 1,
           kFilters[slowest % 5], stall[slowest]);
    for (int which = 0; which < kParts; ++which)
        printf(" %s %.2f", partNames[which], parts[which][slowest]);
    printf(" ms of CPU\n  medians of the parts:");
    for (int which = 0; which < kParts; ++which)
        printf(" %s %.2f", partNames[which], kivbench::spreadOf(parts[which]).median);
    printf(" ms of CPU\n");
    fflush(stdout);
}

void benchStandard(int jobs, int columns, int refreshes) {
    QStandardItemModel model;
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.setFilterKeyColumn(0);
    QTableView view;
    view.setModel(&proxy);
    view.setSortingEnabled(true);
    view.resize(970, 409);
    view.show();
    Probe probe;
    std::vector<double> busy, stall, stallCpu, cpu;
    for (int round = 0; round < refreshes; ++round) {
        const double cpuStart = threadCpuMs();
        probe.start();
        QElapsedTimer clock;
        clock.start();
        model.clear();
        model.setColumnCount(columns);
        for (int i = 0; i < jobs; ++i) {
            QList<QStandardItem *> row;
            row << new QStandardItem(QString::fromLatin1(i % 11 ? "job-%1" : "A1-job-%1").arg(i));
            for (int c = 1; c < columns; ++c)
                row << new QStandardItem(QString::number((i * 7 + c + round) % 1000));
            model.appendRow(row);
        }
        proxy.setFilterFixedString(QString::fromLatin1(kFilters[round % 5]));
        view.sortByColumn(round % 3, round % 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
        busy.push_back(clock.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
        stall.push_back(probe.stop());
        stallCpu.push_back(probe.longestCpuMs);
        cpu.push_back(threadCpuMs() - cpuStart);
    }
    print("QStandardItemModel + QSortFilterProxyModel", busy, stall, stallCpu, cpu, "");
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    uiRegisterMetaTypes();
    int jobs = 10000, slices = 100000, refreshes = 7;
    if (const char *value = kivbench::argValue(argc, argv, "--jobs=")) jobs = std::max(10, atoi(value));
    if (const char *value = kivbench::argValue(argc, argv, "--slices=")) slices = std::max(jobs, atoi(value));
    if (const char *value = kivbench::argValue(argc, argv, "--refreshes="))
        refreshes = std::max(1, atoi(value));
    SessionValues session;
    session.cid = QStringLiteral("CID-BENCH");
    session.username = QStringLiteral("bench");
    setSessionState(session);
    kivClockSetManual(1); // the window's 5 s refresh never comes due
    printf(
        "job queue refresh: %d jobs, %d slices, %d refreshes, each with an id-filter change and a sort\n%s\n",
        jobs, slices, refreshes, kivbench::loadText().c_str());
    benchWindow(jobs, slices, refreshes, kivbench::argValue(argc, argv, "--each") != nullptr);
    DialogJobQueue columns;
    benchStandard(jobs, columns.model()->columnCount(), refreshes);
    kivClockReset();
    return 0;
}
