// The Unreal Engine form's submission against the sample farm: one job per
// selected row with its fields, movie fields and "UNREAL_ENGINE JOB" part;
// refused rows stay and the form with them; the recent-job files carry the
// new time and only the 100 newest stay; a single-node farm whose master does
// not render submits nothing; and when no row yields a record the spinner
// stops and the form says nothing was submitted. Closing while the farm
// holds a job ends at once and sends no more.
#include "forms/jobFormUnreal.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>

#include <sys/time.h>

#include <chrono>

#include <map>

#include "KivraneTime.h"
#include "UnrealFormFixture.h"
#include "WaitingSpinnerWidget.h"

namespace {

using kivtest::textOf;
using kivtest::unrealRow;

// "UNREAL_ENGINE JOB" fields.
constexpr KIV_CONTAINER_OID kLevel = 0x70000, kLevelSequence = 0x70001, kZeroDigits = 0x70002,
                            kFrameRate = 0x70003, kImageWidth = 0x70006, kScanData = 0x70008,
                            kCustomFrames = 0x70009;

// Runs whole submissions from the form to the sample farm. A test opens the session, opens the
// form on a request, lets prepare() set and select the rows, and clicks Submit; the click returns
// while jobs are still being sent, so the test waits until the spinner stops or the form is gone.
// Results are then read from three places: the job records the farm received, the recent-job files
// and the rows left in the table. A form whose rows were all accepted deletes itself, which is why
// most tests hold it in a QPointer.
class UnrealSubmit : public kivtest::UnrealFormTest {
  protected:
    void TearDown() override {
        // The maker outlives a test, so it is put back to the normal one even if a test stops
        // halfway with its own maker set.
        setUnrealJobRecordMaker(nullptr);
        UnrealFormTest::TearDown();
    }
    // Sets every Active Queue row's submission time to 1, then changes the rows given.
    static void prepare(DialogJobFormUnrealEngine *form, const std::map<QString, QJsonObject> &changes) {
        // The 1 is a time no real submission can have, so a later check can tell an old time from
        // a new one. Rows are found by job id, since the order in the view need not be the order
        // of the request.
        CTableViewModel *model = form->activeModel();
        for (int r = 0; r < model->rowCount(); ++r) {
            KIV_CONTAINER *row = model->containerAt(model->view()->model()->index(r, 0));
            const QString jobId = unrealRowJson(form->containerMap(), row).value("jobId").toString();
            // The test's changes are inserted after this default, so a test may also give its own
            // jobSubmitDate.
            QJsonObject change{{"jobSubmitDate", 1}};
            auto found = changes.find(jobId);
            if (found != changes.end())
                for (auto it = found->second.begin(); it != found->second.end(); ++it)
                    change.insert(it.key(), it.value());
            // A fatal assertion leaves this helper and not the calling test; the test would go on
            // with the rows unselected.
            ASSERT_TRUE(unrealRowUpdate(form->containerMap(), row, change));
        }
        // Submit works on the selected rows, so a test that uses prepare() needs no selection of
        // its own.
        model->view()->selectAll();
    }
    // The spinner turns from the click until the last answer, so it tells whether a submission is
    // under way.
    static bool submitting(DialogJobFormUnrealEngine *form) { return form->spinner()->isSpinning(); }
    // Keyed by job id, so a job sent twice would take one place and a check of the map's size
    // alone would not show it. The records belong to the map: a container pointer taken from it is
    // good only while the map lives.
    std::map<std::string, std::unique_ptr<kivtest::Record>> farmJobsById() const {
        std::map<std::string, std::unique_ptr<kivtest::Record>> jobs;
        for (auto &job : farmJobs())
            if (job->c) jobs[textOf(job->c, KRV_CLOUD_JOB_JOB_ID)] = std::move(job);
        return jobs;
    }
};

TEST_F(UnrealSubmit, TheRefusedSecondRowStaysAndEveryFileGetsTheNewTime) {
    ASSERT_TRUE(open());
    QPointer<DialogJobFormUnrealEngine> form = openUnreal(request(3), 3, 0);
    ASSERT_FALSE(form.isNull());
    prepare(form, {});
    // Has to be set before the click, since sending starts there. The middle job is the refused
    // one, which shows that the third is sent all the same.
    farm_.refuseJob("farm7_main_job2", KRV_CLOUD_STATUS_ERROR);
    // Taken before the click, so the new time can be equal to it but not smaller.
    const int32_t before = kivTimeNowSecs();
    form->findChild<QPushButton *>("pushButtonSubmit_3")->click();
    EXPECT_TRUE(submitting(form));
    // Ends on either outcome, so a form that closed by mistake fails at the next line at once and
    // not after 30 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.isNull() || !submitting(form); }, 30000));
    ASSERT_FALSE(form.isNull());
    ASSERT_TRUE(rowsIn(form->activeModel(), 1));
    EXPECT_FALSE(rowOf(form, form->activeModel(), "farm7_main_job2").isEmpty());
    EXPECT_TRUE(form->isEnabled());
    // The farm counts the refused request as well: three were sent, though one was not accepted.
    EXPECT_EQ(farmJobs().size(), 3u);
    EXPECT_TRUE(eventArrives("Job 'farm7_main_job1' submitted successfully."));
    EXPECT_TRUE(eventArrives("Error submitting job 'farm7_main_job2'. status='KRV_CLOUD_STATUS_ERROR'"));
    // The refused row has its file too, because the files do not wait for the farm's answer.
    EXPECT_EQ(recentFiles().size(), 3);
    for (int i = 1; i <= 3; ++i)
        EXPECT_GE(storedRow(QString("farm7_main_job%1").arg(i)).value("jobSubmitDate").toInt(), before) << i;
    // The table's rows keep their old time.
    EXPECT_EQ(rowOf(form, form->activeModel(), "farm7_main_job2").value("jobSubmitDate").toInt(), 1);
}

TEST_F(UnrealSubmit, EveryRowAcceptedClosesTheFormAndEachJobCarriesItsRow) {
    ASSERT_TRUE(open());
    QPointer<DialogJobFormUnrealEngine> form = openUnreal(request(3), 3, 0);
    ASSERT_FALSE(form.isNull());
    // One row for each kind of output: job 1 images only, job 2 a movie only, job 3 both. The
    // movie fields of jobs 2 and 3 differ on purpose, so that a value sent with the wrong job is
    // noticed.
    prepare(form, {{"farm7_main_job1", {{"stepFrame", 0}}},
                   {"farm7_main_job2",
                    {{"videoEnable", true},
                     {"videoOnly", true},
                     {"videoUseSequenceResolution", true},
                     {"videoResolution", "640x480"},
                     {"videoSkipBrame", true},
                     {"videoSpeed", ".5"},
                     {"videoQuality", 18},
                     {"videoFormat", "mov"},
                     {"videoEncoder", "h.265"},
                     {"videoOutputDir", "{project_dir}/Saved/VideoCaptures"}}},
                   {"farm7_main_job3",
                    {{"videoEnable", true},
                     {"videoResolution", "1280x720"},
                     {"videoUseGpu", true},
                     {"videoSetDetails", true},
                     {"pool", "gpu"},
                     {"renderQueue", 5}}}});
    form->findChild<QPushButton *>("pushButtonSubmit_3")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.isNull(); }, 30000));

    const auto jobs = farmJobsById();
    ASSERT_EQ(jobs.size(), 3u);
    // The folder text follows the project folder as the plug-in gives it (with
    // its closing "/"); the client library sends the project folder without it.
    const std::string project = project_.chopped(1).toStdString();
    // project_ ends with "/" and the row's text goes on with "/Saved", so the expected path has a
    // double slash: "/p/" would give "/p//Saved/MovieRenders".
    const std::string output = project_.toStdString() + "/Saved/MovieRenders";
    // Nothing in the test makes this folder; submitting does, when it expands {project_dir}.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(output)).isDir());
    for (const auto &[jobId, job] : jobs) {
        SCOPED_TRACE(jobId);
        KIV_CONTAINER *c = job->c;
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(c, KRV_CLOUD_JOB_TEMPLATE_ID), 39u);
        EXPECT_EQ(textOf(c, KRV_CLOUD_JOB_USER_OUTPUT_DIR), output);
        EXPECT_EQ(textOf(c, KRV_CLOUD_JOB_USER_PROJECT_FOLDER), project);
        // The root folder keeps the closing "/" that the project folder above has lost, so the two
        // must not be compared with the same text.
        EXPECT_EQ(textOf(c, KRV_CLOUD_JOB_ROOT_USER_PROJECT_FOLDER), project_.toStdString());
        EXPECT_EQ(textOf(c, KRV_CLOUD_JOB_SCENE_FILE), project_.toStdString() + "Game.uproject");
        // Compared as one text, so the order of the folders and the space after the first comma
        // count.
        EXPECT_EQ(textOf(c, KRV_CLOUD_JOB_SYNC_IGNORE_DIR_LIST),
                  "RenderAssets, DerivedDataCache,Intermediate,Saved/Autosaves,Saved/Crashes,Saved/Logs,"
                  "Saved/MovieRenders,Saved/SourceControl,Saved/VideoCaptures");
        EXPECT_TRUE(kivContainerIsFlagSet2(c, KRV_CLOUD_JOB_FLAGS3, 0x8000000 | 0x10000000));
        EXPECT_FALSE(kivContainerIsFlagSet2(c, KRV_CLOUD_JOB_FLAGS3, 0x800000));
        EXPECT_FALSE(textOf(c, KRV_CLOUD_JOB_RENDER_COMMAND).empty());
        // The Unreal part is a container of its own, packed into a binary field of the job; it has
        // to be unpacked before its fields can be read.
        kivtest::Record part(kivContainerBinaryGetCon(c, KRV_CLOUD_JOB_TEMPLATE_OPTIONS));
        ASSERT_NE(part.c, nullptr);
        EXPECT_EQ(textOf(part.c, kLevel), "/Game/Maps/Main.Main");
        EXPECT_EQ(textOf(part.c, kZeroDigits), "4");
        // Numbers travel as text here. The rate is "24" and not "24.000", since these rows never
        // went through the editor, whose Apply writes three decimals.
        EXPECT_EQ(textOf(part.c, kFrameRate), "24");
        EXPECT_EQ(textOf(part.c, kImageWidth), "1920");
        EXPECT_EQ(textOf(part.c, kCustomFrames), "TRUE");
        // The row as it was before this submission's time.
        const QJsonObject scan =
            QJsonDocument::fromJson(QByteArray::fromStdString(textOf(part.c, kScanData))).object();
        EXPECT_EQ(scan.value("jobId").toString().toStdString(), jobId);
        // The 1 comes from prepare(). A row packed after the new time was set would carry the
        // current time in seconds instead.
        EXPECT_EQ(scan.value("jobSubmitDate").toInt(), 1);
    }

    KIV_CONTAINER *still = jobs.at("farm7_main_job1")->c;
    // The row's step is 0, which would never get past the first frame; the job carries 1, and the
    // frames text below is built with the corrected step.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(still, KRV_CLOUD_JOB_STEP_FRAME), 1u);
    EXPECT_EQ(textOf(still, KRV_CLOUD_JOB_FRAMES), "1-10 (step=1)");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(still, KRV_CLOUD_JOB_DELIVERY_METHOD), 1u);
    // The three jobs give 1 for images, 2 for a movie and 3 for both.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(still, KRV_CLOUD_JOB_RENDER_OUTPUT), 1u);
    EXPECT_FALSE(kivContainerIsFlagSet2(still, KRV_CLOUD_JOB_FLAGS, 0x20));
    // With the movie off, its size and folder stay empty in the job.
    EXPECT_EQ(textOf(still, KRV_CLOUD_JOB_VIDEO_FRAME_RESOLUTION), "");
    EXPECT_EQ(textOf(still, KRV_CLOUD_JOB_VIDEO_OUTPUT_DIR), "");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(still, KRV_CLOUD_JOB_PRIORITY), 7u);
    {
        kivtest::Record part(kivContainerBinaryGetCon(still, KRV_CLOUD_JOB_TEMPLATE_OPTIONS));
        EXPECT_EQ(textOf(part.c, kLevelSequence), "/Game/Seq/Shot1.Shot1");
    }

    KIV_CONTAINER *movieOnly = jobs.at("farm7_main_job2")->c;
    // The same flag is clear in job 1, whose movie is off.
    EXPECT_TRUE(kivContainerIsFlagSet2(movieOnly, KRV_CLOUD_JOB_FLAGS, 0x20));
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(movieOnly, KRV_CLOUD_JOB_DELIVERY_METHOD), 6u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(movieOnly, KRV_CLOUD_JOB_RENDER_OUTPUT), 2u);
    // videoUseSequenceResolution wins over the 640x480 that the row also has.
    EXPECT_EQ(textOf(movieOnly, KRV_CLOUD_JOB_VIDEO_FRAME_RESOLUTION), "1920x1080"); // the image size
    EXPECT_EQ(textOf(movieOnly, KRV_CLOUD_JOB_VIDEO_QUALITY), "18");
    EXPECT_EQ(textOf(movieOnly, KRV_CLOUD_JOB_VIDEO_FILE_FORMAT), "mov");
    EXPECT_EQ(textOf(movieOnly, KRV_CLOUD_JOB_VIDEO_ENCODER), "h.265");
    // The row has the text ".5", without a leading zero, and the job a number. 0.5 has an exact
    // binary form, so the comparison needs no tolerance.
    EXPECT_DOUBLE_EQ(kivContainerGetDouble(movieOnly, KRV_CLOUD_JOB_VIDEO_SPEED), 0.5);
    EXPECT_EQ(textOf(movieOnly, KRV_CLOUD_JOB_VIDEO_OUTPUT_DIR),
              project_.toStdString() + "/Saved/VideoCaptures");
    EXPECT_TRUE(QFileInfo(project_ + "/Saved/VideoCaptures").isDir());
    EXPECT_TRUE(kivContainerIsFlagSet2(movieOnly, KRV_CLOUD_JOB_FLAGS3, 0x1000000));
    // Job 3 checks the same two bits the other way round, so two swapped options would fail in
    // both jobs.
    EXPECT_FALSE(kivContainerIsFlagSet2(movieOnly, KRV_CLOUD_JOB_FLAGS3, 0x2000000));

    KIV_CONTAINER *both = jobs.at("farm7_main_job3")->c;
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(both, KRV_CLOUD_JOB_DELIVERY_METHOD), 1u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(both, KRV_CLOUD_JOB_RENDER_OUTPUT), 3u);
    // This row does not use the sequence resolution, so its own size is sent although the images
    // are 1920 wide.
    EXPECT_EQ(textOf(both, KRV_CLOUD_JOB_VIDEO_FRAME_RESOLUTION), "1280x720");
    EXPECT_TRUE(kivContainerIsFlagSet2(both, KRV_CLOUD_JOB_FLAGS3, 0x2000000 | 0x4000000));
    EXPECT_FALSE(kivContainerIsFlagSet2(both, KRV_CLOUD_JOB_FLAGS3, 0x1000000));
    EXPECT_EQ(textOf(both, KRV_CLOUD_JOB_POOL), "gpu");
    // The queue number is sent unchanged as the priority; job 1, whose queue the test left alone,
    // has 7.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(both, KRV_CLOUD_JOB_PRIORITY), 5u);
}

