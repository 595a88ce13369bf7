// The plug-in requests as a plug-in meets them: the real main window logged in
// to the sample farm, a TCP client on the window's plug-in port.
#include "shell/pluginRequestHandlers.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QStatusBar>

#include "KivraneContainer.h"
#include "KorvalinContainers.h"
#include "../MainWindowFixture.h"
#include "PluginTestClient.h"
#include "../SessionFixture.h"
#include "appSession.h"
#include "appSessionLists.h"
#include "korvalin.h"
#include "submit/appSubmitThread.h"
#include "views/DialogJobQueue.h"

namespace {

// Fixture that keeps one plug-in client beside the window of its base class. A test usually calls
// logInAndConnect, then openSession, and puts the returned id into its later requests; a test that
// wants a job to pass the checks also calls acceptMayaJobs first. A restart drops the client and
// the window but leaves work_ and project_ alone, so the second login finds the same folders on
// disk.
class PluginRequests : public kivtest::MainWindowTest {
  protected:
    void SetUp() override {
        kivtest::MainWindowTest::SetUp();
        project_ = QString::fromStdString(work_.file("proj"));
        // The scene must be a real file: request 7 answers 115 for a sceneFile that does not
        // exist, as the none.mb case below shows.
        kivtest::writeFile(work_.file("proj/scenes/a.mb"), "scene");
        QDir().mkpath(QString::fromStdString(work_.file("out")));
    }

    // Ends the window and its session as a quit would, so the next login is a restart.
    void restart() {
        // The client leaves the port before the window that serves it goes, and the farm
        // connection is closed after the window, so nothing in the window can still use a closed
        // handle.
        client_.reset();
        window_.reset();
        if (farmConnection) krvCloudLoginConnectionClose(farmConnection);
        // With the pointer cleared, a second restart without a login in between skips the close
        // instead of closing the same handle twice.
        farmConnection = nullptr;
        // Default values wipe what the login and acceptMayaJobs had put there, so a session that
        // opens again afterwards was not remembered in these values.
        setSessionState(SessionValues());
    }
    // Logs in and connects a plug-in; false when either failed.
    bool logInAndConnect() {
        // A failed login returns before a connection is tried and leaves client_ as it was.
        if (!logInWithOneLease()) return false;
        return connectPlugin();
    }
    bool connectPlugin() {
        if (!window_->pluginRequestServer()) return false;
        // The port is read anew at each call because the window after a restart has its own
        // server. The new client is built before the assignment destroys an earlier one.
        client_ = std::make_unique<kivtest::PluginTestClient>(window_->pluginRequestServer()->port());
        return client_->connected();
    }
    QJsonObject ask(const QJsonObject &request) { return client_->ask(request); }
    // A refused opening has no "sessionId" in its reply, so this returns an empty string and does
    // not fail the test itself; the requests that use the id then show the error.
    QString openSession(const char *application) {
        return ask({{"request", 1}, {"template", application}}).value("sessionId").toString();
    }

