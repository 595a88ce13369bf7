// Project collection (see the header). The script's program is started from
// an argument vector through the base library's child processes; its status
// samples, one per clock second, end it at the time limit or on cancel.
#include "submit/appProjectCollection.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <string>
#include <vector>

#include "KivraneCStore.h"
#include "KivraneEncrypt.h"
#include "KivraneProcess.h"
#include "KivraneSystem.h"
#include "KivraneTime.h"
#include "session/appSession.h"
#include "submit/appJobRecord.h"

namespace {

std::mutex settingsLock; // guards currentSettings
ProjectCollectionSettings currentSettings;

QString key(const char *name) {
    return QLatin1String(name);
}

// An installation folder as a plug-in names it: absolute, cleaned; empty when it is not.
QString installationFolder(const QJsonObject &request, const char *name) {
    const QString folder = jsonObjectString(request, key(name));
    return QDir::isAbsolutePath(folder) ? QDir::cleanPath(folder) : QString();
}

// The scene as 3ds Max's script is given it: the project folder and the scene below it.
QString maxScenePath(const QJsonObject &request) {
    return QDir::cleanPath(jsonObjectString(request, key("projectFolder")) + QLatin1Char('/') +
                           jsonObjectString(request, key("sceneFile")));
}

// 3ds Max reads each named value as a script string, where "\" escapes.
QString maxScriptValue(const QString &name, QString value) {
    return name + QLatin1Char(':') + value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

enum class RunEnd { Finished, NotStarted, Ended };

// Runs the command to its end, the time limit or the cancel; what it printed
// (standard output and error) goes to *printed.
RunEnd runScript(const CollectionCommand &command, const std::atomic<bool> *cancel, QByteArray *printed) {
    std::vector<std::string> arguments{command.program.toStdString()};
    for (const QString &argument : command.arguments)
        arguments.push_back(argument.toStdString());
    std::string output;
    bool ended = false;
    const int exitCode =
        kivProcessRunArgsWithin(arguments, projectCollectionSettings().timeLimitMs, cancel, &output, &ended);
    if (exitCode < 0) return RunEnd::NotStarted;
    *printed = QByteArray::fromStdString(output);
    if (ended) {
        qWarning().noquote() << "Project collection ended at its time limit or at the end of the worker:"
                             << command.program;
        return RunEnd::Ended;
    }
    qDebug().noquote() << "Project collection exit code" << exitCode;
    return RunEnd::Finished;
}

bool executableFile(const QString &path) {
    const QFileInfo file(path);
    return file.isFile() && file.isExecutable();
}

// A name part of eight upper-case hexadecimal characters, drawn anew each call.
QString randomPart() {
    KivraneCStore store;
    const char *hex = kivEncryptRandomHex(4, &store);
    return hex ? QString::fromLatin1(hex) : QString();
}

} // namespace

ProjectCollectionSettings projectCollectionSettings() {
    std::lock_guard<std::mutex> hold(settingsLock);
    return currentSettings;
}

void setProjectCollectionSettings(const ProjectCollectionSettings &settings) {
    std::lock_guard<std::mutex> hold(settingsLock);
    currentSettings = settings;
}

CollectionCommand collectionCommand(const QJsonObject &request, TEMPLATE_ID templateId,
                                    const QString &projectCopy, const QString &syncList) {
    CollectionCommand command;
    const QString install = QDir::cleanPath(installFolder);
    const QString project = jsonObjectString(request, key("projectFolder"));
    if (templateId == KRV_TEMPLATE_MAYA) {
        const QString folder = installationFolder(request, "mayaInstallationFolder");
        if (folder.isEmpty()) return command;
        command.program = folder + QStringLiteral("/bin/mayapy");
        command.script = install + QStringLiteral("/plugins/maya/maya_project_create.py");
        command.arguments =
            QStringList{command.script, projectCopy, project, jsonObjectString(request, key("sceneFile"))};
    } else if (templateId == KRV_TEMPLATE_3DSMAX) {
        const QString folder = installationFolder(request, "3dsmaxInstallationFolder");
        if (folder.isEmpty()) return command;
        command.program = folder + QStringLiteral("/3dsmaxbatch");
        command.script = install + QStringLiteral("/plugins/3dsmax/krv_3dsmax_project_create.py");
        command.arguments = QStringList{command.script};
        const std::pair<const char *, QString> values[] = {
            {"projectPath", project},
            {"tmpProjectPath", projectCopy},
            {"scenePath", maxScenePath(request)},
            {"plugLogPath", jsonObjectString(request, key("pluginLogPath"))},
            {"vantorelInstallPath", install},
            {"syncListPath", syncList},
        };
        for (const auto &value : values)
            command.arguments << QStringLiteral("-mxsString")
                              << maxScriptValue(key(value.first), value.second);
    }
    return command;
}

CollectionOutcome collectProject(QJsonObject &request, TEMPLATE_ID templateId,
                                 const std::atomic<bool> *cancel) {
    if (jsonObjectInt(request, key("numExternalAssets")) == 0) return CollectionOutcome::NotNeeded;
    if (templateId != KRV_TEMPLATE_MAYA && templateId != KRV_TEMPLATE_3DSMAX)
        return CollectionOutcome::NotNeeded;
    if (templateId == KRV_TEMPLATE_MAYA && jsonObjectBool(request, key("useNetworkProjectFolder")))
        return CollectionOutcome::NotNeeded;

    const QString temp = QDir::cleanPath(tempFolder);
    const QString copyPart = randomPart(), listPart = randomPart();
    if (copyPart.isEmpty() || listPart.isEmpty()) return CollectionOutcome::Failed;
    const QString projectCopy = temp + QLatin1Char('/') + copyPart;
    // A name of its own, so that a list left by an earlier run is never taken for this one's.
    const QString syncList = temp + QStringLiteral("/synclist-%1.txt").arg(listPart);
    const CollectionCommand command = collectionCommand(request, templateId, projectCopy, syncList);
    if (!executableFile(command.program) || !QFileInfo(command.script).isFile()) {
        qWarning().noquote() << "Project collection not run: no executable program or no script:"
                             << command.program << command.script;
        return CollectionOutcome::ProgramMissing;
    }
    if (templateId == KRV_TEMPLATE_3DSMAX && !QDir().mkpath(projectCopy)) {
        qWarning().noquote() << "Project collection not run: no folder" << projectCopy;
        return CollectionOutcome::Failed;
    }
    if (templateId == KRV_TEMPLATE_MAYA)
        QFile::remove(QDir::cleanPath(installFolder) +
                      QStringLiteral("/plugins/maya/krv_maya_project_create.py"));
    qDebug().noquote() << "Project collection:" << command.program
                       << command.arguments.join(QLatin1Char(' '));

    QByteArray printed;
    const RunEnd end = runScript(command, cancel, &printed);
    if (end != RunEnd::Finished || printed.isEmpty()) {
        // The job goes on as it came: it keeps its own asset list, and what
        // the script left in the temp folder goes.
        QDir(projectCopy).removeRecursively();
        QFile::remove(syncList);
        return end == RunEnd::Finished ? CollectionOutcome::NothingPrinted : CollectionOutcome::Failed;
    }
    const QString assetList = jsonObjectString(request, key("assetFilePath"));
    if (!assetList.isEmpty()) removeSideFile(assetList);

    qDebug("Success");
    if (templateId == KRV_TEMPLATE_3DSMAX) {
        request.insert(key("sceneFile"), QLatin1Char('/') + QFileInfo(maxScenePath(request)).fileName());
        request.insert(key("syncListPath"), syncList);
    } else {
        request.insert(key("assetFilePath"), projectCopy + QStringLiteral("/renderfarm/maya_file_list.json"));
    }
    request.insert(key("projectFolder"), projectCopy);
    request.insert(key("removeProject"), true);
    request.insert(key("modifierLog"), QString::fromUtf8(printed));
    return CollectionOutcome::Collected;
}
