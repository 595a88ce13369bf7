// The session lists: queue priorities under the session's mask as a table
// (list order, highest index, combo-box items), a farm block whose slots hold
// no NUL, pools by type, render plug-ins sharing a profile, delivery methods
// and application profiles, the lists a login at the sample farm brings, the
// sessions file across two loads (replaced through a rename), and a job
// submitted from a worker thread with the session's identity.
#include "session/appSessionLists.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <vector>

#include "FarmTestServer.h"
#include "KivraneCStore.h"
#include "KivraneList.h"
#include "KorvalinContainers.h"
#include "../MainWindowFixture.h"
#include "QtTestSupport.h"
#include "SampleFarm.h"
#include "../SessionFixture.h"
#include "TestSupport.h"
#include "TestTls.h"
#include "cloudApi.h"
#include "session/appSessionState.h"
#include "korvalin.h"
#include "submit/appJobSubmit.h"

using kivtest::loadList;
using kivtest::plugin;
using kivtest::pool;
using kivtest::Record;
using kivtest::SessionScope;
using D = kivtest::SampleFarmData;

namespace {

// A login reply whose priority field holds these bytes.
void loadPriorityBlock(const std::vector<uint8_t> &block) {
    // The bytes go into the field unchecked, so a test can pass a block of the wrong length or one
    // with no NUL and see how loadPriorityNames copes.
    Record reply(krvContainerCloudLogin());
    kivContainerBinarySet(reply.c, KRV_CLOUD_LOGIN_PRIORITY_NAMES, block.data(), uint32_t(block.size()));
    loadPriorityNames(reply.c, KRV_CLOUD_LOGIN_PRIORITY_NAMES);
}

// 25 slots of 32 bytes with the names at their slots.
std::vector<uint8_t> priorityBlock(std::initializer_list<std::pair<int, const char *>> names) {
    // The zero fill does two jobs: a slot that gets no name reads as an empty name, and a shorter
    // name has its NUL already in place, since the copy below leaves the NUL out.
    std::vector<uint8_t> block(kPriorityCount * kPrioritySlotBytes, 0);
    // Slot n starts at byte n * 32, so slot 24 starts at 768 of 800. A name must fit its 32 bytes,
    // or it would run into the next slot.
    for (const auto &name : names)
        memcpy(&block[size_t(name.first) * kPrioritySlotBytes], name.second, strlen(name.second));
    return block;
}

// The equality operator lets EXPECT_EQ compare a whole vector of items, so order, text and index
// are checked in one step.
struct ComboItem {
    QString text;
    uint data;
    bool operator==(const ComboItem &other) const { return text == other.text && data == other.data; }
};

// toUInt gives 0 for an item without a number as data, so a missing index shows here as slot 0.
std::vector<ComboItem> itemsOf(const QComboBox &box) {
    std::vector<ComboItem> items;
    for (int i = 0; i < box.count(); ++i)
        items.push_back({box.itemText(i), box.itemData(i).toUInt()});
    return items;
}

} // namespace

