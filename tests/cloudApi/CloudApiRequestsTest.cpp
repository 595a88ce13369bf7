// The request functions against the sample farm on loopback TLS: every row
// in one table (message type, record and fields as the farm read them, the
// result convention, no host, no connection, a reply of another type), then
// the cases one row alone shows: the connection's lock, the file download's
// failures and the local copies of a session's lists.
#include "cloudApiRequests.h"

#include "cloudApi.h"
#include "api/cloudApiJobPoller.h"
#include "api/cloudApiSession.h"
#include "cloudApiNet.h"
#include "cloudApiTransfer.h"

#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KorvalinContainers.h"
#include "korvalin.h"
#include "FarmTestServer.h"
#include "SampleFarm.h"
#include "TestSupport.h"
#include "TestTls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

using kivtest::FarmFrame;
using kivtest::FarmReply;
using kivtest::FarmTestServer;
using kivtest::Record;
using kivtest::SampleFarm;
using D = kivtest::SampleFarmData;

using kivtest::textOf;

namespace {

// Two queue ids in one comma-separated text. The job rows expect it to reach the farm whole, not
// split into one request per id.
const char kQids[] = "QID-1,QID-2";
// The second farm puts this in its reply header; a row that returns it took the header's status
// although the message type was wrong.
const int kOtherStatus = 77;

// A null record counts as 0, so a request that came without a payload fails a comparison with a
// non-zero value instead of passing null to the macro.
uint32_t number(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    return record ? KIV_CONTAINER_GET_UINT(record, oid) : 0;
}

// Built from pointer and length, so zero bytes inside image data or a list stream don't cut the
// result short. A missing record or field gives an empty string.
std::string bytes(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    uint32_t length = 0;
    const uint8_t *data = record ? kivContainerBinaryGet(record, oid, &length) : nullptr;
    return data ? std::string(reinterpret_cast<const char *>(data), length) : "";
}

// The records of a list stream held in a binary field.
uint32_t listCount(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    // The count comes from loading the stream into a temporary list, so it also shows that the
    // bytes can be parsed as records. The list is destroyed before the return, after its count was
    // taken.
    std::string stream = bytes(record, oid);
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    kivContainerListStreamLoad(list, stream.data(), uint32_t(stream.size()), 1, 1, __FILE__, __LINE__);
    uint32_t count = kivListCount(list);
    kivContainerListDestroy(list, __FILE__, __LINE__);
    return count;
}

// How a row returns.
enum class Kind {
    ReplyStatus, // 3 until a reply header came, then its status
    Exchange,    // the reply's status for a reply of the same type, else 2
    // Because the status is set to 1 first, a statistics call that reaches nobody still returns 1;
    // the test's unreached check depends on this.
    Statistics,  // 1 before the exchange, then the reply's status
    Record,      // the reply record or null
    List,        // the reply list or null
    None,        // nothing
    PathText,    // the reply's JSON text written again, or null
    File,        // the download's status
};

// Collects whatever a row's call gives back and owns the record and the list. The text is not
// freed here: the store handed to the same call sits beside it and lives just as long. A fresh
// Outcome is used for each run, since a second result in the same one would leak the first.
struct Outcome {
    // No check expects this value, so a call that sets no status can't pass for one that did.
    int status = -1000;
    KIV_CONTAINER *record = nullptr;
    KIV_LIST *list = nullptr;
    const char *text = nullptr;
    KivraneCStore store;
    ~Outcome() {
        if (record) kivContainerDestroy(record, __FILE__, __LINE__);
        if (list) kivContainerListDestroy(list, __FILE__, __LINE__);
    }
};

// One request function with its checks. call makes the request and stores its result; fields then
// looks at the record the farm received, which is null when the request had no payload; reply
// looks at the result.
struct Row {
    uint32_t type;
    Kind kind;
    // Such a row uses ssl and ignores host and port; the other rows do the reverse.
    bool open;    // on the caller's connection
    // Rows of the kinds that return a record, a list, a text or nothing carry 0 here, and it isn't
    // read for them.
    int expected; // the status of a status row at the sample farm
    std::function<void(const char *host, int port, KIV_SSL *ssl, Outcome &out)> call;
    std::function<void(KIV_CONTAINER *sent)> fields;                        // as the farm read them
    // The default does nothing, so a row whose result is fully covered by its status or its null
    // check can leave it out.
    std::function<void(const Outcome &out)> reply = [](const Outcome &) {}; // at the sample farm
};

// The caller owns the returned record; the rows wrap it in a Record. A null current leaves that
// field unset, as for adding an account, while a password change passes the digest of the present
// password.
KIV_CONTAINER *account(const char *user, const char *digest, const char *current) {
    KIV_CONTAINER *made = krvContainerRenderAccount();
    kivContainerSetString(made, KRV_RENDER_ACCOUNT_CID, D::cid);
    kivContainerSetString(made, KRV_RENDER_ACCOUNT_USER_NAME, user);
    kivContainerSetString(made, KRV_RENDER_ACCOUNT_MD5_PASSWORD, digest);
    if (current) kivContainerSetString(made, KRV_RENDER_ACCOUNT_CURRENT_PWD_MD5, current);
    return made;
}

} // namespace

