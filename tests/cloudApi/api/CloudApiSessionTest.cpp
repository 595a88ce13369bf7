// The farm session against the sample farm on loopback TLS. A login, the
// registrations and the client type are process-wide (the first login's bit,
// the tickle list, the pollers, krvCloudInit), so each session runs in a
// child process of its own; the parent gives the client type and checks that
// the child passed.
#include "api/cloudApiSession.h"

#include "cloudApi.h"
#include "api/cloudApiJobPoller.h"
#include "cloudApiNet.h"
#include "cloudApiPorts.h"
#include "cloudApiTransfer.h"
#include "cloudApiUtil.h"
#include "transfer/cloudApiSyncUpload.h"
#include "transfer/cloudApiUdmClient.h"

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneUtils.h"
#include "KivraneList.h"
#include "KivraneSystem.h"
#include "KivraneTlsPolicy.h"
#include "KorvalinContainers.h"
#include "korvalin.h"
#include "FarmTestServer.h"
#include "FreedBytesWatch.h"
#include "SampleFarm.h"
#include "TestDirectory.h"
#include "TestSupport.h"
#include "TestTls.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

using kivtest::FarmFrame;
using kivtest::FarmTestServer;
using kivtest::Record;
using kivtest::SampleFarm;
using kivtest::SampleFarmData;

using kivtest::textOf;

namespace {

std::string envOr(const char *name, const char *otherwise) {
    const char *value = getenv(name);
    return value ? value : otherwise;
}

// A login record as the login panel fills it.
KIV_CONTAINER *loginRecord(const char *host, uint16_t port, const std::string &user,
                           const std::string &password, const char *studio = SampleFarmData::studio) {
    KIV_CONTAINER *login = krvContainerCloudLogin();
    kivContainerSetString(login, KRV_CLOUD_LOGIN_HOST, host);
    kivContainerSet(login, KRV_CLOUD_LOGIN_PORT, port);
    kivContainerSetString(login, KRV_CLOUD_LOGIN_STUDIO, studio);
    kivContainerSetString(login, KRV_CLOUD_LOGIN_USER_NAME, user.c_str());
    kivContainerSetString(login, KRV_CLOUD_LOGIN_COMPUTER, kivComputerName());
    kivContainerSetString(login, KRV_CLOUD_LOGIN_TYPED_PASSWORD, password.c_str());
    kivContainerSetString(login, KRV_CLOUD_LOGIN_PASSWORD_MD5, kivtest::md5Hex(password).c_str());
    kivContainerSetString(login, KRV_CLOUD_LOGIN_LOCALE, "en_US");
    return login;
}

// The records of the requests of one type, in order.
std::vector<KIV_CONTAINER *> sent(const FarmTestServer &server, uint32_t type) {
    std::vector<KIV_CONTAINER *> records;
    for (const FarmFrame &frame : server.requests())
        if (frame.type == type) records.push_back(kivtest::farmRequestRecord(frame));
    return records;
}

void release(std::vector<KIV_CONTAINER *> &records) {
    for (KIV_CONTAINER *record : records)
        kivContainerDestroy(record, __FILE__, __LINE__);
    records.clear();
}

// No frame of the log carries the text anywhere, as it travelled or unpacked.
bool nowhereOnTheWire(const FarmTestServer &server, const std::string &secret) {
    for (const FarmFrame &frame : server.requests()) {
        std::string wire(frame.wire.begin(), frame.wire.end()),
            payload(frame.payload.begin(), frame.payload.end());
        if (wire.find(secret) != std::string::npos || payload.find(secret) != std::string::npos) return false;
    }
    return true;
}

uint32_t flagsOf(KIV_CONTAINER *login) {
    return KIV_CONTAINER_GET_UINT(login, KRV_CLOUD_LOGIN_FLAGS);
}

} // namespace

// ---- Child halves ------------------------------------------------------------------

