// The KeyShot job form's Submit against the sample farm: one job (250) for
// the whole frame range with its "KEYSHOT JOB" part, frames from the spin
// boxes, the priority rule and the scene folder's upload list; the event that
// follows; one submission per form; and the error event when logged out.
#include "forms/jobFormKeyShot.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QPushButton>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>

#include "PluginFormFixture.h"
#include "KivraneContainer.h"
#include "KorvalinContainers.h"
#include "korvalin.h"
#include "xPanelsWidget.h"

#include <chrono>

namespace {

constexpr KIV_CONTAINER_OID kRenderMode = 0x70000, kMaxSamples = 0x70004, kMaxTime = 0x70005,
                            kAntiAlias = 0x7000B, kUseGpu = 0x7000A, kImageWidth = 0x70008;

class KeyShotSubmit : public kivtest::PluginFormTest {
  protected:
    void SetUp() override {
        PluginFormTest::SetUp();
        scenes_ = QString::fromStdString(work_.file("scenes"));
        kivtest::writeFile(work_.file("scenes/car.bip"), "scene");
        kivtest::writeFile(work_.file("scenes/paint.png"), "12");
        kivtest::writeFile(work_.file("scenes/tex/wood/oak.png"), "123");
        kivtest::writeFile(work_.file("scenes2/metal.png"), "1234"); // outside, sharing the folder's text
        // The farm takes a job only with an output folder it can write.
        QDir().mkpath(scenes_ + "/Animations");
    }
    bool open(bool lowPriority = false) {
        return openSession("KeyShot", [lowPriority](SessionValues &values) {
            values.renderQueuePriorityMask = (1u << 3) | (1u << 5);
            values.defaultLowPriority = lowPriority;
        });
    }
    QJsonObject request(const QJsonObject &renderOptions, int engine) const {
        return QJsonObject{
            {"projectFolder", scenes_},
            {"sceneFile", scenes_ + "/car.bip"},
            {"sceneName", "car"},
            {"keyShotVersion", 10},
            {"startFrame", 3},
            {"endFrame", 100},
            {"stepFrame", 5},
            {"renderQueue", "PRIORITY 03"},
            {"pool", "cpu"},
            {"imageFormat", "png"},
            {"imageWidth", 640},
            {"renderEngine", engine},
            {"renderOptions", renderOptions},
            {"referenceFiles",
             QJsonArray{scenes_ + "/paint.png", scenes_ + "/tex/wood/oak.png",
                        QString::fromStdString(work_.file("scenes2/metal.png")), scenes_ + "/gone.png"}}};
    }
    DialogJobFormKeyShot *openScanned(const QJsonObject &members) {
        return openEnabled<DialogJobFormKeyShot>(members);
    }
    static void setSpin(DialogJobFormKeyShot *form, const char *name, int value) {
        qobject_cast<QSpinBox *>(form->rowWidget(name))->setValue(value);
    }
    // Submits (answering Yes to the question about outside and missing
    // files) and waits until the form closed.
    bool submitAndClose(DialogJobFormKeyShot *form) {
        kivtest::MessageBoxAnswers answers(true);
        return closedBy(form, "pushButtonSubmit");
    }
    QString scenes_;
};

TEST_F(KeyShotSubmit, OneJobForTheWholeRangeWithItsPartFramesAndUploadList) {
    ASSERT_TRUE(open());
    DialogJobFormKeyShot *form = openScanned(
        request({{"render_mode", 1}, {"progressive_max_time", 300}, {"engine_pixel_blur", 2}}, 3));
    ASSERT_NE(form, nullptr);
    const QString jobId = form->panel()->lineEditWidget("jobId")->text();
    setSpin(form, "startFrame", 1);
    setSpin(form, "endFrame", 240);
    setSpin(form, "stepFrame", 2);
    ASSERT_TRUE(submitAndClose(form));
    ASSERT_TRUE(eventArrives(QString("Job '%1' submitted successfully.").arg(jobId)));
    // The notice: without a tray, in the status bar.
    EXPECT_TRUE(window_->statusBar()->currentMessage().contains(
        QString("Job '%1' submitted successfully.").arg(jobId)))
        << window_->statusBar()->currentMessage().toStdString();

    const auto jobs = farmJobs();
    ASSERT_EQ(jobs.size(), 1u);
    KIV_CONTAINER *job = jobs[0]->c;
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(kivtest::textOf(job, KRV_CLOUD_JOB_JOB_ID), jobId.toStdString());
    EXPECT_EQ(kivtest::textOf(job, KRV_CLOUD_JOB_FRAMES), "1-240 (step=2)");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_TEMPLATE_ID), 34u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_PRIORITY), 3u);
    EXPECT_EQ(kivtest::textOf(job, KRV_CLOUD_JOB_SCENE_FILE), "car.bip");
    EXPECT_EQ(kivtest::textOf(job, KRV_CLOUD_JOB_USER_PROJECT_FOLDER), scenes_.toStdString());
    EXPECT_EQ(kivtest::textOf(job, KRV_CLOUD_JOB_APPLICATION_PROFILE), "KeyShot 10");
    EXPECT_FALSE(kivtest::textOf(job, KRV_CLOUD_JOB_RENDER_COMMAND).empty());
    const std::string folder = scenes_.toStdString();
    // The scene to the folder's top, a sub-folder's file to its folder;
    // nothing for the outside file of scenes2 or the missing one.
    EXPECT_EQ(syncList(job),
              folder + "/car.bip,/\n" + folder + "/paint.png,/\n" + folder + "/tex/wood/oak.png,/tex/wood\n");

    kivtest::Record part(kivContainerBinaryGetCon(job, KRV_CLOUD_JOB_TEMPLATE_OPTIONS));
    ASSERT_NE(part.c, nullptr);
    EXPECT_EQ(kivtest::textOf(part.c, kRenderMode), "1");
    EXPECT_EQ(kivtest::textOf(part.c, kMaxTime), "300");
    EXPECT_EQ(kivtest::textOf(part.c, kMaxSamples), "");
    EXPECT_EQ(kivtest::textOf(part.c, kUseGpu), "TRUE"); // engine 3
    EXPECT_EQ(kivtest::textOf(part.c, kImageWidth), "640");
}

