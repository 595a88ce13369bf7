// farmtestserver: the sample farm as a program, for trying the client by
// hand. It serves on 127.0.0.1 only (port 17393 unless --port says
// otherwise), writes the CA certificate that signed its server certificate to
// a fresh file for VANTOREL_CA_FILE (--ca-file, "farmtestserver-ca.pem" in the
// current folder by default) and prints one line per request. Ctrl-C ends it.
// The farm is also the file server and project store: it takes the projects
// the client uploads and renders the jobs it accepts, offering their frames
// for download. The options make it answer as a farm in other states does:
//
//   --notice link|text  the login reply carries a login notice of that kind
//   --no-credits        status replies say the account has no credits left
//   --out-of-sync       the third status reply of the run names another session stamp
//   --update            logins name client version 99.0 and an installer on an
//                       HTTPS address of its own: a script that writes the file
//                       "farmtestserver-installer-ran" beside the CA file and exits
//   --update-offered    as --update, and logins answer that the newer client is
//                       offered: the client asks whether to install it
//   --synced ROOT=FOLDER  the farm takes sync uploads, its server root ROOT
//                       already holding every file below the local FOLDER, as
//                       after an earlier upload (may be given more than once)
//   --quiet             no line per request, and the request log keeps neither
//                       payloads nor sync reports: for long bulk runs
//
//   farmtestserver [--port N] [--ca-file PATH] [--notice link|text] [--no-credits]
//                  [--out-of-sync] [--update] [--update-offered] [--synced ROOT=FOLDER]... [--quiet]
#include "FarmProjectStore.h"
#include "FarmSyncStore.h"
#include "FarmTestServer.h"
#include "FileServerFixture.h"
#include "PacketFileServer.h"
#include "SampleFarm.h"
#include "SampleInstallerServer.h"
#include "SampleRender.h"
#include "TestSupport.h"
#include "TestTls.h"

#include "KivraneFile.h"
#include "korvalin.h"
#include "korvalinStatus.h"

#include <archive.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

int usage(const char *program) {
    fprintf(stderr,
            "usage: %s [--port N] [--ca-file PATH] [--notice link|text] [--no-credits] [--out-of-sync] "
            "[--update] [--update-offered] [--synced ROOT=FOLDER]... [--quiet]\n",
            program);
    return 2;
}

// How the farm answers besides its sample data.
struct Options {
    uint32_t noticeKind = 0; // 1 a link, 2 a text
    bool noCredits = false, outOfSync = false, update = false, updateOffered = false, quiet = false;
    std::vector<std::pair<std::string, std::string>> synced; // server root, local folder
};

// Puts every file below `folder` into the store's `serverRoot` by its path
// relative to the folder; false when the folder cannot be read.
bool loadSynced(kivtest::FarmSyncStore &store, const std::string &serverRoot, const std::string &folder) {
    namespace fs = std::filesystem;
    std::error_code failed;
    for (fs::recursive_directory_iterator at(folder, failed), end; !failed && at != end;
         at.increment(failed)) {
        if (!at->is_regular_file(failed)) continue;
        const std::string bytes = kivtest::readFile(at->path().string());
        store.putFile(serverRoot, at->path().lexically_relative(folder).generic_string(), bytes);
    }
    return !failed;
}

