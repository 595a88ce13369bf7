// The job media window and its worker (see the header).
#include "forms/DialogOpenMedia.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QSpacerItem>
#include <QTableView>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "CTableViewModel.h"
#include "KivraneContainerMap.h"
#include "KivraneFolders.h"
#include "KivraneProcess.h"
#include "common/appMessageBox.h"
#include "session/appSession.h"
#include "forms/imageSequenceScanner.h"
#include "uiTranslatePass.h"
#include "common/appWindowGeometry.h"

namespace {

// These strings serve both as the JSON keys of a media item and as the field names of a table row.
// The worker writes items with them, the constructor registers them with the container map, and
// the window reads them back from a row's JSON, so all three must use these same constants.
const char kName[] = "OpenMediaThread::MediaItem::Name";
const char kType[] = "OpenMediaThread::MediaItem::Type";
const char kResolution[] = "OpenMediaThread::MediaItem::Resolution";
const char kNumFrames[] = "OpenMediaThread::MediaItem::NumFrames";
const char kDuration[] = "OpenMediaThread::MediaItem::Duration";
const char kCodec[] = "OpenMediaThread::MediaItem::Codec";
const char kFrameRate[] = "OpenMediaThread::MediaItem::FrameRate";
const char kBitRate[] = "OpenMediaThread::MediaItem::BitRate";
const char kSeqStartNo[] = "OpenMediaThread::MediaItem::SeqStartNo";
const char kThumbNailImage[] = "OpenMediaThread::MediaItem::ThumbNailImage";
const char kPath[] = "OpenMediaThread::MediaItem::Path";
const char kSequenceFolder[] = "OpenMediaThread::MediaItem::SequenceFolder";
// A sequence item's frame files (a JSON array); kept by the window, not in the row.
const char kFrames[] = "frames";

std::atomic<OpenMediaScanHook> scanHook{nullptr};

// The ids are given to the model with each menu item and come back as the event id in MenuEnable
// and MenuEvent.
enum { kMenuOpen = 0, kMenuRemove = 1 };

QString key(const char *name) {
    return QLatin1String(name);
}

// cleanPath also folds the double slash that appears when the installation folder already ends in
// one.
QString program(const char *name) {
    return QDir::cleanPath(installFolder + QLatin1Char('/') + QLatin1String(name));
}

// Runs the program to its end or the time limit; its output when it ended with 0.
QString runProgram(const QString &path, const QStringList &arguments, const std::atomic<bool> *cancel) {
    // The program comes first and then one entry per argument, so a file name with spaces or
    // quotes stays a single argument and needs no quoting.
    std::vector<std::string> texts{path.toStdString()};
    for (const QString &argument : arguments)
        texts.push_back(argument.toStdString());
    std::string printed;
    bool ended = false;
    // Standard output alone: an error line on standard error is no value.
    const int exitCode =
        kivProcessRunArgsWithin(texts, OpenMediaThread::kProgramLimitMs, cancel, &printed, &ended, true);
    // A run that was cut short counts as failed whatever its exit code, since its output may be
    // incomplete. Callers get the same empty text for a failure and for a program that printed
    // nothing.
    if (exitCode != 0 || ended) return QString();
    return QString::fromStdString(printed).trimmed();
}

bool fileExists(const QString &path) {
    return QFileInfo(path).isFile();
}

// Thumbnails are made 128 pixels wide; a 16:9 picture is 72 high.
const QSize kThumbnailSize(128, 72);

// Decides only two cells' content, the type's text and the name's thumbnail; any other role or
// column gets an invalid QVariant. The user data is the window's container map, which therefore
// has to live as long as the model that calls this.
QVariant mediaDisplayCallback(QTableView *, KIV_CONTAINER *row, TableViewColumn *column, const QModelIndex &,
                              int role, void *userData) {
    auto *map = static_cast<KivraneContainerMap *>(userData);
    if (!row || !column || !map) return QVariant();
    if (role == Qt::DisplayRole && column->fieldId == map->fieldId(kType)) {
        // The row stores the type as a number: 0 shows as SEQUENCE, 1 as MOVIE, and any other
        // value as an empty text.
        switch (KIV_CONTAINER_GET_UINT(row, map->fieldId(kType))) {
        case OpenMediaThread::Sequence:
            return QStringLiteral("SEQUENCE");
        case OpenMediaThread::Movie:
            return QStringLiteral("MOVIE");
        default:
            return QString();
        }
    }
    if (role == Qt::DecorationRole && column->fieldId == map->fieldId(kName)) {
        // Filled on first use, never emptied; only the GUI thread reads it.
        static QHash<QString, QIcon> icons;
        // A row without a thumbnail path gives a null pointer here; it is treated as the empty
        // path, so such rows share one icon entry.
        const char *path = KIV_CONTAINER_GET_STR(row, map->fieldId(kThumbNailImage));
        const QString file = QString::fromUtf8(path ? path : "");
        // Icons are kept by file path, so repainting a row reuses its icon instead of building a
        // new QIcon each time.
        auto found = icons.find(file);
        if (found == icons.end()) found = icons.insert(file, QIcon(file));
        return *found;
    }
    return QVariant();
}

} // namespace

