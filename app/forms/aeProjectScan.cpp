// The After Effects project scan (see aeProjectScan.h). Everything here runs
// on the scan thread over its own copies of the inputs; the only writes are
// the footage sync list and the .aepx, each through a temporary file and a
// rename, and the removal of the plug-in's asset list by the side-file rule.
#include "forms/aeProjectScan.h"
#include "forms/aeAssetLine.h"
#include "forms/aeProjectXml.h"

#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFileInfo>
#include <QSet>
#include <QVector>
#include <QtDebug>

#include <dirent.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneFileList.h"
#include "KivraneRegistry.h"
#include "KivraneUtils.h"
#include "KorvalinContainers.h"
#include "submit/appJobRecord.h"
#include "submit/appJobValidation.h"
#include "session/appRegistry.h"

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

// The files directly in the folder with their sizes, in listing order: what
// the file tree walk gives one level deep (dot names and folders left out, a
// link measured through, -1 for a broken one), without building its nodes.
void listFolder(const QString &folder, QVector<QPair<QString, int64_t>> *entries) {
    const QByteArray path = folder.toUtf8();
    DIR *dir = opendir(path.constData());
    if (!dir) return;
    const int fd = dirfd(dir);
    QByteArray linkPath;
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.') continue;
        struct stat status;
        if (fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(status.st_mode)) continue;
        int64_t size = status.st_size;
        if (S_ISLNK(status.st_mode)) {
            linkPath = path + '/' + name;
            size = kivFileGetSize(linkPath.constData());
        }
        entries->append({QString::fromUtf8(name), size});
    }
    closedir(dir);
}

// True when the path can stand as the first field of a sync-list line.
bool listSafe(const QString &path) {
    return !path.contains(QLatin1Char('\n')) && !path.contains(QLatin1Char('\r')) &&
           !path.contains(QLatin1Char(','));
}

// The permission bits a replaced file keeps.
int permissionOf(const QByteArray &path) {
    struct stat status = {};
    return ::stat(path.constData(), &status) == 0 ? int(status.st_mode & 0777) : 0644;
}

// Writes the bytes over the file through a temporary file and a rename,
// keeping the file's permission bits; false leaves the file as it was.
bool replaceFile(const QString &path, const QByteArray &bytes) {
    const QByteArray target = path.toUtf8();
    return kivFileReplace(target.constData(), bytes.constData(), uint64_t(bytes.size()),
                          permissionOf(target)) == 1;
}

// replaceFile() for a project read by the stream reader: its pieces go to
// the temporary file through a buffer, without the whole in memory twice.
bool replaceFile(const QString &path, const AeProjectStream &stream,
                 const std::function<QString(const QString &)> &target) {
    const QByteArray name = path.toUtf8();
    KIV_FILE_REPLACE *replace = kivFileReplaceOpen(name.constData(), permissionOf(name));
    if (!replace) return false;
    constexpr size_t kBuffer = 1 << 20;
    std::string buffer;
    buffer.reserve(kBuffer);
    const auto flush = [&] {
        const bool written = kivFileReplaceWrite(replace, buffer.data(), buffer.size()) == 1;
        buffer.clear();
        return written;
    };
    const bool written = stream.write(target, [&](const char *data, size_t size) {
        if (buffer.size() + size <= kBuffer) {
            buffer.append(data, size);
            return true;
        }
        // A large piece goes out as it lies.
        return flush() && kivFileReplaceWrite(replace, data, size) == 1;
    });
    if (!written || !flush()) {
        kivFileReplaceCancel(replace);
        return false;
    }
    return kivFileReplaceCommit(replace) == 1;
}

