// The plug-in manager file; see pluginManagerFile.h. Paths inside the records
// are outside input to nothing here: they are only compared and stored.
#include "settings/pluginManagerFile.h"

#include <QFile>
#include <QSet>
#include <QStringList>

#include <sys/stat.h>

#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneSystem.h"
#include "KorvalinContainers.h"
#include "cloudApiRequests.h"
#include "session/appSession.h"
#include "session/appSessionState.h"
#include "uiRecordText.h"

namespace {

QByteArray nativePath(const QString &path) {
    return QFile::encodeName(path);
}

// The first use of a farm's file starts from the former single file. The copy
// is written whole through a temporary file, so a reader never sees half of it.
void migrateFormerFile(const QString &path) {
    // Guards the paths seen, the check and the copy, so that two first uses
    // copy once; a path is looked at once per run.
    static std::mutex migration;
    static QSet<QString> seen;
    std::lock_guard<std::mutex> hold(migration);
    if (seen.contains(path)) return;
    seen.insert(path);
    const QByteArray target = nativePath(path);
    if (kivFileExists(target.constData(), 0) == 0) return;
    const QByteArray former = nativePath(settingsFolder + QStringLiteral("/vantorel_plugin_manager3.dat"));
    if (kivFileExists(former.constData(), 0) != 0) return;
    QFile source(QString::fromLocal8Bit(former));
    if (!source.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = source.readAll();
    if (source.error() != QFileDevice::NoError) return;
    kivFolderCreate(nativePath(settingsFolder).constData());
    kivFileReplace(target.constData(), bytes.constData(), uint64_t(bytes.size()), S_IRUSR | S_IWUSR);
}

} // namespace

std::mutex &pluginManagerFileMutex() {
    static std::mutex mutex;
    return mutex;
}

QString pluginManagerFilePath() {
    // The farm's id is the farm's text: no separator of it reaches the path.
    QString farmId = sessionState()->renderFarmId;
    farmId.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    const QString path = QStringLiteral("%1/vantorel_%2_%3_plugin_manager3.dat")
                             .arg(settingsFolder, QString::fromUtf8(kivComputerName()), farmId);
    migrateFormerFile(path);
    return path;
}

KIV_LIST *loadInstalledPlugins() {
    KIV_LIST *list = kivContainerListFileLoadUpdate(nativePath(pluginManagerFilePath()).constData(),
                                                    krvContainerCloudCuiLocalPlugin, nullptr);
    return list ? list : kivContainerListCreate(__FILE__, __LINE__);
}

void saveInstalledPlugins(KIV_LIST *list) {
    kivContainerListFileSave(list, nativePath(pluginManagerFilePath()).constData());
}

void reportInstalledPlugins(KIV_LIST *list) {
    const std::shared_ptr<const SessionValues> session = sessionState();
    if (session->farmHost.isEmpty() || !list) return;
    krvCloudUserPluginsSet(session->farmHost.toUtf8().constData(), session->farmPort,
                           session->zrp.toUtf8().constData(), list);
}

QString installedPluginVersion(TEMPLATE_ID templateId) {
    KIV_LIST *list = loadInstalledPlugins();
    QString version = QStringLiteral("???");
    forEachPluginRecord(list, [&](KIV_CONTAINER *record) {
        if (KIV_CONTAINER_GET_UINT(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE) != templateId) return true;
        version = recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION);
        return false;
    });
    kivContainerListDestroy(list, __FILE__, __LINE__);
    return version;
}

QString installedPluginList() {
    KIV_LIST *list = loadInstalledPlugins();
    QStringList entries;
    forEachPluginRecord(list, [&](KIV_CONTAINER *record) {
        const uint32_t templateId = KIV_CONTAINER_GET_UINT(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE);
        const QString version = recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION);
        if (templateId == KRV_TEMPLATE_GENERIC || version.isEmpty()) return true;
        const QString entry =
            QString::fromUtf8(krvCloudTemplateName(int32_t(templateId))) + QLatin1Char(':') + version;
        if (!entries.contains(entry)) entries.append(entry);
        return true;
    });
    kivContainerListDestroy(list, __FILE__, __LINE__);
    return entries.join(QLatin1Char(','));
}

void updateInstalledPlugin(KIV_CONTAINER *record) {
    if (!record) return;
    std::unique_lock<std::mutex> hold(pluginManagerFileMutex());
    KIV_LIST *list = loadInstalledPlugins();
    // Linux names are case-sensitive: the key compares exactly.
    const QString path = recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH);
    KIV_CONTAINER *stored = nullptr;
    forEachPluginRecord(list, [&](KIV_CONTAINER *candidate) {
        if (recordText(candidate, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH) != path) return true;
        stored = candidate;
        return false;
    });
    if (stored)
        kivContainerCopy(stored, record);
    else if (KIV_CONTAINER *copy = kivContainerDup(record))
        kivListAppend(list, copy);
    saveInstalledPlugins(list);
    hold.unlock(); // the farm's answer may be slow: other writers go on meanwhile
    reportInstalledPlugins(list);
    kivContainerListDestroy(list, __FILE__, __LINE__);
}