// A plug-in package as the installers take it: a gzip tar archive of the files.
std::vector<uint8_t> packageBytes(const kivtest::TempDir &dir, const std::string &name,
                                  const std::vector<kivtest::TarEntry> &files) {
    const std::string path = dir.file(name);
    kivtest::writeTarArchive(path, ARCHIVE_FILTER_GZIP, files);
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The farm's plug-ins: a tiny Maya plug-in and a tiny Blender add-on, with their bytes.
std::vector<kivtest::SamplePluginPackage> samplePackages(const kivtest::TempDir &dir) {
    using kivtest::TarEntry;
    using D = kivtest::SampleFarmData;
    return {{1, D::mayaPluginVersion, "PKG-MAYA", "maya", D::mayaScriptsPath,
             packageBytes(dir, "maya.tar.gz",
                          {{TarEntry::File, "plug-ins/korvalin-maya-plug-in.py",
                            "# The sample farm's Maya plug-in: it adds nothing.\nimport maya\n"},
                           {TarEntry::File, "sources/korvalin_maya_plug_in/properties.json", "{}\n"},
                           {TarEntry::File, "sources/korvalin_maya_plug_in/vantorel.py", "KEY = 1\n"}})},
            {2, D::blenderPluginVersion, "PKG-BLENDER", "blender", "",
             packageBytes(dir, "blender.tar.gz",
                          {{TarEntry::File, "__init__.py", "name = \"Korvalin Blender Add-on\"\n"},
                           {TarEntry::File, "vantorel.py", "KEY = 1\n"}})}};
}

// Serves until SIGINT or SIGTERM (blocked in every thread, taken by sigwait).
int serve(uint16_t port, const std::string &caFile, const Options &options, const sigset_t &stops) {
    try {
        // One server: the farm, its project store and its file server, which
        // takes the projects the client uploads and serves the frames it renders.
        kivtest::FileServer files{port};
        kivtest::FarmTestServer &server = files.farm();
        kivtest::PacketFileServer packets(server);
        kivtest::SampleFarm farm(server);
        kivtest::FarmProjectStore projects(server);
        kivtest::SampleRender render(farm, files, packets);
        // With --synced the farm also takes sync uploads, its roots holding the folders' files.
        std::unique_ptr<kivtest::FarmSyncStore> sync;
        if (!options.synced.empty()) sync = std::make_unique<kivtest::FarmSyncStore>(server);
        if (options.quiet) {
            server.setLogPayloads(false);
            kivtest::FarmSyncSettings settings;
            settings.keepReports = false;
            if (sync) sync->setSettings(settings);
        }
        for (const auto &[serverRoot, folder] : options.synced) {
            if (!loadSynced(*sync, serverRoot, folder)) {
                fprintf(stderr, "farmtestserver: cannot read the folder %s\n", folder.c_str());
                return 1;
            }
        }
        farm.addSampleJobs();
        farm.addOtherCustomersJobs();
        farm.setSampleEvents(true);
        farm.setProjectSync(true);
        farm.setStatusProfiles("Maya2024:Autodesk Maya,Blender4:Blender");
        // Render statistics, credits and render logs shown.
        farm.setStatusFlags(0x10 | 0x800 | 0x1000000);
        farm.addJuniorAccount();
        farm.setDownloadClient("", ""); // each job's frames go to the computer that submitted it
        kivtest::TempDir packages;
        farm.setPluginPackages("vantorel-maya", samplePackages(packages));
        kivtest::SampleLoginAnswer answer;
        answer.leases = 2;
        if (options.noticeKind) {
            answer.noticeKind = options.noticeKind;
            answer.noticeCrc = 0x5A17;
            answer.noticeText = options.noticeKind == 1
                                    ? "https://127.0.0.1/maintenance.html"
                                    : "The farm is serviced on Sunday from 02:00 to 04:00.";
        }
        std::error_code ignored;
        const std::string folder =
            std::filesystem::absolute(caFile, ignored).lexically_normal().parent_path().string();
        std::unique_ptr<kivtest::SampleInstallerServer> installer;
        if (options.update) {
            installer = std::make_unique<kivtest::SampleInstallerServer>(
                kivtest::sampleInstallerScript(folder + "/farmtestserver-installer-ran"));
            answer.clientVersion = "99.0";
            answer.installerSource = installer->url("vantorel-99.0.run");
            if (options.updateOffered) answer.status = KRV_CLOUD_STATUS_SOFTWARE_UPDATE_OPTION;
        }
        farm.setLoginAnswer(answer);
        farm.setNoCredits(options.noCredits);
        if (options.outOfSync) farm.setOutOfSync(2);
        std::string ca = kivtest::readFile(kivtest::testPki().ca.caFile());
        if (ca.empty() || !kivFileReplace(caFile.c_str(), ca.data(), ca.size(), 0644)) {
            fprintf(stderr, "farmtestserver: cannot write the CA file %s\n", caFile.c_str());
            return 1;
        }
        std::string caPath = std::filesystem::absolute(caFile, ignored).lexically_normal().string();
        printf("farmtestserver: sample farm on 127.0.0.1:%u; trust it with VANTOREL_CA_FILE=%s\n",
               server.port(), caPath.c_str());
        printf("farmtestserver: studio \"%s\", user \"%s\", password \"%s\"; not an administrator: "
               "user \"%s\", password \"%s\"\n",
               kivtest::SampleFarmData::studio, kivtest::SampleFarmData::user,
               kivtest::SampleFarmData::password, kivtest::SampleFarmData::juniorUser,
               kivtest::SampleFarmData::juniorPassword);
        if (installer) printf("farmtestserver: installer at %s\n", answer.installerSource.c_str());
        fflush(stdout);

        // One line per request as it arrives, until a stop signal.
        std::atomic<bool> stopping{false};
        std::thread printer([&server, &stopping, quiet = options.quiet] {
            for (size_t printed = 0; !stopping && !quiet;) {
                if (!server.waitForRequests(printed + 1, 200)) continue;
                std::vector<kivtest::FarmFrame> log = server.requests();
                for (; printed < log.size(); ++printed) {
                    const kivtest::FarmFrame &frame = log[printed];
                    printf("%u %s %zu bytes from %s\n", frame.type, krvMsgTypeName(frame.type),
                           frame.payload.size(), frame.sender.c_str());
                }
                fflush(stdout);
            }
        });
        int signal = 0;
        sigwait(&stops, &signal);
        stopping = true;
        printer.join();
        server.stop();
        printf("farmtestserver: stopped\n");
        return 0;
    } catch (const std::exception &failure) {
        fprintf(stderr, "farmtestserver: %s (is port %u in use?)\n", failure.what(), unsigned(port));
        return 1;
    }
}

} // namespace

