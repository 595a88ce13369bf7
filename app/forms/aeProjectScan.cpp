// The After Effects project scan (see aeProjectScan.h). Everything here runs
// on the scan thread over its own copies of the inputs; the only writes are
// the footage sync list and the .aepx, each through a temporary file and a
// rename, and the removal of the plug-in's asset list by the side-file rule.
#include "forms/aeProjectScan.h"
#include "forms/aeAssetLine.h"

#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFileInfo>
#include <QSet>
#include <QVector>
#include <QtDebug>

#include <sys/stat.h>

#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneFileList.h"
#include "KivraneRegistry.h"
#include "KivraneUtils.h"
#include "KorvalinContainers.h"
#include "submit/appJobRecord.h"
#include "submit/appJobValidation.h"
#include "vantorelUtils.h"

namespace {

int lastSeparator(const QString &path) {
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
}

QString withoutTrailingSeparators(QString path) {
    path = path.trimmed();
    while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        path.chop(1);
    return path;
}

int walkEntry(KIV_FILE_NODE *node, void *user) {
    auto *entries = static_cast<QVector<QPair<QString, int64_t>> *>(user);
    if (node->kind == 0 && node->relativePath) {
        const QString name = QString::fromUtf8(node->name);
        // A link is measured through, as a plain status call would.
        entries->append({name, node->link ? kivFileGetSize(node->path) : node->size});
    }
    return 1;
}

// True when the path can stand as the first field of a sync-list line.
bool listSafe(const QString &path) {
    return !path.contains(QLatin1Char('\n')) && !path.contains(QLatin1Char('\r')) &&
           !path.contains(QLatin1Char(','));
}

// Writes the bytes over the file through a temporary file and a rename,
// keeping the file's permission bits; false leaves the file as it was.
bool replaceFile(const QString &path, const QByteArray &bytes) {
    const QByteArray target = path.toUtf8();
    struct stat status = {};
    const int permission = ::stat(target.constData(), &status) == 0 ? int(status.st_mode & 0777) : 0644;
    return kivFileReplace(target.constData(), bytes.constData(), uint64_t(bytes.size()), permission) == 1;
}

// The footage references of the .aepx by their "fullpath": each path is found
// once through the index, never by walking the document per file.
class ReferenceIndex {
  public:
    explicit ReferenceIndex(QDomDocument &document) {
        const QDomNodeList nodes = document.elementsByTagName(QStringLiteral("fileReference"));
        for (int i = 0; i < nodes.size(); ++i) {
            QDomElement element = nodes.at(i).toElement();
            paths_[element.attribute(QStringLiteral("fullpath"))].append(element);
        }
    }
    // Points every reference to `from` at `to`; a path is rewritten once.
    void rewrite(const QString &from, const QString &to) {
        auto found = paths_.find(from);
        if (found == paths_.end()) return;
        for (QDomElement &element : *found)
            element.setAttribute(QStringLiteral("fullpath"), QDir::toNativeSeparators(to));
        paths_.erase(found);
    }

  private:
    QHash<QString, QVector<QDomElement>> paths_;
};

} // namespace

uint32_t aeMaxSequenceFrames() {
    const int32_t value = kivRegistryGetValue(programRegistryKey(), "aeMaxSequenceFrames");
    return value > 0 ? uint32_t(value) : kAeMaxSequenceFrames;
}

const QHash<QString, int64_t> &AeFolderListings::listing(const QString &folder) {
    auto found = folders_.find(folder);
    if (found != folders_.end()) return *found;
    QVector<QPair<QString, int64_t>> entries;
    kivFileTreeWalk(folder.toUtf8().constData(), walkEntry, &entries, 0);
    QHash<QString, int64_t> &names = folders_[folder];
    for (const auto &entry : entries)
        names.insert(entry.first, entry.second);
    return names;
}

int64_t AeFolderListings::size(const QString &path) {
    const int separator = lastSeparator(path);
    const QString name = path.mid(separator + 1);
    // The listing leaves dot names out; those, and relative names, are asked directly.
    if (separator <= 0 || name.startsWith(QLatin1Char('.')) || name.isEmpty())
        return kivFileGetSize(path.toUtf8().constData());
    const QHash<QString, int64_t> &names = listing(path.left(separator));
    return names.value(name, -1);
}

QStringList AeFolderListings::files(const QString &folder) {
    QVector<QPair<QString, int64_t>> entries;
    kivFileTreeWalk(folder.toUtf8().constData(), walkEntry, &entries, 0);
    QHash<QString, int64_t> &names = folders_[folder];
    QStringList paths;
    for (const auto &entry : entries) {
        names.insert(entry.first, entry.second);
        paths << folder + QLatin1Char('/') + entry.first;
    }
    return paths;
}

void aeAssetLineFiles(const QString &line, uint32_t maxFrames, AeFolderListings *listings,
                      QStringList *files) {
    const AeAssetLine read = aeAssetLineRead(line.toStdString(), maxFrames);
    const QString path = QString::fromStdString(read.path);
    switch (read.kind) {
    case AeAssetLine::kNothing:
        return;
    case AeAssetLine::kFile:
        files->append(path);
        return;
    case AeAssetLine::kExistingFile:
        if (listings->size(path) >= 0) files->append(path);
        return;
    case AeAssetLine::kFolder: {
        const QString folder = QString::fromStdString(read.folder);
        const QFileInfo info(folder);
        if (!info.exists())
            files->append(path);
        else if (info.isDir())
            files->append(listings->files(folder));
        return;
    }
    case AeAssetLine::kFrames: {
        const uint64_t count = aeAssetLineFrameCount(read);
        for (uint64_t i = 0; i < count; ++i) {
            const QString frame = QString::fromStdString(aeAssetLineFramePath(read, i));
            if (listings->size(frame) >= 0) files->append(frame);
        }
        return;
    }
    }
}

