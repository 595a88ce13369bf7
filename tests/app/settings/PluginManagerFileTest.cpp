// The plug-in manager file in a temporary settings folder: its name and
// migration, older records, the two readers, the update by Path with its
// report to the farm test server, and three writers at once.
#include "settings/pluginManagerFile.h"

#include <QDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "../SessionFixture.h"
#include "FarmTestServer.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneSystem.h"
#include "KorvalinContainers.h"
#include "TestSupport.h"
#include "TestTls.h"
#include "session/appSession.h"
#include "korvalin.h"
#include "uiRecordText.h"

namespace {

using kivtest::Record;

// A null version leaves the version object unset instead of storing an empty text, so the readers
// can be tried on a record that has none. The caller has to hand the result on, either to a list
// or to a Record.
KIV_CONTAINER *pluginRecord(uint32_t templateId, const char *version, const char *path) {
    KIV_CONTAINER *record = krvContainerCloudCuiLocalPlugin();
    kivContainerSet(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE, templateId);
    if (version) kivContainerSetString(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION, version);
    kivContainerSetString(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH, path);
    return record;
}

// Writes the file through the container library, not through the functions under test, so a test
// decides exactly what is on disk before they run. The list is destroyed here, so callers do not
// touch the records they passed in afterwards. An empty initializer list still writes a file, one
// with no records.
void saveRecords(const std::string &path, std::initializer_list<KIV_CONTAINER *> records) {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    for (KIV_CONTAINER *record : records)
        kivListAppend(list, record);
    ASSERT_EQ(kivContainerListFileSave(list, path.c_str()), 1);
    kivContainerListDestroy(list, __FILE__, __LINE__);
}

// Gives the paths in list order, which lets the tests check position as well as content. A list
// that can't be locked yields an empty vector, the same as a list without records.
std::vector<std::string> paths(KIV_LIST *list) {
    std::vector<std::string> out;
    KIV_NODE *cursor = nullptr;
    if (!kivListLock(list)) return out;
    while (auto *record = static_cast<KIV_CONTAINER *>(kivListNext(list, &cursor)))
        out.push_back(recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH).toStdString());
    kivListUnlock(list);
    return out;
}

class PluginFile : public testing::Test {
  protected:
    // settingsFolder is shared by the whole program, so its value is kept here and put back in
    // TearDown. Otherwise later tests would go on using this test's temporary folder.
    void SetUp() override {
        before_ = settingsFolder;
        settingsFolder = QString::fromStdString(dir_.path() + "/settings");
        ASSERT_TRUE(QDir().mkpath(settingsFolder));
    }
    void TearDown() override { settingsFolder = before_; }
    // Builds the expected name by hand, so that comparing it with pluginManagerFilePath() is a
    // real check.
    std::string fileFor(const std::string &farmId) const {
        return dir_.path() + "/settings/vantorel_" + kivComputerName() + "_" + farmId +
               "_plugin_manager3.dat";
    }

    kivtest::TempDir dir_;
    kivtest::SessionScope session_;
    QString before_;
};

} // namespace

// Before the first login the farm part is empty; the first use copies the
// former single file and leaves it; another farm gets its own copy.
TEST_F(PluginFile, NameAndFirstUseCopyOfTheFormerFile) {
    const std::string former = dir_.path() + "/settings/vantorel_plugin_manager3.dat";
    saveRecords(former, {pluginRecord(1, "2.14", "/home/a/maya/2024/modules")});

    EXPECT_EQ(pluginManagerFilePath().toStdString(), fileFor(""));
    // With an empty farm id the separators on both sides of it stay, which gives two underscores
    // in a row.
    EXPECT_NE(fileFor("").find("__plugin_manager3.dat"), std::string::npos);
    KIV_LIST *list = loadInstalledPlugins();
    EXPECT_EQ(paths(list), std::vector<std::string>{"/home/a/maya/2024/modules"});
    kivContainerListDestroy(list, __FILE__, __LINE__);
    EXPECT_TRUE(kivtest::exists(former));
    // Equal bytes show that the former file was taken over unchanged, not with altered content.
    EXPECT_EQ(kivtest::readFile(fileFor("")), kivtest::readFile(former));

    // A copy that exists is not copied over again.
    saveRecords(fileFor(""), {});
    // The former file still holds its Maya record, so an empty result can only come from the empty
    // file saved just above.
    EXPECT_EQ(installedPluginList(), "");

    // The farm id is part of the file name, and FARM7 has no file yet. Its first use therefore
    // starts from the former file again and shows Maya 2.14, although the file without a farm id
    // is empty by now.
    session_.change([](SessionValues &v) { v.renderFarmId = "FARM7"; });
    EXPECT_EQ(installedPluginList(), "Autodesk Maya:2.14");
    EXPECT_TRUE(kivtest::exists(fileFor("FARM7")));
}

