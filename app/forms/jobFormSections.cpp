// The generic job form's sections that depend on the application (Maya,
// Blender, 3ds Max, the verification job, Cinema 4D) and on the plug-in's
// scene scan (render layers, Arnold settings), with the asset rows, the take
// table and the plug-in list. A side file the plug-in names is read only
// when it is a regular file under the side-file cap and deleted only inside
// the program's temp folders.
#include "forms/jobFormGeneric.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTableView>

#include "CTableViewModel.h"
#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KorvalinContainers.h"
#include "forms/takeEdit.h"
#include "session/settingsRecord.h"
#include "submit/appJobRecord.h"
#include "uiRecordText.h"
#include "xPanelTitle.h"
#include "xPanelsWidget.h"

namespace {

// Passed to addSection where the collapsed sections pass xPanelTitle::kCollapsed, so an
// application's main section starts open and the optional ones start closed.
constexpr int kSectionOpen = 2;
// Marks the two asset rows. Text and background are both set, so the label stays readable whatever
// text colour the surrounding style uses.
const char *const kYellowLabel = "QLabel {background-color: yellow; color: black;}";

// A scan value's "current_value" as a box state: non-zero whole numbers only.
bool currentValueSet(const QJsonObject &entry) {
    // A missing key would arrive here as an undefined value. The callers test
    // contains("current_value") first, so a scan entry without a state gets no box at all instead
    // of an unchecked one.
    const QJsonValue value = entry.value(QStringLiteral("current_value"));
    return jsonNumberTruncated(value) != 0;
}

// Cell callback that buildTakeTable hands to setupView. It answers for the text colour of inactive
// takes and for the True/False text of the flags column; for anything else it returns an invalid
// QVariant.
QVariant takeCell(QTableView *, KIV_CONTAINER *row, TableViewColumn *column, const QModelIndex &, int role,
                  void *) {
    // One field carries both the active bit and the multipass bit, so each has to be masked out
    // before it is tested.
    const uint32_t flags = KIV_CONTAINER_GET_UINT(row, KRV_JOB_TAKE_FLAGS);
    // The column is not looked at here, so an inactive take is greyed across its whole row.
    if (role == Qt::ForegroundRole && !(flags & kTakeActive)) return QColor(90, 90, 90);
    // Sorting gets the same text as display. The raw number would also contain the active bit and
    // would order the rows by something the column does not show.
    if (column->fieldId == KRV_JOB_TAKE_FLAGS && (role == Qt::DisplayRole || role == TABLE_ROLE_SORT)) {
        // The multipass bit decides only for Cinema 4D takes; a record with any other template id
        // shows True. buildTakeTable stamps its records with the Cinema 4D id, so for them the bit
        // counts.
        const bool multipass =
            KIV_CONTAINER_GET_UINT(row, KRV_JOB_TAKE_TEMPLATE_ID) != KRV_TEMPLATE_CINEMA4D ||
            (flags & kTakeMultipass);
        return multipass ? QStringLiteral("True") : QStringLiteral("False");
    }
    return QVariant();
}

} // namespace

