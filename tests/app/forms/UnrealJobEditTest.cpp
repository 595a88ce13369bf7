// The Unreal Engine job settings editor on a row of the form's container
// map: the image size and frame-rate items and what Apply stores of them, the
// image prefix, the zero pad, the movie folder and custom size checks, the
// movie rows that follow their boxes, and expandProjectDirPath.
#include "forms/unrealJobEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>

#include "KivraneContainerMap.h"
#include "QtTestSupport.h"
#include "UnrealFormFixture.h"
#include "session/appSessionLists.h"
#include "forms/jobFormUnreal.h"
#include "xPanelsWidget.h"

namespace {

using kivtest::unrealRow;

// Each test drives DialogUnrealEngineEdit directly, with no form around it. edit() builds one
// container row in map_ and opens an editor on it, the test then works the widgets of the editor's
// panel, apply() runs the Apply slot, and row() reads the same container back as JSON. Checks on
// the widgets therefore show what the editor loaded, and checks on row() show what Apply stored.
// The fixture holds a single row_, so row() speaks of the row from the latest edit() call.
class UnrealEdit : public ::testing::Test {
  protected:
    // Passes no names, so priority names that another test loaded in the same process cannot reach
    // the renderQueue items.
    void SetUp() override { loadPriorityNames(nullptr, 0); }
    void TearDown() override {
        // The fixture owns the container; row_ is still null when a test never called edit(), as
        // in the expandProjectDirPath test.
        if (row_) kivContainerFree(row_, __FILE__, __LINE__);
    }
    // The editor on a whole row with these members changed.
    std::unique_ptr<DialogUnrealEngineEdit> edit(const QJsonObject &changes) {
        // An editor from an earlier call was built on the row freed here, so a test must not use
        // that editor again once it has called edit() anew.
        if (row_) kivContainerFree(row_, __FILE__, __LINE__);
        // unrealRow fills in a complete row and the changes override single members; the row then
        // goes through JSON text and the map, so the editor gets a container and not a JSON
        // object.
        row_ = map_.fromJson(kivtest::compact(unrealRow("job", changes)));
        // The option lists are kept short and known: renderQueue 5 must find "PRIORITY 05" among
        // them, and "cpu", the first pool, is what a row with an empty pool ends up with.
        const QJsonObject general{
            {"renderQueue", QJsonObject{{"options", QJsonArray{"PRIORITY 03", "PRIORITY 05"}}}},
            {"pool", QJsonObject{{"options", QJsonArray{"cpu", "gpu"}}}},
            {"outputFolder", QJsonObject{{"description", "Output folder"}}},
        };
        const QJsonObject specific{{"imageFormat", QJsonObject{{"options", QJsonArray{"exr", "png"}}}}};
        // The editor gets plain pointers to row_ and map_, which stay with the fixture; the caller
        // owns the editor alone and must drop it before the test body ends.
        return std::make_unique<DialogUnrealEngineEdit>(row_, &map_, general, specific);
    }
    // Reads the container and never the widgets, so an edit that Apply has not written does not
    // show here.
    QJsonObject row() const { return unrealRowJson(map_, row_); }
    // Applies; true when the editor ended with Accepted.
    // Applies; a refusal's box is answered (by the caller's answerer) before this returns.
    static bool apply(DialogUnrealEngineEdit *editor) {
        editor->on_pushButtonApply_clicked();
        EXPECT_TRUE(kivtest::modalDialogsClosed());
        // A QDialog's result starts as Rejected, so an Apply that returns early gives false. The
        // editor is then still usable, and the custom movie size test corrects the field and
        // applies the same one again.
        return editor->result() == QDialog::Accepted;
    }

