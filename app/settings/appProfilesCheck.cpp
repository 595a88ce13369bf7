// Discovery, the version rule and the profile check; see appProfilesCheck.h.
// The farm's scripts bundle is outside input: it is written only through the
// bundle writer, which keeps every file inside the scripts folder.
#include "settings/appProfilesCheck.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <mutex>
#include <regex>
#include <set>

#include "KivraneBundle.h"
#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneContainerJson.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivranePaths.h"
#include "KivraneRegistry.h"
#include "KivraneTime.h"
#include "KorvalinFields.h"
#include "api/cloudApiAppFinders.h"
#include "cloudApiRequests.h"
#include "settings/manualPluginPath.h"
#include "session/appSession.h"
#include "session/appSessionState.h"
#include "cloudApiUtil.h"
#include "korvalin.h"
#include "settings/pluginManagerFile.h"
#include "uiRecordText.h"
#include "session/appRegistry.h"

namespace {

QByteArray nativePath(const QString &path) {
    return QFile::encodeName(path);
}

// An empty path is no folder here, so a missing registry value or an unset install path fails the
// same test as a deleted folder.
bool isFolder(const QString &path) {
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// Returns the path whether or not the folder could be made; addPluginCandidate tests it afterwards
// and drops one that is not there.
QString makeFolder(const QString &path) {
    kivFolderCreate(nativePath(path).constData());
    return path;
}

// The folders one level below `folder`, in name order.
QStringList subfolders(const QString &folder) {
    QStringList out;
    for (const QString &name : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        out.append(folder + QLatin1Char('/') + name);
    return out;
}

QStringList installRoots(TEMPLATE_ID templateId) {
    QStringList roots;
    for (const std::string &root : krvAppInstallRoots(int(templateId)))
        roots.append(QString::fromStdString(root));
    return roots;
}

// A text value of the machine hive's 64-bit view; "" when missing.
QString machineText(const QString &key, const char *name) {
    // A value of any type other than text counts as missing too.
    std::string text;
    if (kivRegistryRead(KIV_REGISTRY_MACHINE, KIV_REGISTRY_64, key.toUtf8().constData(), name, &text,
                        nullptr) != KIV_REGISTRY_TEXT)
        return QString();
    return QString::fromStdString(text);
}

// Years from 2010 up to five years after this one (2035 when the year cannot be had).
int yearBound() {
    char buffer[16];
    const char *year = kivTimeFormatNow("%Y", buffer, sizeof buffer);
    const int now = year ? atoi(year) : 0;
    return (now > 0 ? now : 2035) + 5;
}

// Looks for installed years in two places, the install roots and the registry, but proposes the
// user's own module folder and not the install folder. A folder "maya2024" under a root leads to
// maya/2024/modules in the home folder, with "2024" as the version. The modules folder is created
// just for years that were found.
void discoverMaya(KIV_LIST *records, KIV_LIST *result) {
    const QString home = QDir::homePath();
    const int bound = yearBound();
    const auto propose = [&](int year) {
        const QString modules = makeFolder(QStringLiteral("%1/maya/%2/modules").arg(home).arg(year));
        addPluginCandidate(KRV_TEMPLATE_MAYA, records, result, modules, QString::number(year));
    };
    for (const QString &root : installRoots(KRV_TEMPLATE_MAYA))
        for (int year = 2010; year < bound; ++year)
            if (isFolder(QStringLiteral("%1/maya%2").arg(root).arg(year))) propose(year);
    for (int year = 2010; year < bound; ++year)
        if (!machineText(QStringLiteral("SOFTWARE\\Autodesk\\Maya\\%1\\Setup\\InstallPath").arg(year),
                         "MAYA_INSTALL_LOCATION")
                 .isEmpty())
            propose(year);
}

// Works in two passes. The first turns installed versions into settings folders:
// "blender-4.2.1-linux-x64" yields "4.2", so 4.2/scripts/addons is created under the settings
// folder. The second lists the settings folder afresh, so it proposes the folders just made along
// with those already there, and leaves the version empty.
void discoverBlender(KIV_LIST *records, KIV_LIST *result) {
    const QString settings = blenderSettingsFolder();
    // Every installed Blender version gets its add-on folder first.
    static const QRegularExpression version(QStringLiteral("([0-9]+\\.[0-9]+)"));
    for (const QString &root : installRoots(KRV_TEMPLATE_BLENDER))
        for (const QString &folder : subfolders(root)) {
            const QRegularExpressionMatch match = version.match(QFileInfo(folder).fileName());
            if (match.hasMatch())
                makeFolder(settings + QLatin1Char('/') + match.captured(1) +
                           pluginSubfolder(KRV_TEMPLATE_BLENDER));
        }
    for (const QString &folder : subfolders(settings))
        addPluginCandidate(KRV_TEMPLATE_BLENDER, records, result,
                           makeFolder(folder + pluginSubfolder(KRV_TEMPLATE_BLENDER)), QString());
}

// Takes engines from the install roots first, then from the registry. A folder "UE_5.3" gives
// version "5.3"; a name without digits gives an empty version. Plugin folders are not created
// here, so an engine without one is passed over.
void discoverUnreal(KIV_LIST *records, KIV_LIST *result) {
    static const QRegularExpression number(QStringLiteral("[0-9.]+"));
    for (const QString &root : installRoots(KRV_TEMPLATE_UNREAL))
        for (const QString &folder : subfolders(root)) {
            const QString plugins = folder + pluginSubfolder(KRV_TEMPLATE_UNREAL);
            if (!isFolder(plugins)) continue;
            // The engine version from the folder's own name: the root above it may hold digits too.
            addPluginCandidate(KRV_TEMPLATE_UNREAL, records, result, plugins,
                               number.match(QFileInfo(folder).fileName()).captured(0));
        }
    // Counting in whole tenths gives exact steps from "5.0" to "9.9", where adding 0.1 again and
    // again would drift. Each text is used both as the registry key and as the version proposed.
    for (int tenths = 50; tenths <= 99; ++tenths) {
        const QString engine = QString::asprintf("%.1f", tenths / 10.0);
        const QString folder = machineText(
            QStringLiteral("SOFTWARE\\EpicGames\\Unreal Engine\\%1").arg(engine), "InstalledDirectory");
        if (isFolder(folder))
            addPluginCandidate(KRV_TEMPLATE_UNREAL, records, result,
                               folder + pluginSubfolder(KRV_TEMPLATE_UNREAL), engine);
    }
}

bool hasUsableFolder(KIV_CONTAINER *record) {
    return isFolder(recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_INSTALL_PATH));
}

// Fills root when the finder for the type succeeds; the executable it also reports is not used
// here. Types without a finder return false, so completeRecords lists their profile for attention
// unless the record already has a usable folder.
bool findInstall(TEMPLATE_ID templateId, const std::string &version, std::string &root) {
    std::string executable;
    switch (templateId) {
    case KRV_TEMPLATE_MAYA:
        return findMayaInstall(version, root, executable);
    case KRV_TEMPLATE_BLENDER:
        return findBlenderInstall(version, root, executable);
    case KRV_TEMPLATE_3DSMAX:
        return find3dsMaxInstall(version, root, executable);
    default:
        return false;
    }
}

struct ProfileEntry {
    QString name;
    TEMPLATE_ID templateId;
    QString version;
};

// Reads "name:type" pairs separated by commas. "maya_2024:maya,draft" gives one entry named
// "maya_2024" with version "2024", taken from the name; "draft" has no type and is dropped.
// Anything after a second colon is ignored.
std::vector<ProfileEntry> profileEntries(const QString &profiles) {
    std::vector<ProfileEntry> entries;
    for (const QString &part : profiles.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList tokens = part.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        if (tokens.size() < 2) continue;
        entries.push_back({tokens[0], krvCloudTemplateIdFromName(tokens[1].toUtf8().constData()),
                           QString::fromStdString(extractVersion(tokens[0].toStdString()))});
    }
    return entries;
}

// A field value the check found for the record of a plug-in location.
struct FoundValue {
    TEMPLATE_ID templateId;
    QString path;
    KIV_CONTAINER_OID field; // KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_PROFILE or _APP_INSTALL_PATH
    QString before;          // the field's value in the copy the check looked at
    QString value;
};

// Steps a and b of the check for every record of a copy of the file; what
// they set, in order. The finders may walk the install roots meanwhile.
std::vector<FoundValue> completeRecords(KIV_LIST *list, const std::vector<ProfileEntry> &profiles,
                                        QStringList *attention) {
    // First gives a record without a profile the one that matches its type and path, then looks
    // for an install folder for a record that has a profile but no usable folder. Values go into
    // the copy as well as into the result, so the second step can build on a profile that the
    // first has just set.
    std::vector<FoundValue> found;
    forEachPluginRecord(list, [&](KIV_CONTAINER *record) {
        const TEMPLATE_ID templateId = KIV_CONTAINER_GET_UINT(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE);
        const QString path = recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH);
        if (recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_PROFILE).isEmpty()) {
            // A version "2024" matches a path such as maya/2024/modules. There is no break, so the
            // last matching profile wins. If A and then B match, the result holds "" to A and A to
            // B, and applyFound can follow that chain because each step's old value is what the
            // step before wrote.
            for (const ProfileEntry &entry : profiles)
                if (entry.templateId == templateId && path.contains(entry.version, Qt::CaseSensitive)) {
                    found.push_back({templateId, path, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_PROFILE,
                                     recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_PROFILE), entry.name});
                    setRecordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_PROFILE, entry.name);
                }
        }
        const QString profile = recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_PROFILE);
        // Returning true goes on to the next record. A record whose folder exists needs nothing
        // more, and one without a profile gives no version to search for.
        if (hasUsableFolder(record) || profile.isEmpty()) return true;
        std::string root;
        // Profile names may write the version with underscores, at which extractVersion would
        // stop: "blender_4_2" alone yields "4", while "blender.4.2" yields "4.2". The stored
        // profile name is not changed.
        QString dotted = profile;
        dotted.replace(QLatin1Char('_'), QLatin1Char('.'));
        if (findInstall(templateId, extractVersion(dotted.toStdString()), root)) {
            found.push_back({templateId, path, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_INSTALL_PATH,
                             recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_INSTALL_PATH),
                             QString::fromStdString(root)});
            kivContainerSetString(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_INSTALL_PATH, root.c_str());
        }
        // The folder is tested again because the search may have failed. A profile used by several
        // records is listed once.
        if (!hasUsableFolder(record) && !attention->contains(profile, Qt::CaseSensitive))
            attention->append(profile);
        return true;
    });
    return found;
}