    // What request 7 needs of the session to pass its checks, as a status poll would give it.
    void acceptMayaJobs() {
        // After the first status reply (which brings the job queue window), so it
        // does not replace these values before the request is checked.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->jobQueueWindow() != nullptr; }, 10000));
        loadPriorityNames(nullptr, 0); // "PRIORITY 00" to "PRIORITY 24"
        // The pool that mayaJob names; it needs to be in the login's list before the job is
        // checked.
        kivtest::loadList(KRV_CLOUD_LOGIN_POOLS, {kivtest::pool("cpu", "")});
        // The values are copied, changed and set as a whole, so what the login and the status
        // reply brought stays in place.
        SessionValues values = sessionCopy();
        // Profile name and application joined by a colon; mayaJob sends the same two halves as
        // "appProfile" and "template".
        values.appProfiles = "Maya2024:Autodesk Maya";
        // One bit for each priority number: 1u << 3 is 8, which allows number 3 alone, and that is
        // the "PRIORITY 03" mayaJob asks for.
        values.renderQueuePriorityMask = 1u << 3;
        setSessionState(values);
    }
    // A complete request 7 that passes the checks once acceptMayaJobs has run. Tests remove or
    // replace single members to provoke one particular status, so a member added to the checks
    // must be added here too, or the accepted jobs start failing.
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
    // The jobs (250) the farm received: job id and queue id of each.
    std::vector<std::pair<std::string, std::string>> farmJobs() const {
        std::vector<std::pair<std::string, std::string>> jobs;
        // The list keeps the order of the frames in server_.requests(), which the tests use when
        // they compare jobs[0] with the first job they expect.
        for (const kivtest::FarmFrame &frame : server_.requests()) {
            if (frame.type != KORVALIN_MSG_TYPE_CLOUD_ADD_JOB) continue;
            kivtest::Record sent(kivtest::farmRequestRecord(frame));
            // A frame that cannot be decoded gives a null record here and is skipped below, so it
            // shows up in a test as a job too few rather than as a crash.
            kivtest::Record job(sent.c ? kivContainerBinaryGetCon(sent.c, KRV_CLOUD_JOB_REQUEST_JOB)
                                       : nullptr);
            if (job.c)
                jobs.emplace_back(kivContainerText(job.c, KRV_CLOUD_JOB_JOB_ID),
                                  kivContainerText(job.c, KRV_CLOUD_JOB_QID));
        }
        return jobs;
    }
    // Null when the window has no such child, which is why the tests check the pointer before they
    // ask isRunning.
    SubmitThread *submitThread() const { return window_->findChild<SubmitThread *>(); }
    // Polls with request 3 until the session's events hold every text (at
    // most 20 s); the texts of the events received.
    QStringList pollUntil(const QString &sessionId, const QStringList &texts) {
        // The texts are gathered over all polls, because a poll takes the events it returns off
        // the pending list and the next one does not bring them again. A list rather than a set
        // keeps duplicates, so that a caller can count them.
        QStringList seen;
        QTest::qWaitFor(
            [&] {
                // Each round of the wait sends a new request 3. A reply without "events" turns
                // into an empty array, so the loop below adds nothing and the wait goes on.
                const QJsonObject reply = ask({{"request", 3}, {"sessionId", sessionId}});
                for (const QJsonValue &event : reply.value("events").toArray())
                    seen << event.toObject().value("message").toString();
                for (const QString &text : texts)
                    if (!seen.contains(text)) return false;
                return true;
            },
            20000);
        // After a timeout this is what had arrived by then; the wait's result is not reported, so
        // the caller has to check the texts.
        return seen;
    }
    // The submit worker's results as the GUI thread receives them: job id and status.
    void recordSubmissions() {
        // To be called before the job is sent, or an early result is missed. The queued connection
        // runs the lambda in the thread of receiver_, the one that runs the test, so reported_
        // needs no lock; it fills while that thread processes events, as in QTest::qWaitFor.
        QObject::connect(
            submitThread(), &SubmitThread::jobSubmitted, &receiver_,
            [this](const QString &, const QString &jobId, uint, int status) {
                reported_.emplace_back(jobId, status);
            },
            Qt::QueuedConnection);
    }
    // Gives the queued connection its thread, and ends the connection when the fixture is
    // destroyed.
    QObject receiver_;
    std::vector<std::pair<QString, int>> reported_;

