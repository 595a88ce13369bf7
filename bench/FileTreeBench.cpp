// Scanning and copying a large project tree, whole processes taking turns:
// the tree builder (this program started again with --scan) beside plain
// `find` and beside `find -printf` of sizes and times, and the full tree copy
// (--copy) beside `cp -a`. Trees of 2,000, 20,000 and 100,000 files (or the
// counts given) show the cost per file; every run starts from a warm page
// cache (each side runs once untimed before the pairs). At the largest count
// the floor of a scan that needs each file's size and times goes beside plain
// `find` too: this program started again with --floor, listing the tree with
// getdents64 and reading each entry's status with statx, without keeping
// anything, on one thread and on four. The scratch folder is removed at the end.
//
//   FileTreeBench [--files=N[,N...]] [--pairs=P]
#include "BenchPairs.h"
#include "KivraneFileList.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// `files` files of 64 bytes in folders of 1000, ten folders to a group.
bool makeTree(const std::string &tree, uint32_t files) {
    mkdir(tree.c_str(), 0755);
    std::string content(64, 'x');
    for (uint32_t i = 0; i < files; ++i) {
        uint32_t folder = i / 1000;
        std::string group = tree + "/group " + std::to_string(folder / 10);
        std::string dir = group + "/folder " + std::to_string(folder);
        if (i % 1000 == 0) {
            mkdir(group.c_str(), 0755);
            mkdir(dir.c_str(), 0755);
        }
        std::string path = dir + "/file " + std::to_string(i) + ".dat";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        bool ok =
            fd >= 0 && write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        if (fd >= 0) close(fd);
        if (!ok) {
            fprintf(stderr, "cannot write %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

// Our side of a pair: exits 0 only when the tree holds the expected files.
int childScan(const char *tree, uint32_t files) {
    int error = 0;
    KIV_FILE_NODE *root = kivFileTreeBuild(tree, 1, &error);
    bool ok = root && root->fileCount == files;
    kivFileTreeFree(root);
    return ok ? 0 : 1;
}

// The floor: every entry's status read below an open folder, dot names left
// out as the scan does, subfolders handed to the shared stack. Counts files.
class StatusFloor {
  public:
    uint32_t run(const char *tree, unsigned threads) {
        int fd = open(tree, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return 0;
        folders_.push_back(fd);
        std::vector<std::thread> helpers;
        for (unsigned i = 1; i < threads; ++i)
            helpers.emplace_back(&StatusFloor::work, this);
        work();
        for (std::thread &helper : helpers)
            helper.join();
        return files_;
    }

  private:
    struct Entry64 {
        uint64_t inode;
        int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[];
    };

    void work() {
        for (;;) {
            int fd = -1;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (!folders_.empty()) {
                    fd = folders_.back();
                    folders_.pop_back();
                    ++busy_;
                } else if (busy_ == 0) {
                    return;
                }
            }
            if (fd < 0) {
                std::this_thread::yield();
                continue;
            }
            list(fd);
            std::lock_guard<std::mutex> guard(lock_);
            --busy_;
        }
    }

    void list(int fd) {
        alignas(8) char buffer[32768];
        uint32_t files = 0;
        for (;;) {
            long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (got <= 0) break;
            for (long at = 0; at < got;) {
                const auto *entry = reinterpret_cast<const Entry64 *>(buffer + at);
                at += entry->length;
                if (entry->name[0] == '.') continue;
                struct statx stx;
                if (statx(fd, entry->name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                          STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
                    continue;
                if (!S_ISDIR(stx.stx_mode)) {
                    ++files;
                    continue;
                }
                int sub = openat(fd, entry->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) continue;
                std::lock_guard<std::mutex> guard(lock_);
                folders_.push_back(sub);
            }
        }
        close(fd);
        files_ += files;
    }

    std::mutex lock_; // guards folders_ and busy_
    std::vector<int> folders_;
    unsigned busy_ = 0; // threads listing a folder
    std::atomic<uint32_t> files_{0};
};

int childFloor(const char *tree, unsigned threads, uint32_t files) {
    return StatusFloor().run(tree, threads) == files ? 0 : 1;
}

int childCopy(const char *tree, const char *copy, uint32_t files) {
    return kivFileTreeCopy(tree, nullptr, copy, 1) == files ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "--scan") == 0)
        return childScan(argv[2], static_cast<uint32_t>(atol(argv[3])));
    if (argc == 5 && strcmp(argv[1], "--floor") == 0)
        return childFloor(argv[2], static_cast<unsigned>(atoi(argv[3])),
                          static_cast<uint32_t>(atol(argv[4])));
    if (argc == 5 && strcmp(argv[1], "--copy") == 0)
        return childCopy(argv[2], argv[3], static_cast<uint32_t>(atol(argv[4])));

    kivbench::Setup setup;
    setup.counts = {2000, 20000, 100000};
    setup.pairs = 5;
    if (!kivbench::start(setup, argc, argv, "--files=", "filetreebench",
                         "folder scan and tree copy; warm page cache (each side runs once untimed before "
                         "the pairs)"))
        return 1;
    int status = 0;
    for (uint32_t files : setup.counts) {
        const std::string tree = setup.work + "/tree" + std::to_string(files);
        if (!makeTree(tree, files)) {
            status = 1;
            break;
        }
        const std::string n = std::to_string(files);
        char label[64];
        const kivbench::Side scan{{{setup.self, "--scan", tree, n}}};
        snprintf(label, sizeof label, "scan, %u files, vs find", files);
        kivbench::printPairs(label, "find", kivbench::runPairs(scan, {{{"find", tree}}}, setup.pairs, true),
                             files, "file", kivbench::SPEED, 0.8);
        snprintf(label, sizeof label, "scan, %u files, vs find -printf", files);
        kivbench::printPairs(
            label, "find -printf",
            kivbench::runPairs(scan, {{{"find", tree, "-printf", "%s %T@\\n"}}}, setup.pairs, true), files,
            "file", kivbench::SPEED, 1.5);
        if (files == setup.counts.back()) {
            for (const char *threads : {"1", "4"}) {
                snprintf(label, sizeof label, "floor, %s thread%s, %u files, vs find", threads,
                         threads[0] == '1' ? "" : "s", files);
                kivbench::printPairs(label, "find",
                                     kivbench::runPairs({{{setup.self, "--floor", tree, threads, n}}},
                                                        {{{"find", tree}}}, setup.pairs, true),
                                     files, "file", kivbench::SPEED, 0);
            }
            // Each copy goes to a fresh folder, removed before every run outside the timing.
            const std::string copy = setup.work + "/copy";
            kivbench::Pairs pairs = kivbench::runPairs(
                {{{setup.self, "--copy", tree, copy, n}}}, {{{"cp", "-a", tree, copy}}}, setup.pairs, false,
                [&](bool) { kivFileTreeDelete(copy.c_str(), 1, 1, 0); });
            kivFileTreeDelete(copy.c_str(), 1, 1, 0);
            snprintf(label, sizeof label, "copy, %u files, vs cp -a", files);
            kivbench::printPairs(label, "cp -a", pairs, files, "file", kivbench::SPEED, 0);
        }
        kivFileTreeDelete(tree.c_str(), 1, 1, 0);
    }
    printf("%s\n", kivbench::loadText().c_str());
    return status;
}
