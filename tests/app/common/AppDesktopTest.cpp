/*
 * Checks which folder openInFileBrowser passes to the desktop, with a recorder in place of Qt's
 * handler for file addresses so that no browser starts.
 */
#include "common/appDesktop.h"

#include <QDesktopServices>
#include <QUrl>

#include <gtest/gtest.h>

#include "CommonFixture.h"
#include "QtTestSupport.h"
#include "TestSupport.h"

TEST_F(DialogFunctions, OpenInFileBrowserOpensTheFolder) {
    kivtest::TempDir folder;
    kivtest::writeFile(folder.file("scene.ma"), "x");
    const QString root = QString::fromStdString(folder.path());
    kivtest::UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    kivtest::QtMessageCapture messages;

    openInFileBrowser(root + "/scene.ma");
    openInFileBrowser(root);
    openInFileBrowser(root + "/missing.ma");
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    // Three calls give two addresses: a file opens its folder, a folder opens itself, and a
    // missing file opens nothing, though its path is still logged.
    const QList<QUrl> expected{QUrl::fromLocalFile(root), QUrl::fromLocalFile(root)};
    EXPECT_EQ(recorder.urls, expected);
    const QStringList lines{"pathpathpath: " + root + "/scene.ma", "pathpathpath: " + root,
                            "pathpathpath: " + root + "/missing.ma"};
    EXPECT_EQ(messages.texts(QtDebugMsg), lines);
}