    kivtest::TempDir work_;
    QString project_;
    std::unique_ptr<kivtest::PluginTestClient> client_;
};

// No login takes place: makeWindow alone is enough for the plug-in port to answer. Session "1" was
// never opened, yet the answer is 65 and not the 71 of an unknown session, so the login is checked
// before the session id.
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
    // The id travels as a JSON string but has to read as an unsigned number; toUInt reports
    // through the flag whether it does.
    bool number = false;
    reply.value("sessionId").toString().toUInt(&number);
    EXPECT_TRUE(number) << reply.value("sessionId").toString().toStdString();
    // The reply carries forward slashes, so the expected folder is converted the same way before
    // the comparison.
    EXPECT_EQ(reply.value("tmpFolderPath").toString(), QDir::fromNativeSeparators(tempFolder));
    EXPECT_FALSE(reply.value("tmpFolderPath").toString().contains('\\'));
    EXPECT_EQ(reply.value("logoPath").toString(), logoPathHalf);
    EXPECT_EQ(reply.value("osType").toString(), "linux");
    EXPECT_TRUE(
        window_->statusBar()->currentMessage().contains("Opened Vantorel connection for 'Autodesk Maya'."));
    EXPECT_EQ(openPluginApps.value(1), "Autodesk Maya");
}

// Upper and lower case do not matter, as "houdini" and "HOUDINI" both open a session. "Generic"
// and "Katana" get the same 73 as a name that does not exist.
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
        // The id is present exactly when the opening succeeded, so a plug-in can't take a refusal
        // for a session.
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
    // An unknown schema number gives an empty "schema" object.
    EXPECT_TRUE(
        ask({{"request", 5}, {"sessionId", id}, {"schemaId", 9}}).value("schema").toObject().isEmpty());

    // With an open session request 9 answers 123, while the same request with an unknown id
    // answers 71 on the next line: the session is checked before the request number.
    EXPECT_EQ(ask({{"request", 9}, {"sessionId", id}}).value("statusId").toInt(), 123);
    EXPECT_EQ(ask({{"request", 9}, {"sessionId", "4711"}}).value("statusId").toInt(), 71);
    EXPECT_EQ(ask({{"request", 22}, {"sessionId", id}}).value("statusId").toInt(), 1);
}

TEST_F(PluginRequests, Request6ShowsTheJobQueueWindow) {
    ASSERT_TRUE(logInAndConnect());
    const QString id = openSession("Autodesk Maya");
    // The first status reply creates this window, so the pointer is null right after the login and
    // must be waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->jobQueueWindow() != nullptr; }, 10000));
    DialogJobQueue *queue = window_->jobQueueWindow();
    // Checked before the request, so that the visible window afterwards can only be the effect of
    // request 6.
    EXPECT_FALSE(queue->isVisible());
    EXPECT_EQ(ask({{"request", 6}, {"sessionId", id}}).value("statusId").toInt(), 1);
    EXPECT_TRUE(queue->isVisible());
    EXPECT_TRUE(queue->findChild<QLabel *>(QStringLiteral("labelTitle"))
                    ->text()
                    .contains(QStringLiteral("Job Queue")));
    // Not the Unreal Engine look: that needs Unreal Engine as the only plug-in session.
    EXPECT_TRUE(queue->findChild<QLabel *>(QStringLiteral("labelTemplateLogo"))->isHidden());
}

TEST_F(PluginRequests, TemplateId8AsksForOneCompactLine) {
    ASSERT_TRUE(logInAndConnect());
    const QString id = openSession("Autodesk Maya");
    // Marks where the reply to the session opening ends. The client keeps every byte it received,
    // so the next reply is cut out from this offset.
    const int before = client_->received().size();
    client_->send(QJsonDocument(QJsonObject{{"request", 25}, {"sessionId", id}, {"templateId", 8}}).toJson());
    // The count includes the opening's reply: two replies in all means one for this request.
    ASSERT_EQ(client_->replies(2).size(), 2);
    const QByteArray compact = client_->received().mid(before);
    EXPECT_FALSE(compact.contains('\n'));
    // Indented JSON puts a space after the colon of a member and compact JSON does not, so this
    // tells the two forms apart even on one line.
    EXPECT_FALSE(compact.contains("\": ")) << compact.toStdString();
    client_->send(QJsonDocument(QJsonObject{{"request", 25}, {"sessionId", id}}).toJson());
    ASSERT_EQ(client_->replies(3).size(), 3);
    // Without "templateId" the same request is answered in indented form, with a line for each
    // member and the braces, hence more than two line breaks. The offset skips the compact reply.
    EXPECT_GT(client_->received().mid(before + compact.size()).count('\n'), 2);
}

