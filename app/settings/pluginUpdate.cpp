/*
 * Compares the plug-ins found in the user's applications with those the farm offers, and brings
 * the differing ones up to the farm's version, in two worker threads. PluginCheckThread asks the
 * farm for its plug-in rows, looks up the folders of each application type, sends the locations
 * that differ with a signal, and then checks the application profiles. PluginUpdateThread receives
 * such a list through setWork() before it is started, asks the farm again, and fetches and
 * installs the package of each location. Each thread binds its own request scope while it runs,
 * and stopRequests() aborts that scope. The remaining helpers write files or unpack packages,
 * first as the user and then with administrator rights.
 */
#include "settings/pluginUpdate.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include "KivraneCStore.h"
#include "KivraneChilkat.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneToken.h"
#include "KivraneUtils.h"
#include "KorvalinFields.h"
#include "api/cloudApiAppTypes.h"
#include "cloudApiRequests.h"
#include "session/appSession.h"
#include "session/appSessionState.h"
#include "cloudApiNet.h"
#include "cloudApiTransfer.h"
#include "korvalin.h"
#include "settings/appProfilesCheck.h"
#include "settings/pluginInstallers.h"
#include "settings/pluginManagerFile.h"
#include "uiRecordText.h"
#include "common/appTexts.h"

namespace {

// The registry path the installed plug-in files carry, and this edition's.
const char kForeignRegistryPath[] = "Korvalin Software\\Vantorel";
const char kOwnRegistryPath[] = "Tessmark\\Vantorel";

constexpr int kPluginFileMode = 0644;

// A single name inside a folder: never a path of its own.
bool plainFileName(const QString &name) {
    // writeFileElevated() joins the name to both the target folder and the temp folder, so a
    // separator or ".." would let the result land outside them.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/'));
}

bool replaceFile(const QString &path, const QByteArray &bytes, int mode) {
    return kivFileReplace(QFile::encodeName(path).constData(), bytes.constData(), uint64_t(bytes.size()),
                          mode) == 1;
}

// Null both without a session farm and when the request brings nothing; both run() methods answer
// either case with the same message. The container belongs to the caller, who destroys it.
KIV_CONTAINER *askPluginInfo() {
    const std::shared_ptr<const SessionValues> session = sessionState();
    if (session->farmHost.isEmpty()) return nullptr;
    return krvCloudPluginInfoGet(session->farmHost.toUtf8().constData(), session->farmPort);
}

QString notConfiguredText() {
    return QStringLiteral("%1 plugins not configured. Please contact render farm administrator.")
        .arg(loginTitleText());
}

// The file is streamed through the hash, and the result is 64 hex characters. Empty means missing,
// not a regular file or unreadable; fetchPackage() compares only a digest of 64 characters, so an
// empty result never matches there.
QByteArray fileSha256(const QString &path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QByteArray();
    return hash.result().toHex();
}

// The executable names of a row: trimmed, without empty names, each once (any case).
QStringList executableNames(KIV_CONTAINER *row) {
    // The first spelling met is the one kept: "maya.bin, ,Maya.bin" gives the single entry
    // "maya.bin".
    QStringList names;
    for (const QString &part :
         recordText(row, KRV_CLOUD_VANTOREL_PLUGIN_EXECUTABLES).split(QLatin1Char(','))) {
        const QString name = part.trimmed();
        if (!name.isEmpty() && !names.contains(name, Qt::CaseInsensitive)) names.append(name);
    }
    return names;
}

} // namespace

PluginCheckThread::PluginCheckThread(QObject *parent)
    : WorkerThread(parent), scope_(krvCloudRequestScopeCreate()) {}

PluginCheckThread::~PluginCheckThread() {
    // The order matters: the abort comes first so that the wait does not last as long as a pending
    // farm request, and the scope is freed only after the wait because run() has it bound until
    // its end.
    stopRequests();
    wait();
    krvCloudRequestScopeFree(scope_);
}

void PluginCheckThread::stopRequests() {
    krvCloudRequestScopeAbort(scope_);
}

