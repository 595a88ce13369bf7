// The Unreal Engine job form's submission: each selected row gets its new
// submission time and recent-job file, and becomes one farm job with its
// "UNREAL_ENGINE JOB" part and render command; UnrealJobSubmitThread submits
// the jobs one after the other while the spinner covers the form. The GUI
// thread builds the records and writes the small row files; it never waits
// for the farm.
#include <QCheckBox>
#include <atomic>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>

#include "CTableViewModel.h"
#include "common/appMessageBox.h"
#include "KivraneContainer.h"
#include "KivraneContainerMap.h"
#include "KivraneCStore.h"
#include "KivraneList.h"
#include "KivraneTime.h"
#include "KorvalinFields.h"
#include "WaitingSpinnerWidget.h"
#include "api/cloudApiJobParts.h"
#include "api/cloudApiRenderCommand.h"
#include "session/appSessionState.h"
#include "forms/jobFormUnreal.h"
#include "forms/unrealJobEdit.h"
#include "korvalin.h"
#include "korvalinStatus.h"
#include "submit/appJobRecord.h"
#include "uiRecordText.h"
#include "xPanelsWidget.h"

namespace {

// Delivery method numbers as the job record stores them. buildJob writes 1 first and replaces it
// with 6 only for a row that wants its video without the frames.
constexpr uint32_t kDeliveryFrame = 1, kDeliveryVideoOnly = 6;

// "UNREAL_ENGINE JOB" fields.

const char kSyncIgnore[] = "RenderAssets, DerivedDataCache,Intermediate,Saved/Autosaves,Saved/Crashes,Saved/"
                           "Logs,Saved/MovieRenders,Saved/SourceControl,Saved/VideoCaptures";

// A missing key or a value that is not a JSON string comes back as empty text, so a row without
// the member clears the job's field instead of failing.
QString text(const QJsonObject &object, const char *key) {
    return object.value(QLatin1String(key)).toString();
}

// QJsonValue::toInt gives 0 for a missing member, for text such as "24" and for a fraction such as
// 24.5. A negative number wraps: -1 becomes 4294967295.
uint32_t whole(const QJsonObject &object, const char *key) {
    return uint32_t(object.value(QLatin1String(key)).toInt());
}

// True for the JSON value true alone; a number 1 or the text "true" reads as false.
bool flag(const QJsonObject &object, const char *key) {
    return object.value(QLatin1String(key)).toBool();
}

// Clears as well as sets, so the outcome follows the row whatever the record held before.
void setBits(KIV_CONTAINER *job, KIV_CONTAINER_OID oid, uint32_t bits, bool on) {
    if (on)
        kivContainerFlagSet2(job, oid, bits);
    else
        kivContainerFlagClear2(job, oid, bits);
}

// Replaces the default source of job records for the whole process; null means
// krvContainerCloudJob. Atomic, so that it may be set on another thread than the one that builds
// jobs.
std::atomic<UnrealJobRecordMaker> recordMaker{nullptr};

} // namespace

// Passing nullptr brings the default record back. Jobs that are already built keep the record they
// have.
void setUnrealJobRecordMaker(UnrealJobRecordMaker maker) {
    recordMaker = maker;
}