TEST(SessionLists, PrioritiesUnderTheMask) {
    SessionScope session;
    // Slot 1 stays empty, and slots 3 and 4 differ only in case. The list and the combo box treat
    // both situations differently.
    loadPriorityBlock(priorityBlock({{0, "Low"}, {2, "High"}, {3, "urgent"}, {4, "Urgent"}, {24, "Top"}}));
    const struct {
        const char *what;
        // Bit n admits slot n: 0x1000005 is bits 24, 2 and 0, while 0x6000000 is bits 25 and 26,
        // beyond the last slot.
        uint32_t mask;
        // Names run from the highest index down. Empty names are left out, and of two names
        // differing only in case the one with the higher index stays: mask 0x18 gives "Urgent"
        // from slot 4 without "urgent" from slot 3.
        QString list;
        // 0 is ambiguous: it is the answer when no usable bit is set, and also the index of the
        // first slot. The combo box result below uses 0xFFFFFFFF for nothing instead.
        uint32_t highest;
        // Unlike the list, the box runs upwards by index and keeps the empty name and both
        // spellings, so its rows map to slots through their data and not through their row number.
        std::vector<ComboItem> items; // all selected at the last
        uint32_t filled;
    } cases[] = {
        {"bits 0, 2, 24", 0x1000005, "Top,High,Low", 24, {{"Low", 0}, {"High", 2}, {"Top", 24}}, 24},
        {"an empty slot", 0x7, "High,Low", 2, {{"Low", 0}, {"", 1}, {"High", 2}}, 2},
        {"names differing in case", 0x18, "Urgent", 4, {{"urgent", 3}, {"Urgent", 4}}, 4},
        {"no bit", 0, "", 0, {}, 0xFFFFFFFF},
        {"only bits above 24", 0x6000000, "", 0, {}, 0xFFFFFFFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The names are loaded once and only the mask changes, so each result must be worked out
        // from the current session values.
        session.change([&](SessionValues &v) { v.renderQueuePriorityMask = c.mask; });
        EXPECT_EQ(priorityNameList(), c.list);
        EXPECT_EQ(highestPriorityIndex(), c.highest);
        QComboBox box;
        EXPECT_EQ(fillPriorityComboBox(&box), c.filled);
        EXPECT_EQ(itemsOf(box), c.items);
        // The size is cast before the subtraction so that an empty box gives -1, Qt's index for no
        // current item, and not a wrapped unsigned value.
        EXPECT_EQ(box.currentIndex(), int(c.items.size()) - 1);
    }
}

TEST(SessionLists, PriorityNamesAndIndexes) {
    // "High" stands in two slots, so the lookup by name has to pick one: the lower index, 2.
    loadPriorityBlock(priorityBlock({{0, "Low"}, {2, "High"}, {5, "High"}, {24, "Top"}}));
    const struct {
        QString name;
        // The match is case-sensitive, and a name that is not found gives 0, just as "Low" does; a
        // caller cannot tell them apart. The empty text matches the first empty slot, 1.
        uint32_t index;
    } cases[] = {{"Low", 0}, {"High", 2}, {"Top", 24}, {"high", 0}, {"Missing", 0}, {"", 1}};
    for (const auto &c : cases)
        EXPECT_EQ(priorityIndexOfName(c.name), c.index) << c.name.toStdString();
    EXPECT_EQ(priorityName(24), "Top");
    EXPECT_EQ(priorityName(25), "");

    Record copy(krvContainerCloudLogin());
    // Storing must give back the full 800 bytes with zeros after each name, so that a block loaded
    // and stored again is unchanged.
    storePriorityNames(copy.c, KRV_CLOUD_LOGIN_PRIORITY_NAMES);
    uint32_t length = 0;
    const uint8_t *bytes = kivContainerBinaryGet(copy.c, KRV_CLOUD_LOGIN_PRIORITY_NAMES, &length);
    const std::vector<uint8_t> expected = priorityBlock({{0, "Low"}, {2, "High"}, {5, "High"}, {24, "Top"}});
    ASSERT_EQ(length, expected.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + length), expected);
}

TEST(SessionLists, PriorityBlockWithoutNulIsReadWithinItsSlots) {
    // Each slot is filled to its last byte, so only the slot width can end a name. Slot 1 begins
    // at byte 32 and slot 2 at byte 64.
    std::vector<uint8_t> block(kPriorityCount * kPrioritySlotBytes, 'A');
    block[32] = 0xFF; // slot 1: not UTF-8
    block[64] = 'B';  // slot 2 starts with B: slot 1 must not run into it
    loadPriorityBlock(block);
    EXPECT_EQ(priorityName(0), QString(32, 'A'));
    // The one invalid byte becomes one replacement character and the 31 valid bytes after it
    // survive, so the slot still gives 32 characters.
    EXPECT_EQ(priorityName(1), QString(QChar(0xFFFD)) + QString(31, 'A'));
    EXPECT_EQ(priorityName(2), "B" + QString(31, 'A'));
    EXPECT_EQ(priorityName(24), QString(32, 'A'));
}

TEST(SessionLists, PriorityFieldOfAnotherLengthGivesDefaultNames) {
    // 799 and 801 lie one byte either side of the valid 25 * 32 = 800. The length must match
    // exactly: a short block is not read in part, nor a long one cut.
    for (size_t length : {size_t(0), size_t(799), size_t(801)}) {
        loadPriorityBlock(std::vector<uint8_t>(length, 'x'));
        EXPECT_EQ(priorityName(0), "PRIORITY 00") << length;
        EXPECT_EQ(priorityName(24), "PRIORITY 24") << length;
    }
}

