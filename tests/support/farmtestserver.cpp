// farmtestserver: the sample farm as a program, for trying the client by
// hand. It serves on 127.0.0.1 only (port 17393 unless --port says
// otherwise), writes the CA certificate that signed its server certificate to
// a fresh file for VANTOREL_CA_FILE (--ca-file, "farmtestserver-ca.pem" in the
// current folder by default) and prints one line per request. Ctrl-C ends it.
//
//   farmtestserver [--port N] [--ca-file PATH]
#include "FarmProjectStore.h"
#include "FarmTestServer.h"
#include "FileServerFixture.h"
#include "PacketFileServer.h"
#include "SampleFarm.h"
#include "SampleRender.h"
#include "TestSupport.h"
#include "TestTls.h"

#include "KivraneFile.h"
#include "korvalin.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

int usage(const char *program) {
    fprintf(stderr, "usage: %s [--port N] [--ca-file PATH]\n", program);
    return 2;
}

// Serves until SIGINT or SIGTERM (blocked in every thread, taken by sigwait).
int serve(uint16_t port, const std::string &caFile, const sigset_t &stops) {
    try {
        // One server: the farm, its project store and its file server, which
        // takes the projects the client uploads and serves the frames it renders.
        kivtest::FileServer files{port};
        kivtest::FarmTestServer &server = files.farm();
        kivtest::PacketFileServer packets(server);
        kivtest::SampleFarm farm(server);
        kivtest::FarmProjectStore projects(server);
        kivtest::SampleRender render(farm, files, packets);
        farm.addSampleJobs();
        farm.addOtherCustomersJobs();
        farm.setSampleEvents(true);
        farm.setProjectSync(true);
        farm.setStatusProfiles("Maya2024:Autodesk Maya,Blender4:Blender");
        std::string ca = kivtest::readFile(kivtest::testPki().ca.caFile());
        if (ca.empty() || !kivFileReplace(caFile.c_str(), ca.data(), ca.size(), 0644)) {
            fprintf(stderr, "farmtestserver: cannot write the CA file %s\n", caFile.c_str());
            return 1;
        }
        std::error_code ignored;
        std::string caPath = std::filesystem::absolute(caFile, ignored).string();
        printf("farmtestserver: sample farm on 127.0.0.1:%u; trust it with VANTOREL_CA_FILE=%s\n",
               server.port(), caPath.c_str());
        printf("farmtestserver: studio \"%s\", user \"%s\", password \"%s\"\n",
               kivtest::SampleFarmData::studio, kivtest::SampleFarmData::user,
               kivtest::SampleFarmData::password);
        fflush(stdout);

        // One line per request as it arrives, until a stop signal.
        std::atomic<bool> stopping{false};
        std::thread printer([&server, &stopping] {
            for (size_t printed = 0; !stopping;) {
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
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            char *end = nullptr;
            port = strtol(argv[++i], &end, 10);
            if (*end || port < 0 || port > 65535) return usage(argv[0]);
        } else if (strcmp(argv[i], "--ca-file") == 0 && i + 1 < argc) {
            caFile = argv[++i];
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
    int code = serve(uint16_t(port), caFile, stops);
    kivtest::removeTestRunRoot();
    return code;
}