TEST_F(KeyShotSubmit, FractionalSlidersGoAsTextsAndALowPrioritySessionTakesItsHighestQueue) {
    ASSERT_TRUE(open(true));
    DialogJobFormKeyShot *form = openScanned(request({{"render_mode", 0}, {"engine_anti_aliasing", 1}}, 0));
    ASSERT_NE(form, nullptr);
    qobject_cast<QSlider *>(form->rowWidget("KS_ANTI_ALIAS"))->setValue(2500);
    ASSERT_TRUE(submitAndClose(form));
    const auto jobs = farmJobs();
    ASSERT_EQ(jobs.size(), 1u);
    KIV_CONTAINER *job = jobs[0]->c;
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_PRIORITY), 5u);
    EXPECT_EQ(kivtest::textOf(job, KRV_CLOUD_JOB_FRAMES), "1-100 (step=1)");
    kivtest::Record part(kivContainerBinaryGetCon(job, KRV_CLOUD_JOB_TEMPLATE_OPTIONS));
    ASSERT_NE(part.c, nullptr);
    EXPECT_EQ(kivtest::textOf(part.c, kRenderMode), "0");
    EXPECT_EQ(kivtest::textOf(part.c, kAntiAlias), "2.500000");
    EXPECT_EQ(kivtest::textOf(part.c, kUseGpu), ""); // engine 0: CPU
}

TEST_F(KeyShotSubmit, ASecondSubmitWhileOneRunsSubmitsNothing) {
    ASSERT_TRUE(open());
    QPointer<DialogJobFormKeyShot> form = openScanned(request({{"render_mode", 2}}, 0));
    ASSERT_FALSE(form.isNull());
    auto *submit = form->findChild<QPushButton *>("pushButtonSubmit");
    {
        kivtest::MessageBoxAnswers answers(true);
        submit->click();
        ASSERT_TRUE(kivtest::modalDialogsClosed()); // the question about outside files
        EXPECT_FALSE(submit->isEnabled());
        form->on_pushButtonSubmit_clicked();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.isNull(); }, 5000));
    }
    EXPECT_EQ(farmJobs().size(), 1u);
}

TEST_F(KeyShotSubmit, LoggedOutTheErrorEventNamesTheStatusAndTheFormCloses) {
    ASSERT_TRUE(open());
    DialogJobFormKeyShot *form = openScanned(request({{"render_mode", 0}}, 0));
    ASSERT_NE(form, nullptr);
    const QString jobId = form->panel()->lineEditWidget("jobId")->text();
    window_->logoutSession();
    ASSERT_TRUE(submitAndClose(form));
    EXPECT_TRUE(
        eventArrives(QString("Error submitting job '%1'. status='KRV_CLOUD_STATUS_ERROR'").arg(jobId)));
    EXPECT_TRUE(farmJobs().empty());
}

// The form's own default output folder ("<scene folder>/Animations" for an
// animation) need not exist: the submission makes it and the farm takes the job.
TEST_F(KeyShotSubmit, TheDefaultOutputFolderThatIsNotThereYetIsMadeAndTheJobGoes) {
    ASSERT_TRUE(QDir(scenes_ + "/Animations").removeRecursively());
    ASSERT_TRUE(open());
    DialogJobFormKeyShot *form = openScanned(request({{"render_mode", 0}}, 0));
    ASSERT_NE(form, nullptr);
    const QString jobId = form->panel()->lineEditWidget("jobId")->text();
    ASSERT_TRUE(submitAndClose(form));
    ASSERT_TRUE(eventArrives(QString("Job '%1' submitted successfully.").arg(jobId)));
    const auto jobs = farmJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(kivtest::textOf(jobs[0]->c, KRV_CLOUD_JOB_USER_OUTPUT_DIR),
              (scenes_ + "/Animations").toStdString());
    EXPECT_TRUE(QFileInfo(scenes_ + "/Animations").isDir());
}

// Closing the form while a silent farm holds its job ends the request and
// the form at once; the job reports the failed status.
TEST_F(KeyShotSubmit, ClosingWhileTheFarmHoldsTheJobEndsAtOnce) {
    ASSERT_TRUE(open());
    DialogJobFormKeyShot *form = openScanned(request({{"render_mode", 0}}, 0));
    ASSERT_NE(form, nullptr);
    const QString jobId = form->panel()->lineEditWidget("jobId")->text();
    kivtest::FarmHold hold(server_, KORVALIN_MSG_TYPE_CLOUD_ADD_JOB);
    {
        kivtest::MessageBoxAnswers answers(true);
        form->findChild<QPushButton *>("pushButtonSubmit")->click();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return farmJobs().size() == 1; }, 10000));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(closedBy(form, "pushButtonCancel"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    hold.release();
    EXPECT_TRUE(eventArrives(QString("Error submitting job '%1'. status='").arg(jobId), true));
}

} // namespace
