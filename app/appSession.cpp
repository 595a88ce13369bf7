/*
 * Defines the variables that the program's parts share for the run, and one QSettings object,
 * created on the first call and reused afterwards.
 */
#include "appSession.h"

#include <QSettings>

QString installFolder;
QString tempFolder;
QString settingsFolder;
bool versionChanged = false;
KIV_SSL *farmConnection = nullptr;
MainWindow *mainWindowInstance = nullptr;
bool farmServerFixed = false;
QMap<TEMPLATE_ID, QString> openPluginApps;
QStringList openAeProjectFolders;

QSettings &programSettings() {
    static QSettings settings(QStringLiteral("Tessmark"), QStringLiteral("Vantorel"));
    return settings;
}
