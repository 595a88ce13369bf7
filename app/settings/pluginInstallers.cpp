#include "settings/pluginInstallers.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <initializer_list>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "KivraneCStore.h"
#include "KivraneChilkat.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneUtils.h"
#include "session/appSession.h"
#include "settings/pluginManagerFile.h"
#include "settings/pluginUpdate.h"
#include "uiRecordText.h"

namespace {

using Replacements = std::initializer_list<std::pair<QString, QString>>;

constexpr int kFileMode = 0644;
constexpr uint32_t kReinstallMark = 0x1;

QByteArray native(const QString &path) {
    return QFile::encodeName(path);
}

QString quoted(const QString &text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// A name beside `path` that nobody else uses: ".<name>.<random hex>".
QString besideName(const QString &parent, const QString &name) {
    KivraneCStore store;
    const char *random = kivEncryptRandomHex(4, &store);
    return parent + QStringLiteral("/.") + name + QLatin1Char('.') +
           QString::fromLatin1(random ? random : "0");
}

// Removes a file, a link (never what it points at) or a folder with everything in it.
bool removeTree(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) return true;
    if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
    return QFile::remove(path);
}

// The folder, emptied of what an earlier run left; true when it exists empty.
bool freshFolder(const QString &path) {
    return removeTree(path) && kivFolderCreateElevated(native(path).constData()) == 1;
}

bool readText(const QString &path, QString *text) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return false;
    *text = QString::fromUtf8(bytes);
    return true;
}

