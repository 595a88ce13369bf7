// Job submission and cancellation at the sample farm on loopback TLS: the
// order of the messages, the accept request and the nested job as the farm
// decoded them, the upload queue and the session's lists after an approval,
// a refusal, the output-folder check, the account an impersonated submission
// is given, a folder name with an apostrophe (the farm's text cleaned, the
// disk asked under the user's name), the client type's flag, and
// cancellation with the operations and transfers it ends. The library's
// state lives for the process (krvCloudInit, the pollers, the cancellation
// list), so these run in child processes. Default job ids as a table.
#include "api/cloudApiJobSubmit.h"

#include "cloudApi.h"
#include "api/cloudApiOutputFolders.h"
#include "api/cloudApiUploadManager.h"
#include "api/cloudApiSession.h"
#include "cloudApiNet.h"
#include "cloudApiOpClient.h"
#include "transfer/cloudApiUdmClient.h"
#include "transfer/cloudApiUdmEngine.h"

#include "FarmTestServer.h"
#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivraneSystem.h"
#include "KorvalinContainers.h"
#include "SampleFarm.h"
#include "TestSupport.h"
#include "TestTls.h"
#include "korvalin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

using kivtest::FarmFrame;
using kivtest::FarmTestServer;
using kivtest::Record;
using kivtest::SampleFarm;
using D = kivtest::SampleFarmData;

using kivtest::textOf;

namespace {

const char kHost[] = "127.0.0.1";

// What the library's own threads and connections send whenever they like:
// online checks opening each connection, operation polls, keep-alives.
bool background(const FarmFrame &frame) {
    if (frame.type == KORVALIN_MSG_TYPE_CLOUD_ONLINE_CHECK) return true;
    Record sent(kivtest::farmRequestRecord(frame));
    if (frame.type == KORVALIN_MSG_TYPE_CLOUD_OPERATION_REQUEST)
        return KIV_CONTAINER_GET_UINT(sent.c, KRV_CLOUD_OPERATION_KIND) == 2;
    if (frame.type == KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST)
        return KIV_CONTAINER_GET_UINT(sent.c, KRV_UDM_TRANSFER_OPERATION) == UDM_OP_TICKLE;
    return false;
}

// The requests after the first `from` of the log, the background ones left out.
std::vector<FarmFrame> requestsSince(const FarmTestServer &server, size_t from) {
    std::vector<FarmFrame> frames;
    std::vector<FarmFrame> log = server.requests();
    for (size_t i = from; i < log.size(); ++i)
        if (!background(log[i])) frames.push_back(log[i]);
    return frames;
}

std::vector<uint32_t> typesOf(const std::vector<FarmFrame> &frames) {
    std::vector<uint32_t> types;
    for (const FarmFrame &frame : frames)
        types.push_back(frame.type);
    return types;
}

// The server operations of one kind (3: cancel) with this id on the whole log.
size_t operationRequests(const FarmTestServer &server, uint32_t kind, const std::string &id) {
    size_t count = 0;
    for (const FarmFrame &frame : requestsSince(server, 0)) {
        if (frame.type != KORVALIN_MSG_TYPE_CLOUD_OPERATION_REQUEST) continue;
        Record sent(kivtest::farmRequestRecord(frame));
        count += KIV_CONTAINER_GET_UINT(sent.c, KRV_CLOUD_OPERATION_KIND) == kind &&
                 textOf(sent.c, KRV_CLOUD_OPERATION_ID) == id;
    }
    return count;
}

// A job of the sample account writing into `output`.
KIV_CONTAINER *sampleJob(const std::string &qid, const std::string &output) {
    KIV_CONTAINER *job = krvContainerCloudJob();
    kivContainerSetString(job, KRV_CLOUD_JOB_QID, qid.c_str());
    kivContainerSetString(job, KRV_CLOUD_JOB_CID, D::cid);
    kivContainerSetString(job, KRV_CLOUD_JOB_UID, D::zrp);
    kivContainerSetString(job, KRV_CLOUD_JOB_LID, D::lease);
    kivContainerSetString(job, KRV_CLOUD_JOB_JOB_ID, ("job-" + qid).c_str());
    kivContainerSetString(job, KRV_CLOUD_JOB_USER_NAME, D::user);
    kivContainerSet(job, KRV_CLOUD_JOB_TEMPLATE_ID, 1);
    kivContainerSetString(job, KRV_CLOUD_JOB_USER_OUTPUT_DIR, output.c_str());
    return job;
}

// The approved entries stay in the upload queue for the test to read: the
// manager thread that krvCloudInit starts would take them and start uploads.
void holdUploads() {
    krvCloudUploadManagerHold(1);
}

uint32_t uploadEntries() {
    return kivListCount(krvCloudUploadQueue());
}

KIV_CONTAINER *lastUploadEntry() {
    KIV_CONTAINER *last = nullptr;
    KIV_LIST *queue = krvCloudUploadQueue();
    if (kivListLock(queue)) {
        KIV_NODE *cursor = nullptr;
        while (void *item = kivListNext(queue, &cursor))
            last = static_cast<KIV_CONTAINER *>(item);
        kivListUnlock(queue);
    }
    return last;
}

// How often a list of jobs holds the queue id.
size_t jobsWith(KIV_LIST *jobs, const std::string &qid) {
    size_t count = 0;
    if (kivListLock(jobs)) {
        KIV_NODE *cursor = nullptr;
        while (void *item = kivListNext(jobs, &cursor))
            count += textOf(static_cast<KIV_CONTAINER *>(item), KRV_CLOUD_JOB_QID) == qid;
        kivListUnlock(jobs);
    }
    return count;
}

} // namespace

