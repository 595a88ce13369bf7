#include "settings/appProfilesCheck.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <future>
#include <set>

#include <nlohmann/json.hpp>

#include "../MainWindowFixture.h"
#include "../SessionFixture.h"
#include "KivraneContainerJson.h"
#include "KivraneList.h"
#include "KivraneRegistry.h"
#include "InstallRoots.h"
#include "KorvalinContainers.h"
#include "api/cloudApiAppFinders.h"
#include "korvalin.h"
#include "settings/manualPluginPath.h"
#include "settings/pluginManagerFile.h"
#include "uiRecordText.h"

using kivtest::FarmFrame;

namespace {

using AppProfilesCheck = kivtest::MainWindowTest;

const char kQuestion[] =
    "\nThe following Sample Farm application installation paths need to be set or updated:  "
    "\n\n   Maya_2024\n   Blender_4.1\n\nWould you like to open the plugin manager now to "
    "update your settings?\n\n";

} // namespace

// The farm's plug-in list is asked for on a worker: the GUI thread is free
// while the farm holds its answer.
TEST_F(AppProfilesCheck, AsksTheFarmBesideTheGuiThread) {
    kivtest::FarmHold hold(server_, KORVALIN_MSG_TYPE_CLOUD_VANTOREL_PLUGIN_INFO);
    ASSERT_TRUE(logInWithOneLease());
    window_->checkAppProfilesAsync();
    ASSERT_TRUE(kivtest::eventually([&] {
        for (const FarmFrame &frame : server_.requests())
            if (frame.type == KORVALIN_MSG_TYPE_CLOUD_VANTOREL_PLUGIN_INFO) return true;
        return false;
    }));
    hold.release();
    // Without a session there is nothing to ask.
    QStringList attention{"Kept"};
    window_->logoutSession();
    EXPECT_EQ(checkApplicationProfiles(&attention), 1);
    EXPECT_EQ(checkApplicationProfiles(nullptr), 0);
}

// The installation-path question comes at most once per login; Yes opens
// the plug-in manager.
TEST_F(AppProfilesCheck, QuestionOncePerLogin) {
    ASSERT_TRUE(logInWithOneLease());
    int managers = 0;
    kivtest::ModalDialogRecorder answers([&](QWidget *dialog) {
        if (auto *box = qobject_cast<QMessageBox *>(dialog))
            box->button(QMessageBox::Yes)->click();
        else {
            managers += dialog->objectName() == "DialogPluginManager";
            static_cast<QDialog *>(dialog)->done(0);
        }
    });
    window_->UpdateAppProfilesSlot({});
    window_->UpdateAppProfilesSlot({"Maya_2024", "Blender_4.1"});
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    window_->UpdateAppProfilesSlot({"Maya_2024"});
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    EXPECT_EQ(answers.texts(), QStringList{kQuestion});
    EXPECT_EQ(managers, 1);

    window_->logoutSession();
    typeSampleLogin();
    ASSERT_TRUE(connectAndWait());
    window_->UpdateAppProfilesSlot({"Maya_2024", "Blender_4.1"});
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    EXPECT_EQ(answers.texts(), (QStringList{kQuestion, kQuestion}));
}

// Logged in with a Maya plug-in whose installation is not found: the check's
// attention list reaches the question by signal, naming "Maya_2024".
TEST_F(AppProfilesCheck, UnknownInstallationReachesTheQuestion) {
    ASSERT_TRUE(logInWithOneLease());
    // A status reply would put the farm's profiles back in place of the test's.
    ASSERT_TRUE(stopClockAfterFirstStatusReply());
    ASSERT_TRUE(kivtest::setInstallRoots(1, {}));
    krvAppFindersReset();
    kivtest::TempDir settings;
    const QString settingsBefore = settingsFolder;
    settingsFolder = QString::fromStdString(settings.path());
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    KIV_CONTAINER *plugin = krvContainerCloudCuiLocalPlugin();
    kivContainerSet(plugin, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE, 1);
    kivContainerSetString(plugin, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH, "/home/artist/maya/2024/modules/vantorel");
    kivListAppend(list, plugin);
    saveInstalledPlugins(list);
    kivContainerListDestroy(list, __FILE__, __LINE__);
    SessionValues values = sessionCopy();
    values.appProfiles = "Maya_2024:Autodesk Maya";
    setSessionState(values);

    QStringList texts;
    kivtest::ModalDialogRecorder answers([&](QWidget *dialog) {
        if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            texts.append(box->text());
            box->button(QMessageBox::No)->click();
        }
    });
    // A check the login started may still run: ask until one runs with this file.
    // The login's plug-in check may ask about installing first: the paths question is looked for.
    const auto pathsQuestion = [&] { return texts.filter("installation paths").value(0); };
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            window_->checkAppProfilesAsync();
            return !pathsQuestion().isEmpty();
        },
        10000));
    EXPECT_EQ(pathsQuestion().count("   Maya_2024\n"), 1) << texts.join("|").toStdString();
    settingsFolder = settingsBefore;
    krvAppFindersReset();
}