// Replaces the file whole, keeping its permissions.
bool writeBytes(const QString &path, const QByteArray &bytes) {
    struct stat status {};
    const int mode =
        kivFileStat(native(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : kFileMode;
    return kivFileReplace(native(path).constData(), bytes.constData(), uint64_t(bytes.size()), mode) == 1;
}

// The text edit of a plug-in file: read whole, every occurrence of each old
// text replaced (case kept), written back whole.
enum class Edit { Done, CantRead, CantWrite };
Edit editText(const QString &path, Replacements replacements) {
    QString text;
    if (!readText(path, &text)) return Edit::CantRead;
    for (const auto &replacement : replacements)
        text.replace(replacement.first, replacement.second);
    return writeBytes(path, text.toUtf8()) ? Edit::Done : Edit::CantWrite;
}

// A copy that replaces the destination whole or leaves it as it was; into a
// folder the user cannot write, copied with administrator rights.
bool copyFile(const QString &source, const QString &destination) {
    QFile file(source);
    if (!QFileInfo(source).isFile() || !file.open(QIODevice::ReadOnly)) return false;
    if (!kivFolderUserWritable(native(QFileInfo(destination).path()).constData()))
        return kivCopyElevated(native(source).constData(), native(destination).constData()) == 1;
    const QByteArray bytes = file.readAll();
    return file.error() == QFileDevice::NoError &&
           kivFileReplace(native(destination).constData(), bytes.constData(), uint64_t(bytes.size()),
                          kFileMode) == 1;
}

// Puts the built folder in the target's place by rename (both in one
// folder); the old target goes only once the new one stands.
bool swapIn(const QString &built, const QString &target) {
    const QString old = built + QStringLiteral(".old");
    const QFileInfo before(target);
    const bool had = before.exists() || before.isSymLink();
    if (had && std::rename(native(target).constData(), native(old).constData()) != 0) return false;
    if (std::rename(native(built).constData(), native(target).constData()) != 0) {
        if (had) std::rename(native(old).constData(), native(target).constData());
        return false;
    }
    if (had) removeTree(old);
    return true;
}

// A real folder, not a link to one.
bool realFolder(const QFileInfo &info) {
    return info.isDir() && !info.isSymLink();
}

// Renames pairs taken by carryMissing, each as (from, to).
using Carried = std::vector<std::pair<QByteArray, QByteArray>>;

// Moves every entry of `from` that `into` lacks into `into`, by rename: a link
// moves as the link, a folder whole; a real folder in both is walked in turn.
// Every rename made is added to `carried`; false when one fails.
bool carryMissing(const QString &from, const QString &into, Carried *carried) {
    const QFileInfoList entries =
        QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString there = into + QLatin1Char('/') + entry.fileName();
        const QFileInfo present(there);
        if (!present.exists() && !present.isSymLink()) {
            const QByteArray source = native(entry.filePath()), destination = native(there);
            if (std::rename(source.constData(), destination.constData()) != 0) return false;
            carried->emplace_back(source, destination);
        } else if (realFolder(entry) && realFolder(present)) {
            if (!carryMissing(entry.filePath(), there, carried)) return false;
        }
    }
    return true;
}

// swapIn; with `keepOthers` the target's entries that the built folder lacks
// are carried into it first, so only what the package brings is replaced.
// A failed swap puts them back.
bool swapInKeeping(const QString &built, const QString &target, bool keepOthers) {
    Carried carried;
    const bool ready = !keepOthers || !realFolder(QFileInfo(target)) || carryMissing(target, built, &carried);
    if (ready && swapIn(built, target)) return true;
    for (auto back = carried.rbegin(); back != carried.rend(); ++back)
        std::rename(back->second.constData(), back->first.constData());
    return false;
}

// Places the folder `source` as "<parent>/<name>": moved beside the target
// when both lie on one file system, else packed into the temp folder and
// unpacked beside the target; then swapped in (keeping the target's other
// entries with `keepOthers`, see swapInKeeping). After a failure the source
// is where it was. Into a parent the user cannot write, the source is copied
// over the target with administrator rights instead: the target's other
// entries stay whatever `keepOthers` says.
bool placeFolder(const QString &source, const QString &parent, const QString &name, bool keepOthers = false) {
    if (!QFileInfo(source).isDir() || !QFileInfo(parent).isDir()) return false;
    // A folder the user cannot write: the built folder is copied into place
    // with administrator rights, over what is there.
    if (!kivFolderUserWritable(native(parent).constData()))
        return kivCopyElevated(native(source).constData(),
                               native(parent + QLatin1Char('/') + name).constData()) == 1;
    const QString moved = besideName(parent, name);
    if (std::rename(native(source).constData(), native(moved).constData()) == 0) {
        if (swapInKeeping(moved, parent + QLatin1Char('/') + name, keepOthers)) return true;
        std::rename(native(moved).constData(), native(source).constData());
        return false;
    }
    KivraneCStore store;
    const char *archive = kivTarGzCreate(native(source).constData(), native(tempFolder).constData(),
                                         name.toUtf8().constData(), &store);
    if (!archive) return false;
    const QString stage = besideName(parent, name);
    bool placed = kivTarExtract(archive, native(stage).constData()) == 1;
    kivFileRemove(archive);
    const QString built = stage + QLatin1Char('/') + QFileInfo(source).fileName();
    placed = placed && QFileInfo(built).isDir() &&
             swapInKeeping(built, parent + QLatin1Char('/') + name, keepOthers);
    removeTree(stage);
    return placed;
}

// Unpacks a package that holds only folders and regular files inside the
// folder; any other package is deleted with its digest so the next run
// fetches it anew.
bool unpack(const QString &package, const QString &folder) {
    if (PluginUpdateThread::extractPackageElevated(package, folder)) return true;
    QFile::remove(package);
    QFile::remove(package + QStringLiteral(".sha256"));
    return false;
}

struct Recipe {
    const PluginInstall &in;
    QStringList &lines;
    int type;
    QString folder; // L: the application's plug-in folder
    QString brand;  // B

    bool fail(const QString &line) {
        PluginUpdateThread::addResultLine(lines, type, false, line);
        return false;
    }
    // Stores the installed state once the installed item exists.
    bool done(const QString &path, const QString &file = QString()) {
        const QFileInfo installed(path);
        if (!installed.exists()) return false;
        KIV_CONTAINER *record = in.record;
        setRecordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_PREFIX, brand);
        setRecordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION, in.version);
        kivContainerClear(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_FILE_LIST);
        setRecordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_PARENT_PATH, folder);
        setRecordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH, path);
        if (!file.isEmpty()) setRecordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_FILE, file);
        kivContainerFlagClear2(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_FLAGS, kReinstallMark);
        updateInstalledPlugin(record);
        PluginUpdateThread::addResultLine(lines, type, true, QString());
        return true;
    }
    QString name(const char *pattern) const { return pluginInstallName(QString::fromLatin1(pattern), brand); }
    QString work(const QString &name) const { return tempFolder + QLatin1Char('/') + name; }
    QString createFailure(const QString &path) const {
        return QStringLiteral("Not updated: Can't create temp folder: '%1'").arg(path);
    }
    bool patchRegistry(const QString &path) {
        return PluginUpdateThread::patchBrandRegistryPath(path) ||
               fail(QStringLiteral("Not updated: Can't Vantorel registry path"));
    }

    bool maya();
    bool repacked(int kind);
    bool afterEffects();
    bool keyShot();
    bool unreal();
};

