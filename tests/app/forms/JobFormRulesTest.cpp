// The generic job form's rules between rows: boxes enabling their rows, the
// pools the GPU switch offers, renderers fixing other choices, the profile
// choosing the render plug-ins, the scene name in the output folder, and the
// saved video defaults.
#include "forms/jobFormGeneric.h"

#include "JobFormFixture.h"

namespace {

using JobFormRules = kivtest::JobFormTest;

// All cases share one form, so each box has to start unchecked and is left unchecked again: the
// first click must turn it on and the second off. Clicking, rather than setting the state, goes
// the way a user's click does.
TEST_F(JobFormRules, BoxesEnableTheirRows) {
    const struct {
        const char *box;
        std::vector<const char *> rows;
    } cases[] = {
        {"tileSubmit", {"tileAuto", "tileRows", "tileCols"}},
        {"useGpu", {"gpuRenderer"}},
        {"videoEnable",
         {"videoOnly", "videoFrameRate", "videoFormat", "videoResolution", "videoQuality", "videoOutputDir",
          "videoSave"}},
    };
    auto form = open(17, QJsonObject());
    xPanelsWidget *panel = form->panel();
    for (const auto &c : cases) {
        for (bool on : {true, false}) {
            SCOPED_TRACE(std::string(c.box) + (on ? " on" : " off"));
            panel->checkBoxWidget(c.box)->click();
            EXPECT_EQ(panel->checkBoxWidget(c.box)->isChecked(), on);
            // The rows are read anew after each click, so that `enabled` is the state the click
            // left behind and not an older copy.
            const auto all = rows(*form);
            for (const char *name : c.rows) {
                ASSERT_NE(findRow(all, name), nullptr) << name;
                EXPECT_EQ(findRow(all, name)->enabled, on) << name;
            }
        }
    }
}

// Each case opens its own form and clicks the GPU box twice. With "c1,c2" and "g1" the list goes
// from c1, c2 to g1 and back to c1, c2, so switching off must restore the start list rather than
// keep the GPU one.
TEST_F(JobFormRules, TheGpuSwitchChoosesThePools) {
    const struct {
        const char *cpu, *gpu;
        QStringList start, gpuOn, gpuOff;
    } cases[] = {
        {"c1,c2", "g1", {"c1", "c2"}, {"g1"}, {"c1", "c2"}},
        {"c1", "", {"c1"}, {"all1"}, {"c1"}},            // no GPU list: every pool the template gave
        {"", "g1,g2", {"all1"}, {"g1", "g2"}, {"all1"}}, // no CPU list: the template's pools stay
    };
    kivtest::loadList(KRV_CLOUD_LOGIN_POOLS, {kivtest::pool("all1", "")});
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.cpu) + "/" + c.gpu);
        // The session's pool lists have to be in place before the form opens, because the start
        // list is compared before any click.
        session_.change([&](SessionValues &v) {
            v.cpuSpecificPools = c.cpu;
            v.gpuSpecificPools = c.gpu;
        });
        auto form = open(2, QJsonObject());
        QComboBox *pool = form->panel()->comboBoxWidget("pool");
        // Reads the combo box at the moment of the call. Comparing the result as a list also
        // checks the order of the pools and catches leftovers or duplicates.
        auto items = [&] {
            QStringList list;
            for (int i = 0; i < pool->count(); ++i)
                list << pool->itemText(i);
            return list;
        };
        EXPECT_EQ(items(), c.start);
        form->panel()->checkBoxWidget("useGpu")->click();
        EXPECT_EQ(items(), c.gpuOn);
        // A refilled list must have its first pool selected, not an index kept from the list
        // before it.
        EXPECT_EQ(pool->currentIndex(), 0);
        form->panel()->checkBoxWidget("useGpu")->click();
        EXPECT_EQ(items(), c.gpuOff);
    }
}

TEST_F(JobFormRules, BlenderCyclesOnTheGpuChoosesCycles) {
    auto form = open(2, QJsonObject{{"renderEngine", "CYCLES"}});
    xPanelsWidget *panel = form->panel();
    ASSERT_EQ(panel->comboBoxWidget("renderEngine")->currentText(), "CYCLES");
    QComboBox *gpu = panel->comboBoxWidget("gpuRenderer");
    ASSERT_GE(gpu->findText("CYCLES"), 0);
    // Moves the GPU renderer off CYCLES first, since a box already standing there would let the
    // test pass without the click doing anything. If CYCLES is entry 0 it takes entry 1, otherwise
    // entry 0.
    gpu->setCurrentIndex(gpu->findText("CYCLES") == 0 ? 1 : 0);
    panel->checkBoxWidget("useGpu")->click();
    EXPECT_EQ(gpu->currentText(), "CYCLES");
}