// A record written with fewer objects loads with all 16, the new ones unset;
// a damaged or missing file reads as an empty list.
TEST_F(PluginFile, OlderShorterRecordLoadsWithSixteenObjects) {
    KIV_CONTAINER *old = kivContainerCreateNamed("CLOUD_CUI_LOCAL_PLUGIN", 3, __FILE__, __LINE__);
    for (uint32_t oid : {0x10000u, 0x70001u, 0x70002u})
        kivContainerDeclare(old, oid);
    kivContainerSet(old, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE, 2);
    kivContainerSetString(old, KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION, "1.3");
    kivContainerSetString(old, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH, "/home/a/.config/blender/4.1/scripts/addons");
    // Makes sure that setting the three values added no further objects, as the test needs a
    // record that is really shorter than the current one.
    EXPECT_EQ(kivContainerNumObjects(old), 3u);
    saveRecords(fileFor(""), {old});

    KIV_LIST *list = loadInstalledPlugins();
    ASSERT_EQ(kivListCount(list), 1u);
    KIV_CONTAINER *record = static_cast<KIV_CONTAINER *>(kivListFirst(list));
    EXPECT_EQ(kivContainerNumObjects(record), 16u);
    EXPECT_EQ(recordText(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION), "1.3");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE), 2u);
    EXPECT_FALSE(kivContainerIsSet(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_PROFILE));
    EXPECT_FALSE(kivContainerIsSet(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_INSTALL_PATH));
    kivContainerListDestroy(list, __FILE__, __LINE__);

    kivtest::writeFile(fileFor(""), "\x05\x00\x00\x00garbage");
    list = loadInstalledPlugins();
    // Even unreadable content gives a list, not null, and the caller has to destroy it like any
    // other.
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(kivListCount(list), 0u);
    kivContainerListDestroy(list, __FILE__, __LINE__);
}

TEST_F(PluginFile, VersionAndListReaders) {
    EXPECT_EQ(installedPluginVersion(1), "???"); // no file at all
    EXPECT_EQ(installedPluginList(), "");
    saveRecords(fileFor(""), {
                                 pluginRecord(2, nullptr, "/b/none"),
                                 pluginRecord(1, "2.14", "/m/2024"),
                                 pluginRecord(1, "2.14", "/m/2025"),
                                 pluginRecord(0, "9.9", "/x/zero"),
                                 pluginRecord(1, "2.15", "/m/2026"),
                                 pluginRecord(39, "1.0", "/u/5.3"),
                             });
    const struct {
        uint32_t templateId;
        const char *version;
    } cases[] = {{1, "2.14"}, {2, ""}, {3, "???"}, {39, "1.0"}, {0, "9.9"}};
    for (const auto &c : cases)
        EXPECT_EQ(installedPluginVersion(c.templateId).toStdString(), c.version) << c.templateId;
    // Six records become three entries: the second Maya 2.14 is a duplicate, the record of
    // template 2 has no version, and that of template 0 is left out although
    // installedPluginVersion finds it.
    EXPECT_EQ(installedPluginList(), "Autodesk Maya:2.14,Autodesk Maya:2.15,UnrealEngine:1.0");
}

