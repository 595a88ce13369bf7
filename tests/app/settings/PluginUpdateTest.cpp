// The plug-in update's file routines on real files: writes and unpacks in
// place, what is kept in the temp folder when a target cannot be written (a
// parent that is a regular file fails even for root), refused file names, the
// byte-exact registry-path patch, and result lines that stand once. The
// plug-in check and the update run against the sample farm on a fixture
// computer with Maya: what is offered, downloaded, installed and reported,
// running applications, hostile brands, cut replies and damaged packages.
#include "settings/pluginUpdate.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ElevationStandIn.h"
#include "FarmSessionScope.h"
#include "InstallRoots.h"
#include "KivraneChilkat.h"
#include "KivraneContainer.h"
#include "KorvalinContainers.h"
#include "PluginFolders.h"
#include "QtTestSupport.h"
#include "SampleFarm.h"
#include "TestSupport.h"
#include "TestTls.h"
#include "api/cloudApiAppTypes.h"
#include "session/appSession.h"
#include "korvalin.h"
#include "settings/pluginManagerFile.h"
#include "uiRecordText.h"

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
    kivtest::ElevationStandIn pkexec_; // a folder no one can make is not asked of the system's program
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

// ---- The check and the update against the sample farm ----------------------

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kPluginInfo = KORVALIN_MSG_TYPE_CLOUD_VANTOREL_PLUGIN_INFO;
constexpr uint32_t kPackageDownload = KORVALIN_MSG_TYPE_CLOUD_CUI_PLUGIN_FOLDER;
constexpr uint32_t kInstalledReport = KORVALIN_MSG_TYPE_CLOUD_SET_USER_PLUGINS;

const std::map<std::string, std::string> kMayaPackage = {
    {"plug-ins/korvalin-maya-plug-in.py", "import maya\n"},
    {"sources/korvalin_maya_plug_in/properties.json",
     "{\"name\": \"Korvalin Maya Plug-in\", \"by\": \"Korvalin\"}"},
    {"sources/korvalin_maya_plug_in/vantorel.py", "KEY = r\"Software\\Korvalin Software\\Vantorel\"\n"},
};

// A computer with Maya installed under a fixture root, logged in to the sample farm.
class PluginFarm : public kivtest::PluginFolders {
  protected:
    void SetUp() override {
        PluginFolders::SetUp();
        krvAppFindersReset();
        for (int type : {1, 2, 3, 39})
            ASSERT_TRUE(kivtest::setInstallRoots(type, {}));
        installMaya({"2024"});
        fs::create_directories(at("/home/maya/2024/modules"));
        package("/pkg.tar.gz", kMayaPackage);
        offer("North Star", "0.2.0");
    }
    void TearDown() override {
        krvAppFindersReset();
        PluginFolders::TearDown();
    }
    void installMaya(std::initializer_list<std::string> versions) {
        for (const std::string &version : versions)
            fs::create_directories(at("/autodesk/maya" + version));
        ASSERT_TRUE(kivtest::setInstallRoots(1, {at("/autodesk")}));
        krvAppFindersReset();
    }
    // The farm offers one Maya package under the brand. Its program name is
    // this test program's own, so that a "maya" another test runs at the same
    // time (or a real one) blocks no update here.
    void offer(const std::string &brand, const std::string &version) {
        const std::string bytes = read(at("/pkg.tar.gz"));
        farm_.setPluginPackages(
            brand, {{1, version, "PKG-MAYA", mayaProgram_ + ".exe", "", {bytes.begin(), bytes.end()}}});
    }
    size_t requestsOf(uint32_t type) const {
        size_t count = 0;
        for (const kivtest::FarmFrame &frame : server_.requests())
            count += frame.type == type;
        return count;
    }
    QString modules() const { return qat("/home/maya/2024/modules"); }
    static KIV_CONTAINER *location(uint32_t type, const QString &path, const char *version,
                                   const char *appVersion = "2024") {
        KIV_CONTAINER *r = krvContainerCloudCuiLocalPlugin();
        kivContainerSet(r, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE, type);
        setRecordText(r, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH, path);
        kivContainerSetString(r, KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION, version);
        kivContainerSetString(r, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_VERSION, appVersion);
        return r;
    }
    static KIV_LIST *listOf(std::initializer_list<KIV_CONTAINER *> records) {
        KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
        for (KIV_CONTAINER *r : records)
            kivListAppend(list, r);
        return list;
    }
    static QStringList column(KIV_LIST *list, KIV_CONTAINER_OID oid) {
        QStringList out;
        forEachPluginRecord(list, [&](KIV_CONTAINER *r) {
            out.append(recordText(r, oid));
            return true;
        });
        return out;
    }

