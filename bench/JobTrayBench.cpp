// Times two of the windows that follow the farm from the side, on an
// offscreen display, in GUI-thread milliseconds:
// - the job tray's `updateJobs` with 1,000 jobs: the first update, which
//   builds every item, then updates with the same jobs (fresh records, as
//   the status poll hands them over), then updates in which every job's
//   progress moves;
// - the server job queue picture with 2,000 queue rows: the first update of
//   the queue status, then redraws of the same record (`drawQueue`, as a
//   move of the minimize button asks for).
// Per update the time in the call and the time until the events it posted
// (layout and repaint) are done, the GUI thread's CPU time over both, and the
// longest stall a 1 ms probe timer saw; the goal is judged on the time with
// the repaint. The clock is held still, so no timer of the windows' own runs.
// --only=tray or --only=queue runs one of the two.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>
#include <utility>
#include <vector>

#include "BenchPairs.h"
#include "GuiProbe.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "PlainRecord.h"
#include "session/appSessionState.h"
#include "uiMetaTypes.h"
#include "views/DialogFarmJobQueue.h"
#include "views/DialogJobQueue.h"
#include "views/DialogJobTray.h"
#include "views/jobQueueCells.h"

namespace {

using kivbench::Probe;
using kivbench::threadCpuMs;
using kivtest::plainRecord;

const double kGoalMs = 50;

// The status poll's copies of `count` jobs; `round` moves their progress.
std::vector<KIV_CONTAINER *> trayJobs(int count, int round) {
    std::vector<KIV_CONTAINER *> jobs;
    for (int i = 0; i < count; ++i) {
        KIV_CONTAINER *job = krvContainerCloudJob();
        const std::string id = "job-" + std::to_string(i);
        kivContainerSetString(job, KRV_CLOUD_JOB_JOB_ID, id.c_str());
        kivContainerSetString(job, KRV_CLOUD_JOB_QID, ("Q" + std::to_string(i)).c_str());
        kivContainerSetString(job, KRV_CLOUD_JOB_USER_OUTPUT_DIR, ("/renders/" + id).c_str());
        kivContainerSet(job, KRV_CLOUD_JOB_TEMPLATE_ID, uint32_t(1 + i % 5));
        kivContainerSet(job, KRV_CLOUD_JOB_STATE, uint32_t(i % 7 ? 9 : 4));
        kivContainerSet(job, KRV_CLOUD_JOB_RENDER_STATE, uint32_t(i % 6));
        kivContainerSet(job, KRV_CLOUD_JOB_PCT_COMPLETE, uint32_t((i + round) % 101));
        kivContainerSet(job, KRV_CLOUD_JOB_TRANSFER_PCT_COMPLETE, uint32_t((i * 3 + round) % 101));
        kivContainerSet(job, KRV_CLOUD_JOB_NUM_SLICES, uint32_t(10 + i % 40));
        jobs.push_back(job);
    }
    return jobs;
}

// The farm's queue status (0x6001D) with `rows` rows over eight shown
// priorities; nine in ten are the client's, a few of them the user's, in
// the other states or left out.
KIV_CONTAINER *queueStatus(int rows) {
    const uint32_t shown = 8;
    KIV_CONTAINER *status = plainRecord({0x10000, 0x10001, 0x10002, 0x60003});
    kivContainerSet(status, 0x10000, (1u << shown) - 1);
    kivContainerSet(status, 0x10001, shown);
    kivContainerSet(status, 0x10002, uint32_t(rows / int(shown) + 1));
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    for (int i = 0; i < rows; ++i) {
        KIV_CONTAINER *row = plainRecord({0x70000, 0x10001, 0x10002, 0x10004, 0x10005});
        const uint32_t flags = i % 10 == 9   ? 0x00
                               : i % 50 == 0 ? 0x22
                                             : 0x02 | (i % 7 == 0 ? 0x04 : 0) | (i % 13 == 0 ? 0x01 : 0) |
                                                   (i % 17 == 0 ? 0x08 : 0) | (i % 19 == 0 ? 0x10 : 0);
        kivContainerSetString(row, 0x70000, ("job-" + std::to_string(i)).c_str());
        kivContainerSet(row, 0x10001, uint32_t(i % int(shown)));
        kivContainerSet(row, 0x10002, uint32_t(rows - i)); // reversed, so the sort has work
        kivContainerSet(row, 0x10004, uint32_t(i % 101));
        kivContainerSet(row, 0x10005, flags);
        kivListAppend(list, row);
    }
    kivContainerBinaryTableSet(status, 0x60003, list);
    kivContainerListDestroy(list, __FILE__, __LINE__);
    return status;
}

struct Timing {
    std::vector<double> call, total, stall, cpu;
};

// Times one update: the call, then the events it posted.
template <typename Update> void timeOnce(Timing &timing, Probe &probe, Update update) {
    probe.start();
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = threadCpuMs();
    update();
    timing.call.push_back(clock.nsecsElapsed() / 1e6);
    QCoreApplication::processEvents(); // layout and repaint
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    timing.total.push_back(clock.nsecsElapsed() / 1e6);
    timing.cpu.push_back(threadCpuMs() - cpuStart);
    timing.stall.push_back(probe.stop());
}

void print(const char *label, const Timing &timing, bool withGoal) {
    const kivbench::Spread c = kivbench::spreadOf(timing.call), t = kivbench::spreadOf(timing.total),
                           s = kivbench::spreadOf(timing.stall), u = kivbench::spreadOf(timing.cpu);
    char goal[64] = "";
    if (withGoal)
        snprintf(goal, sizeof goal, " (goal < %.0f ms: %s)", kGoalMs, t.median < kGoalMs ? "met" : "MISSED");
    printf("%-40s call %8.2f ms [%.2f-%.2f]  with repaint %8.2f ms [%.2f-%.2f]  GUI thread CPU %8.2f ms "
           "[%.2f-%.2f]  longest stall %8.2f ms [%.2f-%.2f]%s load %.1f\n",
           label, c.median, c.low, c.high, t.median, t.low, t.high, u.median, u.low, u.high, s.median, s.low,
           s.high, goal, kivbench::loadNow().one);
    fflush(stdout);
}

void benchTray(int jobs, int updates) {
    DialogJobTray tray;
    tray.show();
    QCoreApplication::processEvents();
    Probe probe;
    Timing first, unchanged, moving;
    // The records are made before the clock starts: the status poll makes them on its own thread.
    auto update = [&](Timing &timing, int round) {
        std::vector<KIV_CONTAINER *> records = trayJobs(jobs, round);
        timeOnce(timing, probe, [&] { tray.updateJobs(std::move(records)); });
    };
    update(first, 0);
    for (int i = 0; i < updates; ++i)
        update(unchanged, 0);
    for (int i = 0; i < updates; ++i)
        update(moving, i + 1);
    char label[64];
    snprintf(label, sizeof label, "tray updateJobs, %d jobs, first", jobs);
    print(label, first, false);
    print("tray updateJobs, unchanged", unchanged, true);
    print("tray updateJobs, every progress moves", moving, false);
}

void benchQueuePicture(int rows, int redraws) {
    jobQueueSlicesDone = 700;
    jobQueueSlicesTotal = 1000;
    DialogFarmJobQueue window;
    window.resize(1280, 720);
    window.show();
    QCoreApplication::processEvents();
    Probe probe;
    Timing first, redraw;
    KIV_CONTAINER *status = queueStatus(rows); // made by the status poll on its own thread
    timeOnce(first, probe, [&] { window.updateStatus(status); });
    for (int i = 0; i < redraws; ++i)
        timeOnce(redraw, probe, [&] { window.drawQueue(); });
    char label[64];
    snprintf(label, sizeof label, "queue picture, %d rows, first update", rows);
    print(label, first, false);
    print("queue picture drawQueue, redraw", redraw, true);
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    uiRegisterMetaTypes();
    int jobs = 1000, rows = 2000, updates = 9;
    if (const char *value = kivbench::argValue(argc, argv, "--jobs=")) jobs = std::max(1, atoi(value));
    if (const char *value = kivbench::argValue(argc, argv, "--rows=")) rows = std::max(1, atoi(value));
    if (const char *value = kivbench::argValue(argc, argv, "--updates=")) updates = std::max(1, atoi(value));
    SessionValues session;
    session.cid = QStringLiteral("CID-BENCH");
    session.username = QStringLiteral("bench");
    setSessionState(session);
    kivClockSetManual(1);
    printf("job tray and queue picture: %d jobs, %d queue rows, %d updates each\n%s\n", jobs, rows, updates,
           kivbench::loadText().c_str());
    const char *only = kivbench::argValue(argc, argv, "--only=");
    if (!only || strcmp(only, "tray") == 0) benchTray(jobs, updates);
    if (!only || strcmp(only, "queue") == 0) benchQueuePicture(rows, updates);
    kivClockReset();
    return 0;
}
