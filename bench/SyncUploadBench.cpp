// The sync upload on a project of small files, each case a pair of whole
// processes taking turns:
//   1. the no-change run (the farm test server on loopback TLS already holds
//      every file, the hash cache is warm) beside `rsync -an` quick-checking
//      the same tree against an identical copy; goal: at most 0.8 of rsync's
//      time from 20,000 files up, 1.5 below (where the farm's TLS and INIT
//      cost what a local rsync does not pay), peak memory at most 4x rsync's;
//   2. first-run hashing by the sync-list path (one worker per hardware
//      thread, cold hash cache) beside `find -print0 | xargs -0 -P<cpus>
//      -n <files/cpus> sha1sum`; goal: speed at least 0.9; the walk path's
//      three hash threads are timed beside it;
//   3. pack files of the project's files beside `gzip -6` of the same files
//      on as many workers as our side has cores (goal: speed at least 1.0)
//      and beside one `gzip -6` of their bytes joined (goal: at least 0.9).
// Each row gives both sides' CPU time and peak memory; pin the whole run
// with `taskset` to give both sides the same cores.
// Our side is this program started again with --side=...; the farm is the
// farm test server program, a process of its own on the same cores. Programs
// start from argument vectors, never through a shell.
//
//   SyncUploadBench [--files=60000] [--pairs=3] [--cases=123]
#include "BenchPairs.h"

#include "cloudApiPorts.h"
#include "cloudApiTransfer.h"
#include "cloudApiUtil.h"
#include "transfer/cloudApiSyncHashCache.h"
#include "transfer/cloudApiSyncPack.h"
#include "transfer/cloudApiSyncSession.h"
#include "transfer/cloudApiSyncUpload.h"
#include "transfer/cloudApiUdmClient.h"

#include "TestSupport.h"

#include "KivraneBase64.h"
#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneFileList.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneSync.h"
#include "KivraneTlsPolicy.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *const kServerRoot = "/farm/bench";

std::string relative(size_t i) {
    char text[64];
    snprintf(text, sizeof text, "shot_%03zu/frame.%05zu.exr", i % 97, i);
    return text;
}

size_t contentSize(size_t i) {
    return 200 + (i * 37) % 3000;
}

// Small files of mixed content: a run of text and a counter, some noise.
std::string contents(size_t i) {
    std::string bytes(contentSize(i), char('a' + i % 26));
    uint32_t x = uint32_t(i) * 2654435761u + 1;
    for (size_t k = 0; k < bytes.size(); k += 3) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        bytes[k] = char(x);
    }
    return bytes;
}

// Writes `value` in decimal, at least `width` digits with leading zeros, as printf's %0*zu.
char16_t *putNumber(char16_t *at, size_t value, int width) {
    char16_t digits[24];
    int count = 0;
    do {
        digits[count++] = char16_t(u'0' + value % 10);
        value /= 10;
    } while (value);
    for (; width > count; --width)
        *at++ = u'0';
    while (count)
        *at++ = digits[--count];
    return at;
}

char16_t *putAscii(char16_t *at, const char *text) {
    while (*text)
        *at++ = char16_t(static_cast<unsigned char>(*text++));
    return at;
}

// The sync list as the session holds it (UTF-16, terminated), written
// straight into its buffer: the program holds no other copy of it while it
// scans. Each line is relative()'s path under the root and its shot folder,
// its digits put by hand: this setup is timed with the scan.
char16_t *listText(const std::string &root, size_t files) {
    // A line is the root and at most 64 more characters (see relative()).
    const size_t bytes = (files * (root.size() + 64) + 1) * sizeof(char16_t);
    auto *text = static_cast<char16_t *>(KIV_MALLOC(bytes));
    kivMemoryLargePages(text, bytes); // as the session's decoding of its list does
    char16_t *at = text;
    for (size_t i = 0; i < files; ++i) {
        at = putAscii(at, root.c_str());
        at = putNumber(putAscii(at, "/shot_"), i % 97, 3);
        at = putNumber(putAscii(at, "/frame."), i, 5);
        at = putNumber(putAscii(at, ".exr,shot_"), i % 97, 3);
        *at++ = u'\n';
    }
    *at = 0;
    return text;
}

// A session as the list scan and the packing see it, without a farm.
UDM_SYNC_CLIENT *localSession(const std::string &root) {
    auto *client = static_cast<UDM_SYNC_CLIENT *>(KIV_MALLOC(sizeof(UDM_SYNC_CLIENT)));
    memset(client, 0, sizeof *client);
    client->localRoot = KIV_STRDUP(root.c_str());
    for (KIV_LIST **list : {&client->hashQueue, &client->checkQueue, &client->transferQueue,
                            &client->removalQueue, &client->renameQueue})
        *list = kivContainerListCreate(__FILE__, __LINE__);
    pthread_mutex_init(&client->clientMutex, nullptr);
    return client;
}