// A closed id answers 71, also after a restart; a saved one opens again after
// it, with the notice; a newer session of the same application replaces it.
TEST_F(PluginRequests, SessionsAcrossARestart) {
    ASSERT_TRUE(logInAndConnect());
    // Three sessions with three fates: the first is closed by request 2, the second is replaced by
    // the third because both belong to Autodesk Maya, and the third is the one that survives.
    const QString closed = openSession("Blender");
    const QString older = openSession("Autodesk Maya");
    const QString kept = openSession("Autodesk Maya");
    EXPECT_EQ(ask({{"request", 2}, {"sessionId", closed}}).value("statusId").toInt(), 1);
    EXPECT_EQ(ask({{"request", 4}, {"sessionId", closed}}).value("statusId").toInt(), 71);

    restart();
    ASSERT_TRUE(logInAndConnect());
    EXPECT_EQ(ask({{"request", 4}, {"sessionId", closed}}).value("statusId").toInt(), 71);
    EXPECT_EQ(ask({{"request", 4}, {"sessionId", older}}).value("statusId").toInt(), 71);
    // The first use of the saved id opens it again; no request 1 is needed for that.
    const QJsonObject reply = ask({{"request", 4}, {"sessionId", kept}});
    EXPECT_EQ(reply.value("statusId").toInt(), 1);
    EXPECT_EQ(reply.value("cid").toString(), kivtest::SampleFarmData::cid);
    EXPECT_TRUE(window_->statusBar()->currentMessage().contains("Successfully re-established session id !!"));

    // Request 1 with a saved id: its own members only.
    restart();
    // The id works after a second restart as well, so opening it again does not use up what was
    // saved.
    ASSERT_TRUE(logInAndConnect());
    const QJsonObject again = ask({{"request", 1}, {"template", "Autodesk Maya"}, {"sessionId", kept}});
    EXPECT_EQ(again.value("statusId").toInt(), 1);
    EXPECT_EQ(again.value("sessionId").toString(), kept);
    EXPECT_FALSE(again.contains("osType"));
    EXPECT_FALSE(again.contains("tmpFolderPath"));

    // Another application does not take that saved session: it gets one of its own.
    const QJsonObject other = ask({{"request", 1}, {"template", "Blender"}, {"sessionId", kept}});
    // The request succeeds with a new id instead of being refused, and it brings "osType" like a
    // first opening.
    EXPECT_EQ(other.value("statusId").toInt(), 1);
    EXPECT_NE(other.value("sessionId").toString(), kept);
    EXPECT_EQ(other.value("osType").toString(), "linux");
}

TEST_F(PluginRequests, AFailingJobCheckGivesItsStatusAndMissingOptions) {
    ASSERT_TRUE(logInAndConnect());
    acceptMayaJobs();
    const QString id = openSession("Autodesk Maya");
    QJsonObject job = mayaJob(id, "J1");
    // Two members are missing at once, and the reply is still one status, 124, with the list of
    // what is missing.
    job.remove("imagePrefix");
    job.remove("appProfile");
    const QJsonObject reply = ask(job);
    EXPECT_EQ(reply.value("statusId").toInt(), 124);
    // QJsonObject returns its keys sorted, so the expected list is in alphabetical order and also
    // proves that nothing else was sent.
    EXPECT_EQ(reply.keys(), (QStringList{"missingOptions", "status", "statusId"}));
    EXPECT_FALSE(reply.value("missingOptions").toArray().isEmpty());
    job = mayaJob(id, "J2");
    // All members are present but the file is not, so the status is 115 and the reply has no
    // "missingOptions".
    job.insert("sceneFile", project_ + "/scenes/none.mb");
    const QJsonObject noScene = ask(job);
    EXPECT_EQ(noScene.value("statusId").toInt(), 115);
    EXPECT_EQ(noScene.keys(), (QStringList{"status", "statusId"}));
    // The worker exists but was not started, so neither job got past the checks.
    EXPECT_TRUE(submitThread() && !submitThread()->isRunning());
    const QString event = "Error preparing job 'J1'. status='KRV_CLOUD_STATUS_MISSING_JSON_OPTION'";
    EXPECT_TRUE(pollUntil(id, {event}).contains(event));
}