// A location's Path is the application folder, which an installed record carries as its
// ParentPath; the comparisons below therefore match one against the other. Returning true from a
// visitor goes on to the next record, so a type that is skipped does not end the walk.
void PluginCheckThread::run() {
    const KivThreadRunEnd runEnd(this);
    krvCloudRequestScopeBind(scope_);
    qDebug() << "Starting plugin checks ....";
    KIV_CONTAINER *info = askPluginInfo();
    if (!info) emit PluginCheckMessgeSignal(notConfiguredText());
    KIV_LIST *rows = info ? kivContainerBinaryTableGet(info, KRV_PLUGIN_INFO_ROWS) : nullptr;
    if (rows) {
        KIV_LIST *installed = loadInstalledPlugins();
        if (!installed) installed = kivContainerListCreate(__FILE__, __LINE__);
        QStringList names;
        KIV_LIST *toInstall = kivContainerListCreate(__FILE__, __LINE__);
        forEachPluginRecord(rows, [&](KIV_CONTAINER *row) {
            const uint32_t type = uint32_t(KIV_CONTAINER_GET(row, KRV_CLOUD_VANTOREL_PLUGIN_TEMPLATE));
            KIV_LIST *locations = discoverPluginFolders(type);
            // A type for which the discovery gives no list at all is left out, its installed
            // plug-ins included; an empty list still goes on.
            if (!locations) return true;
            // Installed plug-ins whose folder the discovery no longer finds are still compared.
            forEachPluginRecord(installed, [&](KIV_CONTAINER *plugin) {
                if (uint32_t(KIV_CONTAINER_GET(plugin, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE)) != type)
                    return true;
                const QByteArray parent = recordText(plugin, KRV_CLOUD_CUI_LOCAL_PLUGIN_PARENT_PATH).toUtf8();
                if (kivContainerListFindStrUint(locations, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH,
                                                parent.constData(), KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE, type,
                                                0))
                    return true;
                // A location is made up from the installed record, so that the loop below treats
                // it like a discovered one. It goes into the locations list, which is not the list
                // being walked and locked here.
                KIV_CONTAINER *location = krvContainerCloudCuiLocalPlugin();
                kivContainerSet(location, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE, type);
                setRecordText(location, KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION,
                              recordText(plugin, KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION));
                kivContainerSetString(location, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH, parent.constData());
                kivListAppend(locations, location);
                return true;
            });
            const QString name = QString::fromUtf8(krvCloudTemplateName(int32_t(type)));
            const char *version = KIV_CONTAINER_GET_STR(row, KRV_CLOUD_VANTOREL_PLUGIN_VERSION);
            // Popping takes the location out of its list, so each one must end in exactly one
            // place: destroyed when it is up to date, or moved to toInstall.
            while (auto *location = static_cast<KIV_CONTAINER *>(kivListPop(locations))) {
                // From here the location carries the farm's version, not the installed one.
                // PluginUpdateThread::run() finds the farm's row again by this version and the
                // type.
                kivContainerSetString(location, KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION, version ? version : "");
                const QByteArray path = recordText(location, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH).toUtf8();
                KIV_CONTAINER *plugin = kivContainerListFindStr(
                    installed, KRV_CLOUD_CUI_LOCAL_PLUGIN_PARENT_PATH, path.constData(), 0);
                // Only equality, ignoring case, counts as up to date; there is no older or newer.
                // With 2.1 installed and 2.0 at the farm, the location is listed for installation
                // too.
                if (plugin &&
                    kivStrCaseCompare(
                        version, KIV_CONTAINER_GET_STR(plugin, KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION)) == 0) {
                    kivContainerDestroy(location, __FILE__, __LINE__);
                    continue;
                }
                if (!plugin)
                    qDebug().noquote() << "New: " + name + QLatin1Char(' ') + QString::fromUtf8(path);
                kivListAppend(toInstall, location);
                // One name per application, however many of its folders need the plug-in: two
                // folders of one type give two locations but one name.
                if (!names.contains(name)) names.append(name);
            }
            kivContainerListDestroy(locations, __FILE__, __LINE__);
            return true;
        });
        if (!names.isEmpty()) {
            // The list leaves with the signal, so this branch must not destroy it.
            const ListHandle packages(toInstall);
            handOver();
            emit PluginCheckSignal(names, packages);
        } else {
            // The list is empty and was not handed out, so it is destroyed here.
            checkAllowed = true;
            kivContainerListDestroy(toInstall, __FILE__, __LINE__);
        }
        kivContainerListDestroy(installed, __FILE__, __LINE__);
        kivContainerListDestroy(rows, __FILE__, __LINE__);
    }
    if (info) kivContainerDestroy(info, __FILE__, __LINE__);
    QStringList attention;
    // Runs even when the farm gave no plug-in information, since the profiles do not depend on its
    // rows.
    if (checkApplicationProfiles(&attention) > 0) emit UpdateAppProfilesSignal(attention);
    qDebug() << "Completed plugin checks ....";
    krvCloudRequestScopeBind(nullptr);
}

