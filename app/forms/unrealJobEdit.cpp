// The Unreal Engine job settings editor: the rows of one job form row, the
// movie rows that follow their check boxes, and Apply, which checks and then
// writes the row in place through the form's container map.
#include "forms/unrealJobEdit.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>

#include "common/appMessageBox.h"
#include "KivraneContainerMap.h"
#include "forms/appSchemaRows.h"
#include "session/appSessionLists.h"
#include "forms/jobFormUnreal.h"
#include "korvalin.h"
#include "uiTranslatePass.h"
#include "common/appWindowParts.h"
#include "common/appWindowGeometry.h"
#include "xPanelTitle.h"
#include "xPanelsWidget.h"

namespace {

// The destructor saves the window geometry under this key and the constructor restores it from
// there, so both must keep using the same text.
const char kGeometryName[] = "DialogUnrealEngineEdit";
const char kHeaderStyle[] = "background-color: rgb(47,47,47);color:rgb(174,174,174);";

// One combo box entry: `text` is what the user sees, `data` is the value matched against the row.
// Entries can be reworded freely in `text`, but a changed `data` no longer matches rows that hold
// the old value.
struct Item {
    const char *text;
    const char *data;
};

// clang-format off
const Item kResolutions[] = {
    {"480p:  640 x 480 SD Standard Definition (4:3)", "640x480"},
    {"720p:  1280 x 720 HD High Definition (16:9)", "1280x720"},
    {"1080p: 1920 x 1080 FHD Full High Definition (16:9)", "1920x1080"},
    {"2K:    2560 x 1440 video (16:9)", "2560x1440"},
    {"4K:    3840 x 2160 video (1:1.9)", "3840x2160"},
    {"8K:    7680 x 4320 video (16\u22369)", "7680x4320"},
};
// One table feeds two combo boxes that keep their values differently: the image frame rate stores
// `rate` as a number, the movie frame rate stores `data` as text. A new entry needs both, and they
// must agree.
const struct {
    const char *text;
    double rate;
    const char *data;
} kFrameRates[] = {
    {"12 fps (animation)", 12, "12"}, {"15 fps", 15, "15"}, {"24 fps (film)", 24, "24"},
    {"25 fps (PAL/25", 25, "25"}, {"30 fps", 30, "30"}, {"48 fps", 48, "48"},
    {"50 fps (PAL/50)", 50, "50"}, {"60 fps", 60, "60"}, {"100 fps", 100, "100"},
    {"120 fps", 120, "120"}, {"240 fps", 240, "240"}, {"23.976 fps (NTSC/24)", 23.976, "23.976"},
    {"29.97 fps (NTSC/30)", 29.97, "29.97"}, {"59.94 fps (NTSC/60)", 59.94, "59.94"},
};
// Text and data are the same here, which matters because buildRows selects the container by its
// text and not by its data.
const Item kContainers[] = {{"mp4", "mp4"}, {"mkv", "mkv"}, {"mov", "mov"}};
const Item kEncoders[] = {{"H.264/AVC", "h.264"}, {"H.265/HEVC", "h.265"}, {"VPX-VP9/WEBM", "vpx-vp9"}};
const Item kPresets[] = {
    {"ultrafast (low compression)", "ultrafast"}, {"superfast", "superfast"}, {"veryfast", "veryfast"},
    {"faster", "faster"}, {"fast", "fast"}, {"medium", "medium"}, {"slow", "slow"}, {"slower", "slower"},
    {"veryslow (high compression)", "veryslow"},
};
// The data is matched as text, not as a number, so ".5" and "0.5" are different values. "Normal"
// is "0.0", not "1.0".
const Item kSpeeds[] = {
    {"5X faster", ".20"}, {"4X faster", ".25"}, {"2X faster", ".5"}, {"Normal", "0.0"},
    {"2X slower", "2.0"}, {"4X slower", "4.0"}, {"5X slower", "5.0"},
};
const Item kFilters[] = {{"None", "None"}, {"Vintage", "vintage"}, {"Greyscale", "greyscale"}};
const Item kTimestamps[] = {{"None", "None"}, {"Timecode", "Timecode"}, {"RealTime", "RealTime"}};
// clang-format on

template <size_t N> QComboBox *addItems(QComboBox *combo, const Item (&items)[N], int start) {
    // The template takes the array by reference, so its length comes from the type and a table can
    // grow without a count to update. The start index passed by the caller does depend on the
    // order of the entries.
    for (const Item &item : items)
        combo->addItem(QString::fromUtf8(item.text), QString::fromUtf8(item.data));
    // This is the starting choice for a new combo box. Callers set it first and then try to select
    // the value held by the row.
    combo->setCurrentIndex(start);
    return combo;
}

// A member as text: numbers in their shortest form.
QString textOf(const QJsonObject &object, const char *key) {
    // A missing key gives an undefined value, which ends as an empty string, and so does a
    // boolean. Numbers use QString::number with its default of six significant digits: 24.0
    // becomes "24" and 29.97 becomes "29.97".
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? QString::number(value.toDouble()) : value.toString();
}

// Reads a count that may arrive as a JSON number or as typed text. Text is trimmed first, so "
// 1920 " gives 1920, while "", "abc" and "-5" do not parse and give 0. Apply relies on that 0 to
// refuse an incomplete custom movie size.
uint32_t uintOf(const QJsonObject &object, const char *key) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? uint32_t(value.toInt()) : value.toString().trimmed().toUInt();
}

} // namespace