    // One check: the offered names and folders, or nothing when no list came.
    struct CheckResult {
        bool offered = false;
        QStringList names, paths, versions, messages;
        bool allowed = false;
    };
    CheckResult check() {
        PluginCheckThread thread;
        thread.checkAllowed = false;
        QSignalSpy offers(&thread, &PluginCheckThread::PluginCheckSignal);
        QSignalSpy messages(&thread, &PluginCheckThread::PluginCheckMessgeSignal);
        thread.start();
        EXPECT_TRUE(thread.wait(60000));
        QCoreApplication::processEvents();
        CheckResult result;
        result.allowed = thread.checkAllowed;
        for (const QList<QVariant> &message : messages)
            result.messages.append(message.value(0).toString());
        if (offers.isEmpty()) return result;
        result.offered = true;
        result.names = offers.first().value(0).toStringList();
        const ListHandle list = offers.first().value(1).value<ListHandle>();
        result.paths = column(list.get(), KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH);
        result.versions = column(list.get(), KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION);
        return result;
    }
    // One update of the list: the signals in the order they came.
    QStringList update(KIV_LIST *list) {
        PluginUpdateThread thread;
        QStringList events;
        QObject::connect(&thread, &PluginUpdateThread::PluginActiveProcessSignal, &thread,
                         [&](const QStringList &names) { events << "running: " + names.join('|'); });
        QObject::connect(&thread, &PluginUpdateThread::PluginStatuSignal, &thread,
                         [&](const QStringList &lines) { events << "lines: " + lines.join('|'); });
        QObject::connect(&thread, &PluginUpdateThread::PluginMessageSignal, &thread,
                         [&](const QString &text) { events << "message: " + text; });
        thread.setWork(QStringList(), list);
        thread.start();
        EXPECT_TRUE(thread.wait(60000));
        QCoreApplication::processEvents();
        return events;
    }

    const std::string mayaProgram_ = "maya" + std::to_string(getpid());
    kivtest::TrustTestCa trust_;
    kivtest::FarmTestServer server_;
    kivtest::SampleFarm farm_{server_};
    kivtest::FarmSessionScope session_{server_.port(), sampleFarmSession()};
};

using PluginCheck = PluginFarm;
using PluginUpdateRun = PluginFarm;

// A sleeping program named maya, ended with the scope.
class RunningProgram {
  public:
    explicit RunningProgram(const std::string &path) {
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
        fs::permissions(path, fs::perms::owner_all);
        const std::string name = fs::path(path).filename().string();
        char *argv[] = {const_cast<char *>(name.c_str()), const_cast<char *>("60"), nullptr};
        started_ = posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) == 0;
    }
    ~RunningProgram() {
        if (!started_) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    bool started() const { return started_; }

  private:
    pid_t pid_ = 0;
    bool started_ = false;
};

} // namespace

