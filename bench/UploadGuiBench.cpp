// The GUI during a large project upload: a project of 100,000 small files is
// uploaded to the project farm (the sample account, its project store and the
// file server in this process, on loopback TLS) by the upload task, as the
// upload manager runs it for a job approved for a new sync profile, while the
// job queue window is open, its jobs polled from the same farm. A 1 ms probe
// timer on the GUI thread measures how long the event loop could not answer,
// on the wall clock and in the GUI thread's own CPU time (on a loaded machine
// the first also holds the waits for a processor). Printed: the longest gap
// beside the goal (no gap over 50 ms), the gaps over 50 ms with what the GUI
// thread did in them (the window's refreshes are counted), and the upload's
// time and outcome. The clock runs at its own pace: the window refreshes and
// the poller polls every 5 s as in the application.
//
//   UploadGuiBench [--files=100000] [--jobs=1000]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BenchPairs.h"
#include "GuiProbe.h"
#include "CTableViewModel.h"
#include "KivraneFileList.h"
#include "ProjectFarm.h"
#include "api/cloudApiSession.h"
#include "api/cloudApiUploadManager.h"
#include "session/appSessionState.h"
#include "cloudApiNet.h"
#include "cloudApiUtil.h"
#include "cloudApiOpClient.h"
#include "uiMetaTypes.h"
#include "views/DialogJobQueue.h"

namespace {

const double kGoalMs = 50;
using D = kivtest::SampleFarmData;

// Small files of mixed content, 200 B to 3 KB, in 97 folders.
void writeProject(const std::string &root, uint32_t files) {
    for (uint32_t i = 0; i < files; ++i) {
        char name[64];
        snprintf(name, sizeof name, "/shot_%03u/frame.%06u.exr", i % 97, i);
        std::string bytes(200 + (i * 37) % 3000, char('a' + i % 26));
        uint32_t x = i * 2654435761u + 1;
        for (size_t k = 0; k < bytes.size(); k += 3) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            bytes[k] = char(x);
        }
        kivtest::writeFile(root + name, bytes);
    }
}

// Times every event the GUI thread handles at the top level, in the thread's
// CPU time, and keeps those over a quarter of the goal: which object took it
// and of what kind, to tell what filled a long gap.
class TimedApplication : public QApplication {
  public:
    using QApplication::QApplication;
    struct Long {
        double at, cpuMs;
        const char *receiver; // the class name, static
        int type;
    };
    std::vector<Long> longEvents;
    QElapsedTimer clock;
    bool notify(QObject *receiver, QEvent *event) override {
        if (depth_ > 0 || !clock.isValid()) {
            ++depth_;
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        const int type = int(event->type()); // the event may be gone once handled
        const char *name = receiver->metaObject()->className();
        const double cpu = kivbench::threadCpuMs();
        ++depth_;
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        const double spent = kivbench::threadCpuMs() - cpu;
        if (spent > kGoalMs / 4) longEvents.push_back(Long{clock.nsecsElapsed() / 1e6, spent, name, type});
        return handled;
    }

  private:
    int depth_ = 0;
};

// A gap of the event loop over the goal: when it ended (ms since the start),
// its length on the wall clock and in GUI-thread CPU time, and the window's
// refreshes applied up to then.
struct Gap {
    double at, wallMs, cpuMs;
    int refreshes;
};

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication application(argc, argv);
    uiRegisterMetaTypes();
    uint32_t files = 100000, jobs = 1000;
    if (const char *value = kivbench::argValue(argc, argv, "--files="))
        files = uint32_t(std::max(10, atoi(value)));
    if (const char *value = kivbench::argValue(argc, argv, "--jobs="))
        jobs = uint32_t(std::max(1, atoi(value)));
    const std::string scratch = kivbench::makeScratch("upload-gui-bench");
    if (scratch.empty()) return 1;
    const std::string project = scratch + "/project";
    printf("project upload beside the job queue window: %u files, %u jobs in the window\n%s\n", files, jobs,
           kivbench::loadText().c_str());
    fflush(stdout);
    QElapsedTimer writing;
    writing.start();
    writeProject(project, files);
    printf("project written in %.1f s\n", writing.elapsed() / 1e3);
    fflush(stdout);

