// The generic job form's way back: the rows written into the job
// description by their option types, the take list text, the scene-scan
// choices, the checks with their alerts in order, and the one answer each
// form hands back to its plug-in (Submit 2; Cancel, the title-bar button,
// Escape and closing the window 3). Nothing here sends anything to the farm.
#include "forms/jobFormGeneric.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTableView>

#include "CTableViewModel.h"
#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivraneRegistry.h"
#include "KivraneUtils.h"
#include "uiClock.h"
#include "common/appMessageBox.h"
#include "forms/takeEdit.h"
#include "korvalin.h"
#include "submit/appJobRecord.h"
#include "submit/appJobValidation.h"
#include "uiRecordText.h"
#include "session/appRegistry.h"
#include "xPanelsWidget.h"

namespace {

// Largest frame count a tiled job may have. The alert quotes the same constant, so check and
// message change together.
constexpr uint32_t kTileFrameLimit = 1;
// Smallest frame count for a video: 119 frames raise the alert, 120 pass.
constexpr uint32_t kVideoFrameMinimum = 120;
// Index given to krvDeliveryMethodKey, which turns it into the text stored in the job; it has to
// stay in step with the order of that function's keys.
constexpr int kVideoOnlyDelivery = 6; // "videoOnly"

bool pathExists(const QString &path) {
    // An empty path counts as missing without a call to kivFileExists, whose result of 0 means
    // found.
    return !path.isEmpty() && kivFileExists(path.toUtf8().constData(), 0) == 0;
}

} // namespace

// Collects the alerts for a job already filled by writeNamedWidgets. A failed check does not end
// the function, so the user sees every kind of problem after one Submit, in the order of the
// checks. The job is no const reference because the video-only choice is written into it.
QList<JobFormAlert> jobFormChecks(QJsonObject &job, const JobFormCheckInput &input) {
    QList<JobFormAlert> alerts;
    const int32_t start = jsonObjectInt(job, QStringLiteral("startFrame"));
    const int32_t end = jsonObjectInt(job, QStringLiteral("endFrame"));
    const int32_t step = jsonObjectInt(job, QStringLiteral("stepFrame"));
    // A missing, zero or negative step is raised to 1, so the unsigned conversion cannot turn a
    // negative step into a huge one.
    const uint32_t count = kivFrameCount(start, end, uint32_t(std::max(step, 1)));

    const QString preflight = jsonObjectString(job, QStringLiteral("preflightFrames"));
    // Empty parts are skipped, so an empty field means no preflight frames and raises nothing. For
    // frames 1 to 100, "1, 50,120" fails at 120; text that is no number reads as 0 and falls below
    // the start frame 1.
    for (const QString &token : preflight.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const uint32_t frame = token.trimmed().toUInt();
        if (frame < uint32_t(start) || frame > uint32_t(end)) {
            alerts.append(
                {QStringLiteral("Preflight Check"), QStringLiteral("Invalid preflight check frames")});
            // One alert covers the whole list, however many frames in it are out of range.
            break;
        }
    }
    if (count == 0)
        alerts.append({QStringLiteral("Missing Frames"), QStringLiteral("No frame count specified !!!")});
    const QString project = jsonObjectString(job, QStringLiteral("projectFolder"));
    if (!pathExists(project))
        alerts.append(
            {QStringLiteral("Project Folder"), QStringLiteral("'%1' folder does not exist!!").arg(project)});
    // The scene file is stored relative to the project folder, so the two are joined before the
    // test. A missing project folder therefore usually raises the scene alert as well.
    const QString scene = project + QLatin1Char('/') + jsonObjectString(job, QStringLiteral("sceneFile"));
    if (!pathExists(scene))
        alerts.append(
            {QStringLiteral("Scene File"), QStringLiteral("'%1' scene file does not exist!!").arg(scene)});
    const QString output = jsonObjectString(job, QStringLiteral("outputFolder"));
    if (!pathExists(output))
        alerts.append(
            {QStringLiteral("Output Folder"), QStringLiteral("'%1' folder does not exist!!").arg(output)});
    if (jsonObjectBool(job, QStringLiteral("tileSubmit"))) {
        if (count > kTileFrameLimit)
            alerts.append({QStringLiteral("Tile Rendering"),
                           QStringLiteral("Tile rendering is limited to '%1' frame ").arg(kTileFrameLimit)});
        // "<default>" is the text the form offers when no format has been picked, so it counts as
        // unset here; a tiled job needs a definite format.
        if (input.imageFormat.isEmpty() || input.imageFormat == QLatin1String("<default>"))
            alerts.append({QStringLiteral("Tile Rendering"), QStringLiteral("Image format not specified ")});
    }
    const QString video = jsonObjectString(job, QStringLiteral("videoOutputDir"));
    if (input.videoEnable) {
        // Video-only takes effect only with video generation switched on, and it replaces whatever
        // delivery method the job held until now.
        if (input.videoOnly)
            job.insert(QStringLiteral("deliveryMethod"),
                       QString::fromUtf8(krvDeliveryMethodKey(kVideoOnlyDelivery)));
        if (count < kVideoFrameMinimum)
            alerts.append(
                {QStringLiteral("Video Generation"),
                 QStringLiteral("Video generation requires at lease '%1' frames ").arg(kVideoFrameMinimum)});
        if (!pathExists(video))
            alerts.append({QStringLiteral("Video Generation"),
                           QStringLiteral("'%1' video folder does not exist!!").arg(video)});
    }
    // Whole path elements, as the job road decides it: /proj2 is not inside /proj.
    if (input.templateId != TEMPLATE_ID(KRV_TEMPLATE_MAYA) &&
        input.templateId != TEMPLATE_ID(KRV_TEMPLATE_3DSMAX) &&
        (pathBelowFolder(project, output) || pathBelowFolder(project, video)))
        alerts.append(
            {QStringLiteral("Output Folder"),
             QStringLiteral("Output Folder '%1' path cannot reside inside project folder").arg(output)});
    // Text made only of blanks counts as unset. The loop stops at the first such field, so several
    // empty fields still give one alert.
    for (const QString &text : input.mandatoryTexts) {
        if (text.trimmed().isEmpty()) {
            alerts.append({QStringLiteral("Mandatory fields"),
                           QStringLiteral("One or more mandatory fields not set !!")});
            break;
        }
    }
    // Only Cinema 4D jobs must have a prefix of their own; for the other types an empty one passes
    // this check.
    if (input.templateId == TEMPLATE_ID(KRV_TEMPLATE_CINEMA4D) &&
        jsonObjectString(job, QStringLiteral("imagePrefix")).isEmpty())
        alerts.append({QStringLiteral("Image Prefix"), QStringLiteral("Image prefix not specified.")});
    return alerts;
}

