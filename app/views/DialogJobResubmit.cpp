/*
 * Lets the user edit the settings of an existing render job and sends them to the farm under the
 * message type the caller chose. The constructor builds the form and fills it from the job's
 * record, which it does not keep; from then on the fields and qid_ hold the data. A submit passes
 * the local checks, packs the fields into a new record and gives that record to a worker thread.
 * The worker's signal brings the result code back to the dialog, which closes on success and
 * otherwise reports the code and stays open. At most one worker exists at a time, and worker_
 * being non-null marks a request in flight.
 */
#include "views/DialogJobResubmit.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

#include "common/appMessageBox.h"
#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneUtils.h"
#include "KorvalinFields.h"
#include "session/appSessionLists.h"
#include "session/appSessionState.h"
#include "KorvalinContainers.h"
#include "cloudApiNet.h"
#include "cloudApiRequests.h"
#include "cloudApiTransfer.h"
#include "korvalin.h"
#include "korvalinStatus.h"
#include "uiRecordText.h"
#include "views/jobQueueCells.h"
#include "common/appWindowParts.h"

namespace {

constexpr uint32_t kFramesPerPiece = 5000;
// Inclusive limit: a count of 5000 passes jobResubmitCheck(), 5001 is refused.
constexpr uint32_t kMaxSlices = 5000;

// Text that is no unsigned number, such as an empty field or "-5", gives 0. An empty step field
// therefore fails the check as step 0, while an empty start field means frame 0.
uint32_t unsignedOf(const QLineEdit *edit) {
    return edit->text().toUInt(nullptr, 10);
}

} // namespace

// ---- JobResetThread -----------------------------------------------------------------

JobResetThread::JobResetThread(uint32_t messageType, KIV_CONTAINER *record)
    : JobRequestThread(sessionFarm), messageType_(messageType), record_(record) {}

// The run has to end before the record is freed, because request() reads record_ on the worker
// thread.
JobResetThread::~JobResetThread() {
    finish();
    kivContainerFree(record_, __FILE__, __LINE__);
}

// Runs on the worker and emits exactly one result. The signal reaches the dialog through the GUI
// thread's event loop, so finishSubmit() can delete this object without doing so from inside its
// own run.
void JobResetThread::request() {
    // A local copy, so that the host bytes behind constData() stay valid for the whole request. An
    // empty host is passed as null.
    const Farm at = farm();
    KIV_CONTAINER *reply = krvCloudRequestReply(at.host.isEmpty() ? nullptr : at.host.constData(),
                                                int(at.port), messageType_, record_);
    // The code must be read before the reply is freed. A null reply becomes the no-connection
    // status, so the form gets an answer in that case too.
    const uint result =
        reply ? KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_JOB_RESUBMIT_RESULT) : KRV_CLOUD_STATUS_NO_CONNECTION;
    kivContainerFree(reply, __FILE__, __LINE__);
    emit JobResetSignal(result);
}

// ---- The checks ------------------------------------------------------------------------

uint32_t jobResubmitCheck(const QString &jobId, uint32_t start, uint32_t end, uint32_t step,
                          uint32_t framesPerSlice, const QString &outputFolder) {
    // The first check that fails decides the status, so a form with several mistakes reports them
    // one submit at a time.
    if (jobId.isEmpty()) return KRV_CLOUD_STATUS_ERROR;
    // Equal start and end are accepted as a single frame; 10 to 5 is refused. Step 0 stops here
    // and never reaches kivTaskCount().
    if (start > end || step == 0) return KRV_CLOUD_STATUS_INVALID_FRAME_RANGE;
    if (kivFileExists(outputFolder.toUtf8().constData(), 0) != 0)
        return KRV_CLOUD_STATUS_OUTPUT_PATH_NOT_FOUND;
    if (kivTaskCount(int32_t(start), int32_t(end), step, framesPerSlice) > kMaxSlices)
        return KRV_CLOUD_STATUS_MAX_SLICES_LIMIT_REACHED;
    return KRV_CLOUD_STATUS_OK;
}

// ---- DialogJobResubmit ----------------------------------------------------------------