// Runs each row four times: at the sample farm, without a host, at a port where nobody listens,
// and at a farm that answers with the wrong type. The first run checks both the request and the
// result, the other three the failure convention of the row's Kind. To add a function, add a row;
// the loop needs a change only for a new Kind.
TEST(CloudRequest, EveryRowAtTheSampleFarmWithoutHostWithoutConnectionAndWithAnotherReplyType) {
    kivtest::TrustTestCa trust;
    kivtest::TempDir dir;
    FarmTestServer farmServer;
    SampleFarm farm(farmServer);
    // One entry that already holds three indexes. The restart and the hold-release rows both
    // expect this text in their request.
    KivraneCStrList indexes;
    indexes.add("1,3,5");
    const std::string newDigest = kivtest::md5Hex("New-2027");
    const std::string local = dir.file("readme.txt");
    // The same lists are passed again in each of a row's runs, so the request function must leave
    // them alone; they stay the test's and are destroyed after the loop.
    KIV_LIST *plugins = kivContainerListCreate(__FILE__, __LINE__);
    for (int i = 0; i < 2; ++i)
        kivListAppend(plugins, krvContainerCloudCuiLocalPlugin());
    KIV_LIST *noPlugins = kivContainerListCreate(__FILE__, __LINE__);

    // The lambdas capture the locals above by reference, so the table must not outlive this
    // function.
    const std::vector<Row> rows = {
        {60, Kind::ReplyStatus, false, 1,
         [&](const char *h, int p, KIV_SSL *, Outcome &o) {
             o.status = krvCloudSliceRestart(h, p, "QID-1", &indexes);
         },
         [](KIV_CONTAINER *s) {
             EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_JOB), "QID-1");
             EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_TEXT), "1,3,5");
         }},
        {227, Kind::ReplyStatus, false, 1,
         [](const char *h, int p, KIV_SSL *, Outcome &o) {
             // Both rates are exact in binary, which is why the farm's values can be compared with
             // plain equality.
             o.status = krvCloudBandwidthSet(h, p, D::cid, D::zrp, 12.5, 48.25);
         },
         [](KIV_CONTAINER *s) {
             EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_TEXT), D::cid);
             EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_TEXT2), D::zrp);
             EXPECT_EQ(kivContainerGetDouble(s, KRV_CLOUD_REQUEST_UPLOAD_RATE), 12.5);
             EXPECT_EQ(kivContainerGetDouble(s, KRV_CLOUD_REQUEST_DOWNLOAD_RATE), 48.25);
         }},
        {241, Kind::Record, true, 0,
         [](const char *, int, KIV_SSL *ssl, Outcome &o) {
             o.record = krvCloudSyncTimeUpdate(ssl, D::cid, "shot010");
         },
         [](KIV_CONTAINER *s) {
             EXPECT_EQ(textOf(s, KRV_CLOUD_SYNC_CID), D::cid);
             EXPECT_EQ(textOf(s, KRV_CLOUD_SYNC_NAME), "shot010");
         }},
        {242, Kind::ReplyStatus, false, 1,
         [&](const char *h, int p, KIV_SSL *, Outcome &o) {
             // The account is destroyed as soon as the call returns, so nothing may hold on to it
             // afterwards.
             Record made(account("newartist", newDigest.c_str(), nullptr));
             o.status = krvCloudRenderAccountAdd(h, p, made.c);
         },
         [&](KIV_CONTAINER *s) {
             EXPECT_EQ(textOf(s, KRV_RENDER_ACCOUNT_USER_NAME), "newartist");
             EXPECT_EQ(textOf(s, KRV_RENDER_ACCOUNT_MD5_PASSWORD), newDigest);
         }},
        {243, Kind::ReplyStatus, false, KRV_CLOUD_STATUS_INVALID_USER_ID,
         [](const char *h, int p, KIV_SSL *, Outcome &o) {
             // An id the farm doesn't know: the row shows that a refusal in the reply header
             // reaches the caller as it is, not folded into a general error.
             o.status = krvCloudRenderAccountRemove(h, p, "ZRP-NOBODY");
         },
         [](KIV_CONTAINER *s) { EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_TEXT), "ZRP-NOBODY"); }},
        {259, Kind::List, false, 0,
         [](const char *h, int p, KIV_SSL *, Outcome &o) { o.list = krvCloudLeaseList(h, p, D::cid); },
         [](KIV_CONTAINER *s) { EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_TEXT), D::cid); },
         [](const Outcome &o) {
             // Stops the lambda before the first entry of a null or short list is used.
             ASSERT_EQ(kivListCount(o.list), 2u);
             EXPECT_EQ(textOf(static_cast<KIV_CONTAINER *>(kivListFirst(o.list)), 0x70000), D::lease);
         }},
        {261, Kind::Statistics, false, 1,
         [](const char *h, int p, KIV_SSL *, Outcome &o) {
             // The last argument decides the flags: 1 gives KRV_JOB_REQUEST_FLAG_STATISTICS, and
             // the next row passes 0 and expects no flag at all.
             o.status = krvCloudJobStatisticsRequest(h, p, "QID-1", "JOB-7", D::lease, D::cid, D::zrp, 1);
         },
         [](KIV_CONTAINER *s) {
             EXPECT_EQ(textOf(s, KRV_CLOUD_JOB_REQUEST_QID), "QID-1");
             EXPECT_EQ(textOf(s, KRV_CLOUD_JOB_REQUEST_JOB_ID), "JOB-7");
             EXPECT_EQ(textOf(s, KRV_CLOUD_JOB_REQUEST_LID), D::lease);
             EXPECT_EQ(textOf(s, KRV_CLOUD_JOB_REQUEST_CID), D::cid);
             EXPECT_EQ(textOf(s, KRV_CLOUD_JOB_REQUEST_UID), D::zrp);
             EXPECT_EQ(number(s, KRV_CLOUD_JOB_REQUEST_FLAGS), KRV_JOB_REQUEST_FLAG_STATISTICS);
         }},
        {261, Kind::Statistics, true, 1,
         [](const char *, int, KIV_SSL *ssl, Outcome &o) {
             // Same message type as the row before but on the caller's connection; the label in
             // the loop tells the two apart in a failure.
             o.status = krvCloudJobStatisticsSend(ssl, "QID-1", "JOB-7", D::lease, D::cid, D::zrp, 0);
         },
         [](KIV_CONTAINER *s) {
             EXPECT_EQ(textOf(s, KRV_CLOUD_JOB_REQUEST_QID), "QID-1");
             EXPECT_EQ(number(s, KRV_CLOUD_JOB_REQUEST_FLAGS), 0u);
         }},
        {268, Kind::Record, true, 0,
         [](const char *, int, KIV_SSL *ssl, Outcome &o) {
             // This call has two results, the record and a status through the pointer. As the row
             // is of Kind::Record, the loop looks at the record alone and the status is checked in
             // reply.
             o.record = krvCloudSliceListGet(ssl, "JOB-7", "abc", 3, 42, &o.status);
         },
         [](KIV_CONTAINER *s) {
             EXPECT_EQ(textOf(s, KRV_CLOUD_SLICE_QUERY_JOB_ID), "JOB-7");
             EXPECT_EQ(KIV_CONTAINER_GET_UINT64(s, KRV_CLOUD_SLICE_QUERY_VALUE), 42u);
             EXPECT_EQ(bytes(s, KRV_CLOUD_SLICE_QUERY_DATA), "abc");
         },
         [](const Outcome &o) {
             EXPECT_EQ(o.status, KRV_CLOUD_STATUS_OK);
             // The reply reuses the field that carried "abc" in the request, now holding a stream
             // of three records, so the count also shows that the record is the reply and not the
             // request.
             EXPECT_EQ(listCount(o.record, KRV_CLOUD_SLICE_QUERY_DATA), 3u);
         }},
        {285, Kind::Record, true, 0,
         [](const char *, int, KIV_SSL *ssl, Outcome &o) {
             o.record = krvCloudSyncProfileFetch(ssl, D::cid, "shot010");
         },
         [](KIV_CONTAINER *s) {
             EXPECT_EQ(textOf(s, KRV_CLOUD_SYNC_CID), D::cid);
             EXPECT_EQ(textOf(s, KRV_CLOUD_SYNC_NAME), "shot010");
         }},
        {289, Kind::Record, false, 0,
         [](const char *h, int p, KIV_SSL *, Outcome &o) {
             o.record = krvCloudSliceLogGet(h, p, "QID-1", 4);
         },
         [](KIV_CONTAINER *s) {
             EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_JOB), "QID-1");
             EXPECT_EQ(number(s, KRV_CLOUD_REQUEST_SLICE), 4u);
         },
         [](const Outcome &o) {
             // rfind with position 0 is a test for a prefix, so the rest of the log text may vary.
             EXPECT_EQ(textOf(o.record, KRV_CLOUD_REQUEST_TEXT2).rfind("Slice 4 of QID-1\n", 0), 0u);
         }},
        {297, Kind::ReplyStatus, false, 1,
         [](const char *h, int p, KIV_SSL *, Outcome &o) {
             o.status = krvCloudJobStateChange(h, p, kQids, 5, 2);
         },
         [](KIV_CONTAINER *s) {
             EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_JOB), kQids);
             EXPECT_EQ(number(s, KRV_CLOUD_REQUEST_STATE), 5u);
             EXPECT_EQ(number(s, KRV_CLOUD_REQUEST_OPTION), 2u);
         }},
        {298, Kind::Exchange, false, 1,
         [](const char *h, int p, KIV_SSL *, Outcome &o) {
             o.status = krvCloudJobPriorityChange(h, p, kQids, 30);
         },
         [](KIV_CONTAINER *s) {
             EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_JOB), kQids);
             EXPECT_EQ(number(s, KRV_CLOUD_REQUEST_PRIORITY), 30u);
             // This text is no argument of the call; the function adds it by itself.
             EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_TEXT), "cloud-server");
         }},
        {305, Kind::Record, false, 0,
         [](const char *h, int p, KIV_SSL *, Outcome &o) {
             o.record = krvCloudRenderAccountList(h, p, D::cid);
         },
         [](KIV_CONTAINER *s) { EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_TEXT), D::cid); },
         [](const Outcome &o) {
             // At least one account is needed first, since otherwise the next line could compare 0
             // with 0 when both fields are missing.
             EXPECT_GE(listCount(o.record, 0x60001), 1u);
             EXPECT_EQ(number(o.record, 0x10000), listCount(o.record, 0x60001));
         }},
        {306, Kind::ReplyStatus, false, 1,
         [&](const char *h, int p, KIV_SSL *, Outcome &o) {
             // The new and the present digest differ and are checked in their own fields, so
             // swapping them inside the call would show.
             Record change(account(D::user, newDigest.c_str(), kivtest::md5Hex(D::password).c_str()));
             o.status = krvCloudPasswordChange(h, p, change.c);
         },
         [&](KIV_CONTAINER *s) {
             EXPECT_EQ(textOf(s, KRV_RENDER_ACCOUNT_USER_NAME), D::user);
             EXPECT_EQ(textOf(s, KRV_RENDER_ACCOUNT_CURRENT_PWD_MD5), kivtest::md5Hex(D::password));
             EXPECT_EQ(textOf(s, KRV_RENDER_ACCOUNT_MD5_PASSWORD), newDigest);
         }},
        {322, Kind::Record, false, 0,
         [](const char *h, int p, KIV_SSL *, Outcome &o) {
             o.record = krvCloudProgressiveImageGet(h, p, "JOB-7");
         },
         [](KIV_CONTAINER *s) { EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_TEXT), "JOB-7"); },
         [](const Outcome &o) {
             // Only the start of the image is compared. In the literal the hex escape ends at P,
             // which is no hex digit, so the first byte is 0x89.
             EXPECT_EQ(bytes(o.record, KRV_CLOUD_REQUEST_DATA).rfind("\x89PNG", 0), 0u);
         }},
        {324, Kind::Record, false, 0,
         [](const char *h, int p, KIV_SSL *, Outcome &o) {
             o.record = krvCloudTilePreviewGet(h, p, "JOB-7");
         },
         [](KIV_CONTAINER *s) { EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_JOB), "JOB-7"); },
         [](const Outcome &o) {
             // The preview comes back in its own field, and the job id goes out in
             // KRV_CLOUD_REQUEST_JOB, where the progressive image request above uses
             // KRV_CLOUD_REQUEST_TEXT.
             EXPECT_EQ(bytes(o.record, KRV_CLOUD_REQUEST_PREVIEW).rfind("\x89PNG", 0), 0u);
         }},
        {342, Kind::Exchange, false, 1,
         [&](const char *h, int p, KIV_SSL *, Outcome &o) {
             o.status = krvCloudUserPluginsSet(h, p, D::zrp, plugins);
         },
         [](KIV_CONTAINER *s) {
             EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_TEXT), D::zrp);
             EXPECT_EQ(listCount(s, KRV_CLOUD_REQUEST_DATA), 2u);
             // Compared with the running process's own client type rather than a fixed number; the
             // caller doesn't pass it.
             EXPECT_EQ(number(s, KRV_CLOUD_REQUEST_OPTION), uint32_t(krvCloudClientType()));
         }},
        // The last plug-in gone: the empty list is reported too.
        {342, Kind::Exchange, false, 1,
         [&](const char *h, int p, KIV_SSL *, Outcome &o) {
             o.status = krvCloudUserPluginsSet(h, p, D::zrp, noPlugins);
         },
         [](KIV_CONTAINER *s) {
             EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_TEXT), D::zrp);
             EXPECT_EQ(listCount(s, KRV_CLOUD_REQUEST_DATA), 0u);
         }},
        {354, Kind::ReplyStatus, false, 1,
         [](const char *h, int p, KIV_SSL *, Outcome &o) {
             o.status = krvCloudPasswordReset(h, p, D::email);
         },
         [](KIV_CONTAINER *s) { EXPECT_EQ(textOf(s, KRV_RENDER_ACCOUNT_EMAIL), D::email); }},
        {511, Kind::Record, false, 0,
         [](const char *h, int p, KIV_SSL *, Outcome &o) { o.record = krvCloudPluginInfoGet(h, p); },
         [](KIV_CONTAINER *s) { EXPECT_EQ(s, nullptr); }, // no payload
         [](const Outcome &o) { EXPECT_EQ(textOf(o.record, 0x70001), "vantorel-maya"); }},
        {520, Kind::None, false, 0,
         [](const char *h, int p, KIV_SSL *, Outcome &) {
             // Nothing comes back to the caller, so what the farm received is the whole evidence
             // for this row.
             krvCloudJobEventMessageSend(h, p, 11, 22, "first", "second");
         },
         [](KIV_CONTAINER *s) {
             EXPECT_EQ(number(s, KRV_CLOUD_REQUEST_VALUE1), 11u);
             EXPECT_EQ(number(s, KRV_CLOUD_REQUEST_VALUE2), 22u);
             EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_TEXT2), "first");
             EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_TEXT3), "second");
         }},
        {547, Kind::Record, false, 0,
         [](const char *h, int p, KIV_SSL *, Outcome &o) { o.record = krvCloudLocaleGet(h, p, "de_DE", 3); },
         [](KIV_CONTAINER *s) {
             EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_TEXT), "de_DE");
             EXPECT_EQ(number(s, KRV_CLOUD_REQUEST_OPTION), 3u);
         },
         [](const Outcome &o) {
             EXPECT_EQ(textOf(o.record, KRV_CLOUD_REQUEST_TEXT2), "Login=Anmelden\nLogout=Abmelden\n");
         }},
        {549, Kind::PathText, false, 0,
         [](const char *h, int p, KIV_SSL *, Outcome &o) {
             // The store belongs to the same Outcome as the text, so the text can still be read
             // when reply runs after the call.
             o.text = krvCloudServerPathCheck(h, p, "/projects/sample", &o.store);
         },
         [](KIV_CONTAINER *s) {
             EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_TEXT), "/projects/sample"); // no mapped drives here
             EXPECT_EQ(number(s, KRV_CLOUD_REQUEST_OPTION), 1u);
         },
         [](const Outcome &o) {
             ASSERT_NE(o.text, nullptr);
             // The comparison is exact, so a change in indentation or key order in the JSON writer
             // breaks this row.
             EXPECT_STREQ(o.text, "{\n    \"checked\": 1,\n    \"exists\": true,\n    \"paths\": [\n"
                                  "        \"/projects/sample\"\n    ]\n}");
         }},
        {555, Kind::ReplyStatus, false, 1,
         [](const char *h, int p, KIV_SSL *, Outcome &o) {
             o.status = krvCloudEmailNotifyUpdate(h, p, D::zrp, 1);
         },
         [](KIV_CONTAINER *s) {
             EXPECT_EQ(textOf(s, KRV_RENDER_ACCOUNT_ZRP), D::zrp);
             EXPECT_EQ(number(s, KRV_RENDER_ACCOUNT_EMAIL_NOTIFY), 1u);
         }},
        {578, Kind::ReplyStatus, false, 1,
         [&](const char *h, int p, KIV_SSL *, Outcome &o) {
             o.status = krvCloudSliceHoldRelease(h, p, "QID-1", 7, &indexes);
         },
         [](KIV_CONTAINER *s) {
             EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_JOB), "QID-1");
             EXPECT_EQ(number(s, KRV_CLOUD_REQUEST_OPTION), 7u);
             EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_TEXT), "1,3,5");
         }},
        {579, Kind::Exchange, false, 1,
         [](const char *h, int p, KIV_SSL *, Outcome &o) {
             o.status = krvCloudJobPoolChange(h, p, kQids, "gpu");
         },
         [](KIV_CONTAINER *s) {
             EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_JOB), kQids);
             EXPECT_EQ(textOf(s, KRV_CLOUD_REQUEST_POOLS), "gpu");
         }},
        {580, Kind::File, false, 1,
         [&](const char *h, int p, KIV_SSL *, Outcome &o) {
             // The row's later runs use the same local path, but its content is compared after the
             // first run alone.
             o.status = krvCloudFileDownload(h, p, D::cid, D::zrp, D::remoteFile, local.c_str());
         },
         [](KIV_CONTAINER *s) {
             EXPECT_EQ(textOf(s, KRV_UDM_TRANSFER_CID), D::cid);
             EXPECT_EQ(textOf(s, KRV_UDM_TRANSFER_UID), D::zrp);
             // The field has to be present although it is empty, so presence and text are checked
             // separately.
             EXPECT_TRUE(kivContainerIsSet(s, KRV_UDM_TRANSFER_LID));
             EXPECT_EQ(textOf(s, KRV_UDM_TRANSFER_LID), "");
             EXPECT_EQ(textOf(s, KRV_UDM_TRANSFER_SOURCE), D::remoteFile);
         },
         [&](const Outcome &) { EXPECT_EQ(kivtest::readFile(local), D::remoteFileText); }},
    };

    // A farm that answers each of these with a message of another type, status 77 and nothing else.
    FarmTestServer other;
    // Types 261 and 342 occur twice in the table and are simply registered again with the same
    // answer.
    for (const Row &row : rows)
        other.on(row.type, [](const FarmFrame &) {
            FarmReply reply;
            reply.status = kOtherStatus;
            reply.type = KORVALIN_MSG_TYPE_PING;
            return reply;
        });
    const int nowhere = kivtest::closedLoopbackPort();

    // Opens a connection just for rows that need one and have a host. In the other cases, and when
    // the open fails, the call gets a null ssl, which is how an open-connection row meets "no
    // host" and "no connection". The close runs for every row, so it has to accept null.
    auto run = [](const Row &row, const char *host, int port, Outcome &out) {
        KRV_TRANSFER_CONN *conn = row.open && host ? krvCloudTransferOpen(host, uint16_t(port)) : nullptr;
        row.call(host, port, conn ? conn->ssl : nullptr, out);
        krvCloudTransferClose(conn);
    };
    // What a row gives when it could not reach a farm.
    auto unreached = [](const Row &row, const Outcome &out, const std::string &label) {
        switch (row.kind) {
        case Kind::ReplyStatus:
        case Kind::Exchange:
        case Kind::File:
            EXPECT_EQ(out.status, KRV_CLOUD_STATUS_NO_CONNECTION) << label;
            break;
        case Kind::Statistics:
            // The one kind that reports success here: its status was set before the exchange and
            // nothing replaced it.
            EXPECT_EQ(out.status, KRV_CLOUD_STATUS_OK) << label;
            break;
        // For a row that returns nothing these three are null anyway, so the check has no weight
        // there.
        default:
            EXPECT_EQ(out.record, nullptr) << label;
            EXPECT_EQ(out.list, nullptr) << label;
            EXPECT_EQ(out.text, nullptr) << label;
        }
    };

    for (const Row &row : rows) {
        const std::string label = std::to_string(row.type) + (row.open ? " (open connection)" : "");

        // At the sample farm: the record as it read it, and the result.
        size_t before = farmServer.requestCount();
        {
            Outcome out;
            run(row, "127.0.0.1", farmServer.port(), out);
            // A copy of the log; frame points into it, so it has to stay in scope until the fields
            // were checked.
            std::vector<FarmFrame> log = farmServer.requests();
            const FarmFrame *frame = nullptr;
            // Starts at the count taken before the run, so requests of earlier rows with the same
            // type can't match. Opening a connection may log other types too, hence the filter. If
            // the type occurs more than once, the last one counts.
            for (size_t i = before; i < log.size(); ++i)
                if (log[i].type == row.type) frame = &log[i];
            ASSERT_NE(frame, nullptr) << label;
            // The plug-in info row sends no payload; null stands for that and its fields function
            // expects it.
            Record request(frame->payload.empty() ? nullptr : kivtest::farmRequestRecord(*frame));
            row.fields(request.c);
            switch (row.kind) {
            case Kind::ReplyStatus:
            case Kind::Exchange:
            case Kind::Statistics:
            case Kind::File:
                EXPECT_EQ(out.status, row.expected) << label;
                break;
            case Kind::Record:
                EXPECT_NE(out.record, nullptr) << label;
                break;
            case Kind::List:
                EXPECT_NE(out.list, nullptr) << label;
                break;
            default:
                break;
            }
            // Comes after the null checks above, but those are EXPECTs and don't stop the test, so
            // a reply function still has to cope with a missing result.
            row.reply(out);
        }

        // Without a host nothing is sent.
        before = farmServer.requestCount();
        {
            Outcome out;
            run(row, nullptr, farmServer.port(), out);
            unreached(row, out, label + ", no host");
        }
        // Covers the open-connection rows too: without a host, run opens nothing, so not even a
        // connect may show in the count.
        EXPECT_EQ(farmServer.requestCount(), before) << label;

        // Nobody listens: three tries a second apart, on a fast clock.
        {
            Outcome out;
            // Lives in this block alone, so the other runs of the row keep the normal clock.
            kivtest::FastClock fast(100);
            run(row, "127.0.0.1", nowhere, out);
            unreached(row, out, label + ", no connection");
        }

        // A reply of another type.
        {
            Outcome out;
            run(row, "127.0.0.1", other.port(), out);
            switch (row.kind) {
            case Kind::ReplyStatus:
            case Kind::Statistics:
            case Kind::File:
                // The header did arrive, so its 77 replaces what was there before: for a
                // statistics row the early 1, for a download the error it would give with no
                // connection.
                EXPECT_EQ(out.status, kOtherStatus) << label;
                break;
            case Kind::Exchange:
                // This kind insists on a reply of its own type, so the 77 is dropped in favour of
                // the general error.
                EXPECT_EQ(out.status, KRV_CLOUD_STATUS_ERROR) << label;
                break;
            default:
                // A reply of the wrong type must not be passed on as a record, list or text, even
                // though the exchange itself went through.
                EXPECT_EQ(out.record, nullptr) << label;
                EXPECT_EQ(out.list, nullptr) << label;
                EXPECT_EQ(out.text, nullptr) << label;
            }
        }
    }
    // Not before this point: the lambdas in the table hold these pointers until the last row has
    // run.
    kivContainerListDestroy(plugins, __FILE__, __LINE__);
    kivContainerListDestroy(noPlugins, __FILE__, __LINE__);
}