// ---- Discovery and the profile check, without a window ---------------------

namespace {

namespace fs = std::filesystem;
using kivtest::Record;

// A fixture computer: its own HOME, registry store, settings and install
// folders, install roots through the setting, and the sample farm.
class PluginComputer : public testing::Test {
  protected:
    void SetUp() override {
        krvAppFindersReset();
        setManualPluginPathUsed(false);
        settingsBefore_ = settingsFolder;
        installBefore_ = installFolder;
        settingsFolder = QString::fromStdString(at("/settings"));
        installFolder = QString::fromStdString(at("/install"));
        fs::create_directories(at("/settings"));
        fs::create_directories(at("/home"));
        for (int type : {1, 2, 3, 39})
            roots(type, {});
    }
    void TearDown() override {
        settingsFolder = settingsBefore_;
        installFolder = installBefore_;
        setManualPluginPathUsed(false);
        krvAppFindersReset();
    }

    std::string at(const std::string &relative) const { return dir_.path() + relative; }
    QString home(const QString &relative) const { return QString::fromStdString(at("/home")) + relative; }
    void install(const std::string &relative) const { kivtest::installEmptyFile(at(relative)); }
    // The install roots of the type: fixture folders below this computer's.
    void roots(int templateId, std::initializer_list<std::string> relative) const {
        std::vector<std::string> folders;
        for (const std::string &root : relative)
            folders.push_back(at(root));
        ASSERT_TRUE(kivtest::setInstallRoots(templateId, folders));
    }
    static KIV_CONTAINER *record(uint32_t type, const QString &path, const char *version = nullptr,
                                 const char *profile = nullptr, const QString &installPath = QString()) {
        KIV_CONTAINER *r = krvContainerCloudCuiLocalPlugin();
        kivContainerSet(r, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE, type);
        setRecordText(r, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH, path);
        if (version) kivContainerSetString(r, KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION, version);
        if (profile) kivContainerSetString(r, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_PROFILE, profile);
        if (!installPath.isEmpty())
            setRecordText(r, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_INSTALL_PATH, installPath);
        return r;
    }
    static void saveFile(std::initializer_list<KIV_CONTAINER *> records) {
        KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
        for (KIV_CONTAINER *r : records)
            kivListAppend(list, r);
        saveInstalledPlugins(list);
        kivContainerListDestroy(list, __FILE__, __LINE__);
    }
    // One text field of every record, in list order.
    static QStringList column(KIV_LIST *list, KIV_CONTAINER_OID oid) {
        QStringList out;
        KIV_NODE *cursor = nullptr;
        if (!kivListLock(list)) return out;
        while (auto *r = static_cast<KIV_CONTAINER *>(kivListNext(list, &cursor)))
            out.append(recordText(r, oid));
        kivListUnlock(list);
        return out;
    }
    static QStringList fileColumn(KIV_CONTAINER_OID oid) {
        KIV_LIST *list = loadInstalledPlugins();
        QStringList out = column(list, oid);
        kivContainerListDestroy(list, __FILE__, __LINE__);
        return out;
    }

    kivtest::TempDir dir_;
    kivtest::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() + "/config").c_str()};
    kivtest::ScopedEnv home_{"HOME", (dir_.path() + "/home").c_str()};
    QString settingsBefore_, installBefore_;
};

