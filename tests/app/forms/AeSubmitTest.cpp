// The After Effects job form against the sample farm, opened by request 22
// over the plug-in port: Submit puts one job (250) per enabled composition at
// the farm, each with its "AE JOB" part, the same footage sync list, its own
// queue and pool and delivery 6 with a video; the missing-asset question comes
// first; the events follow and the form closes. Logged out, every job reports
// status 2. The editor adds the farm's template names (518) once. Closing
// while the farm holds a job ends at once and sends no more.
#include "forms/jobFormAe.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <chrono>

#include "../AppTestData.h"
#include "CTableViewModel.h"
#include "PluginFormFixture.h"
#include "forms/aeCompEdit.h"
#include "uiRecordText.h"

namespace {

using namespace AeComp;

// Fixture for the tests below. SetUp writes a small project to disk, open() starts the session,
// and openScanned() sends the form request naming those files. The order matters: the files exist
// before the request names them, and a session is open before a form is asked for.
class AeSubmit : public kivtest::PluginFormTest {
  protected:
    void SetUp() override {
        PluginFormTest::SetUp();
        // The call takes no object, so what it resets is not tied to one form. The test that
        // counts template requests expects exactly one, and so needs a fresh start.
        aeResetFarmTemplateNames();
        project_ = QString::fromStdString(work_.file("proj"));
        kivtest::writeFile(work_.file("proj/shot.aep"), "binary project");
        // a.png is named here and again in assets.txt, yet the expected sync list carries it once.
        kivtest::writeFile(work_.file("proj/project.aepx"),
                           "<AfterEffectsProject><fileReference fullpath=\"" + work_.file("proj/tex/a.png") +
                               "\"/></AfterEffectsProject>");
        kivtest::writeFile(work_.file("proj/tex/a.png"), "12345");
        kivtest::writeFile(work_.file("proj/comps.json"), kivtest::appTestData("aeComps.json").toStdString());
        // One "name,path" pair per line. gone.png is never written, which makes it the single
        // missing asset the question on Submit counts.
        kivtest::writeFile(work_.file("proj/assets.txt"), "a.png," + work_.file("proj/tex/a.png") +
                                                              "\ngone.png," + work_.file("proj/gone.png") +
                                                              "\n");
        QDir().mkpath(project_ + "/out");
    }
    bool open() {
        // The mask sets bits 3 and 5, so 8 + 32 = 40; the jobs are expected at priority 5. Of the
        // profile text, the form shows only the part before the colon, "AE 2024".
        return openSession("Adobe After Effects", [](SessionValues &values) {
            values.appProfiles = "AE 2024:Adobe After Effects";
            values.renderQueuePriorityMask = (1u << 3) | (1u << 5);
        });
    }
    DialogJobFormAfterEffects *openScanned() {
        // Gives null when no form opens, so callers check the result before using it.
        return openEnabled<DialogJobFormAfterEffects>(QJsonObject{
            {"projectFolder", project_},
            {"sceneFile", project_ + "/shot.aep"},
            {"sceneName", "shot"},
            {"curWorkDir", "/opt/AE"},
            {"compFilePath", project_ + "/comps.json"},
            {"aepxPath", project_ + "/project.aepx"},
            {"assetFilePath", project_ + "/assets.txt"},
        });
    }
    // The job id as typed, up to its "[compName]": what each job's id starts with.
    static QString jobIdPrefix(DialogJobFormAfterEffects *form) {
        const QString typed = qobject_cast<QLineEdit *>(form->rowWidget("jobId"))->text();
        // If the marker is absent, indexOf gives -1 and left(-1) returns the whole text. With
        // "x_[compName]" typed the prefix is "x_", and Main's job is expected as "x_Main".
        return typed.left(typed.indexOf("[compName]"));
    }
    // Main renders to its own pool; Night makes an h.264 video too; Promo stays off.
    static void editRows(DialogJobFormAfterEffects *form) {
        CTableViewModel *model = form->compositionModel();
        // Rows are looked up by render queue index, not by row position: 1 is Main, 2 is Night.
        // The values go straight into the model's records, without the editor dialog.
        KIV_CONTAINER *night = model->findByUint(KRV_AE_COMP_RENDER_QUEUE_INDEX, 2);
        // This flag is what should turn Night's delivery method into 6; Main is left without it.
        kivContainerSet(night, KRV_AE_COMP_VIDEO_FLAGS, kMakeVideo);
        setRecordText(night, KRV_AE_COMP_VIDEO_ENCODER, "h.264");
        setRecordText(night, KRV_AE_COMP_VIDEO_QUALITY, "23");
        setRecordText(night, KRV_AE_COMP_RENDER_POOL, "gpu");
        for (KIV_CONTAINER *comp : {night, model->findByUint(KRV_AE_COMP_RENDER_QUEUE_INDEX, 1)})
            setRecordText(comp, KRV_AE_COMP_OUTPUT_FOLDER,
                          form->request().value("projectFolder").toString() + "/out");
    }
    QString project_;
};

TEST_F(AeSubmit, OneJobPerEnabledCompositionWithTheSameFootageList) {
    ASSERT_TRUE(open());
    DialogJobFormAfterEffects *form = openScanned();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->request().value("appProfile").toString(), "AE 2024");
    EXPECT_EQ(form->compositionModel()->rowCount(), 3);
    // Read while the form is still open, because the path comes from the form and Submit closes
    // it. Each job's own list is compared with this text later.
    const std::string expectedList = kivtest::readFile(form->syncListPath().toStdString());
    // Each line is a file and its folder relative to the project: the file at the top gets "/",
    // the one under tex gets "/tex".
    EXPECT_EQ(expectedList,
              project_.toStdString() + "/project.aepx,/\n" + project_.toStdString() + "/tex/a.png,/tex\n");
    editRows(form);
    // Taken before Submit, since the form must not be used once it has closed.
    const QString prefix = jobIdPrefix(form);