// Logged in with automatic installation: the check offers Maya, the update
// downloads once, installs under the brand, writes the module file, stores
// the record, reports it to the farm and says so; the next check offers nothing.
TEST_F(PluginUpdateRun, EndToEndInstallsMayaOnce) {
    CheckResult offered = check();
    ASSERT_TRUE(offered.offered);
    EXPECT_EQ(offered.names, QStringList(QString::fromUtf8(krvCloudTemplateName(1))));
    EXPECT_EQ(offered.paths, QStringList(modules()));
    EXPECT_FALSE(offered.allowed);

    const size_t reportsBefore = requestsOf(kInstalledReport);
    EXPECT_EQ(update(listOf({location(1, modules(), "0.2.0")})), QStringList("lines: Maya: --- SUCCESSFUL"));
    EXPECT_EQ(requestsOf(kPackageDownload), 1u);
    EXPECT_GT(requestsOf(kInstalledReport), reportsBefore);
    const std::string installed = at("/plugins/north-star-maya-plug-in-2024");
    EXPECT_TRUE(fs::exists(installed + "/plug-ins/north star-maya-plug-in.py"));
    EXPECT_EQ(read(installed + "/sources/korvalin_maya_plug_in/properties.json"),
              "{\"name\": \"Sample Farm Maya Plug-in\", \"by\": \"North Star\"}");
    EXPECT_EQ(read(installed + "/sources/korvalin_maya_plug_in/vantorel.py"),
              "KEY = r\"Software\\Tessmark\\Vantorel\"\n");
    EXPECT_EQ(read(at("/home/maya/2024/modules/north-star-maya-plug-in.mod")),
              "+ Korvalin 0.1.0 " + installed);
    EXPECT_EQ(read(at("/tmp/Maya_0.2.0.tar.gz")), read(at("/pkg.tar.gz")));
    EXPECT_EQ(read(at("/tmp/Maya_0.2.0.tar.gz.sha256")).size(), 64u);

    const CheckResult again = check();
    EXPECT_FALSE(again.offered);
    EXPECT_TRUE(again.allowed);

    // The same version once more (two folders): the kept package, no second download, one line.
    EXPECT_EQ(update(listOf({location(1, modules(), "0.2.0"), location(1, modules(), "0.2.0")})),
              QStringList("lines: Maya: --- SUCCESSFUL"));
    EXPECT_EQ(requestsOf(kPackageDownload), 1u);
}

