// The plug-in requests as a plug-in meets them: the real main window logged in
// to the sample farm, a TCP client on the window's plug-in port.
#include "plugins/pluginRequestHandlers.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QStatusBar>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../JobRoadFixture.h"
#include "PluginTestClient.h"
#include "shell/appTransfer.h"
#include "views/DialogJobQueue.h"

namespace {

class PluginRequests : public kivtest::JobRoadTest {
  protected:
    // Ends the window and its session as a quit would, so the next login is a restart.
    void restart() {
        client_.reset();
        window_.reset();
        if (farmConnection) krvCloudLoginConnectionClose(farmConnection);
        farmConnection = nullptr;
        setSessionState(SessionValues());
    }
    // Logs in and connects a plug-in; false when either failed.
    bool logInAndConnect() {
        if (!logInWithOneLease()) return false;
        return connectPlugin();
    }
    bool connectPlugin() {
        if (!window_->pluginRequestServer()) return false;
        client_ = std::make_unique<kivtest::PluginTestClient>(window_->pluginRequestServer()->port());
        return client_->connected();
    }
    QJsonObject ask(const QJsonObject &request) { return client_->ask(request); }
    QString openSession(const char *application) {
        return ask({{"request", 1}, {"template", application}}).value("sessionId").toString();
    }
    // Polls with request 3 until the session's events hold every text (at
    // most 60 s); the texts of the events received.
    QStringList pollUntil(const QString &sessionId, const QStringList &texts) {
        QStringList seen;
        // The caller checks the texts seen.
        (void)QTest::qWaitFor(
            [&] {
                const QJsonObject reply = ask({{"request", 3}, {"sessionId", sessionId}});
                for (const QJsonValue &event : reply.value("events").toArray())
                    seen << event.toObject().value("message").toString();
                for (const QString &text : texts)
                    if (!seen.contains(text)) return false;
                return true;
            },
            60000);
        return seen;
    }