// An update replaces the record of the same Path (exactly: Linux names are
// case-sensitive) or appends a copy, and reports the whole list in 342.
TEST_F(PluginFile, UpdateReplacesByPathAndReportsTheList) {
    kivtest::TrustTestCa trust;
    kivtest::FarmTestServer server;
    session_.change([&](SessionValues &v) {
        v.farmHost = "127.0.0.1";
        v.farmPort = server.port();
        v.zrp = "ZRP-SAMPLE-0001";
    });
    // A null record is ignored and reports nothing: the three counts at the end belong to the
    // three real updates below.
    updateInstalledPlugin(nullptr);
    Record first(pluginRecord(1, "2.13", "/m/2024/vantorel"));
    updateInstalledPlugin(first.c);
    Record second(pluginRecord(1, "2.14", "/m/2024/vantorel"));
    kivContainerSetString(second.c, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_PREFIX, "vantorel-maya");
    updateInstalledPlugin(second.c);
    // Differs from the stored path only in the capital V, so it must be appended and not replace
    // anything.
    Record other(pluginRecord(1, "2.14", "/m/2024/Vantorel"));
    updateInstalledPlugin(other.c);
    EXPECT_EQ(recordText(second.c, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_PREFIX),
              "vantorel-maya"); // the caller's own

    KIV_LIST *list = loadInstalledPlugins();
    EXPECT_EQ(paths(list), (std::vector<std::string>{"/m/2024/vantorel", "/m/2024/Vantorel"}));
    KIV_CONTAINER *stored = static_cast<KIV_CONTAINER *>(kivListFirst(list));
    // The version went from 2.13 to 2.14 and the prefix, which the first record lacked, is there:
    // the new record took the place of the old one, which kept its position in the list.
    EXPECT_EQ(recordText(stored, KRV_CLOUD_CUI_LOCAL_PLUGIN_VERSION), "2.14");
    EXPECT_EQ(recordText(stored, KRV_CLOUD_CUI_LOCAL_PLUGIN_APP_PREFIX), "vantorel-maya");
    kivContainerListDestroy(list, __FILE__, __LINE__);

    std::vector<size_t> counts;
    // The requests are read without waiting, so the test relies on each update having delivered
    // its report before it returned.
    for (const kivtest::FarmFrame &frame : server.requests()) {
        if (frame.type != KORVALIN_MSG_TYPE_CLOUD_SET_USER_PLUGINS) continue;
        Record request(kivtest::farmRequestRecord(frame));
        ASSERT_NE(request.c, nullptr);
        EXPECT_EQ(recordText(request.c, 0x70024), "ZRP-SAMPLE-0001");
        uint32_t length = 0;
        // The report carries the list as one binary value, which is loaded into a list of its own
        // while the request is still alive.
        const uint8_t *bytes = kivContainerBinaryGet(request.c, 0x60026, &length);
        KIV_LIST *sent = kivContainerListCreate(__FILE__, __LINE__);
        kivContainerListStreamLoad(sent, bytes, length, 1, 1, __FILE__, __LINE__);
        counts.push_back(kivListCount(sent));
        if (counts.size() == 3) {
            EXPECT_EQ(paths(sent), (std::vector<std::string>{"/m/2024/vantorel", "/m/2024/Vantorel"}));
        }
        kivContainerListDestroy(sent, __FILE__, __LINE__);
    }
    // Checks the number of reports and the size of each: the first update stores one record, the
    // second replaces it, the third adds another.
    EXPECT_EQ(counts, (std::vector<size_t>{1, 1, 2}));
}

// Three threads storing records at once lose none of them.
TEST_F(PluginFile, ThreeWritersAtOnceLoseNoRecord) {
    constexpr int kPerThread = 15;
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Each path is different, from /p/0/0 to /p/2/14, so no update may replace
                // another's record. If two writers loaded the same state and both saved, one
                // record would be missing from the total of 45.
                const std::string path = "/p/" + std::to_string(t) + "/" + std::to_string(i);
                Record record(pluginRecord(1, "2.14", path.c_str()));
                updateInstalledPlugin(record.c);
            }
        });
    // All writers must be joined before the file is read, and destroying a thread that is still
    // joinable would end the program.
    for (std::thread &writer : writers)
        writer.join();
    KIV_LIST *list = loadInstalledPlugins();
    EXPECT_EQ(kivListCount(list), 3u * kPerThread);
    kivContainerListDestroy(list, __FILE__, __LINE__);
}
