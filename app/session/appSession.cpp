/*
 * Defines the process-wide variables with the values they hold until other code sets them, and the
 * settings store, which is made on first use.
 */
#include "session/appSession.h"

#include <QSettings>

KIV_REGISTRY *programRegistry = nullptr;
QString installFolder;
QString tempFolder;
QString defaultTempFolder;
QString tempCliFolder;
QString settingsFolder;
QString pluginsFolder;
QString localeName = QStringLiteral("en_US");
QString logoPathFull;
QString logoPathHalf;
QString logoPathQuarter;
bool versionChanged = false;
KIV_SSL *farmConnection = nullptr;
bool farmServerFixed = false;
QMap<TEMPLATE_ID, QString> openPluginApps;

bool onlyUnrealEngineSessions() {
    // Since entries are never removed, this turns false for the rest of the run once a second
    // application type opens a session.
    return openPluginApps.size() == 1 && openPluginApps.contains(KRV_TEMPLATE_UNREAL);
}
QStringList openAeProjectFolders;

QSettings &programSettings() {
    static QSettings settings(QStringLiteral("Tessmark"), QStringLiteral("Vantorel"));
    return settings;
}
