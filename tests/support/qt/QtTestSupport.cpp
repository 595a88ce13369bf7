#include "QtTestSupport.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>

namespace kivtest {

namespace {

QMutex capturedLock;
std::vector<std::pair<QtMsgType, QString>> captured; // guarded by capturedLock

void captureMessage(QtMsgType type, const QMessageLogContext &, const QString &text) {
    QMutexLocker locker(&capturedLock);
    captured.emplace_back(type, text);
}

// Where QSettings keeps per-user files when nothing overrides it.
QString defaultUserConfigFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

} // namespace

QtMessageCapture::QtMessageCapture() {
    {
        QMutexLocker locker(&capturedLock);
        captured.clear();
    }
    previous_ = qInstallMessageHandler(captureMessage);
}

QtMessageCapture::~QtMessageCapture() {
    qInstallMessageHandler(previous_);
}

QStringList QtMessageCapture::texts(QtMsgType type) const {
    QMutexLocker locker(&capturedLock);
    QStringList result;
    for (const auto &message : captured) {
        if (message.first == type) {
            result.append(message.second);
        }
    }
    return result;
}

TempConfigHome::TempConfigHome() {
    hadValue_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    previous_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(folder_.path()));
    // QSettings reads the folder once per process; the explicit path wins over that.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder_.path()));
}

TempConfigHome::~TempConfigHome() {
    if (hadValue_) {
        qputenv("XDG_CONFIG_HOME", previous_);
    } else {
        qunsetenv("XDG_CONFIG_HOME");
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, defaultUserConfigFolder());
}

} // namespace kivtest