QLineEdit *DialogJobResubmit::addEdit(int row, const char *labelName, const QString &label, const char *name,
                                      const QString &placeholder) {
    // Finds the grid by its object name, so the constructor must have named it and put it into the
    // dialog's layout before the first call.
    auto *grid = findChild<QGridLayout *>(QStringLiteral("gridLayout"));
    auto *caption = new QLabel(label, this);
    caption->setObjectName(QString::fromLatin1(labelName));
    // 100 wide, or as wide as a longer caption needs.
    if (row <= 5)
        caption->setMinimumWidth(100);
    else
        caption->setFixedWidth(std::max(100, caption->sizeHint().width()));
    grid->addWidget(caption, row, 0);
    auto *edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setPlaceholderText(placeholder);
    grid->addWidget(edit, row, 1);
    return edit;
}

DialogJobResubmit::DialogJobResubmit(const QString &title, uint32_t messageType, KIV_CONTAINER *job,
                                     QWidget *parent)
    : QDialog(parent), messageType_(messageType) {
    setObjectName(QStringLiteral("DialogJobResubmit"));
    setWindowTitle(QStringLiteral("Dialog"));
    setFixedSize(510, 380);
    auto *outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_2"));
    auto *grid = new QGridLayout;
    // Both the name and the addLayout() below are needed before addEdit() runs: the grid is
    // created without a parent and only becomes findable under the dialog once the outer layout
    // takes it.
    grid->setObjectName(QStringLiteral("gridLayout"));
    outer->addLayout(grid, 0, 0);
    jobId_ = addEdit(0, "label", QStringLiteral("Job Id:"), "lineEditJobId", QStringLiteral("< job id >"));
    description_ = addEdit(1, "label_2", QStringLiteral("Description:"), "lineEditJobDesc",
                           QStringLiteral("< job description >"));
    projectFolder_ = addEdit(2, "label_5", QStringLiteral("Project Folder:"), "lineEditProjectFolder",
                             QStringLiteral("< project folder >"));
    sceneFile_ = addEdit(3, "label_6", QStringLiteral("Scene File:"), "lineEditSceneFile",
                         QStringLiteral("< scene folder >"));
    outputDir_ = addEdit(4, "label_3", QStringLiteral("Output Folder:"), "lineEditOutputDir",
                         QStringLiteral("< output folder >"));
    auto *browse = new QPushButton(QStringLiteral("Select"), this);
    browse->setObjectName(QStringLiteral("pushButtonBrowse"));
    grid->addWidget(browse, 4, 2);
    auto *queueLabel = new QLabel(QStringLiteral("Render Queue:"), this);
    queueLabel->setObjectName(QStringLiteral("label_4"));
    queueLabel->setMinimumWidth(100);
    grid->addWidget(queueLabel, 5, 0);
    renderQueue_ = new QComboBox(this);
    renderQueue_->setObjectName(QStringLiteral("comboBoxRenderQueue"));
    grid->addWidget(renderQueue_, 5, 1);
    frameList_ = addEdit(6, "labelItemList", QStringLiteral("FrameList"), "lineEditFrameList",
                         QStringLiteral("< example: 12-20,40,41,43,80:120 >"));
    startFrame_ =
        addEdit(7, "labelItemList_2", QStringLiteral("Start Frame:"), "lineEditStartFrame", QString());
    endFrame_ = addEdit(8, "labelItemList_3", QStringLiteral("End Frame:"), "lineEditEndFrame", QString());
    stepFrame_ = addEdit(9, "labelItemList_4", QStringLiteral("Step Frame:"), "lineEditStepFrame", QString());
    framesPerSlice_ = addEdit(10, "labelItemList_5", QStringLiteral("Frames Per Slice:"),
                              "lineEditFramesPerSlice", QString());
    outer->addWidget(sunkenLine(this), 1, 0);
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout_3"));
    outer->addLayout(buttons, 2, 0);
    submit_ = new QPushButton(QStringLiteral("Submit"), this);
    submit_->setObjectName(QStringLiteral("pushButtonSubmit"));
    buttons->addWidget(submit_);
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("pushButton_3"));
    buttons->addWidget(cancel);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Connects the Browse and Submit buttons to their on_..._clicked slots by object name, so it
    // has to follow the creation and naming of both. Renaming a button or its slot breaks the link
    // without a compile error.
    QMetaObject::connectSlotsByName(this);

    setWindowFlags(Qt::Tool);
    for (QLineEdit *edit : {startFrame_, endFrame_, stepFrame_, framesPerSlice_}) {
        edit->setValidator(new QIntValidator(this));
        edit->setFixedWidth(100);
        edit->setAlignment(Qt::AlignCenter);
    }
    const std::shared_ptr<const SessionValues> session = sessionState();
    frameList_->setEnabled(!(session->hideFramesPerSlice && !session->overrideFramesPerSlice));
    if (messageType == KORVALIN_MSG_TYPE_CLOUD_JOB_RESET) {
        setWindowTitle(QStringLiteral("Reset Render Settings"));
        for (QLineEdit *edit : {jobId_, description_, projectFolder_, sceneFile_})
            edit->setEnabled(false);
    }
    // Locked for every message type, not just for a reset. Both are for display: a submit copies
    // neither into its record.
    projectFolder_->setEnabled(false);
    sceneFile_->setEnabled(false);

    // Has no field on the form; kept so that the submit can send it back unchanged.
    qid_ = recordText(job, KRV_CLOUD_JOB_QID);
    const QString jobId = recordText(job, KRV_CLOUD_JOB_JOB_ID);
    jobId_->setText(jobId);
    description_->setText(QStringLiteral("Job requeue for %1").arg(jobId));
    projectFolder_->setText(recordText(job, KRV_CLOUD_JOB_USER_PROJECT_FOLDER));
    sceneFile_->setText(recordText(job, KRV_CLOUD_JOB_SCENE_FILE));
    outputDir_->setText(recordText(job, KRV_CLOUD_JOB_USER_OUTPUT_DIR));
    frameList_->setText(recordText(job, KRV_CLOUD_JOB_FRAME_LIST));
    startFrame_->setText(QString::number(KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_START_FRAME)));
    endFrame_->setText(QString::number(KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_END_FRAME)));
    stepFrame_->setText(QString::number(KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_STEP_FRAME)));
    framesPerSlice_->setText(QString::number(KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_FRAMES_PER_SLICE)));
    // Has to come after the list was filled in and before disableStartEndStepButtons() below,
    // which then finds an empty list and leaves the range fields open.
    if (KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_FLAGS) & kJobPreflightDone) frameList_->clear();

    fillPriorityComboBox(renderQueue_);
    // findText() gives -1 for a name the box doesn't hold; the box then keeps the selection it had
    // after filling.
    const int current = renderQueue_->findText(
        priorityName(KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_PRIORITY)), Qt::MatchExactly);
    if (current >= 0) renderQueue_->setCurrentIndex(current);
    if (!title.isEmpty()) setWindowTitle(title);
    // Called once by hand because the list was filled before the connection below existed, so that
    // change was not seen.
    disableStartEndStepButtons(frameList_->text());
    connect(frameList_, &QLineEdit::textChanged, this, &DialogJobResubmit::disableStartEndStepButtons);
}

