// The image-sequence scanner on a render folder of numbered frames (100,000
// by default), whole processes taking turns: the scan (this program started
// again with --scan, which checks the one record it must find) beside
// `find -maxdepth 1 -type f | sort`, which lists and orders the same names.
// Goal: at least half of find's files per second. Warm page cache (each side
// runs once untimed before the pairs); the scratch folder is removed at the end.
//
//   SequenceScannerBench [--frames=N[,N...]] [--pairs=P]
#include "BenchPairs.h"
#include "forms/imageSequenceScanner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// shot.000001.exr and on, empty files.
bool makeFrames(const std::string &folder, uint32_t frames) {
    mkdir(folder.c_str(), 0755);
    for (uint32_t frame = 1; frame <= frames; ++frame) {
        char name[64];
        snprintf(name, sizeof name, "/shot.%06u.exr", frame);
        const int fd = open((folder + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            fprintf(stderr, "cannot write %s%s\n", folder.c_str(), name);
            return false;
        }
        close(fd);
    }
    return true;
}

int childScan(const char *folder, uint32_t frames) {
    ImageSequenceScanner scanner(folder, false);
    const bool ok = scanner.sequenceCount() == 1 && scanner.sequences()[0]->frameCount == frames;
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "--scan") == 0) return childScan(argv[2], uint32_t(atol(argv[3])));

    kivbench::Setup setup;
    setup.counts = {100000};
    setup.pairs = 3;
    if (!kivbench::start(setup, argc, argv, "--frames=", "sequencescannerbench",
                         "image-sequence scan of one folder; warm page cache (each side runs once untimed "
                         "before the pairs)"))
        return 1;
    int status = 0;
    for (uint32_t frames : setup.counts) {
        const std::string folder = setup.work + "/frames" + std::to_string(frames);
        if (!makeFrames(folder, frames)) {
            status = 1;
            break;
        }
        char label[64];
        snprintf(label, sizeof label, "scan, %u frames, vs find | sort", frames);
        const kivbench::Side scan{{{setup.self, "--scan", folder, std::to_string(frames)}}};
        const kivbench::Side find{{{"find", folder, "-maxdepth", "1", "-type", "f"}, {"sort"}}};
        kivbench::printPairs(label, "find | sort", kivbench::runPairs(scan, find, setup.pairs, true), frames,
                             "file", kivbench::SPEED, 0.5);
        kivFileTreeDelete(folder.c_str(), 1, 1, 0);
    }
    printf("%s\n", kivbench::loadText().c_str());
    return status;
}
