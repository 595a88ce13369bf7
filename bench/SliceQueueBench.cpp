// Times the slice window's refresh for a job with 5,000 slices, on an
// offscreen display: per refresh the list worker's copies of the job's slices
// (what the poller hands out of its 100,000) go into the window's refresh
// slot. Printed per refresh: the time the GUI thread spent in the slot and in
// applying the merged rows, and the longest stall a 1 ms probe timer saw. The
// clock is held still, so the window's own 5 s refresh stays out of the run,
// and no farm is named, so no preview is fetched: each slice's tile shows the
// not-available image. The first refresh, which fills every tile of the
// preview strip as the preview worker hands back each slice's result, is
// printed on its own: until the last tile is filled, with the GUI thread's CPU
// time and the longest stall, after a small window has been shown first so
// that the process's one-time loads stay out of it. The goal (every refresh
// under 50 ms) is judged on the longest stall of the slowest refresh, the
// first included. --grab=FILE saves a picture of the window after
// the runs, slices 1 to 3 with previews of their own, to compare the strip's
// look between builds.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>
#include <vector>

#include "BenchPairs.h"
#include "GuiProbe.h"
#include "CTableViewModel.h"
#include "SliceRecords.h"
#include "KivraneTime.h"
#include "session/appSessionState.h"
#include "uiMetaTypes.h"
#include "views/DialogJobSliceQueue.h"

namespace {

using kivbench::threadCpuMs;

const double kGoalMs = 50;

// The list worker's copies: `count` slices of one job, states and render times moving on each round.
KIV_LIST *sliceList(int count, int round) {
    std::vector<kivtest::SliceValues> slices;
    for (int i = 1; i <= count; ++i) {
        kivtest::SliceValues slice(uint32_t(i), uint32_t((i + round) % 10),
                                   uint32_t(60 + (i * 7 + round) % 600), 0, uint32_t(i * 10),
                                   uint32_t(i * 10 + 9));
        slice.credits = 0.25 * (i % 9);
        slice.stamp = uint64_t(round + 1) * 100000 + uint64_t(i % 3 ? 0 : i);
        slices.push_back(slice);
    }
    return kivtest::sliceList(slices);
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    uiRegisterMetaTypes();
    int slices = 5000, refreshes = 8;
    if (const char *value = kivbench::argValue(argc, argv, "--slices=")) slices = std::max(10, atoi(value));
    if (const char *value = kivbench::argValue(argc, argv, "--refreshes="))
        refreshes = std::max(1, atoi(value));
    SessionValues session;
    session.cid = QStringLiteral("CID-BENCH");
    session.username = QStringLiteral("bench");
    setSessionState(session);
    kivClockSetManual(1);
    printf("slice window refresh: %d slices, %d refreshes\n%s\n", slices, refreshes,
           kivbench::loadText().c_str());

    {
        // A window of a few slices first, as the application has shown windows before: the
        // process's one-time loads (fonts, image plug-ins, styles) stay out of the first refresh.
        DialogJobSliceQueue warm(QStringLiteral("Q-WARM"), QStringLiteral("warm"), 0, 10, false);
        warm.show();
        warm.SliceListSlot(ListHandle(sliceList(10, 0)));
        QElapsedTimer settle;
        settle.start();
        while ((warm.model()->rowCount() < 10 || warm.previewStrip()->filledTileCount() < 10) &&
               settle.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QCoreApplication::processEvents();
    }
    DialogJobSliceQueue window(QStringLiteral("Q-BENCH"), QStringLiteral("bench"), 0, uint32_t(slices),
                               false);
    window.show();
    bool applied = false;
    QObject::connect(window.model(), &CTableViewModel::UpdateCompletePatentSignal, [&] { applied = true; });
    kivbench::Probe probe;
    std::vector<double> busy, stall, stallCpu;
    for (int round = 0; round < refreshes; ++round) {
        KIV_LIST *list = sliceList(slices, round); // made by the list worker in the application
        applied = false;
        probe.start();
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = threadCpuMs();
        window.SliceListSlot(ListHandle(list));
        double spent = clock.nsecsElapsed() / 1e6;
        const double inSlot = spent;
        while (!applied && clock.elapsed() < 60000) {
            QElapsedTimer step;
            step.start();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            if (applied) spent += step.nsecsElapsed() / 1e6;
        }
        const double slotAndApply = spent;
        if (round == 0) // the strip's tiles fill as the worker hands back each slice's result
            while (window.previewStrip()->filledTileCount() < slices && clock.elapsed() < 60000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QCoreApplication::processEvents(); // the repaint
        const double longest = probe.stop();
        stall.push_back(longest);
        stallCpu.push_back(probe.longestCpuMs);
        if (round == 0) {
            printf(
                "first refresh (fills %d of %d preview tiles): busy %.2f ms (%.2f in the slot, the rest "
                "applying the rows), %.2f ms until filled, GUI thread CPU %.2f ms, longest stall %.2f ms\n",
                window.previewStrip()->filledTileCount(), slices, slotAndApply, inSlot,
                clock.nsecsElapsed() / 1e6, threadCpuMs() - cpuStart, longest);
            continue;
        }
        busy.push_back(spent);
    }
    if (const char *path = kivbench::argValue(argc, argv, "--grab=")) {
        QImage picture(215, 121, QImage::Format_RGB32);
        for (uint index = 1; index <= 3; ++index) {
            picture.fill(QColor(40 * int(index), 120, 200));
            window.SlicePreviewImageSlot(index, picture);
        }
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        window.grab().save(QString::fromLocal8Bit(path));
    }
    const kivbench::Spread b = kivbench::spreadOf(busy);
    printf(
        "slice window (kit model)  longest stall %s load %.1f\n  in GUI-thread CPU time %s\n  busy after the "
        "first %8.2f ms [%.2f-%.2f]\n",
        kivbench::refreshVerdict(stall, kGoalMs).c_str(), kivbench::loadNow().one,
        kivbench::refreshVerdict(stallCpu, kGoalMs).c_str(), b.median, b.low, b.high);
    kivClockReset();
    return 0;
}