    std::unique_ptr<kivtest::PluginTestClient> client_;
};

TEST_F(PluginRequests, EveryRequestBeforeTheLoginAnswers65) {
    makeWindow();
    ASSERT_TRUE(connectPlugin());
    for (int number : {0, 1, 2, 3, 4, 5, 7, 9, 22, 23}) {
        SCOPED_TRACE(number);
        const QJsonObject reply =
            ask({{"request", number}, {"template", "Autodesk Maya"}, {"sessionId", "1"}});
        EXPECT_EQ(reply.value("statusId").toInt(), 65);
        EXPECT_EQ(reply.value("status").toString(), "KRV_CLOUD_STATUS_USER_NOT_LOGGED_IN");
    }
}

TEST_F(PluginRequests, OpeningASessionGivesItsIdFoldersAndLinuxPaths) {
    ASSERT_TRUE(logInAndConnect());
    const QJsonObject reply = ask({{"request", 1}, {"template", "Autodesk Maya"}});
    EXPECT_EQ(reply.value("statusId").toInt(), 1);
    bool number = false;
    reply.value("sessionId").toString().toUInt(&number);
    EXPECT_TRUE(number) << reply.value("sessionId").toString().toStdString();
    EXPECT_EQ(reply.value("tmpFolderPath").toString(), QDir::fromNativeSeparators(tempFolder));
    EXPECT_FALSE(reply.value("tmpFolderPath").toString().contains('\\'));
    EXPECT_EQ(reply.value("logoPath").toString(), logoPathHalf);
    EXPECT_EQ(reply.value("osType").toString(), "linux");
    EXPECT_TRUE(
        window_->statusBar()->currentMessage().contains("Opened Vantorel connection for 'Autodesk Maya'."));
    EXPECT_EQ(openPluginApps.value(1), "Autodesk Maya");
}

TEST_F(PluginRequests, ApplicationNamesThatMayOpenASession) {
    ASSERT_TRUE(logInAndConnect());
    const struct {
        const char *name;
        int status;
    } cases[] = {{"houdini", 1}, {"HOUDINI", 1}, {"Generic", 73}, {"Katana", 73}, {"No Such App", 73}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject reply = ask({{"request", 1}, {"template", c.name}});
        EXPECT_EQ(reply.value("statusId").toInt(), c.status);
        EXPECT_EQ(reply.contains("sessionId"), c.status == 1);
    }
}

TEST_F(PluginRequests, SettingsSchemasAndUnknownRequests) {
    ASSERT_TRUE(logInAndConnect());
    const QString id = openSession("Autodesk Maya");
    const QJsonObject settings = ask({{"request", 4}, {"sessionId", id}});
    EXPECT_EQ(settings.value("statusId").toInt(), 1);
    EXPECT_EQ(settings.value("cid").toString(), kivtest::SampleFarmData::cid);
    EXPECT_EQ(settings.value("zrp").toString(), kivtest::SampleFarmData::zrp);
    EXPECT_EQ(settings.value("lid").toString(), kivtest::SampleFarmData::lease);
    EXPECT_EQ(settings.value("username").toString(), kivtest::SampleFarmData::user);
    EXPECT_EQ(settings.value("cloudVersion").toString(), "5.02");

    const QJsonObject options = ask({{"request", 5}, {"sessionId", id}, {"schemaId", 1}});
    EXPECT_TRUE(options.value("schema").toObject().contains("generalOptions"));
    const QJsonObject job = ask({{"request", 5}, {"sessionId", id}, {"schemaId", 2}});
    EXPECT_FALSE(job.value("schema").toObject().value("template").toArray().isEmpty());
    EXPECT_TRUE(
        ask({{"request", 5}, {"sessionId", id}, {"schemaId", 9}}).value("schema").toObject().isEmpty());

    EXPECT_EQ(ask({{"request", 9}, {"sessionId", id}}).value("statusId").toInt(), 123);
    EXPECT_EQ(ask({{"request", 9}, {"sessionId", "4711"}}).value("statusId").toInt(), 71);
    EXPECT_EQ(ask({{"request", 22}, {"sessionId", id}}).value("statusId").toInt(), 1);
}

TEST_F(PluginRequests, Request6ShowsTheJobQueueWindow) {
    ASSERT_TRUE(logInAndConnect());
    const QString id = openSession("Autodesk Maya");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->jobQueueWindow() != nullptr; }, 30000));
    DialogJobQueue *queue = window_->jobQueueWindow();
    EXPECT_FALSE(queue->isVisible());
    EXPECT_EQ(ask({{"request", 6}, {"sessionId", id}}).value("statusId").toInt(), 1);
    EXPECT_TRUE(queue->isVisible());
    EXPECT_TRUE(queue->findChild<QLabel *>(QStringLiteral("labelTitle"))
                    ->text()
                    .contains(QStringLiteral("Job Queue")));
    // Not the Unreal Engine look: that needs Unreal Engine as the only plug-in session.
    EXPECT_TRUE(queue->findChild<QLabel *>(QStringLiteral("labelTemplateLogo"))->isHidden());
}

// Request 23 shows the transfer window with the host look of the session's
// application: Unreal Engine's dark one while it is the only plug-in.
TEST_F(PluginRequests, Request23ShowsTheTransferWindowInTheHostLook) {
    const QMap<TEMPLATE_ID, QString> before = openPluginApps;
    openPluginApps.clear();
    ASSERT_TRUE(logInAndConnect());
    const QString id = openSession("UnrealEngine");
    EXPECT_EQ(ask({{"request", 23}, {"sessionId", id}}).value("statusId").toInt(), 1);
    DialogTransfer *transfers = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<DialogTransfer *>(widget)) transfers = found;
    ASSERT_NE(transfers, nullptr);
    EXPECT_TRUE(transfers->isVisible());
    EXPECT_EQ(transfers->styleSheet(), "background-color:rgb(36,36,36);");
    openPluginApps = before;
}

TEST_F(PluginRequests, TemplateId8AsksForOneCompactLine) {
    ASSERT_TRUE(logInAndConnect());
    const QString id = openSession("Autodesk Maya");
    const int before = client_->received().size();
    client_->send(QJsonDocument(QJsonObject{{"request", 25}, {"sessionId", id}, {"templateId", 8}}).toJson());
    ASSERT_EQ(client_->replies(2).size(), 2);
    const QByteArray compact = client_->received().mid(before);
    EXPECT_FALSE(compact.contains('\n'));
    EXPECT_FALSE(compact.contains("\": ")) << compact.toStdString();
    client_->send(QJsonDocument(QJsonObject{{"request", 25}, {"sessionId", id}}).toJson());
    ASSERT_EQ(client_->replies(3).size(), 3);
    EXPECT_GT(client_->received().mid(before + compact.size()).count('\n'), 2);
}