// Returns a new record that the caller owns, or null when none could be made. The row holds the
// values of this one job, the panel those shared by the whole selection. The order matters:
// frame-only defaults, then the video block that overrides some of them, then the application
// part, and the render command last.
KIV_CONTAINER *DialogJobFormUnrealEngine::buildJob(const QJsonObject &row, const QJsonObject &panel) {
    // Loaded once, so the test and the call below use the same pointer even if another maker is
    // installed in between.
    const UnrealJobRecordMaker maker = recordMaker;
    KIV_CONTAINER *job = maker ? maker() : krvContainerCloudJob();
    if (!job) return nullptr;
    KivraneCStore store;
    const QString project = text(panel, "projectFolder");
    const QString placeholder = QStringLiteral("{project_dir}");

    setRecordText(job, KRV_CLOUD_JOB_USER_PROJECT_FOLDER, QDir::toNativeSeparators(project));
    setRecordText(job, KRV_CLOUD_JOB_ROOT_USER_PROJECT_FOLDER, QDir::toNativeSeparators(project));
    setRecordText(job, KRV_CLOUD_JOB_SCENE_FILE, QDir::toNativeSeparators(text(panel, "sceneFile")));
    setRecordText(job, KRV_CLOUD_JOB_APPLICATION_PROFILE, text(panel, "appProfile"));
    // The row may write its folder with {project_dir}, so the panel's project folder is handed
    // along for the expansion. The video folder further down is treated the same way.
    setRecordText(job, KRV_CLOUD_JOB_USER_OUTPUT_DIR,
                  expandProjectDirPath(text(row, "outputFolder"), placeholder, project));
    // Emptied explicitly, as a record from an installed maker may arrive with values; the frames
    // are given by start, end and step instead.
    kivContainerClear(job, KRV_CLOUD_JOB_FRAME_LIST);
    kivContainerClear(job, KRV_CLOUD_JOB_EXTRA_OPTIONS);
    kivContainerSet(job, KRV_CLOUD_JOB_START_FRAME, whole(row, "startFrame"));
    kivContainerSet(job, KRV_CLOUD_JOB_END_FRAME, whole(row, "endFrame"));
    kivContainerSet(job, KRV_CLOUD_JOB_STEP_FRAME, whole(row, "stepFrame"));
    kivContainerSet(job, KRV_CLOUD_JOB_FRAMES_PER_SLICE, 0);
    // Template, queue id, studio, CID, UID, LID, nodes, Flags 0, shot, job
    // id, description and user from the session and the row.
    setJobIdentity(job, row, KRV_TEMPLATE_UNREAL);
    kivContainerSet(job, KRV_CLOUD_JOB_PRIORITY, whole(row, "renderQueue"));
    setRecordText(job, KRV_CLOUD_JOB_POOL, text(row, "pool"));
    // Starting values for a job that delivers frames; the video block below changes this method
    // and the render output when the row asks for it.
    kivContainerSet(job, KRV_CLOUD_JOB_DELIVERY_METHOD, kDeliveryFrame);
    kivContainerSet(job, KRV_CLOUD_JOB_RENDER_OUTPUT, 1);
    kivContainerSet(job, KRV_CLOUD_JOB_COLOR_ID, 0);
    kivContainerSet(job, KRV_CLOUD_JOB_REMOVAL_METHOD, 0);
    kivContainerClear(job, KRV_CLOUD_JOB_NOTES);
    kivContainerSetString(job, KRV_CLOUD_JOB_SYNC_IGNORE_DIR_LIST, kSyncIgnore);
    kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS3,
                         KRV_JOB_FLAG3_UNREAL_0X8000000 | KRV_JOB_FLAG3_CLIENT_TYPE_0_OR_3);
    // Read from the form itself and not from the row, so it applies to all jobs of one submission
    // and ties this method to the GUI thread.
    if (checkBoxLocalRender_->isChecked())
        kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS3, KRV_JOB_FLAG3_MASTER_ONLY);

    // Without video the fields in this block stay as the record's maker left them.
    if (flag(row, "videoEnable")) {
        const bool videoOnly = flag(row, "videoOnly");
        kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_VIDEO_A);
        if (videoOnly) kivContainerSet(job, KRV_CLOUD_JOB_DELIVERY_METHOD, kDeliveryVideoOnly);
        // Completes the render output set above: 1 stays for frames alone, 2 is video alone, 3 is
        // both. With both, the delivery method also stays at 1.
        kivContainerSet(job, KRV_CLOUD_JOB_RENDER_OUTPUT, videoOnly ? 2 : 3);
        kivContainerSetString(job, KRV_CLOUD_JOB_VIDEO_QUALITY,
                              store.format("%u", whole(row, "videoQuality")));
        setRecordText(job, KRV_CLOUD_JOB_VIDEO_FRAME_RATE, text(row, "videoFrameRate"));
        setRecordText(job, KRV_CLOUD_JOB_VIDEO_FILE_FORMAT, text(row, "videoFormat"));
        setRecordText(job, KRV_CLOUD_JOB_VIDEO_ENCODER, text(row, "videoEncoder"));
        // The video takes either the size of the rendered images, where 1920 and 1080 give
        // "1920x1080", or the row's own resolution text unchanged.
        if (flag(row, "videoUseSequenceResolution"))
            kivContainerSetString(job, KRV_CLOUD_JOB_VIDEO_FRAME_RESOLUTION,
                                  store.format("%ux%u", whole(row, "imageWidth"), whole(row, "imageHeight")));
        else
            setRecordText(job, KRV_CLOUD_JOB_VIDEO_FRAME_RESOLUTION, text(row, "videoResolution"));
        setRecordText(job, KRV_CLOUD_JOB_VIDEO_PRESET, text(row, "videoPreset"));
        setRecordText(job, KRV_CLOUD_JOB_VIDEO_FILTER, text(row, "videoFilter"));
        // The speed is kept as text in the row: "1.5" gives 1.5, while empty or unreadable text
        // gives 0.
        kivContainerSetDouble(job, KRV_CLOUD_JOB_VIDEO_SPEED, text(row, "videoSpeed").toDouble());
        setRecordText(job, KRV_CLOUD_JOB_VIDEO_TIMESTAMP, text(row, "videoTimestamp"));
        // These three share the field with the Unreal and master-only bits set earlier, so they
        // are changed bit by bit and the field is never written whole.
        setBits(job, KRV_CLOUD_JOB_FLAGS3, KRV_JOB_FLAG3_VIDEO_SKIP_BFRAMES, flag(row, "videoSkipBrame"));
        setBits(job, KRV_CLOUD_JOB_FLAGS3, KRV_JOB_FLAG3_VIDEO_GPU, flag(row, "videoUseGpu"));
        setBits(job, KRV_CLOUD_JOB_FLAGS3, KRV_JOB_FLAG3_VIDEO_DETAILS, flag(row, "videoSetDetails"));
        setRecordText(job, KRV_CLOUD_JOB_VIDEO_OUTPUT_DIR,
                      expandProjectDirPath(text(row, "videoOutputDir"), placeholder, project));
    }

    // The part is filled completely before it goes into the job, then freed here. If it cannot be
    // created, the job is still returned, without template options.
    if (KIV_CONTAINER *part = krvCloudUnrealEngineJobCreate()) {
        setRecordText(part, KRV_UNREAL_JOB_LEVEL, text(row, "map"));
        setRecordText(part, KRV_UNREAL_JOB_LEVEL_SEQUENCE, text(row, "sequence"));
        // The part keeps its numbers as text, unlike the frame numbers of the job: 4 is stored as
        // "4".
        kivContainerSetString(part, KRV_UNREAL_JOB_NUM_ZERO_DIGITS,
                              store.format("%u", whole(row, "zeroPadFrameNumbers")));
        setRecordText(part, KRV_UNREAL_JOB_FRAME_RATE, text(row, "frameRate"));
        setRecordText(part, KRV_UNREAL_JOB_IMAGE_PREFIX, text(row, "imagePrefix"));
        setRecordText(part, KRV_UNREAL_JOB_IMAGE_FORMAT, text(row, "imageFormat"));
        kivContainerSetString(part, KRV_UNREAL_JOB_IMAGE_WIDTH, store.format("%u", whole(row, "imageWidth")));
        kivContainerSetString(part, KRV_UNREAL_JOB_IMAGE_HEIGHT,
                              store.format("%u", whole(row, "imageHeight")));
        // The complete row as single-line JSON, so members that have no field of their own in the
        // part travel with the job too.
        setRecordText(part, KRV_UNREAL_JOB_JSON_SCAN_DATA,
                      QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact)));
        kivContainerSetString(part, KRV_UNREAL_JOB_USE_CUSTOM_FRAMES, "TRUE");
        kivContainerSetString(part, KRV_UNREAL_JOB_USE_CUSTOM_RANGE, "TRUE");
        kivContainerBinarySetCon(job, KRV_CLOUD_JOB_TEMPLATE_OPTIONS, part);
        kivContainerFree(part, __FILE__, __LINE__);
    }

    setJobFrames(job); // StepFrame 0 goes as 1
    // Made last because it is derived from the job, including the corrected step and the part.
    // Without a command the job is returned all the same.
    if (const char *command = krvCloudRenderCommandCreate(job, &store))
        kivContainerSetString(job, KRV_CLOUD_JOB_RENDER_COMMAND, command);
    return job;
}

