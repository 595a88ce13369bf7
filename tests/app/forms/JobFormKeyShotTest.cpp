// The KeyShot job form as a KeyShot plug-in opens it with request 22 on the
// real main window's port: the rows by render mode and engine, still image
// against animation, the version and single-choice rules, the referenced-file
// scan with its colours and details line, and the form's life.
#include "forms/jobFormKeyShot.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QTableView>
#include <QCheckBox>

#include <algorithm>

#include "CTableViewModel.h"
#include "PluginFormFixture.h"
#include "xPanelsWidget.h"

namespace {

// Drives the KeyShot job form from plug-in request to visible rows, with a small scene folder on
// disk as its input. A test opens a session, builds its request from a still-image default plus
// its own members, and usually waits until the file scan has ended before it reads rows, the
// request or the file table. Tests that open several forms in turn close each before the next,
// because later lookups and waits count on the earlier form being gone.
class KeyShotForm : public kivtest::PluginFormTest {
  protected:
    // The scene file has to exist on disk before a form opens, and scenes_ has to be set before
    // request() is called, which builds its paths from it.
    void SetUp() override {
        PluginFormTest::SetUp();
        scenes_ = QString::fromStdString(work_.file("scenes"));
        kivtest::writeFile(work_.file("scenes/car.bip"), "scene");
    }
    // A test can pass a function that edits the session values, as the single delivery method test
    // does; the others pass none.
    bool open(const std::function<void(SessionValues &)> &session = nullptr) {
        return openSession("KeyShot", session);
    }
    // A request of a still image of the car scene, version 10, with `extra` members.
    QJsonObject request(const QJsonObject &extra = {}) const {
        // With endFrame 0 the form treats the request as a still image; a test that wants an
        // animation replaces it, for example with 240.
        QJsonObject request{{"projectFolder", scenes_}, {"sceneFile", scenes_ + "/car.bip"},
                            {"keyShotVersion", 10},     {"endFrame", 0},
                            {"imagePrefix", "car"},     {"imageWidth", 1920},
                            {"imageHeight", 1080}};
        // insert() replaces a key that is already there, so a member in `extra` wins over the
        // default: {"keyShotVersion", 9} takes the place of 10.
        for (auto member = extra.begin(); member != extra.end(); ++member)
            request.insert(member.key(), member.value());
        return request;
    }
    // Opens the form and waits until its scan has ended (Submit enabled).
    DialogJobFormKeyShot *openScanned(const QJsonObject &members) {
        return openEnabled<DialogJobFormKeyShot>(members);
    }
    // Reads rows that are line edits; spin boxes, combos, sliders and check lines are reached
    // through rowWidget() instead.
    QString text(DialogJobFormKeyShot *form, const char *name) const {
        return form->panel()->lineEditWidget(name)->text();
    }
    // Path of the scene folder in the test's work directory: the request's projectFolder, and the
    // base of the output folders the tests expect.
    QString scenes_;
};

TEST_F(KeyShotForm, RenderModesGiveTheirRowsWithTheRenderOptionsValues) {
    // One set of options serves all modes. The two sample counts differ on purpose, 64 and 32,
    // because both appear in the row KS_MAX_SAMPLES and the number tells which of them the mode
    // used.
    const QJsonObject options{{"advanced_samples", 64},
                              {"engine_pixel_blur", 1.5},
                              {"engine_global_illumination", 2.25},
                              {"engine_ray_bounces", 12},
                              {"engine_anti_aliasing", 2.5},
                              {"engine_dof_quality", 3},
                              {"engine_shadow_quality", 4},
                              {"engine_caustics_quality", 0},
                              {"engine_sharp_shadows", true},
                              {"engine_sharper_texture_filtering", false},
                              {"engine_global_illumination_cache", true},
                              {"progressive_max_time", 120},
                              {"progressive_max_samples", 32}};
    // Quality values show on integer sliders as thousandths: 1.5 becomes 1500, 2.25 becomes 2250
    // and 3 becomes 3000. Sample counts, ray bounces and the time are taken as they are. Mode 5 is
    // an unknown one: its text is empty, it has none of these rows, and renderMode() falls back to
    // 0, the same number as Custom.
    const struct {
        int mode;
        const char *modeText;
        uint32_t renderMode;
        // Slider or check line name and its value (a check line: 1 ticked, 0 not).
        std::vector<std::pair<const char *, int>> rows;
    } cases[] = {
        {0,
         "Custom",
         0,
         {{"KS_MAX_SAMPLES", 64},
          {"KS_PIXEL_BLUR", 1500},
          {"KS_GLOBAL_ILLUM", 2250},
          {"KS_RAY_BOUNCES", 12},
          {"KS_ANTI_ALIAS", 2500},
          {"KS_DOF_QUALITY", 3000},
          {"KS_SHADHOW_QUALITY", 4000},
          {"KS_CAUSTIC_QUALITY", 0},
          {"KS_SHARP_SHADOWS", 1},
          {"KS_SHARP_TEXT_FILTER", 0},
          {"KS_CLOBAL_ILLUM_CACHE", 1}}},
        {1, "Maximum Time", 1, {{"KS_MAX_RENDERING_TIME", 120}, {"KS_PIXEL_BLUR", 1500}}},
        {2, "Maximum Samples", 2, {{"KS_MAX_SAMPLES", 32}, {"KS_PIXEL_BLUR", 1500}}},
        {5, "", 0, {}},
    };
    // The union of the rows of all modes. Asking the form for each name also finds a row that the
    // mode should not have.
    const char *const allRows[] = {"KS_MAX_SAMPLES",       "KS_PIXEL_BLUR",         "KS_GLOBAL_ILLUM",
                                   "KS_RAY_BOUNCES",       "KS_ANTI_ALIAS",         "KS_DOF_QUALITY",
                                   "KS_SHADHOW_QUALITY",   "KS_CAUSTIC_QUALITY",    "KS_SHARP_SHADOWS",
                                   "KS_SHARP_TEXT_FILTER", "KS_CLOBAL_ILLUM_CACHE", "KS_MAX_RENDERING_TIME"};
    ASSERT_TRUE(open());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // A copy for each case, so that render_mode is set without touching the shared options.
        QJsonObject modeOptions = options;
        modeOptions.insert("render_mode", c.mode);
        DialogJobFormKeyShot *form = openScanned(request({{"renderOptions", modeOptions}}));
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(text(form, "render_mode"), c.modeText);
        EXPECT_EQ(form->renderMode(), c.renderMode);
        std::vector<std::string> shown;
        for (const char *name : allRows)
            if (form->rowWidget(name)) shown.emplace_back(name);
        std::vector<std::string> expected;
        for (const auto &row : c.rows)
            expected.emplace_back(row.first);
        // The order is not under test, and the two lists differ in it: mode 1 names
        // KS_MAX_RENDERING_TIME first while allRows has it last.
        std::sort(shown.begin(), shown.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(shown, expected);
        for (const auto &row : c.rows) {
            SCOPED_TRACE(row.first);
            QWidget *widget = form->rowWidget(row.first);
            // The widget's own type decides how the number is read. A missing row gives null,
            // fails both casts and ends in the failure branch.
            if (auto *slider = qobject_cast<QSlider *>(widget))
                EXPECT_EQ(slider->value(), row.second);
            else if (auto *box = qobject_cast<QCheckBox *>(widget))
                EXPECT_EQ(box->isChecked(), row.second == 1);
            else
                ADD_FAILURE() << "no slider or check line";
        }
        ASSERT_TRUE(closedBy(form, "pushButtonCancel"));
    }
}

TEST_F(KeyShotForm, TheRenderEngineShowsCpuOrGpu) {
    // Engines 0 and 1 count as CPU, 3 and 4 as GPU. The value 2 between them belongs to neither:
    // its text is empty and gpuRender() is false.
    const struct {
        int engine;
        const char *shown;
        bool gpu;
    } cases[] = {{0, "CPU", false}, {1, "CPU", false}, {2, "", false}, {3, "GPU", true}, {4, "GPU", true}};
    ASSERT_TRUE(open());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.engine);
        DialogJobFormKeyShot *form = openScanned(request({{"renderEngine", c.engine}}));
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(text(form, "renderEngine"), c.shown);
        EXPECT_EQ(form->gpuRender(), c.gpu);
        ASSERT_TRUE(closedBy(form, "pushButtonCancel"));
    }
}