TEST(FarmSessionChild, Session) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    const int type = std::stoi(envOr("KIV_TEST_CLIENT_TYPE", "3"));
    const bool clientLogin = type == 1 || type == 4;
    kivtest::TempDir temp;
    krvCloudInit(type, "ignored");
    krvCloudTempPathSet(temp.path().c_str());
    kivtest::TrustTestCa trust;
    FarmTestServer server;
    SampleFarm farm(server);
    const uint16_t port = server.port();

    // The first login of the process: kept connection, tickles registered.
    Record login(loginRecord("127.0.0.1", port, SampleFarmData::user, SampleFarmData::password));
    int status = 0, arg2 = -1;
    KIV_SSL *kept = nullptr;
    // No buffer freed during the login still holds the typed password.
    Record reply(nullptr);
    const auto logIn = [&] { reply.c = krvCloudLogin(login.c, &status, &arg2, &kept); };
    if (kivtest::freedBytesWatchAvailable()) {
        EXPECT_EQ(kivtest::freedBlocksHolding({SampleFarmData::password}, logIn), 0);
    } else {
        logIn();
    }
    ASSERT_EQ(status, KRV_CLOUD_STATUS_OK);
    ASSERT_NE(reply.c, nullptr);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(textOf(reply.c, KRV_CLOUD_LOGIN_CID), SampleFarmData::cid);
    EXPECT_EQ(textOf(reply.c, KRV_CLOUD_LOGIN_ZRP), SampleFarmData::zrp);
    KRV_TICKLE_ENTRY *tickle = krvCloudTickleFind("127.0.0.1");
    ASSERT_NE(tickle, nullptr);
    EXPECT_EQ(tickle->port, port);
    // The typed password left the caller's record before anything went out.
    EXPECT_FALSE(kivContainerIsSet(login.c, KRV_CLOUD_LOGIN_TYPED_PASSWORD));

    // Every connection but the kept one has ended (the tickle registration's included).
    auto allButKeptEnded = [&server] {
        return kivtest::eventually([&] { return server.endedConnections() == server.connections() - 1; });
    };
    EXPECT_TRUE(allButKeptEnded());

    // A second login without a kept connection: closed after the reply.
    Record again(loginRecord("127.0.0.1", port, SampleFarmData::user, SampleFarmData::password));
    Record secondReply(krvCloudLogin(again.c, &status, nullptr, nullptr));
    EXPECT_EQ(status, KRV_CLOUD_STATUS_OK);
    EXPECT_TRUE(allButKeptEnded());

    // A refused login: the farm's status and reply; the connection is closed and nothing handed out.
    Record wrong(loginRecord("127.0.0.1", port, SampleFarmData::user, "not-the-password"));
    KIV_SSL *refusedKept = reinterpret_cast<KIV_SSL *>(&status);
    Record refused(krvCloudLogin(wrong.c, &status, nullptr, &refusedKept));
    EXPECT_EQ(status, KRV_CLOUD_STATUS_INVALID_CREDENTIALS);
    EXPECT_NE(refused.c, nullptr);
    EXPECT_EQ(refusedKept, nullptr);
    EXPECT_TRUE(allButKeptEnded());

    // No host: nothing to connect to.
    Record noHost(loginRecord(nullptr, port, SampleFarmData::user, SampleFarmData::password));
    kivContainerClear(noHost.c, KRV_CLOUD_LOGIN_HOST);
    status = 0;
    EXPECT_EQ(krvCloudLogin(noHost.c, &status, nullptr, nullptr), nullptr);
    EXPECT_EQ(status, KRV_CLOUD_STATUS_NO_CONNECTION);
    EXPECT_EQ(krvCloudLogin(nullptr, &status, nullptr, nullptr), nullptr);

    // What the farm read: only the first login carries 0x10, every first attempt 0x1000,
    // 0x4 exactly for client types 1 and 4; the fields the login adds; no typed password.
    std::vector<KIV_CONTAINER *> logins = sent(server, KORVALIN_MSG_TYPE_CLOUD_CONNECT);
    ASSERT_EQ(logins.size(), 3u);
    for (size_t i = 0; i < logins.size(); ++i) {
        KIV_CONTAINER *l = logins[i];
        EXPECT_EQ((flagsOf(l) & KRV_LOGIN_FLAG_FIRST_OF_PROCESS) != 0, i == 0) << i;
        EXPECT_EQ((flagsOf(l) & KRV_LOGIN_FLAG_CLIENT_LOGIN) != 0, clientLogin) << i;
        EXPECT_NE(flagsOf(l) & KRV_LOGIN_FLAG_FIRST_ATTEMPT, 0u) << i;
        EXPECT_EQ(textOf(l, KRV_CLOUD_LOGIN_INTERFACE_VERSION), "5.02");
        EXPECT_EQ(textOf(l, KRV_CLOUD_LOGIN_CLIENT_VERSION), "2.14");
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(l, KRV_CLOUD_LOGIN_CLIENT_TYPE), uint32_t(type));
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(l, KRV_CLOUD_LOGIN_BUILD), 149u);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(l, KRV_CLOUD_LOGIN_ONE), 1u);
        EXPECT_GT(KIV_CONTAINER_GET_UINT64(l, KRV_CLOUD_LOGIN_TEMP_FREE_BYTES), 0u);
        EXPECT_FALSE(kivContainerIsSet(l, KRV_CLOUD_LOGIN_TYPED_PASSWORD));
        EXPECT_EQ(textOf(l, KRV_CLOUD_LOGIN_PASSWORD_MD5),
                  i == 2 ? kivtest::md5Hex("not-the-password") : kivtest::md5Hex(SampleFarmData::password));
    }
    release(logins);
    EXPECT_TRUE(nowhereOnTheWire(server, SampleFarmData::password));
    EXPECT_TRUE(nowhereOnTheWire(server, "not-the-password"));

    // The status poll on a connection of its own: the two markers kept, the client type sent.
    Record query(krvContainerCloudQueueQuery());
    kivContainerSetString(query.c, KRV_CLOUD_QUEUE_QUERY_CID, SampleFarmData::cid);
    kivContainerSetString(query.c, KRV_CLOUD_QUEUE_QUERY_ZRP, SampleFarmData::zrp);
    kivContainerSetString(query.c, KRV_CLOUD_QUEUE_QUERY_LID, SampleFarmData::lease);
    kivContainerSet(query.c, KRV_CLOUD_QUEUE_QUERY_FLAGS, 0x800000 | 0x400 | 0x80);
    status = 0;
    Record poll(krvCloudQueueListForUser("127.0.0.1", port, query.c, &status, nullptr));
    ASSERT_NE(poll.c, nullptr);
    EXPECT_EQ(status, KRV_CLOUD_STATUS_OK);
    EXPECT_EQ(textOf(poll.c, KRV_CLOUD_QUEUE_QUERY_SESSION_STAMP), SampleFarmData::sessionStamp);
    EXPECT_EQ(krvCloudStatusMarker(0), SampleFarmData::marker1);
    EXPECT_EQ(krvCloudStatusMarker(1), SampleFarmData::marker2);
    std::vector<KIV_CONTAINER *> polls = sent(server, KORVALIN_MSG_TYPE_CLOUD_QUEUE_LIST_FOR_USER);
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(polls[0], KRV_CLOUD_QUEUE_QUERY_CLIENT_TYPE), uint32_t(type));
    EXPECT_EQ(textOf(polls[0], KRV_CLOUD_QUEUE_QUERY_LID), SampleFarmData::lease);
    release(polls);
    // The same on the kept login connection.
    Record onKept(krvCloudQueueListForUserSend(kept, query.c, &status, nullptr));
    EXPECT_NE(onKept.c, nullptr);
    EXPECT_EQ(status, KRV_CLOUD_STATUS_OK);
    // Without a host, or for a CID the farm refuses: no reply; the farm's status when it sent one.
    status = 0;
    EXPECT_EQ(krvCloudQueueListForUser(nullptr, port, query.c, &status, nullptr), nullptr);
    EXPECT_EQ(status, KRV_CLOUD_STATUS_OK);
    kivContainerSetString(query.c, KRV_CLOUD_QUEUE_QUERY_CID, "CID-NOBODY");
    EXPECT_EQ(krvCloudQueueListForUser("127.0.0.1", port, query.c, &status, nullptr), nullptr);
    EXPECT_EQ(status, KRV_CLOUD_STATUS_INVALID_CID);

    // The node lock as the farm read it.
    krvCloudUserNodeLock("127.0.0.1", port, SampleFarmData::zrp, 0);
    nlohmann::json lock = nlohmann::json::parse(farm.nodeLockText());
    EXPECT_EQ(lock, nlohmann::json({{"userId", SampleFarmData::zrp},
                                    {"state", false},
                                    {"hostname", kivComputerName()},
                                    {"platform", 1}}));
    size_t before = server.requestCount();
    krvCloudUserNodeLock("127.0.0.1", port, nullptr, 1);
    krvCloudUserNodeLock(nullptr, port, SampleFarmData::zrp, 1);
    EXPECT_EQ(server.requestCount(), before);

    // Logout.
    krvCloudLogout("127.0.0.1", port, SampleFarmData::cid, SampleFarmData::zrp);
    std::vector<KIV_CONTAINER *> logouts = sent(server, KORVALIN_MSG_TYPE_CLOUD_DISCONNECT);
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(textOf(logouts[0], KRV_CLOUD_LOGIN_CID), SampleFarmData::cid);
    EXPECT_EQ(textOf(logouts[0], KRV_CLOUD_LOGIN_ZRP), SampleFarmData::zrp);
    release(logouts);

    // The poller: one per CID and ZRP id in any letter case, also when logins race; none for type 2.
    kivtest::HostChecksHeld held; // the pollers' threads leave the farm's log to the test
    const bool polled = type != 2;
    krvCloudJobQueueStart(kept, SampleFarmData::cid, SampleFarmData::zrp, SampleFarmData::lease);
    krvCloudJobQueueStart(kept, "cid-sample-0001", "zrp-sample-0001", SampleFarmData::lease);
    krvCloudJobQueueStart(kept, "CID-OTHER", "ZRP-OTHER", nullptr); // no lease: nothing
    std::vector<std::thread> racers;
    for (int i = 0; i < 8; ++i)
        racers.emplace_back(
            [kept, i] { krvCloudJobQueueStart(kept, i % 2 ? "CID-RACE" : "cid-race", "ZRP-RACE", "L"); });
    for (std::thread &racer : racers)
        racer.join();
    EXPECT_EQ(kivListCount(krvCloudJobPollers()), polled ? 2u : 0u);
    CLOUD_JOB_QUEUE_POLLER *poller = krvCloudJobQueueFind("Cid-Sample-0001", nullptr);
    EXPECT_EQ(poller != nullptr, polled);
    if (poller) {
        EXPECT_STREQ(poller->host, "127.0.0.1");
        EXPECT_EQ(poller->port, port);
        EXPECT_STREQ(poller->zrp, SampleFarmData::zrp);
        EXPECT_STREQ(poller->lease, SampleFarmData::lease);
        EXPECT_EQ(kivListCount(poller->jobs), 0u);
        EXPECT_EQ(krvCloudJobQueueFind(SampleFarmData::cid, "ZRP-ELSE"), nullptr);
    }

    // The heartbeat entry: one per ZRP id in any letter case, nothing with a text missing.
    krvCloudHeartbeatAdd("127.0.0.1", port, SampleFarmData::cid, SampleFarmData::zrp, SampleFarmData::lease);
    krvCloudHeartbeatAdd("127.0.0.1", port, SampleFarmData::cid, "zrp-sample-0001", SampleFarmData::lease);
    krvCloudHeartbeatAdd("127.0.0.1", port, SampleFarmData::cid, "ZRP-2", nullptr);
    ASSERT_EQ(kivListCount(krvCloudHeartbeatList()), 1u);
    KIV_CONTAINER *beat = static_cast<KIV_CONTAINER *>(kivListFirst(krvCloudHeartbeatList()));
    EXPECT_EQ(textOf(beat, KRV_CLOUD_HEARTBEAT_HOST), "127.0.0.1");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(beat, KRV_CLOUD_HEARTBEAT_PORT), port);
    EXPECT_EQ(textOf(beat, KRV_CLOUD_HEARTBEAT_CID), SampleFarmData::cid);
    EXPECT_EQ(textOf(beat, KRV_CLOUD_HEARTBEAT_LID), SampleFarmData::lease);
    EXPECT_GT(KIV_CONTAINER_GET_UINT(beat, KRV_CLOUD_HEARTBEAT_TIME), 0u);

    // The event channel's record: copies of the arguments; nothing without ZRP id, host or port.
    // Its thread registers the channel with the farm; the farm then ends it.
    std::string key = SampleFarmData::zrp;
    krvCloudSseListenerStart(3, key.c_str(), "127.0.0.1", port, nullptr, nullptr, nullptr);
    krvCloudSseListenerStart(3, nullptr, "127.0.0.1", port, nullptr, nullptr, nullptr);
    krvCloudSseListenerStart(3, key.c_str(), "127.0.0.1", 0, nullptr, nullptr, nullptr);
    key.assign(key.size(), 'x');
    ASSERT_EQ(krvCloudSseListenerCount(), 1u);
    EXPECT_STREQ(krvCloudSseListener(0)->sessionKey, SampleFarmData::zrp);
    EXPECT_EQ(krvCloudSseListener(0)->channelType, 3);
    EXPECT_EQ(krvCloudSseListener(0)->port, port);
    EXPECT_TRUE(kivtest::eventually([&] { return server.openChannels() == 1; }));
    server.closeChannels();
    // The channel gave its key's lock back: it can be taken again.
    EXPECT_TRUE(kivtest::eventually([] {
        KIV_NAMED_LOCK *free = kivNamedLockTry(SampleFarmData::zrp, "test");
        return free && kivNamedLockRelease(free);
    }));

    EXPECT_TRUE(allButKeptEnded());
    krvCloudLoginConnectionClose(kept);
    EXPECT_TRUE(kivtest::eventually([&] { return server.endedConnections() == server.connections(); }));
}

