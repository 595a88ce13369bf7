// The After Effects composition editor offscreen: Apply's frame checks as a
// table (nothing stored on a refusal), the output-type switch renaming the
// file and back, the encoder moving the quality, the two "Set as default"
// buttons and the stored video defaults applied to a later composition.
#include "forms/aeCompEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

#include "KivraneContainer.h"
#include "KivraneRegistry.h"
#include "KorvalinContainers.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "session/appSession.h"
#include "forms/jobFormAe.h"
#include "uiRecordText.h"
#include "common/appWindowParts.h"
#include "session/appRegistry.h"

namespace {

using namespace AeComp;

// Each test starts from its own record: an enabled image sequence, frames 1 to 100, 4 per slice.
// The editor is opened on that same record, so what Apply stores is read straight back from comp_.
class AeCompEdit : public ::testing::Test {
  protected:
    void SetUp() override {
        initVantorelResources();
        // settingsFolder is shared by the whole program, so it is pointed at a temporary folder
        // for the test and put back in TearDown.
        savedSettings_ = settingsFolder;
        settingsFolder = QString::fromStdString(dir_.path());
        aeResetFarmTemplateNames();
        kivContainerSet(comp_.c, KRV_AE_COMP_COMP_STATE, kEnabled);
        setRecordText(comp_.c, KRV_AE_COMP_COMP_NAME, "Main");
        kivContainerSet(comp_.c, KRV_AE_COMP_MEDIA_TYPE, kImageSequence);
        kivContainerSet(comp_.c, KRV_AE_COMP_START_FRAME, 1);
        kivContainerSet(comp_.c, KRV_AE_COMP_END_FRAME, 100);
        kivContainerSet(comp_.c, KRV_AE_COMP_FRAMES_PER_SLICE, 4);
        setRecordText(comp_.c, KRV_AE_COMP_OUTPUT_FILE_NAME, "comp_[#####].png");
        // Queue and pool are the second entries of the lists that open() passes, so an editor that
        // just showed the first entry would be noticed.
        setRecordText(comp_.c, KRV_AE_COMP_RENDER_QUEUE, "PRIORITY 03");
        setRecordText(comp_.c, KRV_AE_COMP_RENDER_POOL, "gpu");
    }
    void TearDown() override {
        settingsFolder = savedSettings_;
        // Clears the value that the defaults test stores, since the registry outlives the fixture.
        kivRegistrySetString(programRegistryKey(), "aeDefaultFramesPerSlice", "");
    }
    // The editor takes its values from the record when it is built, so a test sets the record's
    // fields before calling this.
    std::unique_ptr<DialogJobFormAfterEffectsEditComp> open() {
        return std::make_unique<DialogJobFormAfterEffectsEditComp>(
            comp_.c, QStringList{"PRIORITY 05", "PRIORITY 03"}, QStringList{"cpu", "gpu"},
            QStringList{"Best Settings"}, QStringList{"Lossless"});
    }
    // Gives null when no child has that type and name; callers use the result directly.
    template <class W> static W *child(QWidget *editor, const char *name) {
        return editor->findChild<W *>(name);
    }

