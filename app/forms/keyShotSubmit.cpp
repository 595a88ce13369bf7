// The KeyShot job form's Submit: the widget values go back into the request,
// the request and the widgets become one farm job for the whole frame range
// with its "KEYSHOT JOB" part, the upload list of the scene folder's files
// and the render command, and keyShotSubmitThread submits it. The GUI thread
// builds the record (no disk, no network) and never waits for the farm.
#include "forms/jobFormKeyShot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include "CTableViewModel.h"
#include "KivraneContainer.h"
#include "KivraneCStore.h"
#include "KivraneList.h"
#include "KorvalinFields.h"
#include "api/cloudApiJobParts.h"
#include "api/cloudApiRenderCommand.h"
#include "common/appMessageBox.h"
#include "session/appSessionLists.h"
#include "session/appSessionState.h"
#include "cloudApiUtil.h"
#include "korvalin.h"
#include "submit/appJobRecord.h"
#include "submit/appJobValidation.h"
#include "uiRecordText.h"

namespace {

// "KEYSHOT JOB" text fields filled from request texts.
const struct {
    KIV_CONTAINER_OID field;
    const char *key;
} kKeyShotTexts[] = {
    {KRV_KEYSHOT_JOB_IMAGE_PREFIX, "imagePrefix"},
    {KRV_KEYSHOT_JOB_IMAGE_FORMAT, "imageFormat"},
    {KRV_KEYSHOT_JOB_MAX_SAMPLE_RENDERNG, "KS_MAX_SAMPLES"},
    {KRV_KEYSHOT_JOB_MAX_TIME_RENDERING_MINS, "KS_MAX_RENDERING_TIME"},
    {KRV_KEYSHOT_JOB_RAY_BOUNCES, "KS_RAY_BOUNCES"},
    {KRV_KEYSHOT_JOB_PIXEL_BLUR, "KS_PIXEL_BLUR"},
    {KRV_KEYSHOT_JOB_GLOBAL_ILLUMINATION, "KS_GLOBAL_ILLUM"},
    {KRV_KEYSHOT_JOB_ANTI_ALIASING, "KS_ANTI_ALIAS"},
    {KRV_KEYSHOT_JOB_DOF_QUALITY, "KS_DOF_QUALITY"},
    {KRV_KEYSHOT_JOB_SHADOW_QUALITY, "KS_SHADHOW_QUALITY"},
    {KRV_KEYSHOT_JOB_CAUSTICS_QUALITY, "KS_CAUSTIC_QUALITY"},
};
// "KEYSHOT JOB" fields set to "TRUE" when the request's flag is true.
const struct {
    KIV_CONTAINER_OID field;
    const char *key;
} kKeyShotFlags[] = {
    {KRV_KEYSHOT_JOB_SHARP_SHADOWS, "KS_SHARP_SHADOWS"},
    {KRV_KEYSHOT_JOB_SHARPER_TEXTURE_FILTERING, "KS_SHARP_TEXT_FILTER"},
    {KRV_KEYSHOT_JOB_GLOBAL_ILLUMINATION_CACHE, "KS_CLOBAL_ILLUM_CACHE"},
};

// These names serve both as panel row names and as request keys, so a spelling must be the same
// here, in the panel and in kKeyShotTexts. Each of these sliders holds the whole number that goes
// into the request.
const char *const kIntSliders[] = {"KS_MAX_SAMPLES", "KS_MAX_RENDERING_TIME", "KS_RAY_BOUNCES"};
// These sliders hold thousandths: a position of 250 stands for 0.25. The odd spellings are the
// keys in use, and correcting one in this list alone would break its match with kKeyShotTexts.
const char *const kFractionSliders[] = {"KS_PIXEL_BLUR",  "KS_GLOBAL_ILLUM",    "KS_ANTI_ALIAS",
                                        "KS_DOF_QUALITY", "KS_SHADHOW_QUALITY", "KS_CAUSTIC_QUALITY"};
const char *const kFlagChecks[] = {"KS_SHARP_SHADOWS", "KS_SHARP_TEXT_FILTER", "KS_CLOBAL_ILLUM_CACHE"};
const char *const kTrimmedEdits[] = {"jobId",        "jobDescription", "projectFolder", "sceneFile",
                                     "outputFolder", "frameList",      "imagePrefix"};

// Trims here as well, because request values that no widget has overwritten reach the record
// through this call without passing the trimming in writeWidgetValues.
void copyText(KIV_CONTAINER *record, KIV_CONTAINER_OID oid, const QJsonObject &request, const char *key) {
    setRecordText(record, oid, jsonObjectString(request, QLatin1String(key)).trimmed());
}

// The cast wraps a negative number instead of refusing it: -1 becomes 4294967295.
uint32_t requestUint(const QJsonObject &request, const char *key) {
    return uint32_t(jsonObjectInt(request, QLatin1String(key)));
}

} // namespace