    KivraneContainerMap map_;
    // Null until the first edit().
    KIV_CONTAINER *row_ = nullptr;
    // A real folder on disk, needed where the code under test looks at the file system: the movie
    // folder check and expandProjectDirPath.
    kivtest::TempDir work_;
};

// A size without an item of its own, such as 1000 x 500, gets a "Custom" item. Opening and
// applying without an edit must give back the same width and height in all three cases.
TEST_F(UnrealEdit, ImageSizeItemsAndWhatApplyStores) {
    const struct {
        int width, height;
        const char *item;
    } cases[] = {
        {1920, 1080, "1080p: 1920 x 1080 FHD Full High Definition (16:9)"},
        {640, 480, "480p:  640 x 480 SD Standard Definition (4:3)"},
        {1000, 500, "Custom: 1000 x 500"},
    };
    for (const auto &c : cases) {
        auto editor = edit({{"imageWidth", c.width}, {"imageHeight", c.height}});
        EXPECT_EQ(editor->panel()->comboBoxWidget("imageResolution")->currentText(), c.item);
        ASSERT_TRUE(apply(editor.get()));
        EXPECT_EQ(row().value("imageWidth").toInt(), c.width);
        EXPECT_EQ(row().value("imageHeight").toInt(), c.height);
    }
    // Another choice writes its size.
    auto editor = edit({});
    QComboBox *sizes = editor->panel()->comboBoxWidget("imageResolution");
    // Looks the item up by its data, "2560x1440", so the wording of the item text does not matter.
    // findData gives -1 for a missing item, which would clear the choice and fail the size checks
    // below.
    sizes->setCurrentIndex(sizes->findData("2560x1440"));
    ASSERT_TRUE(apply(editor.get()));
    EXPECT_EQ(row().value("imageWidth").toInt(), 2560);
    EXPECT_EQ(row().value("imageHeight").toInt(), 1440);
}

// The editor opens large enough for its rows: none scroll sideways, and it
// scrolls down only when the screen has no room for them all.
TEST_F(UnrealEdit, OpensLargeEnoughForItsRows) {
    auto editor = edit({});
    editor->show();
    // Lets the show and layout events run first; before that the scroll bars' visibility says
    // nothing about the final size.
    QCoreApplication::processEvents();
    auto *area = editor->findChild<QScrollArea *>(QStringLiteral("scrollArea"));
    ASSERT_NE(area, nullptr);
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
    // Nine tenths of the usable screen height, in whole pixels: 1000 gives 900. A vertical scroll
    // bar is accepted only if the editor has grown to about that height, with one pixel of slack,
    // so 899 still passes.
    const int room = QGuiApplication::primaryScreen()->availableSize().height() * 9 / 10;
    if (area->verticalScrollBar()->isVisible()) {
        EXPECT_GE(editor->height(), room - 1);
    }
    EXPECT_EQ(kivtest::cutTexts(editor.get()), QStringList());
}

// "24" and "24.000" choose the same item, so the rate is matched as a number and not as text. A
// rate without an item, such as 33, is shown with four decimals but stored with three, and an
// empty rate counts as 0.
TEST_F(UnrealEdit, FrameRatesAreStoredWithThreeDecimals) {
    const struct {
        const char *rate;
        const char *item;
        const char *stored;
    } cases[] = {
        {"23.976", "23.976 fps (NTSC/24)", "23.976"},
        {"24", "24 fps (film)", "24.000"},
        {"24.000", "24 fps (film)", "24.000"},
        {"33", "33.0000 (custom)", "33.000"},
        {"", "0.0000 (custom)", "0.000"},
    };
    for (const auto &c : cases) {
        auto editor = edit({{"frameRate", c.rate}});
        EXPECT_EQ(editor->panel()->comboBoxWidget("frameRate")->currentText(), c.item) << c.rate;
        ASSERT_TRUE(apply(editor.get()));
        EXPECT_EQ(row().value("frameRate").toString(), c.stored) << c.rate;
    }
}

TEST_F(UnrealEdit, PrefixZeroPadPoolAndQueue) {
    // A row's 0 opens as 3 and its 12 as 8, while 4 stays. Apply stores the number shown, so such
    // a row changes even if nobody touches the field.
    const struct { int zeroPad, shown; } pads[] = {{0, 3}, {4, 4}, {12, 8}};
    for (const auto &c : pads) {
        auto editor =
            edit({{"zeroPadFrameNumbers", c.zeroPad}, {"imagePrefix", "wide-shot-1"}, {"renderQueue", 5}});
        EXPECT_EQ(editor->panel()->spinBoxWidget("zeroPadFrameNumbers")->value(), c.shown);
        EXPECT_EQ(editor->panel()->comboBoxWidget("renderQueue")->currentText(), "PRIORITY 05");
        EXPECT_EQ(editor->windowTitle(), "Job Edit: Job1");
        ASSERT_TRUE(apply(editor.get()));
        EXPECT_EQ(row().value("zeroPadFrameNumbers").toInt(), c.shown);
        // Hyphens in the prefix become underscores on the way through the editor: "wide-shot-1" is
        // stored as "wide_shot_1".
        EXPECT_EQ(row().value("imagePrefix").toString(), "wide_shot_1");
        EXPECT_EQ(row().value("renderQueue").toInt(), 5);
        EXPECT_EQ(row().value("pool").toString(), "cpu"); // an empty pool takes the default item
        EXPECT_EQ(row().value("renderOutputType").toString(), "SEQUENCE");
    }
    // An empty job id, output folder or prefix: Apply does nothing.
    for (const char *member : {"jobId", "outputFolder", "imagePrefix"}) {
        auto editor = edit({{"startFrame", 3}});
        editor->panel()->lineEditWidget(member)->clear();
        // A valid edit serves as the probe: the row starts with 3 and the panel now says 9. If the
        // row still has 3 afterwards, the one empty field kept Apply from writing the good ones
        // too.
        editor->panel()->lineEditWidget("startFrame")->setText("9");
        EXPECT_FALSE(apply(editor.get())) << member;
        EXPECT_EQ(row().value("startFrame").toInt(), 3) << member;
    }
}

// A folder that starts with {project_dir} passes though no such folder exists under that literal
// name, an absolute one must exist, and an empty one is refused. With videoUseSequenceOutput on,
// the text is not looked at and the image output folder is stored in its place.
TEST_F(UnrealEdit, TheMovieFolderCheck) {
    const QString existing = QString::fromStdString(work_.path());
    const struct {
        bool sequenceOutput;
        QString folder;
        bool accepted;
        QString stored; // "=output": the image output folder
    } cases[] = {
        {false, "{project_dir}/Saved/Movies", true, "{project_dir}/Saved/Movies"},
        {false, existing, true, existing},
        {false, existing + "/missing", false, ""},
        {false, "", false, ""},
        {true, existing + "/missing", true, "=output"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        auto editor = edit({{"videoEnable", true}, {"videoUseSequenceOutput", c.sequenceOutput}});
        editor->panel()->lineEditWidget("videoOutputDir")->setText(c.folder);
        // Must exist before apply(): it records the message box of a refusal and answers it, and
        // apply() expects no modal dialog to be left open.
        kivtest::ModalDialogRecorder boxes;
        EXPECT_EQ(apply(editor.get()), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(boxes.texts(), QStringList({"Video Output Folder is not valid."}));
            // The refused text must not reach the row, which still has its empty folder.
            EXPECT_EQ(row().value("videoOutputDir").toString(), "");
            continue;
        }
        EXPECT_EQ(boxes.count(), 0);
        EXPECT_EQ(row().value("videoOutputDir").toString(),
                  c.stored == "=output" ? QString("{project_dir}/Saved/MovieRenders") : c.stored);
        EXPECT_EQ(row().value("renderOutputType").toString(), "SEQUENCE,MOVIE");
    }
}

TEST_F(UnrealEdit, WithTheMovieOffItsFolderIsNeitherCheckedNorChanged) {
    auto editor = edit({{"videoOutputDir", "/kept"}, {"videoResolution", "640x480"}});
    QLineEdit *folder = editor->panel()->lineEditWidget("videoOutputDir");
    // The hidden field shows a default and not the row's "/kept", so an Apply that copied hidden
    // fields would be caught by the "/kept" check below.
    EXPECT_EQ(folder->text(), "{project_dir}/Saved/VideoCaptures/");
    EXPECT_TRUE(folder->isHidden());
    EXPECT_TRUE(editor->panel()->checkBoxWidget("videoUseSequenceOutput")->isChecked());
    ASSERT_TRUE(apply(editor.get()));
    EXPECT_EQ(row().value("videoOutputDir").toString(), "/kept");
    EXPECT_EQ(row().value("videoResolution").toString(), "640x480");
    EXPECT_FALSE(row().value("videoEnable").toBool());
    EXPECT_EQ(row().value("renderOutput").toInt(), 1);
}

TEST_F(UnrealEdit, MovieSizeRowsFollowTheirBoxes) {
    // The width is good but the height is 0, so 800 x 0 has to be refused before any size is
    // stored.
    auto editor = edit({{"videoEnable", true},
                        {"videoUseCustomResolution", true},
                        {"videoUseCustomWidth", 800},
                        {"videoUseCustomHeight", 0},
                        {"videoOnly", true}});
    xPanelsWidget *panel = editor->panel();
    EXPECT_FALSE(panel->lineEditWidget("videoUseCustomWidth")->isHidden());
    EXPECT_TRUE(panel->comboBoxWidget("videoResolution")->isHidden());
    {
        kivtest::ModalDialogRecorder boxes;
        EXPECT_FALSE(apply(editor.get()));
        EXPECT_EQ(boxes.texts(), QStringList({"Custom movie resolution is not valid."}));
    }
    // Mending the height in the same editor is enough; width and height are then joined to
    // "800x600".
    panel->lineEditWidget("videoUseCustomHeight")->setText("600");
    ASSERT_TRUE(apply(editor.get()));
    EXPECT_EQ(row().value("videoResolution").toString(), "800x600");
    // With videoOnly set, "SEQUENCE" is left out of the list.
    EXPECT_EQ(row().value("renderOutputType").toString(), "MOVIE");

    // "Use sequence resolution" unticks and hides the custom size; the image size is stored.
    editor = edit({{"videoEnable", true},
                   {"videoUseCustomResolution", true},
                   {"videoUseCustomWidth", 800},
                   {"videoUseCustomHeight", 600}});
    // The assignment above destroyed the first editor and its panel, so the pointer has to be
    // fetched again.
    panel = editor->panel();
    // click() acts as a user would and also sends clicked(), which setChecked() does not.
    panel->checkBoxWidget("videoUseSequenceResolution")->click();
    EXPECT_FALSE(panel->checkBoxWidget("videoUseCustomResolution")->isChecked());
    EXPECT_TRUE(panel->checkBoxWidget("videoUseCustomResolution")->isHidden());
    EXPECT_TRUE(panel->lineEditWidget("videoUseCustomWidth")->isHidden());
    EXPECT_TRUE(panel->comboBoxWidget("videoResolution")->isHidden());
    ASSERT_TRUE(apply(editor.get()));
    // The row's image size, not the 800 x 600 that the now hidden fields were opened with.
    EXPECT_EQ(row().value("videoResolution").toString(), "1920x1080");
    EXPECT_TRUE(row().value("videoUseSequenceResolution").toBool());

    // Unticking it shows the choice again.
    editor = edit({{"videoEnable", true}, {"videoUseSequenceResolution", true}});
    panel = editor->panel();
    panel->checkBoxWidget("videoUseSequenceResolution")->click();
    EXPECT_FALSE(panel->comboBoxWidget("videoResolution")->isHidden());
    EXPECT_FALSE(panel->checkBoxWidget("videoUseCustomResolution")->isHidden());
}

// Each occurrence of the placeholder is replaced by the folder text as it stands. With root + "/"
// as the folder, "{project_dir}/Saved" becomes root + "//Saved": the double slash is kept, and
// callers that compare paths must expect it.
TEST_F(UnrealEdit, ExpandProjectDirPathReplacesAndCreates) {
    const QString root = QString::fromStdString(work_.path());
    const struct {
        QString path, expected;
    } cases[] = {
        {"{project_dir}/Saved/MovieRenders", root + "//Saved/MovieRenders"},
        {"{project_dir}/a/{project_dir}", root + "//a/" + root + "/"},
        {root + "/plain", root + "/plain"},
        {root + "/{PROJECT_DIR}/x", root + "/{PROJECT_DIR}/x"}, // case-sensitive
        {"", ""},
    };
    for (const auto &c : cases) {
        const QString expanded = expandProjectDirPath(c.path, "{project_dir}", root + "/");
        EXPECT_EQ(expanded, c.expected) << c.path.toStdString();
        // Paths without a placeholder are created too, even the one with the literal {PROJECT_DIR}
        // in its name. The empty path has no folder to look for.
        if (!c.expected.isEmpty()) {
            EXPECT_TRUE(QFileInfo(c.expected).isDir()) << c.path.toStdString();
        }
    }
}

} // namespace
