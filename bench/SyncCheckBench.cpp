// The sync-list check beside `stat` of the same files through `xargs -P4`,
// whole processes taking turns: our side is this program started again with
// --check and four workers; xargs reads the list on its standard input and
// gives each of its four `stat` processes one batch (-n files/4). Lists of
// 2,000, 20,000 and 100,000 files (or the counts given) show the cost per
// file; every run starts from a warm page cache (each side runs once untimed
// before the pairs). The scratch folder is removed at the end.
//
//   SyncCheckBench [--files=N[,N...]] [--pairs=P]
#include "BenchPairs.h"
#include "KivraneFileList.h"
#include "KivraneSyncCheck.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const unsigned kWorkers = 4;

// `files` files in folders of 1000 and the list naming each once.
bool makeFiles(const std::string &root, const std::string &list, uint32_t files) {
    FILE *out = fopen(list.c_str(), "w");
    if (!out) return false;
    bool ok = true;
    for (uint32_t i = 0; i < files && ok; ++i) {
        const std::string folder = root + "/d" + std::to_string(i / 1000);
        if (i % 1000 == 0) mkdir(folder.c_str(), 0755);
        const std::string path = folder + "/f" + std::to_string(i) + ".exr";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ok = fd >= 0 && write(fd, "frame", 5) == 5;
        if (fd >= 0) close(fd);
        ok = ok && fprintf(out, "%s\n", path.c_str()) > 0;
    }
    return fclose(out) == 0 && ok;
}

// Our side of a pair: exits 0 only when every listed file was found good.
int childCheck(const char *list, uint32_t files) {
    kivSyncFileCheck check(list, kWorkers);
    return check.statusCount(kivSyncFileCheck::Ok) == files ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "--check") == 0)
        return childCheck(argv[2], static_cast<uint32_t>(atol(argv[3])));

    kivbench::Setup setup;
    setup.counts = {2000, 20000, 100000};
    setup.pairs = 5;
    if (!kivbench::start(setup, argc, argv, "--files=", "syncbench",
                         "sync-list check; warm page cache (each side runs once untimed before the pairs)"))
        return 1;
    int status = 0;
    for (uint32_t files : setup.counts) {
        const std::string root = setup.work + "/files" + std::to_string(files);
        const std::string list = root + ".lst";
        mkdir(root.c_str(), 0755);
        if (!makeFiles(root, list, files)) {
            status = 1;
            break;
        }
        const std::string batch = std::to_string((files + kWorkers - 1) / kWorkers);
        const kivbench::Side ours{{{setup.self, "--check", list, std::to_string(files)}}};
        const kivbench::Side peer{
            {{"xargs", "-d", "\n", "-P", std::to_string(kWorkers), "-n", batch, "stat", "--format=%s"}},
            list};
        char label[64];
        snprintf(label, sizeof label, "sync check, %u files", files);
        kivbench::printPairs(label, "xargs -P4 stat", kivbench::runPairs(ours, peer, setup.pairs, true),
                             files, "file", kivbench::TIME, 1.0);
        kivFileTreeDelete(root.c_str(), 1, 1, 0);
        unlink(list.c_str());
    }
    printf("%s\n", kivbench::loadText().c_str());
    return status;
}
