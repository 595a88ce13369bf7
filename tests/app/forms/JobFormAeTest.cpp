// The After Effects job form offscreen: the output-type rule, the job ids and
// the version detection as tables; the form on a composition list of three
// (two sharing an output-module template, one video) with its compositions
// table under the model tester, the stored defaults, the template lists and
// the side-file rule; a single profile choice going into the request.
#include "forms/jobFormAe.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "../AppTestData.h"
#include "../SessionFixture.h"
#include "CTableViewModel.h"
#include "KivraneContainer.h"
#include "KivraneOptions.h"
#include "KivraneRegistry.h"
#include "KorvalinContainers.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "api/cloudApiJobParts.h"
#include "session/appSession.h"
#include "forms/aeCompEdit.h"
#include "uiRecordText.h"
#include "common/appWindowParts.h"
#include "session/appRegistry.h"

namespace {

using namespace AeComp;

// Gives each test its own temporary folder, with the global temp and settings folders pointing
// into it, and a session with known profiles, pools and queues. These globals outlive a test, so
// whatever SetUp changes there and a later test could notice is put back in TearDown.
class AeForm : public ::testing::Test {
  protected:
    void SetUp() override {
        initVantorelResources();
        kivOptionsInit(nullptr, nullptr, krvCloudOptionTableRegister);
        // The old folders must be kept before the two globals are overwritten below, or TearDown
        // could not restore them.
        savedTemp_ = tempFolder;
        savedSettings_ = settingsFolder;
        tempFolder = QString::fromStdString(dir_.file("tmp"));
        settingsFolder = QString::fromStdString(dir_.file("settings"));
        QDir().mkpath(tempFolder);
        QDir().mkpath(settingsFolder);
        kivRegistrySetString(programRegistryKey(), "aeDefaultFramesPerSlice", ""); // no number: not set
        // With no priority names loaded the queues appear by number, as in "PRIORITY 05", which
        // the table test expects.
        loadPriorityNames(nullptr, 0);
        kivtest::loadList(KRV_CLOUD_LOGIN_POOLS, {kivtest::pool("cpu", ""), kivtest::pool("gpu", "")});
        // Profiles for this year and the last one. Taking them from the clock keeps the version
        // detection working in whatever year the tests run, as it looks only at years near the
        // current one.
        setProfiles(
            {"After Effects " + QString::number(year_), "After Effects " + QString::number(year_ - 1)});
    }
    // Runs before the fixture's members are destroyed, so the globals stop pointing into dir_
    // while that folder's object still exists.
    void TearDown() override {
        kivRegistrySetString(programRegistryKey(), "aeDefaultFramesPerSlice", "");
        setRenderPoolList(nullptr, 0);
        tempFolder = savedTemp_;
        settingsFolder = savedSettings_;
    }
    // Writes the profiles into the session as "name:Adobe After Effects" pairs joined by commas,
    // so a profile name used here must contain neither a comma nor a colon. It has to run before
    // the form is opened for the form to start with these values.
    void setProfiles(const QStringList &profiles) {
        session_.change([&](SessionValues &values) {
            QStringList pairs;
            for (const QString &profile : profiles)
                pairs << profile + ":Adobe After Effects";
            values.appProfiles = pairs.join(',');
            // Each bit stands for one queue number: bits 3 and 5 make 8 + 32 = 40, and the form
            // offers PRIORITY 05 and PRIORITY 03.
            values.renderQueuePriorityMask = (1u << 3) | (1u << 5);
        });
    }
    // Makes the members the form is opened with. The composition list is written anew on each call
    // because the form removes that file once it has read it, so one result serves one form. The
    // project and asset paths name files that are not created here; a test that needs footage
    // overrides both.
    QJsonObject request(const QString &curWorkDir = QString()) const {
        const QString comps = tempFolder + "/comps.json";
        kivtest::writeFile(comps.toStdString(), kivtest::appTestData("aeComps.json").toStdString());
        return QJsonObject{{"projectFolder", QString::fromStdString(dir_.path())},
                           {"sceneFile", QString::fromStdString(dir_.file("shot.aep"))},
                           {"curWorkDir", curWorkDir},
                           {"compFilePath", comps},
                           {"aepxPath", tempFolder + "/none.aepx"},
                           {"assetFilePath", tempFolder + "/none.txt"}};
    }
    // Returns an owning pointer, so that a test can destroy the form midway and look at what its
    // destructor leaves behind.
    std::unique_ptr<DialogJobFormAfterEffects> open(const QJsonObject &members) {
        PluginSession session;
        session.templateId = 8;
        return std::make_unique<DialogJobFormAfterEffects>(session, members);
    }