// The GPU and tile sections most types have, both collapsed; returns the tile
// section, which some types extend.
xPanelSection *DialogJobForm::addGpuAndTileSections(const QJsonObject &s, const GpuTile &rows) {
    const int collapsed = xPanelTitle::kCollapsed;
    xPanelSection *gpuSection = panel_->addSection(QStringLiteral("      GPU Rendering"), collapsed);
    optionCheckBox(gpuSection, s, QStringLiteral("useGpu"), QStringLiteral("Enable GPU Rendering"));
    // The caller's GpuTile decides which optional rows appear, so a type without a choice of GPU
    // engine gets no gpuRenderer row here.
    if (rows.renderer)
        optionComboBox(gpuSection, s, QStringLiteral("gpuRenderer"), QStringLiteral("GPU Render Engine:"));
    // 0 is a real choice and not an empty one: as the label says, it stands for all GPUs. The
    // default differs by application, which is why it comes from the caller.
    optionSpinBox(gpuSection, s, QStringLiteral("gpuPerSlice"), QStringLiteral("GPU's Per Slice (0=all):"), 0,
                  16, rows.perSliceDefault);
    xPanelSection *tileSection = panel_->addSection(QStringLiteral("      Tile Rendering"), collapsed);
    optionCheckBox(tileSection, s, QStringLiteral("tileSubmit"), QStringLiteral("Enable Tile Rendering"));
    optionCheckBox(tileSection, s, QStringLiteral("tileAuto"),
                   rows.autoOnTwoLines ? QStringLiteral("Automatically detect \noptimal rows and columns")
                                       : QStringLiteral("Automatically detect optimal rows and columns"));
    // Rows and columns both start at 2, so the smallest grid that can be entered is 2 x 2, or 4
    // tiles.
    optionSpinBox(tileSection, s, QStringLiteral("tileRows"), QStringLiteral("Number of rows:"), 2, 500, 2);
    if (rows.columns)
        optionSpinBox(tileSection, s, QStringLiteral("tileCols"), QStringLiteral("Number of columns:"), 2,
                      500, 2);
    return tileSection;
}