// A closed id answers 71, also after a restart; a saved one opens again after
// it, with the notice; a newer session of the same application replaces it.
TEST_F(PluginRequests, SessionsAcrossARestart) {
    ASSERT_TRUE(logInAndConnect());
    const QString closed = openSession("Blender");
    const QString older = openSession("Autodesk Maya");
    const QString kept = openSession("Autodesk Maya");
    EXPECT_EQ(ask({{"request", 2}, {"sessionId", closed}}).value("statusId").toInt(), 1);
    EXPECT_EQ(ask({{"request", 4}, {"sessionId", closed}}).value("statusId").toInt(), 71);

    restart();
    ASSERT_TRUE(logInAndConnect());
    EXPECT_EQ(ask({{"request", 4}, {"sessionId", closed}}).value("statusId").toInt(), 71);
    EXPECT_EQ(ask({{"request", 4}, {"sessionId", older}}).value("statusId").toInt(), 71);
    const QJsonObject reply = ask({{"request", 4}, {"sessionId", kept}});
    EXPECT_EQ(reply.value("statusId").toInt(), 1);
    EXPECT_EQ(reply.value("cid").toString(), kivtest::SampleFarmData::cid);
    EXPECT_TRUE(window_->statusBar()->currentMessage().contains("Successfully re-established session id !!"));

    // Request 1 with a saved id: its own members only.
    restart();
    ASSERT_TRUE(logInAndConnect());
    const QJsonObject again = ask({{"request", 1}, {"template", "Autodesk Maya"}, {"sessionId", kept}});
    EXPECT_EQ(again.value("statusId").toInt(), 1);
    EXPECT_EQ(again.value("sessionId").toString(), kept);
    EXPECT_FALSE(again.contains("osType"));
    EXPECT_FALSE(again.contains("tmpFolderPath"));

    // A plug-in of another application naming the saved id takes it up as
    // well, with its own members only.
    restart();
    ASSERT_TRUE(logInAndConnect());
    const QJsonObject other = ask({{"request", 1}, {"template", "Blender"}, {"sessionId", kept}});
    EXPECT_EQ(other.value("statusId").toInt(), 1);
    EXPECT_EQ(other.value("sessionId").toString(), kept);
    EXPECT_FALSE(other.contains("osType"));
    EXPECT_FALSE(other.contains("tmpFolderPath"));
    EXPECT_EQ(ask({{"request", 4}, {"sessionId", kept}}).value("statusId").toInt(), 1);
}

TEST_F(PluginRequests, AFailingJobCheckGivesItsStatusAndMissingOptions) {
    ASSERT_TRUE(logInAndConnect());
    acceptMayaJobs();
    const QString id = openSession("Autodesk Maya");
    QJsonObject job = mayaJob(id, "J1");
    job.remove("imagePrefix");
    job.remove("appProfile");
    const QJsonObject reply = ask(job);
    EXPECT_EQ(reply.value("statusId").toInt(), 124);
    EXPECT_EQ(reply.keys(), (QStringList{"missingOptions", "status", "statusId"}));
    EXPECT_FALSE(reply.value("missingOptions").toArray().isEmpty());
    job = mayaJob(id, "J2");
    job.insert("sceneFile", project_ + "/scenes/none.mb");
    const QJsonObject noScene = ask(job);
    EXPECT_EQ(noScene.value("statusId").toInt(), 115);
    EXPECT_EQ(noScene.keys(), (QStringList{"status", "statusId"}));
    EXPECT_TRUE(submitThread() && !submitThread()->isRunning());
    const QString event = "Error preparing job 'J1'. status='KRV_CLOUD_STATUS_MISSING_JSON_OPTION'";
    EXPECT_TRUE(pollUntil(id, {event}).contains(event));
}