using PluginDiscovery = PluginComputer;

// The profile check against the sample farm on loopback.
class ProfileCheck : public PluginComputer {
  protected:
    void SetUp() override {
        PluginComputer::SetUp();
        session_.change([&](SessionValues &v) {
            v.farmHost = "127.0.0.1";
            v.farmPort = server_.port();
            v.zrp = kivtest::SampleFarmData::zrp;
            v.appProfiles = "Maya_2024:Autodesk Maya,,Blender_4.1:Blender,Broken";
        });
    }
    std::vector<kivtest::FarmFrame> requestsOf(uint32_t type) const {
        std::vector<kivtest::FarmFrame> out;
        for (const kivtest::FarmFrame &frame : server_.requests())
            if (frame.type == type) out.push_back(frame);
        return out;
    }
    static nlohmann::json scriptsRequest(const kivtest::FarmFrame &frame) {
        Record request(kivtest::farmRequestRecord(frame));
        const char *text = request.c ? kivContainerJsonStringGet(request.c) : nullptr;
        return nlohmann::json::parse(text ? text : "null");
    }
    static std::string storedHash() {
        std::string text;
        kivRegistryRead(KIV_REGISTRY_MACHINE, KIV_REGISTRY_64, programRegistryKey(), "app_script_01_hash",
                        &text, nullptr);
        return text;
    }
    // Every path below the fixture but the registry store, which the check writes to.
    std::set<std::string> tree() const {
        std::set<std::string> paths;
        for (const auto &entry : fs::recursive_directory_iterator(dir_.path()))
            if (entry.path().string().rfind(at("/config"), 0) != 0) paths.insert(entry.path().string());
        return paths;
    }

    kivtest::TrustTestCa trust_;
    kivtest::FarmTestServer server_;
    kivtest::SampleFarm farm_{server_};
    kivtest::SessionScope session_;
};

} // namespace