// Puts what the check found into the file as it is now (under its lock),
// into each field that no one changed meanwhile. The number of changes.
int applyFound(KIV_LIST *list, const std::vector<FoundValue> &found) {
    int changes = 0;
    // The found values form the outer loop because their order matters: a later value for the same
    // field expects the earlier one to be in place already.
    for (const FoundValue &value : found)
        forEachPluginRecord(list, [&](KIV_CONTAINER *record) {
            if (KIV_CONTAINER_GET_UINT(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE) != value.templateId ||
                recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH) != value.path)
                return true;
            // If the file now holds something else, such as a folder entered by the user during
            // the search, that value stays and nothing is counted.
            if (recordText(record, value.field) == value.before) {
                setRecordText(record, value.field, value.value);
                ++changes;
            }
            return true;
        });
    return changes;
}

// Writes a Maya scripts bundle and keeps its hash; a bad bundle changes no hash.
void importScripts(const nlohmann::json &scripts, const char *hashName) {
    // Without an install folder there is no target, so neither files nor hash are written, and the
    // next check offers the farm the old hash again.
    if (installFolder.isEmpty()) {
        qWarning() << "Application scripts not written: the install folder is not known";
        return;
    }
    const std::string folder = (installFolder + QStringLiteral("/plugins/maya")).toStdString();
    try {
        // Every file is written: a changed script may keep its length.
        importFromMessage(scripts, kivPathWide(folder), 2);
        // The hash is read and stored after the import. If writing throws, or the bundle has no
        // hash, the registry keeps the old value, and the next check asks with that one and can
        // fetch the bundle again.
        const auto hash = scripts.find("hash");
        if (hash == scripts.end() || !hash->is_string())
            throw std::runtime_error("the bundle has no \"hash\" text");
        kivRegistrySetString(programRegistryKey(), hashName, hash->get<std::string>().c_str());
    } catch (const std::exception &error) {
        qWarning() << "Application scripts not taken:" << error.what();
    }
}