const QString kUnzipFailure = QStringLiteral("Not updated: Can't unzip plugin");

bool Recipe::maya() {
    const QString appVersion = recordText(in.record, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_VERSION);
    if (!appVersion.isEmpty() && !pluginTextUsableInPath(appVersion)) {
        qWarning().noquote() << "Maya plug-in not installed: unusable application version" << appVersion;
        return false;
    }
    const QString plugin = pluginItemName(1, brand);
    const QString target = pluginsFolder + QLatin1Char('/') + plugin + QLatin1Char('-') + appVersion;
    // Built beside the target, which the previous plug-in keeps until the swap.
    const QString built = besideName(pluginsFolder, QFileInfo(target).fileName());
    if (kivFolderCreateElevated(native(pluginsFolder).constData()) != 1 || !freshFolder(built))
        return fail(createFailure(target));
    const auto failHere = [&](const QString &line) {
        removeTree(built);
        return fail(line);
    };
    if (!unpack(in.package, built)) return failHere(kUnzipFailure);
    const QString script = built + QStringLiteral("/plug-ins/%1-maya-plug-in.py").arg(brand.toLower());
    if (!QFileInfo::exists(script) &&
        std::rename(native(built + QStringLiteral("/plug-ins/korvalin-maya-plug-in.py")).constData(),
                    native(script).constData()) != 0)
        return failHere(QStringLiteral("Not updated: Can't rename plugin folder"));
    const QString sources = built + QStringLiteral("/sources/korvalin_maya_plug_in");
    switch (editText(sources + QStringLiteral("/properties.json"),
                     {{quoted(QStringLiteral("Korvalin Maya Plug-in")),
                       quoted(in.farmName + QStringLiteral(" Maya Plug-in"))},
                      {quoted(QStringLiteral("Korvalin")), quoted(brand)},
                      {quoted(QStringLiteral("KORVALIN")), quoted(brand)}})) {
    case Edit::CantRead:
        return failHere(QStringLiteral("Not updated: Can't rename plugin foldes"));
    case Edit::CantWrite:
        return failHere(QStringLiteral("Not updated: Can't save properties file"));
    case Edit::Done:
        break;
    }
    if (!PluginUpdateThread::patchBrandRegistryPath(sources + QStringLiteral("/vantorel.py")))
        return failHere(QStringLiteral("Not updated: Can't Vantorel registry path"));
    if (!swapIn(built, target)) return failHere(QStringLiteral("Not updated: Can't rename plugin folder"));
    const QString moduleFile = plugin + QStringLiteral(".mod");
    if (!PluginUpdateThread::writeFileElevated(folder, moduleFile,
                                               QStringLiteral("+ Korvalin 0.1.0 ") + target))
        return fail(QStringLiteral("Not updated: Can't save Maya mod file in Maya .../modules folder. Please "
                                   "check permission settings."));
    return done(target, folder + QLatin1Char('/') + moduleFile);
}