// ---- Worker ------------------------------------------------------------------

void setOpenMediaScanHook(OpenMediaScanHook hook) {
    scanHook = hook;
}

// The output and video folders serve for one scan only, because run() takes them out of the
// members; the previews folder stays. Setting the folders again is what makes a later start scan
// again.
void OpenMediaThread::setFolders(const QString &outputFolder, const QString &videoFolder,
                                 const QString &previewsFolder) {
    QMutexLocker hold(&lock_);
    outputFolder_ = outputFolder;
    videoFolder_ = videoFolder;
    previewsFolder_ = previewsFolder;
}

// Queuing alone deletes nothing: the caller has to start the worker afterwards.
void OpenMediaThread::addDeletion(const MediaDeletion &deletion) {
    QMutexLocker hold(&lock_);
    deletions_.append(deletion);
}

bool OpenMediaThread::deletionsPending() {
    QMutexLocker hold(&lock_);
    return !deletions_.isEmpty();
}

// The swap under the lock hands the list over and empties it in one step, so a deletion goes
// either to the worker's run or to the closing window, not to both.
QList<MediaDeletion> OpenMediaThread::takeDeletions() {
    QList<MediaDeletion> taken;
    QMutexLocker hold(&lock_);
    taken.swap(deletions_);
    return taken;
}

// Static and without access to any member, so the closing window can run it on a thread that has
// no OpenMediaThread behind it. It does not look at the stop flag either: deletions taken are
// worked through to the end.
void OpenMediaThread::runDeletions(const QList<MediaDeletion> &deletions,
                                   const std::function<void(const QString &, uint, uint)> &report) {
    // Each folder listed once, when its first file is asked about: frames
    // that arrived or went since the scan never change what is deleted.
    QHash<QString, QSet<QString>> listings;
    for (const MediaDeletion &deletion : deletions) {
        uint found = 0, removed = 0;
        for (const QString &path : deletion.paths) {
            // For "/out/a.png" the last slash is at index 4, so the folder is "/out" and the name
            // looked up in its listing is "a.png". A path without a slash names no folder to list
            // and is skipped, counting neither as found nor as removed.
            const int slash = path.lastIndexOf(QLatin1Char('/'));
            if (slash < 0) continue;
            const QString folder = path.left(slash);
            auto listing = listings.find(folder);
            if (listing == listings.end()) {
                std::vector<std::string> names;
                kivFolderListFiles(folder.toStdString(), names, false);
                QSet<QString> set;
                for (const std::string &name : names)
                    set.insert(QString::fromStdString(name));
                // The listing is not updated as files are deleted, so a path met twice in one call
                // counts as found both times but as removed once.
                listing = listings.insert(folder, set);
            }
            if (!listing->contains(path.mid(slash + 1))) continue;
            // Counted before the removal is tried, so that the two numbers tell missing files from
            // files that would not go. With three frames shown, one gone since and one that cannot
            // be deleted, the result is found 2, removed 1.
            ++found;
            if (QFile::remove(path)) ++removed;
        }
        // Reported for each deletion, also when nothing was found or removed, as that is the case
        // the window tells the user about.
        if (report) report(deletion.name, found, removed);
    }
}