// Asks the farm once per application type for the scripts of its version.
void updateScripts(KIV_LIST *list, KIV_LIST *farmList, const SessionValues &session) {
    // Remembers the application types already asked for. A type is entered only after the farm's
    // list gave a script path for a record, so a first record with an unknown version does not
    // keep a later one of the same type from being tried.
    std::set<std::string> handled;
    forEachPluginRecord(list, [&](KIV_CONTAINER *record) {
        const uint32_t templateId = KIV_CONTAINER_GET_UINT(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE);
        const QByteArray version = recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION).toUtf8();
        KIV_CONTAINER *entry =
            kivContainerListFindStrUint(farmList, KRV_CLOUD_VANTOREL_PLUGIN_VERSION, version.constData(),
                                        KRV_CLOUD_VANTOREL_PLUGIN_TEMPLATE, templateId, 0);
        const char *farmPath =
            entry ? KIV_CONTAINER_GET_STR(entry, KRV_CLOUD_VANTOREL_PLUGIN_SCRIPT_PATH) : nullptr;
        if (!farmPath) return true;
        // Room for the longest case: 11 characters, up to 10 digits of a 32-bit number, 5 more and
        // the closing null make 27. Type 7 gives "app_script_07_hash", which serves both as the
        // mark in the set and as the registry name.
        char name[32];
        snprintf(name, sizeof name, "app_script_%02u_hash", templateId);
        if (!handled.insert(name).second) return true;
        qDebug().noquote() << "Checking application scripts key: " << name;
        KivraneCStore store;
        const char *stored = kivRegistryGetString(programRegistryKey(), name, &store);
        nlohmann::ordered_json request;
        // With no stored hash an empty text is sent, so the request has the same two fields on the
        // first check as on later ones.
        request["hash"] = stored ? stored : "";
        request["path"] = farmPath;
        KIV_CONTAINER *container = kivContainerJsonCreate(request.dump(4).c_str());
        KIV_CONTAINER *reply =
            container ? krvCloudRequestReply(session.farmHost.toUtf8().constData(), session.farmPort,
                                             KORVALIN_MSG_TYPE_CLOUD_APP_PLUGIN_SCRIPTS, container)
                      : nullptr;
        if (reply) {
            const char *text = kivContainerJsonStringGet(reply);
            const nlohmann::json parsed = krvCloudJsonParseText(text ? text : "");
            // Text that is not a JSON object yields the end iterator, so the test below fails and
            // nothing is imported.
            const auto scripts = parsed.is_object() ? parsed.find("scriptsJson") : parsed.end();
            if (scripts != parsed.end() && scripts->is_object() && templateId == KRV_TEMPLATE_MAYA)
                importScripts(*scripts, name);
        }
        kivContainerDestroy(reply, __FILE__, __LINE__);
        kivContainerDestroy(container, __FILE__, __LINE__);
        return true;
    });
}

} // namespace