// The calls on an open connection that share it hold its lock for the whole
// exchange: while another thread holds it they send nothing; the two
// sync-profile calls rely on their caller and go ahead.
TEST(CloudRequest, OpenConnectionCallsTakeItsLockWhereTheyShareIt) {
    kivtest::TrustTestCa trust;
    FarmTestServer server;
    SampleFarm farm(server);
    struct Case {
        const char *name;
        // Whether the call is expected to wait for the connection's lock; it picks the branch in
        // the loop below.
        bool locks;
        std::function<void(KIV_SSL *)> call;
    } cases[] = {
        {"statistics", true,
         [](KIV_SSL *ssl) { krvCloudJobStatisticsSend(ssl, "QID-1", "JOB-7", "L", "C", "Z", 0); }},
        {"slice list", true,
         [](KIV_SSL *ssl) {
             int status = 0;
             Record reply(krvCloudSliceListGet(ssl, "JOB-7", nullptr, 0, 0, &status));
         }},
        {"sync profile", false,
         [](KIV_SSL *ssl) { Record reply(krvCloudSyncProfileFetch(ssl, D::cid, "a")); }},
        {"sync time", false, [](KIV_SSL *ssl) { Record reply(krvCloudSyncTimeUpdate(ssl, D::cid, "a")); }},
    };
    for (const Case &c : cases) {
        // A new connection for each case, so no lock or leftover reply of one case reaches the
        // next.
        KRV_TRANSFER_CONN *conn = krvCloudTransferOpen("127.0.0.1", server.port());
        ASSERT_NE(conn, nullptr);
        // Taken after the open, so messages sent while connecting are not counted and exactly one
        // more is expected at the end.
        size_t before = server.requestCount();
        std::atomic<bool> done{false};
        // Locked before the thread exists, so the call can't slip in first.
        kivSslLock(conn->ssl);
        // The call needs its own thread: the locking ones block until this thread has made its
        // checks and unlocked.
        std::thread caller([&] {
            c.call(conn->ssl);
            done = true;
        });
        if (c.locks) {
            // Long enough for an exchange on loopback to have gone through.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            // Both checks are needed: the first shows that nothing went out, the second that the
            // call didn't just give up and return.
            EXPECT_EQ(server.requestCount(), before) << c.name;
            EXPECT_FALSE(done) << c.name;
            // Has to come before the join, or the two threads would wait for each other.
            kivSslUnlock(conn->ssl);
            caller.join();
        } else {
            // Finishing while this thread still holds the lock is the proof that the call doesn't
            // take it, so here the unlock comes after the join.
            EXPECT_TRUE(kivtest::eventually([&] { return done.load(); })) << c.name;
            caller.join();
            kivSslUnlock(conn->ssl);
        }
        // Holds for both kinds: a waiting call goes through once the lock is free and sends its
        // request once.
        EXPECT_EQ(server.requestCount(), before + 1) << c.name;
        krvCloudTransferClose(conn);
    }
}