// Copies the named widgets into job_ under their names. The widget's class picks the branch, and
// for line edits, spin boxes and sliders the option's declared type picks the JSON type; one of
// these without a known type is not written, so job_ keeps its earlier value.
void DialogJobForm::writeNamedWidgets() {
    for (auto it = named_.begin(); it != named_.end(); ++it) {
        const QString &name = it.key();
        QWidget *widget = it.value();
        if (!widget) continue;
        // A name found in both option sets takes its type from the general one.
        const QJsonObject option = (general_.contains(name) ? general_ : specific_).value(name).toObject();
        const QString type = option.value(QStringLiteral("type")).toString();
        if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
            const QString text = edit->text();
            // These two names are handled before the declared type is looked at: the slice time
            // always goes out as a number, and the preflight frames as text, since they are a
            // comma list such as "1,50,100".
            if (name == QLatin1String("dynamicSliceTime")) {
                job_.insert(name, text.toLongLong());
            } else if (name == QLatin1String("preflightFrames") || type == QLatin1String("string")) {
                job_.insert(name, text.trimmed());
            } else if (type == QLatin1String("integer")) {
                job_.insert(name, text.toLongLong()); // 0 when the text is no whole number
            } else if (type == QLatin1String("double")) {
                job_.insert(name, text.toDouble());
            }
        } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            // The visible text is stored and not the index, so the entries of a combo box are
            // themselves the values the plug-in receives.
            job_.insert(name, combo->currentText().trimmed());
        } else if (qobject_cast<QSpinBox *>(widget) || qobject_cast<QSlider *>(widget)) {
            // Spin box and slider share no base class that offers value(), hence the two casts.
            // With a declared type of string, 8 is stored as "8"; as integer or double it stays a
            // number.
            const int value = qobject_cast<QSpinBox *>(widget) ? qobject_cast<QSpinBox *>(widget)->value()
                                                               : qobject_cast<QSlider *>(widget)->value();
            if (type == QLatin1String("string"))
                job_.insert(name, QString::number(value));
            else if (type == QLatin1String("integer") || type == QLatin1String("double"))
                job_.insert(name, value);
        } else if (auto *box = qobject_cast<QCheckBox *>(widget)) {
            job_.insert(name, box->isChecked());
        } else if (qobject_cast<QTableView *>(widget) && name == QLatin1String("takeList")) {
            // Replaces the array that came from the plug-in with text, so job_'s takeList can no
            // longer be read as an array after this.
            job_.insert(name, takeListText());
        }
    }
}