// Blender (edits 2), 3ds Max (3) and Cinema 4D (17): built in the working
// folder, then placed as "<L>/<name>".
bool Recipe::repacked(int kind) {
    const QString plugin = pluginItemName(kind, brand);
    const QString working = work(plugin);
    if (!freshFolder(working)) return fail(createFailure(working));
    if (!unpack(in.package, working)) return fail(kUnzipFailure);
    const QString file = working + QLatin1Char('/');
    if (kind == 2) {
        const Edit edit = editText(
            file + QStringLiteral("__init__.py"),
            {{quoted(QStringLiteral("Korvalin Blender Add-on")), quoted(brand + QStringLiteral(" Add-on"))},
             {quoted(QStringLiteral("Korvalin")), quoted(brand)},
             {quoted(QStringLiteral("korvalin-blender-add-on")), quoted(plugin)}});
        if (edit == Edit::CantRead) return fail(QStringLiteral("Not updated: Can't open PYTHON init module"));
        if (edit == Edit::CantWrite) return false;
    } else if (kind == 3) {
        const Edit edit = editText(file + QStringLiteral("startup_script.ms"),
                                   {{quoted(QStringLiteral("KORVALIN")), quoted(brand)}});
        if (edit == Edit::CantRead) return fail(QStringLiteral("Not updated: Can't load MAXSCRIPT fie"));
        if (edit == Edit::CantWrite) return false;
    } else {
        const Edit edit = editText(
            file + QStringLiteral("properties.json"),
            {{quoted(QStringLiteral("Korvalin C4D Plug-in")), quoted(brand + QStringLiteral(" C4D Plug-in"))},
             {quoted(QStringLiteral("Korvalin")), quoted(brand)}});
        if (edit == Edit::CantRead)
            return fail(QStringLiteral("Not updated: Can't open JSON properties file"));
        if (edit == Edit::CantWrite) return false;
        if (editText(file + QStringLiteral("plugin.pyp"),
                     {{QStringLiteral("c4d_render.vantorel"), plugin + QStringLiteral(".vantorel")},
                      {QStringLiteral("c4d_render import"), plugin + QStringLiteral(" import")}}) !=
            Edit::Done)
            return false;
    }
    if (!patchRegistry(file + QStringLiteral("vantorel.py"))) return false;
    if (!placeFolder(working, folder, plugin)) return false;
    removeTree(working);
    return done(folder + QLatin1Char('/') + plugin);
}

bool Recipe::afterEffects() {
    const QString working = work(name("%1_ae_plugin"));
    if (!freshFolder(working)) return fail(createFailure(working));
    if (!unpack(in.package, working)) return fail(kUnzipFailure);
    const QString destination = folder + QLatin1Char('/') + pluginItemName(8, brand);
    if (!copyFile(working + QStringLiteral("/Submit to Korvalin.jsxbin"), destination))
        return fail(QStringLiteral("Insufficient privileges to install plugin '%1'.\n\n").arg(destination));
    return done(destination);
}

bool Recipe::keyShot() {
    const QString working = work(name("%1_keyshot_plugin"));
    if (!freshFolder(working)) return false;
    if (!unpack(in.package, working))
        return fail(QStringLiteral("Not updated: Can't unzip installer to \"%1\"").arg(working));
    const QString script = working + QStringLiteral("/Kovralin Submit.py");
    switch (editText(script, {{QStringLiteral("AUTHOR Korvalin Software"), QStringLiteral("AUTHOR ") + brand},
                              {QStringLiteral("VERSION 0.1.0"), QStringLiteral("VERSION ") + in.version}})) {
    case Edit::CantRead:
        return fail(QStringLiteral("Not updated: Can't open script \"%1\"").arg(script));
    case Edit::CantWrite:
        return fail(QStringLiteral("Not updated: Can't save scroipt \"%1\"").arg(script));
    case Edit::Done:
        break;
    }
    const QString destination = folder + QLatin1Char('/') + pluginItemName(34, brand);
    if (!copyFile(script, destination))
        return fail(QStringLiteral("Not updated: Can't copy \"%1\" to \"%2\"").arg(script, destination));
    return done(destination);
}