    kivtest::TempDir dir_;
    kivtest::Record comp_{krvContainerAeComp()};
    QString savedSettings_;
};

// A refusal shows its text, leaves the editor open and keeps 1, 100 and 4 in the record. Frames 1
// to 10 make ten frames, so 30 per slice is refused while exactly 10 is accepted. Zero or empty
// per slice is stored as 1.
TEST_F(AeCompEdit, ApplyChecksTheFramesBeforeStoringAnything) {
    const struct {
        const char *start, *end, *perSlice;
        const char *refusal; // null: applied
        uint32_t storedStart, storedEnd, storedPerSlice;
    } cases[] = {
        {"10", "5", "1", "endframe is greater than startframe", 1, 100, 4},
        {"1", "120", "1", "endframe exceeds maximum frame in composition", 1, 100, 4},
        {"1", "10", "30", "Frames per slice exceeds total number of frames", 1, 100, 4},
        {"1", "10", "10", nullptr, 1, 10, 10},
        {"1", "50", "0", nullptr, 1, 50, 1},
        {"", "abc", "", nullptr, 0, 0, 1}, // no number reads as 0
    };
    for (const auto &c : cases) {
        // Put back for each row, because an accepted row overwrites them, and the stored end frame
        // is also the limit for the next editor: after the fourth row it would be 10.
        kivContainerSet(comp_.c, KRV_AE_COMP_START_FRAME, 1);
        kivContainerSet(comp_.c, KRV_AE_COMP_END_FRAME, 100);
        kivContainerSet(comp_.c, KRV_AE_COMP_FRAMES_PER_SLICE, 4);
        auto editor = open();
        child<QLineEdit>(editor.get(), "lineEditStartFrame")->setText(c.start);
        child<QLineEdit>(editor.get(), "lineEditEndFrame")->setText(c.end);
        child<QLineEdit>(editor.get(), "lineEditFramesPerSlice")->setText(c.perSlice);
        // Created just before the click, so it holds the boxes of this Apply alone.
        kivtest::ModalDialogRecorder boxes;
        child<QPushButton>(editor.get(), "pushButtonApply")->click();
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        EXPECT_EQ(boxes.texts(), c.refusal ? QStringList{c.refusal} : QStringList{})
            << c.start << "-" << c.end;
        // The result stays 0 until the dialog is accepted, so 0 means that Apply did not close it
        // with success.
        EXPECT_EQ(editor->result(), c.refusal ? 0 : int(QDialog::Accepted)) << c.start << "-" << c.end;
        EXPECT_EQ(KIV_CONTAINER_GET(comp_.c, KRV_AE_COMP_START_FRAME), c.storedStart);
        EXPECT_EQ(KIV_CONTAINER_GET(comp_.c, KRV_AE_COMP_END_FRAME), c.storedEnd);
        EXPECT_EQ(KIV_CONTAINER_GET(comp_.c, KRV_AE_COMP_FRAMES_PER_SLICE), c.storedPerSlice);
    }
    // After an Apply with end 50, the next opening allows at most 50.
    kivContainerSet(comp_.c, KRV_AE_COMP_END_FRAME, 50);
    auto editor = open();
    child<QLineEdit>(editor.get(), "lineEditEndFrame")->setText("51");
    kivtest::ModalDialogRecorder boxes;
    child<QPushButton>(editor.get(), "pushButtonApply")->click();
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    EXPECT_EQ(boxes.texts(), QStringList{"endframe exceeds maximum frame in composition"});
}

// Switching to VIDEO takes the "[#####]" part out, giving "comp_.png", and switching back puts it
// in again before the extension.
TEST_F(AeCompEdit, TheOutputTypeRenamesTheFileAndBack) {
    auto editor = open();
    auto *type = child<QComboBox>(editor.get(), "comboBoxOutputType");
    auto *name = child<QLineEdit>(editor.get(), "lineEditOutputFormat");
    auto *frameList = child<QLineEdit>(editor.get(), "lineEditFrameList");
    EXPECT_EQ(type->currentText(), "IMAGE_SEQUENCE");
    EXPECT_EQ(child<QComboBox>(editor.get(), "comboBoxRenderQueue")->currentText(), "PRIORITY 03");
    EXPECT_EQ(child<QComboBox>(editor.get(), "comboBoxRenderPool")->currentText(), "gpu");
    EXPECT_FALSE(child<QGroupBox>(editor.get(), "groupBoxVideoGen")->isHidden());
    // Filled in first, so that the switch to VIDEO can be seen to clear it.
    frameList->setText("1-5");
    type->setCurrentIndex(type->findText("VIDEO"));
    EXPECT_EQ(name->text(), "comp_.png");
    EXPECT_TRUE(child<QGroupBox>(editor.get(), "groupBoxVideoGen")->isHidden());
    EXPECT_FALSE(child<QLineEdit>(editor.get(), "lineEditFramesPerSlice")->isEnabled());
    EXPECT_EQ(frameList->text(), "");
    type->setCurrentIndex(type->findText("IMAGE_SEQUENCE"));
    EXPECT_EQ(name->text(), "comp_[#####].png");
    // A name without a frame part gets one when applied: "comp.png" is stored as
    // "comp_[#####].png".
    name->setText("comp.png");
    child<QPushButton>(editor.get(), "pushButtonApply")->click();
    EXPECT_EQ(recordText(comp_.c, KRV_AE_COMP_OUTPUT_FILE_NAME), "comp_[#####].png");

    // A composition of no known type opens as VIDEO and is stored as VIDEO,
    // without its frame list.
    kivContainerSet(comp_.c, KRV_AE_COMP_MEDIA_TYPE, kNone);
    setRecordText(comp_.c, KRV_AE_COMP_FRAME_LIST, "1-3");
    auto none = open();
    EXPECT_EQ(child<QComboBox>(none.get(), "comboBoxOutputType")->currentText(), "VIDEO");
    child<QPushButton>(none.get(), "pushButtonApply")->click();
    EXPECT_EQ(KIV_CONTAINER_GET(comp_.c, KRV_AE_COMP_MEDIA_TYPE), kVideo);
    EXPECT_EQ(recordText(comp_.c, KRV_AE_COMP_FRAME_LIST), "");
}

TEST_F(AeCompEdit, TheEncoderMovesTheQuality) {
    auto editor = open();
    auto *encoder = child<QComboBox>(editor.get(), "comboBoxEncoder");
    auto *quality = child<QComboBox>(editor.get(), "comboBoxQuality");
    EXPECT_EQ(quality->currentText(), "28");
    // The HEVC row comes last, so its 28 has to come back after 31 and is not just left over from
    // the opening.
    const struct {
        const char *encoder;
        const char *quality;
    } cases[] = {{"H.264/AVC", "23"}, {"VPX-VP9", "31"}, {"H.265/HEVC", "28"}};
    for (const auto &c : cases) {
        encoder->setCurrentIndex(encoder->findText(c.encoder));
        EXPECT_EQ(quality->currentText(), c.quality) << c.encoder;
    }
}

// The two buttons store in different places: frames per slice goes to the registry, while the
// video settings are read back by applying them to a fresh record.
TEST_F(AeCompEdit, BothDefaultsAreStoredAndTheVideoOnesApplied) {
    auto editor = open();
    child<QLineEdit>(editor.get(), "lineEditFramesPerSlice")->setText("7");
    child<QPushButton>(editor.get(), "pushButtonDefaultFramesPerSlice")->click();
    EXPECT_EQ(kivRegistryGetValue(programRegistryKey(), "aeDefaultFramesPerSlice"), 7);

    child<QCheckBox>(editor.get(), "checkBoxVideoEnabled")->setChecked(true);
    child<QCheckBox>(editor.get(), "checkBoxStatusVideoOnly")->setChecked(true);
    auto *encoder = child<QComboBox>(editor.get(), "comboBoxEncoder");
    encoder->setCurrentIndex(encoder->findText("H.264/AVC"));
    auto *format = child<QComboBox>(editor.get(), "comboBoxVideoFormat");
    format->setCurrentIndex(format->findText("mkv"));
    child<QPushButton>(editor.get(), "pushButtonDefaultVideSettings")->click();

    kivtest::Record later(krvContainerAeComp());
    aeApplyVideoDefaults(later.c);
    // Ticking both boxes sets both bits in the one flags value.
    EXPECT_EQ(KIV_CONTAINER_GET(later.c, KRV_AE_COMP_VIDEO_FLAGS), kMakeVideo | kVideoOnly);
    // The record holds the encoder's own text, "h.264", and not the label shown in the list.
    EXPECT_EQ(recordText(later.c, KRV_AE_COMP_VIDEO_ENCODER), "h.264");
    // The test did not choose this; it came with the switch to H.264/AVC.
    EXPECT_EQ(recordText(later.c, KRV_AE_COMP_VIDEO_QUALITY), "23");
    EXPECT_EQ(recordText(later.c, KRV_AE_COMP_VIDEO_FRAME_RATE), "24 fps");
    EXPECT_EQ(recordText(later.c, KRV_AE_COMP_VIDEO_FORMAT), "mkv");

    // Saved with the video off: later compositions keep their bits and get the texts.
    child<QCheckBox>(editor.get(), "checkBoxVideoEnabled")->setChecked(false);
    child<QPushButton>(editor.get(), "pushButtonDefaultVideSettings")->click();
    kivtest::Record kept(krvContainerAeComp());
    // Set before the defaults are applied, so the test can tell the two rules apart: the flag must
    // survive while the encoder text is replaced.
    kivContainerSet(kept.c, KRV_AE_COMP_VIDEO_FLAGS, kMakeVideo);
    setRecordText(kept.c, KRV_AE_COMP_VIDEO_ENCODER, "vpx-vp9");
    aeApplyVideoDefaults(kept.c);
    EXPECT_EQ(KIV_CONTAINER_GET(kept.c, KRV_AE_COMP_VIDEO_FLAGS), kMakeVideo);
    EXPECT_EQ(recordText(kept.c, KRV_AE_COMP_VIDEO_ENCODER), ""); // the file's text, empty
}

} // namespace