TEST_F(UnrealSubmit, ASingleNodeFarmWhoseMasterDoesNotRenderSubmitsNothing) {
    ASSERT_TRUE(open([](SessionValues &values) {
        values.singleNodeRenderFarm = true;
        values.masterRenderEnable = false;
    }));
    DialogJobFormUnrealEngine *form = openUnreal(request(2), 2, 0);
    ASSERT_NE(form, nullptr);
    // Rows are selected so that the refusal comes from the farm's setup and not from an empty
    // selection, which has a box of its own.
    form->activeModel()->view()->selectAll();
    kivtest::ModalDialogRecorder boxes;
    form->findChild<QPushButton *>("pushButtonSubmit_3")->click();
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    EXPECT_EQ(boxes.texts(),
              QStringList({"Since this a single node render farm, please enable rendering on the "
                           "master controller."}));
    EXPECT_FALSE(submitting(form));
    // The check comes before the rows are stored, so not even the recent-job files are written.
    // When no record can be made, in the test below, they are.
    EXPECT_TRUE(recentFiles().isEmpty());
    EXPECT_TRUE(farmJobs().empty());
    EXPECT_EQ(form->activeModel()->rowCount(), 2);
}

TEST_F(UnrealSubmit, NoSelectionOrNoRecordSubmitsNothingAndTheFormStaysUsable) {
    ASSERT_TRUE(open());
    DialogJobFormUnrealEngine *form = openUnreal(request(2), 2, 0);
    ASSERT_NE(form, nullptr);
    auto *submit = form->findChild<QPushButton *>("pushButtonSubmit_3");
    {
        kivtest::ModalDialogRecorder boxes;
        // Nothing is selected yet, so this click must end in the box and leave no file.
        submit->click();
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        EXPECT_EQ(boxes.texts(), QStringList({"No jobs selected"}));
    }
    EXPECT_TRUE(recentFiles().isEmpty());

    // Stands in for a record that cannot be created; it holds for every row until the maker is set
    // back.
    setUnrealJobRecordMaker([]() -> KIV_CONTAINER * { return nullptr; });
    form->activeModel()->view()->selectAll();
    submit->click();
    // No waiting is needed: with nothing to send, the submission is over before click() returns.
    EXPECT_FALSE(submitting(form));
    EXPECT_TRUE(form->isEnabled());
    EXPECT_EQ(form->findChild<QLabel *>("labelStatus")->text(), "Nothing was submitted.");
    EXPECT_EQ(recentFiles().size(), 2); // the rows were stored before their records
    EXPECT_EQ(form->activeModel()->rowCount(), 2);

    // The next Submit goes through.
    setUnrealJobRecordMaker(nullptr);
    // This Submit can delete the form, so from here on the test looks at the guarded pointer and
    // no longer at form.
    QPointer<DialogJobFormUnrealEngine> watched(form);
    // The selection made for the failed attempt is still there, which also shows that the attempt
    // left the table as it was.
    submit->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, 30000));
    EXPECT_EQ(farmJobs().size(), 2u);
}