TEST(PluginDiscoveryRules, ExtractVersion) {
    const struct {
        const char *text;
        const char *version;
    } cases[] = {
        {"Maya_2024", "2024"},
        {"Blender 4.1", "4.1"},
        {"C4D R25", "R25"},
        {"Maya", ""},
        {"Maya.2024", "2024"},
        {"UE_5.3.2", "5.3.2"},
        {"2024a", ""},
        {"v2-beta", "2"},
        {"", ""},
        {"Blender_2.93.1", "2.93.1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(extractVersion(c.text), c.version) << c.text;
    EXPECT_EQ(pluginSubfolder(2), "/scripts/addons");
    EXPECT_EQ(pluginSubfolder(39), "/Engine/Plugins");
    EXPECT_EQ(pluginSubfolder(1), "");
    EXPECT_EQ(pluginSubfolder(34), "");
}

// Maya 2024 under an install root and named by the registry store: proposed
// twice (the result list is not searched), both with "2024", folder made.
TEST_F(PluginDiscovery, MayaFoundTwiceByRootAndRegistry) {
    fs::create_directories(at("/autodesk/maya2024"));
    fs::create_directories(at("/autodesk/maya2009")); // before the years searched
    roots(1, {"/autodesk"});
    ASSERT_EQ(kivRegistryWriteString(KIV_REGISTRY_MACHINE, KIV_REGISTRY_64,
                                     "SOFTWARE\\Autodesk\\Maya\\2024\\Setup\\InstallPath",
                                     "MAYA_INSTALL_LOCATION", (at("/autodesk/maya2024") + "/").c_str()),
              1);
    KIV_LIST *found = discoverPluginFolders(1);
    const QString modules = home("/maya/2024/modules");
    EXPECT_EQ(column(found, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH), QStringList({modules, modules}));
    EXPECT_EQ(column(found, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_VERSION), QStringList({"2024", "2024"}));
    EXPECT_EQ(column(found, KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION), QStringList({"", ""}));
    EXPECT_TRUE(QFileInfo(modules).isDir());
    KIV_CONTAINER *first = static_cast<KIV_CONTAINER *>(kivListFirst(found));
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(first, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE), 1u);
    EXPECT_FALSE(kivContainerIsSet(first, KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION));
    kivContainerListDestroy(found, __FILE__, __LINE__);

    // A folder the file lists is not proposed again.
    saveFile({record(1, modules, "2.14")});
    found = discoverPluginFolders(1);
    EXPECT_EQ(kivListCount(found), 0u);
    kivContainerListDestroy(found, __FILE__, __LINE__);
    EXPECT_FALSE(manualPluginPathUsed());
}

// What each application type proposes on a fixture computer.
TEST_F(PluginDiscovery, PlacesPerApplication) {
    fs::create_directories(at("/opt/blender-4.1.1-linux-x64"));
    fs::create_directories(at("/opt/tools"));
    fs::create_directories(at("/home/.config/blender/3.6"));
    fs::create_directories(at("/epic/UE_5.3/Engine/Plugins"));
    fs::create_directories(at("/epic/Empty/Engine"));
    fs::create_directories(at("/engines/five-four/Engine/Plugins"));
    ASSERT_EQ(kivRegistryWriteString(KIV_REGISTRY_MACHINE, KIV_REGISTRY_64,
                                     "SOFTWARE\\EpicGames\\Unreal Engine\\5.4", "InstalledDirectory",
                                     at("/engines/five-four").c_str()),
              1);
    install("/max/3ds Max 2024/3dsmax.exe");
    roots(2, {"/opt"});
    roots(39, {"/epic"});
    roots(3, {"/max"});
    const QString epic = QString::fromStdString(at("/epic"));
    const struct {
        TEMPLATE_ID type;
        QStringList paths;
        QStringList versions;
    } cases[] = {
        {2,
         {home("/.config/blender/3.6/scripts/addons"), home("/.config/blender/4.1/scripts/addons")},
         {"", ""}},
        {39,
         {epic + "/UE_5.3/Engine/Plugins", QString::fromStdString(at("/engines/five-four/Engine/Plugins"))},
         {"5.3", "5.4"}},
        {3, {}, {}},  // no Linux build: no search
        {34, {}, {}}, // KeyShot: only a folder named by hand
        {8, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        KIV_LIST *found = discoverPluginFolders(c.type);
        EXPECT_EQ(column(found, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH), c.paths);
        EXPECT_EQ(column(found, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_VERSION), c.versions);
        kivContainerListDestroy(found, __FILE__, __LINE__);
    }
    EXPECT_FALSE(QFileInfo::exists(epic + "/Empty/Engine/Plugins"));
}

// A folder named by hand is used once: proposed when it exists; a missing
// one is not proposed, yet its entry is gone and the mark set.
TEST_F(PluginDiscovery, ManualFolderUsedOnce) {
    const QString scripts = QString::fromStdString(at("/KeyShot/Scripts"));
    fs::create_directories(scripts.toStdString());
    setManualPluginPath(34, scripts);
    KIV_LIST *found = discoverPluginFolders(34);
    EXPECT_EQ(column(found, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH), QStringList{scripts});
    EXPECT_EQ(column(found, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_VERSION), QStringList{""});
    kivContainerListDestroy(found, __FILE__, __LINE__);
    EXPECT_TRUE(manualPluginPathUsed());

    setManualPluginPathUsed(false);
    setManualPluginPath(34, scripts + "/missing");
    found = discoverPluginFolders(34);
    EXPECT_EQ(kivListCount(found), 0u);
    kivContainerListDestroy(found, __FILE__, __LINE__);
    EXPECT_TRUE(manualPluginPathUsed());

    setManualPluginPathUsed(false);
    found = discoverPluginFolders(34);
    EXPECT_EQ(kivListCount(found), 0u);
    kivContainerListDestroy(found, __FILE__, __LINE__);
    EXPECT_FALSE(manualPluginPathUsed()); // the entry was used up
}

// Profiles and installation folders filled through the finder, 342 after the
// change only, and 593 once per type with its bundle and hash.
TEST_F(ProfileCheck, FillsRecordsReportsAndFetchesScriptsOnce) {
    install("/autodesk/maya2024/bin/maya");
    roots(1, {"/autodesk"});
    const QString modules = home("/maya/2024/modules");
    saveFile({record(1, modules + "/vantorel", "2.14"), record(1, home("/maya/2024/modules/second"), "2.14"),
              record(1, home("/maya/2023/modules/vantorel"), "2.14")});
    QStringList attention;
    EXPECT_EQ(checkApplicationProfiles(&attention), 0);
    EXPECT_EQ(fileColumn(KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_PROFILE),
              QStringList({"Maya_2024", "Maya_2024", ""}));
    const QString root = QString::fromStdString(at("/autodesk/maya2024"));
    EXPECT_EQ(fileColumn(KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_INSTALL_PATH), QStringList({root, root, ""}));

    std::vector<kivtest::FarmFrame> reports = requestsOf(KORVALIN_MSG_TYPE_CLOUD_SET_USER_PLUGINS);
    ASSERT_EQ(reports.size(), 1u);
    std::vector<kivtest::FarmFrame> scripts = requestsOf(KORVALIN_MSG_TYPE_CLOUD_APP_PLUGIN_SCRIPTS);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scriptsRequest(scripts[0]), nlohmann::json({{"hash", ""}, {"path", "/farm/scripts/maya"}}));
    Record request(kivtest::farmRequestRecord(scripts[0]));
    EXPECT_EQ(std::string(kivContainerJsonStringGet(request.c)),
              "{\n    \"hash\": \"\",\n    \"path\": \"/farm/scripts/maya\"\n}");
    EXPECT_EQ(kivtest::readFile(at("/install/plugins/maya/vantorel/menu.py")),
              kivtest::SampleFarmData::scriptsText);
    EXPECT_EQ(storedHash(), kivtest::SampleFarmData::scriptsHash);

    // Nothing changes the second time: no report; the stored hash is sent.
    EXPECT_EQ(checkApplicationProfiles(&attention), 0);
    EXPECT_EQ(requestsOf(KORVALIN_MSG_TYPE_CLOUD_SET_USER_PLUGINS).size(), 1u);
    scripts = requestsOf(KORVALIN_MSG_TYPE_CLOUD_APP_PLUGIN_SCRIPTS);
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scriptsRequest(scripts[1])["hash"], kivtest::SampleFarmData::scriptsHash);
}

