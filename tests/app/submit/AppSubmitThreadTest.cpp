// The submit worker's road with project collection: the real main window
// logged in to the sample farm, jobs queued on its worker, stand-in programs
// in a temporary installation folder.
#include "submit/appSubmitThread.h"

#include <QDir>
#include <QJsonDocument>
#include <QStatusBar>
#include <QTimer>

#include "../JobRoadFixture.h"

namespace {

class SubmitRoad : public kivtest::JobRoadTest {
  protected:
    // A Maya job as it leaves the checks: its scene below the project.
    QJsonObject checkedMayaJob(const QString &jobId) const {
        QJsonObject job = mayaJob(QString(), jobId);
        job.insert("sceneFile", "/scenes/a.mb");
        return job;
    }

    // Logged in, a job whose collection runs `mayapy` (a shell script's body)
    // and a plain job queued behind it.
    void enqueueCollectedAndQueued(const std::string &mayapy) {
        writeCollectionScript("maya");
        const QString maya = standInApplication("maya", "bin/mayapy", mayapy);
        ASSERT_TRUE(logInWithOneLease());
        acceptMayaJobs();
        QJsonObject held = checkedMayaJob("HELD");
        held.insert("numExternalAssets", 1);
        held.insert("mayaInstallationFolder", maya);
        submitThread()->enqueue(held, 1);
        submitThread()->enqueue(checkedMayaJob("QUEUED"), 1);
    }
};

// A collection that hangs is ended at the time limit (the clock runs fast
// only while the test waits for that); its job goes on as it came, and the
// job queued behind it follows.
TEST_F(SubmitRoad, AHungCollectionIsEndedAndItsJobGoesOnUncollected) {
    setProjectCollectionSettings(ProjectCollectionSettings{10000});
    const std::string started = work_.file("started");
    writeCollectionScript("maya");
    const QString maya = standInApplication("maya", "bin/mayapy", ": > '" + started + "'\nexec sleep 3000\n");
    ASSERT_TRUE(logInWithOneLease());
    acceptMayaJobs();
    recordSubmissions();
    QJsonObject hung = checkedMayaJob("HUNG");
    hung.insert("numExternalAssets", 1);
    hung.insert("mayaInstallationFolder", maya);
    submitThread()->enqueue(hung, 1);
    submitThread()->enqueue(checkedMayaJob("NEXT"), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return kivtest::exists(started) || !reported_.empty(); }, 20000));
    {
        kivtest::FastClock fast(100); // the 10 clock seconds in about 0.1 s
        ASSERT_TRUE(reportedCount(1));
    }
    EXPECT_EQ(reported_[0], std::make_pair(QString("HUNG"), 1));
    ASSERT_TRUE(reportedCount(2));
    EXPECT_EQ(reported_[1], std::make_pair(QString("NEXT"), 1));
    const auto jobs = farmJobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].jobId, "HUNG");
    EXPECT_EQ(jobs[0].project, hung.value("projectFolder").toString().toStdString());
    EXPECT_FALSE(jobs[0].removeProject);
    EXPECT_EQ(jobs[1].jobId, "NEXT");
}

// At quit the jobs a plug-in handed over go first: one held in its project
// collection and one queued behind it both reach the farm before the program
// ends, while the status line says that it waits for them.
TEST_F(SubmitRoad, QuitSendsTheJobsItAcceptedFirst) {
    setProjectCollectionSettings(ProjectCollectionSettings{600000});
    const std::string started = work_.file("started"), release = work_.file("release");
    ASSERT_NO_FATAL_FAILURE(enqueueCollectedAndQueued(": > '" + started + "'\nwhile [ ! -e '" + release +
                                                      "' ]; do sleep 0.05; done\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return kivtest::exists(started); }, 20000));
    // Once Quit waits and says so, the collection is let go.
    QString shown;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString message = window_->statusBar()->currentMessage();
        if (shown.isEmpty() && message.startsWith("Sending")) {
            shown = message;
            kivtest::writeFile(release, "");
        }
    });
    watch.start(10);
    EXPECT_TRUE(quitsAfter(*window_, "pushButton", 30000, 60000));
    EXPECT_EQ(shown, "Sending the accepted jobs to the farm before quitting ...");
    const auto jobs = farmJobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].jobId, "HELD");
    EXPECT_EQ(jobs[1].jobId, "QUEUED");
    EXPECT_EQ(farmConnection, nullptr); // the session ended after them
}

