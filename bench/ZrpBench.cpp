// zrp --zip beside `tar cf - | gzip -6` on the same project tree, whole
// processes taking turns: our side is the zrp tool writing its archive, the
// peer tar and gzip joined by a pipe writing to a file (argument vectors, no
// shell). The tree is render-project-like: scene text, already compressed
// textures and many small files. Each side runs once untimed first so both
// read a warm page cache; zrp syncs its archive before renaming it into
// place, gzip does not. The scratch folder is removed at the end.
//
//   ZrpBench [--size_mib=N[,N...]] [--pairs=P]   (sizes default to 50,200)
#include "BenchPairs.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

uint64_t sizeOf(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

bool writeBytes(const std::string &path, const std::string &bytes) {
    FILE *file = fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

// A project of about `bytes`: per round one scene text file (256 KiB), one
// texture of random bytes (1 MiB) and 32 small text files (4 KiB) in a folder of their own.
bool makeTree(const std::string &root, uint64_t bytes) {
    if (mkdir(root.c_str(), 0755) != 0) return false;
    std::mt19937_64 generator(7);
    const char *words[] = {"mesh",  "light", "camera", "frame",  "texture", "shader", "node",   "transform",
                           "0.000", "1.000", "-0.5",   "render", "layer",   "output", "sample", "bounce"};
    auto text = [&](size_t size) {
        std::string out;
        while (out.size() < size) {
            for (int i = 0; i < 12; ++i)
                out += std::string(words[generator() % 16]) + ' ';
            out += std::to_string(generator() % 100000) + '\n';
        }
        out.resize(size);
        return out;
    };
    uint64_t written = 0;
    for (int round = 0; written < bytes; ++round) {
        std::string folder = root + "/shot" + std::to_string(round);
        if (mkdir(folder.c_str(), 0755) != 0) return false;
        std::string noise(1 << 20, '\0');
        for (size_t i = 0; i + 8 <= noise.size(); i += 8) {
            uint64_t value = generator();
            memcpy(&noise[i], &value, 8);
        }
        if (!writeBytes(folder + "/scene.ma", text(256 << 10)) || !writeBytes(folder + "/albedo.png", noise))
            return false;
        for (int i = 0; i < 32; ++i)
            if (!writeBytes(folder + "/cache" + std::to_string(i) + ".txt", text(4 << 10))) return false;
        written += (256 << 10) + (1 << 20) + 32 * (4 << 10);
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    kivbench::Setup setup;
    setup.counts = {50, 200};
    if (!kivbench::start(setup, argc, argv, "--size_mib=", "zrpbench",
                         "zrp --zip beside tar | gzip -6 on a mixed project tree; input in a warm page cache "
                         "(each side runs once untimed before the pairs)"))
        return 1;
    int status = 0;
    for (uint32_t mib : setup.counts) {
        const std::string tree = setup.work + "/project", ours = setup.work + "/ours.tar.gz",
                          peer = setup.work + "/peer.tar.gz";
        kivFileTreeDelete(tree.c_str(), 1, 1, 0);
        if (!makeTree(tree, static_cast<uint64_t>(mib) << 20)) {
            status = 1;
            break;
        }
        const kivbench::Side zrp{{{ZRP_PROGRAM, "--zip", tree, "--outputFile", ours}}};
        const kivbench::Side tarGzip{
            {{"tar", "cf", "-", "-C", setup.work, "project"}, {"gzip", "-6"}}, "", peer};
        char label[64];
        snprintf(label, sizeof label, "zrp --zip, mixed tree, %u MiB", mib);
        kivbench::printPairs(label, "tar|gzip -6", kivbench::runPairs(zrp, tarGzip, setup.pairs, true),
                             static_cast<double>(mib), "MiB", kivbench::SPEED, 0.9);
        printf("%-40s archive %llu bytes, tar|gzip -6 %llu bytes\n", "",
               static_cast<unsigned long long>(sizeOf(ours)), static_cast<unsigned long long>(sizeOf(peer)));
        unlink(ours.c_str());
        unlink(peer.c_str());
    }
    printf("%s\n", kivbench::loadText().c_str());
    return status;
}