// The failed check reaches the user and the plug-ins as an event of the job.
TEST_F(PluginRequests, AFailingJobCheckPostsTheJobPreparationEvent) {
    // No client is connected: the handlers are called directly, with hooks that record in place of
    // the window.
    ASSERT_TRUE(logInWithOneLease());
    acceptMayaJobs();
    QStringList events;
    PluginRequestHooks hooks;
    hooks.postEvent = [&](const QString &qid, const QString &jobId, int category, int level,
                          const QString &subject, const QString &message) {
        // The calls of arg with two texts replace both places in one pass, so a percent sign in
        // the first can't be taken for the place of the second.
        events << QStringLiteral("%1|%2|%3|%4|%5|%6")
                      .arg(qid, jobId)
                      .arg(category)
                      .arg(level)
                      .arg(subject, message);
    };
    int submitted = 0;
    // Counts the jobs that pass the checks and sends nothing to the farm.
    hooks.submitJob = [&](const QJsonObject &, TEMPLATE_ID) { ++submitted; };
    PluginRequestHandlers handlers(hooks);
    const QJsonObject open({{"request", 1}, {"template", "Autodesk Maya"}});
    const QString id = handlers.serve(&open).value("sessionId").toString();
    QJsonObject job = mayaJob(id, "J1");
    job.remove("imagePrefix");
    EXPECT_EQ(handlers.serve(&job).value("statusId").toInt(), 124);
    job = mayaJob(id, "J2");
    EXPECT_EQ(handlers.serve(&job).value("statusId").toInt(), 1);
    // One event for two jobs: J1 fails and posts it, J2 passes and posts none. The text starts
    // with a bar because the queue id is empty for a job that failed its check.
    EXPECT_EQ(events, QStringList{"|J1|3|3|Job Preparation|Error preparing job 'J1'. "
                                  "status='KRV_CLOUD_STATUS_MISSING_JSON_OPTION'"});
    // This one is J2; J1 stopped at the check and did not reach the hook.
    EXPECT_EQ(submitted, 1);
}

// Two of three render layers chosen: two jobs at the farm, each with its own
// job id and queue id, each reported on its own.
TEST_F(PluginRequests, AMayaJobBecomesOneJobPerChosenLayer) {
    ASSERT_TRUE(logInAndConnect());
    acceptMayaJobs();
    const QString id = openSession("Autodesk Maya");
    recordSubmissions();
    QJsonObject job = mayaJob(id, "J7");
    // Layers with current_value 1 are chosen, so beauty and spec become J7_beauty and J7_spec,
    // while shadow with 0 gives no job.
    job.insert("scannerJson", QJsonDocument::fromJson(R"({"web_ui_render_layer": {"render_layers": {
        "beauty": {"current_value": 1}, "shadow": {"current_value": 0}, "spec": {"current_value": 1}}}})")
                                  .object());
    const QJsonObject reply = ask(job);
    EXPECT_EQ(reply.value("statusId").toInt(), 1);
    // The plug-in gets one plain reply for the request; the job ids of the layers reach it later
    // through the events.
    EXPECT_EQ(reply.keys(), (QStringList{"status", "statusId"}));
    // Both results are awaited before the farm's frames are read, otherwise the second job could
    // still be on its way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reported_.size() == 2; }, 20000));
    const auto jobs = farmJobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].first, "J7_beauty");
    EXPECT_EQ(jobs[1].first, "J7_spec");
    EXPECT_FALSE(jobs[0].second.empty());
    EXPECT_NE(jobs[0].second, jobs[1].second);
    EXPECT_EQ(reported_[0].first, "J7_beauty");
    EXPECT_EQ(reported_[1].first, "J7_spec");
    EXPECT_EQ(reported_[0].second, 1);
    EXPECT_EQ(reported_[1].second, 1);
    const QStringList texts = {"Job 'J7_beauty' submitted successfully.",
                               "Job 'J7_spec' submitted successfully."};
    const QStringList seen = pollUntil(id, texts);
    // Exactly one event for each layer: a text that came twice would make the count 2.
    for (const QString &text : texts)
        EXPECT_EQ(seen.count(text), 1) << text.toStdString();
}