// Directory accounts: the user's bind name is also their sAMAccountName, so
// the login binds and searches with the one user name it has.
TEST(FarmSessionChild, Directory) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    using kivtest::TestDirectory;
    const std::string ada = TestDirectory::dn("ada"), newbie = TestDirectory::dn("newbie"),
                      twin = TestDirectory::dn("twina");
    TestDirectory directory({{"ada", ada, "Ada Lovelace", "Pw-ada-2"},
                             {"newbie", newbie, "New Bie", "Pw-newbie-1"},
                             {"twina", twin, "Twin A", "Pw-twina-1"},
                             {"twinb", twin, "Twin B", "Pw-twinb-1"}});
    if (!directory.ready()) GTEST_SKIP() << "slapd is not installed or did not start";
    krvCloudInit(3, "ignored");
    FarmTestServer server;
    SampleFarm farm(server);
    farm.setDirectoryServer(directory.ldaps());
    farm.addDirectoryAccount(ada, kivtest::md5Hex("Pw-ada-1")); // changed in the directory since
    farm.addDirectoryAccount(newbie, "");                       // unknown to the farm
    farm.addDirectoryAccount(twin, kivtest::md5Hex("Pw-twina-1"));
    const uint16_t port = server.port();
    int status = 0;

    // Unknown to the farm (138): the account is made (242), then a second login without 0x1000.
    Record first(loginRecord("127.0.0.1", port, newbie, "Pw-newbie-1"));
    Record made(krvCloudLogin(first.c, &status, nullptr, nullptr));
    EXPECT_EQ(status, KRV_CLOUD_STATUS_OK);
    ASSERT_NE(made.c, nullptr);
    EXPECT_NE(textOf(made.c, KRV_CLOUD_LOGIN_ZRP), "");
    std::vector<KIV_CONTAINER *> logins = sent(server, KORVALIN_MSG_TYPE_CLOUD_CONNECT);
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_NE(flagsOf(logins[0]) & KRV_LOGIN_FLAG_FIRST_ATTEMPT, 0u);
    EXPECT_EQ(flagsOf(logins[1]) & KRV_LOGIN_FLAG_FIRST_ATTEMPT, 0u);
    release(logins);
    std::vector<KIV_CONTAINER *> adds = sent(server, KORVALIN_MSG_TYPE_CLOUD_ZRP_ADD);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_TRUE(kivContainerIsSet(adds[0], KRV_RENDER_ACCOUNT_ZRP));
    EXPECT_EQ(textOf(adds[0], KRV_RENDER_ACCOUNT_ZRP), "");
    EXPECT_EQ(textOf(adds[0], KRV_RENDER_ACCOUNT_CID), SampleFarmData::cid);
    EXPECT_EQ(textOf(adds[0], KRV_RENDER_ACCOUNT_ASSIGNED_LID), SampleFarmData::lease);
    EXPECT_EQ(textOf(adds[0], KRV_RENDER_ACCOUNT_USER_NAME), newbie);
    EXPECT_EQ(textOf(adds[0], KRV_RENDER_ACCOUNT_MD5_PASSWORD), kivtest::md5Hex("Pw-newbie-1"));
    EXPECT_EQ(textOf(adds[0], KRV_RENDER_ACCOUNT_FULL_NAME), "New Bie");
    EXPECT_EQ(textOf(adds[0], KRV_RENDER_ACCOUNT_EMAIL), "newbie@studio.local");
    release(adds);
    EXPECT_EQ(farm.digestOf(newbie), kivtest::md5Hex("Pw-newbie-1"));

    // Changed in the directory: message 306 with the farm's old digest and the typed one's.
    Record changed(loginRecord("127.0.0.1", port, ada, "Pw-ada-2"));
    Record updated(krvCloudLogin(changed.c, &status, nullptr, nullptr));
    EXPECT_EQ(status, KRV_CLOUD_STATUS_OK);
    EXPECT_NE(updated.c, nullptr);
    std::vector<KIV_CONTAINER *> changes = sent(server, KORVALIN_MSG_TYPE_CLOUD_CHANGE_PASSWORD);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(textOf(changes[0], KRV_RENDER_ACCOUNT_CURRENT_PWD_MD5), kivtest::md5Hex("Pw-ada-1"));
    EXPECT_EQ(textOf(changes[0], KRV_RENDER_ACCOUNT_MD5_PASSWORD), kivtest::md5Hex("Pw-ada-2"));
    EXPECT_EQ(textOf(changes[0], KRV_RENDER_ACCOUNT_USER_NAME), ada);
    EXPECT_EQ(textOf(changes[0], KRV_RENDER_ACCOUNT_CID), SampleFarmData::cid);
    release(changes);
    EXPECT_EQ(farm.digestOf(ada), kivtest::md5Hex("Pw-ada-2"));
    // The digests agree now: nothing more is sent.
    Record same(loginRecord("127.0.0.1", port, ada, "Pw-ada-2"));
    Record plain(krvCloudLogin(same.c, &status, nullptr, nullptr));
    EXPECT_EQ(status, KRV_CLOUD_STATUS_OK);
    changes = sent(server, KORVALIN_MSG_TYPE_CLOUD_CHANGE_PASSWORD);
    EXPECT_EQ(changes.size(), 1u);
    release(changes);

    // No single match, or a bind the directory refuses: 139 with the first reply, connection closed.
    struct Refusal {
        std::string user, password;
        const char *label;
    } refusals[] = {{twin, "Pw-twina-1", "two entries carry the name"},
                    {ada, "Pw-ada-1", "the old password"}};
    for (const Refusal &r : refusals) {
        size_t before = server.requestCount();
        KIV_SSL *kept = nullptr;
        Record attempt(loginRecord("127.0.0.1", port, r.user, r.password));
        Record reply(krvCloudLogin(attempt.c, &status, nullptr, &kept));
        EXPECT_EQ(status, KRV_CLOUD_STATUS_ACTIVE_DIRECTORY_INVALID_CREDS) << r.label;
        EXPECT_NE(reply.c, nullptr) << r.label;
        EXPECT_EQ(kept, nullptr) << r.label;
        EXPECT_EQ(server.requestCount(), before + 1) << r.label; // the login alone
    }

    // The typed passwords reached the directory only.
    for (const char *typed : {"Pw-newbie-1", "Pw-ada-2", "Pw-ada-1", "Pw-twina-1"})
        EXPECT_TRUE(nowhereOnTheWire(server, typed)) << typed;
}

