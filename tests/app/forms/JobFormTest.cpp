// The generic job form's layout from the real template schemas, the fill
// from the job description and the defaults after it, and the farm storage
// check against the farm test server.
#include "forms/jobFormGeneric.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include "FarmClientScope.h"
#include "FarmTestServer.h"
#include "JobFormFixture.h"
#include "SampleFarm.h"
#include "TestTls.h"
#include "KivraneCStore.h"
#include "session/appSession.h"
#include "session/appSessionLists.h"
#include <QJsonArray>
#include <QRegularExpression>

namespace {

using kivtest::FormRow;
using JobForm = kivtest::JobFormTest;

// Each row as name:kind:(e)nabled or (d)isabled, (v)isible or (h)idden, in order.
std::string rowText(DialogJobForm &form) {
    // Rows are joined by single spaces with none at the front, so a form without rows gives an
    // empty string. That is what the case for template 99 compares with.
    std::string text;
    for (const FormRow &row : kivtest::JobFormTest::rows(form))
        text += (text.empty() ? "" : " ") + row.name + ":" + row.kind + ":" + (row.enabled ? "e" : "d") +
                (row.visible ? "v" : "h");
    return text;
}

// Each form is compared as one string, so a row that is added, lost, moved, greyed out or hidden
// fails the case. For example, tileRows:spin:dv stands for a spin box that is shown but disabled
// until something turns tiling on. A deliberate change to a template's layout has to be repeated
// in its string here.
TEST_F(JobForm, RowsFollowEachTemplate) {
    const struct {
        TEMPLATE_ID templateId;
        // The rows after videoEnable, up to videoNote1, are disabled but still visible in each
        // non-empty case, because the description given to these forms says nothing about video.
        const char *rows;
    } cases[] = {
        // Maya
        {1, "appProfile:combo:ev renderPluginsUsed:combo:ev jobId:line:ev jobDescription:line:ev "
            "deliveryMethod:combo:ev renderQueue:combo:ev pool:combo:ev framePerSlice:spin:ev "
            "dynamicSliceTime:line:ev projectFolder:line:ev sceneFile:line:ev outputFolder:folder:ev "
            "appendSceneNameToOutput:check:ev frameList:line:ev startFrame:spin:ev endFrame:spin:ev "
            "stepFrame:spin:ev preflightFrames:line:ev numExternalAssets:line:dv renderEngine:combo:dv "
            "cameraName:combo:ev imagePrefix:line:ev imageFormat:combo:ev filenameFormat:combo:ev "
            "imageWidth:spin:ev imageHeight:spin:ev useGpu:check:ev gpuPerSlice:spin:dv tileSubmit:check:ev "
            "tileAuto:check:dv tileRows:spin:dv tileCols:spin:dv videoEnable:check:ev "
            "videoResolution:combo:dv videoFrameRate:combo:dv videoFormat:combo:dv videoQuality:slider:dv "
            "videoOutputDir:folder:dv videoOnly:check:dv videoSave:button:dv videoNote1:text:dv "
            "extraAppOptions:line:ev"},
        // Blender
        {2, "appProfile:combo:ev renderPluginsUsed:combo:ev jobId:line:ev jobDescription:line:ev "
            "deliveryMethod:combo:ev renderQueue:combo:ev pool:combo:ev framePerSlice:spin:ev "
            "dynamicSliceTime:line:ev projectFolder:line:ev sceneFile:line:ev outputFolder:folder:ev "
            "appendSceneNameToOutput:check:ev frameList:line:ev startFrame:spin:ev endFrame:spin:ev "
            "stepFrame:spin:ev preflightFrames:line:ev renderEngine:combo:ev imagePrefix:line:ev "
            "imageFormat:combo:ev useGpu:check:ev gpuRenderer:combo:dv gpuPerSlice:spin:ev "
            "tileSubmit:check:ev tileAuto:check:dv tileRows:spin:dv tileCols:spin:dv imageWidth:spin:ev "
            "imageHeight:spin:ev videoEnable:check:ev videoResolution:combo:dv videoFrameRate:combo:dv "
            "videoFormat:combo:dv videoQuality:slider:dv videoOutputDir:folder:dv videoOnly:check:dv "
            "videoSave:button:dv videoNote1:text:dv extraAppOptions:line:ev"},
        // 3ds Max: "Number of rows:" without "Number of columns:"
        {3, "appProfile:combo:dv renderPluginsUsed:combo:ev jobId:line:ev jobDescription:line:ev "
            "deliveryMethod:combo:ev renderQueue:combo:ev pool:combo:ev framePerSlice:spin:ev "
            "dynamicSliceTime:line:ev projectFolder:line:ev sceneFile:line:ev outputFolder:folder:ev "
            "appendSceneNameToOutput:check:ev frameList:line:ev startFrame:spin:ev endFrame:spin:ev "
            "stepFrame:spin:ev preflightFrames:line:ev numExternalAssets:line:dv imagePrefix:line:ev "
            "imageFormat:combo:ev imageWidth:spin:ev imageHeight:spin:ev cameraName:line:ev "
            "verboseLevel:combo:ev gammaCorrection:check:ev continueOnError:check:ev useGpu:check:ev "
            "gpuRenderer:combo:dv gpuPerSlice:spin:ev tileSubmit:check:ev tileAuto:check:dv "
            "tileRows:spin:dv videoEnable:check:ev videoResolution:combo:dv videoFrameRate:combo:dv "
            "videoFormat:combo:dv videoQuality:slider:dv videoOutputDir:folder:dv videoOnly:check:dv "
            "videoSave:button:dv videoNote1:text:dv extraAppOptions:line:ev"},
        // verification job
        {9, "appProfile:combo:ev renderPluginsUsed:combo:ev jobId:line:ev jobDescription:line:ev "
            "deliveryMethod:combo:ev renderQueue:combo:ev pool:combo:ev framePerSlice:spin:ev "
            "dynamicSliceTime:line:ev projectFolder:line:ev sceneFile:line:ev outputFolder:folder:ev "
            "appendSceneNameToOutput:check:ev frameList:line:ev startFrame:spin:ev endFrame:spin:ev "
            "stepFrame:spin:ev preflightFrames:line:ev imagePrefix:line:ev maxProcessingTime:spin:ev "
            "processingTime:spin:ev sampleSize:spin:ev randomExitCode:line:ev videoEnable:check:ev "
            "videoResolution:combo:dv videoFrameRate:combo:dv videoFormat:combo:dv videoQuality:slider:dv "
            "videoOutputDir:folder:dv videoOnly:check:dv videoSave:button:dv videoNote1:text:dv "
            "extraAppOptions:line:ev"},
        // Cinema 4D
        {17, "appProfile:combo:ev renderPluginsUsed:combo:ev jobId:line:ev jobDescription:line:ev "
             "deliveryMethod:combo:ev renderQueue:combo:ev pool:combo:ev framePerSlice:spin:ev "
             "dynamicSliceTime:line:ev projectFolder:line:ev sceneFile:line:ev outputFolder:folder:ev "
             "appendSceneNameToOutput:check:ev frameList:line:ev startFrame:spin:ev endFrame:spin:ev "
             "stepFrame:spin:ev preflightFrames:line:ev cpuRenderer:combo:ev imagePrefix:line:ev "
             "imageFormat:combo:ev multipass:check:ev take:line:ev imageWidth:spin:ev imageHeight:spin:ev "
             "useGpu:check:ev gpuRenderer:combo:dv gpuPerSlice:spin:ev tileSubmit:check:ev tileAuto:check:dv "
             "tileRows:spin:dv tileCols:spin:dv videoEnable:check:ev videoResolution:combo:dv "
             "videoFrameRate:combo:dv videoFormat:combo:dv videoQuality:slider:dv videoOutputDir:folder:dv "
             "videoOnly:check:dv videoSave:button:dv videoNote1:text:dv extraAppOptions:line:ev"},
        // a type without an option list: no section at all
        {99, ""},
    };
    for (const auto &c : cases) {
        // The checks run in a loop, so the trace puts the template id into the failure message.
        SCOPED_TRACE(c.templateId);
        // Each case passes the same asset count, yet the numExternalAssets row is expected for
        // templates 1 and 3 alone. The value in the description does not create a row that the
        // template lacks.
        auto form = open(c.templateId, QJsonObject{{"numExternalAssets", 3}});
        EXPECT_EQ(rowText(*form), c.rows);
    }
}

// Removes two options from the real Maya schema and checks that the rows placed around them
// survive. Those rows must not depend on framePerSlice or videoQuality being present.
TEST_F(JobForm, WithoutFramesPerSliceAndVideoQualityTheFixedRowsStay) {
    // QJsonObject has value semantics, so each level taken out here is a separate copy. The edited
    // general options go back into the schema, and the schema into the template, from the inside
    // out. Without both inserts the form would open with the unchanged template.
    QJsonObject templateObject = realTemplate(1);
    QJsonObject schema = templateObject.value("schema").toObject();
    QJsonObject general = schema.value("generalOptions").toObject();
    general.remove("framePerSlice");
    general.remove("videoQuality");
    schema.insert("generalOptions", general);
    templateObject.insert("schema", schema);
    auto form = open(1, QJsonObject(), templateObject);
    // A missing row is reported as a null pointer, so the same lookup serves the rows that must
    // stay and the two that must be gone.
    const auto all = rows(*form);
    for (const char *name :
         {"dynamicSliceTime", "preflightFrames", "videoEnable", "videoOnly", "videoSave", "videoNote1"})
        EXPECT_NE(findRow(all, name), nullptr) << name;
    EXPECT_EQ(findRow(all, "framePerSlice"), nullptr);
    EXPECT_EQ(findRow(all, "videoQuality"), nullptr);
}

// The description asks for png, but with Renderman the form switches the image format to exr and
// locks the box. Frames per slice keeps its row and is hidden, not left out, which is why the row
// is first looked up and then tested for visibility.
TEST_F(JobForm, RendermanHidesFramesPerSliceAndReturnsExrUntouched) {
    auto form = open(1, QJsonObject{{"renderEngine", "Renderman"}, {"imageFormat", "png"}});
    const auto all = rows(*form);
    ASSERT_NE(findRow(all, "framePerSlice"), nullptr);
    EXPECT_FALSE(findRow(all, "framePerSlice")->visible);
    EXPECT_FALSE(findRow(all, "imageFormat")->enabled);
    EXPECT_EQ(form->panel()->comboBoxWidget("imageFormat")->currentText(), "exr");
    // The spy must be attached before the click, since it records only what is emitted after it is
    // made.
    QSignalSpy answers(form.get(), &DialogJobForm::JobFormCompleteSignal);
    form->on_pushButtonCancel_clicked();
    ASSERT_EQ(answers.count(), 1);
    // The answer's first argument is the job description. It carries exr even though the user
    // cancelled and did not touch the box, so the forced value reaches the description and not
    // just the widget.
    EXPECT_EQ(answers.at(0).at(0).toJsonObject().value("imageFormat").toString(), "exr");
}

// The identifier is the plug-in name in camel case, an underscore and the version. "Redshift for
// Maya.mll" loses its extension and becomes redshiftForMaya, and "3.5.14 (build 2)" is cut before
// the bracket. Outer spaces are trimmed, the hyphen in V-Ray separates words like a space does,
// and the space in "6 beta" becomes an underscore. Two empty strings leave just the underscore.
TEST_F(JobForm, PluginListGivesRenderIdentifiers) {
    const struct {
        const char *name, *version, *id;
    } cases[] = {
        {"Redshift for Maya.mll", "3.5.14 (build 2)", "redshiftForMaya_3.5.14"},
        {"  mtoa.so ", "5.1", "mtoa_5.1"},
        {"V-Ray", "6 beta", "vRay_6_beta"},
        {"", "", "_"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pluginRenderIdentifier(c.name, c.version), c.id) << c.name;
    // The second array element is a plain string, which is skipped without spoiling the valid
    // entry before it, so one plug-in remains.
    auto form = open(1, QJsonObject{{"pluginsUsed", QJsonArray{QJsonObject{{"name", "Redshift for Maya.mll"},
                                                                           {"vendor", "Maxon"},
                                                                           {"version", "3.5.14 (build 2)"}},
                                                               "not an object"}}});
    ASSERT_EQ(form->plugins().size(), 1);
    EXPECT_EQ(form->plugins().at(0).renderId, "redshiftForMaya_3.5.14");
    // The capture starts here so that it counts the warnings of the next two calls. Valid JSON
    // that is not an array and text that cannot be parsed both give an empty list, with two
    // warnings between them.
    kivtest::QtMessageCapture log;
    EXPECT_TRUE(jobFormPluginList("{}").isEmpty());
    EXPECT_TRUE(jobFormPluginList("[").isEmpty());
    EXPECT_EQ(log.texts(QtWarningMsg).size(), 2);
}

// A value whose JSON type does not suit the row is passed over, not converted. The string "10"
// leaves the start frame at 0, and the number 5 leaves the job id empty, while the number 20 and
// the text "shot" are taken.
TEST_F(JobForm, TheFillTakesOnlyValuesOfTheRowsType) {
    auto form = open(2, QJsonObject{{"startFrame", "10"},
                                    {"endFrame", 20},
                                    {"stepFrame", 1e300}, // no whole number: reads as 0
                                    {"jobId", 5},
                                    {"jobDescription", "shot"},
                                    {"useGpu", true},
                                    {"tileSubmit", false},
                                    {"imageFormat", "no such format"}});
    xPanelsWidget *panel = form->panel();
    EXPECT_EQ(panel->spinBoxWidget("startFrame")->value(), 0);
    EXPECT_EQ(panel->spinBoxWidget("endFrame")->value(), 20);
    // The expected value is the box's own minimum and not a literal 0, because a spin box clamps
    // what it is given to its range.
    EXPECT_EQ(panel->spinBoxWidget("stepFrame")->value(), panel->spinBoxWidget("stepFrame")->minimum());
    EXPECT_EQ(panel->lineEditWidget("jobId")->text(), "");
    EXPECT_EQ(panel->lineEditWidget("jobDescription")->text(), "shot");
    EXPECT_TRUE(panel->checkBoxWidget("useGpu")->isChecked());
    EXPECT_FALSE(panel->checkBoxWidget("tileSubmit")->isChecked());
    // A format that the list does not hold leaves the first entry selected instead of clearing the
    // box or adding the text.
    EXPECT_EQ(panel->comboBoxWidget("imageFormat")->currentIndex(), 0);
}

// The four # signs are replaced by exactly four digits, leading zeros included, so test_0427 would
// pass and test_427 would not. Once the session has its own job id format, that id wins over the
// one in the description.
TEST_F(JobForm, VerificationJobIdGetsDigitsUnlessTheSessionGivesOne) {
    auto form = open(9, QJsonObject{{"jobId", "test_####"}});
    EXPECT_TRUE(QRegularExpression("^test_[0-9]{4}$")
                    .match(form->panel()->lineEditWidget("jobId")->text())
                    .hasMatch())
        << form->panel()->lineEditWidget("jobId")->text().toStdString();
    // The session must be changed before the second form opens, because the job id is filled in
    // during opening.
    session_.change([](SessionValues &v) {
        v.jobIdFormat = 1;
        v.jobIdPrefix = "ST";
    });
    // The store stays in scope to the end of the test, so it is still there whenever the expected
    // text is read.
    KivraneCStore store;
    const char *expected = defaultJobIdText(9, &store);
    ASSERT_NE(expected, nullptr);
    form = open(9, QJsonObject{{"jobId", "test_####"}});
    // Only the first two characters are compared, so the test does not rely on two separate calls
    // giving the same remainder. The check after it shows that the description's own pattern was
    // not used.
    EXPECT_EQ(form->panel()->lineEditWidget("jobId")->text().left(2), QString::fromUtf8(expected).left(2));
    EXPECT_FALSE(form->panel()->lineEditWidget("jobId")->text().startsWith("test_"));
}

// Goes through three sources of the default in turn: the folder from the settings combined with
// the scene name, the previous folder in place of an unwanted one, and the previous folder when
// nothing else is given.
TEST_F(JobForm, OutputFolderDefaults) {
    const QString renders = folder("renders");
    setRecordText(settingsContainer, KRV_SETTINGS_OUTPUT_FOLDER, renders);
    // The base name of shots/sh010.ma is sh010. It becomes a subfolder of the settings folder,
    // which the form also creates on disk, and it serves as the image prefix too.
    auto form = open(2, QJsonObject{{"projectFolder", folder("proj")}, {"sceneFile", "shots/sh010.ma"}});
    EXPECT_EQ(form->panel()->lineEditWidget("outputFolder")->text(), renders + "/sh010");
    EXPECT_TRUE(QDir(renders + "/sh010").exists());
    EXPECT_EQ(form->panel()->lineEditWidget("imagePrefix")->text(), "sh010");

    kivRegistrySetString(programRegistryKey(), "FormPreviousOutputDir", "/previous/out");
    // In the C++ literal the doubled backslash is one character, so the description holds /tmp
    // followed by a backslash. The form replaces it with the previous folder, although the
    // settings folder is still set at this point.
    form = open(2, QJsonObject{{"outputFolder", "/tmp\\"}});
    EXPECT_EQ(form->panel()->lineEditWidget("outputFolder")->text(), "/previous/out");
    setRecordText(settingsContainer, KRV_SETTINGS_OUTPUT_FOLDER, QString());
    form = open(2, QJsonObject());
    EXPECT_EQ(form->panel()->lineEditWidget("outputFolder")->text(), "/previous/out");
    // The default must reach the job description as well as the edit field, since the description
    // is what the form hands back.
    EXPECT_EQ(form->jobDescription().value("outputFolder").toString(), "/previous/out");
}

// A surrounding pair of double or single quotes is removed from the folders, while the space
// inside /proj/a b stays.
TEST_F(JobForm, QuotesLeaveThePathsAndNothingElseChanges) {
    auto form = open(2, QJsonObject{{"projectFolder", "\"/proj/a b\""}, {"outputFolder", "'/out'"}});
    EXPECT_EQ(form->jobDescription().value("projectFolder").toString(), "/proj/a b");
    EXPECT_EQ(form->jobDescription().value("outputFolder").toString(), "/out");
}

// The comma-separated session value becomes the whole list. The pool named in the description,
// other, is neither added nor selected, and the first entry is taken instead.
TEST_F(JobForm, CpuSpecificPoolsReplaceThePoolList) {
    session_.change([](SessionValues &v) { v.cpuSpecificPools = "cpuA,cpuB"; });
    auto form = open(2, QJsonObject{{"pool", "other"}});
    QComboBox *pool = form->panel()->comboBoxWidget("pool");
    // Stops here on a wrong count, because the item checks that follow assume two entries.
    ASSERT_EQ(pool->count(), 2);
    EXPECT_EQ(pool->currentText(), "cpuA");
    EXPECT_EQ(pool->itemText(1), "cpuB");
}

// The form reads the list of missing assets from a file and then deletes that file if it lies in
// the temp folder. A file anywhere else belongs to someone else and must be left alone.
TEST_F(JobForm, MissingAssetsFileIsDeletedOnlyInsideTheTempFolders) {
    // The temp folder is a global, so it is put back at the end for the tests that follow. The
    // checks in between are EXPECTs, which carry on after a failure. An ASSERT would return early
    // and skip the restore.
    const QString savedTemp = tempFolder;
    tempFolder = folder("tmp");
    const QString inside = tempFolder + "/missing.json";
    const QString outside = folder("elsewhere") + "/missing.json";
    for (const QString &path : {inside, outside}) {
        // The number 3 in the middle is no path and is skipped, so the list has two entries and
        // /b/c.exr is at index 1.
        kivtest::writeFile(path.toStdString(), R"(["/a/tex.png", 3, "/b/c.exr"])");
        auto form = open(1, QJsonObject{{"numMissingAssets", 2}, {"missingAssetFilePath", path}});
        QComboBox *list = form->panel()->comboBoxWidget("numMissingAssets");
        EXPECT_EQ(list->count(), 2) << path.toStdString();
        EXPECT_EQ(list->itemText(1), "/b/c.exr");
        // The comparison is the expected result: false for the file inside the temp folder, which
        // must be gone, and true for the one outside.
        EXPECT_EQ(QFile::exists(path), path == outside) << path.toStdString();
        // The list can be found on the panel, but its name must not appear among the form's named
        // widgets.
        EXPECT_FALSE(form->namedWidgetNames().contains("numMissingAssets"));
    }
    tempFolder = savedTemp;
}

// The farm test server holds the project folder on its storage, not the output folder.
class JobFormServerPaths : public JobForm {
  protected:
    // Asks for both folders to be checked on the farm, so that one request can show a folder that
    // is found beside one that is not.
    QJsonObject mayaRequest() {
        return QJsonObject{
            {"checkServerPath", true}, {"projectFolder", "/farm/proj"}, {"outputFolder", "/farm/out"}};
    }
    // Members are constructed in this order and destroyed in reverse. The sample farm takes the
    // server and the client scope takes its port, so the server has to be declared before both.
    kivtest::TrustTestCa trust_;
    kivtest::FarmTestServer server_;
    kivtest::SampleFarm farm_{server_};
    kivtest::FarmClientScope scope_{server_.port()};
};

TEST_F(JobFormServerPaths, TheProjectRowShowsCheckedAndTheOutputRowStaysHidden) {
    farm_.setStorageFolders({"/farm/proj"});
    // The farm's address goes into the session before the form opens, because opening is what
    // starts the storage check.
    session_.change([&](SessionValues &v) {
        v.farmHost = "127.0.0.1";
        v.farmPort = uint16_t(server_.port());
    });
    auto form = open(1, mayaRequest());
    QPushButton *submit = form->findChild<QPushButton *>("pushButtonSubmit");
    QCheckBox *project = form->panel()->checkBoxWidget("useNetworkProjectFolder");
    QCheckBox *output = form->panel()->checkBoxWidget("useNetworkOutputFolder");
    // Submit must be disabled right after opening, while the answer is still outstanding. The wait
    // then runs the event loop so that the answer can be handled, and gives up after 20 seconds.
    EXPECT_FALSE(submit->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return submit->isEnabled(); }, 20000));
    // isHidden reports the check box's own state, whereas isVisible would also be false whenever
    // its parent window is not on screen.
    EXPECT_FALSE(project->isHidden());
    EXPECT_TRUE(project->isChecked());
    EXPECT_TRUE(output->isHidden());
    EXPECT_FALSE(output->isChecked());
    QSignalSpy answers(form.get(), &DialogJobForm::JobFormCompleteSignal);
    form->on_pushButtonCancel_clicked();
    ASSERT_EQ(answers.count(), 1);
    const QJsonObject job = answers.at(0).at(0).toJsonObject();
    EXPECT_TRUE(job.value("useNetworkProjectFolder").toBool());
    // For a folder that the farm does not hold, the key is left out altogether and not stored as
    // false.
    EXPECT_FALSE(job.contains("useNetworkOutputFolder"));
}

