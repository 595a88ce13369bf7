// The Houdini job form as a Houdini plug-in opens it with request 22 on the
// real main window's port: the output-node combo and the rows of the chosen
// node, the GPU box of Karma nodes, and an Apply that does nothing.
#include "forms/jobFormHoudini.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>

#include "PluginFormFixture.h"
#include "korvalin.h"
#include "xPanelsWidget.h"

namespace {

// Opens the Houdini job form through the plug-in port and compares what its rows show with the
// request that opened it. Each test first opens a session, then passes a request to the form and
// reads the rows back by name from the form's panel. One test switches the node combo and reads
// the same rows again, another repeats the opening for several node types, and the last one clicks
// Apply and looks at what reached the farm and the window.
class HoudiniForm : public kivtest::PluginFormTest {
  protected:
    QJsonObject request(const QJsonArray &nodes) const {
        return QJsonObject{{"appProfile", "Houdini 20"},
                           {"projectFolder", "/work/proj"},
                           {"sceneFile", "/work/proj/shot.hip"},
                           {"jobId", "shot_01"},
                           {"outputNodes", nodes}};
    }
    static QString text(DialogJobFormHoudini *form, const char *name) {
        return form->panel()->lineEditWidget(name)->text();
    }
};

// The array holds four entries but the combo gets two: the number 7 and the empty object are
// dropped. The list is sorted by name, yet the selection stays on beta, the first node given, so
// order and selection are checked apart.
TEST_F(HoudiniForm, OutputNodesAreListedSortedAndTheFirstGivenIsShown) {
    const QJsonArray nodes{
        QJsonObject{{"name", "beta"},
                    {"type", "mantra"},
                    {"startFrame", 10},
                    {"endFrame", 20},
                    {"stepFrame", 2},
                    {"imagePrefix", "b"},
                    {"imageFormat", "exr"},
                    {"outputFolder", "/out/beta"}},
        QJsonValue(7), QJsonObject(),
        QJsonObject{{"name", "alpha"}, {"type", "opengl"}, {"endFrame", 5}, {"imagePrefix", "a"}}};
    ASSERT_TRUE(openSession("Houdini"));
    DialogJobFormHoudini *form = openForm<DialogJobFormHoudini>(request(nodes));
    ASSERT_NE(form, nullptr);
    QComboBox *combo = form->outputNodeCombo();
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), "alpha");
    EXPECT_EQ(combo->itemText(1), "beta");
    EXPECT_EQ(combo->currentText(), "beta");
    // One row name with its text for each node. The type shows in upper case, and alpha leaves
    // members out to show the defaults: a missing number reads "0" and a missing string stays
    // empty.
    const struct {
        const char *row;
        const char *beta;
        const char *alpha;
    } rows[] = {{"outputNodeType", "MANTRA", "OPENGL"},
                {"startFrame", "10", "0"},
                {"endFrame", "20", "5"},
                {"stepFrame", "2", "0"},
                {"imagePrefix", "b", "a"},
                {"imageFormat", "exr", ""},
                {"outputFolder", "/out/beta", ""}};
    for (const auto &row : rows)
        EXPECT_EQ(text(form, row.row), row.beta) << row.row;
    // Changing the combo must rewrite the node rows in place, with no value of beta left where
    // alpha has none.
    combo->setCurrentText("alpha");
    for (const auto &row : rows)
        EXPECT_EQ(text(form, row.row), row.alpha) << row.row;
    EXPECT_EQ(text(form, "jobId"), "shot_01");
    EXPECT_EQ(text(form, "sceneFile"), "/work/proj/shot.hip");
    EXPECT_FALSE(form->panel()->comboBoxWidget("appProfile")->isEnabled());
    EXPECT_EQ(form->panel()->comboBoxWidget("appProfile")->currentText(), "Houdini 20");
}

TEST_F(HoudiniForm, OnlyAKarmaNodeWithGpuTicksTheDisabledBox) {
    // The type is compared by exact case: "Karma" with useGpu stays unticked although its type row
    // reads KARMA, just as it does for "karma".
    const struct {
        const char *type;
        bool useGpu;
        bool ticked;
    } cases[] = {
        {"karma", true, true}, {"Karma", true, false}, {"karma", false, false}, {"mantra", true, false}};
    ASSERT_TRUE(openSession("Houdini"));
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.useGpu ? " gpu" : ""));
        DialogJobFormHoudini *form = openForm<DialogJobFormHoudini>(
            request({QJsonObject{{"name", "render"}, {"type", c.type}, {"useGpu", c.useGpu}}}));
        ASSERT_NE(form, nullptr);
        QCheckBox *gpu = form->panel()->checkBoxWidget("useGpu");
        EXPECT_EQ(gpu->isChecked(), c.ticked);
        EXPECT_FALSE(gpu->isEnabled());
        EXPECT_EQ(text(form, "outputNodeType"), QString(c.type).toUpper());
        ASSERT_TRUE(closedBy(form, "pushButton_2"));
    }
}

TEST_F(HoudiniForm, ApplySendsNothingAndWithoutNodesThereIsNoNodeSection) {
    ASSERT_TRUE(openSession("Houdini"));
    int status = 0;
    DialogJobFormHoudini *form = openForm<DialogJobFormHoudini>(request({}), &status);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(form->outputNodeCombo(), nullptr);
    // Both counts are taken before the click, so the checks below see just what came after it.
    const size_t farmRequests = server_.requestCount();
    const int events = window_->pendingPluginEventList().size();
    form->findChild<QPushButton *>("pushButtonApply")->click();
    // Lets work queued by the click run, so that a late effect would show in the checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(window_->pendingPluginEventList().size(), events);
    // The status poll may ask the farm meanwhile; a job never goes.
    for (size_t i = farmRequests; i < server_.requestCount(); ++i)
        EXPECT_NE(server_.requests()[i].type, uint32_t(KORVALIN_MSG_TYPE_CLOUD_ADD_JOB));
    EXPECT_TRUE(closedBy(form, "pushButtonMinimize_3"));
}

} // namespace