// The farmtestserver program started as a person starts it, with the
// options given (on a free port here), its output read as it comes; ended by
// SIGTERM at the end of the scope.
class FarmProgram {
  public:
    explicit FarmProgram(const std::vector<std::string> &options) : caFile(dir.file("farm-ca.pem")) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> arguments = {KIV_FARMTESTSERVER, "--port", "0", "--ca-file", caFile};
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::vector<char *> argv;
        for (std::string &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        output_ = out[0];
        if (readUntil("VANTOREL_CA_FILE=")) {
            const size_t at = output.find("127.0.0.1:");
            if (at != std::string::npos) port = uint16_t(std::stoi(output.substr(at + 10)));
        }
    }
    ~FarmProgram() { stop(); }
    // Reads its output until the text is in it (at most 20 s of real time).
    bool readUntil(const std::string &wanted) {
        for (int rounds = 0; rounds < 200 && output.find(wanted) == std::string::npos; ++rounds) {
            pollfd entry{output_, POLLIN, 0};
            if (poll(&entry, 1, 100) != 1) continue;
            char buffer[512];
            ssize_t got = read(output_, buffer, sizeof buffer);
            if (got <= 0) break;
            output.append(buffer, size_t(got));
        }
        return output.find(wanted) != std::string::npos;
    }
    // A login of the account, the test CA file trusted for it alone.
    KIV_CONTAINER *login(const std::string &user, const std::string &password, int *status) {
        const std::string saved = kivTlsCaFile();
        kivTlsSetCaFile(caFile.c_str());
        Record attempt(loginRecord("127.0.0.1", port, user, password));
        KIV_CONTAINER *reply = krvCloudLogin(attempt.c, status, nullptr, nullptr);
        kivTlsSetCaFile(saved.c_str());
        return reply;
    }
    // Ends it with SIGTERM; true when it exited with code 0.
    bool stop() {
        if (pid_ <= 0) return false;
        kill(pid_, SIGTERM);
        int exitStatus = -1;
        waitpid(pid_, &exitStatus, 0);
        close(output_);
        pid_ = -1;
        return WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0;
    }