// The four engines run in turn on one form, fixed and free alternating. Arnold after V-Ray
// therefore also shows that the format row is enabled again, and Renderman after Redshift shows
// the same.
TEST_F(JobFormRules, MayaRenderersFixTheImageFileFormat) {
    auto form = open(1, QJsonObject());
    xPanelsWidget *panel = form->panel();
    QComboBox *engine = panel->comboBoxWidget("renderEngine");
    QComboBox *format = panel->comboBoxWidget("filenameFormat");
    ASSERT_GE(format->findText("<default>"), 0);
    ASSERT_GT(format->count(), 1);
    const struct {
        const char *engine;
        bool fixed;
    } cases[] = {{"V-Ray", true}, {"Arnold", false}, {"Redshift", true}, {"Renderman", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.engine);
        ASSERT_GE(engine->findText(c.engine), 0);
        // Starts each case from a format other than "<default>", so that a fixing renderer visibly
        // changes it and a free one visibly leaves it alone. The row may still be disabled from
        // the case before; setting the index in code works all the same.
        format->setCurrentIndex(format->findText("<default>") == 0 ? 1 : 0);
        const QString before = format->currentText();
        engine->setCurrentIndex(engine->findText(c.engine));
        EXPECT_EQ(format->isEnabled(), !c.fixed);
        EXPECT_EQ(format->currentText(), c.fixed ? QString("<default>") : before);
    }
    // Maya has no GPU renderer row, so its GPU's Per Slice stays disabled.
    EXPECT_FALSE(panel->spinBoxWidget("gpuPerSlice")->isEnabled());
}

// The comparison ignores case but needs the whole name: "ReDsHiFt" enables the row, while
// "redshift3" must not, although it begins with the same letters.
TEST_F(JobFormRules, GpusPerSliceOnlyForRedshiftInAnyCase) {
    auto form = open(17, QJsonObject());
    QComboBox *gpu = form->panel()->comboBoxWidget("gpuRenderer");
    gpu->addItems({"redshift", "ReDsHiFt", "Octane", "redshift3"});
    for (const char *renderer : {"redshift", "ReDsHiFt", "Octane", "redshift3"}) {
        // findText is case-sensitive by default, so both spellings of redshift are found as
        // entries of their own.
        gpu->setCurrentIndex(gpu->findText(renderer));
        EXPECT_EQ(form->panel()->spinBoxWidget("gpuPerSlice")->isEnabled(),
                  QString(renderer).toLower() == "redshift")
            << renderer;
    }
    // The GPU box was never clicked, so the row followed the renderer alone in the loop above.
    EXPECT_FALSE(form->panel()->checkBoxWidget("useGpu")->isChecked());
}

// The profile Maya2025 narrows three plug-ins to rsB and rsC, and the job's rsC is then selected
// among them. Filling the plug-in first and the profile afterwards could lose rsC when the list is
// rebuilt, which would leave rsB as the current text.
TEST_F(JobFormRules, TheProfileChoosesTheRenderPluginsBeforeTheirValueIsFilled) {
    session_.change(
        [](SessionValues &v) { v.appProfiles = "Maya2024:Autodesk Maya,Maya2025:Autodesk Maya"; });
    kivtest::loadList(KRV_CLOUD_LOGIN_RENDER_PLUGINS,
                      {kivtest::plugin("rsA", 1, "Maya2024"), kivtest::plugin("rsB", 1, "Maya2025"),
                       kivtest::plugin("rsC", 1, "Maya2025")});
    auto form = open(1, QJsonObject{{"renderPluginsUsed", "rsC"}, {"appProfile", "Maya2025"}});
    QComboBox *plugins = form->panel()->comboBoxWidget("renderPluginsUsed");
    EXPECT_EQ(form->panel()->comboBoxWidget("appProfile")->currentText(), "Maya2025");
    ASSERT_EQ(plugins->count(), 2);
    EXPECT_EQ(plugins->currentText(), "rsC");
}