// Builds the sections for templateId_. Option rows are looked up in specific_, while asset counts,
// the take list and the server-path switch come from job_. A row's name is also its key in the job
// description: writeNamedWidgets later stores the value under that name, so renaming a row here
// changes what the plug-in gets back.
void DialogJobForm::buildApplicationSections() {
    const QJsonObject &s = specific_;
    const QString imageOutput = QStringLiteral("      Image Output Settings");
    const int collapsed = xPanelTitle::kCollapsed;
    switch (templateId_) {
    case KRV_TEMPLATE_MAYA: { // Maya
        xPanelSection *output = panel_->addSection(imageOutput, kSectionOpen);
        addExternalAssetsRow(output);
        addMissingAssetsRow(output);
        // Without this key, or with a value that is no boolean, the two network rows are not built
        // and their keys are not added here.
        if (job_.value(QStringLiteral("checkServerPath")).toBool(false)) {
            const struct {
                const char *name, *label, *tip;
            } rows[] = {
                {"useNetworkProjectFolder", "Using network project path:",
                 "Don't upload content to server. Use content from server storage."},
                {"useNetworkOutputFolder", "Using network output path:",
                 "Don't download content from server. Copy copy to local server storage."},
            };
            for (const auto &row : rows) {
                QCheckBox *box = panel_->addCheckBox(output, QLatin1String(row.name),
                                                     QLatin1String(row.label), QLatin1String(row.tip));
                // Both boxes are checked and then hidden, so they act as fixed answers. Because
                // they are also entered as named widgets, Submit writes true under both keys
                // although the user has not seen them.
                box->setChecked(true);
                panel_->setWidgetVisible(QLatin1String(row.name), false);
                enterNamed(QLatin1String(row.name), box, false);
            }
        }
        // The row is built like any other and locked further down; locking works by name, so it
        // has to come after the row exists.
        optionComboBox(output, s, QStringLiteral("renderEngine"), QStringLiteral("Render Engine:"));
        optionComboBox(output, s, QStringLiteral("cameraName"), QStringLiteral("Camera Name:"),
                       QStringLiteral("<default>"));
        optionLineEdit(output, s, QStringLiteral("imagePrefix"), QStringLiteral("Image Prefix:"),
                       QStringLiteral("< image prefix >"));
        optionComboBox(output, s, QStringLiteral("imageFormat"), QStringLiteral("Image Format:"),
                       QStringLiteral("<default>"));
        optionComboBox(output, s, QStringLiteral("filenameFormat"), QStringLiteral("Image File Format:"),
                       QStringLiteral("<default>"));
        optionSpinBox(output, s, QStringLiteral("imageWidth"), QStringLiteral("Image Width:"), 320, 320000,
                      320);
        optionSpinBox(output, s, QStringLiteral("imageHeight"), QStringLiteral("Image Height:"), 200, 200000,
                      200);
        addGpuAndTileSections(s, GpuTile{false, 1, false, true});
        // The renderer is the one the plug-in reported.
        panel_->setWidgetEnabled(QStringLiteral("renderEngine"), false);
        // Renderman jobs are tied to exr, so the format is chosen here and the box locked. This
        // has to follow the imageFormat row built above.
        if (job_.value(QStringLiteral("renderEngine")).toString() == QLatin1String("Renderman")) {
            panel_->setWidgetVisible(QStringLiteral("framePerSlice"), false);
            panel_->setWidgetEnabled(QStringLiteral("imageFormat"), false);
            // Submit copies the combo's text into job_ even when the combo is disabled, so the
            // selection itself must say exr; setting job_ alone would be overwritten.
            panel_->selectComboText(QStringLiteral("imageFormat"), QStringLiteral("exr"));
            // Cancel hands job_ back without reading the widgets, so the value is also stored
            // directly to make that answer agree with the form.
            job_.insert(QStringLiteral("imageFormat"), QStringLiteral("exr"));
        }
        break;
    }
    case KRV_TEMPLATE_BLENDER: { // Blender
        xPanelSection *output = panel_->addSection(imageOutput, kSectionOpen);
        optionComboBox(output, s, QStringLiteral("renderEngine"), QStringLiteral("Render Engine:"),
                       QStringLiteral("<default>"));
        optionLineEdit(output, s, QStringLiteral("imagePrefix"), QStringLiteral("Image Prefix:"),
                       QStringLiteral("< image prefix >"));
        optionComboBox(output, s, QStringLiteral("imageFormat"), QStringLiteral("Image Format:"));
        // Blender's width and height rows go into the tile section returned here and not into the
        // image output section, so they start out collapsed with the tile options.
        xPanelSection *tileSection = addGpuAndTileSections(s, GpuTile{true, 0, true, true});
        optionSpinBox(tileSection, s, QStringLiteral("imageWidth"), QStringLiteral("Image Width:"), 320,
                      320000, 320);
        optionSpinBox(tileSection, s, QStringLiteral("imageHeight"), QStringLiteral("Image Height:"), 200,
                      200000, 200);
        break;
    }
    case KRV_TEMPLATE_3DSMAX: { // 3ds Max
        // The appProfile row is not built in this method, so the general rows have to be on the
        // panel before this runs.
        panel_->setWidgetEnabled(QStringLiteral("appProfile"), false);
        xPanelSection *output = panel_->addSection(imageOutput, kSectionOpen);
        addExternalAssetsRow(output);
        optionLineEdit(output, s, QStringLiteral("imagePrefix"), QStringLiteral("Image Prefix:"),
                       QStringLiteral("< image prefix >"));
        optionComboBox(output, s, QStringLiteral("imageFormat"), QStringLiteral("Image Format:"));
        optionComboBox(output, s, QStringLiteral("filenameFormat"), QStringLiteral("Image File Format:"));
        optionSpinBox(output, s, QStringLiteral("imageWidth"), QStringLiteral("Image Width:"), 320, 320000,
                      320);
        optionSpinBox(output, s, QStringLiteral("imageHeight"), QStringLiteral("Image Height:"), 200, 200000,
                      200);
        // The camera is typed here, while Maya offers a list. The difference matters on Submit: a
        // line edit is stored according to its option's declared type, a combo box always as its
        // text.
        optionLineEdit(output, s, QStringLiteral("cameraName"), QStringLiteral("Camera:"),
                       QStringLiteral("< camera >"));
        optionComboBox(output, s, QStringLiteral("verboseLevel"), QStringLiteral("Verbose Log Level:"));
        optionCheckBox(output, s, QStringLiteral("gammaCorrection"), QStringLiteral("Gamma Correction"));
        optionCheckBox(output, s, QStringLiteral("continueOnError"), QStringLiteral("Continue on error"));
        addGpuAndTileSections(s, GpuTile{true, 1, false, false});
        break;
    }
    case KRV_TEMPLATE_VERIFICATION: { // farm verification job
        xPanelSection *advanced = panel_->addSection(QStringLiteral("      Advanded Options"), kSectionOpen);
        optionLineEdit(advanced, s, QStringLiteral("imagePrefix"), QStringLiteral("Image Prefix:"),
                       QStringLiteral("< image prefix >"));
        optionSpinBox(advanced, s, QStringLiteral("maxProcessingTime"),
                      QStringLiteral("Max Processing time:"), 0, 60000, 15);
        optionSpinBox(advanced, s, QStringLiteral("processingTime"), QStringLiteral("Processing time:"), 0,
                      60000, 0);
        optionSpinBox(advanced, s, QStringLiteral("sampleSize"),
                      QStringLiteral("Size (in MBs) of test output files:"), 0, 100, 0);
        // The placeholder gives the rule: with a value of 4, rand() mod 4 is 0 for about one
        // result in four. A line edit is used, so the field can also stay empty.
        optionLineEdit(advanced, s, QStringLiteral("randomExitCode"), QStringLiteral("Random Exit Code:"),
                       QStringLiteral("Random exit code ((rand() mod value) == 0)"));
        break;
    }
    case KRV_TEMPLATE_CINEMA4D: { // Cinema 4D
        xPanelSection *output = panel_->addSection(imageOutput, kSectionOpen);
        optionComboBox(output, s, QStringLiteral("cpuRenderer"), QStringLiteral("CPU Renderer:"));
        optionLineEdit(output, s, QStringLiteral("imagePrefix"), QStringLiteral("Image Prefix:"),
                       QStringLiteral("< image prefix >"));
        optionComboBox(output, s, QStringLiteral("imageFormat"), QStringLiteral("Image Format:"));
        optionCheckBox(output, s, QStringLiteral("multipass"), QStringLiteral("Multipass"));
        optionLineEdit(output, s, QStringLiteral("take"), QStringLiteral("Take:"),
                       QStringLiteral("< take >"));
        // Size is an override for this type, so it sits in a collapsed section of its own and both
        // ranges begin at 0, which the labels define as the default. The other types start at 320
        // and 200 and cannot express "no override".
        xPanelSection *resolution =
            panel_->addSection(QStringLiteral("      Override Image Output Resolution"), collapsed);
        optionSpinBox(resolution, s, QStringLiteral("imageWidth"), QStringLiteral("Image Width (0=default):"),
                      0, 320000, 0);
        optionSpinBox(resolution, s, QStringLiteral("imageHeight"),
                      QStringLiteral("Image Height (0=default):"), 0, 200000, 0);
        addGpuAndTileSections(s, GpuTile{true, 0, false, true});
        // toArray gives an empty array for a missing or non-array value, so such a job gets no
        // table. takeList is then not entered as a named widget here, and takeListText has no
        // model to read.
        if (!job_.value(QStringLiteral("takeList")).toArray().isEmpty())
            buildTakeTable(panel_->addSection(QStringLiteral("      Take System"), collapsed));
        break;
    }
    default: // every other template has no section of its own
        break;
    }
}