    kivtest::TempDir dir;
    const std::string caFile;
    std::string output;
    uint16_t port = 0;

  private:
    pid_t pid_ = -1;
    int output_ = -1;
};

// The farmtestserver program as the README starts it, then a login from this process.
TEST(FarmSessionChild, FarmTestServerProgram) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    FarmProgram farm({});
    ASSERT_NE(farm.port, 0) << farm.output;
    int status = 0;
    Record reply(farm.login(SampleFarmData::user, SampleFarmData::password, &status));
    EXPECT_EQ(status, KRV_CLOUD_STATUS_OK);
    EXPECT_EQ(textOf(reply.c, KRV_CLOUD_LOGIN_CID), SampleFarmData::cid);
    EXPECT_TRUE(KIV_CONTAINER_GET_UINT(reply.c, KRV_CLOUD_LOGIN_FLAGS) & 0x1); // an administrator
    EXPECT_EQ(kivContainerBinaryGetCon(reply.c, 0x60056), nullptr);            // no login notice
    EXPECT_TRUE(farm.readUntil("236 KORVALIN_MSG_TYPE_CLOUD_CONNECT")) << farm.output;
    EXPECT_TRUE(farm.stop()) << farm.output;
}

// With its options: the login notice of each kind, the user who is no
// administrator, the update whose installer the farm serves over HTTPS, and
// the update the login offers.
TEST(FarmSessionChild, FarmTestServerProgramOptions) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    for (const char *kind : {"link", "text"}) {
        SCOPED_TRACE(kind);
        FarmProgram farm({"--notice", kind, "--update"});
        ASSERT_NE(farm.port, 0) << farm.output;
        int status = 0;
        Record reply(farm.login(SampleFarmData::juniorUser, SampleFarmData::juniorPassword, &status));
        EXPECT_EQ(status, KRV_CLOUD_STATUS_OK);
        EXPECT_FALSE(KIV_CONTAINER_GET_UINT(reply.c, KRV_CLOUD_LOGIN_FLAGS) & 0x1);
        Record notice(kivContainerBinaryGetCon(reply.c, 0x60056));
        ASSERT_NE(notice.c, nullptr);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(notice.c, 0x10004), std::string(kind) == "link" ? 1u : 2u);
        EXPECT_FALSE(textOf(notice.c, 0x70003).empty());
        EXPECT_EQ(textOf(reply.c, KRV_CLOUD_LOGIN_CLIENT_VERSION), "99.0");
        const std::string installer = textOf(reply.c, 0x7003F);
        EXPECT_EQ(installer.rfind("https://127.0.0.1:", 0), 0u) << installer;
        EXPECT_TRUE(farm.readUntil("installer at " + installer)) << farm.output;
        EXPECT_TRUE(farm.stop()) << farm.output;
    }
    // The update offered: the login says so, with the whole reply.
    FarmProgram offered({"--update-offered"});
    ASSERT_NE(offered.port, 0) << offered.output;
    int status = 0;
    Record reply(offered.login(SampleFarmData::user, SampleFarmData::password, &status));
    EXPECT_EQ(status, KRV_CLOUD_STATUS_SOFTWARE_UPDATE_OPTION);
    EXPECT_EQ(textOf(reply.c, KRV_CLOUD_LOGIN_CLIENT_VERSION), "99.0");
    EXPECT_EQ(textOf(reply.c, KRV_CLOUD_LOGIN_CID), SampleFarmData::cid);
    EXPECT_TRUE(offered.stop()) << offered.output;
}