// Nothing listens on the chosen port, so the check cannot succeed. The user must still be able to
// submit, with the network folder option hidden and unchecked.
TEST_F(JobFormServerPaths, AFailingCheckStillEnablesSubmit) {
    session_.change([&](SessionValues &v) {
        v.farmHost = "127.0.0.1";
        v.farmPort = uint16_t(kivtest::closedLoopbackPort());
    });
    auto form = open(1, mayaRequest());
    QPushButton *submit = form->findChild<QPushButton *>("pushButtonSubmit");
    {
        kivtest::FastClock fast(50); // the connection's pauses between its tries
        ASSERT_TRUE(QTest::qWaitFor([&] { return submit->isEnabled(); }, 20000));
    }
    EXPECT_TRUE(form->panel()->checkBoxWidget("useNetworkProjectFolder")->isHidden());
    EXPECT_FALSE(form->panel()->checkBoxWidget("useNetworkProjectFolder")->isChecked());
    // Another template asks nothing, and Submit comes back once the queued answer is handled.
    form = open(2, mayaRequest());
    // The earlier pointer belongs to the button of the form just replaced, so it has to be looked
    // up again in the new one.
    submit = form->findChild<QPushButton *>("pushButtonSubmit");
    // Submit starts disabled even though no farm request is made. The short limit is enough, since
    // there is no connection to wait for.
    EXPECT_FALSE(submit->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return submit->isEnabled(); }, 5000));
}

} // namespace