int runOurSide(const char *side, int argc, char **argv) {
    using kivbench::argValue;
    const std::string root = argValue(argc, argv, "--root="), work = argValue(argc, argv, "--work=");
    const size_t files = strtoull(argValue(argc, argv, "--files="), nullptr, 10);
    krvCloudInstallPathSet((work + "/program").c_str());
    krvCloudUdmSetWorkFolder(work.c_str());
    if (strcmp(side, "nochange") == 0) {
        kivTlsSetCaFile(argValue(argc, argv, "--ca="));
        const uint16_t port = uint16_t(atoi(argValue(argc, argv, "--port=")));
        krvCloudTransferInit();
        krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, port);
        KIV_CONTAINER *transfer = krvContainerUdmTransfer();
        kivContainerSetString(transfer, KRV_UDM_TRANSFER_HOST, "127.0.0.1");
        kivContainerSet(transfer, KRV_UDM_TRANSFER_PORT, port);
        kivContainerSetString(transfer, KRV_UDM_TRANSFER_ID, "UDMID:BENCH");
        kivContainerSetString(transfer, KRV_UDM_TRANSFER_CID, "CID-BENCH");
        kivContainerSetString(transfer, KRV_UDM_TRANSFER_SOURCE, root.c_str());
        kivContainerSetString(transfer, KRV_UDM_TRANSFER_TARGET, kServerRoot);
        kivContainerSet(transfer, KRV_UDM_TRANSFER_PROTOCOL, 8);
        krvCloudUdmSyncUploadTransfer(transfer);
        const uint32_t state = KIV_CONTAINER_GET_UINT(transfer, KRV_UDM_TRANSFER_STATE);
        // The farm holds every file: a run it asked for bytes is no no-change run.
        const uint64_t asked = KIV_CONTAINER_GET_UINT64(transfer, KRV_UDM_TRANSFER_TOTAL_BYTES);
        kivContainerFree(transfer, __FILE__, __LINE__);
        if (asked) fprintf(stderr, "the no-change run sent files (%llu bytes)\n", (unsigned long long)asked);
        return state == KRV_UDM_STATE_COMPLETE && asked == 0 ? 0 : 1;
    }
    krvCloudSyncClientDbOpen(0);
    UDM_SYNC_CLIENT *client = localSession(root);
    int rc = 1;
    if (strcmp(side, "listhash") == 0) {
        client->syncListText = listText(root, files);
        rc = krvCloudSyncListScan(client) == files && client->hashNew == files ? 0 : 1;
    } else if (strcmp(side, "walkhash") == 0) {
        // The check stage's part: the walk holds back while two check rounds of hashed
        // entries wait, so they are taken as they come.
        std::atomic<bool> hashed{false};
        size_t taken = 0;
        std::thread drain([&] {
            for (;;) {
                const uint64_t seen = krvCloudSyncClientWakeCount(client);
                const bool last = hashed.load();
                while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(client->checkQueue))) {
                    taken += 1;
                    kivContainerFree(entry, __FILE__, __LINE__);
                }
                krvCloudSyncClientWake(client);
                if (last) break;
                krvCloudSyncClientWaitWork(client, seen, 10);
            }
        });
        krvCloudSyncScanThread(client);
        hashed = true;
        krvCloudSyncClientWake(client);
        drain.join();
        rc = taken == files ? 0 : 1;
    } else if (strcmp(side, "pack") == 0) {
        client->packingSize = 8;
        client->packingCompression = 1;
        client->threadPercentage = 100;
        KIV_LIST *input = kivContainerListCreate(__FILE__, __LINE__);
        for (size_t i = 0; i < files; ++i) {
            KIV_CONTAINER *entry = krvContainerUdmSyncFile();
            const std::string path = root + "/" + relative(i), rel = relative(i);
            kivContainerSetString(entry, KRV_UDM_SYNC_FILE_PARENT_KEY, path.c_str());
            kivContainerBinarySet(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, rel.c_str(),
                                  uint32_t(rel.size() + 1));
            kivContainerSetUint64(entry, KRV_UDM_SYNC_FILE_SIZE, contentSize(i));
            kivContainerSet(entry, KRV_UDM_SYNC_FILE_FLAGS, KRV_SYNC_FILE_ABSOLUTE);
            kivListAppend(input, entry);
        }
        krvCloudSyncPackRun(client, input, work.c_str());
        rc = client->packedFiles == files ? 0 : 1;
        while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(client->transferQueue))) {
            unlink(KIV_CONTAINER_GET_STR(entry, KRV_UDM_SYNC_FILE_PARENT_KEY));
            kivContainerFree(entry, __FILE__, __LINE__);
        }
        kivContainerListDestroy(input, __FILE__, __LINE__);
    }
    krvCloudSyncClientFree(client);
    return rc;
}

} // namespace