// Logins to two farms with the same CID and ZRP id: each farm gets a poller,
// the earlier one keeps polling, and the windows' copies come from the poller
// of the current session only, also after a login back to the first farm.
TEST(FarmSessionChild, PollersPerFarm) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    kivtest::TrustTestCa trust;
    FarmTestServer first, second;
    KIV_SSL *toFirst = krvCloudConnect("127.0.0.1", first.port(), 0);
    KIV_SSL *toSecond = krvCloudConnect("127.0.0.1", second.port(), 0);
    ASSERT_NE(toFirst, nullptr);
    ASSERT_NE(toSecond, nullptr);
    // The display jobs the windows copy: one per farm, named after it.
    auto windowQids = [] {
        std::vector<std::string> qids;
        KIV_LIST *jobs = krvCloudJobQueueGet("CID-MOVE");
        if (jobs && kivListLock(jobs)) {
            KIV_NODE *cursor = nullptr;
            while (auto *job = static_cast<KIV_CONTAINER *>(kivListNext(jobs, &cursor)))
                qids.push_back(textOf(job, KRV_CLOUD_JOB_QID));
            kivListUnlock(jobs);
        }
        if (jobs) kivContainerListDestroy(jobs, __FILE__, __LINE__);
        return qids;
    };
    {
        kivtest::HostChecksHeld held; // the lists stay as the test makes them
        krvCloudJobQueueStart(toFirst, "CID-MOVE", "ZRP-MOVE", "LID-1");
        krvCloudJobQueueStart(toSecond, "cid-move", "zrp-move", "LID-2");
        ASSERT_EQ(kivListCount(krvCloudJobPollers()), 2u) << "the second farm has no poller";
        CLOUD_JOB_QUEUE_POLLER *current = krvCloudJobQueueFind("CID-MOVE", "ZRP-MOVE");
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(current->port, second.port());
        EXPECT_STREQ(current->lease, "LID-2");
        KIV_NODE *cursor = nullptr;
        while (auto *poller =
                   static_cast<CLOUD_JOB_QUEUE_POLLER *>(kivListNext(krvCloudJobPollers(), &cursor))) {
            KIV_CONTAINER *job = krvContainerCloudJob();
            kivContainerSetString(job, KRV_CLOUD_JOB_QID,
                                  poller->port == first.port() ? "QID-FIRST" : "QID-SECOND");
            kivListAppend(poller->jobs, job);
            kivListAppend(poller->displayJobs, job);
        }
        EXPECT_EQ(windowQids(), std::vector<std::string>{"QID-SECOND"});
        // Back to the first farm: no third poller, and the windows follow.
        krvCloudJobQueueStart(toFirst, "CID-MOVE", "ZRP-MOVE", "LID-3");
        EXPECT_EQ(kivListCount(krvCloudJobPollers()), 2u);
        EXPECT_EQ(krvCloudJobQueueFind("CID-MOVE", nullptr)->port, first.port());
        EXPECT_EQ(windowQids(), std::vector<std::string>{"QID-FIRST"});
    }
    // Both farms are polled, each by its own poller.
    kivtest::FastClock clock(20);
    for (FarmTestServer *farm : {&first, &second})
        EXPECT_TRUE(kivtest::eventually([farm] {
            for (const FarmFrame &frame : farm->requests())
                if (frame.type == KORVALIN_MSG_TYPE_CLOUD_QUEUE_LIST_FOR_USER) return true;
            return false;
        })) << "farm on port "
            << farm->port() << " never polled";
    krvCloudDisconnect(toFirst);
    krvCloudDisconnect(toSecond);
}