// An unknown mode gives an empty list, which probeMedia takes as nothing to run. The thumbnail
// path matters only to the two thumbnail modes.
QStringList OpenMediaThread::probeArguments(int mode, const QString &source, const QString &thumbnail) {
    const QStringList stream{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                             QStringLiteral("v:0"), QStringLiteral("-show_entries")};
    // Prints the value alone, without section markers or key: "24/1" rather than
    // "avg_frame_rate=24/1".
    const QString bare = QStringLiteral("default=noprint_wrappers=1:nokey=1");
    // Every source and thumbnail is one file, but ffmpeg's image reader and
    // writer take a name with "%" for a frame-number pattern: such names are
    // marked to be read and written as they stand.
    const bool image = mode == SequenceThumbnail || mode == SequenceResolution;
    // ffmpeg applies options to the file that follows them, so these have to stand before the
    // source. They are limited to the image modes because a movie cannot be read with the image2
    // format.
    const QStringList input = image && source.contains(QLatin1Char('%'))
                                  ? QStringList{QStringLiteral("-f"), QStringLiteral("image2"),
                                                QStringLiteral("-pattern_type"), QStringLiteral("none")}
                                  : QStringList();
    const QStringList output = thumbnail.contains(QLatin1Char('%'))
                                   ? QStringList{QStringLiteral("-update"), QStringLiteral("1")}
                                   : QStringList();
    switch (mode) {
    case SequenceThumbnail:
    case MovieThumbnail:
        // The height follows the picture's aspect, rounded down to an even number: 1920x1080 gives
        // 128x72, while 2048x858 gives 53.6 and so 128x52. The -y option overwrites without
        // asking, as nobody could answer a prompt.
        return input +
               QStringList{QStringLiteral("-i"),
                           source,
                           QStringLiteral("-y"),
                           QStringLiteral("-vf"),
                           QStringLiteral("thumbnail,scale=128:trunc(ow/a/2)*2"),
                           QStringLiteral("-frames:v"),
                           QStringLiteral("1")} +
               output + QStringList{thumbnail};
    case SequenceResolution:
    case MovieResolution:
        // Prints the size as "1920x1080", the form that playerSize later splits at the "x".
        return stream +
               QStringList{QStringLiteral("stream=width,height"), QStringLiteral("-of"),
                           QStringLiteral("csv=s=x:p=0")} +
               input + QStringList{source};
    case MovieFrameCount:
        // This is the frame count stored in the file, not one counted by decoding. Where the
        // container stores none, ffprobe prints "N/A", which scanMovies turns into 0.
        return stream + QStringList{QStringLiteral("stream=nb_frames"), QStringLiteral("-of"),
                                    QStringLiteral("default=nokey=1:noprint_wrappers=1"), source};
    case MovieDuration:
        // The duration is asked of the whole file rather than of the first video stream, so this
        // mode does not start from the shared stream options.
        return {QStringLiteral("-show_entries"),
                QStringLiteral("format=duration"),
                QStringLiteral("-v"),
                QStringLiteral("quiet"),
                QStringLiteral("-of"),
                QStringLiteral("csv=p=0"),
                source};
    case MovieCodec:
        return stream + QStringList{QStringLiteral("stream=codec_name"), QStringLiteral("-of"), bare, source};
    case MovieFrameRate:
        return stream +
               QStringList{QStringLiteral("stream=avg_frame_rate"), QStringLiteral("-of"), bare, source};
    case MovieBitRate:
        return stream + QStringList{QStringLiteral("stream=bit_rate"), QStringLiteral("-of"), bare, source};
    default:
        return {};
    }
}