// ---- Submission (in a child: the library's state lives for the process) ----

TEST(JobSubmitChild, Submission) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    kivtest::TrustTestCa trust;
    kivtest::TempDir dir;
    FarmTestServer server;
    SampleFarm farm(server);
    holdUploads();
    krvCloudInit(3, "ignored");
    const int port = server.port();
    KIV_SSL *session = krvCloudConnect(kHost, uint16_t(port), 0);
    ASSERT_NE(session, nullptr);
    kivtest::HostChecksHeld held; // the poller thread leaves the lists and the log to the test
    krvCloudJobQueueStart(session, D::cid, D::zrp, D::lease);
    CLOUD_JOB_QUEUE_POLLER *poller = krvCloudJobQueueFind(D::cid, D::zrp);
    ASSERT_NE(poller, nullptr);
    const std::string out = dir.file("out");
    ASSERT_TRUE(kivFolderCreate(out.c_str()));
    ASSERT_TRUE(kivFolderCreate(dir.file("projects/shot/sub").c_str()));
    kivtest::writeFile(dir.file("projects/shot/a.bin"), std::string(100, 'a'));
    kivtest::writeFile(dir.file("projects/shot/sub/b.bin"), std::string(23, 'b'));

    // Approval: the operation first, then 250; one upload entry, the job once in the session's lists.
    std::string jobId;
    {
        Record job(sampleJob("QID-1", out));
        kivContainerSetString(job.c, KRV_CLOUD_JOB_USER_PROJECT_FOLDER,
                              (dir.path() + "/projects//shot//").c_str());
        kivContainerSetString(job.c, KRV_CLOUD_JOB_JOB_ID, "shot_##");
        kivContainerSetString(job.c, KRV_CLOUD_JOB_RENDER_COMMAND,
                              "krv --submit --jobId shot_## --sceneName shot_##x");
        kivContainerSetString(job.c, KRV_CLOUD_JOB_VIDEO_OUTPUT_DIR, dir.file("video/a/b").c_str());
        const size_t before = server.requestCount();
        const uint32_t queued = uploadEntries();
        ASSERT_EQ(krvCloudJobSubmit(kHost, port, job.c), KRV_CLOUD_STATUS_OK);
        // Its folders are kept as the only ones outside the download folder where results may land.
        std::string keptOutput, keptVideo;
        ASSERT_TRUE(krvCloudOutputFoldersGet("QID-1", &keptOutput, &keptVideo));
        EXPECT_EQ(keptOutput, out);
        EXPECT_EQ(keptVideo, dir.file("video/a/b"));

        jobId = textOf(job.c, KRV_CLOUD_JOB_JOB_ID);
        EXPECT_TRUE(std::regex_match(jobId, std::regex("shot_[0-9][0-9]"))) << jobId;
        EXPECT_EQ(textOf(job.c, KRV_CLOUD_JOB_RENDER_COMMAND),
                  "krv --submit --jobId " + jobId + " --sceneName " + jobId + "x");
        const std::string folder = dir.path() + "/projects/shot";
        EXPECT_EQ(textOf(job.c, KRV_CLOUD_JOB_USER_PROJECT_FOLDER), folder);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT64(job.c, KRV_CLOUD_JOB_PROJECT_FOLDER_SIZE), 123u);
        EXPECT_TRUE(kivtest::exists(dir.file("video/a/b")));

        const std::vector<FarmFrame> frames = requestsSince(server, before);
        ASSERT_EQ(typesOf(frames), (std::vector<uint32_t>{KORVALIN_MSG_TYPE_CLOUD_OPERATION_REQUEST,
                                                          KORVALIN_MSG_TYPE_CLOUD_ADD_JOB}));
        Record created(kivtest::farmRequestRecord(frames[0]));
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(created.c, KRV_CLOUD_OPERATION_KIND), 1u);
        const std::string operationId = textOf(job.c, KRV_CLOUD_JOB_OPERATIONS_ID);
        EXPECT_EQ(operationId.rfind("OP-SAMPLE-", 0), 0u) << operationId;
        EXPECT_NE(krvCloudOpFind(operationId.c_str()), nullptr);

        Record request(kivtest::farmRequestRecord(frames[1]));
        EXPECT_EQ(textOf(request.c, KRV_CLOUD_JOB_REQUEST_QID), "QID-1");
        EXPECT_EQ(textOf(request.c, KRV_CLOUD_JOB_REQUEST_CID), D::cid);
        EXPECT_EQ(textOf(request.c, KRV_CLOUD_JOB_REQUEST_UID), D::zrp);
        EXPECT_EQ(textOf(request.c, KRV_CLOUD_JOB_REQUEST_LID), D::lease);
        EXPECT_EQ(textOf(request.c, KRV_CLOUD_JOB_REQUEST_JOB_ID), jobId);
        EXPECT_EQ(textOf(request.c, KRV_CLOUD_JOB_REQUEST_PROJECT_FOLDER), folder);
        EXPECT_EQ(textOf(request.c, KRV_CLOUD_JOB_REQUEST_OUTPUT_DIR), out);
        EXPECT_EQ(textOf(request.c, KRV_CLOUD_JOB_REQUEST_USER_NAME), D::user);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(request.c, KRV_CLOUD_JOB_REQUEST_FLAGS), 0u);
        EXPECT_EQ(textOf(request.c, KRV_CLOUD_JOB_REQUEST_IMPERSONATED), "");
        Record sent(kivContainerBinaryGetCon(request.c, KRV_CLOUD_JOB_REQUEST_JOB));
        ASSERT_NE(sent.c, nullptr);
        EXPECT_EQ(textOf(sent.c, KRV_CLOUD_JOB_QID), "QID-1");
        EXPECT_EQ(textOf(sent.c, KRV_CLOUD_JOB_OPERATIONS_ID), operationId);
        EXPECT_EQ(textOf(sent.c, KRV_CLOUD_JOB_SUBMIT_NODE), kivComputerName());
        EXPECT_NE(KIV_CONTAINER_GET_UINT(sent.c, KRV_CLOUD_JOB_SUBMIT_TIME), 0u);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(sent.c, KRV_CLOUD_JOB_PLATFORM), 1u);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(sent.c, KRV_CLOUD_JOB_CLIENT_TYPE), 3u);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT64(sent.c, KRV_CLOUD_JOB_PROJECT_FOLDER_SIZE), 123u);
        EXPECT_EQ(textOf(sent.c, KRV_CLOUD_JOB_RENDER_COMMAND), textOf(job.c, KRV_CLOUD_JOB_RENDER_COMMAND));

        ASSERT_EQ(uploadEntries(), queued + 1);
        KIV_CONTAINER *entry = lastUploadEntry();
        EXPECT_EQ(textOf(entry, KRV_CLOUD_JOB_REQUEST_QID), "QID-1");
        EXPECT_EQ(textOf(entry, KRV_CLOUD_JOB_REQUEST_HOST), kHost);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(entry, KRV_CLOUD_JOB_REQUEST_PORT), uint32_t(port));
        Record queuedJob(kivContainerBinaryGetCon(entry, KRV_CLOUD_JOB_REQUEST_JOB));
        EXPECT_EQ(textOf(queuedJob.c, KRV_CLOUD_JOB_JOB_ID), jobId);
        EXPECT_EQ(textOf(queuedJob.c, KRV_CLOUD_JOB_OPERATIONS_ID), operationId);
        EXPECT_EQ(jobsWith(poller->jobs, "QID-1"), 1u);
        EXPECT_EQ(jobsWith(poller->displayJobs, "QID-1"), 1u);
        EXPECT_EQ(poller->submittedJobs, 1);
    }

    // The same queue id once more: queued again, listed once, counted twice.
    {
        Record again(sampleJob("QID-1", out));
        const uint32_t queued = uploadEntries();
        EXPECT_EQ(krvCloudJobSubmit(kHost, port, again.c), KRV_CLOUD_STATUS_OK);
        EXPECT_EQ(uploadEntries(), queued + 1);
        EXPECT_EQ(jobsWith(poller->jobs, "QID-1"), 1u);
        EXPECT_EQ(jobsWith(poller->displayJobs, "QID-1"), 1u);
        EXPECT_EQ(poller->submittedJobs, 2);
    }

    // Refusal: nothing queued or listed, the operation made for the job cancelled.
    {
        farm.setJobVerdict(KRV_CLOUD_STATUS_ERROR_MAX_QUEUED_JOBS);
        Record job(sampleJob("QID-2", out));
        const uint32_t queued = uploadEntries();
        EXPECT_EQ(krvCloudJobSubmit(kHost, port, job.c), KRV_CLOUD_STATUS_ERROR_MAX_QUEUED_JOBS);
        EXPECT_FALSE(krvCloudOutputFoldersGet("QID-2", nullptr, nullptr));
        EXPECT_EQ(uploadEntries(), queued);
        EXPECT_EQ(jobsWith(poller->displayJobs, "QID-2"), 0u);
        EXPECT_EQ(poller->submittedJobs, 2);
        const std::string operationId = textOf(job.c, KRV_CLOUD_JOB_OPERATIONS_ID);
        ASSERT_FALSE(operationId.empty());
        EXPECT_EQ(operationRequests(server, 3, operationId), 1u);
        farm.setJobVerdict(KRV_CLOUD_STATUS_OK);
    }

    // A missing output folder is made, then checked: a form's default that
    // is not there yet goes through. One that cannot be made (a file stands
    // in its path) must be writable unless one of the two bits says otherwise.
    {
        kivtest::writeFile(dir.file("plain"), "a file");
        struct Case {
            const char *output;
            uint32_t flags;
            KRV_CLOUD_STATUS status;
            bool made;
        } cases[] = {{"missing/Renderings", 0, KRV_CLOUD_STATUS_OK, true},
                     {"plain/out", 0, KRV_CLOUD_STATUS_OUTPUT_DIR_CANT_WRITE, false},
                     {"plain/out", 0x800, KRV_CLOUD_STATUS_OK, false},
                     {"plain/out", 0x1000000, KRV_CLOUD_STATUS_OK, false},
                     {"missing-2", 0x800, KRV_CLOUD_STATUS_OK, true}};
        int n = 0;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.output) + " " + std::to_string(c.flags));
            const std::string output = dir.file(c.output);
            Record job(sampleJob("QID-OUT-" + std::to_string(++n), output));
            kivContainerSet(job.c, KRV_CLOUD_JOB_FLAGS, c.flags);
            const size_t before = server.requestCount();
            EXPECT_EQ(krvCloudJobSubmit(kHost, port, job.c), c.status);
            if (c.status == KRV_CLOUD_STATUS_OUTPUT_DIR_CANT_WRITE) {
                EXPECT_TRUE(requestsSince(server, before).empty()); // no operation, no 250
            }
            EXPECT_EQ(kivtest::exists(output), c.made);
        }
    }

    // Submitted for the partner studio: the approval names the partner's account.
    {
        const int32_t submitted = poller->submittedJobs;
        Record job(sampleJob("QID-3", out));
        kivContainerSet(job.c, KRV_CLOUD_JOB_FLAGS, 0x200 | 0x10 | 0x8);
        kivContainerSet(job.c, KRV_CLOUD_JOB_FLAGS2, 0x8);
        kivContainerSetString(job.c, KRV_CLOUD_JOB_IMPERSONATED_CUSTOMER, D::partnerStudio);
        const size_t before = server.requestCount();
        EXPECT_EQ(krvCloudJobSubmit(kHost, port, job.c), KRV_CLOUD_STATUS_OK);
        std::vector<FarmFrame> frames = requestsSince(server, before);
        ASSERT_EQ(frames.size(), 2u);
        Record request(kivtest::farmRequestRecord(frames[1]));
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(request.c, KRV_CLOUD_JOB_REQUEST_FLAGS), 0x20u | 0x1 | 0x8 | 0x800);
        EXPECT_EQ(textOf(request.c, KRV_CLOUD_JOB_REQUEST_IMPERSONATED), D::partnerStudio);
        EXPECT_EQ(textOf(request.c, KRV_CLOUD_JOB_REQUEST_CID), D::cid); // sent as the sample account
        EXPECT_EQ(textOf(job.c, KRV_CLOUD_JOB_CID), D::partnerCid);
        EXPECT_EQ(textOf(job.c, KRV_CLOUD_JOB_UID), D::partnerZrp);
        EXPECT_EQ(textOf(job.c, KRV_CLOUD_JOB_LID), D::partnerLease);
        EXPECT_EQ(textOf(job.c, KRV_CLOUD_JOB_USER_NAME), D::partnerUser);
        Record queuedJob(kivContainerBinaryGetCon(lastUploadEntry(), KRV_CLOUD_JOB_REQUEST_JOB));
        EXPECT_EQ(textOf(queuedJob.c, KRV_CLOUD_JOB_CID), D::partnerCid);
        // The job is the partner's: the sample session's lists leave it out.
        EXPECT_EQ(jobsWith(poller->displayJobs, "QID-3"), 0u);
        EXPECT_EQ(poller->submittedJobs, submitted);
    }

    // An apostrophe in a folder name: the farm gets U+2019 in its place, while
    // the project is sized, the output folder checked and made, and the
    // upload read under the names the user gave.
    {
        const std::string curly = "\xE2\x80\x99";
        ASSERT_TRUE(kivFolderCreate(dir.file("Bob's shots").c_str()));
        kivtest::writeFile(dir.file("Bob's shots/a.bin"), std::string(10, 'a'));
        Record job(sampleJob("QID-4", dir.file("Bob's out")));
        kivContainerSet(job.c, KRV_CLOUD_JOB_FLAGS, 0x800);
        kivContainerSetString(job.c, KRV_CLOUD_JOB_USER_PROJECT_FOLDER, dir.file("Bob's shots/").c_str());
        const size_t before = server.requestCount();
        EXPECT_EQ(krvCloudJobSubmit(kHost, port, job.c), KRV_CLOUD_STATUS_OK);
        std::vector<FarmFrame> frames = requestsSince(server, before);
        ASSERT_EQ(frames.size(), 2u);
        Record request(kivtest::farmRequestRecord(frames[1]));
        EXPECT_EQ(textOf(request.c, KRV_CLOUD_JOB_REQUEST_PROJECT_FOLDER),
                  dir.file("Bob" + curly + "s shots"));
        EXPECT_EQ(textOf(request.c, KRV_CLOUD_JOB_REQUEST_OUTPUT_DIR), dir.file("Bob" + curly + "s out"));
        EXPECT_EQ(KIV_CONTAINER_GET_UINT64(job.c, KRV_CLOUD_JOB_PROJECT_FOLDER_SIZE), 10u);
        EXPECT_TRUE(kivtest::exists(dir.file("Bob's out")));
        EXPECT_FALSE(kivtest::exists(dir.file("Bob" + curly + "s out")));
        EXPECT_EQ(krvCloudUploadLocalFolder("QID-4"), dir.file("Bob's shots"));

        ASSERT_TRUE(kivFolderCreate(dir.file("Bob's renders").c_str()));
        Record checked(sampleJob("QID-5", dir.file("Bob's renders")));
        EXPECT_EQ(krvCloudJobSubmit(kHost, port, checked.c), KRV_CLOUD_STATUS_OK);
    }

    // No host, no connection.
    {
        Record job(sampleJob("QID-6", out));
        EXPECT_EQ(krvCloudJobSubmit(nullptr, port, job.c), KRV_CLOUD_STATUS_NO_CONNECTION);
        {
            kivtest::FastClock fast(100); // the connection's retries
            EXPECT_EQ(krvCloudJobSubmit(kHost, kivtest::closedLoopbackPort(), job.c),
                      KRV_CLOUD_STATUS_NO_CONNECTION);
        }
        EXPECT_EQ(krvCloudJobAdd(nullptr, job.c), KRV_CLOUD_STATUS_NONE);
        EXPECT_EQ(textOf(job.c, KRV_CLOUD_JOB_OPERATIONS_ID), "");
    }
    krvCloudDisconnect(session);
}