    int status = 1;
    {
        kivtest::ProjectFarm f;
        krvCloudInstallPathSet(ZRP_FOLDER); // the packing tool of this build
        const uint16_t port = f.server.port();
        for (uint32_t i = 0; i < jobs; ++i)
            f.farm.jobs().putJob("QID-" + std::to_string(i), D::zrp, 9, 10, 0x1);
        KIV_SSL *login = krvCloudConnect("127.0.0.1", port, 0);
        if (!login) {
            fprintf(stderr, "no connection to the farm\n");
        } else {
            krvCloudJobQueueStart(login, D::cid, D::zrp, D::lease);
            SessionValues session;
            session.cid = QString::fromLatin1(D::cid);
            session.zrp = QString::fromLatin1(D::zrp);
            session.lid = QString::fromLatin1(D::lease);
            session.username = QString::fromLatin1(D::user);
            session.farmHost = QStringLiteral("127.0.0.1");
            session.farmPort = port;
            setSessionState(session);

            DialogJobQueue window;
            window.show();
            int refreshes = 0;
            QObject::connect(window.model(), &CTableViewModel::UpdateCompletePatentSignal,
                             [&] { ++refreshes; });
            // The window's first fill before the upload starts, so that the run sees the
            // upload beside a full window.
            QElapsedTimer settle;
            settle.start();
            QTimer wake; // the waits below block until an event comes
            wake.start(20);
            while (window.model()->rowCount() < int(jobs) && settle.elapsed() < 60000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            printf("window filled with %d jobs after %.1f s\n", window.model()->rowCount(),
                   settle.elapsed() / 1e3);
            fflush(stdout);

            KIV_CONTAINER *operation = krvCloudOpCreate("127.0.0.1", port);
            KIV_CONTAINER *entry = kivtest::projectUploadEntry(
                port, "QID-UPLOAD", project,
                operation ? kivtest::textOf(operation, KRV_CLOUD_OPERATION_ID) : "", 0,
                KRV_UPLOAD_FLAG_SYNC_CREATE | KRV_UPLOAD_FLAG_SYNC_UPDATE);
            kivContainerSetString(entry, KRV_UPLOAD_ENTRY_SYNC_SOURCE, "SYNC-1"); // the store's first profile
            kivContainerSetString(entry, KRV_UPLOAD_ENTRY_SYNC_NAME, project.c_str());
            const size_t registeredBefore = f.server.registered().size();

            kivbench::Probe probe;
            std::vector<Gap> gaps;
            QElapsedTimer clock;
            QObject::connect(&probe.timer, &QTimer::timeout, [&] {
                // The probe's own handler ran first: a gap it just closed is the last one.
                const double wall = probe.lastWallMs, cpu = probe.lastCpuMs;
                if (wall > kGoalMs) gaps.push_back(Gap{clock.nsecsElapsed() / 1e6, wall, cpu, refreshes});
            });
            std::atomic<bool> done{false};
            const double cpuStart = kivbench::threadCpuMs();
            clock.start();
            application.clock.start();
            probe.start();
            std::thread upload([&] {
                krvCloudUploadTask(entry); // takes the entry
                done = true;
            });
            while (!done)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const double longest = probe.stop();
            const double seconds = clock.nsecsElapsed() / 1e9;
            upload.join();
            const int refreshesDuring = refreshes;
            const std::vector<std::string> notices = kivtest::drainNotices();
            const bool sent = f.server.registered().size() > registeredBefore && !notices.empty() &&
                              notices.back() == "Upload completed successfully. Adding to render queue";
            printf("upload of %u files: %s in %.1f s; GUI-thread CPU %.0f ms; %d window refreshes applied\n",
                   files, sent ? "sent" : "FAILED", seconds, kivbench::threadCpuMs() - cpuStart,
                   refreshesDuring);
            printf("longest gap of the event loop %.2f ms, in GUI-thread CPU %.2f ms (goal: no gap over %.0f "
                   "ms: "
                   "%s) load %.1f\n",
                   longest, probe.longestCpuMs, kGoalMs, longest <= kGoalMs ? "met" : "MISSED",
                   kivbench::loadNow().one);
            printf("gaps over %.0f ms: %zu\n", kGoalMs, gaps.size());
            for (const Gap &gap : gaps)
                printf("  at %8.0f ms: %7.2f ms, of it %7.2f ms of GUI-thread CPU (%s), %d refreshes applied "
                       "so far\n",
                       gap.at, gap.wallMs, gap.cpuMs,
                       gap.cpuMs > kGoalMs / 2 ? "the GUI thread's own work" : "waiting for a processor",
                       gap.refreshes);
            printf("events that took the GUI thread over %.1f ms of CPU: %zu\n", kGoalMs / 4,
                   application.longEvents.size());
            for (const TimedApplication::Long &event : application.longEvents)
                printf("  at %8.0f ms: %7.2f ms, event type %d to a %s\n", event.at, event.cpuMs, event.type,
                       event.receiver);
            fflush(stdout);
            status = sent ? 0 : 1;
            krvCloudDisconnect(login);
        }
    }
    kivFileTreeDelete(scratch.c_str(), 1, 1, 0);
    return status;
}