PluginUpdateThread::PluginUpdateThread(QObject *parent)
    : WorkerThread(parent), scope_(krvCloudRequestScopeCreate()) {}

// Same order as in the check thread; the list can be dropped only after the wait, when run() can
// no longer be taking it.
PluginUpdateThread::~PluginUpdateThread() {
    stopRequests();
    wait();
    dropPackages();
    krvCloudRequestScopeFree(scope_);
}

void PluginUpdateThread::stopRequests() {
    krvCloudRequestScopeAbort(scope_);
}

// Takes ownership of the packages and destroys a list set earlier but not used. Call it only while
// the thread is not running, because run() takes the list without a lock.
void PluginUpdateThread::setWork(const QStringList &names, KIV_LIST *packages) {
    dropPackages();
    names_ = names;
    pluginList_ = packages;
}

// Clearing the pointer makes a repeated call harmless, as when the destructor follows a run that
// already took the list.
void PluginUpdateThread::dropPackages() {
    if (pluginList_) kivContainerListDestroy(pluginList_, __FILE__, __LINE__);
    pluginList_ = nullptr;
}

// Version "1.4" gives "<temp>/<short name>_1.4.tar.gz", so each version has its own file and an
// earlier download can be found again. The version must have passed pluginTextUsableInPath(), as
// run() ensures, or it could alter the path.
QString PluginUpdateThread::packagePath(int templateId, const QString &version) {
    return QStringLiteral("%1/%2_%3.tar.gz")
        .arg(tempFolder, QString::fromUtf8(krvCloudTemplateShortName(templateId)), version);
}

// Uses the copy in the temp folder when its digest still matches, and otherwise asks the farm for
// the package by its id. True means that the package and its digest file are both in place. The
// digest is computed here from the received bytes, so a match shows that the file is still as it
// was received.
bool PluginUpdateThread::fetchPackage(const QString &path, const QString &packageId) {
    const QString digestPath = path + QStringLiteral(".sha256");
    QFile digestFile(digestPath);
    if (digestFile.open(QIODevice::ReadOnly)) {
        // A SHA-256 in hex is 64 characters; a shorter digest file counts as no digest and leads
        // to a new download.
        const QByteArray digest = digestFile.read(64);
        digestFile.close();
        if (digest.size() == 64 && digest == fileSha256(path)) return true;
    }
    // A package without its digest, or not matching it, is not used.
    QFile::remove(path);
    // Both files go before the farm is asked, so a failed request leaves no stale pair behind.
    QFile::remove(digestPath);
    const std::shared_ptr<const SessionValues> session = sessionState();
    if (session->farmHost.isEmpty()) return false;
    KRV_TRANSFER_CONN *connection =
        krvCloudTransferOpen(session->farmHost.toUtf8().constData(), uint16_t(session->farmPort));
    if (!connection) return false;
    KIV_CONTAINER *request = krvContainerCloudRequest();
    setRecordText(request, KRV_CLOUD_REQUEST_TEXT, packageId);
    int32_t status = 0, second = 0;
    KIV_CONTAINER *reply = krvCloudSendMsgReply(connection->ssl, KORVALIN_MSG_TYPE_CLOUD_CUI_PLUGIN_FOLDER,
                                                &status, &second, request);
    uint32_t length = 0;
    // The bytes lie inside the reply and the hash reads them without a copy, so the reply must
    // live until the package is written and is destroyed only afterwards.
    const uint8_t *bytes = reply ? kivContainerBinaryGet(reply, KRV_CLOUD_REQUEST_DATA, &length) : nullptr;
    bool stored = false;
    if (bytes && length > 0) {
        const QByteArray native = QFile::encodeName(path);
        const QByteArray digest =
            QCryptographicHash::hash(
                QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), int(length)),
                QCryptographicHash::Sha256)
                .toHex();
        // Renamed into place whole; the digest follows, so a package without one is never trusted.
        stored = kivFileReplace(native.constData(), bytes, length, kPluginFileMode) == 1 &&
                 replaceFile(digestPath, digest, kPluginFileMode);
        // Reached also when the package was written but its digest was not; the package is then
        // removed rather than left alone.
        if (!stored) QFile::remove(path);
    }
    if (reply) kivContainerDestroy(reply, __FILE__, __LINE__);
    kivContainerDestroy(request, __FILE__, __LINE__);
    krvCloudTransferClose(connection);
    return stored;
}