TEST(JobSubmitChild, ClientTypeFlag) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    const int type = std::atoi(getenv("KIV_TEST_CLIENT_TYPE") ? getenv("KIV_TEST_CLIENT_TYPE") : "3");
    kivtest::TrustTestCa trust;
    kivtest::TempDir dir;
    FarmTestServer server;
    SampleFarm farm(server);
    holdUploads();
    krvCloudInit(type, "ignored");
    Record job(sampleJob("QID-TYPE", dir.path()));
    ASSERT_EQ(krvCloudJobSubmit(kHost, server.port(), job.c), KRV_CLOUD_STATUS_OK);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(job.c, KRV_CLOUD_JOB_CLIENT_TYPE), uint32_t(type));
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(job.c, KRV_CLOUD_JOB_FLAGS), type == 0 ? 0x80u : 0u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(job.c, KRV_CLOUD_JOB_FLAGS2), type == 3 ? 0x80000000u : 0u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(job.c, KRV_CLOUD_JOB_FLAGS3), type == 5 ? 0x40000u : 0u);
}

TEST(JobSubmit, SubmissionAtTheSampleFarm) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("JobSubmitChild.Submission", {}, &out)) << out;
}

TEST(JobSubmit, EachClientTypeSetsItsOwnFlag) {
    for (int type : {0, 1, 3, 5}) {
        std::string out;
        EXPECT_TRUE(kivtest::runTestInChild("JobSubmitChild.ClientTypeFlag",
                                            {"KIV_TEST_CLIENT_TYPE=" + std::to_string(type)}, &out))
            << type << "\n"
            << out;
    }
}

