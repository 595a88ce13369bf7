// The generic job form's rules that tie rows to each other: tile, GPU and
// video rows follow their boxes, the GPU switch chooses the pools offered,
// some renderers fix other choices, the application profile chooses the
// render plug-ins, the output folder can follow the scene name; the take
// table's menu and editor; the farm storage check's answers. A row the
// template lacks is the panel's hidden stand-in, so every rule acts on it
// harmlessly. GUI thread only.
#include "forms/jobFormGeneric.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QRegularExpression>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include "common/appMessageBox.h"
#include "CTableViewModel.h"
#include "KivraneContainer.h"
#include "KivraneRegistry.h"
#include "session/appSessionLists.h"
#include "session/appSessionState.h"
#include "forms/takeEdit.h"
#include "common/appTexts.h"
#include "session/appRegistry.h"
#include "xPanelsWidget.h"

// Adds the scene's folder to an output path or takes it out again. With scene "sh010", appending
// turns "out" into "out/sh010", and a second append leaves that as it is. Every return gives
// native separators.
QString outputWithSceneName(const QString &output, const QString &sceneName, bool append) {
    if (append) {
        // A folder that already ends in the scene name (a previous output folder
        // saved with it) does not get it twice.
        if (QDir::cleanPath(QDir::fromNativeSeparators(output)).section(QLatin1Char('/'), -1) == sceneName)
            return QDir::toNativeSeparators(output);
        return QDir::toNativeSeparators(output + QLatin1Char('/') + sceneName);
    }
    // Only where the scene name is a whole folder name: a longer name that
    // begins with it ("sh010_v2" for "sh010") stays.
    QString text = output;
    // Each match takes the separator before the name but only looks ahead at the one after it, so
    // "/out/sh010/v1" becomes "/out/v1". All matching folders go, not just the last. The name is
    // escaped so that a dot in it matches only a dot. An empty name must not get here: the pattern
    // would then strip a trailing separator.
    if (!sceneName.isEmpty())
        text.remove(QRegularExpression(QStringLiteral("[/\\\\]") + QRegularExpression::escape(sceneName) +
                                       QStringLiteral("(?=[/\\\\]|$)")));
    return QDir::toNativeSeparators(text);
}

// The enabled states are worked out afresh from the boxes on every call, whichever box was
// clicked; objectName matters only for the scene name rule at the end.
void DialogJobForm::onClicked(QString objectName) {
    const bool tiles = panel_->checkBoxWidget(QStringLiteral("tileSubmit"))->isChecked();
    for (const char *name : {"tileAuto", "tileRows", "tileCols"})
        panel_->setInputEnabled(QLatin1String(name), tiles);
    const bool gpu = panel_->checkBoxWidget(QStringLiteral("useGpu"))->isChecked();
    for (const char *name : {"gpuRenderer", "gpuPerSlice"})
        panel_->setInputEnabled(QLatin1String(name), gpu);
    const bool video = panel_->checkBoxWidget(QStringLiteral("videoEnable"))->isChecked();
    for (const char *name : {"videoOnly", "videoFrameRate", "videoFormat", "videoResolution", "videoQuality",
                             "videoOutputDir", "videoNote1", "videoSave"})
        panel_->setInputEnabled(QLatin1String(name), video);

    // The local shared pointer keeps the session values alive while `specific` below refers to a
    // string inside them.
    const std::shared_ptr<const SessionValues> session = sessionState();
    // With neither list set, the pool combo is left as it is. If only the GPU list is set, say
    // "a,b", checking the GPU box offers a and b, and clearing it falls back to allPools_.
    if (!session->cpuSpecificPools.isEmpty() || !session->gpuSpecificPools.isEmpty()) {
        const QString &specific = gpu ? session->gpuSpecificPools : session->cpuSpecificPools;
        QComboBox *pool = panel_->comboBoxWidget(QStringLiteral("pool"));
        pool->clear();
        pool->addItems(specific.isEmpty() ? allPools_ : splitString(specific, QStringLiteral(",")));
        pool->setCurrentIndex(0);
    }
    // This comes before the call below, which reads the renderer chosen here.
    if (templateId_ == TEMPLATE_ID(KRV_TEMPLATE_BLENDER) && gpu &&
        panel_->comboBoxWidget(QStringLiteral("renderEngine"))->currentText() == QLatin1String("CYCLES"))
        panel_->selectComboText(QStringLiteral("gpuRenderer"), QStringLiteral("CYCLES"));
    // Called directly because the renderer narrows what the loop above set by the box alone: with
    // the GPU box checked and CYCLES chosen, the loop enables gpuPerSlice and this call disables
    // it again.
    currentIndexChanged(QStringLiteral("gpuRenderer"), 0);
    // Run only for its own box, since the rule rewrites the output folder, may create a directory
    // and stores the setting.
    if (objectName == QLatin1String("appendSceneNameToOutput")) appendSceneNameRule();
}