void PluginUpdateThread::run() {
    const KivThreadRunEnd runEnd(this);
    krvCloudRequestScopeBind(scope_);
    qDebug() << "Starting plugin updates ....";
    // The list moves into a local variable and the member is cleared, so that dropPackages()
    // cannot destroy it a second time. It is destroyed at the end of this method whichever way the
    // checks go.
    KIV_LIST *list = pluginList_;
    pluginList_ = nullptr;
    KIV_CONTAINER *info = askPluginInfo();
    if (!info) emit PluginMessageSignal(notConfiguredText());
    const QString brand = recordText(info, KRV_PLUGIN_INFO_BRAND);
    KIV_LIST *rows = info ? kivContainerBinaryTableGet(info, KRV_PLUGIN_INFO_ROWS) : nullptr;
    if (rows && !pluginTextUsableInPath(brand)) {
        qWarning().noquote() << "Plug-ins not updated: the farm's brand cannot be part of a file name:"
                             << brand;
    } else if (rows) {
        QStringList running, lines;
        forEachPluginRecord(
            list, [&](KIV_CONTAINER *record) {
                const int type = int(KIV_CONTAINER_GET(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE));
                const QByteArray version = recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION).toUtf8();
                // Version and type must both match. If the list says 1.4 and the farm has
                // meanwhile moved to 1.5, no row is found and the location is passed over; the
                // next check compares it anew.
                KIV_CONTAINER *row =
                    kivContainerListFindStrUint(rows, KRV_CLOUD_VANTOREL_PLUGIN_VERSION, version.constData(),
                                                KRV_CLOUD_VANTOREL_PLUGIN_TEMPLATE, uint32_t(type), 0);
                if (!row) return true;
                bool blocked = false;
                for (const QString &name : executableNames(row)) {
                    // The loop goes on after a hit so that the signal names all running
                    // executables. The result line is the same for each, and addResultLine() keeps
                    // it once.
                    if (!kivProcessIsRunning(name.toUtf8().constData())) continue;
                    blocked = true;
                    if (!running.contains(name)) running.append(name);
                    addResultLine(lines, type, false, QStringLiteral("Not updated: Render App Running"));
                }
                // The application folder may have gone since the check; such a location is skipped
                // without a result line.
                if (blocked || !QFileInfo::exists(recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH)))
                    return true;
                const QString rowVersion = recordText(row, KRV_CLOUD_VANTOREL_PLUGIN_VERSION);
                if (!pluginTextUsableInPath(rowVersion)) {
                    qWarning().noquote()
                        << "Plug-in not updated: the farm's version cannot be part of a file name:"
                        << rowVersion;
                    return true;
                }
                // Locations of one type and version share one package: once it is stored, the next
                // of them finds it by its digest and needs no second download while the files
                // remain.
                const QString package = packagePath(type, rowVersion);
                if (!fetchPackage(package, recordText(row, KRV_CLOUD_VANTOREL_PLUGIN_PACKAGE_ID)))
                    return true;
                installPluginPackage({record, brand, rowVersion, package, loginTitleText()}, lines);
                return true;
            });
        // Both signals wait until the walk is over, so each is sent at most once per run with
        // everything collected.
        if (!running.isEmpty()) emit PluginActiveProcessSignal(running);
        if (!lines.isEmpty()) emit PluginStatuSignal(lines);
    }
    if (rows) kivContainerListDestroy(rows, __FILE__, __LINE__);
    if (info) kivContainerDestroy(info, __FILE__, __LINE__);
    if (list) kivContainerListDestroy(list, __FILE__, __LINE__);
    krvCloudRequestScopeBind(nullptr);
}