// The table covers the plain function, and the form below it covers the box. Switching off removes
// every folder with the scene's name, so "/shot010/out/shot010" gives "/out", and the match is
// case-sensitive. Switching on looks at the last folder alone: "/shot010/out" still gets the name,
// while "/out/shot010/" stays as it is.
TEST_F(JobFormRules, SceneNameInTheOutputFolder) {
    const struct {
        const char *output;
        bool append;
        const char *result;
    } cases[] = {
        {"/out", true, "/out/shot010"},
        {"/out/shot010", false, "/out"},
        {"/shot010/out/shot010", false, "/out"},
        {"/out", false, "/out"},
        {"/out/Shot010", false, "/out/Shot010"},
        {"/out/shot010", true, "/out/shot010"},
        {"/out/shot010/", true, "/out/shot010/"},
        {"/shot010/out", true, "/shot010/out/shot010"},
        // Only a whole folder name goes: a longer name that begins with it stays.
        {"/renders/shot010_v2", false, "/renders/shot010_v2"},
        {"/renders/shot010_v2/shot010", false, "/renders/shot010_v2"},
        {"D:\\shot010\\out\\shot010", false, "D:\\out"},
        {"D:\\shot0100\\out", false, "D:\\shot0100\\out"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(outputWithSceneName(c.output, "shot010", c.append), c.result) << c.output;

    // A real folder is used here because the click also has to create the scene's folder on disk
    // below it.
    const QString out = folder("out");
    auto form = open(2, QJsonObject{{"outputFolder", out}, {"sceneFile", "scenes/shot010.ma"}});
    QCheckBox *append = form->panel()->checkBoxWidget("appendSceneNameToOutput");
    append->click();
    EXPECT_EQ(form->panel()->lineEditWidget("outputFolder")->text(), out + "/shot010");
    EXPECT_TRUE(QDir(out + "/shot010").exists());
    EXPECT_EQ(kivRegistryGetBool(programRegistryKey(), "appendSceneNameToOutput"), 1);
    // The next form starts with the box checked and the name appended.
    auto next = open(2, QJsonObject{{"outputFolder", out}, {"sceneFile", "scenes/shot010.ma"}});
    EXPECT_EQ(next->panel()->lineEditWidget("outputFolder")->text(), out + "/shot010");
    // This is still the first form, whose box is checked, so the click takes the name off again
    // and stores 0 for later forms.
    append->click();
    EXPECT_EQ(form->panel()->lineEditWidget("outputFolder")->text(), out);
    EXPECT_EQ(kivRegistryGetBool(programRegistryKey(), "appendSceneNameToOutput"), 0);
}

TEST_F(JobFormRules, VideoDefaultsAreSavedAndReadBack) {
    auto form = open(2, QJsonObject());
    xPanelsWidget *panel = form->panel();
    panel->checkBoxWidget("videoEnable")->click();
    // The trailing blank is deliberate: the folder must come back exactly as typed, without
    // trimming.
    panel->lineEditWidget("videoOutputDir")->setText("/videos ");
    QComboBox *format = panel->comboBoxWidget("videoFormat");
    ASSERT_GT(format->count(), 1);
    format->setCurrentIndex(1);
    panel->sliderWidget("videoQuality")->setValue(30);
    panel->checkBoxWidget("videoOnly")->setChecked(true);
    {
        // The recorder has to exist before the signal is sent, because the message box is modal
        // and would otherwise hold the test there.
        kivtest::ModalDialogRecorder boxes;
        emit panel->pushButtonSignal("videoSave");
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        EXPECT_EQ(boxes.texts(), QStringList{"Video default settings saved."});
    }
    // The job is empty again, so these values can come from the saved defaults but not from the
    // request. The first form stays open, which lets its format box serve as the expected value.
    auto next = open(2, QJsonObject());
    EXPECT_EQ(next->panel()->lineEditWidget("videoOutputDir")->text(), "/videos ");
    EXPECT_EQ(next->panel()->comboBoxWidget("videoFormat")->currentText(), format->currentText());
    EXPECT_EQ(next->panel()->sliderWidget("videoQuality")->value(), 30);
    EXPECT_TRUE(next->panel()->checkBoxWidget("videoOnly")->isChecked());
}

} // namespace
