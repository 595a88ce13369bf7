#include "appSession.h"

#include <QSettings>

QString installFolder;
QString tempFolder;
QString settingsFolder;
bool versionChanged = false;
KIV_SSL *farmConnection = nullptr;
SessionValues session;

QSettings &programSettings() {
    static QSettings settings(QStringLiteral("Tessmark"), QStringLiteral("Vantorel"));
    return settings;
}