// Adds a read-only row with the plug-in's count of external assets, used by Maya and 3ds Max. The
// number informs the user and cannot be changed in the form.
void DialogJobForm::addExternalAssetsRow(xPanelSection *section) {
    const QJsonValue count = job_.value(QStringLiteral("numExternalAssets"));
    const qint64 number = jsonNumberTruncated(count);
    // Nothing to report means no row, so a yellow label on the panel always stands for at least
    // one external asset.
    if (number == 0) return;
    const QString name = QStringLiteral("numExternalAssets");
    QLineEdit *edit = panel_->addLineEdit(section, name, QStringLiteral("External Asset References:"),
                                          QString(), QString());
    edit->setToolTip(QStringLiteral("Number of external file assets"));
    edit->setPlaceholderText(QString());
    panel_->labelView(name)->setStyleSheet(QLatin1String(kYellowLabel));
    edit->setEnabled(false);
    edit->setMaximumWidth(200);
    edit->setAlignment(Qt::AlignCenter);
    edit->setText(QString::number(uint32_t(number)));
    // An entered line edit is written back only if an option of the same name declares a type.
    // Without one, writeNamedWidgets leaves the plug-in's own count in job_ as it was.
    enterNamed(name, edit, false);
}

// Lists the missing assets from a side file the plug-in wrote. The count in the job only decides
// whether to look; the entries come from the file, and no row appears if the file cannot be read
// or does not hold a JSON array.
void DialogJobForm::addMissingAssetsRow(xPanelSection *section) {
    const QJsonValue count = job_.value(QStringLiteral("numMissingAssets"));
    if (jsonNumberTruncated(count) == 0) return;
    const QString path = job_.value(QStringLiteral("missingAssetFilePath")).toString();
    QByteArray bytes;
    if (path.isEmpty() || !readSideFile(path, &bytes)) return;
    // The file is removed after a successful read and before parsing, so one with unusable content
    // is cleaned up as well. The bytes are already in memory, and nothing below may go back to the
    // path.
    removeSideFile(path);
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    // fromJson gives a null document for broken JSON, and isArray is false for that too, so this
    // one test covers both bad syntax and a wrong top-level type.
    if (!document.isArray()) return;
    const QString name = QStringLiteral("numMissingAssets");
    QComboBox *combo = panel_->addComboBox(section, name, QStringLiteral("Missing Assets List:"),
                                           QStringLiteral("Number of missing file assets"), 350);
    // Events for the combo reach the dialog's eventFilter before the combo handles them. The row
    // is not passed to enterNamed here, as it is a list to read and not a choice to send back.
    combo->installEventFilter(this);
    panel_->labelView(name)->setStyleSheet(QLatin1String(kYellowLabel));
    // Entries that are no strings are skipped, so the list can be shorter than the reported count.
    for (const QJsonValue &item : document.array())
        if (item.isString()) combo->addItem(QDir::toNativeSeparators(item.toString()));
}