// ---- Parent halves -----------------------------------------------------------------

TEST(FarmSession, LoginStatusPollNodeLockLogoutAndRegistrationsPerClientType) {
    for (int type : {3, 1, 4, 2}) {
        std::string out;
        EXPECT_TRUE(kivtest::runTestInChild("FarmSessionChild.Session",
                                            {"KIV_TEST_CLIENT_TYPE=" + std::to_string(type)}, &out))
            << "client type " << type << "\n"
            << out;
    }
}

TEST(FarmSession, DirectoryAccounts) {
    std::string out;
    bool passed = kivtest::runTestInChild("FarmSessionChild.Directory", {}, &out);
    if (out.find("[  SKIPPED ] 1 test") != std::string::npos)
        GTEST_SKIP() << "slapd is not installed or did not start";
    EXPECT_TRUE(passed) << out;
}

// --synced: the farm takes sync uploads, that root already holding the
// folder's files. An upload of the folder there sends no byte; to another
// root, its file travels.
TEST(FarmSessionChild, FarmTestServerProgramSyncedFolder) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    kivtest::TempDir project, work;
    kivtest::writeFile(project.path() + "/one.txt", "one");
    FarmProgram farm({"--synced", "/farm/synced=" + project.path(), "--quiet"});
    ASSERT_NE(farm.port, 0) << farm.output;
    const std::string saved = kivTlsCaFile();
    kivTlsSetCaFile(farm.caFile.c_str());
    krvCloudTransferInit();
    krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, farm.port);
    krvCloudInstallPathSet(kivtest::programFolder().c_str());
    krvCloudUdmSetWorkFolder(work.path().c_str());
    for (const char *target : {"/farm/synced", "/farm/other"}) {
        SCOPED_TRACE(target);
        Record record(krvContainerUdmTransfer());
        kivContainerSetString(record.c, KRV_UDM_TRANSFER_HOST, "127.0.0.1");
        kivContainerSet(record.c, KRV_UDM_TRANSFER_PORT, farm.port);
        kivContainerSetString(record.c, KRV_UDM_TRANSFER_ID, "UDMID:SYNCED-1");
        kivContainerSetString(record.c, KRV_UDM_TRANSFER_CID, "CID-9");
        kivContainerSetString(record.c, KRV_UDM_TRANSFER_SOURCE, project.path().c_str());
        kivContainerSetString(record.c, KRV_UDM_TRANSFER_TARGET, target);
        kivContainerSet(record.c, KRV_UDM_TRANSFER_PROTOCOL, 8);
        krvCloudUdmSyncUploadTransfer(record.c);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, KRV_UDM_TRANSFER_STATE), KRV_UDM_STATE_COMPLETE);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT64(record.c, KRV_UDM_TRANSFER_TOTAL_BYTES),
                  std::string(target) == "/farm/synced" ? 0u : 3u);
    }
    krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, 0);
    kivTlsSetCaFile(saved.c_str());
    EXPECT_TRUE(farm.stop()) << farm.output;
}