DialogJobResubmit::~DialogJobResubmit() {
    delete worker_; // ends a request in flight first
}

// A frame list and a start/end/step range exclude each other on the form: "12-20" locks the three
// range fields, an empty or blank list opens them. Frames per slice stays editable either way.
void DialogJobResubmit::disableStartEndStepButtons(const QString &) {
    const bool noList = frameList_->text().trimmed().isEmpty();
    for (QLineEdit *edit : {startFrame_, endFrame_, stepFrame_})
        edit->setEnabled(noList);
}

void DialogJobResubmit::on_pushButtonBrowse_clicked() {
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Select folder"),
                                                             outputDir_->text(), QFileDialog::ShowDirsOnly);
    // A cancelled folder dialog returns an empty string, and the old folder stays.
    if (!folder.isEmpty()) outputDir_->setText(QDir::toNativeSeparators(folder));
}

void DialogJobResubmit::on_pushButtonSubmit_clicked() {
    if (worker_) return;
    // Read even while a frame list locks the range fields, so their values are still checked and
    // sent beside the list.
    const uint32_t start = unsignedOf(startFrame_), end = unsignedOf(endFrame_),
                   step = unsignedOf(stepFrame_), framesPerSlice = unsignedOf(framesPerSlice_);
    // Checked before the record is created, so the early return has nothing to free.
    const uint32_t status =
        jobResubmitCheck(jobId_->text(), start, end, step, framesPerSlice, outputDir_->text());
    if (status != KRV_CLOUD_STATUS_OK) {
        openInformationBox(this, windowTitle(),
                           QString::fromLatin1(krvCloudStatusName(KRV_CLOUD_STATUS(status))));
        return;
    }
    // Owned here only until the JobResetThread below takes it; that thread's destructor frees it.
    KIV_CONTAINER *record = krvContainerCloudJobResubmit();
    kivContainerSet(record, KRV_CLOUD_JOB_RESUBMIT_VERSION, 2);
    kivContainerSetString(record, KRV_CLOUD_JOB_RESUBMIT_QID, qid_.toUtf8().constData());
    kivContainerSetString(record, KRV_CLOUD_JOB_RESUBMIT_JOB_ID, jobId_->text().toUtf8().constData());
    kivContainerSetString(record, KRV_CLOUD_JOB_RESUBMIT_DESCRIPTION,
                          description_->text().toUtf8().constData());
    kivContainerSet(record, KRV_CLOUD_JOB_RESUBMIT_START, start);
    kivContainerSet(record, KRV_CLOUD_JOB_RESUBMIT_END, end);
    kivContainerSet(record, KRV_CLOUD_JOB_RESUBMIT_STEP, step);
    kivContainerSet(record, KRV_CLOUD_JOB_RESUBMIT_FRAMES_PER_SLICE, framesPerSlice);
    const QByteArray frames = frameList_->text().toUtf8();
    KivraneCStore store;
    // An empty list is sent as an empty string without a split. If the split returns null, the
    // text goes out as typed.
    const char *split =
        frames.isEmpty() ? nullptr : kivFrameRangeSplit(frames.constData(), kFramesPerPiece, &store);
    kivContainerSetString(record, KRV_CLOUD_JOB_RESUBMIT_FRAME_LIST, split ? split : frames.constData());
    kivContainerSetString(record, KRV_CLOUD_JOB_RESUBMIT_OUTPUT_DIR, outputDir_->text().toUtf8().constData());
    // Sends the value stored with the selected entry, not its position in the box.
    kivContainerSet(record, KRV_CLOUD_JOB_RESUBMIT_PRIORITY, renderQueue_->currentData().toUInt());

    // The farm answers on a worker; the form shows it waits and takes no second submit.
    worker_ = new JobResetThread(messageType_, record);
    // Connected before start(), so that even a request that fails at once cannot emit its result
    // unheard.
    connect(worker_, &JobResetThread::JobResetSignal, this, &DialogJobResubmit::finishSubmit);
    submit_->setEnabled(false);
    submit_->setText(QStringLiteral("Submitting ..."));
    setCursor(Qt::BusyCursor);
    worker_->start();
}

// Runs on the GUI thread. The worker is cleared and the button restored before any message box
// opens, so the user can correct the form and submit again.
void DialogJobResubmit::finishSubmit(uint result) {
    delete worker_; // its run has ended: this returns at once
    worker_ = nullptr;
    submit_->setEnabled(true);
    submit_->setText(QStringLiteral("Submit"));
    unsetCursor();
    if (result == KRV_CLOUD_STATUS_OK) {
        // 1 equals QDialog::Accepted, while the Cancel button ends in reject() with 0, so a caller
        // can tell a job that was sent from one that was dropped.
        done(1);
        return;
    }
    // No connection or no reply is reported too (status 3), and the form stays.
    openInformationBox(this, windowTitle(),
                       QString::asprintf("Job submission error: %s (code: %u)\n",
                                         krvCloudStatusName(KRV_CLOUD_STATUS(result)), result));
}