int main(int argc, char **argv) {
    long port = 17393;
    std::string caFile = "farmtestserver-ca.pem";
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            char *end = nullptr;
            port = strtol(argv[++i], &end, 10);
            if (*end || port < 0 || port > 65535) return usage(argv[0]);
        } else if (strcmp(argv[i], "--ca-file") == 0 && i + 1 < argc) {
            caFile = argv[++i];
        } else if (strcmp(argv[i], "--notice") == 0 && i + 1 < argc) {
            const std::string kind = argv[++i];
            if (kind != "link" && kind != "text") return usage(argv[0]);
            options.noticeKind = kind == "link" ? 1 : 2;
        } else if (strcmp(argv[i], "--no-credits") == 0) {
            options.noCredits = true;
        } else if (strcmp(argv[i], "--out-of-sync") == 0) {
            options.outOfSync = true;
        } else if (strcmp(argv[i], "--update") == 0) {
            options.update = true;
        } else if (strcmp(argv[i], "--update-offered") == 0) {
            options.update = options.updateOffered = true;
        } else if (strcmp(argv[i], "--synced") == 0 && i + 1 < argc) {
            const std::string pair = argv[++i];
            const size_t equals = pair.find('=');
            if (equals == 0 || equals == std::string::npos || equals + 1 == pair.size())
                return usage(argv[0]);
            options.synced.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
        } else if (strcmp(argv[i], "--quiet") == 0) {
            options.quiet = true;
        } else {
            return usage(argv[0]);
        }
    }
    // Ctrl-C and kill end the wait in serve() instead of the process.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    // The certificates' temporary folders live below the run root.
    if (!kivtest::makeTestRunRoot()) return 1;
    int code = serve(uint16_t(port), caFile, options, stops);
    kivtest::removeTestRunRoot();
    return code;
}
