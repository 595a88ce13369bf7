// The After Effects job form's Submit: the general choices go into the
// request, each enabled composition becomes one farm job with its own job id,
// its "AE JOB" part and the footage sync list, and AeSubmitThread submits the
// jobs in order. The GUI thread builds the records (its only disk read is the
// sync list) and never waits for the farm. One submission per form.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>

#include "CTableViewModel.h"
#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneUtils.h"
#include "KorvalinFields.h"
#include "api/cloudApiJobParts.h"
#include "api/cloudApiRenderCommand.h"
#include "common/appMessageBox.h"
#include "session/appSessionLists.h"
#include "session/appSessionState.h"
#include "cloudApiUtil.h"
#include "forms/jobFormAe.h"
#include "korvalin.h"
#include "submit/appJobRecord.h"
#include "uiRecordText.h"

using namespace AeComp;

namespace {

// Replaces the delivery method chosen on the form when buildJob finds kMakeVideo among a
// composition's video flags.
constexpr uint32_t kVideoOnlyDelivery = 6;
// "AE JOB" fields.

QString requestText(const QJsonObject &request, const char *key) {
    // Trimming makes a value of spaces count as empty, which the queue and pool checks in buildJob
    // depend on.
    return jsonObjectString(request, QLatin1String(key)).trimmed();
}

// Splits a comma-separated list and looks for each entry at any position in the name, not just at
// its end. Only the list is lowered here, so the caller must pass a name that is already lower
// case. Empty entries are dropped, because an empty string is contained in every name and would
// match them all.
bool containsExtension(const QString &lowerName, const char *extensions) {
    for (const QString &extension :
         QString::fromLatin1(extensions).toLower().split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (lowerName.contains(extension)) return true;
    return false;
}

} // namespace

// Fills request_ with the choices shared by all jobs of the submission. It has to run before the
// first buildJob, which reads the project, profile and delivery keys back from request_. A row
// that is absent or holds another kind of widget fails its cast, and its key keeps the value it
// had.
void DialogJobFormAfterEffects::writeGeneralChoices() {
    if (auto *box = qobject_cast<QCheckBox *>(rowWidget(QStringLiteral("jobEmailReport"))))
        request_.insert(QStringLiteral("jobEmailReport"), box->isChecked());
    for (const char *key : {"appProfile", "deliveryMethod"})
        if (auto *combo = qobject_cast<QComboBox *>(rowWidget(QLatin1String(key))))
            request_.insert(QLatin1String(key), combo->currentText());
    if (auto *edit = qobject_cast<QLineEdit *>(rowWidget(QStringLiteral("jobDescription"))))
        request_.insert(QStringLiteral("jobDescription"), edit->text().trimmed());
    // The uploaded project is the scan's copy: its folder and name.
    const QFileInfo project(jsonObjectString(request_, QStringLiteral("aepxPath")));
    // Folder and file name are filled or blanked together: /work/shot/a.aepx gives the folder
    // /work/shot and the scene a.aepx, while a missing file or a directory gives two empty
    // strings, so no older value stays in the request.
    const bool exists = project.isFile();
    request_.insert(QStringLiteral("projectFolder"),
                    exists ? QDir::toNativeSeparators(project.absolutePath()) : QString());
    request_.insert(QStringLiteral("sceneFile"), exists ? project.fileName() : QString());
}

// Turns one composition into a job record that the caller then owns. Null means that the user
// answered no to a question or that no record could be created; the caller leaves that composition
// out and goes on. The questions come before the record is created, so refusing leaves nothing to
// free.
KIV_CONTAINER *DialogJobFormAfterEffects::buildJob(KIV_CONTAINER *comp, const QByteArray &syncList) {
    const QString lowerName = recordText(comp, KRV_AE_COMP_OUTPUT_FILE_NAME).toLower();
    const uint32_t type = uint32_t(KIV_CONTAINER_GET(comp, KRV_AE_COMP_MEDIA_TYPE));
    const bool image = containsExtension(lowerName, kivImageExtensions());
    const bool video = containsExtension(lowerName, kivVideoExtensions());
    // A name may match both lists, as the search is not tied to its end; both flags are then true
    // and only the conflict question is asked. A name matching neither list, or a type other than
    // these two, raises only the question about an unknown extension.
    const bool recognised = (type == kImageSequence && image) || (type == kVideo && video);
    const bool conflict = (type == kImageSequence && video) || (type == kVideo && image);
    if (conflict &&
        !DialogMessageBox::question(
            QStringLiteral("Conflict between output file type and file name extention.\n\n Continue ?\n"),
            QString(), this))
        return nullptr;
    if (!recognised &&
        !DialogMessageBox::question(
            QStringLiteral("Unknown ouptut file name extention type.\n\n Continue ?\n"), QString(), this))
        return nullptr;

    KIV_CONTAINER *job = krvContainerCloudJob();
    if (!job) return nullptr;
    const std::shared_ptr<const SessionValues> session = sessionState();
    KivraneCStore store;
    // The whole request is stored as text, including the jobId the caller inserted just before
    // this call, so each job keeps its own id although all of them share request_.
    setRecordText(job, KRV_CLOUD_JOB_VANTOREL_JSON_JOB_OBJECT,
                  QString::fromUtf8(QJsonDocument(request_).toJson(QJsonDocument::Indented)));
    setRecordText(job, KRV_CLOUD_JOB_USER_PROJECT_FOLDER, requestText(request_, "projectFolder"));
    setRecordText(job, KRV_CLOUD_JOB_ROOT_USER_PROJECT_FOLDER, requestText(request_, "projectFolder"));
    setRecordText(job, KRV_CLOUD_JOB_SCENE_FILE, requestText(request_, "sceneFile"));
    setRecordText(job, KRV_CLOUD_JOB_USER_OUTPUT_DIR, recordText(comp, KRV_AE_COMP_OUTPUT_FOLDER));
    kivContainerSet(job, KRV_CLOUD_JOB_START_FRAME, KIV_CONTAINER_GET(comp, KRV_AE_COMP_START_FRAME));
    kivContainerSet(job, KRV_CLOUD_JOB_END_FRAME, KIV_CONTAINER_GET(comp, KRV_AE_COMP_END_FRAME));
    kivContainerSet(job, KRV_CLOUD_JOB_STEP_FRAME, 1);
    setRecordText(job, KRV_CLOUD_JOB_FRAME_LIST, recordText(comp, KRV_AE_COMP_FRAME_LIST));
    kivContainerClear(job, KRV_CLOUD_JOB_EXTRA_OPTIONS);
    kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS2, KRV_JOB_FLAG2_CLIENT_TYPE_3);
    setRecordText(job, KRV_CLOUD_JOB_APPLICATION_PROFILE, requestText(request_, "appProfile"));
    setJobIdentity(job, request_, KRV_TEMPLATE_AFTER_EFFECTS);
    // What the user sees and edits per composition; the request's keys only
    // for a composition without them.
    QString queue = recordText(comp, KRV_AE_COMP_RENDER_QUEUE).trimmed(),
            pool = recordText(comp, KRV_AE_COMP_RENDER_POOL).trimmed();
    if (queue.isEmpty()) queue = requestText(request_, "renderQueue");
    if (pool.isEmpty()) pool = requestText(request_, "pool");
    // With defaultLowPriority set in the session, the queue text found above has no effect on the
    // priority.
    kivContainerSet(job, KRV_CLOUD_JOB_PRIORITY,
                    session->defaultLowPriority ? highestPriorityIndex() : priorityIndexOfName(queue));
    kivContainerSet(
        job, KRV_CLOUD_JOB_DELIVERY_METHOD,
        uint32_t(krvDeliveryMethodFromKey(requestText(request_, "deliveryMethod").toUtf8().constData())));
    setRecordText(job, KRV_CLOUD_JOB_POOL, pool);
    kivContainerSet(job, KRV_CLOUD_JOB_FRAMES_PER_SLICE,
                    KIV_CONTAINER_GET(comp, KRV_AE_COMP_FRAMES_PER_SLICE));
    kivContainerSet(job, KRV_CLOUD_JOB_COLOR_ID, 0);
    kivContainerSet(job, KRV_CLOUD_JOB_REMOVAL_METHOD, 0);
    kivContainerClear(job, KRV_CLOUD_JOB_NOTES);
    kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS3, KRV_JOB_FLAG3_CLIENT_TYPE_0_OR_3);
    if (jsonObjectBool(request_, QStringLiteral("jobEmailReport")))
        kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS3, KRV_JOB_FLAG3_EMAIL_REPORT);

    // The part is filled completely, stored in the job and then released here, so later code must
    // not touch it. If it cannot be created, the job goes on without template options.
    if (KIV_CONTAINER *part = krvCloudAEJobCreate()) {
        setRecordText(part, KRV_AE_JOB_OUTPUT_FILENAME, recordText(comp, KRV_AE_COMP_OUTPUT_FILE_NAME));
        setRecordText(part, KRV_AE_JOB_COMP_NAME, recordText(comp, KRV_AE_COMP_COMP_NAME));
        kivContainerClear(part, KRV_AE_JOB_RENDER_QUEUE_INDEX);
        kivContainerClear(part, KRV_AE_JOB_OSX_USERNAME);
        setRecordText(part, KRV_AE_JOB_RS_TEMPLATE, recordText(comp, KRV_AE_COMP_RENDER_SETTINGS));
        setRecordText(part, KRV_AE_JOB_OM_TEMPLATE, recordText(comp, KRV_AE_COMP_OUTPUT_MODULE));
        if (type == kVideo) kivContainerSetString(part, KRV_AE_JOB_VIDEO_FILE_GEN, "TRUE");
        kivContainerBinarySetCon(job, KRV_CLOUD_JOB_TEMPLATE_OPTIONS, part);
        kivContainerFree(part, __FILE__, __LINE__);
    }
    setJobFrames(job);
    // This flag is tested separately from the kVideo output type above. The block must stay below
    // the general delivery method, which would otherwise overwrite the value set here.
    if (KIV_CONTAINER_GET(comp, KRV_AE_COMP_VIDEO_FLAGS) & kMakeVideo) {
        kivContainerSet(job, KRV_CLOUD_JOB_DELIVERY_METHOD, kVideoOnlyDelivery);
        setRecordText(job, KRV_CLOUD_JOB_VIDEO_OUTPUT_DIR, recordText(comp, KRV_AE_COMP_OUTPUT_FOLDER));
        setRecordText(job, KRV_CLOUD_JOB_VIDEO_QUALITY, recordText(comp, KRV_AE_COMP_VIDEO_QUALITY));
        setRecordText(job, KRV_CLOUD_JOB_VIDEO_FRAME_RATE, recordText(comp, KRV_AE_COMP_VIDEO_FRAME_RATE));
        setRecordText(job, KRV_CLOUD_JOB_VIDEO_FILE_FORMAT, recordText(comp, KRV_AE_COMP_VIDEO_FORMAT));
        setRecordText(job, KRV_CLOUD_JOB_VIDEO_ENCODER, recordText(comp, KRV_AE_COMP_VIDEO_ENCODER));
        kivContainerSetString(job, KRV_CLOUD_JOB_VIDEO_FRAME_RESOLUTION, "<default>");
        kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_VIDEO_A);
    }
    // Built from the job itself, so it comes after the frames and video fields; a field set later
    // would not be seen by it. The store lives until the function returns and so outlasts the use
    // of the command.
    if (const char *command = krvCloudRenderCommandCreate(job, &store))
        kivContainerSetString(job, KRV_CLOUD_JOB_RENDER_COMMAND, command);
    // The list text with its closing NUL, as the upload manager reads it.
    kivContainerBinarySet(job, KRV_CLOUD_JOB_SYNC_UPLOAD_LIST, syncList.constData(),
                          uint32_t(syncList.size()) + 1);
    return job;
}