QString expandProjectDirPath(const QString &path, const QString &placeholder, const QString &replacement) {
    if (path.isEmpty()) return path;
    QString expanded = path;
    // With the placeholder "{project_dir}" and the replacement "D:/Game", "{project_dir}/Saved"
    // becomes "D:/Game/Saved". A path without the placeholder passes through unchanged and still
    // has its folder created.
    expanded.replace(placeholder, replacement, Qt::CaseSensitive);
    // Missing parent folders are created as well. The result is not looked at, so the expanded
    // path is returned whether or not the folder could be made.
    QDir().mkpath(expanded);
    return expanded;
}

// Builds the window in a fixed order: title and buttons, the panel, its rows, the movie states,
// then translation and size. The later steps look up or measure what the earlier ones made, so
// they cannot be moved ahead of them. The row and the map are kept as plain pointers and must
// outlive the dialog, since Apply uses them again.
DialogUnrealEngineEdit::DialogUnrealEngineEdit(KIV_CONTAINER *row, KivraneContainerMap *map,
                                               const QJsonObject &generalOptions,
                                               const QJsonObject &specificOptions, QWidget *parent)
    : QDialog(parent), map_(map), row_(row) {
    setObjectName(QStringLiteral("DialogUnrealEngineEdit"));
    resize(435, 376);
    setSizeGripEnabled(true);
    setWindowFlags(windowFlags() | Qt::Tool);
    auto *layout = new QVBoxLayout(this);

    // The row is read once into this snapshot, and the title, the rows and the movie states are
    // all filled from it. Edits stay in the widgets until Apply.
    const QJsonObject values = map_ ? unrealRowJson(*map_, row_) : QJsonObject();
    const QString unrealJobId = values.value(QStringLiteral("unrealJobId")).toString();
    setWindowTitle(QStringLiteral("Job Edit: %1").arg(unrealJobId));

    const JobIdRow top =
        addJobIdRow(this, layout, QStringLiteral(":/icons/resources/unreal.png"), unrealJobId);
    top.logo->setStyleSheet(QStringLiteral("QLabel {background-color: rgb(15,15,15);}"));
    labelTitleJobId_ = top.title;
    labelTitleJobId_->setStyleSheet(QStringLiteral(
        "QLabel {font-family:Arial;font-weight:bold;font-size:20px;background-color: rgb(47,47,47);}"));
    scrollArea_ = addWindowScrollArea(this, layout);

    const ButtonRow buttons = addButtonRow(this, layout, QStringLiteral("Apply"),
                                           QStringLiteral("pushButtonApply"), QStringLiteral("pushButton_2"));
    pushButtonApply_ = buttons.accept;
    pushButtonCancel_ = buttons.cancel;
    pushButtonApply_->setStyleSheet(QStringLiteral("QPushButton {background-color: rgb(45,140,235);}"));
    connect(pushButtonApply_, &QPushButton::clicked, this,
            &DialogUnrealEngineEdit::on_pushButtonApply_clicked);

    panel_ = unrealPanel(this, scrollArea_);

    buildRows(values, generalOptions, specificOptions);
    // Must follow buildRows, because it finds the movie widgets by the names given to them there.
    setMovieStates(values);
    // qOverload picks the variant of the signal that carries the widget's name, which onClicked
    // needs to tell the check boxes apart.
    connect(panel_, qOverload<QString>(&xPanelsWidget::onClicked), this, &DialogUnrealEngineEdit::onClicked);
    // Runs once all rows exist and before the size is worked out, so the measurements below use
    // the final texts.
    translateDialog(this);
    // 435 x 376 at least, and large enough for its rows without scrolling
    // where the screen has room.
    const QSize rows = panel_->sizeHint() + QSize(2 * scrollArea_->frameWidth() +
                                                      scrollArea_->verticalScrollBar()->sizeHint().width(),
                                                  2 * scrollArea_->frameWidth());
    // What the window needs outside the scroll area: the title row, the buttons, the margins and
    // the spacing. Adding it to the size of the rows gives a window that shows them all.
    const QSize around = sizeHint() - scrollArea_->sizeHint();
    QSize fit = (rows + around).expandedTo(QSize(435, 376));
    // The screen limit is applied after the minimum, so it wins on a small screen. With 800 x 400
    // available the limit is 720 x 360, and the height ends at 360 rather than 376. Without a
    // primary screen there is no limit.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        fit = fit.boundedTo(screen->availableSize() * 9 / 10);
    resize(fit);
    // Comes after the computed resize, so that a geometry saved earlier is not overwritten by it.
    restoreWindowGeometry(QLatin1String(kGeometryName), this);
}

