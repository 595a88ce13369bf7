// The road of a plug-in's job as the plug-in request and submit tests meet
// it: the real main window logged in to the sample farm, a project with a
// scene in the test's folder, the session values that let a Maya job pass its
// checks, the jobs the farm received, the submit worker's reports, and the
// applications' stand-in programs for the project collection.
#pragma once

#include <QDir>
#include <QJsonObject>
#include <QObject>
#include <QTest>

#include <string>
#include <utility>
#include <vector>

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KorvalinContainers.h"
#include "MainWindowFixture.h"
#include "SessionFixture.h"
#include "session/appSession.h"
#include "cloudApi.h"
#include "api/cloudApiUploadManager.h"
#include "session/appSessionLists.h"
#include "korvalin.h"
#include "submit/appProjectCollection.h"
#include "submit/appSubmitThread.h"

namespace kivtest {

// A job as the farm received it (250).
struct FarmJob {
    std::string jobId, qid, project, scene, modifierLog, pluginLog;
    std::string renderLayers; // the application part's render layers (Maya)
    std::string outputDir, renderCommand;
    std::string syncList; // the sync upload list, without its closing NUL
    bool removeProject = false;
};

class JobRoadTest : public MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // The jobs' uploads are not what these tests look at: the queue keeps
        // them until the end, where they are dropped.
        krvCloudUploadManagerHold(1);
        project_ = QString::fromStdString(work_.file("proj"));
        writeFile(work_.file("proj/scenes/a.mb"), "scene");
        QDir().mkpath(QString::fromStdString(work_.file("out")));
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        while (void *entry = kivListPop(krvCloudUploadQueue()))
            Record dropped(static_cast<KIV_CONTAINER *>(entry));
        krvCloudUploadManagerHold(0);
        setProjectCollectionSettings(ProjectCollectionSettings());
    }

    // What a Maya job needs of the session to pass its checks, as a status poll would give it.
    void acceptMayaJobs() {
        // The clock runs on, and so do the polls: the farm names the profile in
        // each reply, as a farm does, so no later poll takes it away. Set after
        // the first status reply (which brings the job queue window) and after
        // any reply the farm made before it had the profile.
        farm_.setStatusProfiles("Maya2024:Autodesk Maya");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window_->jobQueueWindow() != nullptr && !window_->statusPollBusy(); }, 30000));
        loadPriorityNames(nullptr, 0); // "PRIORITY 00" to "PRIORITY 24"
        loadList(KRV_CLOUD_LOGIN_POOLS, {pool("cpu", "")});
        SessionValues values = sessionCopy();
        values.appProfiles = "Maya2024:Autodesk Maya";
        values.renderQueuePriorityMask = 1u << 3;
        setSessionState(values);
    }
    QJsonObject mayaJob(const QString &sessionId, const QString &jobId) const {
        return QJsonObject{{"request", 7},
                           {"sessionId", sessionId},
                           {"template", "Autodesk Maya"},
                           {"imagePrefix", "img"},
                           {"appProfile", "Maya2024"},
                           {"sceneName", "shot"},
                           {"jobId", jobId},
                           {"projectFolder", project_},
                           {"sceneFile", project_ + "/scenes/a.mb"},
                           {"startFrame", 1},
                           {"endFrame", 10},
                           {"outputFolder", QString::fromStdString(work_.file("out"))},
                           {"pool", "cpu"},
                           {"renderQueue", "PRIORITY 03"}};
    }
    // The jobs (250) the farm received, in order.
    std::vector<FarmJob> farmJobs() const {
        std::vector<FarmJob> jobs;
        for (const FarmFrame &frame : server_.requests()) {
            if (frame.type != KORVALIN_MSG_TYPE_CLOUD_ADD_JOB) continue;
            Record sent(farmRequestRecord(frame));
            Record job(sent.c ? kivContainerBinaryGetCon(sent.c, KRV_CLOUD_JOB_REQUEST_JOB) : nullptr);
            if (!job.c) continue;
            FarmJob seen;
            seen.jobId = textOf(job.c, KRV_CLOUD_JOB_JOB_ID);
            seen.qid = textOf(job.c, KRV_CLOUD_JOB_QID);
            seen.project = textOf(job.c, KRV_CLOUD_JOB_USER_PROJECT_FOLDER);
            seen.scene = textOf(job.c, KRV_CLOUD_JOB_SCENE_FILE);
            seen.modifierLog = textOf(job.c, KRV_CLOUD_JOB_MODIFIED_LOG);
            seen.pluginLog = textOf(job.c, KRV_CLOUD_JOB_CLIENT_PLUGIN_LOG);
            seen.outputDir = textOf(job.c, KRV_CLOUD_JOB_USER_OUTPUT_DIR);
            seen.renderCommand = textOf(job.c, KRV_CLOUD_JOB_RENDER_COMMAND);
            uint32_t size = 0;
            if (const void *list = kivContainerBinaryGet(job.c, KRV_CLOUD_JOB_SYNC_UPLOAD_LIST, &size))
                seen.syncList.assign(static_cast<const char *>(list),
                                     size && !static_cast<const char *>(list)[size - 1] ? size - 1 : size);
            Record part(kivContainerBinaryGetCon(job.c, KRV_CLOUD_JOB_TEMPLATE_OPTIONS));
            if (part.c) seen.renderLayers = textOf(part.c, 0x70006);
            seen.removeProject =
                kivContainerIsFlagSet2(job.c, KRV_CLOUD_JOB_FLAGS3, KRV_JOB_FLAG3_REMOVE_PROJECT);
            jobs.push_back(std::move(seen));
        }
        return jobs;
    }
    SubmitThread *submitThread() const { return window_->findChild<SubmitThread *>(); }
    // The submit worker's results as the GUI thread receives them: job id and status.
    void recordSubmissions() {
        QObject::connect(
            submitThread(), &SubmitThread::jobSubmitted, &receiver_,
            [this](const QString &, const QString &jobId, uint, int status) {
                reported_.emplace_back(jobId, status);
            },
            Qt::QueuedConnection);
    }
    // Waits (events running, at most `ms` of real time) until `count` results were reported.
    bool reportedCount(size_t count, int ms = 60000) {
        return QTest::qWaitFor([&] { return reported_.size() >= count; }, ms);
    }

    // The installation's collection script of the application ("maya" or
    // "3dsmax"); its content is the stand-in program's business.
    void writeCollectionScript(const char *application) {
        const std::string name = std::string(application) == "maya" ? "maya/maya_project_create.py"
                                                                    : "3dsmax/krv_3dsmax_project_create.py";
        writeFile(home_.file("install/plugins/" + name), "# collection script\n");
    }
    // An application folder whose program (at `program` below it) is a
    // shell script with the body; the folder.
    QString standInApplication(const std::string &folder, const std::string &program,
                               const std::string &body) {
        writeScript(work_.file(folder + "/" + program), body);
        return QString::fromStdString(work_.file(folder));
    }

    QObject receiver_;
    std::vector<std::pair<QString, int>> reported_;
    TempDir work_;
    QString project_;
};

} // namespace kivtest