// A scan that walks the install roots runs without the plug-in file's lock:
// another writer stores a record meanwhile, and both its record and what the
// scan found end up in the file.
TEST_F(ProfileCheck, TheFindersWalkWithoutThePluginFileLock) {
    install("/autodesk/maya2024/bin/maya");
    roots(1, {"/autodesk"});
    const QString modules = home("/maya/2024/modules/vantorel");
    saveFile({record(1, modules, "2.14")});
    static QString written;
    written = home("/blender/4.1/scripts/addons");
    static std::atomic<int> scans{0}, writtenDuringScan{0};
    scans = 0;
    writtenDuringScan = 0;
    krvAppFinderScanHookSet([](KRV_APP_FINDER) {
        ++scans;
        // Another thread, as the plug-in update's would: it must find the lock free.
        const bool free = std::async(std::launch::async, [] {
                              if (!pluginManagerFileMutex().try_lock()) return false;
                              pluginManagerFileMutex().unlock();
                              KIV_CONTAINER *other = record(2, written, "2.14");
                              updateInstalledPlugin(other);
                              kivContainerDestroy(other, __FILE__, __LINE__);
                              return true;
                          }).get();
        if (free) ++writtenDuringScan;
    });
    QStringList attention;
    checkApplicationProfiles(&attention);
    krvAppFinderScanHookSet(nullptr);
    EXPECT_EQ(scans, 1);
    EXPECT_EQ(writtenDuringScan, 1);
    EXPECT_EQ(fileColumn(KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH), QStringList({modules, written}));
    EXPECT_EQ(fileColumn(KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_PROFILE), QStringList({"Maya_2024", ""}));
    EXPECT_EQ(fileColumn(KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_INSTALL_PATH),
              QStringList({QString::fromStdString(at("/autodesk/maya2024")), ""}));
}