// A file the farm has not: 89 and no local file. A local file that cannot be
// written: 20, and whatever was at the path before stays whole.
TEST(CloudRequest, FileDownloadWritesTheWholeFileOrNone) {
    kivtest::TrustTestCa trust;
    kivtest::TempDir dir;
    FarmTestServer server;
    SampleFarm farm(server);
    const char *host = "127.0.0.1";
    const int port = server.port();

    // The target folder exists and can be written, so the missing remote file is the one cause of
    // failure.
    const std::string missing = dir.file("missing.txt");
    EXPECT_EQ(krvCloudFileDownload(host, port, D::cid, D::zrp, "/projects/sample/none.txt", missing.c_str()),
              KRV_CLOUD_STATUS_NO_FILES_FOUND);
    EXPECT_FALSE(kivtest::exists(missing));

    // Three ways a target can't be written; each asks for a file the farm does have, so the
    // failure comes from the local side.
    struct Case {
        std::string path;
        const char *label;
    } unwritable[] = {
        {dir.file("no-such-folder/readme.txt"), "folder missing"},
        {dir.path(), "a folder at the path"},
        {"", "empty path"},
    };
    for (const Case &c : unwritable)
        EXPECT_EQ(krvCloudFileDownload(host, port, D::cid, D::zrp, D::remoteFile, c.path.c_str()),
                  KRV_CLOUD_STATUS_TARGET_FILE_WRITE_ERROR)
            << c.label;
    // A null path gives the same status as one that can't be opened.
    EXPECT_EQ(krvCloudFileDownload(host, port, D::cid, D::zrp, D::remoteFile, nullptr),
              KRV_CLOUD_STATUS_TARGET_FILE_WRITE_ERROR);

    // The disk fills half-way: the old file stays as it was and nothing else is left.
    const std::string kept = dir.file("kept.txt");
    // Old content at the target makes a partial overwrite visible: a direct write would have cut
    // it before the failure.
    kivtest::writeFile(kept, "old");
    {
        // Caps the size of a file the process may write at 10 bytes, fewer than the remote text
        // needs. The block ends the limit before the checks and before the last download, which
        // needs the full size.
        kivtest::FileSizeLimit limit(10);
        EXPECT_EQ(krvCloudFileDownload(host, port, D::cid, D::zrp, D::remoteFile, kept.c_str()),
                  KRV_CLOUD_STATUS_TARGET_FILE_WRITE_ERROR);
    }
    EXPECT_EQ(kivtest::readFile(kept), "old");
    // The folder must hold this one name: no temporary file from the broken write, and nothing
    // from the failed downloads further up.
    EXPECT_EQ(kivtest::folderNames(dir.path()), std::vector<std::string>{"kept.txt"});

    // The same target again without the limit: an earlier failure leaves nothing in the way, and
    // an existing file is replaced.
    EXPECT_EQ(krvCloudFileDownload(host, port, D::cid, D::zrp, D::remoteFile, kept.c_str()),
              KRV_CLOUD_STATUS_OK);
    EXPECT_EQ(kivtest::readFile(kept), D::remoteFileText);
}