// Tries a direct write first and takes the elevated way also when the folder is writable but the
// write fails. The failure text is set only when the result is false, and the pointer may be null.
bool PluginUpdateThread::writeFileElevated(const QString &folder, const QString &fileName,
                                           const QString &content, QString *failure) {
    if (!plainFileName(fileName)) {
        if (failure) *failure = QStringLiteral("Not a file name: '%1'").arg(fileName);
        return false;
    }
    const QByteArray bytes = content.toUtf8();
    const QString path = folder + QLatin1Char('/') + fileName;
    if (kivFolderUserWritable(QFile::encodeName(folder).constData()) &&
        replaceFile(path, bytes, kPluginFileMode))
        return true;
    // A folder the user cannot write: the file is made in the temp folder and
    // copied into place with administrator rights, after the system's prompt.
    const QString kept = tempFolder + QLatin1Char('/') + fileName;
    if (!replaceFile(kept, bytes, kPluginFileMode)) {
        if (failure) *failure = QStringLiteral("Can't write '%1' in '%2'").arg(fileName, folder);
        return false;
    }
    // When the copy is refused or fails, the file stays in the temp folder and the failure text
    // says where; it is removed only after a successful copy.
    if (kivCopyElevated(QFile::encodeName(kept).constData(), QFile::encodeName(path).constData()) == 1) {
        QFile::remove(kept);
        return true;
    }
    if (failure)
        *failure = QStringLiteral("Can't write '%1' in '%2'; the file is kept in '%3'")
                       .arg(fileName, folder, tempFolder);
    return false;
}

bool PluginUpdateThread::extractPackageElevated(const QString &package, const QString &target,
                                                QString *failure) {
    const QByteArray packagePath = QFile::encodeName(package);
    // Comes before either way of unpacking, so nothing of a package that fails the check reaches
    // the target or the temp folder.
    if (kivTarCheckPlain(packagePath.constData()) != 1) {
        if (failure) *failure = QStringLiteral("Not a plain package: '%1'").arg(package);
        return false;
    }
    const QByteArray targetPath = QFile::encodeName(target);
    if (kivFolderUserWritable(targetPath.constData()) &&
        kivArchiveExtract(packagePath.constData(), targetPath.constData()) == 1)
        return true;
    // A folder the user cannot write: unpacked in the temp folder, then
    // copied into place with administrator rights, after the system's prompt.
    KivraneCStore store;
    const char *name = kivEncryptRandomHex(5, &store);
    const QString kept = tempFolder + QLatin1Char('/') + QString::fromLatin1(name ? name : "");
    // The name is tested first, and a missing one stops the extraction: with an empty name the
    // path would be the temp folder itself, and the package would be unpacked among its other
    // files.
    if (!name || kivArchiveExtract(packagePath.constData(), QFile::encodeName(kept).constData()) != 1) {
        if (failure) *failure = QStringLiteral("Can't unpack '%1'").arg(package);
        return false;
    }
    if (kivCopyElevated(QFile::encodeName(kept).constData(), targetPath.constData()) == 1) {
        QDir(kept).removeRecursively();
        return true;
    }
    if (failure)
        *failure = QStringLiteral("Can't unpack into '%1'; the content is kept in '%2'").arg(target, kept);
    return false;
}

// Reads the file whole, replaces each occurrence of the registry path and swaps the new content
// in. True means that the file was rewritten, not that the path was found in it.
bool PluginUpdateThread::patchBrandRegistryPath(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QByteArray bytes = file.readAll();
    const bool complete = file.error() == QFileDevice::NoError;
    file.close();
    // A partly read file must not be written back, as it would lose its tail.
    if (!complete || bytes.isEmpty()) return false;
    struct stat status {};
    const QByteArray native = QFile::encodeName(path);
    // The file is replaced by a new one, so its permissions have to be carried over. The mask
    // drops the file type bits: a mode of 0100755 gives 0755, which keeps an executable runnable.
    const int mode =
        kivFileStat(native.constData(), &status) == 0 ? int(status.st_mode & 07777) : kPluginFileMode;
    bytes.replace(kForeignRegistryPath, kOwnRegistryPath);
    return replaceFile(path, bytes, mode);
}

// Equal lines are kept once, so two folders of one application that both succeed show a single
// "SUCCESSFUL" line. The error text is ignored on success.
void PluginUpdateThread::addResultLine(QStringList &lines, int templateId, bool success,
                                       const QString &error) {
    const QString line = QStringLiteral("%1: --- %2")
                             .arg(QString::fromUtf8(krvCloudTemplateShortName(templateId)),
                                  success ? QStringLiteral("SUCCESSFUL") : error);
    if (!lines.contains(line, Qt::CaseSensitive)) lines.append(line);
}
