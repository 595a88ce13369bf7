// The farm verification test job and its random project files. Test files
// are written in blocks from one seeded generator; the job's folders live
// under the temp folder's "testjobs" and are removed again when the farm
// does not take the job.
#include "api/cloudApiTestJob.h"

#include "cloudApi.h"
#include "api/cloudApiJobParts.h"
#include "api/cloudApiJobSubmit.h"
#include "api/cloudApiRenderCommand.h"
#include "transfer/cloudApiSyncLists.h"

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneFileList.h"
#include "KivraneJson.h"
#include "KivraneUtf8String.h"
#include "KivraneUtils.h"
#include "KorvalinContainers.h"

#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Builds a small render job with random settings and random project files and submits it to a farm
// as a test. krvCloudTestJobSubmit draws settings, applies the caller's overrides, fills the job
// record and creates an input and an output folder. writeTestData then fills the input folder
// through writeTestFiles and this function, which writes numbered files from a seeded generator.
// The files must exist before the sync list is made from the folder, and the job's fields must be
// set before the render command is built from them. A refused job has both folders deleted.
void krvCloudTestFilesCreate(const char *folder, int32_t seed, uint64_t maxSize, uint64_t count) {
    if (!folder || maxSize == 0 || count == 0) return;
    // The generator depends only on the seed, so with the same standard library the same seed,
    // maximum and count give the same sizes and bytes, as long as every file can be written.
    std::mt19937 generator{uint32_t(seed)};
    // Sizes below 100 are never asked for; such a maximum gives files of exactly that size.
    std::uniform_int_distribution<uint64_t> sizes(maxSize < 100 ? maxSize : 100, maxSize);
    std::vector<uint8_t> block(64 * 1024);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t size = sizes(generator);
        std::string path = std::string(folder) + "/random_file_" + std::to_string(i) + ".bin";
        FILE *file = fopen(path.c_str(), "wb");
        if (!file) continue;
        // Each generator word gives four uniform bytes, little end first.
        for (uint64_t left = size; left > 0;) {
            // The last piece may be short. A size of 65540 is written as one block of 65536 bytes
            // and one piece of 4.
            size_t piece = size_t(left < block.size() ? left : block.size());
            // Fills the piece a word at a time. For a piece of 10 bytes the words start at 0, 4
            // and 8, and the inner bound keeps only two bytes of the third, so nothing is written
            // past the piece.
            for (size_t at = 0; at < piece; at += 4) {
                uint32_t word = generator();
                for (size_t b = 0; b < 4 && at + b < piece; ++b)
                    block[at + b] = uint8_t(word >> (8 * b));
            }
            // A short write, such as on a full disk, ends this file only; it is closed below and
            // the loop goes on with the next one.
            if (fwrite(block.data(), 1, piece, file) != piece) break;
            left -= piece;
        }
        fclose(file);
    }
}

