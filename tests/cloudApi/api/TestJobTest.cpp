// The verification test job and its random project files. The files: names,
// sizes in range, and the same bytes for the same seed. The job: submitted at
// the sample farm on loopback TLS (in a child process: the library's state
// lives for the process), the job as the farm decoded it, the input tree on
// disk, the ids handed back, the override edge cases as a table, and a
// refused job that leaves no folders behind.
#include "api/cloudApiTestJob.h"

#include "cloudApi.h"

#include "FarmTestServer.h"
#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneJson.h"
#include "KorvalinContainers.h"
#include "SampleFarm.h"
#include "TestSupport.h"
#include "TestTls.h"
#include "korvalin.h"
#include "korvalinStatus.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <functional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

using kivtest::FarmFrame;
using kivtest::FarmTestServer;
using kivtest::Record;
using kivtest::SampleFarm;
using kivtest::textOf;
using D = kivtest::SampleFarmData;

namespace {

const char kHost[] = "127.0.0.1";

// A failed stat gives 0, so a missing file reads like an empty one. The lower bound of 100 on the
// scene's size below therefore also proves that the scene exists.
uint64_t sizeOf(const std::string &path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? uint64_t(status.st_size) : 0;
}

// Every regular file below the folder, with its size.
void walk(const std::string &folder, const std::function<void(const std::string &, uint64_t)> &visit) {
    // Goes down into subfolders by recursion and hands the visitor full paths, built from the
    // folder as it was passed in. Callers rely on that to cut the folder off the front again.
    for (const std::string &name : kivtest::folderNames(folder)) {
        std::string path = folder + "/" + name;
        struct stat status {};
        // lstat does not follow links, so a link to a folder goes to the visitor instead of being
        // entered, and a link loop cannot trap the walk. An entry that cannot be read is passed
        // over.
        if (lstat(path.c_str(), &status) != 0) continue;
        if (S_ISDIR(status.st_mode))
            walk(path, visit);
        else
            visit(path, uint64_t(status.st_size));
    }
}

TEST(TestJob, FilesHaveTheirNamesSizesAndTheSameBytesForTheSameSeed) {
    kivtest::TempDir first, second, third;
    // The arguments after the folder are the seed, the largest size and the count. The first two
    // folders share seed 7 and must match byte for byte; the third differs only in its seed, 8.
    krvCloudTestFilesCreate(first.path().c_str(), 7, 3000, 3);
    krvCloudTestFilesCreate(second.path().c_str(), 7, 3000, 3);
    krvCloudTestFilesCreate(third.path().c_str(), 8, 3000, 3);
    // Compares the whole listing, so a surplus file fails as much as a missing one. The numbers in
    // the names start at 0.
    EXPECT_EQ(kivtest::folderNames(first.path()),
              (std::vector<std::string>{"random_file_0.bin", "random_file_1.bin", "random_file_2.bin"}));
    for (const std::string &name : kivtest::folderNames(first.path())) {
        SCOPED_TRACE(name);
        std::string bytes = kivtest::readFile(first.file(name));
        EXPECT_GE(bytes.size(), 100u);
        EXPECT_LE(bytes.size(), 3000u);
        EXPECT_EQ(bytes, kivtest::readFile(second.file(name)));
        EXPECT_NE(bytes, kivtest::readFile(third.file(name)));
    }
    // Large files cross the write blocks whole; a count or size of 0 writes nothing.
    kivtest::TempDir large;
    krvCloudTestFilesCreate(large.path().c_str(), 1, 300000, 4);
    // Numbering starts at 0, so file 3 is the last of the four asked for.
    std::string big = kivtest::readFile(large.file("random_file_3.bin"));
    EXPECT_EQ(big.size(), sizeOf(large.file("random_file_3.bin")));
    std::vector<int> counts(256);
    for (unsigned char byte : big)
        ++counts[byte];
    // The size is drawn from the seed and may be small, so the spread is checked only above 100000
    // bytes. There evenly spread bytes give each of the 256 values about 390 hits, and a count of
    // 0 would point to a broken generator.
    if (big.size() > 100000) {
        for (int count : counts)
            EXPECT_GT(count, 0); // every byte value turns up
    }
    kivtest::TempDir none;
    krvCloudTestFilesCreate(none.path().c_str(), 1, 0, 3);
    krvCloudTestFilesCreate(none.path().c_str(), 1, 3000, 0);
    // A null folder must be tolerated as well: the call has to return without crashing.
    krvCloudTestFilesCreate(nullptr, 1, 3000, 3);
    EXPECT_TRUE(kivtest::folderNames(none.path()).empty());
}

TEST(TestJob, SubmissionAtTheSampleFarm) {
    std::string out;
    // The child test is found by this text, so renaming it means changing the string too. What the
    // child printed is shown if it fails.
    EXPECT_TRUE(kivtest::runTestInChild("TestJobChild.Submission", {}, &out)) << out;
}

// The nested job of the last job submission (250) the farm received.
KIV_CONTAINER *lastSubmittedJob(const FarmTestServer &server) {
    // Searches from the newest frame backwards, so after several submissions the caller gets the
    // one just made. The result is null if no job was submitted; callers put it in a Record of
    // their own, since the request's Record ends here.
    std::vector<FarmFrame> log = server.requests();
    for (auto frame = log.rbegin(); frame != log.rend(); ++frame) {
        if (frame->type != KORVALIN_MSG_TYPE_CLOUD_ADD_JOB) continue;
        Record request(kivtest::farmRequestRecord(*frame));
        return kivContainerBinaryGetCon(request.c, KRV_CLOUD_JOB_REQUEST_JOB);
    }
    return nullptr;
}

// Frame numbers are compared as signed values, so a negative one would show as negative and not as
// a huge unsigned number.
int32_t signedOf(KIV_CONTAINER *job, KIV_CONTAINER_OID oid) {
    return int32_t(KIV_CONTAINER_GET(job, oid));
}

TEST(TestJobChild, Submission) {
    // An ordinary run of the test program also reaches this test; outside the child it skips, so
    // the library is not initialised in the parent.
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    kivtest::TrustTestCa trust;
    kivtest::TempDir dir;
    FarmTestServer server;
    SampleFarm farm(server);
    krvCloudInit(3, "ignored");
    const int port = server.port();
    // Only the dict varies between submissions. It works both ways: overrides go in, and the ids
    // of an accepted job come back in it. The 4 is the priority checked below.
    auto submit = [&](kivJsonDict *overrides) {
        return krvCloudTestJobSubmit(kHost, port, D::studio, D::cid, D::lease, D::zrp, D::user, 4, overrides);
    };

    // Nothing to work in: 3, and nothing written.
    EXPECT_EQ(submit(nullptr), KRV_CLOUD_STATUS_NO_CONNECTION);
    krvCloudTempPathSet(dir.path().c_str());
    // Now the path is set and the null host alone must cause the refusal.
    EXPECT_EQ(krvCloudTestJobSubmit(nullptr, port, D::studio, D::cid, D::lease, D::zrp, D::user, 4, nullptr),
              KRV_CLOUD_STATUS_NO_CONNECTION);
    const std::string testjobs = dir.file("testjobs");

    // A whole job without overrides.
    {
        kivJsonDict ids;
        ASSERT_EQ(submit(&ids), KRV_CLOUD_STATUS_OK);
        Record job(lastSubmittedJob(server));
        ASSERT_NE(job.c, nullptr);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(job.c, KRV_CLOUD_JOB_TEMPLATE_ID), 9u);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(job.c, KRV_CLOUD_JOB_PRIORITY), 4u);
        EXPECT_TRUE(std::regex_match(textOf(job.c, KRV_CLOUD_JOB_JOB_ID), std::regex("krv_[0-9a-f]{20}")))
            << textOf(job.c, KRV_CLOUD_JOB_JOB_ID);
        EXPECT_EQ(ids.getString("jobId"), textOf(job.c, KRV_CLOUD_JOB_JOB_ID));
        EXPECT_EQ(ids.getString("qid"), textOf(job.c, KRV_CLOUD_JOB_QID));
        // rfind with position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(ids.getString("qid").rfind("QID:", 0), 0u) << ids.getString("qid");
        EXPECT_EQ(textOf(job.c, KRV_CLOUD_JOB_SHOT_NAME), "Korvalin_Test_Job");
        EXPECT_EQ(textOf(job.c, KRV_CLOUD_JOB_JOB_DESCRIPTION), "Korvalin Test Job");
        EXPECT_EQ(textOf(job.c, KRV_CLOUD_JOB_POOL), "NETWORK");
        EXPECT_EQ(textOf(job.c, KRV_CLOUD_JOB_APPLICATION_PROFILE), "KORVALIN");
        EXPECT_EQ(textOf(job.c, KRV_CLOUD_JOB_STUDIO_NAME), D::studio);
        EXPECT_EQ(textOf(job.c, KRV_CLOUD_JOB_USER_NAME), D::user);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(job.c, KRV_CLOUD_JOB_DELIVERY_METHOD), 1u);
        const int32_t start = signedOf(job.c, KRV_CLOUD_JOB_START_FRAME),
                      end = signedOf(job.c, KRV_CLOUD_JOB_END_FRAME);
        // The text must agree with the two numeric fields: start 12 and end 40 give "12-40
        // (step=1)".
        EXPECT_EQ(textOf(job.c, KRV_CLOUD_JOB_FRAMES),
                  std::to_string(start) + "-" + std::to_string(end) + " (step=1)");
        const uint32_t flags3 = KIV_CONTAINER_GET_UINT(job.c, KRV_CLOUD_JOB_FLAGS3);
        // Comparing with the mask demands all three bits and ignores the others; a plain truth
        // test would pass with just one of them set.
        EXPECT_EQ(flags3 & 0x10400010u, 0x10400010u) << std::hex << flags3; // 0x10, 0x400000, client type 3
        EXPECT_TRUE(KIV_CONTAINER_GET_UINT(job.c, KRV_CLOUD_JOB_FLAGS2) & KRV_JOB_FLAG2_CLIENT_TYPE_3);
        EXPECT_FALSE(KIV_CONTAINER_GET_UINT(job.c, KRV_CLOUD_JOB_FLAGS) & KRV_JOB_FLAG_PREFLIGHT);
        EXPECT_FALSE(KIV_CONTAINER_GET_UINT(job.c, KRV_CLOUD_JOB_FLAGS4) & KRV_JOB_FLAG4_NO_ARCHIVE);
        Record part(kivContainerBinaryGetCon(job.c, KRV_CLOUD_JOB_TEMPLATE_OPTIONS));
        ASSERT_NE(part.c, nullptr);
        EXPECT_EQ(textOf(part.c, 0x70000), "1");
        EXPECT_EQ(textOf(part.c, 0x70001), "1");
        EXPECT_EQ(textOf(part.c, 0x70002), "1");
        EXPECT_EQ(textOf(part.c, 0x70003), "0");
        EXPECT_FALSE(textOf(job.c, KRV_CLOUD_JOB_RENDER_COMMAND).empty());

        // The input tree: the scene and the random files, each named in the sync list.
        const std::string input = textOf(job.c, KRV_CLOUD_JOB_USER_PROJECT_FOLDER);
        EXPECT_TRUE(std::regex_match(input, std::regex(".*/testjobs/krv_test_in_[0-9A-F]{10}"))) << input;
        EXPECT_TRUE(std::regex_match(textOf(job.c, KRV_CLOUD_JOB_USER_OUTPUT_DIR),
                                     std::regex(".*/testjobs/krv_test_out_[0-9A-F]{10}")));
        const std::string scene = textOf(job.c, KRV_CLOUD_JOB_SCENE_FILE);
        // The scene name keeps its leading slash, so input + scene is a full path without adding a
        // separator.
        EXPECT_TRUE(std::regex_match(scene, std::regex("/krv_scene_[0-9A-F]{10}\\.dat"))) << scene;
        const uint64_t sceneSize = sizeOf(input + scene);
        EXPECT_GE(sceneSize, 100u);
        EXPECT_LT(sceneSize, 10100u);
        uint32_t length = 0;
        const uint8_t *list = kivContainerBinaryGet(job.c, KRV_CLOUD_JOB_SYNC_UPLOAD_LIST, &length);
        ASSERT_NE(list, nullptr);
        // The length counts the final zero, which is why the text below can be built from the
        // pointer alone.
        EXPECT_EQ(list[length - 1], 0); // stored with its terminating zero
        const std::string listText(reinterpret_cast<const char *>(list));
        int files = 0;
        walk(input, [&](const std::string &path, uint64_t size) {
            ++files;
            // Cutting the input folder and one slash leaves the relative path: with input "/t/in",
            // "/t/in/a/b.bin" is looked up as "a/b.bin".
            EXPECT_NE(listText.find(path.substr(input.size() + 1)), std::string::npos) << path;
            if (path != input + scene) {
                EXPECT_LE(size, 11000u) << path;
            }
        });
        EXPECT_GE(files, 2); // the scene and at least one random file (10 or more asked for)
    }

    // The overrides as a table.
    struct Case {
        const char *json;
        std::function<void(KIV_CONTAINER *job, const std::string &input)> check;
    } const cases[] = {
        {"{\"startFrame\": 10}",
         [](KIV_CONTAINER *job, const std::string &) {
             // With only the start given, the end is still random but follows it: from 10 up to 10
             // + 199 = 209.
             EXPECT_EQ(signedOf(job, KRV_CLOUD_JOB_START_FRAME), 10);
             EXPECT_GE(signedOf(job, KRV_CLOUD_JOB_END_FRAME), 10);
             EXPECT_LE(signedOf(job, KRV_CLOUD_JOB_END_FRAME), 209);
         }},
        {"{\"startFrame\": 10, \"endFrame\": 4, \"framesPerSlice\": 3, \"deliveryMethod\": 2}",
         [](KIV_CONTAINER *job, const std::string &) {
             // An end before the start is raised to the start, so 10 and 4 become the single frame
             // 10.
             EXPECT_EQ(signedOf(job, KRV_CLOUD_JOB_END_FRAME), 10);
             EXPECT_EQ(textOf(job, KRV_CLOUD_JOB_FRAMES), "10-10 (step=1)");
             EXPECT_EQ(KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_FRAMES_PER_SLICE), 3u);
             EXPECT_EQ(KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_DELIVERY_METHOD), 2u);
         }},
        {"{\"numFiles\": 1}",
         [](KIV_CONTAINER *job, const std::string &input) {
             // With numFiles 1 the scene is the sole entry: no random file and no subfolder.
             // substr(1) drops the slash, as the listing holds bare names.
             EXPECT_EQ(kivtest::folderNames(input),
                       std::vector<std::string>{textOf(job, KRV_CLOUD_JOB_SCENE_FILE).substr(1)});
         }},
        {"{\"maxFileSize\": 0, \"numFiles\": 40}",
         [](KIV_CONTAINER *job, const std::string &input) {
             const std::string scene = input + textOf(job, KRV_CLOUD_JOB_SCENE_FILE);
             walk(input, [&](const std::string &path, uint64_t size) {
                 if (path != scene) {
                     EXPECT_LE(size, 11000u) << path; // taken as 10000
                 }
             });
         }},
        {"{\"startFrame\": 1, \"endFrame\": 10, \"preflight\": \"1,5\"}",
         [](KIV_CONTAINER *job, const std::string &) {
             // Both frames lie within 1 to 10, so the flag is set and the list is passed on
             // unchanged.
             EXPECT_TRUE(KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_FLAGS) & KRV_JOB_FLAG_PREFLIGHT);
             EXPECT_EQ(textOf(job, KRV_CLOUD_JOB_PREFLIGHT_FRAMES), "1,5");
         }},
        {"{\"startFrame\": 1, \"endFrame\": 10, \"preflight\": \"1,50\"}",
         [](KIV_CONTAINER *job, const std::string &) {
             // Frame 50 lies outside 1 to 10. One bad frame discards the whole list, the valid 1
             // included, and the flag stays clear.
             EXPECT_FALSE(KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_FLAGS) & KRV_JOB_FLAG_PREFLIGHT);
             EXPECT_EQ(textOf(job, KRV_CLOUD_JOB_PREFLIGHT_FRAMES), "");
         }},
        {"{\"noArchive\": false}",
         [](KIV_CONTAINER *job, const std::string &) {
             // The flag is expected when the key is given as false, while the job without
             // overrides above must have it clear.
             EXPECT_TRUE(KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_FLAGS4) & KRV_JOB_FLAG4_NO_ARCHIVE);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        // A new dict for each case, because an accepted submission writes its ids into it.
        kivJsonDict overrides;
        ASSERT_TRUE(overrides.fromText(c.json));
        ASSERT_EQ(submit(&overrides), KRV_CLOUD_STATUS_OK);
        Record job(lastSubmittedJob(server));
        ASSERT_NE(job.c, nullptr);
        c.check(job.c, textOf(job.c, KRV_CLOUD_JOB_USER_PROJECT_FOLDER));
    }

    // Without overrides the defaults stay in their ranges.
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(submit(nullptr), KRV_CLOUD_STATUS_OK);
        Record job(lastSubmittedJob(server));
        const int32_t start = signedOf(job.c, KRV_CLOUD_JOB_START_FRAME),
                      end = signedOf(job.c, KRV_CLOUD_JOB_END_FRAME);
        const uint32_t perSlice = KIV_CONTAINER_GET_UINT(job.c, KRV_CLOUD_JOB_FRAMES_PER_SLICE);
        EXPECT_GE(start, 1);
        EXPECT_LE(start, 100);
        EXPECT_GE(end, start);
        EXPECT_LE(end, start + 199);
        EXPECT_GE(perSlice, 1u);
        EXPECT_LE(perSlice, 10u);
    }

    // A refused job takes its folders with it, and the ids stay out of the dict.
    const std::vector<std::string> before = kivtest::folderNames(testjobs);
    farm.setJobVerdict(KRV_CLOUD_STATUS_ERROR);
    kivJsonDict ids;
    EXPECT_EQ(submit(&ids), KRV_CLOUD_STATUS_ERROR);
    EXPECT_EQ(kivtest::folderNames(testjobs), before);
    EXPECT_FALSE(ids.contains("qid"));
    EXPECT_FALSE(ids.contains("jobId"));
    farm.setJobVerdict(KRV_CLOUD_STATUS_OK);
}

} // namespace
