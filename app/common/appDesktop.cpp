// Desktop hand-overs: addresses are checked here, before the desktop sees them.
#include "common/appDesktop.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QUrl>

#include <utility>

namespace {

std::function<void(const QUrl &)> &addressOpener() {
    static std::function<void(const QUrl &)> opener;
    return opener;
}

} // namespace

void setAddressOpener(std::function<void(const QUrl &)> opener) {
    addressOpener() = std::move(opener);
}

bool openFarmAddress(const QString &address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    if (addressOpener())
        addressOpener()(url);
    else
        QDesktopServices::openUrl(url);
    return true;
}

void openInFileBrowser(const QString &path) {
    const QString nativePath = QDir::toNativeSeparators(path);
    qDebug().noquote() << QStringLiteral("pathpathpath: ") + nativePath;
    const QFileInfo info(nativePath);
    if (!info.exists()) {
        return;
    }
    const QString folder = info.isDir() ? info.filePath() : info.absolutePath();
    // A local path has no URL scheme here; only a text that names one is tried as a URL first.
    const QUrl url(folder);
    if (!url.scheme().isEmpty() && QDesktopServices::openUrl(url)) {
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