QString OpenMediaThread::probeMedia(int mode, const QString &source, const QString &thumbnail,
                                    const std::atomic<bool> *cancel) {
    // Waits for the program to end, up to the time limit, so it belongs on the worker and not on
    // the GUI thread. In the thumbnail modes the result is the file written, and the scans ignore
    // the returned text.
    const QStringList arguments = probeArguments(mode, source, thumbnail);
    if (arguments.isEmpty()) return QString();
    const bool thumbnailMode = mode == SequenceThumbnail || mode == MovieThumbnail;
    return runProgram(program(thumbnailMode ? "ffmpeg" : "ffprobe"), arguments, cancel);
}

void OpenMediaThread::run() {
    // Declared first so that it is destroyed last, after everything else in the run.
    const KivThreadRunEnd runEnd(this);
    QString output, video;
    {
        QMutexLocker hold(&lock_);
        // Later starts only delete.
        output.swap(outputFolder_);
        video.swap(videoFolder_);
    }
    // The scans come before the deletions, so a removal confirmed during a scan waits until the
    // scan is over. A stopped scan returns early and the deletions below still run.
    scanSequences(output);
    scanSequences(video);
    scanMovies(output);
    scanMovies(video);

    // The list is taken once; a deletion queued after this point waits for the next start. The
    // report runs on the worker, and its signal reaches the window through the GUI thread's event
    // queue.
    runDeletions(takeDeletions(), [this](const QString &name, uint found, uint removed) {
        emit OpenMediaRemovedSignal(name, found, removed);
    });
}

void OpenMediaThread::scanSequences(const QString &folder) {
    // Later starts arrive here with empty folders, and so do nothing but the deletions.
    if (folder.isEmpty()) return;
    QString previews;
    {
        // The text is copied and the lock released before the probes begin; held through them, it
        // would block the GUI thread in addDeletion for as long as they take.
        QMutexLocker hold(&lock_);
        previews = previewsFolder_;
    }
    // Loaded once, so the null test and the call see the same pointer even if the hook is changed
    // in between.
    if (OpenMediaScanHook hook = scanHook.load()) hook(folder);
    ImageSequenceScanner scanner(folder.toStdString(), false);
    for (const ImageSequence *record : scanner.sequences()) {
        // Checked between items only. An item already begun is still emitted, with empty texts for
        // the probes that were cut short.
        if (stopping_) return;
        const QString prefix = QString::fromStdString(record->prefix);
        const QString suffix = QString::fromStdString(record->suffix);
        // For the prefix "shot.", four digits and the suffix ".png" this gives "shot.%04d.png",
        // the pattern the player expands into the frames.
        const QString pattern = folder + QLatin1Char('/') + prefix + QStringLiteral("%0") +
                                QString::number(record->digitCount) + QLatin1Char('d') + suffix;
        // Built from the start number as text, so its leading zeros survive: "shot." with "0001"
        // and ".png" names "shot.0001.png". The thumbnail and the resolution are both read from
        // this one frame.
        const QString firstFrame = QDir::toNativeSeparators(
            folder + QLatin1Char('/') + prefix + QString::fromStdString(record->startText) + suffix);
        const QString thumbnail =
            QDir::toNativeSeparators(previews + QLatin1Char('/') +
                                     QString::fromStdString(record->displayName) + QStringLiteral(".jpg"));
        // A thumbnail already on disk is reused, so opening the same media again skips this ffmpeg
        // run.
        if (!fileExists(thumbnail)) probeMedia(SequenceThumbnail, firstFrame, thumbnail, &stopping_);
        // Duration, codec, frame rate and bit rate are left out, as the frames are separate image
        // files. The frame count goes in as a double, which holds whole numbers exactly up to
        // 2^53.
        QJsonObject item{
            {key(kName), QString::fromStdString(record->name)},
            {key(kType), int(Sequence)},
            {key(kResolution), probeMedia(SequenceResolution, firstFrame, QString(), &stopping_)},
            {key(kNumFrames), double(record->frameCount)},
            {key(kSeqStartNo), QString::fromStdString(record->startText)},
            {key(kThumbNailImage), thumbnail},
            {key(kPath), pattern},
            {key(kSequenceFolder), QString::fromStdString(scanner.sequenceFolder(record->name))},
        };
        // The window needs this list to delete exactly the frames its row stands for;
        // OpenMediaSlot takes it out of the item again before it builds the row.
        QJsonArray frames;
        for (const auto &frame : record->frames)
            frames.append(QString::fromStdString(frame.second));
        item.insert(QLatin1String(kFrames), frames);
        emit OpenMediaSignal(item);
    }
}