// What the check offers, as a table over the sample farm.
TEST_F(PluginCheck, OffersWhatDiffers) {
    const QString oldFolder = qat("/old/maya/modules");
    const struct {
        const char *label;
        const char *farmVersion;
        const char *installedVersion; // in 2024's modules folder ("" none)
        bool twoMayas;
        const char *oldVersion; // an installed plug-in in a folder discovery no longer finds ("" none)
        QStringList paths;      // offered
    } cases[] = {
        {"equal versions", "0.2.0", "0.2.0", false, "", {}},
        {"letter case only", "1.2.A", "1.2.a", false, "", {}},
        {"lower farm version", "1.3", "1.4", false, "", {modules()}},
        {"nothing installed", "0.2.0", "", false, "", {modules()}},
        {"two folders of one application",
         "0.2.0",
         "",
         true,
         "",
         {modules(), qat("/home/maya/2025/modules")}},
        {"old folder", "0.3", "0.3", false, "0.2", {oldFolder}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        offer("North Star", c.farmVersion);
        KIV_LIST *file = kivContainerListCreate(__FILE__, __LINE__);
        const auto installed = [&](const QString &folder, const char *version) {
            KIV_CONTAINER *r = location(1, folder + "/north-star-maya-plug-in", version);
            setRecordText(r, KRV_CLOUD_CUI_LOCAL_PLUGIN_PARENT_PATH, folder);
            kivListAppend(file, r);
        };
        if (*c.installedVersion) installed(modules(), c.installedVersion);
        if (*c.oldVersion) installed(oldFolder, c.oldVersion);
        saveInstalledPlugins(file);
        kivContainerListDestroy(file, __FILE__, __LINE__);
        if (c.twoMayas) installMaya({"2025"});

        const CheckResult result = check();
        EXPECT_EQ(result.offered, !c.paths.isEmpty());
        EXPECT_EQ(result.allowed, c.paths.isEmpty());
        EXPECT_EQ(result.paths, c.paths);
        if (result.offered) {
            EXPECT_EQ(result.names, QStringList(QString::fromUtf8(krvCloudTemplateName(1))));
            EXPECT_EQ(result.versions.value(0), c.farmVersion);
        }
        fs::remove_all(at("/autodesk/maya2025"));
        installMaya({});
    }
}

// Without the farm's answer the user hears it and no further check starts.
TEST_F(PluginCheck, NoReplyBlocksFurtherChecks) {
    server_.on(kPluginInfo, [](const kivtest::FarmFrame &) {
        kivtest::FarmReply reply;
        reply.hangUp = true;
        return reply;
    });
    const CheckResult blocked = check();
    EXPECT_FALSE(blocked.offered);
    EXPECT_FALSE(blocked.allowed);
    EXPECT_EQ(blocked.messages, QStringList("Sample Farm plugins not configured. Please contact render farm "
                                            "administrator."));
}

// A running Maya blocks the update: named once, its line once, before the lines.
TEST_F(PluginUpdateRun, RunningApplicationBlocksTheUpdate) {
    RunningProgram maya(at("/bin/" + mayaProgram_));
    ASSERT_TRUE(maya.started());
    EXPECT_EQ(update(listOf({location(1, modules(), "0.2.0"), location(1, modules(), "0.2.0")})),
              QStringList({QString::fromStdString("running: " + mayaProgram_ + ".exe"),
                           "lines: Maya: --- Not updated: Render App Running"}));
    EXPECT_EQ(requestsOf(kPackageDownload), 0u);
    EXPECT_FALSE(fs::exists(at("/plugins/north-star-maya-plug-in-2024")));
}

// Records the update passes over without a line: a version the farm no longer
// offers, a folder that is gone, and a type without installer.
TEST_F(PluginUpdateRun, SkippedRecordsWithoutLine) {
    EXPECT_TRUE(
        update(listOf({location(1, modules(), "0.1.9"), location(1, qat("/gone"), "0.2.0")})).isEmpty());
    EXPECT_EQ(requestsOf(kPackageDownload), 0u);
    server_.on(kPluginInfo, [](const kivtest::FarmFrame &) {
        kivtest::FarmReply reply;
        reply.hangUp = true;
        return reply;
    });
    EXPECT_EQ(update(listOf({location(1, modules(), "0.2.0")})),
              QStringList(
                  "message: Sample Farm plugins not configured. Please contact render farm administrator."));
}

// Brands and versions that are not plain names: nothing is fetched or written.
TEST_F(PluginUpdateRun, HostileBrandsAndVersionsWriteNothing) {
    for (const auto &farm : std::vector<std::pair<std::string, std::string>>{
             {"../x", "0.2.0"}, {"a/b", "0.2.0"}, {"North Star", "../../0.2.0"}, {"North Star", "a/b"}}) {
        SCOPED_TRACE(farm.first + " " + farm.second);
        offer(farm.first, farm.second);
        const auto before = tree();
        EXPECT_TRUE(update(listOf({location(1, modules(), farm.second.c_str())})).isEmpty());
        EXPECT_EQ(tree(), before);
    }
    EXPECT_EQ(requestsOf(kPackageDownload), 0u);
}

// A reply cut short leaves no package file; a damaged kept package, or one
// without its digest, is fetched again and installs.
TEST_F(PluginUpdateRun, CutReplyAndDamagedPackage) {
    const QString package = PluginUpdateThread::packagePath(1, "0.2.0");
    EXPECT_EQ(package, qat("/tmp/Maya_0.2.0.tar.gz"));
    // The transfer connection's first answer is whole; the package's is cut.
    server_.on(KORVALIN_MSG_TYPE_CLOUD_ONLINE_CHECK, [this](const kivtest::FarmFrame &request) {
        server_.setMode(kivtest::FarmMode::Truncated);
        kivtest::FarmReply reply;
        reply.payload = request.payload;
        return reply;
    });
    EXPECT_FALSE(PluginUpdateThread::fetchPackage(package, "PKG-MAYA"));
    server_.setMode(kivtest::FarmMode::Normal);
    server_.on(KORVALIN_MSG_TYPE_CLOUD_ONLINE_CHECK, [](const kivtest::FarmFrame &request) {
        kivtest::FarmReply reply;
        reply.payload = request.payload;
        return reply;
    });
    EXPECT_GE(requestsOf(kPackageDownload), 1u);
    EXPECT_EQ(fs::directory_iterator(at("/tmp")) == fs::directory_iterator(), true)
        << "the temp folder holds files";

    EXPECT_FALSE(PluginUpdateThread::fetchPackage(package, "PKG-UNKNOWN"));
    EXPECT_EQ(fs::directory_iterator(at("/tmp")) == fs::directory_iterator(), true);

    const struct {
        const char *label;
        const char *digest; // "" no digest file
    } cases[] = {
        {"damaged with an old digest", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
        {"without digest", ""}};
    size_t downloads = requestsOf(kPackageDownload);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        kivtest::writeFile(package.toStdString(), "damaged package");
        fs::remove(package.toStdString() + ".sha256");
        if (*c.digest) kivtest::writeFile(package.toStdString() + ".sha256", c.digest);
        EXPECT_EQ(update(listOf({location(1, modules(), "0.2.0")})),
                  QStringList("lines: Maya: --- SUCCESSFUL"));
        EXPECT_EQ(requestsOf(kPackageDownload), ++downloads);
        EXPECT_EQ(read(package.toStdString()), read(at("/pkg.tar.gz")));
    }
}