// Turns job_'s takeList array into records shown by takeModel_. The same records, with the user's
// edits, are later turned into text by takeListText, so a field added for one side has to be
// handled on the other.
void DialogJobForm::buildTakeTable(xPanelSection *section) {
    QTableView *view = panel_->addTableView(section, QStringLiteral("takeList"));
    // Returning here leaves takeModel_ unset by this method; takeListText tests for that and
    // yields an empty text.
    if (!view) return;
    enterNamed(QStringLiteral("takeList"), view, true);
    // The dialog is the model's QObject parent and deletes it, so it needs no delete of its own.
    takeModel_ = new CTableViewModel(this);
    // The first argument is the record field behind the column; takeCell gets it back as
    // column->fieldId and uses it to recognise the flags column.
    takeModel_->addColumn(KRV_JOB_TAKE_NAME, QStringLiteral("Take"), QString(), 2);
    takeModel_->addColumn(KRV_JOB_TAKE_OUTPUT, QStringLiteral("Output Path"), QString(), 0);
    takeModel_->addColumn(KRV_JOB_TAKE_IMAGE_PREFIX, QStringLiteral("Image Prefix"), QString(), 0);
    takeModel_->addColumn(KRV_JOB_TAKE_START_FRAME, QStringLiteral("Start Frame"), QString(), 2);
    takeModel_->addColumn(KRV_JOB_TAKE_END_FRAME, QStringLiteral("End Frame"), QString(), 2);
    takeModel_->addColumn(KRV_JOB_TAKE_FLAGS, QStringLiteral("Multipass"), QString(), 0x12);
    takeModel_->setupView(KRV_JOB_TAKE_NAME, view, takeCell, this);
    // The numbers 0, 1 and 2 identify the menu entries, so the two menu slots connected below must
    // keep using the same ones.
    takeModel_->addMenuItem(0, QStringLiteral("Enable ..."), TABLE_MENU_ACTION);
    takeModel_->addMenuItem(1, QStringLiteral("Disable ..."), TABLE_MENU_ACTION);
    takeModel_->addMenuSeparator();
    takeModel_->addMenuItem(2, QStringLiteral("Edit ..."), TABLE_MENU_ACTION);
    connect(takeModel_, &CTableViewModel::MenuEnable, this, &DialogJobForm::TakeMenuEnable);
    connect(takeModel_, &CTableViewModel::MenuEvent, this, &DialogJobForm::TakeMenuEvent);
    connect(view, &QTableView::doubleClicked, this, &DialogJobForm::TakeDoubleClicked);

    // Base folder for takes that bring no usable output folder: the job's own choice first, then
    // the one kept in the user's settings.
    QString folder = job_.value(QStringLiteral("outputFolder")).toString();
    if (folder.isEmpty()) folder = recordText(settingsContainer, KRV_SETTINGS_OUTPUT_FOLDER);
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    for (const QJsonValue &element : job_.value(QStringLiteral("takeList")).toArray()) {
        const QJsonObject take = element.toObject();
        // toObject gives an empty object for an element of another type, so stray values and empty
        // takes are both dropped here.
        if (take.isEmpty()) continue;
        const QString name = take.value(QStringLiteral("takeName")).toString();
        QString output = take.value(QStringLiteral("outputDir")).toString();
        QString prefix = take.value(QStringLiteral("imagePrefix")).toString();
        // kivFileExists returns 0 when the path is found. A take whose folder is empty or absent
        // gets a new folder and a new prefix together: with base D:/out and take Main, the output
        // becomes D:/out/Main in native separators and the prefix $take_. The plug-in's own prefix
        // survives only with an existing folder.
        if (output.isEmpty() || kivFileExists(output.toUtf8().constData(), 0) != 0) {
            output = QDir::toNativeSeparators(folder + QLatin1Char('/') + name);
            prefix = QStringLiteral("$take_");
        }
        KIV_CONTAINER *record = krvContainerJobTake();
        // A take whose record cannot be created is left out of the table; the remaining ones still
        // load.
        if (!record) continue;
        // takeCell reads this id to decide whether the multipass bit counts; without it each take
        // would show True.
        kivContainerSet(record, KRV_JOB_TAKE_TEMPLATE_ID, KRV_TEMPLATE_CINEMA4D);
        setRecordText(record, KRV_JOB_TAKE_NAME, name);
        setRecordText(record, KRV_JOB_TAKE_OUTPUT, output);
        setRecordText(record, KRV_JOB_TAKE_IMAGE_PREFIX, prefix);
        kivContainerSet(record, KRV_JOB_TAKE_START_FRAME,
                        uint32_t(jsonNumberTruncated(take.value(QStringLiteral("startFrame")))));
        kivContainerSet(record, KRV_JOB_TAKE_END_FRAME,
                        uint32_t(jsonNumberTruncated(take.value(QStringLiteral("endFrame")))));
        uint32_t flags = 0;
        // A missing or non-boolean value counts as false, so a take has to say explicitly that it
        // is active. Inactive takes stay in the table but are left out of the submitted text.
        if (take.value(QStringLiteral("isActive")).toBool(false)) flags |= kTakeActive;
        if (take.value(QStringLiteral("multiPass")).toBool(false)) flags |= kTakeMultipass;
        kivContainerSet(record, KRV_JOB_TAKE_FLAGS, flags);
        // The form has no use for these three fields, but they get defined values so that no
        // record goes into the model partly filled.
        setRecordText(record, KRV_JOB_TAKE_UNUSED_TEXT1, QString());
        setRecordText(record, KRV_JOB_TAKE_UNUSED_TEXT2, QString());
        kivContainerSet(record, KRV_JOB_TAKE_UNUSED_NUMBER, 0);
        kivListAppend(list, record);
    }
    // The list only carries the records into the model and is destroyed straight afterwards, so no
    // pointer to it or its records may be kept from here.
    takeModel_->syncContainerList(list);
    kivContainerListDestroy(list, __FILE__, __LINE__);
    // Every cell reads whole, also once an edit lengthens its text.
    takeModel_->keepColumnsFitted();
}