void DialogJobForm::currentIndexChanged(QString objectName, int) {
    // Checked on a change of any combo, not only the engine's. V-Ray and Redshift force
    // "<default>" and lock the row; going to another engine unlocks it but leaves "<default>"
    // selected.
    if (templateId_ == TEMPLATE_ID(KRV_TEMPLATE_MAYA)) {
        const QString engine = panel_->comboBoxWidget(QStringLiteral("renderEngine"))->currentText();
        const bool fixed = engine == QLatin1String("V-Ray") || engine == QLatin1String("Redshift");
        if (fixed) panel_->selectComboText(QStringLiteral("filenameFormat"), QStringLiteral("<default>"));
        panel_->setWidgetEnabled(QStringLiteral("filenameFormat"), !fixed);
    }
    if (objectName == QLatin1String("gpuRenderer")) {
        const QString renderer =
            panel_->comboBoxWidget(QStringLiteral("gpuRenderer"))->currentText().toLower();
        // The text was lowered first, so "Redshift" and "redshift" both match.
        panel_->setInputEnabled(QStringLiteral("gpuPerSlice"), renderer == QLatin1String("redshift"));
    } else if (objectName == QLatin1String("appProfile")) {
        renderPluginList();
    }
}

void DialogJobForm::renderPluginList() {
    QComboBox *plugins = panel_->comboBoxWidget(QStringLiteral("renderPluginsUsed"));
    // Cleared first, or the plug-ins of the previous profile would stay in the list beside the new
    // ones.
    plugins->clear();
    plugins->addItems(
        splitString(lookupNamedText(panel_->comboBoxWidget(QStringLiteral("appProfile"))->currentText()),
                    QStringLiteral(",")));
}

void DialogJobForm::appendSceneNameRule() {
    // completeBaseName() drops the folders and only the last suffix: "shots/sh010.v2.mb" gives
    // "sh010.v2".
    const QString scene = QFileInfo(job_.value(QStringLiteral("projectFolder")).toString() +
                                    QLatin1Char('/') + job_.value(QStringLiteral("sceneFile")).toString())
                              .completeBaseName();
    const bool append = panel_->checkBoxWidget(QStringLiteral("appendSceneNameToOutput"))->isChecked();
    QLineEdit *output = panel_->lineEditWidget(QStringLiteral("outputFolder"));
    output->setText(outputWithSceneName(output->text(), scene, append));
    // The text was set just before, so this reads the path with the scene name in it. mkdir()
    // creates the last level only, and its result does not change the text.
    if (append) QDir().mkdir(output->text());
    kivRegistrySetBool(programRegistryKey(), "appendSceneNameToOutput", append ? 1 : 0);
}

void DialogJobForm::pushButtonPressed(QString objectName) {
    // Other buttons of the panel arrive here too; only "videoSave" stores the video rows as
    // defaults.
    if (objectName != QLatin1String("videoSave")) return;
    const char *key = programRegistryKey();
    setRegistryText("videoOutputDir", panel_->lineEditWidget(QStringLiteral("videoOutputDir"))->text());
    for (const char *name : {"videoResolution", "videoFrameRate", "videoFormat"})
        setRegistryText(name, panel_->comboBoxWidget(QLatin1String(name))->currentText());
    kivRegistrySetValue(key, "videoQuality",
                        uint32_t(panel_->sliderWidget(QStringLiteral("videoQuality"))->value()));
    kivRegistrySetBool(key, "videoOnly",
                       panel_->checkBoxWidget(QStringLiteral("videoOnly"))->isChecked() ? 1 : 0);
    openInformationBox(this, windowTitle(), tr("Video default settings saved."));
}