void OpenMediaThread::scanMovies(const QString &folder) {
    if (folder.isEmpty()) return;
    QString previews;
    {
        QMutexLocker hold(&lock_);
        previews = previewsFolder_;
    }
    std::vector<std::string> names;
    kivFolderListFiles(folder.toStdString(), names, false);
    for (const std::string &text : names) {
        const QString name = QString::fromStdString(text);
        if (!name.contains(QStringLiteral(".mp4")) && !name.contains(QStringLiteral(".mkv")) &&
            !name.contains(QStringLiteral(".mov")))
            continue;
        if (stopping_) return;
        const QString path = folder + QLatin1Char('/') + name;
        // The thumbnail keeps the movie's full name, so "a.mp4" and "a.mov" get "a.mp4.jpg" and
        // "a.mov.jpg" instead of sharing one file.
        const QString thumbnail =
            QDir::toNativeSeparators(previews + QLatin1Char('/') + name + QStringLiteral(".jpg"));
        if (!fileExists(thumbnail)) probeMedia(MovieThumbnail, path, thumbnail, &stopping_);
        // Six ffprobe runs, and one of ffmpeg when the thumbnail is missing, one after another: at
        // 30 s each, a movie can take up to 210 s. A property that cannot be read stays empty, or
        // 0 for the frame count, and the item is still emitted.
        QJsonObject item{
            {key(kName), name},
            {key(kType), int(Movie)},
            {key(kResolution), probeMedia(MovieResolution, path, QString(), &stopping_)},
            {key(kNumFrames), probeMedia(MovieFrameCount, path, QString(), &stopping_).toInt()},
            {key(kDuration), probeMedia(MovieDuration, path, QString(), &stopping_)},
            {key(kCodec), probeMedia(MovieCodec, path, QString(), &stopping_)},
            {key(kFrameRate), probeMedia(MovieFrameRate, path, QString(), &stopping_)},
            {key(kBitRate), probeMedia(MovieBitRate, path, QString(), &stopping_)},
            {key(kThumbNailImage), thumbnail},
            {key(kPath), path},
        };
        emit OpenMediaSignal(item);
    }
}

// ---- Window ------------------------------------------------------------------

