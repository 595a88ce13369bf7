// kivFilePack beside gzip on the same file, whole processes taking turns: our
// side is this program started again with --pack, the peer `gzip -c` writing
// to a file. Mixed data (text lines with runs of already compressed bytes, as
// render projects hold) goes beside `gzip -6`, incompressible data beside
// `gzip -1`; the packed size of incompressible data is set beside the least
// the packed format allows (each 50 MiB block one zlib stream of stored
// blocks). Every run reads its input from a warm page cache (each side runs
// once untimed before the pairs); the packer syncs its output to disk before
// renaming it into place, gzip does not. The scratch folder is removed at the end.
//
//   PackBench [--size_mib=N[,N...]] [--pairs=P]   (sizes default to 50,200)
#include "BenchPairs.h"
#include "KivraneFileList.h"
#include "KivranePackedFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

uint64_t sizeOf(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Render-project-like content: text lines (scene descriptions, frame lists)
// alternating with incompressible binary runs (already compressed textures);
// or random bytes only.
bool makeFile(const std::string &path, uint64_t bytes, bool mixed) {
    FILE *file = fopen(path.c_str(), "wb");
    if (!file) return false;
    std::mt19937_64 generator(5);
    const char *words[] = {"mesh",  "light", "camera", "frame",  "texture", "shader", "node",   "transform",
                           "0.000", "1.000", "-0.5",   "render", "layer",   "output", "sample", "bounce"};
    std::string piece;
    for (uint64_t written = 0; written < bytes;) {
        piece.clear();
        while (piece.size() < (1u << 20)) {
            if (!mixed) {
                for (int i = 0; i < 64; ++i) {
                    uint64_t value = generator();
                    piece.append(reinterpret_cast<const char *>(&value), sizeof value);
                }
            } else if (generator() % 4 == 0) {
                for (int i = 0; i < 512; ++i)
                    piece += static_cast<char>(generator());
            } else {
                for (int i = 0; i < 12; ++i)
                    piece += std::string(words[generator() % 16]) + ' ';
                piece += std::to_string(generator() % 100000) + '\n';
            }
        }
        size_t size = static_cast<size_t>(std::min<uint64_t>(piece.size(), bytes - written));
        if (fwrite(piece.data(), 1, size, file) != size) {
            fclose(file);
            return false;
        }
        written += size;
    }
    return fclose(file) == 0;
}

// The packed size when every block is stored: the version word, and per
// block the chunk header and a zlib stream of stored blocks of 65,535 bytes.
uint64_t storedPackSize(uint64_t bytes) {
    uint64_t total = 4;
    for (uint64_t at = 0; at < bytes; at += KIV_PACK_BLOCK) {
        uint64_t block = std::min<uint64_t>(KIV_PACK_BLOCK, bytes - at);
        total += 8 + 2 + 5 * ((block + 65534) / 65535) + block + 4;
    }
    return total;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "--pack") == 0) return kivFilePack(argv[2], argv[3]) ? 0 : 1;

    kivbench::Setup setup;
    setup.counts = {50, 200};
    if (!kivbench::start(setup, argc, argv, "--size_mib=", "packbench",
                         "file pack beside gzip; input in a warm page cache (each side runs once untimed "
                         "before the pairs)"))
        return 1;
    int status = 0;
    for (bool mixed : {true, false}) {
        for (uint32_t mib : setup.counts) {
            const uint64_t bytes = static_cast<uint64_t>(mib) << 20;
            const std::string input = setup.work + "/input.bin", packed = setup.work + "/input.pack",
                              gz = setup.work + "/input.gz";
            if (!makeFile(input, bytes, mixed)) {
                status = 1;
                break;
            }
            const char *level = mixed ? "-6" : "-1";
            const kivbench::Side ours{{{setup.self, "--pack", input, packed}}};
            const kivbench::Side peer{{{"gzip", level, "-c", input}}, "", gz};
            char label[64], peerName[16];
            snprintf(label, sizeof label, "pack, %s, %u MiB", mixed ? "mixed" : "incompressible", mib);
            snprintf(peerName, sizeof peerName, "gzip %s", level);
            kivbench::printPairs(label, peerName, kivbench::runPairs(ours, peer, setup.pairs, true),
                                 static_cast<double>(mib), "MiB", kivbench::SPEED, 0.9);
            printf("%-40s packed %llu bytes (%.4f of input), gzip %s %llu bytes", "",
                   static_cast<unsigned long long>(sizeOf(packed)),
                   static_cast<double>(sizeOf(packed)) / static_cast<double>(bytes), level,
                   static_cast<unsigned long long>(sizeOf(gz)));
            if (!mixed)
                printf(", least the format allows %llu: %s",
                       static_cast<unsigned long long>(storedPackSize(bytes)),
                       sizeOf(packed) <= storedPackSize(bytes) ? "not larger" : "LARGER");
            printf("\n");
            unlink(input.c_str());
            unlink(packed.c_str());
            unlink(gz.c_str());
        }
    }
    printf("%s\n", kivbench::loadText().c_str());
    return status;
}