    // Has to be in place before the click: the missing-asset question appears during Submit and
    // waits for an answer.
    kivtest::MessageBoxAnswers answers(true);
    ASSERT_TRUE(closedBy(form, "pushButtonSubmit"));
    EXPECT_EQ(answers.texts, QStringList{" 1 missing asset(s).\n\n Continue ?\n\n"});
    for (const char *name : {"Main", "Night"})
        EXPECT_TRUE(eventArrives(QString("Job '%1%2' submitted successfully.").arg(prefix, name)));

    const auto jobs = farmJobs();
    ASSERT_EQ(jobs.size(), 2u);
    // Matched to the jobs by index, so the farm must receive Main before Night. Promo has no entry
    // because it is disabled, although the model shows three rows.
    const struct {
        const char *name, *file, *pool;
        bool video;
    } expected[] = {{"Main", "shot_[#####].final_[#####].png", "cpu", false},
                    {"Night", "night_[#####].png", "gpu", true}};
    for (size_t i = 0; i < jobs.size(); ++i) {
        KIV_CONTAINER *job = jobs[i]->c;
        ASSERT_NE(job, nullptr);
        const auto &e = expected[i];
        EXPECT_EQ(kivtest::textOf(job, KRV_CLOUD_JOB_JOB_ID), (prefix + e.name).toStdString());
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_TEMPLATE_ID), 8u);
        // The request named shot.aep as the scene, but the job carries the exported project.aepx.
        EXPECT_EQ(kivtest::textOf(job, KRV_CLOUD_JOB_SCENE_FILE), "project.aepx");
        EXPECT_EQ(kivtest::textOf(job, KRV_CLOUD_JOB_USER_PROJECT_FOLDER), project_.toStdString());
        EXPECT_EQ(kivtest::textOf(job, KRV_CLOUD_JOB_APPLICATION_PROFILE), "AE 2024");
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_PRIORITY), 5u); // "PRIORITY 05"
        EXPECT_EQ(kivtest::textOf(job, KRV_CLOUD_JOB_POOL), e.pool);
        EXPECT_EQ(syncList(job), expectedList);
        // Compares two truth values: Night must have method 6, while Main may have any method
        // other than 6.
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_DELIVERY_METHOD) == 6, e.video) << e.name;
        EXPECT_EQ(kivtest::textOf(job, KRV_CLOUD_JOB_VIDEO_ENCODER), e.video ? "h.264" : "");
        EXPECT_FALSE(kivtest::textOf(job, KRV_CLOUD_JOB_RENDER_COMMAND).empty());
        kivtest::Record part(kivContainerBinaryGetCon(job, KRV_CLOUD_JOB_TEMPLATE_OPTIONS));
        ASSERT_NE(part.c, nullptr);
        EXPECT_EQ(kivtest::textOf(part.c, 0x70000), e.file);
        EXPECT_EQ(kivtest::textOf(part.c, 0x70001), e.name);
        EXPECT_EQ(kivtest::textOf(part.c, 0x70004), "Best Settings");
        EXPECT_EQ(kivtest::textOf(part.c, 0x70005), "Lossless");
        EXPECT_EQ(kivtest::textOf(part.c, 0x70006), "");
    }
}

TEST_F(AeSubmit, LoggedOutEveryJobReportsTheErrorAndTheFormCloses) {
    ASSERT_TRUE(open());
    DialogJobFormAfterEffects *form = openScanned();
    ASSERT_NE(form, nullptr);
    const QString prefix = jobIdPrefix(form);
    // The logout comes after the form is open, so it is the submission that fails. Both jobs must
    // report, which shows that the first failure does not stop the second.
    window_->logoutSession();
    kivtest::MessageBoxAnswers answers(true);
    ASSERT_TRUE(closedBy(form, "pushButtonSubmit"));
    for (const char *name : {"Main", "Night"})
        EXPECT_TRUE(eventArrives(
            QString("Error submitting job '%1%2'. status='KRV_CLOUD_STATUS_ERROR'").arg(prefix, name)));
    EXPECT_TRUE(farmJobs().empty());
}

