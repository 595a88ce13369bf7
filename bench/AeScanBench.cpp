// The After Effects project scan at scale: an asset list of 100 ranged
// sequences naming N footage frames in all, and an .aepx with one reference
// per frame padded to tens of MB; the whole scan (frames found, rows made,
// sync list written, every reference rewritten, the .aepx replaced) beside
// `find ROOT -printf '%s\n'` over the same tree plus `xmllint --noout` on the
// same file. Goal: the scan within 2x their sum. Programs start from
// argument vectors, never through a shell.
//
// By default the pairs run inside this process, where later scans reuse the
// heap of the first. With --fresh=N every scan runs as a process of its own
// (this program started again with --scan=ROOT), as the peers do: N pairs,
// their ratio given as median and range.
//
//   AeScanBench [--frames=100000] [--pairs=3] [--fresh=N]
#include "BenchPairs.h"

#include <QDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "KivraneFile.h"
#include "forms/aeProjectScan.h"

extern char **environ;

namespace {

constexpr int kSequences = 100;

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the program with its output thrown away; the exit code, -1 when it did not start.
int run(std::vector<std::string> arguments) {
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string framePath(const std::string &root, int sequence, int frame) {
    char text[96];
    snprintf(text, sizeof text, "/proj/shots_%03d/frame.%05d.png", sequence, frame);
    return root + text;
}

AeScanInputs inputsIn(const std::string &root) {
    AeScanInputs inputs;
    inputs.aepxPath = QString::fromStdString(root + "/work/project.aepx");
    inputs.assetFilePath = QString::fromStdString(root + "/assets.txt");
    inputs.projectFolder = QString::fromStdString(root + "/proj");
    inputs.syncListPath = QString::fromStdString(root + "/sync.txt");
    return inputs;
}

} // namespace

int main(int argc, char **argv) {
    // Our side of a fresh-process pair: one scan over the tree made by the parent.
    if (const char *scanRoot = kivbench::argValue(argc, argv, "--scan=")) {
        const AeScanResult result = aeProjectScan(inputsIn(scanRoot), nullptr);
        return result.aepxWritten && result.syncListWritten && result.missing == 0 ? 0 : 1;
    }
    const char *framesArg = kivbench::argValue(argc, argv, "--frames=");
    const char *pairsArg = kivbench::argValue(argc, argv, "--pairs=");
    const char *freshArg = kivbench::argValue(argc, argv, "--fresh=");
    const int frames = framesArg ? atoi(framesArg) : 100000;
    const int pairs = pairsArg ? atoi(pairsArg) : 3;
    const int fresh = freshArg ? atoi(freshArg) : 0;
    const int perSequence = frames / kSequences;
    char pattern[] = "/tmp/aescanbench-XXXXXX";
    const std::string root = mkdtemp(pattern);

    std::string assets, project = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AfterEffectsProject>\n";
    const std::string padding(200, 'x');
    for (int s = 0; s < kSequences; ++s) {
        assets += "seq_[00000-" + std::to_string(perSequence - 1) + "].png," + framePath(root, s, 0) + "\n";
        const std::string first = framePath(root, s, 0);
        QDir().mkpath(QString::fromStdString(first.substr(0, first.rfind('/'))));
        for (int f = 0; f < perSequence; ++f) {
            const std::string path = framePath(root, s, f);
            if (FILE *file = fopen(path.c_str(), "wb")) {
                fputs("0123456789abcdef", file);
                fclose(file);
            }
            project +=
                " <Item><fileReference fullpath=\"" + path + "\"/><bdata>" + padding + "</bdata></Item>\n";
        }
    }
    project += "</AfterEffectsProject>\n";
    const std::string aepx = root + "/work/project.aepx", assetList = root + "/assets.txt";
    QDir().mkpath(QString::fromStdString(root + "/work"));
    kivFileReplace(assetList.c_str(), assets.data(), assets.size(), 0644);
    printf("%d frames, .aepx of %.1f MB\n", frames, double(project.size()) / 1e6);

    if (fresh > 0) {
        const kivbench::Side ours({{kivbench::selfPath(), "--scan=" + root}});
        const kivbench::Side find({{"find", root + "/proj", "-printf", "%s\\n"}});
        const kivbench::Side lint({{"xmllint", "--noout", aepx}});
        kivbench::Pairs times;
        printf("%s\n", kivbench::loadText().c_str());
        for (int pair = 0; pair < fresh && times.ok; ++pair) {
            double o = -1, p = 0;
            // Ours first in even pairs.
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == (pair % 2 == 0)) {
                    kivFileReplace(aepx.c_str(), project.data(), project.size(), 0644);
                    kivFileReplace(assetList.c_str(), assets.data(), assets.size(), 0644);
                    o = kivbench::run(ours);
                } else {
                    const double f = kivbench::run(find), l = kivbench::run(lint);
                    p = f < 0 || l < 0 ? -1 : f + l;
                }
            }
            times.ok = o > 0 && p > 0;
            times.ours.push_back(o);
            times.peer.push_back(p);
            printf("fresh pair %d: scan %.3f s | find + xmllint %.3f s | ratio %.2f\n", pair + 1, o, p,
                   o / p);
            fflush(stdout);
        }
        kivbench::printPairs("scan, one process each", "find + xmllint", times, frames, "frame",
                             kivbench::TIME, 2.0);
        run({"rm", "-rf", root});
        return times.ok ? 0 : 1;
    }

    for (int pair = 0; pair < pairs; ++pair) {
        kivFileReplace(aepx.c_str(), project.data(), project.size(), 0644);
        const AeScanInputs inputs = inputsIn(root);
        auto start = std::chrono::steady_clock::now();
        const AeScanResult result = aeProjectScan(inputs, nullptr);
        const double ours = seconds(start);

        start = std::chrono::steady_clock::now();
        const int found = run({"find", root + "/proj", "-printf", "%s\\n"});
        const int lint = run({"xmllint", "--noout", aepx});
        const double theirs = seconds(start);
        printf("scan %.3f s (%u files, %u missing, written %d) | find + xmllint %.3f s (exit %d, %d) | ratio "
               "%.2f "
               "(goal <= 2)\n",
               ours, result.files, result.missing, int(result.aepxWritten), theirs, found, lint,
               ours / theirs);
    }
    run({"rm", "-rf", root});
    return 0;
}