// ---- Cancellation ----------------------------------------------------------

namespace {

// A transfer of the job as the engine keeps it in one of its queues.
void queueTransfer(KRV_UDM_LIST queue, const char *udmId, const char *qid) {
    KIV_CONTAINER *transfer = krvContainerUdmTransfer();
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_ID, udmId);
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_QUEUE_ID, qid);
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_SECOND_KEY, "NONE");
    kivListAppend(krvCloudUdmList(queue), transfer);
}

// The operation the upload manager names by the job's queue id; its id.
std::string namedOperation(int port, const char *qid) {
    KIV_CONTAINER *operation = krvCloudOpCreate(kHost, uint16_t(port));
    krvCloudOpSetName(operation, qid);
    return textOf(operation, KRV_CLOUD_OPERATION_ID);
}

bool cancelledTransfer(KRV_UDM_LIST queue, const char *udmId) {
    KIV_CONTAINER *transfer = kivContainerListFindStr(krvCloudUdmList(queue), KRV_UDM_TRANSFER_ID, udmId, 0);
    return transfer && kivContainerIsFlagSet2(transfer, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CANCELLED);
}

} // namespace

TEST(JobSubmitChild, Cancellation) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    kivtest::TrustTestCa trust;
    FarmTestServer server;
    SampleFarm farm(server);
    holdUploads();
    krvCloudInit(3, "ignored");
    krvCloudUdmEngineStop(); // the transfers stay where the test puts them
    const int port = server.port();
    KivraneCStrList *cancelled = krvCloudCancelList();

    // Two ids with an empty piece between them.
    const std::string operationA = namedOperation(port, "QID-A");
    const std::string operationB = namedOperation(port, "QID-B");
    queueTransfer(KRV_UDM_UPLOAD_QUEUE, "UDM-A", "QID-A");
    queueTransfer(KRV_UDM_DOWNLOAD_QUEUE, "UDM-B", "qid-b");
    queueTransfer(KRV_UDM_UPLOAD_QUEUE, "UDM-OTHER", "QID-OTHER");
    size_t before = server.requestCount();
    EXPECT_EQ(krvCloudJobsCancel(kHost, port, "QID-A,,QID-B", "User cancel"), KRV_CLOUD_STATUS_OK);
    EXPECT_EQ(cancelled->count(), 2u);
    EXPECT_TRUE(cancelled->contains("QID-A"));
    EXPECT_TRUE(cancelled->contains("QID-B"));
    std::vector<FarmFrame> frames = requestsSince(server, before);
    const uint32_t cancel = KORVALIN_MSG_TYPE_CLOUD_CANCEL_JOBS,
                   operation = KORVALIN_MSG_TYPE_CLOUD_OPERATION_REQUEST,
                   transfer = KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST;
    ASSERT_EQ(typesOf(frames), (std::vector<uint32_t>{cancel, operation, transfer, operation, transfer}));
    Record request(kivtest::farmRequestRecord(frames[0]));
    EXPECT_EQ(textOf(request.c, KRV_CLOUD_REQUEST_TEXT), "QID-A,,QID-B");
    EXPECT_EQ(textOf(request.c, KRV_CLOUD_REQUEST_TEXT2), "User cancel");
    EXPECT_EQ(operationRequests(server, 3, operationA), 1u);
    EXPECT_EQ(operationRequests(server, 3, operationB), 1u);
    for (size_t i : {2u, 4u}) {
        Record udm(kivtest::farmRequestRecord(frames[i]));
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(udm.c, KRV_UDM_TRANSFER_OPERATION), uint32_t(UDM_OP_CANCEL));
        EXPECT_EQ(textOf(udm.c, KRV_UDM_TRANSFER_ID), i == 2 ? "UDM-A" : "UDM-B");
    }
    EXPECT_TRUE(cancelledTransfer(KRV_UDM_UPLOAD_QUEUE, "UDM-A"));
    EXPECT_TRUE(cancelledTransfer(KRV_UDM_DOWNLOAD_QUEUE, "UDM-B"));
    EXPECT_FALSE(cancelledTransfer(KRV_UDM_UPLOAD_QUEUE, "UDM-OTHER"));

    // The farm refuses: its status, and the local cancellations happen all the same.
    farm.setCancelVerdict(KRV_CLOUD_STATUS_RENDER_QUEUE_JOB_ID_NOT_FOUND);
    const std::string operationC = namedOperation(port, "QID-C");
    queueTransfer(KRV_UDM_UPLOAD_QUEUE, "UDM-C", "QID-C");
    EXPECT_EQ(krvCloudJobsCancel(kHost, port, "QID-C", "User cancel"),
              KRV_CLOUD_STATUS_RENDER_QUEUE_JOB_ID_NOT_FOUND);
    EXPECT_EQ(operationRequests(server, 3, operationC), 1u);
    EXPECT_TRUE(cancelledTransfer(KRV_UDM_UPLOAD_QUEUE, "UDM-C"));
    EXPECT_TRUE(cancelled->contains("QID-C"));

    // Nothing to send with; no connection: the ids are cancelled here anyway.
    before = server.requestCount();
    EXPECT_EQ(krvCloudJobsCancel(nullptr, port, "QID-D", "x"), KRV_CLOUD_STATUS_NO_CONNECTION);
    EXPECT_EQ(krvCloudJobsCancel(kHost, port, "", "x"), KRV_CLOUD_STATUS_NO_CONNECTION);
    EXPECT_EQ(krvCloudJobsCancel(kHost, port, nullptr, "x"), KRV_CLOUD_STATUS_NO_CONNECTION);
    EXPECT_EQ(server.requestCount(), before);
    EXPECT_FALSE(cancelled->contains("QID-D"));
    {
        kivtest::FastClock fast(100); // the connection's retries
        EXPECT_EQ(krvCloudJobsCancel(kHost, kivtest::closedLoopbackPort(), "QID-E", "x"),
                  KRV_CLOUD_STATUS_NO_CONNECTION);
    }
    EXPECT_TRUE(cancelled->contains("QID-E"));
}