// The matching rules of profiles to records, and the attention list: each
// profile once whose installation folder stays unknown.
TEST_F(ProfileCheck, MatchesProfilesAndListsThoseWithoutFolder) {
    session_.change([](SessionValues &v) {
        v.appProfiles = "Maya_2024:Autodesk Maya,Blender_4.1:Blender,Blender:Blender,Maya_2025:autodesk maya";
    });
    const QString gone = QString::fromStdString(at("/deleted"));
    saveFile({
        record(1, "/m/2024/vantorel"),      // Maya_2024
        record(1, "/m/2025/vantorel"),      // Maya_2025 (display name in any case)
        record(2, "/b/4.1/scripts/addons"), // Blender_4.1, then Blender: the later stays
        record(2, "/b/3.6/scripts/addons"), // Blender only
        record(1, "/m/2022/vantorel", nullptr, "Maya_2024", gone), // set profile, deleted folder
        record(1, "/m/2021/vantorel", nullptr, "Maya_2024", gone), // the same profile once in the list
        record(34, "/k/Scripts"),                                  // no profile of its type
    });
    QStringList attention{"Kept"};
    EXPECT_EQ(checkApplicationProfiles(&attention), 4);
    EXPECT_EQ(attention, QStringList({"Kept", "Maya_2024", "Maya_2025", "Blender"}));
    EXPECT_EQ(fileColumn(KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_PROFILE),
              QStringList({"Maya_2024", "Maya_2025", "Blender", "Blender", "Maya_2024", "Maya_2024", ""}));
    EXPECT_EQ(requestsOf(KORVALIN_MSG_TYPE_CLOUD_SET_USER_PLUGINS).size(), 1u);
    // No record carries a version the farm lists: no scripts are asked for.
    EXPECT_TRUE(requestsOf(KORVALIN_MSG_TYPE_CLOUD_APP_PLUGIN_SCRIPTS).empty());
}