// The failed check reaches the user and the plug-ins as an event of the job.
TEST_F(PluginRequests, AFailingJobCheckPostsTheJobPreparationEvent) {
    ASSERT_TRUE(logInWithOneLease());
    acceptMayaJobs();
    QStringList events;
    PluginRequestHooks hooks;
    hooks.postEvent = [&](const QString &qid, const QString &jobId, int category, int level,
                          const QString &subject, const QString &message) {
        events << QStringLiteral("%1|%2|%3|%4|%5|%6")
                      .arg(qid, jobId)
                      .arg(category)
                      .arg(level)
                      .arg(subject, message);
    };
    int submitted = 0;
    hooks.submitJob = [&](const QJsonObject &, TEMPLATE_ID) { ++submitted; };
    PluginRequestHandlers handlers(hooks);
    const QJsonObject open({{"request", 1}, {"template", "Autodesk Maya"}});
    const QString id = handlers.serve(&open).value("sessionId").toString();
    QJsonObject job = mayaJob(id, "J1");
    job.remove("imagePrefix");
    EXPECT_EQ(handlers.serve(&job).value("statusId").toInt(), 124);
    job = mayaJob(id, "J2");
    EXPECT_EQ(handlers.serve(&job).value("statusId").toInt(), 1);
    EXPECT_EQ(events, QStringList{"|J1|3|3|Job Preparation|Error preparing job 'J1'. "
                                  "status='KRV_CLOUD_STATUS_MISSING_JSON_OPTION'"});
    EXPECT_EQ(submitted, 1);
}

// The render layers as the farm receives them: with "render_separate" on,
// one job per chosen layer, its job id "<job id>_<layer>" with blanks as
// "_", its own queue id and only its layer to render; with it off, or with
// none chosen, the request as one job. The request is reported once, with
// its job id and the last job's status.
TEST_F(PluginRequests, MayaRenderLayersGoAsTheSeparateOptionSays) {
    struct Case {
        const char *jobId;
        int separate;
        const char *chosen; // "current_value" of beauty, main layer, shadow
        std::vector<std::pair<std::string, std::string>> farm; // job id, render layers
    };
    const Case cases[] = {
        {"S2", 1, "110", {{"S2_beauty", "beauty"}, {"S2_main_layer", "main layer"}}},
        {"S1", 1, "001", {{"S1_shadow", "shadow"}}},
        {"O2", 0, "110", {{"O2", "beauty,main layer"}}},
        {"N0", 1, "000", {{"N0", ""}}},
    };
    ASSERT_TRUE(logInAndConnect());
    acceptMayaJobs();
    const QString id = openSession("Autodesk Maya");
    recordSubmissions();
    size_t seenJobs = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.jobId);
        QJsonObject layers;
        const char *names[] = {"beauty", "main layer", "shadow"};
        for (int i = 0; i < 3; ++i)
            layers.insert(names[i],
                          QJsonObject{{"nice_name", names[i]}, {"current_value", c.chosen[i] - '0'}});
        QJsonObject job = mayaJob(id, c.jobId);
        job.insert("scannerJson",
                   QJsonObject{{"web_ui_render_layer",
                                QJsonObject{{"render_separate", QJsonObject{{"current_value", c.separate}}},
                                            {"render_layers", layers}}}});
        const size_t reportedBefore = reported_.size();
        EXPECT_EQ(ask(job).value("statusId").toInt(), 1);
        ASSERT_TRUE(reportedCount(reportedBefore + 1));
        ASSERT_EQ(reported_.size(), reportedBefore + 1);
        EXPECT_EQ(reported_.back(), std::make_pair(QString(c.jobId), 1));
        const auto jobs = farmJobs();
        ASSERT_EQ(jobs.size(), seenJobs + c.farm.size());
        std::vector<std::pair<std::string, std::string>> farm;
        for (size_t i = seenJobs; i < jobs.size(); ++i) {
            farm.emplace_back(jobs[i].jobId, jobs[i].renderLayers);
            EXPECT_FALSE(jobs[i].qid.empty());
            if (i > seenJobs) {
                EXPECT_NE(jobs[i].qid, jobs[i - 1].qid);
            }
        }
        EXPECT_EQ(farm, c.farm);
        seenJobs = jobs.size();
    }
    const QStringList texts = {"Job 'S2' submitted successfully.", "Job 'S1' submitted successfully."};
    const QStringList seen = pollUntil(id, texts);
    for (const QString &text : texts)
        EXPECT_EQ(seen.count(text), 1) << text.toStdString();
}