// Brings request_ up to date with the panel, so it must run before buildJob and footageSyncList,
// which read their values from there. A row that is absent or has another widget type leaves the
// request's value as it was. The frame and image size spin boxes are not written back; buildJob
// reads those widgets directly.
void DialogJobFormKeyShot::writeWidgetValues() {
    if (auto *box = qobject_cast<QCheckBox *>(rowWidget(QStringLiteral("jobEmailReport"))))
        request_.insert(QStringLiteral("jobEmailReport"), box->isChecked());
    // The shown text is stored, not the index. buildJob later turns the renderQueue text into a
    // priority index and the deliveryMethod text into a method number, so both depend on the
    // wording of the entries.
    for (const char *key : {"appProfile", "deliveryMethod", "renderQueue", "pool"})
        if (auto *combo = qobject_cast<QComboBox *>(rowWidget(QLatin1String(key))))
            request_.insert(QLatin1String(key), combo->currentText());
    for (const char *key : kTrimmedEdits)
        if (auto *edit = qobject_cast<QLineEdit *>(rowWidget(QLatin1String(key))))
            request_.insert(QLatin1String(key), edit->text().trimmed());
    if (auto *combo = qobject_cast<QComboBox *>(rowWidget(QStringLiteral("imageFormat"))))
        request_.insert(QStringLiteral("imageFormat"), combo->currentText());
    // Slider numbers go in as text because buildJob fetches them with jsonObjectString for the
    // text fields of the KeyShot part. A slider at 64 gives "64".
    for (const char *key : kIntSliders)
        if (auto *slider = qobject_cast<QSlider *>(rowWidget(QLatin1String(key))))
            request_.insert(QLatin1String(key), QString::asprintf("%u", uint32_t(slider->value())));
    // Scales thousandths back to a fraction with six decimals: a slider at 250 gives "0.250000".
    for (const char *key : kFractionSliders)
        if (auto *slider = qobject_cast<QSlider *>(rowWidget(QLatin1String(key))))
            request_.insert(QLatin1String(key), QString::asprintf("%f", double(slider->value()) / 1000.0));
    for (const char *key : kFlagChecks)
        if (auto *box = qobject_cast<QCheckBox *>(rowWidget(QLatin1String(key))))
            request_.insert(QLatin1String(key), box->isChecked());
}

QByteArray DialogJobFormKeyShot::footageSyncList() const {
    const QString project = jsonObjectString(request_, QStringLiteral("projectFolder")).trimmed();
    const QString scene = jsonObjectString(request_, QStringLiteral("sceneFile")).trimmed();
    // The scene file comes first and does not depend on the asset table, so the list has this line
    // even without a model. Its name is joined to the project folder, so it has to be given
    // relative to that folder.
    QByteArray list = (project + QLatin1Char('/') + scene + QStringLiteral(",/\n")).toUtf8();
    // The duplicated list belongs to this method, which destroys it below even when the lock fails
    // and no row was read.
    KIV_LIST *rows = assetModel_ ? assetModel_->duplicateAll() : nullptr;
    if (!rows) return list;
    if (kivListLock(rows)) {
        KIV_NODE *cursor = nullptr;
        while (auto *row = static_cast<KIV_CONTAINER *>(kivListNext(rows, &cursor))) {
            // Assets matched by this test stay out of the upload. External and missing assets are
            // also what the Submit question warns about, so the user has agreed to go on without
            // them.
            if (kivContainerIsFlagSet2(row, KRV_SCENE_ASSET_FILE_STATE, kAssetExternal | kAssetMissing))
                continue;
            const QString path = recordText(row, KRV_SCENE_ASSET_FILE_PATH);
            // Whole path elements: a file of /scenes2 is not below /scenes.
            QString below;
            if (!pathBelowFolder(project, path, &below)) continue;
            // A file directly in the project folder has no slash left in its relative path, so
            // last is -1, folder is empty and the target becomes plain "/". For "tex/wood/a.png"
            // last is 8 and the target is "/tex/wood".
            const int last = below.lastIndexOf(QLatin1Char('/'));
            const QString folder = last < 0 ? QString() : below.left(last);
            list += (path + QStringLiteral(",/") + folder + QLatin1Char('\n')).toUtf8();
        }
        kivListUnlock(rows);
    }
    kivContainerListDestroy(rows, __FILE__, __LINE__);
    return list;
}