QString aeRemoteFolder(const QString &projectFolder, const QString &file) {
    QString below;
    if (!pathBelowFolder(projectFolder, file, &below)) return QStringLiteral("/(ext)");
    const int last = below.lastIndexOf(QLatin1Char('/'));
    return last < 0 ? QStringLiteral("/") : QLatin1Char('/') + below.left(last);
}

AeScanResult aeProjectScan(const AeScanInputs &inputs,
                           const std::function<void(KIV_CONTAINER *, uint32_t, uint32_t)> &row,
                           const std::function<bool()> &stop) {
    AeScanResult result;
    QByteArray projectBytes;
    if (!readSideFile(inputs.aepxPath, &projectBytes)) return result;
    result.started = true;

    QDomDocument document;
    QString error;
    int errorLine = 0, errorColumn = 0;
    const bool parsed = document.setContent(projectBytes, &error, &errorLine, &errorColumn);
    projectBytes.clear();
    if (!parsed) qDebug() << "Error:" << error << "in line " << errorLine << "column " << errorColumn;
    ReferenceIndex references(document);

    QByteArray assetList;
    if (readSideFile(inputs.assetFilePath, &assetList)) {
        removeSideFile(inputs.assetFilePath);
        result.assetListRead = true;

        AeFolderListings listings;
        QStringList files;
        for (const QString &line : QString::fromUtf8(assetList)
                                       .replace(QLatin1Char('\r'), QLatin1Char('\n'))
                                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            aeAssetLineFiles(line, inputs.maxSequenceFrames, &listings, &files);
        assetList.clear();
        // A file named twice is one footage row and one sync-list line: the first.
        QSet<QString> seen;
        QStringList unique;
        unique.reserve(files.size());
        for (const QString &file : files)
            if (!seen.contains(file)) {
                seen.insert(file);
                unique << file;
            }
        files.swap(unique);

        const QString projectCopyFolder = QDir::toNativeSeparators(QFileInfo(inputs.aepxPath).absolutePath());
        const QString projectFolder = withoutTrailingSeparators(inputs.projectFolder);
        QByteArray sync = (QDir::toNativeSeparators(inputs.aepxPath) + QStringLiteral(",/\n")).toUtf8();
        const uint32_t total = uint32_t(files.size());
        uint32_t missing = 0;
        uint64_t bytes = 0;
        for (uint32_t i = 0; i < total; ++i) {
            if (stop && stop()) return result;
            const QString &file = files.at(int(i));
            KIV_CONTAINER *footage = krvContainerCloudRequest();
            if (!footage) continue;
            // The sync-list reader splits lines at line breaks and fields at
            // commas: such a name would add an entry the user never chose.
            int64_t size = listSafe(file) ? listings.size(file) : -1;
            if (size < 0) {
                ++missing;
                size = 0;
            }
            kivContainerSet(footage, kFootageRow, i + 1);
            kivContainerSetString(footage, kFootagePath, file.toUtf8().constData());
            kivContainerSetUint64(footage, kFootageSize, uint64_t(size));
            if (size != 0) {
                const QString remote = aeRemoteFolder(projectFolder, file);
                const int separator = lastSeparator(file);
                const QString fileName = file.mid(separator + 1), fileFolder = file.left(separator);
                const QString target =
                    remote == QLatin1String("/") ? projectCopyFolder : projectCopyFolder + remote;
                references.rewrite(file, target + QLatin1Char('/') + fileName);
                references.rewrite(fileFolder, target);
                kivContainerSetString(footage, kFootageRemote, remote.toUtf8().constData());
                sync += (file + QLatin1Char(',') + remote + QLatin1Char('\n')).toUtf8();
            }
            bytes += uint64_t(size);
            if (row)
                row(footage, i, total);
            else
                kivContainerFree(footage, __FILE__, __LINE__);
        }
        result.files = total;
        result.syncListWritten = replaceFile(inputs.syncListPath, sync);
        if (result.syncListWritten) {
            result.missing = missing;
            result.totalBytes = bytes;
        }
    }

    // An .aepx that did not parse is left as it was: its empty document would
    // destroy the project.
    if (parsed && !(stop && stop()))
        result.aepxWritten = replaceFile(inputs.aepxPath, document.toByteArray(1));
    return result;
}

AssetParseThread::AssetParseThread(QObject *parent) : QThread(parent) {
    setObjectName(QStringLiteral("AssetParseThread"));
}

AssetParseThread::~AssetParseThread() {
    requestInterruption();
    wait();
}

void AssetParseThread::begin(const AeScanInputs &inputs) {
    if (begun_) return;
    begun_ = true;
    inputs_ = inputs;
    start();
}

void AssetParseThread::run() {
    const AeScanResult result = aeProjectScan(
        inputs_,
        [this](KIV_CONTAINER *row, uint32_t cur, uint32_t total) { emit AssetParseSignal(row, cur, total); },
        [this] { return isInterruptionRequested(); });
    if (isInterruptionRequested()) return;
    // The form waits for this signal to enable its buttons: it comes also
    // when the scan could not read its inputs, saying which.
    QString failure;
    if (!result.started)
        failure = QStringLiteral("The project file '%1' could not be read.").arg(inputs_.aepxPath);
    else if (!result.assetListRead)
        failure = QStringLiteral("The asset list '%1' could not be read.").arg(inputs_.assetFilePath);
    emit AssetParseSignal(nullptr, result.files, result.files);
    emit AssetParseDoneSignal(inputs_.syncListPath, result.missing, result.totalBytes, failure);
}