TEST_F(KeyShotForm, AStillImageHasNoFrameSectionAndRendersOneFrame) {
    ASSERT_TRUE(open());
    // The request carries a start frame and a frame list, but endFrame is still 0, so it remains a
    // still image and both must be overruled.
    DialogJobFormKeyShot *still = openScanned(request({{"startFrame", 5}, {"frameList", "1-3"}}));
    ASSERT_NE(still, nullptr);
    for (const char *row : {"frameList", "startFrame", "endFrame", "stepFrame"})
        EXPECT_EQ(still->rowWidget(row), nullptr) << row;
    EXPECT_EQ(still->request().value("frameList"), QJsonValue(""));
    // The start frame 5 of the request and its end frame 0 both become 1, which makes a range of
    // exactly one frame.
    for (const char *key : {"startFrame", "endFrame", "stepFrame"})
        EXPECT_EQ(still->request().value(key), QJsonValue(1)) << key;
    EXPECT_EQ(text(still, "outputFolder"), scenes_ + "/Renderings");
    EXPECT_EQ(text(still, "projectFolder"), scenes_);
    // The scene was sent with its full path; the row shows it relative to the project folder.
    EXPECT_EQ(text(still, "sceneFile"), "car.bip");
    EXPECT_EQ(text(still, "jobDescription"), "Render submission for scene 'car'");
    const QString jobId = text(still, "jobId");
    // The id ends in the scene's name without its suffix. The ten hex digits in the middle are
    // matched by pattern alone, as the test does not fix their value.
    EXPECT_TRUE(QRegularExpression("^farm7_[0-9a-f]{10}_car$").match(jobId).hasMatch())
        << jobId.toStdString();
    ASSERT_TRUE(closedBy(still, "pushButtonCancel"));

    // A changed endFrame alone makes an animation. Start and step are not in the request, so the
    // spin boxes must show 1 for both, and the output folder changes from Renderings to
    // Animations.
    DialogJobFormKeyShot *animation = openScanned(request({{"endFrame", 240}}));
    ASSERT_NE(animation, nullptr);
    ASSERT_NE(animation->rowWidget("endFrame"), nullptr);
    EXPECT_EQ(qobject_cast<QSpinBox *>(animation->rowWidget("startFrame"))->value(), 1);
    EXPECT_EQ(qobject_cast<QSpinBox *>(animation->rowWidget("endFrame"))->value(), 240);
    EXPECT_EQ(qobject_cast<QSpinBox *>(animation->rowWidget("stepFrame"))->value(), 1);
    EXPECT_EQ(text(animation, "outputFolder"), scenes_ + "/Animations");
}