// Shows the choices found by the plug-in's scene scan. These widgets are not entered as named
// ones; writeSceneScanChoices finds them again by the names given here and puts their state back
// into the scan object, so the names in both methods must match.
void DialogJobForm::buildSceneScanSections(const QJsonObject &scan) {
    const QJsonObject layers = scan.value(QStringLiteral("web_ui_render_layer")).toObject();
    const QJsonObject layerList = layers.value(QStringLiteral("render_layers")).toObject();
    // A scan without layers gets no section, and the switch for separate jobs is left out with it,
    // since it would have nothing to separate.
    if (!layerList.isEmpty()) {
        xPanelSection *section =
            panel_->addSection(QStringLiteral("      Render Layers"), xPanelTitle::kCollapsed);
        const QJsonObject separate = layers.value(QStringLiteral("render_separate")).toObject();
        if (separate.contains(QStringLiteral("current_value")))
            panel_
                ->addCheckBox(section, QStringLiteral("RENDER_AS_SEPARATE_LAYERS"),
                              QStringLiteral("Render Each Layer As Separate Job:"), QString())
                ->setChecked(currentValueSet(separate));
        panel_->addLabel(section, QStringLiteral("RENDER_AS_SEPARATE_LAYERS_HEADER"),
                         QStringLiteral("Scene Render Layers"), 1);
        for (auto it = layerList.begin(); it != layerList.end(); ++it) {
            const QJsonObject layer = it.value().toObject();
            // writeSceneScanChoices makes the same test before it asks for the layer's box. If one
            // of the two changes, the other has to follow, or a box would be looked up that was
            // not created.
            if (!layer.contains(QStringLiteral("current_value"))) continue;
            // Layer names come from the scene, so the prefix keeps them apart from the form's own
            // rows: a layer called imageWidth becomes render_layer_imageWidth.
            panel_->addCheckBox(section, QStringLiteral("render_layer_") + it.key(), it.key(), QString())
                ->setChecked(currentValueSet(layer));
            // The aovs are only logged for diagnosis; they get no widget, and the scan keeps them
            // unchanged.
            if (!layer.contains(QStringLiteral("aovs"))) continue;
            const QJsonObject aovs = layer.value(QStringLiteral("aovs")).toObject();
            if (aovs.isEmpty()) qDebug().noquote() << "    aovs: (empty)";
            for (auto aov = aovs.begin(); aov != aovs.end(); ++aov)
                qDebug().noquote() << "    aov:" << aov.key() << "=>" << aov.value().toVariant().toString();
        }
    }
    if (!scan.contains(QStringLiteral("web_ui_setting"))) return;
    const QJsonObject settings = scan.value(QStringLiteral("web_ui_setting")).toObject();
    const QString blur = QStringLiteral("defaultArnoldRenderOptions.motion_blur_enable");
    const QString autotx = QStringLiteral("defaultArnoldRenderOptions.autotx");
    const QString overscan = QStringLiteral("defaultArnoldRenderOptions.outputOverscan");
    // The section is added only when at least one of the three settings was scanned, so the panel
    // does not show an empty heading for scenes without them.
    if (!settings.contains(blur) && !settings.contains(autotx) && !settings.contains(overscan)) return;
    xPanelSection *section =
        panel_->addSection(QStringLiteral("      Arnold Settings"), xPanelTitle::kCollapsed);
    // The scan key doubles as the widget name, and the text shown to the user is the scan's
    // nice_name.
    for (const QString &key : {blur, autotx}) {
        const QJsonObject entry = settings.value(key).toObject();
        if (!entry.contains(QStringLiteral("current_value"))) continue;
        panel_->addCheckBox(section, key, entry.value(QStringLiteral("nice_name")).toString(), QString())
            ->setChecked(currentValueSet(entry));
    }
    const QJsonObject entry = settings.value(overscan).toObject();
    if (entry.contains(QStringLiteral("current_value"))) {
        QLineEdit *edit =
            panel_->addLineEdit(section, overscan, entry.value(QStringLiteral("nice_name")).toString(),
                                QString(), QStringLiteral("<example: 10 10 10 10"));
        edit->setToolTip(QString());
        // Going through QVariant accepts a number as well as a text: a stored 10 shows as "10",
        // and "10 10 10 10" is shown unchanged.
        edit->setText(entry.value(QStringLiteral("current_value")).toVariant().toString());
        // Accepts whole numbers separated by single spaces: "10" and "10 10 10 10" pass, while
        // "10,10" and "-5" are refused as they are typed. The edit is the validator's parent and
        // deletes it.
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^(\\d+)( \\d+)*$")), edit));
    }
}

