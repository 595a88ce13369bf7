#include "settings/pluginUpdate.h"

#include <QFile>

#include <sys/stat.h>

#include "KivraneCStore.h"
#include "KivraneChilkat.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "api/cloudApiAppTypes.h"
#include "appSession.h"

namespace {

// The registry path the installed plug-in files carry, and this edition's.
const char kForeignRegistryPath[] = "Korvalin Software\\Vantorel";
const char kOwnRegistryPath[] = "Tessmark\\Vantorel";

constexpr int kPluginFileMode = 0644;

// A single name inside a folder: never a path of its own.
bool plainFileName(const QString &name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/'));
}

bool replaceFile(const QString &path, const QByteArray &bytes, int mode) {
    return kivFileReplace(QFile::encodeName(path).constData(), bytes.constData(), uint64_t(bytes.size()),
                          mode) == 1;
}

} // namespace

void PluginCheckThread::run() {
    // The comparison with the farm's plug-ins comes with the plug-in manager:
    // until then a check finds nothing to install.
    emit PluginCheckSignal(QStringList(), nullptr);
}

PluginUpdateThread::~PluginUpdateThread() {
    wait();
    dropPackages();
}

void PluginUpdateThread::setWork(const QStringList &names, KIV_LIST *packages) {
    dropPackages();
    names_ = names;
    packages_ = packages;
}

void PluginUpdateThread::dropPackages() {
    if (packages_) kivContainerListDestroy(packages_, __FILE__, __LINE__);
    packages_ = nullptr;
}

void PluginUpdateThread::run() {
    // The installers come with the plug-in manager: nothing is installed, so
    // nothing is reported as updated.
    dropPackages();
}

bool PluginUpdateThread::writeFileElevated(const QString &folder, const QString &fileName,
                                           const QString &content, QString *failure) {
    if (!plainFileName(fileName)) {
        if (failure) *failure = QStringLiteral("Not a file name: '%1'").arg(fileName);
        return false;
    }
    const QByteArray bytes = content.toUtf8();
    if (replaceFile(folder + QLatin1Char('/') + fileName, bytes, kPluginFileMode)) return true;
    // Nothing here can write with more rights than the user's: the file waits
    // in the temp folder for the user to copy it.
    const QString kept = tempFolder + QLatin1Char('/') + fileName;
    if (!replaceFile(kept, bytes, kPluginFileMode)) {
        if (failure) *failure = QStringLiteral("Can't write '%1' in '%2'").arg(fileName, folder);
        return false;
    }
    if (failure)
        *failure = QStringLiteral("Can't write '%1' in '%2'; the file is kept in '%3'")
                       .arg(fileName, folder, tempFolder);
    return false;
}

bool PluginUpdateThread::extractPackageElevated(const QString &package, const QString &target,
                                                QString *failure) {
    const QByteArray packagePath = QFile::encodeName(package);
    if (kivArchiveExtract(packagePath.constData(), QFile::encodeName(target).constData()) == 1) return true;
    KivraneCStore store;
    const char *name = kivEncryptRandomHex(5, &store);
    const QString kept = tempFolder + QLatin1Char('/') + QString::fromLatin1(name ? name : "");
    if (!name || kivArchiveExtract(packagePath.constData(), QFile::encodeName(kept).constData()) != 1) {
        if (failure) *failure = QStringLiteral("Can't unpack '%1'").arg(package);
        return false;
    }
    if (failure)
        *failure = QStringLiteral("Can't unpack into '%1'; the content is kept in '%2'").arg(target, kept);
    return false;
}

bool PluginUpdateThread::patchBrandRegistryPath(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QByteArray bytes = file.readAll();
    const bool complete = file.error() == QFileDevice::NoError;
    file.close();
    if (!complete || bytes.isEmpty()) return false;
    struct stat status {};
    const QByteArray native = QFile::encodeName(path);
    const int mode =
        kivFileStat(native.constData(), &status) == 0 ? int(status.st_mode & 07777) : kPluginFileMode;
    bytes.replace(kForeignRegistryPath, kOwnRegistryPath);
    return replaceFile(path, bytes, mode);
}

void PluginUpdateThread::addResultLine(QStringList &lines, int templateId, bool success,
                                       const QString &error) {
    const QString line = QStringLiteral("%1: --- %2")
                             .arg(QString::fromUtf8(krvCloudTemplateShortName(templateId)),
                                  success ? QStringLiteral("SUCCESSFUL") : error);
    if (!lines.contains(line, Qt::CaseSensitive)) lines.append(line);
}