// Returns a new record that the caller must free or hand on, or null when none could be made. The
// order matters: plain fields first, then the KeyShot part, the frames and the upload list, and
// the render command last, because that is made from the finished record.
KIV_CONTAINER *DialogJobFormKeyShot::buildJob() {
    KIV_CONTAINER *job = krvContainerCloudJob();
    if (!job) return nullptr;
    // Holding the shared pointer keeps this set of session values alive until the method returns.
    const std::shared_ptr<const SessionValues> session = sessionState();
    KivraneCStore store;

    copyText(job, KRV_CLOUD_JOB_USER_PROJECT_FOLDER, request_, "projectFolder");
    copyText(job, KRV_CLOUD_JOB_ROOT_USER_PROJECT_FOLDER, request_, "projectFolder");
    copyText(job, KRV_CLOUD_JOB_SCENE_FILE, request_, "sceneFile");
    copyText(job, KRV_CLOUD_JOB_USER_OUTPUT_DIR, request_, "outputFolder");
    copyText(job, KRV_CLOUD_JOB_FRAME_LIST, request_, "frameList");
    kivContainerClear(job, KRV_CLOUD_JOB_EXTRA_OPTIONS);
    // These four numbers are starting values from the request. The spin boxes below overwrite them
    // where the panel has such a row: with startFrame 1 in the request and 10 in the box, the job
    // starts at 10.
    kivContainerSet(job, KRV_CLOUD_JOB_START_FRAME, requestUint(request_, "startFrame"));
    kivContainerSet(job, KRV_CLOUD_JOB_END_FRAME, requestUint(request_, "endFrame"));
    kivContainerSet(job, KRV_CLOUD_JOB_STEP_FRAME, requestUint(request_, "stepFrame"));
    kivContainerSet(job, KRV_CLOUD_JOB_FRAMES_PER_SLICE, requestUint(request_, "framePerSlice"));
    const struct {
        const char *name;
        KIV_CONTAINER_OID field;
    } spinBoxes[] = {{"startFrame", KRV_CLOUD_JOB_START_FRAME},
                     {"endFrame", KRV_CLOUD_JOB_END_FRAME},
                     {"stepFrame", KRV_CLOUD_JOB_STEP_FRAME},
                     {"framePerSlice", KRV_CLOUD_JOB_FRAMES_PER_SLICE}};
    for (const auto &spin : spinBoxes)
        if (auto *box = qobject_cast<QSpinBox *>(rowWidget(QLatin1String(spin.name))))
            kivContainerSet(job, spin.field, uint32_t(box->value()));
    kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS2, KRV_JOB_FLAG2_CLIENT_TYPE_3);
    copyText(job, KRV_CLOUD_JOB_APPLICATION_PROFILE, request_, "appProfile");
    setJobIdentity(job, request_, KRV_TEMPLATE_KEYSHOT);
    kivContainerSet(job, KRV_CLOUD_JOB_PRIORITY,
                    priorityIndexOfName(jsonObjectString(request_, QStringLiteral("renderQueue")).trimmed()));
    kivContainerSet(
        job, KRV_CLOUD_JOB_DELIVERY_METHOD,
        uint32_t(krvDeliveryMethodFromKey(
            jsonObjectString(request_, QStringLiteral("deliveryMethod")).trimmed().toUtf8().constData())));
    copyText(job, KRV_CLOUD_JOB_POOL, request_, "pool");
    kivContainerSet(job, KRV_CLOUD_JOB_COLOR_ID, 0);
    kivContainerSet(job, KRV_CLOUD_JOB_REMOVAL_METHOD, 0);
    kivContainerClear(job, KRV_CLOUD_JOB_NOTES);
    if (jsonObjectBool(request_, QStringLiteral("jobEmailReport")))
        kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS3, KRV_JOB_FLAG3_EMAIL_REPORT);
    // Replaces the priority taken from renderQueue, so it has to stay after that assignment.
    if (session->defaultLowPriority) kivContainerSet(job, KRV_CLOUD_JOB_PRIORITY, highestPriorityIndex());

    // The part is filled completely before it goes into the job's template options, as later
    // changes to it are not written again. This method made the part and frees it itself.
    if (KIV_CONTAINER *part = krvCloudKeyShotJobCreate()) {
        for (const auto &text : kKeyShotTexts)
            copyText(part, text.field, request_, text.key);
        // Width and height come straight from the spin boxes, since writeWidgetValues does not
        // store them. The part keeps them as text, so 1920 is written as "1920".
        if (auto *box = qobject_cast<QSpinBox *>(rowWidget(QStringLiteral("imageWidth"))))
            kivContainerSetString(part, KRV_KEYSHOT_JOB_IMAGE_WIDTH,
                                  store.format("%u", uint32_t(box->value())));
        if (auto *box = qobject_cast<QSpinBox *>(rowWidget(QStringLiteral("imageHeight"))))
            kivContainerSetString(part, KRV_KEYSHOT_JOB_IMAGE_HEIGHT,
                                  store.format("%u", uint32_t(box->value())));
        if (gpuRender_) kivContainerSetString(part, KRV_KEYSHOT_JOB_USE_GPU, "TRUE");
        kivContainerSetString(part, KRV_KEYSHOT_JOB_RENDER_MODE, store.format("%u", renderMode_));
        // Only a true flag is written. A false one leaves the field as the new part has it; no
        // "FALSE" is stored.
        for (const auto &flag : kKeyShotFlags)
            if (jsonObjectBool(request_, QLatin1String(flag.key)))
                kivContainerSetString(part, flag.field, "TRUE");
        kivContainerBinarySetCon(job, KRV_CLOUD_JOB_TEMPLATE_OPTIONS, part);
        kivContainerFree(part, __FILE__, __LINE__);
    }

    // Called once the frame list and the start, end, step and slice numbers are all in the record.
    setJobFrames(job);
    // The list text with its closing NUL, as the upload manager reads it.
    const QByteArray list = footageSyncList();
    // The size plus one covers the NUL that QByteArray keeps behind its data: a list of 20 bytes
    // is stored as 21.
    kivContainerBinarySet(job, KRV_CLOUD_JOB_SYNC_UPLOAD_LIST, list.constData(), uint32_t(list.size()) + 1);
    kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS3, KRV_JOB_FLAG3_CLIENT_TYPE_0_OR_3);
    // The command is derived from the job itself, so a field set after this point would not be
    // reflected in it.
    if (const char *command = krvCloudRenderCommandCreate(job, &store))
        kivContainerSetString(job, KRV_CLOUD_JOB_RENDER_COMMAND, command);
    return job;
}

