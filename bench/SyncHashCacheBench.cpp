// The sync client's hash cache on a tree of small files: a first check (every
// file read and a row made), a second check of the unchanged tree (every file
// matched from the session's bulk read), and beside them the rate of row-object
// lookups, the path every file of a check took before the bulk read. The
// database lives under a temporary home folder that is removed at the end.
//
//   SyncHashCacheBench [--files=60000] [--threads=8] [--lookups=2000]
#include "BenchPairs.h"
#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneFileList.h"
#include "KivraneSqlite.h"
#include "KorvalinContainers.h"
#include "cloudApiUtil.h"
#include "transfer/cloudApiSyncHashCache.h"
#include "transfer/cloudApiSyncSession.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string relative(size_t i) {
    char text[64];
    snprintf(text, sizeof text, "shot_%03zu/frame.%05zu.exr", i % 97, i);
    return text;
}

// One check of every file by `threads` workers, as the hash stage runs it; the seconds it took.
double check(const std::string &root, size_t files, uint32_t threads, uint32_t *made, uint32_t *matched) {
    UDM_SYNC_CLIENT client;
    memset(&client, 0, sizeof client);
    client.localRoot = strdup(root.c_str());
    std::atomic<size_t> next{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (uint32_t t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < files;) {
                KIV_CONTAINER *entry = krvContainerUdmSyncFile();
                std::string path = relative(i);
                kivContainerBinarySet(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, path.c_str(),
                                      uint32_t(path.size() + 1));
                kivContainerSet(entry, KRV_UDM_SYNC_FILE_MOD_TIME, 1000);
                kivContainerSetUint64(entry, KRV_UDM_SYNC_FILE_SIZE, 16);
                krvCloudSyncClientHashCheck(&client, entry);
                kivContainerDestroy(entry, __FILE__, __LINE__);
            }
        });
    for (std::thread &worker : workers)
        worker.join();
    krvCloudSyncClientDbFlush();
    double seconds = secondsSince(start);
    *made = client.hashNew;
    *matched = client.hashMatched;
    krvCloudSyncHashSnapshotFree(client.hashSnapshot);
    free(client.localRoot);
    return seconds;
}

} // namespace

int main(int argc, char **argv) {
    const char *filesArg = kivbench::argValue(argc, argv, "--files=");
    const char *threadsArg = kivbench::argValue(argc, argv, "--threads=");
    const char *lookupsArg = kivbench::argValue(argc, argv, "--lookups=");
    const size_t files = filesArg ? strtoull(filesArg, nullptr, 10) : 60000;
    const uint32_t threads = threadsArg ? uint32_t(strtoul(threadsArg, nullptr, 10)) : 8;
    const size_t lookups = lookupsArg ? strtoull(lookupsArg, nullptr, 10) : 2000;

    const std::string home = kivbench::makeScratch("synchashbench");
    if (home.empty()) return 1;
    setenv("HOME", home.c_str(), 1);
    setenv("USERPROFILE", home.c_str(), 1);
    const std::string root = home + "/project";
    for (size_t i = 0; i < files; ++i) {
        std::string path = root + "/" + relative(i);
        std::string folder = path.substr(0, path.rfind('/'));
        kivFolderCreate(folder.c_str());
        FILE *file = fopen(path.c_str(), "wb");
        if (!file) return 1;
        fprintf(file, "%016zu", i);
        fclose(file);
    }
    krvCloudInstallPathSet((home + "/program").c_str());
    krvCloudSyncClientDbOpen(0);
    if (!krvCloudSyncClientTable()) return 1;

    uint32_t made = 0, matched = 0;
    double cold = check(root, files, threads, &made, &matched);
    printf("first check:  %zu files, %u rows made, %.2f s (%.0f files/s)\n", files, made, cold, files / cold);
    double warm = check(root, files, threads, &made, &matched);
    printf("second check: %zu files, %u matched, %.2f s (%.0f files/s)\n", files, matched, warm,
           files / warm);

    // The row-object path: one lookup per key, as a check made them for every file before.
    std::vector<std::string> keys;
    auto collect = [](KIV_SQLITE_ROW *row, void *user) -> int {
        auto *out = static_cast<std::vector<std::string> *>(user);
        if (out->size() >= out->capacity()) return 0;
        out->push_back(kivSqliteRowStr(row, 0));
        return 1;
    };
    keys.reserve(lookups);
    const KIV_CONTAINER_OID keyColumn = KRV_UDM_SYNC_CLIENT_FILE_KEY;
    kivSqliteTableForEach(krvCloudSyncClientTable(), &keyColumn, 1, collect, &keys);
    auto start = std::chrono::steady_clock::now();
    for (const std::string &key : keys)
        kivSqliteObjectRelease(KIV_SQLITE_OBJECT_GET(krvCloudSyncClientTable(), key.c_str()), 0);
    double rowObjects = secondsSince(start);
    printf("row objects:  %zu lookups, %.2f s (%.0f lookups/s; %zu files would take %.0f s)\n", keys.size(),
           rowObjects, keys.size() / rowObjects, files, files / (keys.size() / rowObjects));
    printf("%s\n", kivbench::loadText().c_str());
    kivFileTreeDelete(home.c_str(), 1, 1, 0);
    return 0;
}