QString blenderSettingsFolder() {
    return QDir::homePath() + QStringLiteral("/.config/blender");
}

// Each result starts with a slash so that callers can append it straight to a folder. A type
// without an entry gives an empty text, which leaves the folder as it is.
QString pluginSubfolder(TEMPLATE_ID templateId) {
    switch (templateId) {
    case KRV_TEMPLATE_BLENDER:
        return QStringLiteral("/scripts/addons");
    case KRV_TEMPLATE_3DSMAX:
        return QStringLiteral("/ENU/scripts/startup");
    case KRV_TEMPLATE_AFTER_EFFECTS:
        return QStringLiteral("/Scripts/ScriptUI Panels");
    case KRV_TEMPLATE_CINEMA4D:
        return QStringLiteral("/plugins");
    case KRV_TEMPLATE_LIGHTWAVE:
        return QStringLiteral("/support/plugins");
    case KRV_TEMPLATE_UNREAL:
        return QStringLiteral("/Engine/Plugins");
    default:
        return QString();
    }
}

// Returns the first run of digits, with any dotted parts, or R with digits, that is not followed
// by a letter or digit; empty when there is none. "maya2024" gives "2024", "blender-4.2.1" gives
// "4.2.1" and "cinema4d_R21" gives "R21", since the 4 there is followed by a letter.
std::string extractVersion(const std::string &text) {
    // Compiled once, on first use; the static's initialisation is thread-safe.
    static const std::regex version(R"((\d+(?:\.\d+)*|R\d+)(?=[^A-Za-z0-9]|$))", std::regex::ECMAScript);
    std::smatch match;
    return std::regex_search(text, match, version) ? match[1].str() : std::string();
}