TEST_F(UnrealSubmit, OnlyTheHundredNewestRecentJobFilesStay) {
    ASSERT_TRUE(open());
    QList<QJsonObject> old;
    for (int i = 0; i < 104; ++i)
        old << unrealRow(QString("old%1").arg(i, 3, 10, QChar('0')), {{"jobSubmitDate", i}});
    storeRows(old);
    // Older by index: old000 is the oldest file.
    for (int i = 0; i < 104; ++i) {
        const QByteArray path =
            unrealRecentJobPath(recentFolder(), QString("old%1").arg(i, 3, 10, QChar('0'))).toUtf8();
        // Files written in one go could share a time, which would leave their order open. Here
        // they lie a second apart and far in the past, so the file of the new job is surely the
        // newest.
        const struct timeval times[2] = {{1000000 + i, 0}, {1000000 + i, 0}};
        ASSERT_EQ(utimes(path.constData(), times), 0);
    }
    QPointer<DialogJobFormUnrealEngine> form = openUnreal(request(1), 1, 104);
    ASSERT_FALSE(form.isNull());
    form->activeModel()->view()->selectAll();
    form->findChild<QPushButton *>("pushButtonSubmit_3")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.isNull(); }, 30000));
    const QStringList files = recentFiles();
    // 104 old files and one new make 105, so five have to go: old000 to old004. old005 is then the
    // oldest that stays, and both sides of that limit are checked below.
    EXPECT_EQ(files.size(), 100);
    EXPECT_FALSE(storedRow("farm7_main_job1").isEmpty());
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(storedRow(QString("old%1").arg(i, 3, 10, QChar('0'))).isEmpty()) << i;
    EXPECT_FALSE(storedRow("old005").isEmpty());
}

// Closing the form while the farm holds the first job's answer ends that
// request at once instead of waiting for it; the other rows are not sent.
TEST_F(UnrealSubmit, ClosingWhileTheFarmHoldsAJobEndsAtOnceAndSendsNoMore) {
    ASSERT_TRUE(open());
    QPointer<DialogJobFormUnrealEngine> form = openUnreal(request(3), 3, 0);
    ASSERT_FALSE(form.isNull());
    prepare(form, {});
    // Set before the click, so that the first job's answer cannot slip through.
    kivtest::FarmHold hold(server_, KORVALIN_MSG_TYPE_CLOUD_ADD_JOB);
    form->findChild<QPushButton *>("pushButtonSubmit_3")->click();
    // The farm has the request but its answer is held back, so the form is waiting for it when it
    // is deleted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return farmJobs().size() == 1; }, 30000));
    const auto start = std::chrono::steady_clock::now();
    delete form.data();
    // The deletion has to break off the request by itself, since the hold is still on. A steady
    // clock is used because a change of the system time cannot disturb it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    hold.release();
    // Counted after the release, so that an answer arriving late would also be caught if it set
    // off the next row.
    EXPECT_EQ(farmJobs().size(), 1u);
}

} // namespace
