// The plug-in update's file routines on real files: writes and unpacks in
// place, what is kept in the temp folder when a target cannot be written (a
// parent that is a regular file fails even for root), refused file names, the
// byte-exact registry-path patch, and result lines that stand once.
#include "settings/pluginUpdate.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "KivraneChilkat.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "appSession.h"

namespace {

QByteArray readBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The literal's bytes, NULs included.
template <size_t N> QByteArray bytesOf(const char (&literal)[N]) {
    return QByteArray(literal, int(N - 1));
}

bool writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class PluginUpdateFiles : public testing::Test {
  protected:
    void SetUp() override {
        saved_ = tempFolder;
        tempFolder = path("tmp");
        ASSERT_TRUE(QDir().mkpath(tempFolder));
        ASSERT_TRUE(QDir().mkpath(path("modules")));
        ASSERT_TRUE(writeBytes(path("plain"), "a regular file"));
    }
    void TearDown() override { tempFolder = saved_; }
    QString path(const char *name) const { return QString::fromStdString(dir_.file(name)); }

    kivtest::TempDir dir_;
    QString saved_;
};

} // namespace

TEST_F(PluginUpdateFiles, WriteReplacesTheFileInItsFolder) {
    ASSERT_TRUE(writeBytes(path("modules") + "/north-star.mod", "an older and longer module line"));
    QString failure;
    EXPECT_TRUE(PluginUpdateThread::writeFileElevated(
        path("modules"), "north-star.mod", QString::fromUtf8("+ Korvalin 0.1.0 /opt/Ünïcode"), &failure));
    EXPECT_EQ(readBytes(path("modules") + "/north-star.mod"),
              QByteArray("+ Korvalin 0.1.0 /opt/\xc3\x9cn\xc3\xaf"
                         "code"));
    EXPECT_FALSE(QFile::exists(tempFolder + "/north-star.mod"));
    EXPECT_TRUE(failure.isEmpty());
}

TEST_F(PluginUpdateFiles, AWriteThatCannotHappenKeepsTheFileInTheTempFolderAndFails) {
    QString failure;
    // The folder's parent is a regular file: no user, root included, can make it.
    EXPECT_FALSE(PluginUpdateThread::writeFileElevated(path("plain") + "/modules", "north-star.mod",
                                                       "content", &failure));
    EXPECT_EQ(readBytes(tempFolder + "/north-star.mod"), QByteArray("content"));
    EXPECT_TRUE(failure.contains(tempFolder)) << failure.toStdString();
    EXPECT_EQ(readBytes(path("plain")), QByteArray("a regular file"));

    // Nowhere to keep it either: false, and no claim that it was kept.
    tempFolder = path("plain") + "/tmp";
    EXPECT_FALSE(PluginUpdateThread::writeFileElevated(path("plain") + "/modules", "north-star.mod",
                                                       "content", &failure));
    EXPECT_FALSE(failure.contains("kept")) << failure.toStdString();
}