// What the farm receives of a Maya job's paths and values: a scene inside
// the project keeps its full path, one given below it gets its "/"; folders
// with an apostrophe go with U+2019 in its place while the disk keeps the
// user's names; a wrapped value's closing backslash is doubled.
TEST_F(PluginRequests, TheFarmReceivesTheScenePathFoldersAndValuesAsTheUserSetThem) {
    const std::string curly = "\xE2\x80\x99";
    const std::string root = work_.path();
    kivtest::writeFile(work_.file("Bob's proj/scenes/a.mb"), "scene");
    QDir().mkpath(QString::fromStdString(work_.file("Bob's out")));
    struct Case {
        const char *jobId;
        std::string project, scene, output, camera;     // as the plug-in sends them
        std::string farmProject, farmScene, farmOutput; // as the farm receives them
        std::string commandPiece;
    };
    const Case cases[] = {
        {"INSIDE", root + "/proj", root + "/proj/scenes/a.mb", root + "/out", "persp", root + "/proj",
         root + "/proj/scenes/a.mb", root + "/out", "--cameraName persp"},
        {"BELOW", root + "/proj", "scenes/a.mb", root + "/out", "persp", root + "/proj", "/scenes/a.mb",
         root + "/out", "--sceneFile \"$KRV(WIP_PROJECT_DIR)/scenes/a.mb\""},
        {"APOS", root + "/Bob's proj", root + "/Bob's proj/scenes/a.mb", root + "/Bob's out", "persp",
         root + "/Bob" + curly + "s proj", root + "/Bob" + curly + "s proj/scenes/a.mb",
         root + "/Bob" + curly + "s out", "--cameraName persp"},
        {"SLASH", root + "/proj", "/scenes/a.mb", root + "/out", "C:\\cam a\\", root + "/proj",
         "/scenes/a.mb", root + "/out", "--cameraName \"C:\\cam a\\\\\""},
    };
    ASSERT_TRUE(logInAndConnect());
    acceptMayaJobs();
    const QString id = openSession("Autodesk Maya");
    recordSubmissions();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.jobId);
        QJsonObject job = mayaJob(id, c.jobId);
        job.insert("projectFolder", QString::fromStdString(c.project));
        job.insert("sceneFile", QString::fromStdString(c.scene));
        job.insert("outputFolder", QString::fromStdString(c.output));
        job.insert("cameraName", QString::fromStdString(c.camera));
        const size_t before = reported_.size();
        EXPECT_EQ(ask(job).value("statusId").toInt(), 1);
        ASSERT_TRUE(reportedCount(before + 1));
        EXPECT_EQ(reported_.back(), std::make_pair(QString(c.jobId), 1));
        const auto jobs = farmJobs();
        ASSERT_FALSE(jobs.empty());
        const kivtest::FarmJob &farm = jobs.back();
        EXPECT_EQ(farm.jobId, c.jobId);
        EXPECT_EQ(farm.project, c.farmProject);
        EXPECT_EQ(farm.scene, c.farmScene);
        EXPECT_EQ(farm.outputDir, c.farmOutput);
        EXPECT_NE((farm.renderCommand + " ").find(" " + c.commandPiece + " "), std::string::npos)
            << farm.renderCommand;
    }
    EXPECT_FALSE(kivtest::exists(work_.file("Bob" + curly + "s out")));
}

// Requests that come faster than the farm answers are queued, none dropped.
TEST_F(PluginRequests, ThreeQuickJobsGiveThreeJobs) {
    ASSERT_TRUE(logInAndConnect());
    acceptMayaJobs();
    const QString id = openSession("Autodesk Maya");
    recordSubmissions();
    QByteArray three;
    for (const char *jobId : {"Q1", "Q2", "Q3"})
        three += QJsonDocument(mayaJob(id, jobId)).toJson(QJsonDocument::Compact);
    client_->send(three);
    const QList<QJsonObject> replies = client_->replies(4);
    ASSERT_EQ(replies.size(), 4); // the session's reply and the three jobs'
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(replies[i].value("statusId").toInt(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reported_.size() == 3; }, 60000));
    const auto jobs = farmJobs();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].jobId, "Q1");
    EXPECT_EQ(jobs[2].jobId, "Q3");
}

