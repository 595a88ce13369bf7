// Installing a plug-in package beside tar: the Blender installer (check the
// archive whole, unpack, brand, repack, unpack beside the target and swap it
// in, record) against `tar -xzf` followed by `tar -czf` of the same archive.
// Whole processes taking turns; speed in package megabytes per second, goal
// at least 0.8 of tar's. The package holds files of 1 MiB (a third of each
// random, the rest text, so gzip works as on real scripts and assets); our
// side's peak memory is printed.
//
//   PluginInstallBench [--megabytes=N[,N...]] [--pairs=P]
#include "BenchPairs.h"
#include "KivraneChilkat.h"
#include "KivraneContainer.h"
#include "KorvalinContainers.h"
#include "session/appSession.h"
#include "settings/pluginInstallers.h"
#include "settings/pluginManagerFile.h"

#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

bool writeBytes(const std::string &path, const std::string &bytes) {
    FILE *file = fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && written;
}

// "<work>/package.tar.gz" of a Blender add-on with `megabytes` files of 1 MiB.
bool makePackage(const std::string &work, uint32_t megabytes, std::string *package) {
    const std::string folder = work + "/add-on";
    if (mkdir(folder.c_str(), 0755) != 0 || mkdir((folder + "/assets").c_str(), 0755) != 0) return false;
    if (!writeBytes(folder + "/__init__.py", "name = \"Korvalin Blender Add-on\"\n") ||
        !writeBytes(folder + "/vantorel.py", "KEY = r\"Software\\Korvalin Software\\Vantorel\"\n"))
        return false;
    std::mt19937 random(7);
    std::string bytes(1u << 20, '\0');
    for (uint32_t i = 0; i < megabytes; ++i) {
        for (size_t at = 0; at < bytes.size(); ++at)
            bytes[at] = at % 3 == 0 ? char(random()) : char('a' + (at / 7 + i) % 26);
        if (!writeBytes(folder + "/assets/part" + std::to_string(i) + ".bin", bytes)) return false;
    }
    // The add-on's files at the archive's top, as the farm sends them.
    *package = work + "/package.tar.gz";
    return kivbench::run({{{"tar", "-czf", *package, "-C", folder, "."}}}) >= 0;
}

// Our side: one install into "<work>/ours/app"; the peak memory into `rssFile`.
int childInstall(const char *package, const char *work, const char *rssFile) {
    const std::string root = std::string(work) + "/ours";
    kivFileTreeDelete(root.c_str(), 1, 1, 0);
    for (const char *folder : {"", "/tmp", "/app", "/settings"})
        if (mkdir((root + folder).c_str(), 0755) != 0) return 1;
    tempFolder = QString::fromStdString(root + "/tmp");
    settingsFolder = QString::fromStdString(root + "/settings");
    // The package stays the benchmark's: the installer gets a copy by link.
    const std::string copy = root + "/tmp/Blender_1.0.tar.gz";
    if (link(package, copy.c_str()) != 0) return 1;
    KIV_CONTAINER *record = krvContainerCloudCuiLocalPlugin();
    kivContainerSet(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_TEMPLATE, 2);
    kivContainerSetString(record, KRV_CLOUD_CUI_LOCAL_PLUGIN_PATH, (root + "/app").c_str());
    QStringList lines;
    const bool installed = installPluginPackage({record, QStringLiteral("North Star"), QStringLiteral("1.0"),
                                                 QString::fromStdString(copy), QString()},
                                                lines);
    kivContainerDestroy(record, __FILE__, __LINE__);
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    if (FILE *file = fopen(rssFile, "w")) {
        fprintf(file, "%ld\n", usage.ru_maxrss);
        fclose(file);
    }
    return installed ? 0 : 1;
}

// The peer: tar -xzf into a fresh folder, then tar -czf of what came out.
int childTar(const char *package, const char *work) {
    const std::string root = std::string(work) + "/tar";
    kivFileTreeDelete(root.c_str(), 1, 1, 0);
    if (mkdir(root.c_str(), 0755) != 0) return 1;
    const bool ok =
        kivbench::run({{{"tar", "-xzf", package, "-C", root}}}) >= 0 &&
        kivbench::run({{{"tar", "-czf", std::string(work) + "/repacked.tar.gz", "-C", root, "."}}}) >= 0;
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 5 && strcmp(argv[1], "--install") == 0) return childInstall(argv[2], argv[3], argv[4]);
    if (argc == 4 && strcmp(argv[1], "--tar") == 0) return childTar(argv[2], argv[3]);

    kivbench::Setup setup;
    setup.counts = {100};
    setup.pairs = 3;
    if (!kivbench::start(
            setup, argc, argv, "--megabytes=", "plugininstallbench",
            "Blender plug-in install (check, unpack, brand, repack, place) vs tar -xzf + tar -czf; "
            "warm page cache"))
        return 1;
    int status = 0;
    for (uint32_t megabytes : setup.counts) {
        const std::string work = setup.work + "/mb" + std::to_string(megabytes);
        std::string package;
        if (mkdir(work.c_str(), 0755) != 0 || !makePackage(work, megabytes, &package)) {
            status = 1;
            break;
        }
        const std::string rss = work + "/rss.txt";
        char label[64];
        snprintf(label, sizeof label, "install, %u MiB package, vs tar", megabytes);
        kivbench::printPairs(label, "tar -xzf + -czf",
                             kivbench::runPairs({{{setup.self, "--install", package, work, rss}}},
                                                {{{setup.self, "--tar", package, work}}}, setup.pairs, true),
                             megabytes, "MiB", kivbench::SPEED, 0.8);
        FILE *file = fopen(rss.c_str(), "r");
        long peak = 0;
        if (file && fscanf(file, "%ld", &peak) == 1)
            printf("our side's peak memory: %.1f MiB\n", peak / 1024.0);
        if (file) fclose(file);
        kivFileTreeDelete(work.c_str(), 1, 1, 0);
    }
    printf("%s\n", kivbench::loadText().c_str());
    return status;
}