// Refuses or ignores the click first, then turns copies of the selected rows into jobs for
// submitThread_, starts it, and finally reloads the recent jobs. The submission's outcome arrives
// later through the slots below.
void DialogJobFormUnrealEngine::on_pushButtonSubmit_3_clicked() {
    const std::shared_ptr<const SessionValues> session = sessionState();
    if (session->singleNodeRenderFarm && !session->masterRenderEnable) {
        openInformationBox(
            this, QStringLiteral("Master Not Configured"),
            QStringLiteral(
                "Since this a single node render farm, please enable rendering on the master controller."));
        return;
    }
    // A second click during a submission does nothing, so jobs are appended here only while the
    // thread is idle.
    if (submitThread_.isRunning()) return;
    // Read once before the loop, so all jobs of this submission share the same project, scene and
    // profile.
    const QJsonObject panel = panel_->valuesToJson();
    spinner_->setText(QStringLiteral("Submitting jobs ..."));

    CTableViewModel *table = currentTable();
    // The copies belong to this method until the destroy call below; changing their submission
    // time leaves the table's own records alone.
    KIV_LIST *rows = table ? table->duplicateSelection() : nullptr;
    if (!rows) {
        openInformationBox(this, QStringLiteral("Selected job"), QStringLiteral("No jobs selected"));
        return;
    }
    spinner_->start();
    // If the lock fails no job is built, and the code below ends with "Nothing was submitted."
    if (kivListLock(rows)) {
        KIV_NODE *cursor = nullptr;
        while (auto *copy = static_cast<KIV_CONTAINER *>(kivListNext(rows, &cursor))) {
            // The part carries the row as it was before this submission.
            const QJsonObject row = unrealRowJson(*map_, copy);
            unrealRowUpdate(*map_, copy, {{"jobSubmitDate", kivTimeNowSecs()}});
            // Comes after the update, so the recent-job file holds the new submission time.
            writeRecentJob(copy);
            pruneRecentJobs();
            KIV_CONTAINER *job = buildJob(row, panel);
            // An appended job belongs to the thread; a refused one is still ours and is freed. A
            // null job is skipped and the next row goes on.
            if (job && !submitThread_.append(job)) kivContainerFree(job, __FILE__, __LINE__);
        }
        kivListUnlock(rows);
    }
    kivContainerListDestroy(rows, __FILE__, __LINE__);
    if (submitThread_.hasJobs()) {
        submitThread_.start(QThread::InheritPriority);
    } else {
        // No thread runs to stop the spinner: the form stays usable and says so.
        spinner_->stop();
        labelStatus_->setText(QStringLiteral("Nothing was submitted."));
    }

    pruneRecentJobs();
    // The list is ours until the model takes it; without a model it has to be destroyed here.
    KIV_LIST *recent = map_->listFromFolder(recentJobsFolder_.toStdString());
    if (recent && recentModel_)
        recentModel_->syncContainerListAsync(recent);
    else if (recent)
        kivContainerListDestroy(recent, __FILE__, __LINE__);
}

