// Project collection against stand-in programs: small shell scripts written
// into a temporary installation folder that act as the applications' command
// lines do (print, write the file list or the sync list).
#include "submit/appProjectCollection.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <unistd.h>

#include "TestSupport.h"
#include "session/appSession.h"

namespace {

using kivtest::exists;
using kivtest::readFile;
using kivtest::writeFile;
using kivtest::writeScript;

class ProjectCollection : public testing::Test {
  protected:
    void SetUp() override {
        savedTemp_ = tempFolder, savedInstall_ = installFolder;
        tempFolder = path("tmp");
        installFolder = path("install");
        QDir().mkpath(tempFolder);
        writeFile(dir_.file("install/plugins/maya/maya_project_create.py"), "# script\n");
        writeFile(dir_.file("install/plugins/3dsmax/krv_3dsmax_project_create.py"), "# script\n");
        writeFile(dir_.file("proj/scenes/a.mb"), "scene");
    }
    void TearDown() override {
        tempFolder = savedTemp_, installFolder = savedInstall_;
        setProjectCollectionSettings(ProjectCollectionSettings());
    }
    QString path(const std::string &name) const { return QString::fromStdString(dir_.file(name)); }
    QJsonObject mayaRequest() const {
        return QJsonObject{{"jobId", "J"},
                           {"numExternalAssets", 2},
                           {"projectFolder", path("proj")},
                           {"sceneFile", "/scenes/a.mb"},
                           {"mayaInstallationFolder", path("maya")}};
    }
    // A stand-in mayapy that records its arguments one per line and prints.
    void recordingMayapy() {
        writeScript(dir_.file("maya/bin/mayapy"),
                    "printf '%s\\n' \"$@\" > '" + dir_.file("args") + "'\necho done\n");
    }