TEST_F(PluginUpdateFiles, FileNamesThatAreNotPlainNamesWriteNothing) {
    for (const char *name : {"", ".", "..", "../escape.mod", "sub/north-star.mod", "/tmp/north-star.mod"}) {
        SCOPED_TRACE(name);
        QString failure;
        EXPECT_FALSE(PluginUpdateThread::writeFileElevated(path("modules"), name, "content", &failure));
        EXPECT_FALSE(failure.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(path("escape.mod")));
    EXPECT_FALSE(QFile::exists(path("modules") + "/sub"));
    EXPECT_TRUE(QDir(path("modules")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_EQ(QDir(tempFolder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

TEST_F(PluginUpdateFiles, UnpackGoesToTheTargetOrIsKeptInTheTempFolder) {
    ASSERT_TRUE(QDir().mkpath(path("package")));
    ASSERT_TRUE(writeBytes(path("package") + "/vantorel.py", "print('plug-in')\n"));
    const QString archive = path("package.tar.gz");
    ASSERT_EQ(kivTarCreate(dir_.file("package").c_str(), archive.toUtf8().constData(), 1), 1);

    QString failure;
    EXPECT_TRUE(PluginUpdateThread::extractPackageElevated(archive, path("scripts"), &failure));
    EXPECT_EQ(readBytes(path("scripts") + "/package/vantorel.py"), QByteArray("print('plug-in')\n"));

    EXPECT_FALSE(PluginUpdateThread::extractPackageElevated(archive, path("plain") + "/scripts", &failure));
    const QStringList kept = QDir(tempFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{10}$").match(kept.value(0)).hasMatch())
        << kept.value(0).toStdString();
    const QString keptFolder = tempFolder + "/" + kept.value(0);
    EXPECT_EQ(readBytes(keptFolder + "/package/vantorel.py"), QByteArray("print('plug-in')\n"));
    EXPECT_TRUE(failure.contains(keptFolder)) << failure.toStdString();

    EXPECT_FALSE(
        PluginUpdateThread::extractPackageElevated(path("missing.tar.gz"), path("plain") + "/x", &failure));
    EXPECT_FALSE(failure.contains("kept")) << failure.toStdString();
}

TEST_F(PluginUpdateFiles, RegistryPathPatchChangesOnlyThePath) {
    const struct {
        const char *name;
        QByteArray before;
        QByteArray after;
    } cases[] = {
        // A byte-order mark, CRLF line ends, bytes that are not UTF-8 and a NUL
        // stay; the other letter case and a longer key name are not the path.
        {"two paths among other bytes",
         bytesOf("\xef\xbb\xbfKEY = r'Software\\Korvalin Software\\Vantorel'\r\n\xff\xfe\x00"
                 "korvalin software\\Vantorel Korvalin Software\\Vantorel\n"),
         bytesOf("\xef\xbb\xbfKEY = r'Software\\Tessmark\\Vantorel'\r\n\xff\xfe\x00"
                 "korvalin software\\Vantorel Tessmark\\Vantorel\n")},
        {"no path: written back unchanged", QByteArray("KEY = 'Software\\Other\\Vantorel'\n"),
         QByteArray("KEY = 'Software\\Other\\Vantorel'\n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path("modules") + "/vantorel.py";
        ASSERT_TRUE(writeBytes(file, c.before));
        ASSERT_EQ(chmod(file.toUtf8().constData(), 0640), 0);
        EXPECT_TRUE(PluginUpdateThread::patchBrandRegistryPath(file));
        EXPECT_EQ(readBytes(file).toHex(), c.after.toHex());
        struct stat status {};
        ASSERT_EQ(stat(file.toUtf8().constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0640u);
    }

    EXPECT_FALSE(PluginUpdateThread::patchBrandRegistryPath(path("modules") + "/missing.py"));
    EXPECT_FALSE(QFile::exists(path("modules") + "/missing.py"));
    ASSERT_TRUE(writeBytes(path("modules") + "/empty.py", QByteArray()));
    EXPECT_FALSE(PluginUpdateThread::patchBrandRegistryPath(path("modules") + "/empty.py"));
    EXPECT_EQ(readBytes(path("modules") + "/empty.py"), QByteArray());
}

TEST(PluginUpdateResults, EachLineStandsOnce) {
    QStringList lines;
    const struct {
        int type;
        bool success;
        const char *error;
    } added[] = {
        {1, true, ""},
        {1, true, "ignored on success"},
        {1, false, "Not updated: Can't unzip plugin"},
        {1, false, "Not updated: Can't unzip plugin"},
        {1, false, "not updated: can't unzip plugin"},
        {2, true, ""},
    };
    for (const auto &line : added)
        PluginUpdateThread::addResultLine(lines, line.type, line.success, line.error);
    const QString maya = QString::fromUtf8(krvCloudTemplateShortName(1));
    const QString second = QString::fromUtf8(krvCloudTemplateShortName(2));
    EXPECT_EQ(lines,
              QStringList({maya + ": --- SUCCESSFUL", maya + ": --- Not updated: Can't unzip plugin",
                           maya + ": --- not updated: can't unzip plugin", second + ": --- SUCCESSFUL"}));
}