// Bundles that are refused or malformed write nothing outside the scripts
// folder and leave the stored hash; the check goes on.
TEST_F(ProfileCheck, BadBundlesWriteNothingOutside) {
    ASSERT_EQ(kivRegistrySetString(programRegistryKey(), "app_script_01_hash", "OLD"), 1);
    saveFile({record(1, home("/maya/2024/modules/vantorel"), "2.14", "Maya_2024",
                     QString::fromStdString(at("/install")))});
    const auto file = [](const std::string &relpath) {
        return nlohmann::json{
            {"relpath", relpath}, {"size", 2}, {"content_format", "utf8"}, {"content", "hi"}};
    };
    const struct {
        const char *name;
        nlohmann::json scripts;
    } cases[] = {
        {"climbs out", {{"files", {file("../x")}}, {"hash", "NEW"}}},
        {"absolute", {{"files", {file("/etc/vantorel-x")}}, {"hash", "NEW"}}},
        {"link out", {{"files", {file("out/x")}}, {"hash", "NEW"}}},
        {"no files", {{"hash", "NEW"}}},
        {"bad size", {{"files", {nlohmann::json{{"relpath", "y"}, {"size", "two"}}}}, {"hash", "NEW"}}},
        {"no hash", {{"files", nlohmann::json::array()}}},
        {"hash not a text", {{"files", nlohmann::json::array()}, {"hash", 7}}},
    };
    fs::create_directories(at("/install/plugins/maya"));
    fs::create_directories(at("/outside"));
    fs::create_directory_symlink(at("/outside"), at("/install/plugins/maya/out"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json answer = {{"scriptsJson", c.scripts}};
        server_.on(KORVALIN_MSG_TYPE_CLOUD_APP_PLUGIN_SCRIPTS, [answer](const kivtest::FarmFrame &) {
            Record reply(kivContainerJsonCreate(answer.dump().c_str()));
            return kivtest::farmRecordReply(reply.c);
        });
        const std::set<std::string> before = tree();
        QStringList attention;
        EXPECT_EQ(checkApplicationProfiles(&attention), 0);
        EXPECT_EQ(tree(), before);
        EXPECT_FALSE(fs::exists("/etc/vantorel-x"));
        EXPECT_EQ(storedHash(), "OLD");
    }
    EXPECT_EQ(requestsOf(KORVALIN_MSG_TYPE_CLOUD_APP_PLUGIN_SCRIPTS).size(), std::size(cases));
}

// A script the farm changed without changing its length still replaces the
// one written before, since its new hash is stored with it.
TEST_F(ProfileCheck, AChangedScriptOfTheSameSizeIsWritten) {
    ASSERT_EQ(kivRegistrySetString(programRegistryKey(), "app_script_01_hash", "OLD"), 1);
    saveFile({record(1, home("/maya/2024/modules/vantorel"), "2.14", "Maya_2024",
                     QString::fromStdString(at("/install")))});
    fs::create_directories(at("/install/plugins/maya"));
    kivtest::writeFile(at("/install/plugins/maya/x.py"), "ho");
    const nlohmann::json answer = {
        {"scriptsJson",
         {{"files", {{{"relpath", "x.py"}, {"size", 2}, {"content_format", "utf8"}, {"content", "hi"}}}},
          {"hash", "NEW"}}}};
    server_.on(KORVALIN_MSG_TYPE_CLOUD_APP_PLUGIN_SCRIPTS, [answer](const kivtest::FarmFrame &) {
        Record reply(kivContainerJsonCreate(answer.dump().c_str()));
        return kivtest::farmRecordReply(reply.c);
    });
    QStringList attention;
    EXPECT_EQ(checkApplicationProfiles(&attention), 0);
    EXPECT_EQ(kivtest::readFile(at("/install/plugins/maya/x.py")), "hi");
    EXPECT_EQ(storedHash(), "NEW");
}

// A bundle for another application type writes no files and no hash.
TEST_F(ProfileCheck, ScriptsOnlyForMaya) {
    fs::create_directories(at("/install"));
    server_.on(KORVALIN_MSG_TYPE_CLOUD_VANTOREL_PLUGIN_INFO, [](const kivtest::FarmFrame &) {
        Record reply(kivContainerCreate(1, __FILE__, __LINE__));
        kivContainerDeclare(reply.c, 0x60000);
        KIV_LIST *rows = kivContainerListCreate(__FILE__, __LINE__);
        KIV_CONTAINER *row = krvContainerCloudVantorelPlugin();
        kivContainerSet(row, 0x10000, 2);
        kivContainerSetString(row, 0x70002, "1.3");
        kivContainerSetString(row, 0x70009, "/farm/scripts/blender");
        kivListAppend(rows, row);
        kivContainerBinaryTableSet(reply.c, 0x60000, rows);
        kivContainerListDestroy(rows, __FILE__, __LINE__);
        return kivtest::farmRecordReply(reply.c);
    });
    saveFile({record(2, home("/.config/blender/4.1/scripts/addons"), "1.3", "Blender_4.1",
                     QString::fromStdString(at("/install")))});
    QStringList attention;
    EXPECT_EQ(checkApplicationProfiles(&attention), 0);
    ASSERT_EQ(requestsOf(KORVALIN_MSG_TYPE_CLOUD_APP_PLUGIN_SCRIPTS).size(), 1u);
    EXPECT_FALSE(fs::exists(at("/install/plugins")));
    std::string text;
    EXPECT_EQ(kivRegistryRead(KIV_REGISTRY_MACHINE, KIV_REGISTRY_64, programRegistryKey(),
                              "app_script_02_hash", &text, nullptr),
              KIV_REGISTRY_NONE);
}

// Without a known install folder the bundle has no place of its own: nothing
// is written (not below "/plugins/maya") and the hash stays unset.
TEST_F(ProfileCheck, NoInstallFolderWritesNoScripts) {
    installFolder.clear();
    saveFile({record(1, home("/maya/2024/modules/vantorel"), "2.14", "Maya_2024",
                     QString::fromStdString(at("/settings")))});
    QStringList attention;
    EXPECT_EQ(checkApplicationProfiles(&attention), 0);
    EXPECT_EQ(requestsOf(KORVALIN_MSG_TYPE_CLOUD_APP_PLUGIN_SCRIPTS).size(), 1u);
    EXPECT_FALSE(fs::exists("/plugins/maya"));
    EXPECT_EQ(storedHash(), "");
}