// Saving here covers every way of closing the dialog, accepted or not.
DialogUnrealEngineEdit::~DialogUnrealEngineEdit() {
    saveWindowGeometry(QLatin1String(kGeometryName), this);
}

// Creates the widgets and fills them from the row. Each widget's name is also its key: Apply reads
// the values back under these names, so a rename must be made in buildRows, setMovieStates,
// onClicked and Apply together. Movie rows that depend on each other are only created here and get
// their state from setMovieStates.
void DialogUnrealEngineEdit::buildRows(const QJsonObject &row, const QJsonObject &general,
                                       const QJsonObject &specific) {
    auto label = [this](const char *member) { return QString::fromStdString(map_->fieldLabel(member)); };
    auto header = [this](xPanelSection *section, const QString &name, const QString &text) {
        QLabel *title = panel_->addLabel(section, name, text, 2);
        title->setStyleSheet(QLatin1String(kHeaderStyle));
        title->setAlignment(Qt::AlignCenter);
    };
    // For check boxes whose state depends on nothing but the row. A missing or non-boolean member
    // leaves the box unticked.
    auto checkBox = [this, &row](xPanelSection *section, const char *name, const QString &text,
                                 const QString &tip) {
        QCheckBox *box = panel_->addCheckBox(section, QLatin1String(name), text, tip);
        box->setChecked(row.value(QLatin1String(name)).toBool());
        return box;
    };
    // For whole numbers. The validator is a child of the line edit and is deleted with it; it has
    // no range, so negative frames can be typed. A missing member shows 0.
    auto numberLine = [this, &row](xPanelSection *section, const char *name, const QString &text) {
        QLineEdit *edit = panel_->addLineEdit(section, QLatin1String(name), text, QString(), QString());
        edit->setValidator(new QIntValidator(edit));
        edit->setText(QString::number(row.value(QLatin1String(name)).toInt()));
        return edit;
    };
    // For plain text members. A member that is missing or is not a string shows as an empty field.
    auto textLine = [this, &row](xPanelSection *section, const char *name, const QString &text) {
        QLineEdit *edit = panel_->addLineEdit(section, QLatin1String(name), text, QString(), QString());
        edit->setText(row.value(QLatin1String(name)).toString());
        return edit;
    };

    xPanelSection *project = panel_->addSection(QStringLiteral("      Project Settings"), 0);
    // The map and the sequence are shown for reference only: the fields are read-only and Apply
    // does not put them among its changes.
    textLine(project, "map", label("map"))->setReadOnly(true);
    textLine(project, "sequence", label("sequence"))->setReadOnly(true);

    xPanelSection *render = panel_->addSection(QStringLiteral("       Render Settings"), 0);
    textLine(render, "jobId", label("jobId"));
    // The row holds the queue as a number while the combo box works with names, so the number is
    // turned into a name here and back into an index in Apply.
    addSchemaComboBox(render, QJsonObject(), general, QStringLiteral("renderQueue"),
                      QStringLiteral("Render Queue:"),
                      priorityName(uint32_t(row.value(QStringLiteral("renderQueue")).toInt())), nullptr);
    addSchemaComboBox(render, QJsonObject(), general, QStringLiteral("pool"), QStringLiteral("Render Pool:"),
                      row.value(QStringLiteral("pool")).toString(), nullptr);
    for (const char *frame : {"startFrame", "endFrame", "stepFrame"})
        numberLine(render, frame, label(frame));
    textLine(render, "imagePrefix", label("imagePrefix"));
    // The image format takes its choices from the specific options; the queue, the pool and the
    // output folder use the general ones.
    addSchemaComboBox(render, QJsonObject(), specific, QStringLiteral("imageFormat"),
                      QStringLiteral("Image Format:"), row.value(QStringLiteral("imageFormat")).toString(),
                      nullptr);
    // The spin box holds the nearest allowed count: 0 shows 3, 12 shows 8.
    panel_->addSpinBox(render, QStringLiteral("zeroPadFrameNumbers"), label("zeroPadFrameNumbers"), QString(),
                       3, 8, row.value(QStringLiteral("zeroPadFrameNumbers")).toInt(), 70);

    // Index 2 is the 1920 x 1080 entry, the starting choice until the row's own size is selected
    // below.
    QComboBox *resolution = addItems(panel_->addComboBox(render, QStringLiteral("imageResolution"),
                                                         QStringLiteral("Image Resolution:"), QString(), 200),
                                     kResolutions, 2);
    resolution->setMinimumWidth(300);
    // QWIDGETSIZE_MAX removes the upper width limit, so the long resolution texts can use the
    // space the window gives them.
    resolution->setMaximumWidth(QWIDGETSIZE_MAX);
    // Joins the two numbers into the form used by the table's data, so a width of 1280 and a
    // height of 720 give "1280x720" and select the 720p entry.
    const QString size = QStringLiteral("%1x%2")
                             .arg(uint32_t(row.value(QStringLiteral("imageWidth")).toInt()))
                             .arg(uint32_t(row.value(QStringLiteral("imageHeight")).toInt()));
    // A size outside the table gets an entry of its own, so that opening and applying the dialog
    // does not change it. A row of 2048 and 858 adds "Custom: 2048 x 858" with the data
    // "2048x858".
    if (!panel_->selectComboData(QStringLiteral("imageResolution"), size)) {
        resolution->addItem(QStringLiteral("Custom: %1 x %2")
                                .arg(uint32_t(row.value(QStringLiteral("imageWidth")).toInt()))
                                .arg(uint32_t(row.value(QStringLiteral("imageHeight")).toInt())),
                            size);
        resolution->setCurrentIndex(resolution->count() - 1);
    }

    QComboBox *frameRate = panel_->addComboBox(render, QStringLiteral("frameRate"),
                                               QStringLiteral("Frame Rate:"), QString(), 200);
    // The data is numeric here so that the row's text can be matched by value: Apply stores 24 as
    // "24.000", which parses to 24 and finds the "24 fps (film)" entry.
    for (const auto &rate : kFrameRates)
        frameRate->addItem(QString::fromUtf8(rate.text), rate.rate);
    const double rowRate = row.value(QStringLiteral("frameRate")).toString().toDouble();
    const int rateIndex = frameRate->findData(rowRate);
    if (rateIndex >= 0) {
        frameRate->setCurrentIndex(rateIndex);
    } else {
        // A rate outside the table is kept as an extra entry: "12.5" shows as "12.5000 (custom)".
        // Text that does not parse counts as 0 and shows as "0.0000 (custom)".
        frameRate->addItem(QString::asprintf("%.4f (custom)", rowRate), rowRate);
        frameRate->setCurrentIndex(frameRate->count() - 1);
    }
    addSchemaFolderEdit(render, row, general, QStringLiteral("outputFolder"),
                        QStringLiteral("Output Folder:"), QStringLiteral("< output folder path >"),
                        row.value(QStringLiteral("outputFolder")).toString(), nullptr);

    // The movie section starts collapsed unless the row already makes a movie.
    const bool videoEnable = row.value(QStringLiteral("videoEnable")).toBool();
    xPanelSection *movie =
        panel_->addSection(QStringLiteral("      Movie Settings"), videoEnable ? 0 : xPanelTitle::kCollapsed);
    checkBox(movie, "videoEnable", QStringLiteral("Create movie from image sequence:"),
             QStringLiteral("Generate movie from image sequence"));
    checkBox(movie, "videoOnly", QStringLiteral("Movie Only (don't download sequence):"),
             QStringLiteral("Movie only render"));
    header(movie, QStringLiteral("vidGeneral"), QStringLiteral("Basic settings"));
    addItems(panel_->addComboBox(movie, QStringLiteral("videoFormat"), QStringLiteral("Container:"),
                                 QString(), 200),
             kContainers, 0);
    panel_->selectComboText(QStringLiteral("videoFormat"),
                            row.value(QStringLiteral("videoFormat")).toString());
    addItems(
        panel_->addComboBox(movie, QStringLiteral("videoEncoder"), QStringLiteral("Codec:"), QString(), 200),
        kEncoders, 0);
    panel_->selectComboData(QStringLiteral("videoEncoder"),
                            row.value(QStringLiteral("videoEncoder")).toString());
    QComboBox *videoRate = panel_->addComboBox(movie, QStringLiteral("videoFrameRate"),
                                               QStringLiteral("Frame Rate:"), QString(), 200);
    // The data is text here, unlike the numeric data of the image frame rate, because this member
    // is matched and written back as text.
    for (const auto &rate : kFrameRates)
        videoRate->addItem(QString::fromUtf8(rate.text), QString::fromUtf8(rate.data));
    // Index 2 is 24 fps.
    videoRate->setCurrentIndex(2);
    panel_->selectComboData(QStringLiteral("videoFrameRate"),
                            row.value(QStringLiteral("videoFrameRate")).toString());
    QSlider *quality =
        panel_->addIntSlider(movie, QStringLiteral("videoQuality"), QStringLiteral("Quality (0=lossless):"),
                             QString(), 0, 51, 0, QString());
    quality->setToolTip(QStringLiteral("Movie compression quality"));
    // The slider keeps its value within 0 to 51, so a stored value of 60 would show as 51.
    quality->setValue(row.value(QStringLiteral("videoQuality")).toInt());

    header(movie, QStringLiteral("resheader"), QStringLiteral("Movie Resolution"));
    // Created without a value: setMovieStates ticks it and shows or hides the resolution rows to
    // match. The custom resolution and output check boxes below work the same way.
    panel_->addCheckBox(movie, QStringLiteral("videoUseSequenceResolution"),
                        QStringLiteral("Use sequence resolution"), QStringLiteral("Use sequence resolution"));
    QComboBox *videoResolution = addItems(panel_->addComboBox(movie, QStringLiteral("videoResolution"),
                                                              QStringLiteral("Resolution:"), QString(), 200),
                                          kResolutions, 2);
    videoResolution->setMinimumWidth(300);
    videoResolution->setMaximumWidth(QWIDGETSIZE_MAX);
    // An unlisted size gets no extra entry here, as it does for the images. Custom movie sizes
    // have their own width and height fields below.
    panel_->selectComboData(QStringLiteral("videoResolution"),
                            row.value(QStringLiteral("videoResolution")).toString());
    panel_->addCheckBox(movie, QStringLiteral("videoUseCustomResolution"),
                        QStringLiteral("Use custom resolution:"), QStringLiteral("Use custom resolution"));
    for (const auto &custom : {std::make_pair("videoUseCustomWidth", "Custom Width:"),
                               std::make_pair("videoUseCustomHeight", "Custom height")}) {
        QLineEdit *edit = panel_->addLineEdit(
            movie, QLatin1String(custom.first), QLatin1String(custom.second), QString(),
            custom.first == QLatin1String("videoUseCustomWidth") ? QStringLiteral("< width >")
                                                                 : QStringLiteral("< height >"));
        edit->setMaximumWidth(100);
        // The validator still lets an empty field or a minus sign through, so the zero check in
        // Apply remains necessary.
        edit->setValidator(new QIntValidator(edit));
        edit->setText(QString::number(uint32_t(row.value(QLatin1String(custom.first)).toInt())));
    }

    header(movie, QStringLiteral("vidOutheader"), QStringLiteral("Movie Output"));
    panel_->addCheckBox(movie, QStringLiteral("videoUseSequenceOutput"),
                        QStringLiteral("Ouptut to Saved\\VideoCaptures:"),
                        QStringLiteral("Use image sequence output"));
    panel_->addFolderEdit(movie, QStringLiteral("videoOutputDir"), QStringLiteral("Movie output path"),
                          QStringLiteral("Directory for generated movie"),
                          QStringLiteral("< Directory for generated movie >"));

    header(movie, QStringLiteral("advancedSettingsheader"), QStringLiteral("Advanced Movie Settings"));
    // The key is spelled "videoSkipBrame" in Apply as well. Changing it in one place only would
    // lose the setting.
    checkBox(movie, "videoSkipBrame", QStringLiteral("Skip B-Frames (smaller movie size):"),
             QStringLiteral("Skip B-Frames (smaller movie size)"));
    checkBox(movie, "videoUseGpu", QStringLiteral("Use GPU (if available):"),
             QStringLiteral("Use GPU (if available)"));
    checkBox(movie, "videoSetDetails", QStringLiteral("Add details to filename:"),
             QStringLiteral("Add details to filename"));
    // Index 5 is "medium".
    addItems(panel_->addComboBox(movie, QStringLiteral("videoPreset"), QStringLiteral("Compression Preset:"),
                                 QString(), 200),
             kPresets, 5);
    panel_->selectComboData(QStringLiteral("videoPreset"),
                            row.value(QStringLiteral("videoPreset")).toString());
    // Index 3 is "Normal", stored as "0.0".
    addItems(
        panel_->addComboBox(movie, QStringLiteral("videoSpeed"), QStringLiteral("Speed:"), QString(), 100),
        kSpeeds, 3);
    panel_->selectComboData(QStringLiteral("videoSpeed"), row.value(QStringLiteral("videoSpeed")).toString());
    addItems(
        panel_->addComboBox(movie, QStringLiteral("videoFilter"), QStringLiteral("Filter:"), QString(), 100),
        kFilters, 0);
    panel_->selectComboData(QStringLiteral("videoFilter"),
                            row.value(QStringLiteral("videoFilter")).toString());
    addItems(panel_->addComboBox(movie, QStringLiteral("videoTimestamp"), QStringLiteral("Timestamp:"),
                                 QString(), 100),
             kTimestamps, 0);
    panel_->selectComboData(QStringLiteral("videoTimestamp"),
                            row.value(QStringLiteral("videoTimestamp")).toString());
}