// The common gate for discovered and hand-named folders: a path that does not exist or that an
// installed record already names is not proposed. Paths are compared as plain text, so two
// spellings of one folder count as different.
void addPluginCandidate(TEMPLATE_ID templateId, KIV_LIST *records, KIV_LIST *result, const QString &path,
                        const QString &version) {
    if (!result || kivFileExists(nativePath(path).constData(), 0) != 0) return;
    bool listed = false;
    forEachPluginRecord(records, [&](KIV_CONTAINER *record) {
        // Each record overwrites the flag, so the walk has to stop at the first match; otherwise
        // the next record would set it back to false.
        listed = recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH) == path;
        return !listed;
    });
    if (listed) return;
    KIV_CONTAINER *proposal = krvContainerCloudCuiLocalPlugin();
    if (!proposal) return;
    kivContainerSet(proposal, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE, templateId);
    setRecordText(proposal, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH, path);
    setRecordText(proposal, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_VERSION, version);
    kivListAppend(result, proposal);
}

// The caller owns the returned list and must destroy it; null means that it could not be created.
// The installed records are loaded just for comparison and freed here, so nothing is saved to the
// file.
KIV_LIST *discoverPluginFolders(TEMPLATE_ID templateId) {
    KIV_LIST *result = kivContainerListCreate(__FILE__, __LINE__);
    if (!result) return nullptr;
    KIV_LIST *records = loadInstalledPlugins();
    // 3ds Max, After Effects, Cinema 4D, LightWave and KeyShot have no Linux
    // build: only a folder named by hand is proposed for them.
    switch (templateId) {
    case KRV_TEMPLATE_MAYA:
        discoverMaya(records, result);
        break;
    case KRV_TEMPLATE_BLENDER:
        discoverBlender(records, result);
        break;
    case KRV_TEMPLATE_UNREAL:
        discoverUnreal(records, result);
        break;
    default:
        break;
    }
    // A folder named by hand passes the same gate as the others and comes after them in the list.
    // Its application version is left empty.
    QString manual;
    if (takeManualPluginPath(templateId, &manual))
        addPluginCandidate(templateId, records, result, manual, QString());
    kivContainerListDestroy(records, __FILE__, __LINE__);
    return result;
}

// Completes the installed plug-in records, fetches scripts and returns how many names are in
// attention. Names already in the caller's list stay and are counted, also on the early returns
// without a farm host or plug-in information.
int checkApplicationProfiles(QStringList *attention) {
    if (!attention) return 0;
    // The check thread's call and the shell's run one after the other.
    static std::mutex serial;
    std::lock_guard<std::mutex> one(serial);
    const std::shared_ptr<const SessionValues> session = sessionState();
    if (session->farmHost.isEmpty()) return attention->size();
    KIV_CONTAINER *plugins = krvCloudPluginInfoGet(session->farmHost.toUtf8().constData(), session->farmPort);
    if (!plugins) return attention->size();
    const std::vector<ProfileEntry> profiles = profileEntries(session->appProfiles);
    // The finders may walk the installation roots for many seconds: they work
    // on a copy of the file, and the file's lock is held only to put what
    // they found into the file as it is by then.
    KIV_LIST *list = loadInstalledPlugins();
    const std::vector<FoundValue> found = completeRecords(list, profiles, attention);
    int changes = 0;
    if (!found.empty()) {
        // The copy may be out of date by now, so the file is loaded again under its lock, changed
        // and saved before the lock is released. Loading outside the lock could overwrite a change
        // made in between. The lock ends with this block, so the farm requests below do not hold
        // it.
        std::lock_guard<std::mutex> file(pluginManagerFileMutex());
        kivContainerListDestroy(list, __FILE__, __LINE__);
        list = loadInstalledPlugins();
        changes = applyFound(list, found);
        if (changes > 0) saveInstalledPlugins(list);
    }
    if (KIV_LIST *farmList = kivContainerBinaryTableGet(plugins, KRV_PLUGIN_INFO_ROWS)) {
        // Works on the list as reloaded, if anything was found, and frees farmList only after the
        // walk, since the rows looked up there belong to it.
        updateScripts(list, farmList, *session);
        kivContainerListDestroy(farmList, __FILE__, __LINE__);
    }
    // The farm is told only when a field really changed, and after the file's lock has been
    // released.
    if (changes > 0) reportInstalledPlugins(list);
    kivContainerListDestroy(list, __FILE__, __LINE__);
    kivContainerDestroy(plugins, __FILE__, __LINE__);
    return attention->size();
}

// The signal is sent only when at least one profile needs attention, so a listener cannot take its
// absence as a sign that the check is still running.
void AppProfilesCheckThread::run() {
    const KivThreadRunEnd runEnd(this);
    QStringList attention;
    if (checkApplicationProfiles(&attention) > 0) emit UpdateAppProfilesSignal(attention);
}