int main(int argc, char **argv) {
    signal(SIGPIPE, SIG_IGN);
    using namespace kivbench;
    if (const char *side = argValue(argc, argv, "--side=")) return runOurSide(side, argc, argv);
    Setup setup;
    setup.counts = {60000};
    if (!start(setup, argc, argv, "--files=", "syncuploadbench",
               "Sync upload: no-change run vs rsync -an, list hashing vs xargs sha1sum, packing vs gzip -6"))
        return 1;
    if (!kivtest::makeTestRunRoot()) return 1;
    const size_t files = setup.counts[0];
    const std::string root = setup.work + "/project", copy = setup.work + "/copy",
                      work = setup.work + "/work", all = setup.work + "/all.bin", gz = setup.work + "/all.gz",
                      cache = work + "/cache";
    kivFolderCreate(work.c_str());
    {
        FILE *joined = fopen(all.c_str(), "wb");
        for (size_t i = 0; i < files && joined; ++i) {
            const std::string path = root + "/" + relative(i), bytes = contents(i);
            kivFolderCreate(path.substr(0, path.rfind('/')).c_str());
            FILE *out = fopen(path.c_str(), "wb");
            if (!out || fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || fclose(out) != 0)
                return 1;
            fwrite(bytes.data(), 1, bytes.size(), joined);
        }
        if (!joined || fclose(joined) != 0) return 1;
    }
    if (run(Side({{"cp", "-a", root, copy}})) < 0) return 1;
    const std::string sizes = "--files=" + std::to_string(files);
    const std::string home = getenv("HOME");
    const std::string db = home + "/appdata/Roaming/Tessmark/Vantorel/settings/sqldb/korvalin_sync_client.db";

    const char *casesArg = argValue(argc, argv, "--cases=");
    const std::string cases = casesArg ? casesArg : "123";

    // 1. The no-change run: the farm holds every file; the warm-up run fills the hash cache.
    if (cases.find('1') != std::string::npos) {
        // The farm test server runs as a process of its own, on the same
        // cores and with its default heap settings, so that our side's
        // figures are the client's alone.
        const std::string caFile = work + "/farm-ca.pem";
        Background farm({KIV_FARMTESTSERVER, "--port", "0", "--ca-file", caFile, "--quiet", "--synced",
                         std::string(kServerRoot) + "=" + root},
                        "sample farm on 127.0.0.1:");
        const std::string &ready = farm.readyLine();
        if (ready.empty()) return 1;
        const std::string port = std::to_string(atoi(ready.c_str() + ready.find("127.0.0.1:") + 10));
        const Side ours({{setup.self, "--side=nochange", "--root=" + root, "--work=" + work, sizes,
                          "--port=" + port, "--ca=" + caFile}});
        const Side rsync({{"rsync", "-an", root + "/", copy + "/"}});
        Pairs pairs = runPairs(ours, rsync, setup.pairs, true);
        printPairs("no-change run", "rsync -an", pairs, double(files), "file", TIME,
                   files < 20000 ? 1.5 : 0.8);
        printPeakRatio(pairs, 4.0);
        farm.stop();
        printf("%-40s farm test server: cpu %.2f s over all runs, peak %.1f MiB\n", "", farm.used.cpuSeconds,
               farm.used.peakMiB);
    }

    // 2. First-run hashing with a cold cache: the cache is removed before each of our runs.
    if (cases.find('2') != std::string::npos) {
        const unsigned cpus = coresAllowed();
        const Side ours({{setup.self, "--side=listhash", "--root=" + root, "--work=" + work, sizes}});
        const Side walk({{setup.self, "--side=walkhash", "--root=" + root, "--work=" + work, sizes}});
        const Side xargs({{"find", root, "-type", "f", "-print0"},
                          {"xargs", "-0", "-P" + std::to_string(cpus), "-n",
                           std::to_string(std::max<size_t>(1, files / cpus)), "sha1sum"}});
        auto cold = [&](bool) { removeDatabase(db); };
        Pairs pairs = runPairs(ours, xargs, setup.pairs, true, cold);
        printPairs("list hashing, cold cache", "xargs sha1sum", pairs, double(files), "file", SPEED, 0.9);
        Pairs walked = runPairs(walk, xargs, setup.pairs, true, cold);
        printPairs("walk, 3 hash threads, cold cache", "xargs sha1sum", walked, double(files), "file", SPEED,
                   0);
    }

    // 3. Packing beside gzip -6 of the same files, file by file on as many
    // workers as our side has cores, and beside one gzip -6 of their bytes joined.
    if (cases.find('3') != std::string::npos) {
        const unsigned cpus = coresAllowed();
        const Side ours({{setup.self, "--side=pack", "--root=" + root, "--work=" + work, sizes}});
        const Side gzip({{"gzip", "-6", "-c"}}, all, gz);
        const Side xargs({{"find", root, "-type", "f", "-print0"},
                          {"xargs", "-0", "-P" + std::to_string(cpus), "-n",
                           std::to_string(std::max<size_t>(1, files / cpus)), "gzip", "-6", "-c"}},
                         std::string(), gz);
        Pairs pairs = runPairs(ours, xargs, setup.pairs, true);
        printPairs("pack files, same cores", "xargs gzip -6", pairs, double(files), "file", SPEED, 1.0);
        Pairs joined = runPairs(ours, gzip, setup.pairs, true);
        printPairs("pack files, one stream", "gzip -6", joined, double(files), "file", SPEED, 0.9);
    }
    printf("%s\n", loadText().c_str());
    kivtest::removeTestRunRoot();
    return 0;
}