// Sets the first state of the linked movie rows. The movie size comes from one of three sources:
// the sequence, the list or the custom fields. For a row with the movie on, sequence off and
// custom on, the list is hidden and the width and height fields are shown.
void DialogUnrealEngineEdit::setMovieStates(const QJsonObject &row) {
    const bool enabled = row.value(QStringLiteral("videoEnable")).toBool();
    const bool custom = enabled && row.value(QStringLiteral("videoUseCustomResolution")).toBool();
    // With the movie off, the row's stored choices are ignored: the sequence size is ticked,
    // custom is cleared, and the list and the custom rows are hidden.
    const bool sequence = enabled ? row.value(QStringLiteral("videoUseSequenceResolution")).toBool() : true;
    panel_->setChecked(QStringLiteral("videoUseSequenceResolution"), sequence);
    panel_->setWidgetVisible(QStringLiteral("videoResolution"), !custom && !sequence);
    panel_->setChecked(QStringLiteral("videoUseCustomResolution"), custom);
    panel_->setWidgetVisible(QStringLiteral("videoUseCustomResolution"), !sequence);
    panel_->setWidgetVisible(QStringLiteral("videoUseCustomWidth"), custom);
    panel_->setWidgetVisible(QStringLiteral("videoUseCustomHeight"), custom);
    if (enabled) {
        const bool sequenceOutput = row.value(QStringLiteral("videoUseSequenceOutput")).toBool();
        panel_->setChecked(QStringLiteral("videoUseSequenceOutput"), sequenceOutput);
        panel_->setLineEditText(QStringLiteral("videoOutputDir"),
                                row.value(QStringLiteral("videoOutputDir")).toString());
        // The folder field matters only when the movie does not go to the sequence's output, so it
        // is hidden otherwise.
        panel_->setWidgetVisible(QStringLiteral("videoOutputDir"), !sequenceOutput);
    } else {
        // Starting values for a row without a movie. They live only in the widgets: Apply writes
        // the movie output members only when the movie is enabled.
        panel_->setChecked(QStringLiteral("videoUseSequenceOutput"), true);
        panel_->setLineEditText(QStringLiteral("videoOutputDir"),
                                QStringLiteral("{project_dir}/Saved/VideoCaptures/"));
        panel_->setWidgetVisible(QStringLiteral("videoOutputDir"), false);
    }
}