    // Read once per test, so the profiles, the folders and the expected texts all use the same
    // year.
    const int year_ = QDate::currentDate().year();
    kivtest::TempDir dir_;
    kivtest::SessionScope session_;
    QString savedTemp_, savedSettings_;
};

TEST_F(AeForm, TheOutputNameGivesTheOutputType) {
    // Each dot of an image name gets the frame token in front of it: "shot.final.png" has two dots
    // and so two tokens. A name that already has the token is left alone, and the extension counts
    // in either case, as SHOT.EXR shows. Video names and unknown extensions are stored as typed.
    const struct {
        const char *name;
        uint32_t type;
        const char *stored;
    } cases[] = {
        {"shot.final.png", kImageSequence, "shot_[#####].final_[#####].png"},
        {"shot_[#####].png", kImageSequence, "shot_[#####].png"},
        {"SHOT.EXR", kImageSequence, "SHOT_[#####].EXR"},
        {"shot.mov", kVideo, "shot.mov"},
        {"shot.abc", kNone, "shot.abc"},
        {"", kNone, ""},
    };
    for (const auto &c : cases) {
        kivtest::Record comp(krvContainerAeComp());
        setRecordText(comp.c, KRV_AE_COMP_OUTPUT_FILE_NAME, c.name);
        // Reads the file name from the record and writes back both the media type and the name, so
        // the name has to be set first.
        aeSetOutputType(comp.c);
        EXPECT_EQ(KIV_CONTAINER_GET(comp.c, KRV_AE_COMP_MEDIA_TYPE), c.type) << c.name;
        EXPECT_EQ(recordText(comp.c, KRV_AE_COMP_OUTPUT_FILE_NAME), QString(c.stored)) << c.name;
    }
}

TEST_F(AeForm, JobIdsPerEnabledComposition) {
    // The names and enabled lists run in parallel, one entry per row. With a single row the token
    // goes together with the underscore before it: "123_shot_[compName]" gives "123_shot". With
    // several rows each token is replaced by the trimmed name, a text without a token gets "_" and
    // the name appended, and repeated names are numbered from _1 on the second. Disabled rows
    // yield no id.
    const struct {
        const char *typed;
        QStringList names;
        QList<bool> enabled;
        QStringList ids;
    } cases[] = {
        {"123_shot_[compName]", {"Main"}, {true}, {"123_shot"}},
        {"123_shot_[compName]",
         {"Main", "Main", "Main"},
         {true, true, true},
         {"123_shot_Main", "123_shot_Main_1", "123_shot_Main_2"}},
        {"night", {"A", "B"}, {true, true}, {"night_A", "night_B"}},
        // All rows count, not only the enabled ones.
        {"123_shot_[compName]", {"A", " B ", "C"}, {false, true, false}, {"123_shot_B"}},
        {"x[compName]y[compName]", {"A", "B"}, {true, true}, {"xAyA", "xByB"}},
        {"id", {"A", "B"}, {false, false}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(aeJobIds(c.typed, c.names, c.enabled), c.ids) << c.typed;
}

TEST_F(AeForm, TheVersionIsTheOneProfileNamingTheWorkingFolderYear) {
    // The found numbers are positions in this list. The year is passed in as 2024, so the accepted
    // years are 2014 to 2043 whatever the clock says.
    const QStringList profiles = {"AE 2023", "AE 2024", "AE 2024 Beta", "AE 2030"};
    const struct {
        const char *folder;
        // More than one position can come back: the 2024 folder matches both "AE 2024" and "AE
        // 2024 Beta". Choosing between them is not done here, and the form asks the user in that
        // case.
        QList<int> found;
    } cases[] = {
        {"/opt/Adobe After Effects 2023/Support Files", {0}},
        {"/opt/Adobe After Effects 2024/Support Files", {1, 2}},
        {"/opt/Adobe After Effects/Support Files", {}},
        {"/opt/Adobe After Effects 2060", {}}, // beyond year + 19
        {"/opt/2013", {}},                     // before year - 10
    };
    for (const auto &c : cases)
        EXPECT_EQ(aeVersionProfiles(profiles, c.folder, 2024), c.found) << c.folder;
}

TEST_F(AeForm, CompositionsTableFromTheListOfThree) {
    // Stored defaults: 5 frames per slice; a video from each image sequence with h.264.
    kivRegistrySetValue(programRegistryKey(), "aeDefaultFramesPerSlice", 5);
    {
        // The defaults are saved to the settings folder before the form is opened, since the form
        // takes them over while it builds its rows.
        kivtest::Record defaults(krvContainerAeComp());
        kivContainerSet(defaults.c, KRV_AE_COMP_VIDEO_FLAGS, kMakeVideo);
        setRecordText(defaults.c, KRV_AE_COMP_VIDEO_ENCODER, "h.264");
        setRecordText(defaults.c, KRV_AE_COMP_VIDEO_QUALITY, "23");
        ASSERT_EQ(kivContainerFileSave(defaults.c, aeVideoDefaultsPath().toUtf8().constData()), 1);
    }
    // Stands before the form, so that an alert raised while the form opens is counted as well.
    kivtest::ModalDialogRecorder boxes;
    // The working folder names the current year, which exactly one of the two profiles from SetUp
    // contains.
    auto form = open(request("/opt/Adobe After Effects " + QString::number(year_) + "/Support Files"));
    CTableViewModel *model = form->compositionModel();
    ASSERT_TRUE(model);
    // Checks the model against Qt's item model rules while the test uses it; the Warning mode logs
    // a broken rule instead of aborting the run.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Warning);

    // Two compositions share the "Lossless" template and stay two rows.
    ASSERT_EQ(model->rowCount(), 3);
    // The stored defaults show up in the image rows only: "5" frames per slice and "(h.264)"
    // behind the type. The video row has "n/a" for slices, since it is not split, and no encoder.
    const struct {
        int row;
        const char *index, *status, *name, *type, *frames, *perSlice, *queue, *pool, *settings, *module,
            *folder, *file;
    } rows[] = {
        {0, "1", "ENABLED", "Main", "IMAGE_SEQUENCE (h.264)", "1 - 100", "5", "PRIORITY 05", "cpu",
         "Best Settings", "Lossless", "/out/main", "shot_[#####].final_[#####].png"},
        {1, "2", "ENABLED", "Night", "IMAGE_SEQUENCE (h.264)", "10 - 20", "5", "PRIORITY 05", "cpu",
         "Best Settings", "Lossless", "/out/night", "night_[#####].png"},
        {2, "3", "DISABLED", "Promo", "VIDEO", "0 - 49", "n/a", "PRIORITY 05", "cpu", "-",
         "H.264 - Match Render Settings", "/out/promo", "promo.mov"},
    };
    // An empty text shows as "-".
    for (const auto &r : rows) {
        // The order here is the column order of the table, as the loop below compares text number
        // n with column n.
        const char *texts[] = {r.index, r.status, r.name,     r.type,   r.frames, r.perSlice,
                               r.queue, r.pool,   r.settings, r.module, r.folder, r.file};
        for (int column = 0; column < 12; ++column)
            EXPECT_EQ(model->data(model->index(r.row, column)).toString(), QString(texts[column]))
                << r.row << "," << column;
    }
    // The blue status cell only on enabled rows.
    EXPECT_TRUE(model->data(model->index(0, 1), Qt::BackgroundRole).value<QBrush>().gradient());
    // White text belongs to the coloured cell of an enabled row; the disabled row 2 has no
    // background at all.
    EXPECT_EQ(model->data(model->index(0, 1), Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::white));
    EXPECT_FALSE(model->data(model->index(2, 1), Qt::BackgroundRole).isValid());

    EXPECT_EQ(form->lists().renderSettings, QStringList({"Best Settings", "Current Settings"}));
    // Two compositions use "Lossless", but the list offers each template once.
    EXPECT_EQ(form->lists().outputModules, QStringList({"Lossless", "H.264 - Match Render Settings"}));
    EXPECT_EQ(form->lists().renderQueues, QStringList({"PRIORITY 05", "PRIORITY 03"}));
    EXPECT_EQ(form->lists().pools, QStringList({"cpu", "gpu"}));
    EXPECT_EQ(qobject_cast<QLabel *>(form->rowWidget("CompositionData"))->text(), "Details: 3 compositions");
    // The plug-in's list lay in the temp folder: read once and removed.
    EXPECT_FALSE(kivtest::exists(form->request().value("compFilePath").toString().toStdString()));

    // The year names one profile: chosen, no alert.
    QCoreApplication::processEvents();
    // The events processed just above give an alert queued during opening its chance to appear, so
    // a count of 0 means that none was raised.
    EXPECT_EQ(boxes.count(), 0);
    EXPECT_EQ(qobject_cast<QComboBox *>(form->rowWidget("appProfile"))->currentText(),
              "After Effects " + QString::number(year_));
    const QString jobId = qobject_cast<QLineEdit *>(form->rowWidget("jobId"))->text();
    // Only the end of the id is compared: "shot" comes from the scene file shot.aep, and the token
    // stays in the field until the ids are made for each composition.
    EXPECT_TRUE(jobId.endsWith("_shot_[compName]")) << jobId.toStdString();
    EXPECT_EQ(qobject_cast<QLineEdit *>(form->rowWidget("jobDescription"))->text(),
              "Composition render for 'shot'");
    // No scan result yet: Submit and Cancel wait.
    EXPECT_FALSE(form->findChild<QPushButton *>("pushButtonSubmit")->isEnabled());
    // The project folder is entered in this global list while its form is open, and destroying the
    // form has to take it out again.
    EXPECT_TRUE(openAeProjectFolders.contains(QString::fromStdString(dir_.path())));
    form.reset();
    EXPECT_FALSE(openAeProjectFolders.contains(QString::fromStdString(dir_.path())));
}

// At the form's default size every composition cell reads whole, also after
// an edit makes an output type longer, and so do the footage's row numbers
// and sizes (the paths take the rest of the width).
TEST_F(AeForm, TheTablesShowTheirCellsWhole) {
    kivtest::writeFile(dir_.file("a.png"), "");
    // A nine-digit size makes a wide cell, "123,456,789" with its separators, which a column sized
    // for short numbers would cut.
    std::filesystem::resize_file(dir_.file("a.png"), 123456789); // sparse: no bytes written
    kivtest::writeFile(dir_.file("tmp/p.aepx"), "<AfterEffectsProject/>");
    // Each line of the asset list is the name, a comma, the full path and a line end.
    kivtest::writeFile(dir_.file("tmp/a.txt"), "a.png," + dir_.file("a.png") + "\n");
    QJsonObject members = request("/opt/Adobe After Effects " + QString::number(year_) + "/Support Files");
    members["aepxPath"] = tempFolder + "/p.aepx";
    members["assetFilePath"] = tempFolder + "/a.txt";
    kivtest::ModalDialogRecorder boxes;
    auto form = open(members);
    form->show();
    // Cancel is enabled once the footage scan has ended, so this waits up to five seconds for the
    // result without guessing how long the scan takes.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form->findChild<QPushButton *>("pushButtonCancel")->isEnabled(); }, 5000));
    QCoreApplication::processEvents(); // the headers lay their sections out
    CTableViewModel *comps = form->compositionModel();
    ASSERT_EQ(comps->rowCount(), 3);
    EXPECT_EQ(kivtest::cutCells(comps->view()), QStringList());
    QStringList footageCut;
    // Cut paths are accepted because they get whatever width is left; a cut cell of another column
    // is a failure.
    for (const QString &cell : kivtest::cutCells(form->footageModel()->view()))
        if (!cell.startsWith("Asset (local): ")) footageCut << cell;
    EXPECT_EQ(footageCut, QStringList());
    EXPECT_EQ(form->footageModel()->view()->model()->index(0, 2).data().toString(), "123,456,789");

    // The edit window's OK writes the record and updates its row.
    KIV_CONTAINER *comp = comps->containerAt(comps->view()->model()->index(0, 0));
    ASSERT_NE(comp, nullptr);
    // Changes the record directly, as the edit window's OK would. The table learns of it only
    // through UpdateContainer, and the longer type text must then still fit its column.
    kivContainerSet(comp, KRV_AE_COMP_VIDEO_FLAGS, kMakeVideo | kVideoOnly);
    setRecordText(comp, KRV_AE_COMP_VIDEO_ENCODER, "QuickTime Animation with Alpha");
    comps->UpdateContainer(comp);
    QCoreApplication::processEvents();
    EXPECT_EQ(kivtest::cutCells(comps->view()), QStringList());
}

TEST_F(AeForm, TheProfileChoice) {
    const struct {
        QStringList profiles;
        const char *folder;
        bool combo;
        int alerts;
    } cases[] = {
        {{"After Effects %1"}, "/nothing", false, 0},
        {{"AE %1", "AE %1 Beta"}, "/opt/AE %1", true, 1},
        {{"AE %1", "AE %2"}, "/opt/AE", true, 1},
    };
    for (const auto &c : cases) {
        QStringList profiles;
        // Replaces in a copy, since the table is const and replace changes its string. Unlike arg,
        // replace accepts a profile that has no %2 without a warning.
        for (const QString &profile : c.profiles)
            profiles << QString(profile)
                            .replace("%1", QString::number(year_))
                            .replace("%2", QString::number(year_ - 1));
        setProfiles(profiles);
        // Declared before the recorder because the callback below writes to it by reference for as
        // long as the recorder lives.
        QStringList alerts;
        kivtest::ModalDialogRecorder boxes([&](QWidget *dialog) {
            auto *text = dialog->findChild<QLabel *>("labelTitle");
            alerts << (text ? text->text() : QString());
            // Closing the dialog lets its modal loop return; otherwise the test would hang on the
            // first alert.
            static_cast<QDialog *>(dialog)->done(0);
        });
        auto form = open(request(QString(c.folder).arg(year_)));
        // The version check shows its alert from the event loop, not from the constructor, so the
        // loop has to turn before anything is counted.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        EXPECT_EQ(form->rowWidget("appProfile") != nullptr, c.combo) << c.folder;
        EXPECT_EQ(boxes.count(), c.alerts) << c.folder;
        // With no choice to offer there is no profile row, so the value can only be seen in the
        // request.
        if (!c.combo) {
            EXPECT_EQ(form->request().value("appProfile").toString(), profiles.first());
        }
        if (c.alerts) {
            // value(0) gives an empty text if no alert was noted, so the check fails with a
            // message instead of reading past the list.
            EXPECT_TRUE(alerts.value(0).startsWith("Unable to detect version of After Effects"))
                << alerts.value(0).toStdString();
        }
    }
}

// Without a project or asset list the footage is unknown: Cancel comes on,
// Submit stays off and the footage line says what could not be read.
TEST_F(AeForm, AnUnreadableProjectOrAssetListEnablesCancelAndSaysWhatFailed) {
    // Each case leaves out exactly one of the two files, which ties the message to the file that
    // is absent. The '@' stands for the temp folder, whose path is known only at run time.
    const struct {
        bool project, assets;
        const char *said;
    } cases[] = {
        {false, true, "Details: The project file '@/p.aepx' could not be read."},
        {true, false, "Details: The asset list '@/a.txt' could not be read."},
    };
    for (const auto &c : cases) {
        // Called inside the loop on purpose, as the form of the previous round has already removed
        // its composition list.
        QJsonObject members = request();
        members["aepxPath"] = tempFolder + "/p.aepx";
        members["assetFilePath"] = tempFolder + "/a.txt";
        // Both files are removed first because the rounds share one folder: the asset list written
        // for the first case would otherwise still be there in the second.
        QFile::remove(tempFolder + "/p.aepx");
        QFile::remove(tempFolder + "/a.txt");
        if (c.project) kivtest::writeFile(dir_.file("tmp/p.aepx"), "<AfterEffectsProject/>");
        if (c.assets) kivtest::writeFile(dir_.file("tmp/a.txt"), "a.png," + dir_.file("a.png") + "\n");
        kivtest::ModalDialogRecorder boxes;
        auto form = open(members);
        auto *cancel = form->findChild<QPushButton *>("pushButtonCancel");
        ASSERT_TRUE(QTest::qWaitFor([&] { return cancel->isEnabled(); }, 5000)) << c.said;
        EXPECT_FALSE(form->findChild<QPushButton *>("pushButtonSubmit")->isEnabled()) << c.said;
        EXPECT_EQ(qobject_cast<QLabel *>(form->rowWidget("FootageData"))->text(),
                  QString(c.said).replace("@", tempFolder));
    }
}

// A file named twice is one row; every row shows the plain file icon, the
// same for a missing file, without asking the disk per paint.
TEST_F(AeForm, FootageRowsComeOnceWithThePlainFileIcon) {
    kivtest::writeFile(dir_.file("a.png"), "12345");
    kivtest::writeFile(dir_.file("tmp/p.aepx"), "<AfterEffectsProject/>");
    // Three lines but two files: a.png is listed twice, and gone.png is never created. The line
    // above the table must therefore read two files, one missing and 5 bytes, with the five
    // characters of a.png counted once.
    kivtest::writeFile(dir_.file("tmp/a.txt"), "a.png," + dir_.file("a.png") + "\na.png," +
                                                   dir_.file("a.png") + "\ngone.png," +
                                                   dir_.file("gone.png") + "\n");
    QJsonObject members = request();
    members["aepxPath"] = tempFolder + "/p.aepx";
    members["assetFilePath"] = tempFolder + "/a.txt";
    kivtest::ModalDialogRecorder boxes;
    auto form = open(members);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form->findChild<QPushButton *>("pushButtonCancel")->isEnabled(); }, 5000));
    CTableViewModel *footage = form->footageModel();
    QAbstractItemModelTester tester(footage, QAbstractItemModelTester::FailureReportingMode::Warning);
    ASSERT_EQ(footage->rowCount(), 2);
    EXPECT_EQ(footage->data(footage->index(0, 1)).toString().toStdString(), dir_.file("a.png"));
    EXPECT_EQ(footage->data(footage->index(1, 1)).toString().toStdString(), dir_.file("gone.png"));
    EXPECT_EQ(qobject_cast<QLabel *>(form->rowWidget("FootageData"))->text(),
              "Details: Files: 2   Missing: 1    Bytes: 5");
    // Icons built separately have different cache keys, so equal keys show that the rows share one
    // icon, including the row of the missing file.
    const QIcon first = footage->data(footage->index(0, 1), Qt::DecorationRole).value<QIcon>();
    EXPECT_FALSE(first.isNull());
    for (int row : {0, 1})
        EXPECT_EQ(footage->data(footage->index(row, 1), Qt::DecorationRole).value<QIcon>().cacheKey(),
                  first.cacheKey())
            << row;
}

} // namespace