// takeOver comes before the null check, so it also runs for an empty handle.
void DialogJobFormUnrealEngine::UnrealJobSubmittingSlot(RecordHandle job) {
    submitThread_.takeOver();
    if (!job) return;
    labelStatus_->setText(
        QStringLiteral("Submitting job '%1' ...").arg(recordText(job.get(), KRV_CLOUD_JOB_JOB_ID)));
}

// An accepted job's row leaves the active table, found by its job id. A refused job keeps its row,
// so the user can submit it again.
void DialogJobFormUnrealEngine::UnrealJobSubmitSlot(RecordHandle job, int status) {
    submitThread_.takeOver();
    if (!job) return;
    const QString jobId = recordText(job.get(), KRV_CLOUD_JOB_JOB_ID);
    labelStatus_->clear();
    if (status == KRV_CLOUD_STATUS_OK && activeModel_) {
        if (KIV_CONTAINER *row = activeModel_->findByString(map_->fieldId("jobId"), jobId)) {
            activeModel_->RemoveContainer(row);
            activeModel_->Refresh();
        }
    }
}

// Passes texts and numbers and not the record, so listeners on other threads have no need to touch
// it.
void DialogJobFormUnrealEngine::reportSubmission(RecordHandle job, int status) {
    if (!job) return;
    // The notice on success and the "Job Submission" event either way. Emitted
    // on the submit thread, so it reaches the listeners (on their own threads)
    // also when the form closes meanwhile: the user learns how each job ended.
    emit JobSubmittedSignal(recordText(job.get(), KRV_CLOUD_JOB_QID),
                            recordText(job.get(), KRV_CLOUD_JOB_JOB_ID), uint(KRV_TEMPLATE_UNREAL), status);
}

// Closes the form once no active rows are left. With three rows, two of them submitted and
// accepted, one remains and the form stays open; a missing model counts as empty.
void DialogJobFormUnrealEngine::UnrealJobSubmitDoneSlot() {
    spinner_->stop();
    if (!activeModel_ || activeModel_->rowCount() == 0) done(QDialog::Accepted);
}