TEST(FarmSession, FarmTestServerProgramAcceptsALogin) {
    for (const char *name :
         {"FarmTestServerProgram", "FarmTestServerProgramOptions", "FarmTestServerProgramSyncedFolder"}) {
        std::string out;
        EXPECT_TRUE(kivtest::runTestInChild(std::string("FarmSessionChild.") + name, {}, &out)) << out;
    }
}

TEST(FarmSession, ALoginToAnotherFarmIsPolledAndShownAsTheCurrentSession) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("FarmSessionChild.PollersPerFarm", {}, &out)) << out;
}

TEST(FarmSession, NodeLockText) {
    KivraneCStore store;
    const std::string host = kivComputerName();
    EXPECT_EQ(std::string(krvCloudNodeLockText("ZRP-1", 0, &store)),
              "{\n    \"hostname\": \"" + host +
                  "\",\n    \"platform\": 1,\n    \"state\": false,\n    \"userId\": \"ZRP-1\"\n}");
    nlohmann::json on = nlohmann::json::parse(krvCloudNodeLockText("ZRP-1", 7, &store));
    EXPECT_EQ(on["state"], true);
    EXPECT_EQ(krvCloudNodeLockText(nullptr, 0, &store), nullptr);
    EXPECT_EQ(krvCloudNodeLockText("ZRP-1", 0, nullptr), nullptr);
}