// A quit does not wait past its bound: the job still in collection and the
// one queued are written to the log by job id and posted as failed jobs.
TEST_F(SubmitRoad, QuitPastItsBoundReportsTheJobsNotSent) {
    setProjectCollectionSettings(ProjectCollectionSettings{3600000});
    const std::string started = work_.file("started");
    ASSERT_NO_FATAL_FAILURE(enqueueCollectedAndQueued(": > '" + started + "'\nexec sleep 3000\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return kivtest::exists(started); }, 20000));
    kivtest::QtMessageCapture log;
    {
        kivtest::FastClock fast(100); // the quit's minute in about 0.6 s
        EXPECT_TRUE(quitsAfter(*window_, "pushButton", 30000, 60000));
    }
    EXPECT_TRUE(farmJobs().empty());
    const QStringList warnings = log.texts(QtWarningMsg);
    for (const char *jobId : {"HELD", "QUEUED"})
        EXPECT_TRUE(warnings.contains(
            QStringLiteral("Job '%1' (application 1) was not sent: the client quit first.").arg(jobId)))
            << warnings.join("\n").toStdString();
    // Both reach the plug-ins' event list as failed submissions.
    auto failed = [&](const char *jobId) {
        for (const QJsonObject &event : window_->pendingPluginEventList())
            if (event.value("jobid").toString() == jobId &&
                event.value("message").toString() ==
                    QStringLiteral("Error submitting job '%1'. The client quit before the job was sent.")
                        .arg(jobId))
                return true;
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return failed("HELD") && failed("QUEUED"); }, 20000));
    // The worker lets the ended collection go and ends.
    EXPECT_TRUE(QTest::qWaitFor([&] { return submitThread()->isFinished(); }, 20000));
}

// 3ds Max: 3dsmaxbatch is given the named values, gathers the scene into the
// copy the client made and writes the sync list the job then carries.
TEST_F(SubmitRoad, A3dsMaxJobGoesThrough3dsmaxbatchAndCarriesItsSyncList) {
    kivtest::writeFile(work_.file("proj/scenes/a.max"), "max scene");
    writeCollectionScript("3dsmax");
    const QString max = standInApplication("max", "3dsmaxbatch", R"(for a; do case "$a" in
tmpProjectPath:*) tmp="${a#tmpProjectPath:}";; scenePath:*) scene="${a#scenePath:}";;
syncListPath:*) list="${a#syncListPath:}";; esac; done
cp "$scene" "$tmp/" || exit 1
printf '%s,\n' "$tmp/a.max" > "$list"
echo "max gathered"
)");
    ASSERT_TRUE(logInWithOneLease());
    acceptMayaJobs();
    recordSubmissions();
    QJsonObject job = checkedMayaJob("MAX");
    job.insert("sceneFile", "/scenes/a.max");
    job.insert("numExternalAssets", 1);
    job.insert("3dsmaxInstallationFolder", max);
    submitThread()->enqueue(job, 3);
    ASSERT_TRUE(reportedCount(1));
    EXPECT_EQ(reported_[0], std::make_pair(QString("MAX"), 1));
    const auto jobs = farmJobs();
    ASSERT_EQ(jobs.size(), 1u);
    const std::string copy = QDir::cleanPath(QString::fromStdString(jobs[0].project)).toStdString();
    EXPECT_EQ(QFileInfo(QString::fromStdString(copy)).path(), QDir::cleanPath(tempFolder));
    EXPECT_EQ(kivtest::readFile(copy + "/a.max"), "max scene");
    EXPECT_EQ(jobs[0].syncList, copy + "/a.max,\n");
    EXPECT_EQ(jobs[0].scene, "/a.max");
    EXPECT_EQ(jobs[0].modifierLog, "max gathered\n");
    EXPECT_TRUE(jobs[0].removeProject);
}