// A Maya job with external assets: the installation's mayapy gathers the
// project into the temp folder, and the job carries the sync list of what it
// gathered, the script's output and the mark to remove the copy.
TEST_F(PluginRequests, ExternalAssetsGoThroughMayapyAndTheJobCarriesItsSyncList) {
    const std::string wood = work_.file("textures/wood.png"); // outside the project
    kivtest::writeFile(wood, "png");
    writeCollectionScript("maya");
    const QString maya = standInApplication("maya", "bin/mayapy", R"(tmp="$2"
mkdir -p "$tmp/renderfarm" "$tmp/scenes" "$tmp/textures" || exit 1
cp "$3$4" "$tmp$4" && cp ')" + wood + R"(' "$tmp/textures/" || exit 1
printf '["%s", "%s"]' "$tmp$4" "$tmp/textures/wood.png" > "$tmp/renderfarm/maya_file_list.json"
echo "gathered 2 files"
)");
    ASSERT_TRUE(logInAndConnect());
    acceptMayaJobs();
    const QString id = openSession("Autodesk Maya");
    recordSubmissions();
    QJsonObject job = mayaJob(id, "EXT");
    job.insert("sceneFile", "scenes/a.mb"); // below the project: the script gets "/scenes/a.mb"
    job.insert("numExternalAssets", 1);
    job.insert("mayaInstallationFolder", maya);
    EXPECT_EQ(ask(job).value("statusId").toInt(), 1);
    ASSERT_TRUE(reportedCount(1));
    EXPECT_EQ(reported_[0], std::make_pair(QString("EXT"), 1));
    const auto jobs = farmJobs();
    ASSERT_EQ(jobs.size(), 1u);
    const std::string copy = QDir::cleanPath(QString::fromStdString(jobs[0].project)).toStdString();
    EXPECT_EQ(QFileInfo(QString::fromStdString(copy)).path(), QDir::cleanPath(tempFolder));
    EXPECT_EQ(jobs[0].syncList,
              copy + "/scenes/a.mb, /scenes/\n" + copy + "/textures/wood.png, /textures/\n");
    EXPECT_EQ(jobs[0].scene, "/scenes/a.mb");
    EXPECT_EQ(jobs[0].modifierLog, "gathered 2 files\n");
    EXPECT_TRUE(jobs[0].removeProject);
    EXPECT_FALSE(kivtest::exists(copy + "/renderfarm/maya_file_list.json")); // used and removed
}

// A collection whose program is not there: the job goes to the farm as it
// came, with its own project folder.
TEST_F(PluginRequests, AJobWhoseCollectionProgramIsMissingGoesOnUncollected) {
    writeCollectionScript("maya");
    ASSERT_TRUE(logInAndConnect());
    acceptMayaJobs();
    const QString id = openSession("Autodesk Maya");
    QJsonObject job = mayaJob(id, "NOPY");
    job.insert("numExternalAssets", 1);
    job.insert("mayaInstallationFolder", QString::fromStdString(work_.file("no-maya")));
    EXPECT_EQ(ask(job).value("statusId").toInt(), 1);
    const QString event = "Job 'NOPY' submitted successfully.";
    EXPECT_TRUE(pollUntil(id, {event}).contains(event));
    const auto jobs = farmJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].project, job.value("projectFolder").toString().toStdString());
    EXPECT_FALSE(jobs[0].removeProject);
}