// The footage references of the .aepx with their "fullpath", gathered on the
// parse thread, and the new path of each, noted while the footage is found;
// apply() rewrites them in one pass once both are done. A path keeps the
// first target noted for it.
class ReferenceRewrites {
  public:
    // On the parse thread, once the document parsed.
    void gather(const QDomDocument &document) {
        const QString fullPath = QStringLiteral("fullpath");
        const QDomNodeList nodes = document.elementsByTagName(QStringLiteral("fileReference"));
        references_.reserve(nodes.size());
        for (int i = 0, count = nodes.size(); i < count; ++i) {
            const QDomElement element = nodes.at(i).toElement();
            references_.append({element, element.attribute(fullPath)});
        }
    }
    // `from` moves to `folder`, followed by '/' and the part of `from` from
    // `nameAt` on unless that is negative. The folder is shared by the files
    // noted with it; a path is made only when a reference asks for it.
    void note(const QString &from, const QString &folder, int nameAt) {
        if (!targets_.contains(from)) targets_.insert(from, {folder, nameAt});
    }
    // The new "fullpath" of a reference; null when it keeps its own.
    QString target(const QString &path) const {
        const auto found = targets_.constFind(path);
        if (found == targets_.constEnd()) return QString();
        if (found->nameAt < 0) return QDir::toNativeSeparators(found->folder);
        const QStringRef name = path.midRef(found->nameAt);
        QString to;
        to.reserve(found->folder.size() + 1 + name.size());
        to += found->folder;
        to += QLatin1Char('/');
        to += name;
        return QDir::toNativeSeparators(to);
    }
    // The document changes only here, after gather(): its node list would
    // search the document again after each change.
    void apply() {
        if (targets_.isEmpty()) return;
        const QString fullPath = QStringLiteral("fullpath");
        for (auto &reference : references_) {
            const QString path = target(reference.second);
            if (!path.isNull()) reference.first.setAttribute(fullPath, path);
        }
    }

  private:
    struct Target {
        QString folder;
        int nameAt;
    };
    QVector<QPair<QDomElement, QString>> references_; // filled by the parse thread before it is joined
    QHash<QString, Target> targets_;
};

// The remote folder of the files of one folder, worked out once for the
// folder: below the project folder or not, and where, follows from the path
// up to the file name, unless the name is "." or ".." or the project
// folder's own name (the path may then be the project folder itself).
class RemoteFolders {
  public:
    explicit RemoteFolders(const QString &projectFolder)
        : projectFolder_(projectFolder),
          projectName_(QDir::cleanPath(projectFolder).section(QLatin1Char('/'), -1)) {}

    // `separator` is the index of the file name's separator.
    const QByteArray &remote(const QString &file, int separator) {
        const QStringView folder(file.constData(), separator + 1);
        const QStringView name(file.constData() + separator + 1, file.size() - separator - 1);
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
            name == projectName_) {
            single_ = aeRemoteFolder(projectFolder_, file).toUtf8();
            return single_;
        }
        if (!known_ || folder != QStringView(folder_)) {
            folder_ = folder.toString();
            remote_ = aeRemoteFolder(projectFolder_, file).toUtf8();
            known_ = true;
        }
        return remote_;
    }

  private:
    const QString projectFolder_;
    const QString projectName_;
    bool known_ = false;
    QString folder_; // with its trailing separator
    QByteArray remote_, single_;
};

} // namespace

uint32_t aeMaxSequenceFrames() {
    const int32_t value = kivRegistryGetValue(programRegistryKey(), "aeMaxSequenceFrames");
    return value > 0 ? uint32_t(value) : kAeMaxSequenceFrames;
}

const QHash<QString, int64_t> &AeFolderListings::listing(QStringView folder) {
    // Frames come folder after folder: the last folder answers without a lookup.
    if (last_ && folder == QStringView(lastFolder_)) return *last_;
    lastFolder_ = folder.toString();
    auto found = folders_.find(lastFolder_);
    if (found == folders_.end()) {
        QVector<QPair<QString, int64_t>> entries;
        listFolder(lastFolder_, &entries);
        found = folders_.insert(lastFolder_, QHash<QString, int64_t>());
        found->reserve(entries.size());
        for (const auto &entry : entries)
            found->insert(entry.first, entry.second);
    }
    last_ = &*found;
    return *last_;
}