TEST(SessionLists, PoolsByType) {
    const struct {
        const char *what;
        // The second text lists the types a pool serves, with spaces around the numbers ignored;
        // an empty text means every type.
        std::initializer_list<std::pair<const char *, const char *>> pools;
        TEMPLATE_ID type;
        QString offered;
    } cases[] = {
        {"a pool for every type and one for 1 and 2", {{"all", ""}, {"gpu", " 1, 2 "}}, 1, "all,gpu"},
        {"the typed pool is not offered for 3", {{"all", ""}, {"gpu", "1,2"}}, 3, "all"},
        {"no pool serves 3: every pool", {{"a", "1,2"}, {"b", "2"}}, 3, "a,b"},
        {"no pool at all", {}, 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
        for (const auto &p : c.pools)
            kivListAppend(list, pool(p.first, p.second));
        Record reply(krvContainerCloudLogin());
        kivContainerBinaryTableSet(reply.c, KRV_CLOUD_LOGIN_POOLS, list);
        // The list is destroyed before setRenderPoolList runs, so the pools it reads come from the
        // reply alone.
        kivContainerListDestroy(list, __FILE__, __LINE__);
        setRenderPoolList(reply.c, KRV_CLOUD_LOGIN_POOLS);
        EXPECT_EQ(renderPoolsOfKind(c.type), c.offered);
        // The count covers every pool loaded, whatever the type asked for: the second case offers
        // one pool but counts two.
        EXPECT_EQ(renderPoolCount(), c.pools.size());
    }
    setRenderPoolList(nullptr, 0);
}

TEST(SessionLists, PluginsSharingAProfile) {
    // A names "maya" twice and must still be listed once for it. The entry ":nameless" has no
    // profile name, so looking up the empty text finds nothing.
    loadList(KRV_CLOUD_LOGIN_RENDER_PLUGINS,
             {plugin("A", 1, "maya:Maya 2024 A, maya:again, solo"), plugin("B", 0, "maya:Maya 2024 B"),
              plugin("C", 2, ":nameless,blender:Blender")});
    const struct {
        QString profile;
        QString plugins;
    } cases[] = {{"maya", "A,B"}, {"solo", "A"}, {"blender", "C"}, {"unknown", ""}, {"", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(lookupNamedText(c.profile), c.plugins) << c.profile.toStdString();
    EXPECT_EQ(renderPluginNames(), "A,B,C");

    // Type 1 sees its own plug-in and the one for every type.
    const QJsonArray forMaya = sessionList2Json(1);
    ASSERT_EQ(forMaya.size(), 2);
    // Each array element is a string holding JSON text, not a nested object, so it has to be
    // parsed again before its fields can be read.
    const QJsonObject first = QJsonDocument::fromJson(forMaya[0].toString().toUtf8()).object();
    EXPECT_EQ(first["Name"].toString(), "A");
    EXPECT_EQ(first["Template"].toInt(), 1);
    EXPECT_EQ(first["ProfileList"].toString(), "maya:Maya 2024 A, maya:again, solo");
    EXPECT_EQ(QJsonDocument::fromJson(forMaya[1].toString().toUtf8()).object()["Name"].toString(), "B");
    setSessionList2(nullptr);
    EXPECT_EQ(renderPluginNames(), "");
    EXPECT_TRUE(sessionList2Json(1).isEmpty());
}

TEST(SessionLists, DeliveryMethodsAndProfiles) {
    SessionScope session;
    const struct {
        // Numbers choose the methods, but they are not positions in the full list: 4 gives
        // ftpDownload, which stands at position 3 counted from 0. Empty text allows all eight;
        // repeats and the non-number "x" add nothing, and the order asked for is not kept.
        QString allowed;
        QString names;
    } methods[] = {
        {"", "job,frame,manual,ftpDownload,none,videoOnly,ftpUpload,emailNotify"},
        {"4, 0, 4", "job,ftpDownload"},
        {"9,x,10", "emailNotify"},
    };
    for (const auto &c : methods) {
        session.change([&](SessionValues &v) { v.deliveryMethods = c.allowed; });
        EXPECT_EQ(deliveryMethodNames(), c.names) << c.allowed.toStdString();
    }

    const QString maya = QString::fromUtf8(krvCloudTemplateName(1));
    const QString blender = QString::fromUtf8(krvCloudTemplateName(2));
    // Entries are name:template. Those lacking a name or a template are dropped, spaces are
    // trimmed, and a repeat is dropped even when its case differs, so "MAYA24" adds nothing. Type
    // 0 asks for every type; type 3 gets an empty text, with no fallback as pools have.
    session.change([&](SessionValues &v) {
        v.appProfiles =
            QStringLiteral("maya24:%1, blender4 :%2,:%1,lonely,maya24:%1,MAYA24:%1").arg(maya, blender);
    });
    const struct {
        TEMPLATE_ID type;
        QString profiles;
    } profiles[] = {{0, "maya24,blender4"}, {1, "maya24"}, {2, "blender4"}, {3, ""}};
    for (const auto &c : profiles)
        EXPECT_EQ(appProfilesForType(c.type), c.profiles) << c.type;
}

TEST(SessionLists, DefaultJobId) {
    SessionScope session;
    KivraneCStore store;
    EXPECT_EQ(defaultJobIdText(1, &store), nullptr);
    session.change([](SessionValues &v) {
        v.jobIdFormat = 2;
        v.jobIdPrefix = "Shot";
    });
    const char *id = defaultJobIdText(1, &store);
    ASSERT_NE(id, nullptr);
    // rfind from position 0 tests for a prefix only: "Shot" is lowered and followed by an
    // underscore, and the rest of the id is left open.
    EXPECT_EQ(std::string(id).rfind("shot_", 0), 0u) << id;
}

using SessionListsLogin = kivtest::MainWindowTest;

TEST_F(SessionListsLogin, ListsOfTheSampleLogin) {
    ASSERT_TRUE(logInWithOneLease());
    // Looking up a name by index ignores the mask: "Normal" is found here though the list below
    // leaves it out.
    EXPECT_EQ(priorityName(1), "Normal");
    EXPECT_EQ(priorityNameList(), "Urgent,High,Low");
    EXPECT_EQ(highestPriorityIndex(), 3u);
    EXPECT_EQ(renderPoolNames(), "default,gpu");
    EXPECT_EQ(renderPoolsOfKind(1), "default,gpu");
    EXPECT_EQ(renderPoolsOfKind(2), "default");
    EXPECT_EQ(renderPluginNames(), "Arnold,Cycles");
    EXPECT_EQ(lookupNamedText("maya2024-arnold"), "Arnold");
    EXPECT_EQ(sessionList2Json(2).size(), 1);
}

TEST(SessionLists, SessionsFileAcrossTwoLoads) {
    kivtest::TempDir dir;
    const QString before = settingsFolder;
    // settingsFolder is global, so it is pointed at the temporary folder first and put back at the
    // end, where a last load replaces the test's sessions.
    settingsFolder = QString::fromStdString(dir.path());
    const std::string file = dir.file("sessions.dat");

    sessionsLoad(); // no file yet: an empty list
    EXPECT_FALSE(sessionFind("S-1").has_value());
    sessionAdd({"S-1", 1, "1.0"});
    sessionAdd({"S-2", 2, ""});
    // The rename leaves a link to the old file as it was; a write in place would change it.
    ASSERT_EQ(link(file.c_str(), dir.file("old.dat").c_str()), 0);
    const std::string firstBytes = kivtest::readFile(file);
    sessionAdd({"S-3", 1, ""}); // replaces S-1: one session per type
    EXPECT_EQ(kivtest::readFile(dir.file("old.dat")), firstBytes);
    // Exactly two names also shows that no temporary file of the rename is left behind.
    EXPECT_EQ(kivtest::folderNames(dir.path()), (std::vector<std::string>{"old.dat", "sessions.dat"}));

    sessionsLoad();
    EXPECT_FALSE(sessionFind("S-1").has_value());
    // Ids match without regard to case: added as "S-3", found as "s-3".
    const std::optional<PluginSession> found = sessionFind("s-3");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->sessionId, "s-3");
    EXPECT_EQ(found->templateId, 1u);
    EXPECT_EQ(found->pluginVersion, "");
    ASSERT_TRUE(sessionFind("S-2").has_value());

    // Removal goes by the template number and ignores the id, so this takes out S-2.
    sessionRemove({"ignored", 2, ""});
    sessionRemove({"ignored", 7, ""}); // none of that type: nothing written
    sessionsLoad();
    EXPECT_FALSE(sessionFind("S-2").has_value());
    EXPECT_TRUE(sessionFind("S-3").has_value());

    kivtest::writeFile(file, "damaged");
    // A damaged file must empty the list, not leave the sessions of the previous load in place.
    sessionsLoad();
    EXPECT_FALSE(sessionFind("S-3").has_value());
    settingsFolder = before;
    sessionsLoad();
}

// In a child: the client library's state lives for the process.
TEST(SessionListsChild, SubmitJobFromAWorker) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs from SessionLists.SubmitJobContainer";
    kivtest::TrustTestCa trust;
    kivtest::TempDir dir;
    kivtest::FarmTestServer server;
    kivtest::SampleFarm farm(server);
    krvCloudInit(3, dir.path().c_str());
    SessionScope session;
    session.change([&](SessionValues &v) {
        v.farmHost = "127.0.0.1";
        v.farmPort = uint16_t(server.port());
        v.cid = D::cid;
        v.zrp = D::zrp;
        v.lid = D::lease;
        v.username = D::user;
    });
    // A specific refusal is chosen because it can only come from the farm; a plain error could
    // also mean that the job was not sent.
    farm.setJobVerdict(KRV_CLOUD_STATUS_ERROR_MAX_QUEUED_JOBS);
    // The job carries no identity of its own, so the cid, uid, lid and user name seen at the farm
    // below must come from the session.
    Record job(krvContainerCloudJob());
    kivContainerSetString(job.c, KRV_CLOUD_JOB_QID, "QID-FORM-1");
    kivContainerSetString(job.c, KRV_CLOUD_JOB_JOB_ID, "form-job");
    kivContainerSetString(job.c, KRV_CLOUD_JOB_USER_OUTPUT_DIR, dir.path().c_str());
    kivContainerSet(job.c, KRV_CLOUD_JOB_FLAGS, 0x1);
    KIV_CONTAINER *sent = job.c;
    // The GUI thread never waits on the farm: the submission runs on a worker.
    std::future<KRV_CLOUD_STATUS> status =
        std::async(std::launch::async, [sent] { return submitJobContainer(sent); });
    // get() waits for the worker, so the job record is read below only once the submission has
    // finished with it.
    EXPECT_EQ(status.get(), KRV_CLOUD_STATUS_ERROR_MAX_QUEUED_JOBS);

    // The caller's own record is changed even though the farm refused the job: 0x10 is added to
    // the 0x1 set above, giving 0x11.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(job.c, KRV_CLOUD_JOB_FLAGS), 0x11u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(job.c, KRV_CLOUD_JOB_FLAGS2) & 0x80000008u, 0x80000008u);
    Record farmJob;
    for (const kivtest::FarmFrame &frame : server.requests()) {
        if (frame.type != KORVALIN_MSG_TYPE_CLOUD_ADD_JOB) continue;
        Record request(kivtest::farmRequestRecord(frame));
        farmJob.c = kivContainerBinaryGetCon(request.c, KRV_CLOUD_JOB_REQUEST_JOB);
    }
    // Stays null if no add-job request reached the server, and the checks below need the record.
    ASSERT_NE(farmJob.c, nullptr);
    EXPECT_EQ(kivtest::textOf(farmJob.c, KRV_CLOUD_JOB_CID), D::cid);
    EXPECT_EQ(kivtest::textOf(farmJob.c, KRV_CLOUD_JOB_UID), D::zrp);
    EXPECT_EQ(kivtest::textOf(farmJob.c, KRV_CLOUD_JOB_LID), D::lease);
    EXPECT_EQ(kivtest::textOf(farmJob.c, KRV_CLOUD_JOB_USER_NAME), D::user);
    EXPECT_TRUE(KIV_CONTAINER_GET_UINT(farmJob.c, KRV_CLOUD_JOB_FLAGS) & 0x10);
}

TEST(SessionLists, SubmitJobContainer) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("SessionListsChild.SubmitJobFromAWorker", {}, &out)) << out;

    // Logged out, or no job: 2, and the record is left as it was.
    Record job(krvContainerCloudJob());
    EXPECT_EQ(submitJobContainer(job.c), KRV_CLOUD_STATUS_ERROR);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(job.c, KRV_CLOUD_JOB_FLAGS), 0u);
    EXPECT_EQ(kivtest::textOf(job.c, KRV_CLOUD_JOB_CID), "");
    SessionScope session;
    // With a farm host set, the session no longer counts as logged out, so the error must come
    // from the null job.
    session.change([](SessionValues &v) { v.farmHost = "127.0.0.1"; });
    EXPECT_EQ(submitJobContainer(nullptr), KRV_CLOUD_STATUS_ERROR);
}