namespace {

constexpr uint32_t kDefaultMaxFileSize = 10000;

struct TestJobSettings {
    int32_t start, end;
    uint32_t framesPerSlice, numFiles, maxFileSize, deliveryMethod;
    bool noArchive;
    std::string preflight, impersonate;
};

// Random defaults come first, then the overrides, then the lower limits. With f = 250 and g = 450
// the job starts at frame 250 % 100 + 1 = 51 and ends at 51 + 450 % 200 = 101. Files number 10 to
// 99 and frames per slice 1 to 10.
TestJobSettings settingsFor(kivJsonDict *overrides) {
    uint32_t f = kivEncryptRandomUint(), g = kivEncryptRandomUint(), h = kivEncryptRandomUint(),
             i = kivEncryptRandomUint();
    TestJobSettings s;
    s.start = int32_t(f % 100 + 1);
    s.end = s.start + int32_t(g % 200);
    s.numFiles = i % 90 + 10;
    s.framesPerSlice = h % 10 + 1;
    s.maxFileSize = kDefaultMaxFileSize;
    s.deliveryMethod = 1;
    s.noArchive = false;
    if (overrides) {
        if (overrides->contains("startFrame")) {
            // A given start frame needs a new end, since the one drawn above belongs to the random
            // start. A start of 500 gives an end from 500 to 699, unless endFrame is given too and
            // replaces it.
            s.start = overrides->getInt("startFrame");
            s.end = s.start + int32_t(kivEncryptRandomUint() % 200);
        }
        if (overrides->contains("endFrame")) s.end = overrides->getInt("endFrame");
        if (overrides->contains("framesPerSlice"))
            s.framesPerSlice = uint32_t(overrides->getInt("framesPerSlice"));
        if (overrides->contains("numFiles")) s.numFiles = uint32_t(overrides->getInt("numFiles"));
        if (overrides->contains("maxFileSize")) s.maxFileSize = uint32_t(overrides->getInt("maxFileSize"));
        if (overrides->contains("deliveryMethod"))
            s.deliveryMethod = uint32_t(overrides->getInt("deliveryMethod"));
        // The key's presence alone counts; its value is not read.
        s.noArchive = overrides->contains("noArchive");
        if (overrides->contains("preflight")) s.preflight = overrides->getString("preflight");
        if (overrides->contains("impersonateStudio"))
            s.impersonate = overrides->getString("impersonateStudio");
    }
    // Runs after all overrides, so a start of 10 with an end of 5 becomes the single frame 10.
    if (s.end < s.start) s.end = s.start;
    if (s.numFiles == 0) s.numFiles = 10;
    if (s.maxFileSize == 0) s.maxFileSize = kDefaultMaxFileSize;
    return s;
}

// Fewer files for the next folder: below 2 none, else n - (random mod n).
uint64_t fewerFiles(uint64_t n) {
    // The result lies between 1 and n: for n = 10 a random 23 gives 10 - 3 = 7, while a remainder
    // of 0 gives n itself. Since 1 always leads to 0, this is where the loops of writeTestData can
    // run out of files.
    return n < 2 ? 0 : n - kivEncryptRandomUint() % n;
}

void writeTestFiles(const std::string &folder, uint64_t count, uint32_t maxFileSize) {
    // The largest size is drawn in steps of 1000. With the default of 10000, k is 10 and the
    // result runs from 1000 to 11000; with a maximum below 1000, k is 0 and the result is always
    // 1000.
    uint32_t k = maxFileSize / 1000;
    int32_t seed = int32_t(kivEncryptRandomUint() % 50);
    uint64_t largest = uint64_t(kivEncryptRandomUint() % (k + 1)) * 1000 + 1000;
    krvCloudTestFilesCreate(folder.c_str(), seed, largest, count);
}

// The scene file, then random files in the input folder and in chains of
// random sub-folders, each folder with fewer files than the one before.
void writeTestData(const std::string &input, const std::string &scene, uint32_t numFiles,
                   uint32_t maxFileSize, KivraneCStore *store) {
    // The scene name starts with a slash, so joining it to the folder gives a full path. Its size
    // is 100 to 10099 bytes, and if it cannot be written no other test file is made.
    if (!kivEncryptRandomFile((input + scene).c_str(), kivEncryptRandomUint() % 10000 + 100)) return;
    uint64_t n = fewerFiles(numFiles);
    writeTestFiles(input, n, maxFileSize);
    if (n == 0) return;
    for (uint32_t round = kivEncryptRandomUint() % 20 + 1; round > 0; --round) {
        std::vector<std::string> chain;
        std::string path;
        // Builds 2 to 6 nested levels and stores every prefix, such as "/a", "/a/b" and "/a/b/c".
        // The parents come first, so each folder exists by the time its child is created.
        for (uint32_t depth = 1 + (kivEncryptRandomUint() % 5 + 1); depth > 0; --depth) {
            path += std::string("/") + kivEncryptRandomHex(5, store);
            chain.push_back(path);
        }
        for (const std::string &sub : chain) {
            // The count carries over from chain to chain, so once it reaches 0 the remaining
            // rounds create no folders either.
            if (n == 0) break;
            std::string folder = input + sub;
            // A folder that cannot be created is skipped without lowering n, so the next one draws
            // from the same count.
            if (!kivFolderCreate(folder.c_str())) continue;
            n = fewerFiles(n);
            writeTestFiles(folder, n, maxFileSize);
        }
    }
}

// 1 when every frame of the comma-separated list lies within start to end.
int preflightFits(const std::string &frames, int32_t start, int32_t end) {
    std::stringstream items(frames);
    std::string item;
    std::set<long> set;
    // Empty items are skipped, and an item counts if it begins with a number: "5x" reads as 5,
    // while "x" rejects the whole list. For frames 1 to 10, "1,,5" fits and "1,5,20" does not. A
    // list of commas alone gives 1.
    while (std::getline(items, item, ',')) {
        if (item.empty()) continue;
        char *rest = nullptr;
        long frame = strtol(item.c_str(), &rest, 10);
        if (rest == item.c_str()) return 0;
        set.insert(frame);
    }
    for (long frame : set)
        if (frame < start || frame > end) return 0;
    return 1;
}

} // namespace