// A size the reply names (0xA000B) must be the size of its bytes; 0 names none.
TEST(CloudRequest, FileDownloadKeepsOnlyTheSizeTheFarmNamed) {
    kivtest::TrustTestCa trust;
    kivtest::TempDir dir;
    FarmTestServer server;
    // Atomic because the test changes it between cases while the server's handler reads it.
    std::atomic<uint64_t> named{0};
    server.on(KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_FILE, [&](const FarmFrame &) {
        Record reply(krvContainerUdmTransfer());
        // Five bytes in each case; just the size named beside them changes.
        kivContainerBinarySet(reply.c, KRV_UDM_TRANSFER_FILE_DATA, "12345", 5);
        kivContainerSetUint64(reply.c, KRV_UDM_TRANSFER_SOURCE_SIZE, named.load());
        return kivtest::farmRecordReply(reply.c);
    });
    // 0 and 5 are accepted. 9 stands for data that came up short and 4 for more data than named;
    // both are refused.
    const struct {
        uint64_t named;
        KRV_CLOUD_STATUS status;
    } cases[] = {{0, KRV_CLOUD_STATUS_OK},
                 {5, KRV_CLOUD_STATUS_OK},
                 {9, KRV_CLOUD_STATUS_ERROR_LOADING_FILE},
                 {4, KRV_CLOUD_STATUS_ERROR_LOADING_FILE}};
    for (const auto &c : cases) {
        named = c.named;
        const std::string target = dir.file("got.bin");
        EXPECT_EQ(krvCloudFileDownload("127.0.0.1", server.port(), D::cid, D::zrp, "/f", target.c_str()),
                  c.status)
            << c.named;
        // The file must exist exactly when the status is OK, so a refused download leaves no file
        // behind.
        EXPECT_EQ(kivtest::exists(target), c.status == KRV_CLOUD_STATUS_OK) << c.named;
        // Without this the file from the case naming 5 would still be there when the case naming 9
        // checks that none was written.
        remove(target.c_str());
    }
}