DialogOpenMedia::DialogOpenMedia(const QString &outputFolder, const QString &videoFolder,
                                 const QString &previewsFolder, QWidget *parent, const QString &jobId)
    : QDialog(parent), previewsFolder_(previewsFolder), containerMap_(new KivraneContainerMap) {
    setObjectName(QStringLiteral("DialogOpenMedia"));
    resize(654, 425);
    setSizeGripEnabled(true);
    setModal(true);
    auto *vertical = new QVBoxLayout(this);
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    tableView_ = new QTableView(this);
    tableView_->setObjectName(QStringLiteral("tableView"));
    vertical->addWidget(tableView_);
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("pushButton_2"));
    buttons->addWidget(cancel);
    vertical->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    setWindowFlags(windowFlags() | Qt::Tool);
    setStyleSheet(QStringLiteral("QLabel {background-color: rgb(47,47,47);}"));
    setWindowTitle(tr("Job Media: %1\n").arg(jobId));

    // One sample item, with an empty text for each text field and 0 for the two numbers, from
    // which the map learns the fields. The frame list is not among them because it never becomes
    // part of a row.
    QJsonObject schema;
    for (const char *name : {kName, kResolution, kDuration, kCodec, kFrameRate, kBitRate, kSeqStartNo,
                             kThumbNailImage, kPath, kSequenceFolder})
        schema.insert(key(name), QString());
    schema.insert(key(kType), 0);
    schema.insert(key(kNumFrames), 0);
    const QByteArray schemaText = QJsonDocument(QJsonArray{schema}).toJson(QJsonDocument::Compact);
    model_ = new CTableViewModel(this);
    // The list is built only for what the map learns from it and is destroyed at once. This must
    // come before the field ids and labels below are used. If it fails, the table gets no columns,
    // menu or double click.
    if (KIV_LIST *schemaRows = containerMap_->listFromJsonArray(schemaText.toStdString())) {
        kivContainerListDestroy(schemaRows, __FILE__, __LINE__);
        const std::pair<const char *, const char *> labels[] = {
            {kName, "Filename"},         {kType, "Media Type"},   {kResolution, "Resolution"},
            {kNumFrames, "Frame Count"}, {kDuration, "Duration"}, {kCodec, "Codec"},
            {kFrameRate, "Frame Rate"},  {kBitRate, "BitRate"}};
        for (const auto &label : labels)
            containerMap_->setFieldLabel(label.first, label.second);
        // The start number, thumbnail path, media path and sequence folder get no column: rows
        // carry them without showing them.
        const std::pair<const char *, uint32_t> columns[] = {
            {kName, 0x1},     {kType, 0x12}, {kResolution, 0x2}, {kNumFrames, 0x102},
            {kDuration, 0x2}, {kCodec, 0x2}, {kFrameRate, 0x2},  {kBitRate, 0x2}};
        for (const auto &column : columns)
            model_->addColumn(containerMap_->fieldId(column.first),
                              QString::fromStdString(containerMap_->fieldLabel(column.first)), QString(),
                              column.second);
        // Each row shows its thumbnail at the 128-pixel width it is made at.
        tableView_->setIconSize(kThumbnailSize);
        // 74 pixels: the 72 of a 16:9 thumbnail and 2 to spare.
        model_->setRowHeight(kThumbnailSize.height() + 2);
        model_->setupView(containerMap_->fieldId(kName), tableView_, mediaDisplayCallback,
                          containerMap_.get());
        model_->addMenuItem(kMenuOpen, QStringLiteral("Open ..."), TABLE_MENU_ACTION);
        model_->addMenuSeparator();
        model_->addMenuItem(kMenuRemove, QStringLiteral("Remove ..."), TABLE_MENU_ACTION);
        model_->addMenuSeparator();
        // MenuEnable answers through a pointer to the sender's bool, so it has to run inside the
        // emit; a direct connection, as between objects of the same thread, does that, and a
        // queued one would answer too late.
        connect(model_, &CTableViewModel::MenuEnable, this, &DialogOpenMedia::MenuEnable);
        connect(model_, &CTableViewModel::MenuEvent, this, &DialogOpenMedia::MenuEvent);
        connect(tableView_, &QTableView::doubleClicked, this, &DialogOpenMedia::doubleClicked);
    }

    // Created without a parent: as a child it would be destroyed with the window, possibly while
    // its thread still runs.
    worker_ = new OpenMediaThread;
    // Connected before the start, so that no item is lost. The worker emits from its own thread,
    // and Qt queues the calls so that the slots run on the GUI thread.
    connect(worker_, &OpenMediaThread::OpenMediaSignal, this, &DialogOpenMedia::OpenMediaSlot);
    connect(worker_, &OpenMediaThread::OpenMediaRemovedSignal, this, &DialogOpenMedia::OpenMediaRemovedSlot);
    // A removal confirmed while the worker was past its deletions is done by a new start.
    connect(worker_, &QThread::finished, this, &DialogOpenMedia::startPendingDeletions);
    // Must come before the start, because the run takes the folders out as its first step.
    worker_->setFolders(outputFolder, videoFolder, previewsFolder);
    worker_->start(QThread::InheritPriority);

    translateDialog(this);
    restoreWindowGeometry(QStringLiteral("DialogOpenMedia"), this);
}