KRV_CLOUD_STATUS krvCloudTestJobSubmit(const char *host, int port, const char *studio, const char *cid,
                                       const char *leaseId, const char *zrpId, const char *userName,
                                       uint32_t priority, kivJsonDict *overrides) {
    KivraneCStore store;
    const char *temp = krvCloudTempPathGet(&store);
    // These early returns happen before any job folder or record exists, so there is nothing to
    // clean up.
    if (!host || !*host || !temp) return KRV_CLOUD_STATUS_NO_CONNECTION;
    std::string testFolder = std::string(temp) + "//testjobs";
    if (!kivFolderCreate(testFolder.c_str())) return KRV_CLOUD_STATUS_NO_CONNECTION;
    KIV_CONTAINER *job = krvContainerCloudJob();
    if (!job) return KRV_CLOUD_STATUS_NO_CONNECTION;

    TestJobSettings s = settingsFor(overrides);
    kivContainerSetString(job, KRV_CLOUD_JOB_APPLICATION_PROFILE, "KORVALIN");
    kivContainerSet(job, KRV_CLOUD_JOB_TEMPLATE_ID, 9);
    kivContainerSetString(job, KRV_CLOUD_JOB_QID, kivJobIdText("QID", &store, 1));
    kivContainerSetString(job, KRV_CLOUD_JOB_STUDIO_NAME, studio);
    kivContainerSetString(job, KRV_CLOUD_JOB_CID, cid);
    kivContainerSetString(job, KRV_CLOUD_JOB_LID, leaseId);
    kivContainerSetString(job, KRV_CLOUD_JOB_UID, zrpId);
    kivContainerSetString(job, KRV_CLOUD_JOB_USER_NAME, userName);
    kivContainerSetString(job, KRV_CLOUD_JOB_SHOT_NAME, "Korvalin_Test_Job");
    std::string jobId = std::string("krv_") + kivEncryptRandomHex(10, &store);
    // Lowers the id in the string's own buffer, which is why a pointer to its first character is
    // passed rather than c_str().
    kivContainerSetString(job, KRV_CLOUD_JOB_JOB_ID, kivStrLower(&jobId[0]));
    kivContainerSetString(job, KRV_CLOUD_JOB_JOB_DESCRIPTION, "Korvalin Test Job");
    kivContainerSet(job, KRV_CLOUD_JOB_PRIORITY, priority);
    kivContainerSet(job, KRV_CLOUD_JOB_DELIVERY_METHOD, s.deliveryMethod);
    kivContainerSetString(job, KRV_CLOUD_JOB_POOL, "NETWORK");
    kivContainerSet(job, KRV_CLOUD_JOB_FRAMES_PER_SLICE, s.framesPerSlice);
    kivContainerSet(job, KRV_CLOUD_JOB_REMOVAL_METHOD, 0);
    kivContainerSet(job, KRV_CLOUD_JOB_START_FRAME, uint32_t(s.start));
    kivContainerSet(job, KRV_CLOUD_JOB_END_FRAME, uint32_t(s.end));
    kivContainerSet(job, KRV_CLOUD_JOB_STEP_FRAME, 1);
    kivContainerClear(job, KRV_CLOUD_JOB_FRAME_LIST);
    if (!s.impersonate.empty()) {
        kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_IMPERSONATED);
        kivContainerSetString(job, KRV_CLOUD_JOB_IMPERSONATED_CID, cid);
        kivContainerSetString(job, KRV_CLOUD_JOB_IMPERSONATED_ZRP, zrpId);
        kivContainerSetString(job, KRV_CLOUD_JOB_IMPERSONATED_CUSTOMER, s.impersonate.c_str());
    }
    char frames[64];
    // Gives the range as text, such as "51-101 (step=1)" for a start of 51 and an end of 101.
    snprintf(frames, sizeof frames, "%u-%u (step=%u)", unsigned(s.start), unsigned(s.end), 1u);
    kivContainerSetString(job, KRV_CLOUD_JOB_FRAMES, frames);

    // Each run gets its own random folder names, so the cleanup of one refused job does not touch
    // the folders of another test job.
    std::string input = testFolder + "/krv_test_in_" + kivEncryptRandomHex(5, &store);
    std::string output = testFolder + "/krv_test_out_" + kivEncryptRandomHex(5, &store);
    std::string scene = std::string("/krv_scene_") + kivEncryptRandomHex(5, &store) + ".dat";
    kivContainerSetString(job, KRV_CLOUD_JOB_USER_PROJECT_FOLDER, input.c_str());
    kivContainerSetString(job, KRV_CLOUD_JOB_SCENE_FILE, scene.c_str());
    kivContainerSetString(job, KRV_CLOUD_JOB_USER_OUTPUT_DIR, output.c_str());

    int32_t clientType = krvCloudClientType();
    // Client types 0 and 3 share one bit in FLAGS3 and each has another of its own; type 1 gets a
    // single bit, and the remaining types get none here.
    if (clientType == 0) {
        kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_CLIENT_TYPE_0);
        kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS3, KRV_JOB_FLAG3_CLIENT_TYPE_0_OR_3);
    } else if (clientType == 3) {
        kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS2, KRV_JOB_FLAG2_CLIENT_TYPE_3);
        kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS3, KRV_JOB_FLAG3_CLIENT_TYPE_0_OR_3);
    } else if (clientType == 1) {
        kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_CLIENT_TYPE_1);
    }
    if (s.noArchive) kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS4, KRV_JOB_FLAG4_NO_ARCHIVE);

    if (kivFolderCreate(input.c_str()) && kivFolderCreate(output.c_str()))
        writeTestData(input, scene, s.numFiles, s.maxFileSize, &store);

    KIV_CONTAINER *part = krvCloudKorvaVerJobCreate();
    kivContainerSetString(part, 0x70000, "1"); // processingTime
    kivContainerSetString(part, 0x70001, "1"); // maxProcessingTime
    kivContainerSetString(part, 0x70002, "1"); // sampleSize
    kivContainerSetString(part, 0x70003, "0"); // randomExitCode
    kivContainerBinarySetCon(job, KRV_CLOUD_JOB_TEMPLATE_OPTIONS, part);
    kivContainerDestroy(part, __FILE__, __LINE__);

    kivUtf8String wideInput(input.c_str());
    // The list is made from the input folder only now, after the test data was written; made
    // earlier it would miss those files. Without a list the field is simply not set.
    if (const char16_t *list = krvCloudClientSyncFileCreate(wideInput.wide(), &store))
        kivContainerBinarySetW(job, KRV_CLOUD_JOB_SYNC_UPLOAD_LIST, list);

    kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS3,
                         KRV_JOB_FLAG3_TEST_JOB_0X10 | KRV_JOB_FLAG3_TEST_JOB_0X400000);
    // A preflight list with an unreadable frame or one outside the range is left out, and the job
    // goes on as a normal one without an error. The check uses the final start and end, after the
    // overrides.
    if (!s.preflight.empty() && preflightFits(s.preflight, s.start, s.end)) {
        kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_PREFLIGHT);
        kivContainerSetString(job, KRV_CLOUD_JOB_PREFLIGHT_FRAMES, s.preflight.c_str());
        kivContainerSet(job, KRV_CLOUD_JOB_STEP_FRAME, 1);
    }
    // Built last because it is created from the job record, so a field set after this line would
    // not be seen by it.
    kivContainerSetString(job, KRV_CLOUD_JOB_RENDER_COMMAND, krvCloudRenderCommandCreate(job, &store));

    KRV_CLOUD_STATUS status = krvCloudJobSubmit(host, port, job);
    // The overrides also serve as output: after an accepted job the caller finds the generated
    // queue id and job id there. They are read from the record, so this must come before it is
    // destroyed.
    if (status == KRV_CLOUD_STATUS_OK && overrides) {
        overrides->setString("qid", KIV_CONTAINER_GET_STR(job, KRV_CLOUD_JOB_QID));
        overrides->setString("jobId", KIV_CONTAINER_GET_STR(job, KRV_CLOUD_JOB_JOB_ID));
    }
    // Only this run's two folders are removed; the shared "testjobs" folder stays. After an
    // accepted job both folders are kept.
    if (status != KRV_CLOUD_STATUS_OK) {
        // The output folder may have been filled by the submission itself: both go whole.
        kivFileTreeDelete(input.c_str(), 1, 1, 0);
        kivFileTreeDelete(output.c_str(), 1, 1, 0);
    }
    kivContainerDestroy(job, __FILE__, __LINE__);
    return status;
}