TEST_F(KeyShotForm, TheVersionPicksTheProfileNamingItsNumber) {
    ASSERT_TRUE(open());
    // Version 9 is the hard case: "KeyShot 19" also ends in 9 and stands before "KeyShot 9" in the
    // list, so a match on the last digit would pick the wrong profile.
    DialogJobFormKeyShot *form = openScanned(request({{"keyShotVersion", 9}}));
    ASSERT_NE(form, nullptr);
    auto *profiles = qobject_cast<QComboBox *>(form->rowWidget("appProfile"));
    ASSERT_NE(profiles, nullptr);
    QStringList items;
    for (int i = 0; i < profiles->count(); ++i)
        items << profiles->itemText(i);
    EXPECT_EQ(items, QStringList({"KeyShot 10", "KeyShot 19", "KeyShot 9"}));
    EXPECT_EQ(profiles->currentText(), "KeyShot 9");
    ASSERT_TRUE(closedBy(form, "pushButtonCancel"));

    // Must exist before the form opens, since the message can appear while openScanned() is still
    // waiting.
    kivtest::MessageBoxAnswers answers(false);
    // No profile in the list carries the number 7, so the form has to ask the user to choose one.
    form = openScanned(request({{"keyShotVersion", 7}}));
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.texts.isEmpty(); }, 30000));
    EXPECT_EQ(answers.texts,
              QStringList({"Unable to detect version of KeyShot being used. Set 'KeyShot version' "
                           "profile manually."}));
}