DialogOpenMedia::~DialogOpenMedia() {
    // Comes first, so that items and reports no longer reach the closing window and the finished
    // signal cannot start the worker again.
    disconnect(worker_, nullptr, this, nullptr);
    worker_->stopProbes(); // a program that hangs must not hold the window's close
    // Deletions confirmed and not yet taken by a run still happen, on a
    // worker of their own that holds them: a folder listing cannot be
    // interrupted, and the window does not wait for one.
    const QList<MediaDeletion> deletions = worker_->takeDeletions();
    if (!deletions.isEmpty()) {
        // The lambda holds its own copy of the list and nothing of the window, which will be gone
        // before it ends. The report is null because there is no window left to tell.
        QThread *deleter =
            QThread::create([deletions] { OpenMediaThread::runDeletions(deletions, nullptr); });
        deleter->setObjectName(QStringLiteral("OpenMediaDeleter"));
        connect(deleter, &QThread::finished, deleter, &QObject::deleteLater);
        deleter->start();
    }
    // A worker still scanning deletes itself once done.
    connect(worker_, &QThread::finished, worker_, &QObject::deleteLater);
    // Tested after connecting, so a worker that ends in between is still freed: if seen as ended
    // it is deleted here, and a deleteLater already posted for it is dropped with the object. The
    // wait is needed because destroying a QThread whose thread has not fully ended aborts the
    // program.
    if (worker_->isFinished() || !worker_->isRunning()) {
        worker_->wait();
        delete worker_;
    }
    worker_ = nullptr;
    saveWindowGeometry(QStringLiteral("DialogOpenMedia"), this);
    // Deleted by hand so that it goes before the container map, which its display callback holds
    // as a plain pointer.
    delete model_;
    model_ = nullptr;
}

QStringList DialogOpenMedia::playerSize(const QString &resolution) {
    QStringList size{QStringLiteral("-x"), QStringLiteral("1280"), QStringLiteral("-y"),
                     QStringLiteral("720")};
    // Empty parts are dropped, so "1920x" yields one part and an empty text none; both keep the
    // default size.
    const QStringList parts = resolution.split(QLatin1Char('x'), Qt::SkipEmptyParts);
    if (parts.size() != 2) return size;
    const double width = parts[0].toDouble(), height = parts[1].toDouble();
    // No aspect from a zero or unreadable part: the default size stays.
    if (!(width > 0) || !(height > 0)) return size;
    // Index 3 is the value after "-y". For "2048x858" the aspect is about 2.387, and 1280 divided
    // by it is 536.25, cut to 536.
    size[3] = QString::number(uint32_t(1280.0 / (width / height)));
    return size;
}

// Only a sequence gets a start number. ffmpeg's image reader by itself looks for a first frame
// numbered 0 to 4, so one beginning at 1001 would not open without it. The options stand before
// the path, which comes last.
QStringList DialogOpenMedia::playerArguments(const QJsonObject &item) {
    QStringList arguments;
    if (item.value(key(kType)).toInt() == OpenMediaThread::Sequence)
        arguments << QStringLiteral("-start_number") << item.value(key(kSeqStartNo)).toString();
    arguments << QStringLiteral("-hide_banner") << QStringLiteral("-apply_trc")
              << QStringLiteral("iec61966_2_1") << playerSize(item.value(key(kResolution)).toString())
              << QStringLiteral("-alwaysontop") << QStringLiteral("-loop") << QStringLiteral("0")
              << QStringLiteral("-loglevel") << QStringLiteral("panic") << QStringLiteral("-window_title")
              << item.value(key(kName)).toString()
              << QDir::toNativeSeparators(item.value(key(kPath)).toString());
    return arguments;
}

// Goes through the row's JSON text, so the result is a copy that stays valid after the row is
// removed.
QJsonObject DialogOpenMedia::rowItem(KIV_CONTAINER *row) const {
    if (!row) return QJsonObject();
    return QJsonDocument::fromJson(QByteArray::fromStdString(containerMap_->toJson(row, false))).object();
}

void DialogOpenMedia::OpenMediaSlot(QJsonObject item) {
    // Taken out before the item is turned into text, since the row is built from exactly what is
    // left.
    const QJsonArray frames = item.take(QLatin1String(kFrames)).toArray();
    const QByteArray text = QJsonDocument(item).toJson(QJsonDocument::Indented);
    KIV_CONTAINER *row = containerMap_->fromJson(text.toStdString());
    // Without a row no frame list is stored either, so the two stay in step.
    if (!row) return;
    if (item.value(key(kType)).toInt() == OpenMediaThread::Sequence) {
        QStringList paths;
        for (const QJsonValue &frame : frames)
            paths << frame.toString();
        sequenceFrames_.insert(item.value(key(kName)).toString(), paths);
    }
    model_->AddContainer(row);
    model_->Refresh();
}