// Keeps the linked rows in step while the user clicks, following the same visibility rules as
// setMovieStates. Other check boxes, "videoEnable" among them, change nothing here.
void DialogUnrealEngineEdit::onClicked(QString objectName) {
    // The name must belong to a check box of the panel, because the widget found is used at once.
    const bool checked = panel_->checkBoxWidget(objectName)->isChecked();
    if (objectName == QLatin1String("videoUseSequenceResolution")) {
        panel_->setWidgetVisible(QStringLiteral("videoResolution"), !checked);
        panel_->setWidgetVisible(QStringLiteral("videoUseCustomResolution"), !checked);
        if (checked) {
            // Taking the sequence size rules out a custom one, so the custom box is cleared and
            // its fields hidden. When the sequence box is unticked again, the list comes back and
            // custom starts from unticked.
            panel_->setChecked(QStringLiteral("videoUseCustomResolution"), false);
            panel_->setWidgetVisible(QStringLiteral("videoUseCustomWidth"), false);
            panel_->setWidgetVisible(QStringLiteral("videoUseCustomHeight"), false);
        }
    } else if (objectName == QLatin1String("videoUseCustomResolution")) {
        // The list and the custom fields are alternatives, so showing one hides the other.
        panel_->setWidgetVisible(QStringLiteral("videoResolution"), !checked);
        panel_->setWidgetVisible(QStringLiteral("videoUseCustomWidth"), checked);
        panel_->setWidgetVisible(QStringLiteral("videoUseCustomHeight"), checked);
    } else if (objectName == QLatin1String("videoUseSequenceOutput")) {
        panel_->setWidgetVisible(QStringLiteral("videoOutputDir"), !checked);
    }
}