TEST(JobSubmit, CancellationAtTheSampleFarm) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("JobSubmitChild.Cancellation", {}, &out)) << out;
}

// ---- Default job ids -----------------------------------------------------------

TEST(JobSubmit, JobIdCreate) {
    struct Case {
        int format;
        TEMPLATE_ID type;
        const char *prefix;
        const char *pattern; // null: no id
    };
    const Case cases[] = {
        {1, 1, "Studio", "studio[0-9]{17}"},
        {2, 1, "My Studio", "my_studio_maya_[0-9]{17}"},
        {2, 8, "A B  C", "a_b__c_aftereffects_[0-9]{17}"},
        {3, 1, nullptr, "maya_[0-9]{17}"},
        {3, 3, "ignored", "3dsmax_[0-9]{17}"},
        {3, 5, nullptr, "realflow_mesh_[0-9]{17}"},
        {3, 25, nullptr, "unknown_[0-9]{17}"},
        {1, 1, nullptr, nullptr},
        {2, 1, nullptr, nullptr},
        {2, 1, "", nullptr},
        {0, 1, "Studio", nullptr},
        {4, 1, "Studio", nullptr},
        {-1, 1, "Studio", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.type) + " " +
                     (c.prefix ? c.prefix : "null"));
        KivraneCStore store;
        const char *id = krvCloudJobIdCreate(c.format, c.type, c.prefix, &store);
        if (!c.pattern) {
            EXPECT_EQ(id, nullptr);
            continue;
        }
        ASSERT_NE(id, nullptr);
        EXPECT_TRUE(std::regex_match(id, std::regex(c.pattern))) << id;
    }
    EXPECT_EQ(krvCloudJobIdCreate(3, 1, nullptr, nullptr), nullptr);
}