bool Recipe::unreal() {
    const QString working = work(name("%1-unreal-add-on"));
    if (!freshFolder(working)) return fail(createFailure(working));
    if (!unpack(in.package, working)) return fail(kUnzipFailure);
    const QString plugin = pluginItemName(39, brand);
    const QString descriptor =
        working + QLatin1Char('/') + plugin + QLatin1Char('/') + plugin + QStringLiteral(".uplugin");
    QString text;
    if (!readText(descriptor, &text) || text.isEmpty()) return false;
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        std::printf("UnrealEngine: JSON exception: what: %s Id: %u\n",
                    error.errorString().toUtf8().constData(), unsigned(error.error));
        return false;
    }
    if (!document.isObject()) return false;
    QJsonObject object = document.object();
    object.insert(QStringLiteral("EngineVersion"),
                  recordText(in.record, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_VERSION));
    if (!writeBytes(descriptor, QJsonDocument(object).toJson(QJsonDocument::Indented))) return false;
    // The engine builds Binaries/ and Intermediate/ inside the plug-in's folder, and users add
    // files there: only what the package brings is replaced.
    if (!placeFolder(working + QLatin1Char('/') + plugin, folder, plugin, true))
        return fail(QStringLiteral("Error while syncing Unreal plugin folder"));
    removeTree(working);
    return done(folder + QLatin1Char('/') + plugin);
}

} // namespace

bool pluginTextUsableInPath(const QString &text) {
    if (text.isEmpty() || text.startsWith(QLatin1Char('.'))) return false;
    for (const QChar c : text)
        if (!c.isLetterOrNumber() && c != QLatin1Char(' ') && c != QLatin1Char('.') &&
            c != QLatin1Char('-') && c != QLatin1Char('_'))
            return false;
    return true;
}

QString pluginInstallName(const QString &pattern, const QString &brand) {
    return pattern.arg(brand).replace(QLatin1Char(' '), QLatin1Char('-')).toLower();
}

QString pluginItemName(int templateId, const QString &brand) {
    switch (templateId) {
    case KRV_TEMPLATE_MAYA:
        return pluginInstallName(QStringLiteral("%1-maya-plug-in"), brand);
    case KRV_TEMPLATE_BLENDER:
        return pluginInstallName(QStringLiteral("%1-blender-add-on"), brand);
    case KRV_TEMPLATE_3DSMAX:
        return QStringLiteral("korvalin_3dsmax_plug_in");
    case KRV_TEMPLATE_AFTER_EFFECTS:
        return QStringLiteral("Submit to %1.jsxbin").arg(brand);
    case KRV_TEMPLATE_CINEMA4D:
        return pluginInstallName(QStringLiteral("%1_c4d_add_on"), brand);
    case KRV_TEMPLATE_KEYSHOT:
        return QStringLiteral("%1 Submit.py").arg(brand);
    case KRV_TEMPLATE_UNREAL:
        return QStringLiteral("KorvalinDistributedRender");
    default:
        return QString();
    }
}

bool installPluginPackage(const PluginInstall &install, QStringList &lines) {
    if (!install.record) return false;
    const int type = int(KIV_CONTAINER_GET(install.record, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE));
    if (!pluginTextUsableInPath(install.brand) || !pluginTextUsableInPath(install.version)) {
        qWarning().noquote() << "Plug-in not installed: the farm's brand" << install.brand << "or version"
                             << install.version << "cannot be part of a file name";
        return false;
    }
    Recipe recipe{install, lines, type, recordText(install.record, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH),
                  install.brand};
    if (!QFileInfo(recipe.folder).isDir()) return false;
    switch (type) {
    case KRV_TEMPLATE_MAYA:
        return recipe.maya();
    case KRV_TEMPLATE_BLENDER:
    case KRV_TEMPLATE_3DSMAX:
    case KRV_TEMPLATE_CINEMA4D:
        return recipe.repacked(type);
    case KRV_TEMPLATE_AFTER_EFFECTS:
        return recipe.afterEffects();
    case KRV_TEMPLATE_KEYSHOT:
        return recipe.keyShot();
    case KRV_TEMPLATE_UNREAL:
        return recipe.unreal();
    default:
        return false;
    }
}