// Request 4 is answered while the worker is busy with a job whose asset list
// names 100,000 files: held in the collection (the stand-in waits on a FIFO
// after writing the list), then building and submitting it.
TEST_F(PluginRequests, Request4IsAnsweredWhileAJobWithA100000LineAssetListIsBuilt) {
    const std::string gate = work_.file("gate"), ready = work_.file("ready");
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    writeCollectionScript("maya");
    const QString maya = standInApplication("maya", "bin/mayapy", R"(tmp="$2"
mkdir -p "$tmp/renderfarm" "$tmp/assets" || exit 1
for i in 0 1 2 3; do echo $i > "$tmp/assets/f$i.png"; done
awk -v d="$tmp/assets" 'BEGIN { printf "["; for (i = 0; i < 100000; i++) printf "%s\"%s/f%d.png\"", (i ? "," : ""), d, i % 4; print "]" }' > "$tmp/renderfarm/maya_file_list.json"
: > ')" + ready + R"('
read go < ')" + gate + R"('
echo gathered
)");
    ASSERT_TRUE(logInAndConnect());
    acceptMayaJobs();
    const QString id = openSession("Autodesk Maya");
    recordSubmissions();
    QJsonObject job = mayaJob(id, "BIG");
    job.insert("numExternalAssets", 100000);
    job.insert("mayaInstallationFolder", maya);
    EXPECT_EQ(ask(job).value("statusId").toInt(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return kivtest::exists(ready); }, 60000));
    const QJsonObject held = ask({{"request", 4}, {"sessionId", id}});
    EXPECT_EQ(held.value("statusId").toInt(), 1);
    EXPECT_EQ(held.value("cid").toString(), kivtest::SampleFarmData::cid);
    EXPECT_TRUE(reported_.empty());

    const int fd = open(gate.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "go\n", 3), 3);
    close(fd);
    EXPECT_EQ(ask({{"request", 4}, {"sessionId", id}}).value("statusId").toInt(), 1);
    ASSERT_TRUE(reportedCount(1, 120000)); // 10 MB of sync list built, sent and logged by the farm
    EXPECT_EQ(reported_[0], std::make_pair(QString("BIG"), 1));
    const auto jobs = farmJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(std::count(jobs[0].syncList.begin(), jobs[0].syncList.end(), '\n'), 100000);
}

// A web page's POST to localhost carrying a valid job request submits nothing.
TEST_F(PluginRequests, AnHttpPostCarryingAJobSubmitsNothing) {
    ASSERT_TRUE(logInAndConnect());
    acceptMayaJobs();
    const QString id = openSession("Autodesk Maya");
    const QByteArray body = QJsonDocument(mayaJob(id, "WEB")).toJson(QJsonDocument::Compact);
    client_->send("POST / HTTP/1.1\r\nHost: 127.0.0.1:17378\r\nContent-Type: text/plain\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    EXPECT_TRUE(client_->waitClosed());
    const QList<QJsonObject> replies = client_->replies(2);
    ASSERT_EQ(replies.size(), 2);
    EXPECT_EQ(replies[1].value("statusId").toInt(), 71);
    EXPECT_TRUE(submitThread() && !submitThread()->isRunning());
    EXPECT_TRUE(farmJobs().empty());
}

} // namespace

// The event poll of request 3 over a pending list.
TEST(PluginEventPoll, EventsOfTheSessionAndWithoutOneLeaveTheList) {
    QMutex lock;
    QList<QJsonObject> pending = {{{"sessionId", "B"}, {"n", 1}}, {{"n", 2}}, {{"sessionId", "A"}, {"n", 3}}};
    QJsonObject reply;
    EXPECT_EQ(pollPluginEvents(pending, lock, reply, "A"), 1u);
    const QJsonArray events = reply.value("events").toArray();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(reply.value("numEvents").toInt(), 2);
    EXPECT_EQ(events[0].toObject().value("n").toInt(), 2);
    EXPECT_EQ(events[0].toObject().value("sessionId").toString(), "A");
    EXPECT_EQ(events[1].toObject().value("n").toInt(), 3);
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].value("sessionId").toString(), "B");

    QJsonObject none;
    EXPECT_EQ(pollPluginEvents(pending, lock, none, "A"), 1u);
    EXPECT_EQ(none.value("numEvents").toInt(), 0);
    EXPECT_TRUE(none.value("events").toArray().isEmpty());
    EXPECT_TRUE(none.contains("events"));

    pending.clear();
    QJsonObject empty;
    EXPECT_EQ(pollPluginEvents(pending, lock, empty, "A"), 129u);
    EXPECT_TRUE(empty.isEmpty());
}