// A Maya job with separate render layers, two chosen, and a gathered
// project: each layer's job carries the same sync list and plug-in log,
// though the side files they come from are read once and removed; the
// request is reported once.
TEST_F(SubmitRoad, EveryLayerJobCarriesTheGatheredSyncList) {
    writeCollectionScript("maya");
    const QString maya = standInApplication("maya", "bin/mayapy", R"(tmp="$2"
mkdir -p "$tmp/renderfarm" "$tmp/scenes" && cp "$3$4" "$tmp$4" || exit 1
printf '["%s"]' "$tmp$4" > "$tmp/renderfarm/maya_file_list.json"
echo gathered
)");
    ASSERT_TRUE(logInWithOneLease());
    acceptMayaJobs();
    recordSubmissions();
    const std::string log = QDir(tempFolder).filePath("plugin.log").toStdString();
    kivtest::writeFile(log, "plug-in log");
    QJsonObject job = checkedMayaJob("L");
    job.insert("numExternalAssets", 1);
    job.insert("mayaInstallationFolder", maya);
    job.insert("pluginLogPath", QString::fromStdString(log));
    job.insert("scannerJson", QJsonDocument::fromJson(R"({"web_ui_render_layer": {
        "render_separate": {"current_value": 1, "nice_name": "Separate"}, "render_layers": {
        "beauty": {"current_value": 1, "nice_name": "Beauty"},
        "spec": {"current_value": 1, "nice_name": "Spec"}}}})")
                                  .object());
    submitThread()->enqueue(job, 1);
    ASSERT_TRUE(reportedCount(1));
    EXPECT_EQ(reported_, (std::vector<std::pair<QString, int>>{{"L", 1}}));
    const auto jobs = farmJobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].jobId, "L_beauty");
    EXPECT_EQ(jobs[1].jobId, "L_spec");
    EXPECT_FALSE(jobs[0].syncList.empty());
    EXPECT_EQ(jobs[1].syncList, jobs[0].syncList);
    EXPECT_EQ(jobs[0].pluginLog, "plug-in log");
    EXPECT_EQ(jobs[1].pluginLog, "plug-in log");
    EXPECT_FALSE(kivtest::exists(log));
}

// The layers a request is split into, with the JSON error when the reading
// stopped early.
TEST(RenderLayerSplit, OnlyTheSeparateOptionSplitsAndOnlyChosenLayersGo) {
    struct Case {
        const char *what;
        TEMPLATE_ID templateId;
        const char *layerUi; // the scan's "web_ui_render_layer"
        QStringList layers;
        bool jsonError;
    };
    const char *three = R"("render_layers": {"beauty": {"nice_name": "Beauty", "current_value": 1},
        "main layer": {"nice_name": "Main", "current_value": 1.7}, "shadow": {"nice_name": "Sh", "current_value": 0}})";
    const std::string on = std::string(R"({"render_separate": {"current_value": 1}, )") + three + "}";
    const std::string off = std::string(R"({"render_separate": {"current_value": 0}, )") + three + "}";
    const std::string absent = std::string("{") + three + "}";
    const Case cases[] = {
        {"option on: the chosen layers in key order", 1, on.c_str(), {"beauty", "main layer"}, false},
        {"option off: one job", 1, off.c_str(), {}, false},
        {"no option: one job", 1, absent.c_str(), {}, false},
        {"not Maya", 2, on.c_str(), {}, false},
        {"option on, one layer chosen",
         1,
         R"({"render_separate": {"current_value": true}, "render_layers": {
            "a": {"nice_name": "A", "current_value": false}, "b": {"nice_name": "B", "current_value": 1}}})",
         {"b"},
         false},
        {"layers as an array",
         1,
         R"({"render_separate": {"current_value": 1}, "render_layers": [
            {"nice_name": "A", "current_value": 0}, {"nice_name": "B", "current_value": 1}]})",
         {"1"},
         false},
        {"a layer without a nice name ends the reading",
         1,
         R"({"render_separate": {"current_value": 1}, "render_layers": {
            "a": {"nice_name": "A", "current_value": 1}, "b": {"current_value": 1},
            "c": {"nice_name": "C", "current_value": 1}}})",
         {"a"},
         true},
        {"a layer switch in text",
         1,
         R"({"render_separate": {"current_value": 1}, "render_layers": {
            "a": {"nice_name": "A", "current_value": "1"}}})",
         {},
         true},
        {"an option in text",
         1,
         R"({"render_separate": {"current_value": "1"}, "render_layers": {}})",
         {},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QJsonObject ui = QJsonDocument::fromJson(c.layerUi).object();
        ASSERT_FALSE(ui.isEmpty());
        const QJsonObject request{{"jobId", "J"}, {"scannerJson", QJsonObject{{"web_ui_render_layer", ui}}}};
        QString error;
        EXPECT_EQ(renderLayerSplit(request, c.templateId, &error), c.layers);
        EXPECT_EQ(!error.isEmpty(), c.jsonError) << error.toStdString();
    }
}

} // namespace