TEST_F(KeyShotForm, ASingleDeliveryMethodGoesIntoTheRequestWithoutACombo) {
    // With one delivery method there is nothing to choose, so the form leaves the row out. The
    // value must still be in the request, where the job would otherwise lack it.
    ASSERT_TRUE(open([](SessionValues &values) { values.deliveryMethods = "0"; }));
    DialogJobFormKeyShot *form = openScanned(request());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->rowWidget("deliveryMethod"), nullptr);
    EXPECT_EQ(form->request().value("deliveryMethod"), QJsonValue("job"));
    EXPECT_NE(form->rowWidget("renderQueue"), nullptr); // many choices: a combo
}

TEST_F(KeyShotForm, TheScanMarksOutsideFilesYellowAndMissingOnesRed) {
    // The lengths of the contents matter: 5, 3 and 7 bytes add up to the 15 in the details line,
    // and the missing file adds nothing.
    kivtest::writeFile(work_.file("scenes/tex/wood.png"), "12345");
    // The path of scenes2 begins with the same characters as that of scenes, so comparing plain
    // prefixes without a separator would count this file as inside.
    kivtest::writeFile(work_.file("scenes2/metal.png"), "123"); // beside the scene folder, not in it
    kivtest::writeFile(work_.file("other/glass.png"), "1234567");
    const QJsonArray files{scenes_ + "/tex/wood.png", QString::fromStdString(work_.file("scenes2/metal.png")),
                           QString::fromStdString(work_.file("other/glass.png")), scenes_ + "/tex/gone.png"};
    ASSERT_TRUE(open());
    DialogJobFormKeyShot *form = openScanned(request({{"referenceFiles", files}}));
    ASSERT_NE(form, nullptr);
    CTableViewModel *model = form->assetModel();
    // Checks the model's consistency now and on its later signals. In Warning mode a problem is
    // logged and does not fail the test.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Warning);
    ASSERT_EQ(model->rowCount(), 4);
    // An invalid QVariant stands for a file with no colour of its own: present and inside the
    // scene folder. The rows keep the order of the request's file list.
    const struct {
        const char *name;
        QVariant colour;
    } rows[] = {{"wood.png", QVariant()},
                {"metal.png", QBrush(QColor(255, 255, 0))},
                {"glass.png", QBrush(QColor(255, 255, 0))},
                {"gone.png", QBrush(QColor(255, 0, 0))}};
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(rows[row].name);
        const QModelIndex file = model->index(row, 1);
        EXPECT_EQ(model->data(file).toString(), rows[row].name);
        EXPECT_EQ(model->data(file, Qt::ForegroundRole), rows[row].colour);
        EXPECT_FALSE(model->data(model->index(row, 2), Qt::ForegroundRole).isValid()); // only the name
    }
    // External counts metal.png and glass.png. The missing gone.png lies under the scene folder,
    // so it counts as missing but not as external.
    EXPECT_EQ(form->panel()->labelView("FootageData")->text(),
              "Details: Files: 4   External: 2    Missing: 1    Bytes: 15");
    auto *bar = qobject_cast<QProgressBar *>(form->rowWidget("FootageProgressBar"));
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(form->findChild<QPushButton *>("pushButtonCancel")->isEnabled());
}