TEST_F(AeSubmit, TheEditorAddsTheFarmsTemplateNamesOnce) {
    ASSERT_TRUE(open());
    QPointer<DialogJobFormAfterEffects> form = openScanned();
    ASSERT_FALSE(form.isNull());
    KIV_CONTAINER *main = form->compositionModel()->findByUint(KRV_AE_COMP_RENDER_QUEUE_INDEX, 1);
    QList<QStringList> seen;
    auto items = [](QComboBox *combo) {
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        return texts;
    };
    {
        // Runs inside each editComposition call, while the dialog is up. Rejecting it at the end
        // lets the call return, with false as the result.
        kivtest::ModalDialogRecorder editors([&](QWidget *dialog) {
            auto *settings = dialog->findChild<QComboBox *>("comboBoxRenderSettings");
            auto *modules = dialog->findChild<QComboBox *>("comboBoxOutpuModules");
            // The editor is open at once; the farm's names come with the worker.
            EXPECT_TRUE(QTest::qWaitFor([&] { return settings->findText("Farm Draft") >= 0; }, 5000));
            // Adds three lists per opening: settings, modules and the current setting. Two
            // openings give six, and opening n starts at index n * 3.
            seen << items(settings) << items(modules) << QStringList{settings->currentText()};
            static_cast<QDialog *>(dialog)->reject();
        });
        EXPECT_FALSE(form->editComposition(main));
        EXPECT_FALSE(form->editComposition(main));
    }
    ASSERT_EQ(seen.size(), 6);
    for (int opening = 0; opening < 2; ++opening) {
        EXPECT_EQ(seen[opening * 3], QStringList({"Best Settings", "Current Settings", "Farm Draft"}));
        EXPECT_EQ(seen[opening * 3 + 1],
                  QStringList({"Farm ProRes", "H.264 - Match Render Settings", "Lossless"}));
        // The farm's names join the list without moving the selection.
        EXPECT_EQ(seen[opening * 3 + 2], QStringList{"Best Settings"});
    }
    int asked = 0;
    // Each comparison adds 0 or 1. The total of 1 after two openings means the second one reused
    // the names already fetched.
    for (const kivtest::FarmFrame &frame : server_.requests())
        asked += frame.type == KORVALIN_MSG_TYPE_CLOUD_VANTOREL_PLUGIN_GET;
    EXPECT_EQ(asked, 1);
}

// Closing the form while the farm holds the first job's answer ends that
// request at once; the jobs not yet sent are not sent, and the held one
// reports its failure.
TEST_F(AeSubmit, ClosingWhileTheFarmHoldsAJobEndsAtOnceAndSendsNoMore) {
    ASSERT_TRUE(open());
    DialogJobFormAfterEffects *form = openScanned();
    ASSERT_NE(form, nullptr);
    const QString prefix = jobIdPrefix(form);
    editRows(form);
    // Set before the click, so that the first job's answer is already held back when the job
    // arrives.
    kivtest::FarmHold hold(server_, KORVALIN_MSG_TYPE_CLOUD_ADD_JOB);
    {
        kivtest::MessageBoxAnswers answers(true);
        // Clicked directly rather than through closedBy, because the form stays open as long as
        // the answer is held.
        form->findChild<QPushButton *>("pushButtonSubmit")->click();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return farmJobs().size() == 1; }, 10000));
    EXPECT_TRUE(form->findChild<QPushButton *>("pushButtonCancel")->isEnabled());
    // Measured in real time, as the fixture's own clock is stopped and moves only when a test
    // advances it.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(closedBy(form, "pushButtonCancel"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Released only after the form has closed, so the quick close cannot be owed to the farm's
    // answer.
    hold.release();
    EXPECT_EQ(farmJobs().size(), 1u);
    // Ends before the status text, so the later startsWith accepts any failure status.
    const QString failed = QString("Error submitting job '%1Main'.").arg(prefix);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The stopped clock has to be pushed on at each poll, or anything waiting on it would
            // never come due.
            stoppedClock_->advance(100);
            for (const QJsonObject &event : window_->pendingPluginEventList())
                if (event.value("message").toString().startsWith(failed)) return true;
            return false;
        },
        5000));
}

// A second request 22 for a project folder whose form is open opens no
// second form and answers 1; once the form is gone, the folder opens one again.
TEST_F(AeSubmit, ASecondFormRequestForTheSameProjectOpensNone) {
    ASSERT_TRUE(open());
    DialogJobFormAfterEffects *form = openScanned();
    ASSERT_NE(form, nullptr);
    const QJsonObject again{{"projectFolder", project_}, {"sceneFile", project_ + "/shot.aep"}};
    // Starts at 0 so that the 1 checked below must come from the answer.
    int status = 0;
    EXPECT_EQ(openForm<DialogJobFormAfterEffects>(again, &status), nullptr);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(window_->findChildren<DialogJobFormAfterEffects *>().size(), 1);
    ASSERT_TRUE(closedBy(form, "pushButtonCancel"));
    EXPECT_NE(openScanned(), nullptr);
}

} // namespace
