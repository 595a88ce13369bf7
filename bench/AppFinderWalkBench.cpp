// The finders' deep walk over a large tree beside `find -L ROOT -type d`,
// whole processes taking turns from a warm page cache: folders per second,
// goal at least half of find's. The tree holds folders of 10 to a level
// (100,000 by default) and one Maya installation at its deepest corner (no
// link cycle: find reports one as an error). The scratch folder is removed at
// the end.
//
//   AppFinderWalkBench [--folders=N[,N...]] [--pairs=P]
#include "BenchPairs.h"
#include "KivraneRegistry.h"
#include "api/cloudApiAppFinders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// `folders` folders, ten children to a folder, breadth first; the last one
// holds maya2024/bin/maya.
bool makeTree(const std::string &tree, uint32_t folders) {
    std::vector<std::string> made{tree};
    if (mkdir(tree.c_str(), 0755) != 0) return false;
    for (size_t parent = 0; made.size() < folders; ++parent)
        for (int child = 0; child < 10 && made.size() < folders; ++child) {
            made.push_back(made[parent] + "/d" + std::to_string(child));
            if (mkdir(made.back().c_str(), 0755) != 0) return false;
        }
    const std::string maya = made.back() + "/maya2024";
    if (mkdir(maya.c_str(), 0755) != 0 || mkdir((maya + "/bin").c_str(), 0755) != 0) return false;
    const int fd = open((maya + "/bin/maya").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    if (fd < 0) return false;
    return close(fd) == 0;
}

// Our side: the walk finds the one installation.
int childWalk(const char *tree, const char *config) {
    setenv("XDG_CONFIG_HOME", config, 1);
    if (kivRegistrySetString(KRV_APP_ROOTS_KEY, krvAppInstallRootsValue(KRV_APP_FINDER_MAYA),
                             (std::string(tree) + "\n").c_str()) != 1)
        return 1;
    InstallScanOptions options;
    options.timeBudgetMs = 0;
    return krvCollectInstallCandidates(KRV_APP_FINDER_MAYA, options).size() == 1 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "--walk") == 0) return childWalk(argv[2], argv[3]);

    kivbench::Setup setup;
    setup.counts = {100000};
    setup.pairs = 3;
    if (!kivbench::start(setup, argc, argv, "--folders=", "appfinderbench",
                         "finder deep walk vs find -L -type d; warm page cache (each side runs once untimed "
                         "before the pairs)"))
        return 1;
    int status = 0;
    for (uint32_t folders : setup.counts) {
        const std::string tree = setup.work + "/tree" + std::to_string(folders);
        const std::string config = setup.work + "/config";
        if (!makeTree(tree, folders)) {
            status = 1;
            break;
        }
        char label[64];
        snprintf(label, sizeof label, "walk, %u folders, vs find -L", folders);
        kivbench::printPairs(label, "find -L",
                             kivbench::runPairs({{{setup.self, "--walk", tree, config}}},
                                                {{{"find", "-L", tree, "-type", "d"}}}, setup.pairs, true),
                             folders, "folder", kivbench::SPEED, 0.5);
        kivFileTreeDelete(tree.c_str(), 1, 1, 0);
    }
    printf("%s\n", kivbench::loadText().c_str());
    return status;
}