// ---- Plug-in list ---------------------------------------------------------------

QString pluginRenderIdentifier(const QString &name, const QString &version) {
    // Builds an identifier from name and version. For example, "soft-GLOW fx.dll" with "v2.1.3
    // build 7" loses its ending, splits into soft, GLOW and fx, joins to SoftGlowFx, becomes
    // softGlowFx and ends as softGlowFx_2.1.3.
    QString base = name.trimmed();
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    // The text after the last dot is cut whether or not it is a file ending, so "Glow 2.5" goes on
    // as "Glow 2". A dot at the very end is not cut here; the split below drops it.
    if (dot >= 0 && dot + 1 < base.size()) base = base.left(dot);
    QString joined;
    // Whatever is no ASCII letter or digit separates words, and empty parts are skipped, so runs
    // such as " - " add nothing to the result.
    for (const QString &part :
         base.split(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), Qt::SkipEmptyParts)) {
        const QString lower = part.toLower();
        joined += lower.left(1).toUpper() + lower.mid(1);
    }
    // A name without letters or digits leaves joined empty, and indexing its first character would
    // be out of range. The identifier then starts with the underscore.
    if (!joined.isEmpty()) joined[0] = joined[0].toLower();
    QString number = version.trimmed();
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("(\\d+\\.\\d+(?:\\.\\d+)?)")).match(number);
    if (match.hasMatch()) number = match.captured(1);
    number.replace(QLatin1Char(' '), QLatin1Char('_'));
    return joined + QLatin1Char('_') + number;
}