int64_t AeFolderListings::size(const QString &path) {
    const int separator = lastSeparator(path);
    const int nameSize = path.size() - separator - 1;
    // The listing leaves dot names out; those, and relative names, are asked directly.
    if (separator <= 0 || nameSize == 0 || path.at(separator + 1) == QLatin1Char('.'))
        return kivFileGetSize(path.toUtf8().constData());
    const QHash<QString, int64_t> &names = listing(QStringView(path.constData(), separator));
    // The name is looked up in place, without a copy.
    return names.value(QString::fromRawData(path.constData() + separator + 1, nameSize), -1);
}

QStringList AeFolderListings::files(const QString &folder) {
    QVector<QPair<QString, int64_t>> entries;
    listFolder(folder, &entries);
    // The entries replace the folder's listing: the last-folder shortcut may point at it.
    last_ = nullptr;
    QHash<QString, int64_t> &names = folders_[folder];
    QStringList paths;
    paths.reserve(entries.size());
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
        // The line came from a QString: its parts around the frame run's
        // ASCII digits are whole UTF-8 and decode once for all frames.
        const QString before = QString::fromStdString(read.before),
                      after = QString::fromStdString(read.after);
        // Each frame's path is made at its exact size: a list of 100,000
        // frames is a good part of the scan's memory.
        char digits[24];
        for (uint64_t i = 0; i < count; ++i) {
            const int length =
                snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(read.first + i));
            const int zeros = std::max(0, int(read.width) - length);
            QString frame(before.size() + zeros + length + after.size(), Qt::Uninitialized);
            QChar *to = std::copy(before.constBegin(), before.constEnd(), frame.data());
            to = std::fill_n(to, zeros, QLatin1Char('0'));
            to = std::copy(digits, digits + length, to);
            std::copy(after.constBegin(), after.constEnd(), to);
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

    // The project is read and parsed on its own thread while the footage is
    // found; the references are rewritten once both are done. A project in
    // the plain form the stream reader covers never becomes a document, which
    // would take many times its size; any other is parsed. Nothing changes
    // on disk before the thread tells that the project could be read. Until
    // it is joined the thread alone touches the stream, the document, the
    // parse results and the gathered references.
    std::promise<bool> projectRead;
    std::future<bool> projectReadDone = projectRead.get_future();
    AeProjectStream stream;
    bool streamed = false;
    QDomDocument document;
    bool parsed = false;
    QString error;
    int errorLine = 0, errorColumn = 0;
    ReferenceRewrites rewrites;
    std::thread parser([&] {
        QByteArray projectBytes;
        const bool read = readSideFile(inputs.aepxPath, &projectBytes);
        projectRead.set_value(read);
        if (!read) return;
        streamed = stream.read(projectBytes, 1);
        parsed = streamed || document.setContent(projectBytes, &error, &errorLine, &errorColumn);
        projectBytes.clear();
        if (parsed && !streamed) rewrites.gather(document);
    });
    pthread_setname_np(parser.native_handle(), "AeProjectParse");
    struct Joiner {
        std::thread &thread;
        ~Joiner() {
            if (thread.joinable()) thread.join();
        }
    } joiner{parser};

    // The footage is found before the project is known to be readable: that
    // only reads.
    QByteArray assetList;
    const bool assetListRead = readSideFile(inputs.assetFilePath, &assetList);
    AeFolderListings listings;
    QStringList files;
    if (assetListRead) {
        for (const QString &line : QString::fromUtf8(assetList)
                                       .replace(QLatin1Char('\r'), QLatin1Char('\n'))
                                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            aeAssetLineFiles(line, inputs.maxSequenceFrames, &listings, &files);
        assetList.clear();
    }
    if (!projectReadDone.get()) return result;
    result.started = true;

    if (assetListRead) {
        removeSideFile(inputs.assetFilePath);
        result.assetListRead = true;
        // A file named twice is one footage row and one sync-list line: the first.
        QSet<QString> seen;
        seen.reserve(files.size());
        QStringList unique;
        unique.reserve(files.size());
        for (const QString &file : files)
            if (!seen.contains(file)) {
                seen.insert(file);
                unique << file;
            }
        files.swap(unique);

        const QString projectCopyFolder = QDir::toNativeSeparators(QFileInfo(inputs.aepxPath).absolutePath());
        RemoteFolders remotes(withoutTrailingSeparators(inputs.projectFolder));
        QByteArray sync = (QDir::toNativeSeparators(inputs.aepxPath) + QStringLiteral(",/\n")).toUtf8();
        const uint32_t total = uint32_t(files.size());
        uint32_t missing = 0;
        uint64_t bytes = 0;
        QString lastFolder, target;
        QByteArray targetRemote;
        bool folderNoted = false, targetKnown = false;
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
            const QByteArray path = file.toUtf8();
            kivContainerSet(footage, KRV_FOOTAGE_ROW_NUMBER, i + 1);
            kivContainerSetString(footage, KRV_FOOTAGE_ROW_PATH, path.constData());
            kivContainerSetUint64(footage, KRV_FOOTAGE_ROW_SIZE, uint64_t(size));
            if (size != 0) {
                const int separator = lastSeparator(file);
                const QByteArray &remote = remotes.remote(file, separator);
                // One folder string for all files going to one remote folder.
                if (!targetKnown || remote != targetRemote) {
                    targetRemote = remote;
                    target =
                        remote == "/" ? projectCopyFolder : projectCopyFolder + QString::fromUtf8(remote);
                    targetKnown = true;
                }
                rewrites.note(file, target, separator + 1);
                // The folder's own reference (for a bare name the name itself):
                // noted once for a run of files of one folder.
                if (separator < 0) {
                    rewrites.note(file, target, -1);
                } else if (!folderNoted ||
                           QStringView(file.constData(), separator) != QStringView(lastFolder)) {
                    lastFolder = file.left(separator);
                    folderNoted = true;
                    rewrites.note(lastFolder, target, -1);
                }
                kivContainerSetString(footage, KRV_FOOTAGE_ROW_REMOTE, remote.constData());
                sync += path;
                sync += ',';
                sync += remote;
                sync += '\n';
            }
            bytes += uint64_t(size);
            // Without a receiver the small row dies here, on the scan's own
            // thread, and its memory serves the next one.
            if (row)
                row(footage, i, total);
            else
                kivContainerDestroy(footage, __FILE__, __LINE__);
        }
        result.files = total;
        result.syncListWritten = replaceFile(inputs.syncListPath, sync);
        if (result.syncListWritten) {
            result.missing = missing;
            result.totalBytes = bytes;
        }
    }

    parser.join();
    if (!parsed) qDebug() << "Error:" << error << "in line " << errorLine << "column " << errorColumn;
    // An .aepx that did not parse is left as it was: its empty document would
    // destroy the project.
    if (parsed && !(stop && stop())) {
        if (streamed) {
            result.aepxWritten = replaceFile(inputs.aepxPath, stream,
                                             [&](const QString &path) { return rewrites.target(path); });
        } else {
            rewrites.apply();
            result.aepxWritten = replaceFile(inputs.aepxPath, aeProjectXmlBytes(document, 1));
        }
    }
    return result;
}

AssetParseThread::AssetParseThread(QObject *parent) : WorkerThread(parent) {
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
    const KivThreadRunEnd runEnd(this);
    const AeScanResult result = aeProjectScan(
        inputs_,
        [this](KIV_CONTAINER *row, uint32_t cur, uint32_t total) {
            const RecordHandle handle(row, RecordHandle::freeLater);
            handOver();
            emit AssetParseSignal(handle, cur, total);
        },
        [this] { return isInterruptionRequested(); });
    if (isInterruptionRequested()) return;
    // The form waits for this signal to enable its buttons: it comes also
    // when the scan could not read its inputs, saying which.
    QString failure;
    if (!result.started)
        failure = QStringLiteral("The project file '%1' could not be read.").arg(inputs_.aepxPath);
    else if (!result.assetListRead)
        failure = QStringLiteral("The asset list '%1' could not be read.").arg(inputs_.assetFilePath);
    emit AssetParseSignal(RecordHandle(), result.files, result.files);
    emit AssetParseDoneSignal(inputs_.syncListPath, result.missing, result.totalBytes, failure);
}