// Gives one line per active take, for example "Main,D:/out/Main,$take_,0,90,True", with a line
// break after each. Without a table or without active takes the text is empty.
QString DialogJobForm::takeListText() {
    QString text;
    // Works on duplicates, so locking, walking and destroying the list do not touch the records
    // the table shows.
    KIV_LIST *copies = takeModel_ ? takeModel_->duplicateAll() : nullptr;
    if (!copies) return text;
    KIV_NODE *cursor = nullptr;
    if (kivListLock(copies)) {
        while (auto *take = static_cast<KIV_CONTAINER *>(kivListNext(copies, &cursor))) {
            const uint32_t flags = KIV_CONTAINER_GET_UINT(take, KRV_JOB_TAKE_FLAGS);
            if (templateId_ != TEMPLATE_ID(KRV_TEMPLATE_CINEMA4D) || !(flags & kTakeActive)) continue;
            text += QStringLiteral("%1,%2,%3,%4,%5,%6\n")
                        .arg(recordText(take, KRV_JOB_TAKE_NAME), recordText(take, KRV_JOB_TAKE_OUTPUT),
                             recordText(take, KRV_JOB_TAKE_IMAGE_PREFIX))
                        .arg(KIV_CONTAINER_GET_UINT(take, KRV_JOB_TAKE_START_FRAME))
                        .arg(KIV_CONTAINER_GET_UINT(take, KRV_JOB_TAKE_END_FRAME))
                        .arg((flags & kTakeMultipass) ? QStringLiteral("True") : QStringLiteral("False"));
        }
        kivListUnlock(copies);
    }
    // Outside the lock test, so the copies are released even when the list could not be locked.
    kivContainerListDestroy(copies, __FILE__, __LINE__);
    return text;
}

// Puts the state of the scan widgets back into the scan. QJsonObject has value semantics, so each
// changed object is a copy that must be inserted into its parent again: layer into list, list into
// layers, layers into scan, scan into job_. Leaving out one step loses the changes below it.
void DialogJobForm::writeSceneScanChoices() {
    QJsonObject scan = job_.value(QStringLiteral("scannerJson")).toObject();
    if (scan.isEmpty()) return;
    const QString value = QStringLiteral("current_value");
    if (scan.contains(QStringLiteral("web_ui_render_layer"))) {
        QJsonObject layers = scan.value(QStringLiteral("web_ui_render_layer")).toObject();
        QJsonObject separate = layers.value(QStringLiteral("render_separate")).toObject();
        if (separate.contains(value)) {
            // The state goes back as a JSON boolean, although the form read the same key as a
            // number when it built the box.
            separate.insert(value,
                            panel_->checkBoxWidget(QStringLiteral("RENDER_AS_SEPARATE_LAYERS"))->isChecked());
            layers.insert(QStringLiteral("render_separate"), separate);
        }
        QJsonObject list = layers.value(QStringLiteral("render_layers")).toObject();
        if (!list.isEmpty()) {
            for (auto it = list.begin(); it != list.end(); ++it) {
                QJsonObject layer = it.value().toObject();
                // Layers without a state got no box when the form was built, so they are passed
                // over and keep their content.
                if (!layer.contains(value)) continue;
                layer.insert(value,
                             panel_->checkBoxWidget(QStringLiteral("render_layer_") + it.key())->isChecked());
                // Assigning through the iterator changes the entry in place, without an insert
                // that would disturb the running loop.
                it.value() = layer;
            }
            layers.insert(QStringLiteral("render_layers"), list);
        }
        scan.insert(QStringLiteral("web_ui_render_layer"), layers);
    }
    if (scan.contains(QStringLiteral("web_ui_setting"))) {
        QJsonObject settings = scan.value(QStringLiteral("web_ui_setting")).toObject();
        for (const char *key :
             {"defaultArnoldRenderOptions.motion_blur_enable", "defaultArnoldRenderOptions.autotx"}) {
            const QString name = QLatin1String(key);
            if (!settings.contains(name)) continue;
            QJsonObject entry = settings.value(name).toObject();
            entry.insert(value, panel_->checkBoxWidget(name)->isChecked());
            settings.insert(name, entry);
        }
        const QString overscan = QStringLiteral("defaultArnoldRenderOptions.outputOverscan");
        if (settings.contains(overscan)) {
            QJsonObject entry = settings.value(overscan).toObject();
            entry.insert(value, panel_->lineEditWidget(overscan)->text().trimmed());
            settings.insert(overscan, entry);
        }
        scan.insert(QStringLiteral("web_ui_setting"), settings);
    }
    job_.insert(QStringLiteral("scannerJson"), scan);
}

