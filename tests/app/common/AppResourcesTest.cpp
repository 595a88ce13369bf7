#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include "common/appWindowParts.h"

namespace {

// The resource paths the program's sources and designer forms name: each
// literal ":/..." path, and the file names a source joins to
// ":/icons/resources/" (the menu actions' and the login fields' icons).
QStringList namedResourcePaths() {
    const QString root = QStringLiteral(APP_TEST_DATA "/../../..");
    const QRegularExpression literal(QStringLiteral(R"re((?:"|>):(/[^"<>]+\.(?:png|jpg|bmp|css)))re"));
    const QRegularExpression joinedName(QStringLiteral(R"re("([A-Za-z0-9_]+\.png)")re"));
    const QString joinedPrefix = QStringLiteral(R"re(":/icons/resources/") +)re");
    QSet<QString> paths;
    for (const char *folder : {"app", "ui"}) {
        QDirIterator files(root + QLatin1Char('/') + QLatin1String(folder),
                           {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.ui")},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly)) continue;
            const QString text = QString::fromUtf8(file.readAll());
            for (auto found = literal.globalMatch(text); found.hasNext();)
                paths.insert(QLatin1Char(':') + found.next().captured(1));
            if (!text.contains(joinedPrefix)) continue;
            for (auto found = joinedName.globalMatch(text); found.hasNext();)
                paths.insert(QStringLiteral(":/icons/resources/") + found.next().captured(1));
        }
    }
    QStringList sorted = paths.values();
    sorted.sort();
    return sorted;
}

} // namespace

// Every image and style sheet the code names is in the program's resources
// and loads: a missing one shows as an empty logo box or a blank icon.
TEST(AppResources, EveryPathTheCodeNamesLoads) {
    initVantorelResources();
    const QStringList paths = namedResourcePaths();
    // The scan found the sources: the brand logo, a joined menu icon and a form's image.
    for (const char *known : {":/icons/resources/tsm_logo_183x102.png", ":/icons/resources/settings_icon.png",
                              ":/icons/resources/close_icon_alpha.png"})
        ASSERT_TRUE(paths.contains(QLatin1String(known))) << known;
    for (const QString &path : paths) {
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
        if (!path.endsWith(QLatin1String(".css"))) {
            EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
        }
    }
}