// Parses the plug-in list text into entries with a ready-made render identifier. Text that cannot
// be used gives an empty list and a warning in the log, so a caller cannot tell it from a valid
// empty array by the result alone.
QList<JobFormPlugin> jobFormPluginList(const QString &jsonText) {
    QList<JobFormPlugin> plugins;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(jsonText.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning().noquote() << "JSON parse error:" << error.errorString();
        return plugins;
    }
    // Valid JSON can still have an object at the top, which is refused here; only an array is read
    // as a list.
    if (!document.isArray()) {
        qWarning().noquote() << "Expected JSON array at top level.";
        return plugins;
    }
    for (const QJsonValue &element : document.array()) {
        if (!element.isObject()) continue;
        const QJsonObject object = element.toObject();
        JobFormPlugin plugin;
        // Missing or non-string fields become empty texts and the entry is still kept. An empty
        // object therefore yields an entry whose render identifier is just "_".
        plugin.name = object.value(QStringLiteral("name")).toString();
        plugin.vendor = object.value(QStringLiteral("vendor")).toString();
        plugin.version = object.value(QStringLiteral("version")).toString();
        plugin.renderId = pluginRenderIdentifier(plugin.name, plugin.version);
        // The arg call with several texts fills all places in one pass, so a plug-in name that
        // itself contains "%2" is not expanded again.
        qDebug().noquote() << QStringLiteral("Name: %1 | Vendor: %2 | Version: %3 | render: %4")
                                  .arg(plugin.name, plugin.vendor, plugin.version, plugin.renderId);
        plugins.append(plugin);
    }
    return plugins;
}