// Outlines empty mandatory line edits in red. setStyleSheet replaces the whole sheet, so the
// background is repeated in both versions and the border disappears once there is text.
void DialogJobForm::CheckMandatoryFields() {
    for (QWidget *widget : mandatory_) {
        if (auto *edit = qobject_cast<QLineEdit *>(widget))
            edit->setStyleSheet(
                edit->text().isEmpty()
                    ? QStringLiteral("border: 1px groove red;background-color: rgb(40,40,40);")
                    : QStringLiteral("background-color: rgb(40,40,40);"));
    }
}

// The order matters: widgets and scan choices go into job_ first, because the checks read job_ and
// not the widgets. After a finished hand-back, or before the panel exists, the click does nothing.
void DialogJobForm::on_pushButtonSubmit_clicked() {
    if (handedBack_ || !panel_) return;
    writeNamedWidgets();
    writeSceneScanChoices();
    JobFormCheckInput input;
    input.templateId = templateId_;
    input.imageFormat = panel_->comboBoxWidget(QStringLiteral("imageFormat"))->currentText();
    input.videoEnable = panel_->checkBoxWidget(QStringLiteral("videoEnable"))->isChecked();
    input.videoOnly = panel_->checkBoxWidget(QStringLiteral("videoOnly"))->isChecked();
    for (QWidget *widget : mandatory_)
        if (auto *edit = qobject_cast<QLineEdit *>(widget)) input.mandatoryTexts << edit->text();
    const QList<JobFormAlert> alerts = jobFormChecks(job_, input);
    if (!alerts.isEmpty()) {
        QList<QPair<QString, QString>> shown;
        for (const JobFormAlert &alert : alerts)
            shown.append({alert.title, alert.message});
        DialogMessageBox::openAlertsInTurn(shown, this);
        // With alerts the form stays open and nothing is handed back. The user can correct the
        // rows and submit again, which copies the widgets into job_ anew.
        return;
    }
    // Reached only after the checks have passed, so the folder remembered for later is one that
    // existed at that moment.
    setRegistryText("FormPreviousOutputDir",
                    panel_->lineEditWidget(QStringLiteral("outputFolder"))->text().trimmed());
    handBack(2);
}

// Hands back without calling writeNamedWidgets, so edits made since the form opened, or since the
// last Submit attempt, are not copied into job_.
void DialogJobForm::on_pushButtonCancel_clicked() {
    handBack(3);
}

// Ends the form in the same way as Cancel instead of minimizing it.
void DialogJobForm::on_pushButtonMinimize_clicked() {
    handBack(3);
}

// QDialog calls reject for Escape and when a visible dialog is closed. The base version would
// close the form without a signal and leave the plug-in without its answer.
void DialogJobForm::reject() {
    handBack(3);
}

// The single way out of the form: every button and reject pass through here, and the plug-in
// learns the outcome from callbackType inside the job.
void DialogJobForm::handBack(int callbackType) {
    if (!handedBack_) {
        // Set before the signal goes out, so a receiver that closes the form from its slot comes
        // back here without causing a second answer.
        handedBack_ = true;
        mandatoryTimer_->stop();
        job_.insert(QStringLiteral("callbackType"), callbackType);
        emit JobFormCompleteSignal(job_);
    }
    // The dialog closes on repeated calls too. The result code is 1 for Submit and Cancel alike,
    // so it does not tell them apart.
    done(1);
}