// Requests that come faster than the farm answers are queued, none dropped.
TEST_F(PluginRequests, ThreeQuickJobsGiveThreeJobs) {
    ASSERT_TRUE(logInAndConnect());
    acceptMayaJobs();
    const QString id = openSession("Autodesk Maya");
    recordSubmissions();
    QByteArray three;
    // The three objects are joined without a separator and sent in one write, so the server has to
    // find where each one ends.
    for (const char *jobId : {"Q1", "Q2", "Q3"})
        three += QJsonDocument(mayaJob(id, jobId)).toJson(QJsonDocument::Compact);
    client_->send(three);
    const QList<QJsonObject> replies = client_->replies(4);
    ASSERT_EQ(replies.size(), 4); // the session's reply and the three jobs'
    // Index 0 is the reply to the session opening, so the jobs' replies are 1 to 3.
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(replies[i].value("statusId").toInt(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reported_.size() == 3; }, 20000));
    const auto jobs = farmJobs();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].first, "Q1");
    EXPECT_EQ(jobs[2].first, "Q3");
}

// A web page's POST to localhost carrying a valid job request submits nothing.
TEST_F(PluginRequests, AnHttpPostCarryingAJobSubmitsNothing) {
    ASSERT_TRUE(logInAndConnect());
    acceptMayaJobs();
    const QString id = openSession("Autodesk Maya");
    // The body alone would be accepted, since acceptMayaJobs has run and the session is open. What
    // keeps the job out is the HTTP text before it.
    const QByteArray body = QJsonDocument(mayaJob(id, "WEB")).toJson(QJsonDocument::Compact);
    client_->send("POST / HTTP/1.1\r\nHost: 127.0.0.1:17378\r\nContent-Type: text/plain\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    EXPECT_TRUE(client_->waitClosed());
    // One reply is the session's, the other the refusal: the real handlers give 71 to bytes that
    // are no request.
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
    // One event for another session, one without a session and one for A. The poll for A takes the
    // second and third in their order, n 2 and then 3, and leaves B's behind.
    QList<QJsonObject> pending = {{{"sessionId", "B"}, {"n", 1}}, {{"n", 2}}, {{"sessionId", "A"}, {"n", 3}}};
    QJsonObject reply;
    EXPECT_EQ(pollPluginEvents(pending, lock, reply, "A"), 1u);
    const QJsonArray events = reply.value("events").toArray();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(reply.value("numEvents").toInt(), 2);
    EXPECT_EQ(events[0].toObject().value("n").toInt(), 2);
    // The event without a session was given the id of the session that asked.
    EXPECT_EQ(events[0].toObject().value("sessionId").toString(), "A");
    EXPECT_EQ(events[1].toObject().value("n").toInt(), 3);
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].value("sessionId").toString(), "B");

    // The list still holds B's event but has nothing for A: the status is 1 and "events" is there
    // as an empty array.
    QJsonObject none;
    EXPECT_EQ(pollPluginEvents(pending, lock, none, "A"), 1u);
    EXPECT_EQ(none.value("numEvents").toInt(), 0);
    EXPECT_TRUE(none.value("events").toArray().isEmpty());
    EXPECT_TRUE(none.contains("events"));

    // With nothing pending for any session the status is 129 and the reply object stays untouched,
    // so there is not even an empty "events".
    pending.clear();
    QJsonObject empty;
    EXPECT_EQ(pollPluginEvents(pending, lock, empty, "A"), 129u);
    EXPECT_TRUE(empty.isEmpty());
}