// ---- Takes ---------------------------------------------------------------------

void DialogJobForm::TakeMenuEnable(int eventId, bool *isEnabled, bool *) {
    // On this return the caller's flag keeps the value it came with.
    if (!takeModel_ || !isEnabled) return;
    int selected = 0, active = 0;
    for (KIV_CONTAINER *take : takeModel_->selectedContainers()) {
        ++selected;
        if (kivContainerIsFlagSet2(take, KRV_JOB_TAKE_FLAGS, kTakeActive)) ++active;
    }
    const int inactive = selected - active;
    if (selected == 0) {
        *isEnabled = false;
        return;
    }
    // Event 0 needs a selection that is wholly inactive and event 1 one that is wholly active.
    // With three takes selected and two active, inactive is 1 and both are disabled. Event 2 needs
    // exactly one take, the same condition editSelectedTake() checks.
    switch (eventId) {
    case 0:
        *isEnabled = inactive > 0 && active == 0;
        break;
    case 1:
        *isEnabled = active > 0 && inactive == 0;
        break;
    case 2:
        *isEnabled = selected == 1;
        break;
    default:
        *isEnabled = true;
        break;
    }
}

void DialogJobForm::TakeMenuEvent(int eventId) {
    if (!takeModel_) return;
    if (eventId == 2) {
        editSelectedTake();
        return;
    }
    if (eventId != 0 && eventId != 1) return;
    // Events 0 and 1 share this toggle. It moves all takes the same way only because
    // TakeMenuEnable() offers them for uniform selections; a mixed selection would have each
    // take's state swapped.
    for (KIV_CONTAINER *take : takeModel_->selectedContainers()) {
        if (kivContainerIsFlagSet2(take, KRV_JOB_TAKE_FLAGS, kTakeActive))
            kivContainerFlagClear2(take, KRV_JOB_TAKE_FLAGS, kTakeActive);
        else
            kivContainerFlagSet2(take, KRV_JOB_TAKE_FLAGS, kTakeActive);
        takeModel_->UpdateContainer(take);
    }
}

// The clicked index is ignored: the editor opens on the selection, and only when that is a single
// take.
void DialogJobForm::TakeDoubleClicked(QModelIndex) {
    editSelectedTake();
}

void DialogJobForm::editSelectedTake() {
    if (!takeModel_) return;
    const QList<KIV_CONTAINER *> selected = takeModel_->selectedContainers();
    if (selected.size() != 1) return;
    DialogTakeEdit editor(selected.first(), this);
    // 1 is QDialog::Accepted. A cancelled editor, or one without a result, leaves the take
    // untouched.
    if (editor.exec() != 1 || !editor.result()) return;
    // The edited values are written into the model's existing record, so its pointer stays the
    // same, and the model is then told of the change.
    kivContainerCopy(selected.first(), editor.result());
    takeModel_->UpdateContainer(selected.first());
}

// ---- Farm storage check ------------------------------------------------------------

void DialogJobForm::ServerPathCheckSlot(bool projectOnServer, bool outputOnServer) {
    // An answer can only switch a flag on: false leaves a true already in job_ as it was.
    if (projectOnServer) job_.insert(QStringLiteral("useNetworkProjectFolder"), true);
    if (outputOnServer) job_.insert(QStringLiteral("useNetworkOutputFolder"), true);
    // The loop goes by job_, not by the two arguments, so a flag that was true before the check
    // also shows its row. A flag that is absent or not a boolean counts as false, and its box is
    // unchecked.
    for (const char *key : {"useNetworkProjectFolder", "useNetworkOutputFolder"}) {
        const QString name = QLatin1String(key);
        if (job_.value(name).toBool(false))
            panel_->setWidgetVisible(name, true);
        else
            panel_->setChecked(name, false);
    }
    // Reached whatever the two answers were, so a negative check does not keep the form from being
    // submitted.
    submit_->setEnabled(true);
}