void DialogJobFormKeyShot::on_pushButtonSubmit_clicked() {
    // One submission per form: the form closes when it ends.
    if (submitting_) return;
    auto *jobId = qobject_cast<QLineEdit *>(rowWidget(QStringLiteral("jobId")));
    if (!jobId || jobId->text().trimmed().isEmpty()) return;
    // This may run later, from the answer to the question below, when an earlier answer has
    // already started a submission; hence the second test of submitting_. The widgets are read
    // here and not at the click, so the job gets the values shown at that moment.
    const auto submit = [this] {
        if (submitting_) return;
        writeWidgetValues();
        KIV_CONTAINER *job = buildJob();
        if (!job) return;
        // When the thread refuses the job, the record still belongs to the form and is freed here;
        // after success it must not be touched. submitting_ is set only then, so a refused attempt
        // leaves the button usable for another try.
        if (!submitThread_->submit(job)) {
            kivContainerFree(job, __FILE__, __LINE__);
            return;
        }
        submitting_ = true;
        pushButtonSubmit_->setEnabled(false);
    };
    if (!missingCount_ && !externalCount_) {
        submit();
        return;
    }
    DialogMessageBox::openQuestion(
        QStringLiteral(
            " One or more scene assets are missing or outside the project folder.\n\n Continue ?\n\n"),
        QString(), this, [submit](bool yes) {
            if (yes) submit();
        });
}

// Runs on the submit thread, so it takes what it needs from the record alone and must not read
// widgets or request_.
void DialogJobFormKeyShot::keyShotSubmitSlot(RecordHandle job, int status) {
    if (!job) return;
    const QString qid = recordText(job.get(), KRV_CLOUD_JOB_QID);
    const QString jobId = recordText(job.get(), KRV_CLOUD_JOB_JOB_ID);
    // Emitted on the submit thread, so it reaches the listeners (on their own
    // threads) also when the form closes meanwhile: the user learns how it ended.
    emit JobSubmittedSignal(qid, jobId, uint(KRV_TEMPLATE_KEYSHOT), status);
}

// Closes the form whatever the status was, as the outcome has already gone out through
// JobSubmittedSignal. That is why submitting_ is not reset after a submission.
void DialogJobFormKeyShot::keyShotSubmitDoneSlot() {
    done(QDialog::Accepted);
}