// Works in three stages: read the widgets, check them, then write all changes with a single
// unrealRowUpdate. Each early return comes before that call, so a refused Apply leaves the row
// untouched and the dialog open.
void DialogUnrealEngineEdit::on_pushButtonApply_clicked() {
    if (!map_ || !row_) return;
    const QJsonObject values = panel_->valuesToJson();
    const QString jobId = textOf(values, "jobId");
    const QString outputFolder = textOf(values, "outputFolder");
    QString imagePrefix = textOf(values, "imagePrefix");
    const bool movie = values.value(QStringLiteral("videoEnable")).toBool();
    const bool custom = values.value(QStringLiteral("videoUseCustomResolution")).toBool();
    const bool sequenceOutput = values.value(QStringLiteral("videoUseSequenceOutput")).toBool();
    const uint32_t customWidth = uintOf(values, "videoUseCustomWidth");
    const uint32_t customHeight = uintOf(values, "videoUseCustomHeight");
    if (movie) {
        const QString folder = panel_->lineEditWidget(QStringLiteral("videoOutputDir"))->text().trimmed();
        // A path with "{project_dir}" is accepted without a disk check, since the placeholder is
        // not a real folder until it is replaced. Any other path must be an existing folder:
        // "{project_dir}/Movies" passes, while an empty field or a missing folder is refused.
        // Nothing is checked when the movie shares the sequence's output.
        if (!sequenceOutput && !folder.contains(QLatin1String("{project_dir}")) &&
            (folder.isEmpty() || !QFileInfo(folder).isDir())) {
            openInformationBox(this, QStringLiteral("Movie Output Folder"),
                               QStringLiteral("Video Output Folder is not valid."));
            return;
        }
        // Both sides are needed: 1920 by 0 is refused. The test is skipped when the movie or the
        // custom size is off, so leftover zeros in hidden fields do not block Apply.
        if (custom && (customWidth == 0 || customHeight == 0)) {
            openInformationBox(this, QStringLiteral("Custom Movie Resolution"),
                               QStringLiteral("Custom movie resolution is not valid."));
            return;
        }
    }
    // Hyphens become underscores before the prefix is stored, so "shot-01" is saved as "shot_01".
    imagePrefix.replace(QLatin1Char('-'), QLatin1Char('_'));
    // Without a job id, an output folder or a prefix, Apply stops without a message and the dialog
    // stays open.
    if (jobId.isEmpty() || outputFolder.isEmpty() || imagePrefix.isEmpty()) return;

    // Read again from the row to have its present image size as a fallback when the resolution
    // value cannot be split.
    const QJsonObject current = unrealRowJson(*map_, row_);
    // The values every row gets, with or without a movie. The frame rate is stored as text with
    // three decimals: 24 becomes "24.000", and a custom 12.3456 is rounded to "12.346".
    QJsonObject changes{
        {"jobId", jobId},
        {"startFrame", values.value(QStringLiteral("startFrame")).toInt()},
        {"endFrame", values.value(QStringLiteral("endFrame")).toInt()},
        {"stepFrame", values.value(QStringLiteral("stepFrame")).toInt()},
        {"renderQueue", int(priorityIndexOfName(textOf(values, "renderQueue")))},
        {"zeroPadFrameNumbers", values.value(QStringLiteral("zeroPadFrameNumbers")).toInt()},
        {"frameRate", QString::asprintf("%.3f", values.value(QStringLiteral("frameRate")).toDouble())},
    };
    uint32_t width = uint32_t(current.value(QStringLiteral("imageWidth")).toInt());
    uint32_t height = uint32_t(current.value(QStringLiteral("imageHeight")).toInt());
    // "1280x720" splits into "1280" and "720". Unless there are exactly two parts, the image size
    // is left out of the changes, and width and height keep the row's numbers for the movie size
    // below.
    const QStringList size = textOf(values, "imageResolution")
                                 .split(QRegularExpression(QStringLiteral("[(x]")), Qt::SkipEmptyParts);
    if (size.size() == 2) {
        width = size.at(0).trimmed().toUInt();
        height = size.at(1).trimmed().toUInt();
        changes.insert(QStringLiteral("imageWidth"), int(width));
        changes.insert(QStringLiteral("imageHeight"), int(height));
    }
    changes.insert(QStringLiteral("imageFormat"), textOf(values, "imageFormat"));
    changes.insert(QStringLiteral("pool"), textOf(values, "pool"));
    changes.insert(QStringLiteral("outputFolder"), outputFolder);
    changes.insert(QStringLiteral("imagePrefix"), imagePrefix);
    // Output 1 stands for a row without a movie. Inserting an existing key replaces its value, so
    // the movie branch below can override both members.
    changes.insert(QStringLiteral("renderOutput"), 1);
    changes.insert(QStringLiteral("renderOutputType"), QString::fromLatin1(krvRenderOutputName(1)));
    // These are written even with the movie off, which is how unticking "videoEnable" reaches the
    // row.
    for (const char *flag : {"videoEnable", "videoSkipBrame", "videoUseGpu", "videoSetDetails"})
        changes.insert(QLatin1String(flag), values.value(QLatin1String(flag)).toBool());
    for (const char *text : {"videoFilter", "videoPreset", "videoTimestamp"})
        changes.insert(QLatin1String(text), textOf(values, text));
    // The remaining movie members are added only when a movie is made. With the movie off they are
    // absent from the changes, so the placeholder states set by setMovieStates are not written
    // over the stored ones.
    if (movie) {
        const bool videoOnly = values.value(QStringLiteral("videoOnly")).toBool();
        const bool sequenceSize = values.value(QStringLiteral("videoUseSequenceResolution")).toBool();
        changes.insert(QStringLiteral("videoOnly"), videoOnly);
        changes.insert(QStringLiteral("videoUseCustomResolution"), custom);
        changes.insert(QStringLiteral("videoUseCustomWidth"), int(customWidth));
        changes.insert(QStringLiteral("videoUseCustomHeight"), int(customHeight));
        changes.insert(QStringLiteral("videoQuality"), values.value(QStringLiteral("videoQuality")).toInt());
        for (const char *text :
             {"videoSpeed", "videoResolution", "videoFormat", "videoFrameRate", "videoEncoder"})
            changes.insert(QLatin1String(text), textOf(values, text));
        changes.insert(QStringLiteral("videoUseSequenceOutput"), sequenceOutput);
        // When the movie shares the sequence's output, the image output folder is stored and the
        // text in the hidden movie field is ignored.
        changes.insert(QStringLiteral("videoOutputDir"),
                       sequenceOutput ? outputFolder : textOf(values, "videoOutputDir"));
        changes.insert(QStringLiteral("videoUseSequenceResolution"), sequenceSize);
        // Replaces the list's choice inserted by the loop above with the image size, so 1280 x 720
        // images give a "1280x720" movie. The custom size comes after it and would win if both
        // were set.
        if (sequenceSize)
            changes.insert(QStringLiteral("videoResolution"), QStringLiteral("%1x%2").arg(width).arg(height));
        if (custom)
            changes.insert(QStringLiteral("videoResolution"),
                           QStringLiteral("%1x%2").arg(customWidth).arg(customHeight));
        // 2 is the movie alone, 3 the movie together with the image sequence. The number and its
        // name are written as a pair so that they agree.
        const int output = videoOnly ? 2 : 3;
        changes.insert(QStringLiteral("renderOutput"), output);
        changes.insert(QStringLiteral("renderOutputType"), QString::fromLatin1(krvRenderOutputName(output)));
    }
    // The dialog closes as accepted only after the row has been updated. If the update fails it
    // stays open with the user's entries.
    if (!unrealRowUpdate(*map_, row_, changes)) return;
    accept();
}