// Checks the form, gathers the composition records, builds a job for each enabled one and passes
// them all to the thread in one call. Each early return leaves submitting_ false, so the user can
// correct something and press the button again.
void DialogJobFormAfterEffects::on_pushButtonSubmit_clicked() {
    // One submission per form: the form closes when it ends.
    if (submitting_ || !compModel_) return;
    auto *jobIdEdit = qobject_cast<QLineEdit *>(rowWidget(QStringLiteral("jobId")));
    const QString typedId = jobIdEdit ? jobIdEdit->text().trimmed() : QString();
    if (typedId.isEmpty()) return;
    if (missingAssets_ > 0 &&
        !DialogMessageBox::question(
            QStringLiteral(" %1 missing asset(s).\n\n Continue ?\n\n").arg(missingAssets_), QString(), this))
        return;
    writeGeneralChoices();

    // The pointers gathered in comps belong to this list, so it must outlive the last buildJob
    // call.
    KIV_LIST *rows = compModel_->duplicateAll();
    QList<KIV_CONTAINER *> comps;
    if (rows && kivListLock(rows)) {
        KIV_NODE *cursor = nullptr;
        while (auto *comp = static_cast<KIV_CONTAINER *>(kivListNext(rows, &cursor)))
            comps << comp;
        kivListUnlock(rows);
    }
    // Both lists run parallel to comps: index i means the same composition in all three.
    QStringList names;
    QList<bool> enabled;
    for (KIV_CONTAINER *comp : comps) {
        names << recordText(comp, KRV_AE_COMP_COMP_NAME);
        enabled << (KIV_CONTAINER_GET(comp, KRV_AE_COMP_COMP_STATE) == kEnabled);
    }
    const QStringList ids = aeJobIds(typedId, names, enabled);

    QByteArray syncList;
    bool syncListRead = false;
    QList<KIV_CONTAINER *> jobs;
    // Counts enabled compositions only. With enabled, disabled, enabled, the first row takes
    // ids.at(0) and the third ids.at(1). It advances even when no job results, so a declined
    // composition does not shift the ids of those after it.
    int next = 0;
    for (int i = 0; i < comps.size(); ++i) {
        if (!enabled.at(i)) continue;
        request_.insert(QStringLiteral("jobId"), ids.at(next++));
        // The file is read at the first enabled composition and reused for the others; with none
        // enabled it is never opened. After a failed read the composition is skipped and the next
        // one tries again.
        if (!syncListRead && !(syncListRead = readSideFile(syncListPath_, &syncList))) {
            DialogMessageBox::alert(QStringLiteral(" Assets file '%1' not loaded !!").arg(syncListPath_),
                                    QString(), this);
            continue;
        }
        if (KIV_CONTAINER *job = buildJob(comps.at(i), syncList)) jobs << job;
    }
    kivContainerListDestroy(rows, __FILE__, __LINE__);

    if (jobs.isEmpty()) {
        // The alert is only for a form with nothing enabled; refused questions and a failed list
        // read have already shown their own dialogs.
        if (!enabled.contains(true))
            DialogMessageBox::alert(QStringLiteral(" No enabled compositions"), QString(), this);
        return;
    }
    // When the thread does not take the jobs they still belong to this function, which frees them.
    // Once it accepts them, they must not be freed or used here.
    if (!submitThread_->submit(jobs)) {
        for (KIV_CONTAINER *job : jobs)
            kivContainerFree(job, __FILE__, __LINE__);
        return;
    }
    // Set only after the jobs are accepted, since the check at the top then turns away every
    // further click.
    submitting_ = true;
    pushButtonSubmit_->setEnabled(false);
}

void DialogJobFormAfterEffects::AeSubmitThreadSlot(RecordHandle job, int status) {
    if (!job) return;
    const QString qid = recordText(job.get(), KRV_CLOUD_JOB_QID);
    const QString jobId = recordText(job.get(), KRV_CLOUD_JOB_JOB_ID);
    // Emitted on the submit thread, so it reaches the listeners (on their own
    // threads) also when the form closes meanwhile: the user learns how each job ended.
    emit JobSubmittedSignal(qid, jobId, uint(KRV_TEMPLATE_AFTER_EFFECTS), status);
}

// Closes the form as accepted however the jobs ended; the separate results travel through
// JobSubmittedSignal.
void DialogJobFormAfterEffects::AeSubmitThreadDoneSlot() {
    done(QDialog::Accepted);
}