// ---- The local copies of a session's lists (pollers live for the process: in a child) ----

TEST(CloudRequestChild, JobAndSliceCopies) {
    // In a normal run this body is skipped; the last test in the file starts it in a child
    // process, where the poller and the cancel list can't affect other tests.
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    kivtest::TrustTestCa trust;
    FarmTestServer server;
    KIV_SSL *ssl = krvCloudConnect("127.0.0.1", server.port(), 0);
    ASSERT_NE(ssl, nullptr);
    kivtest::HostChecksHeld held; // the poller thread leaves the lists and the log to the test
    krvCloudJobQueueStart(ssl, "CID-Q", "ZRP-Q", "LID-Q");
    // Started as CID-Q and ZRP-Q and found in lower case, so the lookup ignores case.
    CLOUD_JOB_QUEUE_POLLER *poller = krvCloudJobQueueFind("cid-q", "zrp-q");
    ASSERT_NE(poller, nullptr);

    // The display list as the poller keeps it: the same records as its job list.
    for (const char *qid : {"QID-1", "QID-2", "QID-1", "", "QID-3", "qid-1"}) {
        KIV_CONTAINER *job = krvContainerCloudJob();
        kivContainerSetString(job, KRV_CLOUD_JOB_QID, qid);
        // One record goes into both lists, as the pointer and not as a copy.
        kivListAppend(poller->jobs, job);
        kivListAppend(poller->displayJobs, job);
    }
    // Entered in lower case while the job is "QID-3": cancelled ids are matched without regard to
    // case.
    krvCloudCancelList()->add("qid-3");
    // Returns a new list that the caller has to destroy. Of the six jobs above, the second "QID-1"
    // goes as a duplicate, "" as empty and "QID-3" as cancelled, which leaves three.
    KIV_LIST *jobs = krvCloudJobQueueGet("Cid-q");
    ASSERT_NE(jobs, nullptr);
    std::vector<std::string> qids;
    std::vector<KIV_CONTAINER *> copies;
    // The list is walked under its lock, with a null cursor to start at the first entry. The
    // pointers are collected here and looked up in the poller's list after the unlock.
    if (kivListLock(jobs)) {
        KIV_NODE *cursor = nullptr;
        while (auto *job = static_cast<KIV_CONTAINER *>(kivListNext(jobs, &cursor))) {
            qids.push_back(textOf(job, KRV_CLOUD_JOB_QID));
            copies.push_back(job);
        }
        kivListUnlock(jobs);
    }
    // Copies, not the poller's records; looked up with no other list locked,
    // as the client takes the display list before the copy.
    for (KIV_CONTAINER *job : copies)
        EXPECT_EQ(kivListFind(poller->displayJobs, job), nullptr);
    // Each queue id once (compared exactly), none of the cancelled ones, none empty.
    EXPECT_EQ(qids, (std::vector<std::string>{"QID-1", "QID-2", "qid-1"}));
    // Not earlier, since copies still points at the records of this list.
    kivContainerListDestroy(jobs, __FILE__, __LINE__);
    // An unknown session gives null here, while the slice call below gives an empty list.
    EXPECT_EQ(krvCloudJobQueueGet("CID-NONE"), nullptr);

    for (const char *qid : {"QID-1", "qid-1", "QID-2"}) {
        // A slice of the farm's: the id's index lies within the capacity.
        KIV_CONTAINER *slice = kivContainerCreate((KRV_SLICE_QID & 0xFFFF) + 1, __FILE__, __LINE__);
        // The field is declared before the text is set, as this container is made by hand and not
        // by one of the krvContainer functions.
        kivContainerDeclare(slice, KRV_SLICE_QID);
        kivContainerSetString(slice, KRV_SLICE_QID, qid);
        // The slice is not destroyed in this test once it is in the poller's list.
        kivListAppend(poller->slices, slice);
    }
    // "QID-1" finds 2 slices because "qid-1" matches as well: slices are selected without regard
    // to case, unlike the exact comparison that kept both ids among the jobs. An unknown job and
    // an unknown session both give 0.
    struct Case {
        const char *cid, *qid;
        uint32_t count;
    } cases[] = {
        {"CID-Q", "QID-1", 2}, {"cid-q", "QID-2", 1}, {"CID-Q", "QID-9", 0}, {"CID-NONE", "QID-1", 0}};
    for (const Case &c : cases) {
        KIV_LIST *slices = krvCloudSliceQueueGet(c.cid, c.qid);
        ASSERT_NE(slices, nullptr) << c.cid << " " << c.qid; // empty, never null
        EXPECT_EQ(kivListCount(slices), c.count) << c.cid << " " << c.qid;
        kivContainerListDestroy(slices, __FILE__, __LINE__);
    }
    krvCloudDisconnect(ssl);
}

TEST(CloudRequest, JobAndSliceCopiesOfASession) {
    // Collects what the child printed, so a failure inside it can be read in this test's message.
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("CloudRequestChild.JobAndSliceCopies", {}, &out)) << out;
}
