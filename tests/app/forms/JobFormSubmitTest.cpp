// The generic job form's way back: the checks and their alerts in order, the
// values written back by their option types, the take list text and the
// scene-scan choices, exactly one answer however the form closes, and the
// whole road over the plug-in port: request 22, Submit, request 3, request 7.
#include "forms/jobFormGeneric.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include "../MainWindowFixture.h"
#include "JobFormFixture.h"
#include "KorvalinContainers.h"
#include "PluginTestClient.h"
#include "korvalin.h"

namespace {

using JobFormSubmit = kivtest::JobFormTest;

// A folder tree where a job passes every check: /proj with its scene, /out beside it.
class JobFormChecks : public JobFormSubmit {
  protected:
    // The base set-up runs first, as the folders are made with the fixture's own helpers. The
    // scene lies below project_ because passingJob names it relative to the project folder.
    void SetUp() override {
        JobFormSubmit::SetUp();
        project_ = folder("proj");
        kivtest::writeFile(work_.file("proj/scenes/a.blend"), "scene");
        output_ = folder("out");
    }
    // The base job that the tests change one point at a time. It has 100 frames, too few for a
    // video, so the video cases set their own endFrame. It carries no jobId; tests that submit a
    // form add one.
    QJsonObject passingJob() const {
        return QJsonObject{{"projectFolder", project_}, {"sceneFile", "scenes/a.blend"},
                           {"outputFolder", output_},   {"startFrame", 1},
                           {"endFrame", 100},           {"stepFrame", 1}};
    }
    QString project_, output_;
};

// Joins title and message as "title|message", so that a single list comparison checks the texts,
// the number of alerts and their order.
QStringList titles(const QList<JobFormAlert> &alerts) {
    QStringList list;
    for (const JobFormAlert &alert : alerts)
        list << alert.title + "|" + alert.message;
    return list;
}

// Calls jobFormChecks directly, without a form. Templates 2, 1, 3 and 17 stand for Blender, Maya,
// 3ds Max and Cinema 4D in the cases, since some checks depend on the application. A job with
// several problems gets all its alerts in one call, not just the first.
TEST_F(JobFormChecks, ChecksAndTheirAlertsInOrder) {
    // Local copies, so that the lambdas and the expected texts in the table can take them by
    // value.
    const QString proj = project_, out = output_;
    const struct {
        const char *what;
        TEMPLATE_ID templateId;
        std::function<void(QJsonObject &, JobFormCheckInput &)> change;
        QStringList alerts;
    } cases[] = {
        {"passes", 2, [](QJsonObject &, JobFormCheckInput &) {}, {}},
        {"preflight 5,200 for 1-100",
         2,
         [](QJsonObject &j, JobFormCheckInput &) { j["preflightFrames"] = "5,200"; },
         {"Preflight Check|Invalid preflight check frames"}},
        {"preflight 1,1,100",
         2,
         [](QJsonObject &j, JobFormCheckInput &) { j["preflightFrames"] = "1,1,100"; },
         {}},
        {"10 to 5 is one frame",
         2,
         [](QJsonObject &j, JobFormCheckInput &i) {
             // An end before the start counts as one frame, so 10 to 5 stays within the one-frame
             // limit for tiles. The png format keeps the other tile check quiet.
             j["startFrame"] = 10;
             j["endFrame"] = 5;
             j["tileSubmit"] = true;
             i.imageFormat = "png";
         },
         {}},
        {"tiles on 2 frames without a format",
         2,
         [](QJsonObject &j, JobFormCheckInput &i) {
             // Two frames are the smallest number over the tile limit. "<default>" counts as no
             // format, so both tile alerts come, the frame limit first.
             j["endFrame"] = 2;
             j["tileSubmit"] = true;
             i.imageFormat = "<default>";
         },
         {"Tile Rendering|Tile rendering is limited to '1' frame ",
          "Tile Rendering|Image format not specified "}},
        {"119 video frames",
         2,
         [out](QJsonObject &j, JobFormCheckInput &i) {
             // One frame below the minimum of 120. The video folder exists, so the frame count is
             // the one thing left to complain about.
             j["endFrame"] = 119;
             j["videoOutputDir"] = out;
             i.videoEnable = i.videoOnly = true;
         },
         {"Video Generation|Video generation requires at lease '120' frames "}},
        {"video folder missing",
         2,
         [](QJsonObject &j, JobFormCheckInput &i) {
             // Exactly 120 frames pass the minimum, which leaves the missing folder as the sole
             // alert. The job has no videoOutputDir, hence the empty quotes in the text.
             j["endFrame"] = 120;
             i.videoEnable = true;
         },
         {"Video Generation|'' video folder does not exist!!"}},
        {"Blender output beside the project",
         2,
         [proj](QJsonObject &j, JobFormCheckInput &) {
             // The path "proj2" begins with the text of "proj" but is a folder beside it. A plain
             // comparison of beginnings would wrongly reject it. It is created so that the check
             // for a missing folder stays quiet.
             QDir().mkpath(proj + "2");
             j["outputFolder"] = proj + "2";
         },
         {}},
        {"Blender output inside the project",
         2,
         [proj](QJsonObject &j, JobFormCheckInput &) {
             // Made on disk so that the alert is about the place and not about a missing folder.
             // It stays there for the Maya and 3ds Max cases further down, which name the same
             // folder without creating it, so the order of the cases matters.
             QDir().mkpath(proj + "/out");
             j["outputFolder"] = proj + "/out";
         },
         {"Output Folder|Output Folder '" + proj + "/out' path cannot reside inside project folder"}},
        {"Blender video inside the project",
         2,
         [proj](QJsonObject &j, JobFormCheckInput &) { j["videoOutputDir"] = proj + "/scenes"; },
         {"Output Folder|Output Folder '" + out + "' path cannot reside inside project folder"}},
        {"Maya output inside the project",
         1,
         [proj](QJsonObject &j, JobFormCheckInput &) { j["outputFolder"] = proj + "/out"; },
         {}},
        {"3ds Max output inside the project",
         3,
         [proj](QJsonObject &j, JobFormCheckInput &) { j["outputFolder"] = proj + "/out"; },
         {}},
        {"no project folder",
         2,
         [](QJsonObject &j, JobFormCheckInput &) { j["projectFolder"] = ""; },
         {"Project Folder|'' folder does not exist!!",
          "Scene File|'/scenes/a.blend' scene file does not exist!!"}},
        {"a blank mandatory field",
         2,
         [](QJsonObject &, JobFormCheckInput &i) {
             // One field of nothing but blanks is enough for the alert, even with the other one
             // filled.
             i.mandatoryTexts = QStringList{"J1", "   "};
         },
         {"Mandatory fields|One or more mandatory fields not set !!"}},
        {"Cinema 4D without an image prefix",
         17,
         [](QJsonObject &, JobFormCheckInput &) {},
         {"Image Prefix|Image prefix not specified."}},
        {"missing output folder",
         2,
         [out](QJsonObject &j, JobFormCheckInput &) { j["outputFolder"] = out + "/x"; },
         {"Output Folder|'" + out + "/x' folder does not exist!!"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Job and input start fresh for each case, but folders made on disk by earlier cases
        // remain.
        QJsonObject job = passingJob();
        JobFormCheckInput input;
        input.templateId = c.templateId;
        c.change(job, input);
        // The check also writes into the job, so it has to run before deliveryMethod is read
        // below. That value is "videoOnly" when both video boxes are on, even if the checks raise
        // alerts, as with the 119 frames. With videoEnable alone it stays empty.
        EXPECT_EQ(titles(jobFormChecks(job, input)), c.alerts);
        EXPECT_EQ(job.value("deliveryMethod").toString(),
                  input.videoEnable && input.videoOnly ? QString("videoOnly") : QString());
    }
}

// The titles of the form's alert boxes, answered in the order they come.
class AlertRecorder {
  public:
    // The callback runs for each modal dialog that comes up, notes its texts and closes it, so
    // that the form's code can go on to its next alert.
    AlertRecorder()
        : recorder_([this](QWidget *dialog) {
              // A dialog without these labels is still recorded, as a bare "|", so an unexpected
              // box makes the comparison fail instead of passing unseen.
              auto *title = dialog->findChild<QLabel *>("labelTitle");
              auto *message = dialog->findChild<QLabel *>("labelMessage");
              alerts << (title ? title->text() : QString()) + "|" + (message ? message->text() : QString());
              // Closes the box with result 1. The cast needs the widget to be a QDialog.
              static_cast<QDialog *>(dialog)->done(1);
          }) {}
    QStringList alerts;

  private:
    // Declared after alerts, so it is built after the list and destroyed before it; its callback
    // writes into that list. The callback also holds this object's address, so the object must
    // stay where it was made.
    kivtest::ModalDialogRecorder recorder_;
};

// A Submit stopped by alerts gives no answer and leaves the form open, yet it has already written
// the rows into the job. The later Cancel answers with that job and callbackType 3.
TEST_F(JobFormChecks, SubmitShowsTheAlertsInOrderAndCancelReturnsWhatItWrote) {
    QJsonObject request = passingJob();
    request.insert("endFrame", 2);
    request.insert("jobId", "J1");
    request.insert("tileSubmit", true);
    auto form = open(2, request);
    QComboBox *format = form->panel()->comboBoxWidget("imageFormat");
    // The test adds this entry itself and selects it as the last one, so it does not depend on
    // what the template's own list offers.
    format->addItem("<default>");
    format->setCurrentIndex(format->count() - 1);
    // The request said 2 frames. Setting 3 keeps the tile alert and lets the answer show that the
    // value came from the form and not from the request.
    form->panel()->spinBoxWidget("endFrame")->setValue(3);
    // The spy is set up before Submit, so that an answer sent too early would be counted.
    QSignalSpy answers(form.get(), &DialogJobForm::JobFormCompleteSignal);
    {
        AlertRecorder recorder;
        form->on_pushButtonSubmit_clicked();
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        EXPECT_EQ(recorder.alerts, (QStringList{"Tile Rendering|Tile rendering is limited to '1' frame ",
                                                "Tile Rendering|Image format not specified "}));
    }
    EXPECT_EQ(answers.count(), 0);
    EXPECT_TRUE(form->isVisible());
    form->on_pushButtonCancel_clicked();
    ASSERT_EQ(answers.count(), 1);
    const QJsonObject job = answers.at(0).at(0).toJsonObject();
    EXPECT_EQ(job.value("callbackType").toInt(), 3);
    EXPECT_EQ(job.value("endFrame").toInt(), 3);
    EXPECT_EQ(job.value("imageFormat").toString(), "<default>");
    EXPECT_FALSE(job.contains("takeList"));
}

// Unlike a stopped Submit, this one closes the form, answers with callbackType 2 and remembers the
// output folder in the registry.
TEST_F(JobFormChecks, APassingSubmitAnswersOnceAndKeepsTheOutputFolder) {
    QJsonObject request = passingJob();
    request.insert("jobId", "J1");
    request.insert("imageFormat", "PNG");
    // A key of the caller's own, which must come back in the answer unchanged.
    request.insert("extraKey", "kept");
    auto form = open(2, request);
    QSignalSpy answers(form.get(), &DialogJobForm::JobFormCompleteSignal);
    {
        AlertRecorder recorder;
        // Clicks the real button instead of calling the slot, so the connection between the two is
        // tested as well.
        form->findChild<QPushButton *>("pushButtonSubmit")->click();
        EXPECT_EQ(recorder.alerts, QStringList());
    }
    ASSERT_EQ(answers.count(), 1);
    const QJsonObject job = answers.at(0).at(0).toJsonObject();
    EXPECT_EQ(job.value("callbackType").toInt(), 2);
    EXPECT_EQ(job.value("extraKey").toString(), "kept");
    EXPECT_EQ(job.value("jobId").toString(), "J1");
    EXPECT_FALSE(form->isVisible());
    KivraneCStore store;
    EXPECT_STREQ(kivRegistryGetString(programRegistryKey(), "FormPreviousOutputDir", &store),
                 output_.toUtf8().constData());
    // Rejecting the form after it has answered must not add a Cancel answer to the Submit one.
    form->reject();
    EXPECT_EQ(answers.count(), 1);
}

// The button named pushButtonMinimize closes the form as a Cancel here; it does not minimise it.
// Whichever way is taken, the answer carries the request's sessionId back.
TEST_F(JobFormSubmit, EveryWayOfClosingAnswersOnceWithCancel) {
    const struct {
        const char *way;
        std::function<void(DialogJobForm &)> close;
    } cases[] = {
        {"Cancel", [](DialogJobForm &f) { f.findChild<QPushButton *>("pushButtonCancel")->click(); }},
        {"title-bar button",
         [](DialogJobForm &f) { f.findChild<QPushButton *>("pushButtonMinimize")->click(); }},
        {"Escape", [](DialogJobForm &f) { QTest::keyClick(&f, Qt::Key_Escape); }},
        {"window close", [](DialogJobForm &f) { f.close(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.way);
        auto form = open(2, QJsonObject{{"sessionId", "S1"}, {"jobId", "J1"}});
        QSignalSpy answers(form.get(), &DialogJobForm::JobFormCompleteSignal);
        c.close(*form);
        // Two more attempts to close the form after the way under test; the count below must still
        // be 1.
        form->close();
        QTest::keyClick(form.get(), Qt::Key_Escape);
        ASSERT_EQ(answers.count(), 1);
        const QJsonObject job = answers.at(0).at(0).toJsonObject();
        EXPECT_EQ(job.value("callbackType").toInt(), 3);
        EXPECT_EQ(job.value("sessionId").toString(), "S1");
        EXPECT_FALSE(form->isVisible());
    }
}

// Gives some options a type that does not fit their row, to show that the written value follows
// the template's type and not the kind of widget.
TEST_F(JobFormSubmit, ValuesAreWrittenBackByTheirOptionTypes) {
    QJsonObject templateObject = realTemplate(2);
    QJsonObject schema = templateObject.value("schema").toObject();
    QJsonObject general = schema.value("generalOptions").toObject();
    // Qt's JSON objects are values, so toObject gives a copy. The changed option has to be put
    // back here, and the groups above it are put back in the same way below, or the template would
    // keep its old types.
    auto retype = [&](const char *name, const char *type) {
        QJsonObject option = general.value(name).toObject();
        option.insert("type", type);
        general.insert(name, option);
    };
    retype("jobDescription", "integer");
    retype("frameList", "double");
    retype("startFrame", "string");
    retype("extraAppOptions", "none");
    schema.insert("generalOptions", general);
    templateObject.insert("schema", schema);
    auto form = open(2, QJsonObject{{"extraAppOptions", "kept"}}, templateObject);
    xPanelsWidget *panel = form->panel();
    // Text that is no whole number becomes 0 as an integer; the leading 12 is not kept.
    panel->lineEditWidget("jobDescription")->setText("12a");
    panel->lineEditWidget("frameList")->setText("2.5");
    panel->spinBoxWidget("startFrame")->setValue(5);
    // An option of type none is not written back, so the request's "kept" must survive this change
    // in the row.
    panel->lineEditWidget("extraAppOptions")->setText("changed");
    // Blanks around a text are cut when it is written back, so this arrives as "J1".
    panel->lineEditWidget("jobId")->setText("  J1  ");
    panel->lineEditWidget("dynamicSliceTime")->setText("15");
    QSignalSpy answers(form.get(), &DialogJobForm::JobFormCompleteSignal);
    {
        AlertRecorder recorder;
        // Submit writes the rows into the job, and the recorder closes the alerts it may raise.
        // Cancel after it makes sure that an answer comes; the count of 1 holds whichever of the
        // two gave it.
        form->on_pushButtonSubmit_clicked();
    }
    form->on_pushButtonCancel_clicked();
    ASSERT_EQ(answers.count(), 1);
    const QJsonObject job = answers.at(0).at(0).toJsonObject();
    // QJsonValue compares the type too: the number 5 would not equal the text "5" expected for
    // startFrame below.
    EXPECT_EQ(job.value("jobDescription"), QJsonValue(0));
    EXPECT_EQ(job.value("frameList"), QJsonValue(2.5));
    EXPECT_EQ(job.value("startFrame"), QJsonValue("5"));
    EXPECT_EQ(job.value("extraAppOptions"), QJsonValue("kept"));
    EXPECT_EQ(job.value("jobId"), QJsonValue("J1"));
    EXPECT_EQ(job.value("dynamicSliceTime"), QJsonValue(15));
    EXPECT_EQ(job.value("useGpu"), QJsonValue(false));
    // The save button and the note are rows without a value, so they must leave no key in the job.
    EXPECT_FALSE(job.contains("videoSave"));
    EXPECT_FALSE(job.contains("videoNote1"));
}

// A round trip of the scan: the choices change nothing but current_value, and neighbours such as
// nice_name and aovs have to survive. The scan mixes numbers, a boolean, a text and an entry
// without any current_value to cover how each is read and written.
TEST_F(JobFormSubmit, SceneScanChoicesAreWrittenBackIntoTheScan) {
    const QJsonObject scan = QJsonDocument::fromJson(R"({
        "web_ui_render_layer": {"render_separate": {"current_value": 0, "nice_name": "sep"},
            "render_layers": {"beauty": {"current_value": 1, "aovs": {"Z": 1}},
                              "spec": {"current_value": true}, "ao": {"other": 1}}},
        "web_ui_setting": {"defaultArnoldRenderOptions.autotx": {"nice_name": "Auto TX", "current_value": 1},
                           "defaultArnoldRenderOptions.outputOverscan": {"nice_name": "Overscan",
                                                                         "current_value": "10 10"}}})")
                                 .object();
    auto form = open(1, QJsonObject{{"scannerJson", scan}});
    xPanelsWidget *panel = form->panel();
    EXPECT_TRUE(panel->checkBoxWidget("render_layer_beauty")->isChecked());
    EXPECT_FALSE(panel->checkBoxWidget("render_layer_spec")->isChecked()); // true is no number
    panel->checkBoxWidget("render_layer_spec")->setChecked(true);
    panel->checkBoxWidget("RENDER_AS_SEPARATE_LAYERS")->setChecked(true);
    panel->checkBoxWidget("defaultArnoldRenderOptions.autotx")->setChecked(false);
    // The blanks at both ends go and the one in the middle stays: " 5 5 " is written as "5 5".
    panel->lineEditWidget("defaultArnoldRenderOptions.outputOverscan")->setText(" 5 5 ");
    QSignalSpy answers(form.get(), &DialogJobForm::JobFormCompleteSignal);
    {
        AlertRecorder recorder;
        form->on_pushButtonSubmit_clicked();
    }
    form->on_pushButtonCancel_clicked();
    ASSERT_EQ(answers.count(), 1);
    const QJsonObject back = answers.at(0).at(0).toJsonObject().value("scannerJson").toObject();
    const QJsonObject layers = back.value("web_ui_render_layer").toObject();
    // Comparing the whole object also proves that nice_name was kept. The value came in as the
    // number 0 and goes back as a boolean.
    EXPECT_EQ(layers.value("render_separate").toObject(),
              (QJsonObject{{"current_value", true}, {"nice_name", "sep"}}));
    const QJsonObject list = layers.value("render_layers").toObject();
    // Nobody touched this box, yet its 1 comes back as true: checked boxes are written as booleans
    // in any case.
    EXPECT_EQ(list.value("beauty").toObject(),
              (QJsonObject{{"current_value", true}, {"aovs", QJsonObject{{"Z", 1}}}}));
    EXPECT_EQ(list.value("spec").toObject(), (QJsonObject{{"current_value", true}}));
    // This layer had no current_value, and writing back must not give it one.
    EXPECT_EQ(list.value("ao").toObject(), (QJsonObject{{"other", 1}}));
    const QJsonObject settings = back.value("web_ui_setting").toObject();
    EXPECT_EQ(settings.value("defaultArnoldRenderOptions.autotx").toObject(),
              (QJsonObject{{"nice_name", "Auto TX"}, {"current_value", false}}));
    EXPECT_EQ(settings.value("defaultArnoldRenderOptions.outputOverscan").toObject().value("current_value"),
              QJsonValue("5 5"));
}

// Over the plug-in port: request 22 opens the form, its Submit answer comes
// with request 3, and request 7 with it puts the job at the farm.
class JobFormPluginPort : public kivtest::MainWindowTest {
  protected:
    // The three registry values are reset because forms read them when they open: an output
    // folder, an appended scene name or a video choice left by another test would change what
    // Submit sends.
    void SetUp() override {
        kivtest::MainWindowTest::SetUp();
        kivOptionsInit(nullptr, nullptr, krvCloudOptionTableRegister);
        kivRegistrySetString(programRegistryKey(), "FormPreviousOutputDir", "");
        kivRegistrySetBool(programRegistryKey(), "appendSceneNameToOutput", 0);
        kivRegistrySetBool(programRegistryKey(), "videoOnly", 0);
        project_ = QString::fromStdString(work_.file("proj"));
        kivtest::writeFile(work_.file("proj/scenes/a.mb"), "scene");
        output_ = QString::fromStdString(work_.file("out"));
        QDir().mkpath(output_);
    }
    // The reply to request 22 does not mean that the form is already there, so this runs the event
    // loop until the window has one, for at most 30 seconds, and returns null after that. It takes
    // the first form it finds, so an earlier one has to be deleted before the next call.
    DialogJobForm *openForm() {
        DialogJobForm *form = nullptr;
        (void)QTest::qWaitFor( // the caller looks at what came
            [&] {
                form = window_->findChild<DialogJobForm *>();
                return form != nullptr;
            },
            30000);
        return form;
    }
    QJsonObject ask(const QJsonObject &request) { return client_->ask(request); }
    // Picks the add-job messages out of all that the farm server received and returns their job
    // ids in order of arrival. Other message types are passed over, and so is a message whose
    // record or job part cannot be had.
    std::vector<std::string> farmJobIds() const {
        std::vector<std::string> ids;
        for (const kivtest::FarmFrame &frame : server_.requests()) {
            if (frame.type != KORVALIN_MSG_TYPE_CLOUD_ADD_JOB) continue;
            kivtest::Record sent(kivtest::farmRequestRecord(frame));
            kivtest::Record job(sent.c ? kivContainerBinaryGetCon(sent.c, KRV_CLOUD_JOB_REQUEST_JOB)
                                       : nullptr);
            if (job.c) ids.push_back(kivContainerText(job.c, KRV_CLOUD_JOB_JOB_ID));
        }
        return ids;
    }
    // The session's answers of request 3 once there are any (at most 30 s).
    QJsonArray pollEvents(const QString &sessionId) {
        QJsonArray events;
        (void)QTest::qWaitFor( // the caller looks at what came
            [&] {
                // Asks again on each turn until the list has something in it. After the time limit
                // the caller gets an empty array, which its size check reports.
                events = ask({{"request", 3}, {"sessionId", sessionId}}).value("events").toArray();
                return !events.isEmpty();
            },
            30000);
        return events;
    }
    // The order counts: the login comes first, then the client connects to the port of the
    // window's plug-in server, and the session values are set last. Any step that fails returns
    // false, and the tests stop there.
    bool logInAndConnect() {
        if (!logInWithOneLease() || !window_->pluginRequestServer()) return false;
        client_ = std::make_unique<kivtest::PluginTestClient>(window_->pluginRequestServer()->port());
        if (!client_->connected()) return false;
        // What request 7 needs of the session, as a status poll would give it,
        // set once the clock stands after the first status reply, so that it stays.
        if (!stopClockAfterFirstStatusReply()) return false;
        loadPriorityNames(nullptr, 0);
        kivtest::loadList(KRV_CLOUD_LOGIN_POOLS, {kivtest::pool("cpu", "")});
        // Changes a copy of the running session and puts it back whole, so that what the login set
        // is kept.
        SessionValues values = sessionCopy();
        values.appProfiles = "Maya2024:Autodesk Maya";
        // Bit 3, the value 8, allows the queue that formRequest names as "PRIORITY 03". The two
        // have to be changed together.
        values.renderQueuePriorityMask = 1u << 3;
        setSessionState(values);
        return true;
    }
    // A job that passes the form's checks as it stands, so Submit raises no alert. Its appProfile,
    // pool and renderQueue match what logInAndConnect puts into the session, and its scene is
    // given relative to the project folder.
    QJsonObject formRequest(const QString &sessionId) const {
        return QJsonObject{{"request", 22},
                           {"sessionId", sessionId},
                           {"template", "Autodesk Maya"},
                           {"imagePrefix", "img"},
                           {"appProfile", "Maya2024"},
                           {"sceneName", "shot"},
                           {"jobId", "J22"},
                           {"projectFolder", project_},
                           {"sceneFile", "scenes/a.mb"},
                           {"startFrame", 1},
                           {"endFrame", 10},
                           {"outputFolder", output_},
                           {"pool", "cpu"},
                           {"renderQueue", "PRIORITY 03"}};
    }

    kivtest::TempDir work_;
    QString project_, output_;
    std::unique_ptr<kivtest::PluginTestClient> client_;
};

// Request 1 gives the session id that ties the later requests together. Request 22 opens the form
// under it, and request 3 fetches the form's answer by the same id.
TEST_F(JobFormPluginPort, SubmitAnswersWithRequest3AndRequest7PutsTheJobAtTheFarm) {
    ASSERT_TRUE(logInAndConnect());
    const QString id = ask({{"request", 1}, {"template", "Autodesk Maya"}}).value("sessionId").toString();
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(ask(formRequest(id)).value("statusId").toInt(), 1);
    DialogJobForm *form = openForm();
    ASSERT_NE(form, nullptr);
    // The form deletes itself once it is closed, so the pointer must not be used after the click
    // below.
    EXPECT_TRUE(form->testAttribute(Qt::WA_DeleteOnClose));
    {
        AlertRecorder recorder;
        form->findChild<QPushButton *>("pushButtonSubmit")->click();
        EXPECT_EQ(recorder.alerts, QStringList());
    }
    const QJsonArray events = pollEvents(id);
    ASSERT_EQ(events.size(), 1);
    QJsonObject job = events.at(0).toObject();
    EXPECT_EQ(job.value("callbackType").toInt(), 2);
    EXPECT_EQ(job.value("jobId").toString(), "J22");
    // The form's answer serves as the body of the next request as it is; the request number is all
    // that has to be added.
    job.insert("request", 7);
    EXPECT_EQ(ask(job).value("statusId").toInt(), 1);
    // The reply to request 7 can come before the job has reached the farm, hence the wait. The
    // comparison after it also makes sure that the job was sent once and not twice.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !farmJobIds().empty(); }, 60000));
    EXPECT_EQ(farmJobIds(), std::vector<std::string>{"J22"});
}

// Both ways run in one session, one after the other, so the second round also shows that a
// cancelled form does not stop the same session from opening another.
TEST_F(JobFormPluginPort, CancelAndEscapeAnswerWithCallbackType3) {
    ASSERT_TRUE(logInAndConnect());
    const QString id = ask({{"request", 1}, {"template", "Autodesk Maya"}}).value("sessionId").toString();
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        EXPECT_EQ(ask(formRequest(id)).value("statusId").toInt(), 1);
        DialogJobForm *form = openForm();
        ASSERT_NE(form, nullptr);
        // A QPointer turns null when its object is deleted, which makes the deletion visible
        // without touching the dead form.
        QPointer<DialogJobForm> guard(form);
        if (escape)
            QTest::keyClick(form, Qt::Key_Escape);
        else
            form->findChild<QPushButton *>("pushButtonCancel")->click();
        // Waiting here also protects the next round, where openForm could otherwise find this old
        // form and not the new one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 30000)); // deleted on close
        const QJsonArray events = pollEvents(id);
        // Exactly one event in each round: in the second, the answer already fetched in the first
        // must not come again.
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events.at(0).toObject().value("callbackType").toInt(), 3);
    }
}

} // namespace

namespace {

// Looks for the letters "red" anywhere in the style sheet, so the test relies on an unmarked row
// having no style text that contains them.
bool redBorder(QLineEdit *edit) {
    return edit->styleSheet().contains("red");
}

// The marking and the Submit check judge blanks differently. A jobId of three blanks gets no red
// border, but Submit still treats it as not set.
TEST_F(JobFormChecks, MandatoryRowsAreMarkedOnTheClockAndBlanksStillFail) {
    // Made before the form, so that the form's timing runs on it from the start, and destroyed
    // after the form.
    kivtest::ManualClock clock;
    QJsonObject request = passingJob();
    request.insert("jobId", "   ");
    auto form = open(2, request);
    xPanelsWidget *panel = form->panel();
    QLineEdit *jobId = panel->lineEditWidget("jobId");
    panel->lineEditWidget("outputFolder")->clear();
    EXPECT_FALSE(redBorder(jobId)); // blanks are text
    // Clearing the row does not mark it at once; the border comes with the next step of the clock.
    EXPECT_FALSE(redBorder(panel->lineEditWidget("outputFolder")));
    // Moving the clock makes the marking due, and the wait after it runs the event loop so that it
    // can happen.
    clock.advance(500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return redBorder(panel->lineEditWidget("outputFolder")); }, 10000));
    panel->lineEditWidget("outputFolder")->setText(output_);
    // The mark has to go in the same way, one clock step after the row has text again.
    clock.advance(500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !redBorder(panel->lineEditWidget("outputFolder")); }, 10000));
    // The output folder is valid again by now, so the blank jobId is the one problem left and a
    // single alert is expected.
    AlertRecorder recorder;
    form->on_pushButtonSubmit_clicked();
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    EXPECT_EQ(recorder.alerts, QStringList{"Mandatory fields|One or more mandatory fields not set !!"});
}

// The border is checked straight after opening, without any waiting, so the first marking cannot
// be left to the clock.
TEST_F(JobFormChecks, AnEmptyMandatoryRowIsRedFromTheStart) {
    auto form = open(2, QJsonObject());
    EXPECT_TRUE(redBorder(form->panel()->lineEditWidget("jobId")));
}

} // namespace