void DialogOpenMedia::OpenMediaRemovedSlot(QString name, uint found, uint removed) {
    // Quiet once at least one file was deleted, so found 5 and removed 3 shows nothing. By the
    // time this runs, the row has already left the table.
    if (removed != 0) return;
    DialogMessageBox::openAlert(
        found == 0 ? QStringLiteral("'%1' was not removed: its files are gone.").arg(name)
                   : QStringLiteral("'%1' was not removed: its files could not be deleted.").arg(name),
        QString(), this);
}

void DialogOpenMedia::doubleClicked(const QModelIndex &) {
    // Only a single selected row plays.
    if (model_->selectedRows().size() != 1) return;
    const QJsonObject item = rowItem(model_->selectedContainer());
    if (item.isEmpty()) return;
    const QString player = program("ffplay");
    const QStringList arguments = playerArguments(item);
    // The player is a process of its own and keeps running after the window closes. A failed start
    // is only logged.
    if (!QProcess::startDetached(player, arguments))
        qDebug().noquote() << "Cannot start the player:" << player << arguments.join(QLatin1Char(' '));
}

void DialogOpenMedia::MenuEnable(int eventId, bool *isEnabled, bool *) {
    if (!isEnabled) return;
    *isEnabled = false;
    // Counts the selected indexes that have a row behind them, each true comparison adding 1, so
    // an index without one cannot enable an action.
    int rows = 0;
    for (const QModelIndex &index : model_->selectedRows())
        rows += model_->containerAt(index) != nullptr;
    if (eventId == kMenuOpen) *isEnabled = rows == 1;
    if (eventId == kMenuRemove) *isEnabled = rows >= 1;
}

void DialogOpenMedia::MenuEvent(int eventId) {
    if (eventId == kMenuOpen) doubleClicked(QModelIndex());
    if (eventId == kMenuRemove) removeSelectedMedia();
}

void DialogOpenMedia::removeSelectedMedia() {
    // The selection is read when the answer arrives, not when the question is asked, so what is
    // selected at that moment is removed.
    DialogMessageBox::openQuestion(QStringLiteral("Remove selected media clips"), QString(), this,
                                   [this](bool yes) {
                                       if (yes) removeSelectedMediaNow();
                                   });
}

void DialogOpenMedia::removeSelectedMediaNow() {
    // Rows are collected first and removed in a second loop, because removing one while walking
    // the selection would shift the indexes still to come.
    QList<KIV_CONTAINER *> rows;
    for (const QModelIndex &index : model_->selectedRows()) {
        KIV_CONTAINER *row = model_->containerAt(index);
        if (!row) continue;
        // Read while the row still exists. Taking the frame list also drops the window's entry for
        // it; a sequence without an entry queues an empty list, which is reported back as nothing
        // found.
        const QJsonObject item = rowItem(row);
        const QString name = item.value(key(kName)).toString();
        // A sequence goes by the frames its row showed, never by a name a new scan may give other frames.
        if (item.value(key(kType)).toInt() == OpenMediaThread::Sequence)
            worker_->addDeletion({name, sequenceFrames_.take(name)});
        else
            worker_->addDeletion({name, QStringList{item.value(key(kPath)).toString()}});
        rows.append(row);
    }
    for (KIV_CONTAINER *row : rows)
        model_->RemoveContainer(row);
    // Does nothing while the worker is running. If that run has not yet taken its deletions it
    // picks these up; otherwise its finished signal leads to startPendingDeletions.
    worker_->start(QThread::InheritPriority);
}

void DialogOpenMedia::startPendingDeletions() {
    // Starting only when something is pending keeps this from looping, since each run ends with
    // the same finished signal.
    if (worker_->deletionsPending()) worker_->start(QThread::InheritPriority);
}