// The file names and sizes read whole; the folders take the rest of the width.
TEST_F(KeyShotForm, TheFileTableShowsNamesWholeAndGivesTheFoldersTheWidth) {
    // A long name and a six-digit size, so that columns too narrow for their text would show up
    // here.
    const QString file = scenes_ + "/textures/interior_leather_diffuse_map.png";
    kivtest::writeFile(file.toStdString(), std::string(123456, 'x'));
    ASSERT_TRUE(open());
    DialogJobFormKeyShot *form = openScanned(request({{"referenceFiles", QJsonArray{file}}}));
    ASSERT_NE(form, nullptr);
    QTableView *view = form->assetModel()->view();
    ASSERT_EQ(view->model()->rowCount(), 1);
    // Columns 1 and 3 hold the name and the size. The text is measured in the view's own font, and
    // the column must be wider than it, not equal, to leave room for the cell's margins.
    for (int column : {1, 3}) {
        const QString shown = view->model()->index(0, column).data().toString();
        EXPECT_GT(view->columnWidth(column), view->fontMetrics().horizontalAdvance(shown))
            << shown.toStdString();
    }
    EXPECT_GT(view->columnWidth(2), view->columnWidth(3));
}

TEST_F(KeyShotForm, WithoutReferencedFilesTheScanEndsAtOnce) {
    ASSERT_TRUE(open());
    // openScanned() waits for Submit, so its return already shows that a scan with no files comes
    // to an end.
    DialogJobFormKeyShot *form = openScanned(request());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->assetModel()->rowCount(), 0);
    EXPECT_EQ(form->panel()->labelView("FootageData")->text(),
              "Details: Files: 0   External: 0    Missing: 0    Bytes: 0");
}

TEST_F(KeyShotForm, AChangedSceneAsksAndNoClosesTheForm) {
    ASSERT_TRUE(open());
    for (bool yes : {true, false}) {
        SCOPED_TRACE(yes);
        // Made anew in each pass, so its texts start empty and the wait below cannot be met by the
        // message of the pass before.
        kivtest::MessageBoxAnswers answers(yes);
        // The scan may end, and the answer come, before request 22 is answered.
        openForm<DialogJobFormKeyShot>(request({{"isSceneChanged", true}}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.texts.isEmpty(); }, 30000));
        EXPECT_EQ(answers.texts,
                  QStringList(
                      {" Scene should be saved before render submission.\n\n Continue without saving?\n\n"}));
        // Searches the window again on each call, so no pointer to a form that has closed is kept.
        auto forms = [&] { return window_->findChildren<DialogJobFormKeyShot *>(); };
        if (yes) {
            ASSERT_EQ(forms().size(), 1);
            DialogJobFormKeyShot *form = forms().first();
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return form->findChild<QPushButton *>("pushButtonSubmit")->isEnabled(); }, 30000));
            // The next pass waits for the window to have no KeyShot form at all, which could not
            // happen if this one stayed open.
            ASSERT_TRUE(closedBy(form, "pushButtonCancel"));
        } else {
            // The form may go some time after the answer, so the test polls instead of looking
            // once.
            EXPECT_TRUE(QTest::qWaitFor([&] { return forms().isEmpty(); }, 30000));
        }
    }
}

TEST_F(KeyShotForm, ItsProjectFolderCountsAsOpenWhileTheFormIsOpen) {
    ASSERT_TRUE(open());
    DialogJobFormKeyShot *form = openScanned(request());
    ASSERT_NE(form, nullptr);
    // The entry is the same path that the request gave as projectFolder. It has to go when the
    // form closes, here by the minimize button instead of Cancel.
    EXPECT_TRUE(openAeProjectFolders.contains(scenes_));
    ASSERT_TRUE(closedBy(form, "pushButtonMinimize"));
    EXPECT_FALSE(openAeProjectFolders.contains(scenes_));
}

} // namespace