    kivtest::TempDir dir_;
    QString savedTemp_, savedInstall_;
};

// The command lines as argument vectors: request texts are whole arguments;
// 3ds Max's named values double "\" as its script strings need.
TEST_F(ProjectCollection, CommandsOfEachApplication) {
    QJsonObject request = mayaRequest();
    request.insert("3dsmaxInstallationFolder", path("max") + "/");
    request.insert("sceneFile", "/scenes/a\\b.max");
    request.insert("pluginLogPath", "/t/log.txt");
    const CollectionCommand maya = collectionCommand(request, 1, "/t/COPY", "/t/list.txt");
    EXPECT_EQ(maya.program, path("maya/bin/mayapy"));
    EXPECT_EQ(maya.arguments, (QStringList{path("install/plugins/maya/maya_project_create.py"), "/t/COPY",
                                           path("proj"), "/scenes/a\\b.max"}));
    const CollectionCommand max = collectionCommand(request, 3, "/t/COPY", "/t/list.txt");
    EXPECT_EQ(max.program, path("max/3dsmaxbatch"));
    const QString install = path("install");
    EXPECT_EQ(max.arguments,
              (QStringList{install + "/plugins/3dsmax/krv_3dsmax_project_create.py", "-mxsString",
                           "projectPath:" + path("proj"), "-mxsString", "tmpProjectPath:/t/COPY",
                           "-mxsString", "scenePath:" + path("proj") + "/scenes/a\\\\b.max", "-mxsString",
                           "plugLogPath:/t/log.txt", "-mxsString", "vantorelInstallPath:" + install,
                           "-mxsString", "syncListPath:/t/list.txt"}));
    EXPECT_TRUE(collectionCommand(request, 2, "/t/COPY", "/t/list.txt").program.isEmpty());
}

// Shell syntax in request texts stays text: it reaches the program as one
// argument each, and nothing it names is run.
TEST_F(ProjectCollection, RequestTextNeverBecomesShellSyntax) {
    recordingMayapy();
    const QString scene = "/scenes/a\"; touch X; \".mb";
    const QString project = path("proj $(touch Y) `touch Z`");
    writeFile((project + scene).toStdString(), "scene");
    QJsonObject request = mayaRequest();
    request.insert("projectFolder", project);
    request.insert("sceneFile", scene);
    EXPECT_EQ(collectProject(request, 1), CollectionOutcome::Collected);
    const std::string args = readFile(dir_.file("args"));
    EXPECT_NE(args.find("\n" + project.toStdString() + "\n" + scene.toStdString() + "\n"), std::string::npos)
        << args;
    for (const std::string &folder : {QDir::currentPath().toStdString(), dir_.path(), dir_.file("tmp")})
        for (const char *name : {"X", "Y", "Z"})
            EXPECT_FALSE(exists(folder + "/" + name)) << folder << "/" << name;
}

// Maya: the file list the script writes and the copy become the request's
// asset list and project, the plug-in's own asset list in the temp folder is
// removed, and what the script printed is kept.
TEST_F(ProjectCollection, MayaRewritesTheRequestToTheCollectedProject) {
    writeScript(
        dir_.file("maya/bin/mayapy"),
        "mkdir -p \"$2/renderfarm\" && echo '[]' > \"$2/renderfarm/maya_file_list.json\"\necho collected\n");
    writeFile(dir_.file("tmp/assets.json"), "[]");
    QJsonObject request = mayaRequest();
    request.insert("assetFilePath", path("tmp/assets.json"));
    ASSERT_EQ(collectProject(request, 1), CollectionOutcome::Collected);
    const QString copy = request.value("projectFolder").toString();
    EXPECT_EQ(QFileInfo(copy).path(), path("tmp"));
    EXPECT_TRUE(QFileInfo(copy).fileName().contains(QRegularExpression("^[0-9A-F]{8}$")))
        << copy.toStdString();
    EXPECT_EQ(request.value("assetFilePath").toString(), copy + "/renderfarm/maya_file_list.json");
    EXPECT_TRUE(QFile::exists(request.value("assetFilePath").toString()));
    EXPECT_EQ(request.value("sceneFile").toString(), "/scenes/a.mb");
    EXPECT_TRUE(request.value("removeProject").toBool());
    EXPECT_EQ(request.value("modifierLog").toString(), "collected\n");
    EXPECT_FALSE(exists(dir_.file("tmp/assets.json")));
}

// 3ds Max: a script that printed gives the job its sync list and the
// plug-in's asset list goes; a silent one leaves the request and its asset
// list as they were, and takes the folder it was given away with it.
TEST_F(ProjectCollection, ThreeDsMaxWithAndWithoutOutput) {
    const struct {
        const char *body;
        CollectionOutcome outcome;
    } cases[] = {
        {"for a; do case \"$a\" in syncListPath:*) echo x > \"${a#syncListPath:}\";; esac; done\necho ok\n",
         CollectionOutcome::Collected},
        {"exit 0\n", CollectionOutcome::NothingPrinted},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        writeScript(dir_.file("max/3dsmaxbatch"), c.body);
        writeFile(dir_.file("tmp/assets.txt"), "asset");
        QJsonObject request = mayaRequest();
        request.insert("sceneFile", "/scenes/a.max");
        request.insert("assetFilePath", path("tmp/assets.txt"));
        request.insert("3dsmaxInstallationFolder", path("max"));
        const QJsonObject before = request;
        const QStringList tempBefore = QDir(path("tmp")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        EXPECT_EQ(collectProject(request, 3), c.outcome);
        if (c.outcome == CollectionOutcome::NothingPrinted) {
            EXPECT_EQ(request, before);
            EXPECT_EQ(QDir(path("tmp")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), tempBefore);
            continue;
        }
        EXPECT_FALSE(exists(dir_.file("tmp/assets.txt")));
        EXPECT_EQ(request.value("sceneFile").toString(), "/a.max");
        EXPECT_TRUE(QFileInfo(request.value("projectFolder").toString()).isDir());
        EXPECT_EQ(readFile(request.value("syncListPath").toString().toStdString()), "x\n");
        EXPECT_EQ(request.value("modifierLog").toString(), "ok\n");
    }
}

// No external assets, a network project (Maya) or a type without collection: nothing runs.
TEST_F(ProjectCollection, RequestsThatNeedNoCollection) {
    recordingMayapy();
    const struct {
        const char *key;
        QJsonValue value;
        TEMPLATE_ID templateId;
    } cases[] = {
        {"numExternalAssets", 0, 1}, {"useNetworkProjectFolder", true, 1}, {"numExternalAssets", 3, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        QJsonObject request = mayaRequest();
        request.insert(c.key, c.value);
        const QJsonObject before = request;
        EXPECT_EQ(collectProject(request, c.templateId), CollectionOutcome::NotNeeded);
        EXPECT_EQ(request, before);
        EXPECT_FALSE(exists(dir_.file("args")));
    }
}

// Only an existing executable file is run, with its script present; else
// nothing runs, the request stays, and the job gets "not installed".
TEST_F(ProjectCollection, ProgramsThatAreNotRun) {
    const std::string ran = dir_.file("ran");
    const std::string body = ": > '" + ran + "'\necho ran\n";
    writeScript(dir_.file("maya/bin/mayapy"), body);
    writeFile(dir_.file("plain/bin/mayapy"), "#!/bin/sh\n" + body); // not executable
    writeScript(dir_.file("folder/bin/mayapy/x"), body);            // a folder
    QDir().mkpath(path("empty"));
    QDir().mkpath(path("dangling/bin"));
    ASSERT_EQ(symlink(dir_.file("none").c_str(), dir_.file("dangling/bin/mayapy").c_str()), 0);
    writeScript(dir_.file("max/3dsmaxbatch"), body);
    const struct {
        TEMPLATE_ID templateId;
        const char *key;
        QString folder;
        bool noScript;
    } cases[] = {
        {1, "mayaInstallationFolder", "", false},
        {1, "mayaInstallationFolder", "maya", false}, // relative
        {1, "mayaInstallationFolder", path("empty"), false},
        {1, "mayaInstallationFolder", path("plain"), false},
        {1, "mayaInstallationFolder", path("folder"), false},
        {1, "mayaInstallationFolder", path("dangling"), false},
        {1, "mayaInstallationFolder", path("maya"), true},
        {3, "3dsmaxInstallationFolder", path("empty"), false},
        {3, "3dsmaxInstallationFolder", path("max"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder.toStdString() + (c.noScript ? " without its script" : ""));
        const QString script = c.templateId == 1
                                   ? path("install/plugins/maya/maya_project_create.py")
                                   : path("install/plugins/3dsmax/krv_3dsmax_project_create.py");
        if (c.noScript) QFile::rename(script, script + ".away");
        QJsonObject request = mayaRequest();
        request.insert(c.key, c.folder);
        const QJsonObject before = request;
        const CollectionOutcome outcome = collectProject(request, c.templateId);
        if (c.noScript) QFile::rename(script + ".away", script);
        EXPECT_EQ(outcome, CollectionOutcome::ProgramMissing);
        EXPECT_EQ(request, before);
        EXPECT_FALSE(exists(ran));
    }
}

// A script that hangs is ended, with what it started, at the time limit or
// when its worker ends; the clock runs fast only while the test waits.
TEST_F(ProjectCollection, AHungScriptIsEnded) {
    setProjectCollectionSettings(ProjectCollectionSettings{600000});
    const std::string started = dir_.file("started");
    writeScript(dir_.file("maya/bin/mayapy"), "echo begun\n: > '" + started + "'\nexec sleep 3000\n");
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "time limit");
        QFile::remove(QString::fromStdString(started));
        std::atomic<bool> cancel{false};
        QJsonObject request = mayaRequest();
        const QJsonObject before = request;
        auto run = std::async(std::launch::async, [&] { return collectProject(request, 1, &cancel); });
        ASSERT_TRUE(kivtest::eventually([&] { return exists(started); })) << "the stand-in did not start";
        bool ended = false;
        {
            // Cancelled, the clock keeps its pace, so only the cancel can end
            // the script within the wait; else 600 clock seconds pass in about 0.1 s.
            std::unique_ptr<kivtest::FastClock> fast;
            if (cancelled)
                cancel = true;
            else
                fast = std::make_unique<kivtest::FastClock>(5000);
            ended = run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        }
        if (!ended) cancel = true; // never leave the script behind the test
        ASSERT_TRUE(ended);
        EXPECT_EQ(run.get(), CollectionOutcome::Failed);
        EXPECT_EQ(request, before);
    }
}

} // namespace
