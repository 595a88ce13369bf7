// The plug-in job road at scale:
//   1. building and submitting a job whose asset list names N real files
//      (the record builder: sync list made from the list and every file
//      checked; then the submission to the farm test server on loopback TLS),
//      a whole process, beside `xargs stat` over the same files; goal: time
//      at most 2x;
//   2. request round trips per second on the plug-ins' local port: one client
//      sending a request and reading its reply, in turn, against the request
//      server and its handlers (not logged in: each request is answered 65).
// Our side of case 1 is this program started again with --side=build; the
// farm runs in the parent. Programs start from argument vectors, never
// through a shell.
//
//   JobRoadBench [--files=100000] [--pairs=3] [--requests=20000]
#include "BenchPairs.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>

#include "FarmTestServer.h"
#include "TestSupport.h"
#include "TestTls.h"

#include "KivraneFile.h"
#include "KivraneJsonScan.h"
#include "KivraneTlsPolicy.h"
#include "KorvalinContainers.h"
#include "session/appSession.h"
#include "session/appSessionLists.h"
#include "session/appSessionState.h"
#include "cloudApiOpClient.h"
#include "cloudApiTransfer.h"
#include "korvalin.h"
#include "plugins/pluginRequestHandlers.h"
#include "plugins/pluginRequestServer.h"
#include "submit/appJobRecord.h"
#include "submit/appJobSubmit.h"

namespace {

std::string filePath(const std::string &root, size_t i) {
    char text[64];
    snprintf(text, sizeof text, "/assets/set_%03zu/tex.%06zu.png", i % 100, i);
    return root + text;
}

// Builds the job of the asset list and submits it; 0 when the farm took it
// with every file in its sync list.
int buildAndSubmit(int argc, char **argv) {
    using kivbench::argValue;
    const std::string root = argValue(argc, argv, "--root="), work = argValue(argc, argv, "--work=");
    const size_t files = strtoull(argValue(argc, argv, "--files="), nullptr, 10);
    kivTlsSetCaFile(argValue(argc, argv, "--ca="));
    krvCloudTransferInit();
    krvCloudOpClientInit();
    tempFolder = QString::fromStdString(work);
    SessionValues session;
    session.farmHost = "127.0.0.1";
    session.farmPort = atoi(argValue(argc, argv, "--port="));
    setSessionState(session);
    const QJsonObject request{{"jobId", "BENCH"},
                              {"projectFolder", QString::fromStdString(root)},
                              {"sceneFile", "/scene.mb"},
                              {"outputFolder", QString::fromStdString(work + "/out")},
                              {"startFrame", 1},
                              {"endFrame", 1},
                              {"assetFilePath", QString::fromStdString(root + "/../assets.json")}};
    KIV_CONTAINER *job = buildCloudJobFromRequest(request, 1);
    uint32_t size = 0;
    const uint8_t *list = job ? kivContainerBinaryGet(job, KRV_CLOUD_JOB_SYNC_UPLOAD_LIST, &size) : nullptr;
    const size_t lines = list ? size_t(std::count(list, list + size, uint8_t('\n'))) : 0;
    const KRV_CLOUD_STATUS status = job ? submitJobContainer(job) : KRV_CLOUD_STATUS_ERROR;
    kivContainerFree(job, __FILE__, __LINE__);
    if (status == KRV_CLOUD_STATUS_OK && lines == files) return 0;
    fprintf(stderr, "submission status %d, %zu of %zu files listed\n", int(status), lines, files);
    return 1;
}

// `count` requests in turn on one connection; the seconds taken, or -1.
double roundTrips(uint16_t port, int count) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) return -1;
    const std::string request = R"({"request": 4, "sessionId": "1"})";
    const auto start = std::chrono::steady_clock::now();
    char buffer[4096];
    for (int i = 0; i < count; ++i) {
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return -1;
        KIV_JSON_SCAN scan;
        kivJsonScanReset(&scan);
        for (bool whole = false; !whole;) {
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return -1;
            whole = kivJsonScanFeed(&scan, buffer, size_t(got)) > 0;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(fd);
    return seconds;
}

} // namespace

int main(int argc, char **argv) {
    signal(SIGPIPE, SIG_IGN);
    using namespace kivbench;
    if (const char *side = argValue(argc, argv, "--side="))
        return strcmp(side, "build") ? 1 : buildAndSubmit(argc, argv);
    Setup setup;
    setup.counts = {100000};
    if (!start(setup, argc, argv, "--files=", "jobroadbench",
               "Job road: build and submit of a job with N listed files vs xargs stat; plug-in port round "
               "trips"))
        return 1;
    if (!kivtest::makeTestRunRoot()) return 1;
    const size_t files = setup.counts[0];
    const std::string root = setup.work + "/project", work = setup.work + "/tmp";
    kivFolderCreate(work.c_str());
    kivFolderCreate((work + "/out").c_str());
    {
        std::string json = "[", plain;
        for (size_t i = 0; i < files; ++i) {
            const std::string path = filePath(root, i);
            kivtest::writeFile(path, "png");
            json += (i ? ",\"" : "\"") + path + "\"";
            plain += path + "\n";
        }
        kivtest::writeFile(root + "/scene.mb", "scene");
        kivtest::writeFile(setup.work + "/assets.json", json + "]");
        kivtest::writeFile(setup.work + "/files.txt", plain);
    }

    {
        kivtest::FarmTestServer server;
        // What a submission asks of the farm: the connection check, the
        // operation it registers and the job's approval.
        server.on(KORVALIN_MSG_TYPE_CLOUD_ONLINE_CHECK,
                  [](const kivtest::FarmFrame &) { return kivtest::FarmReply(); });
        server.on(KORVALIN_MSG_TYPE_CLOUD_OPERATION_REQUEST, [](const kivtest::FarmFrame &request) {
            kivtest::Record operation(kivtest::farmRequestRecord(request));
            kivContainerSetString(operation.c, KRV_CLOUD_OPERATION_ID, "OP-BENCH");
            return kivtest::farmRecordReply(operation.c, 1);
        });
        server.on(KORVALIN_MSG_TYPE_CLOUD_ADD_JOB, [](const kivtest::FarmFrame &) {
            kivtest::Record approval(krvContainerCloudJobRequest());
            return kivtest::farmRecordReply(approval.c, 1);
        });
        const Side ours({{setup.self, "--side=build", "--root=" + root, "--work=" + work,
                          "--files=" + std::to_string(files), "--port=" + std::to_string(server.port()),
                          "--ca=" + kivtest::testPki().ca.caFile()}});
        const Side xargs({{"xargs", "stat"}}, setup.work + "/files.txt");
        Pairs pairs = runPairs(ours, xargs, setup.pairs, true);
        printPairs("job build and submit", "xargs stat", pairs, double(files), "file", TIME, 2.0);
    }

    {
        const char *countText = argValue(argc, argv, "--requests=");
        const int count = countText ? atoi(countText) : 20000;
        int qtArgc = 1;
        QCoreApplication application(qtArgc, argv);
        PluginServerSettings settings;
        settings.port = 0;
        setPluginServerSettings(settings);
        PluginRequestHandlers handlers{PluginRequestHooks()};
        PluginRequestServer server([&](const QJsonObject *request) { return handlers.serve(request); });
        if (!server.listen()) return 1;
        double seconds = -1;
        std::thread client([&] {
            seconds = roundTrips(server.port(), count);
            QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        application.exec();
        client.join();
        if (seconds > 0)
            printf("%-40s %d requests in %.3f s: %.0f round trips per second\n", "plug-in port round trips",
                   count, seconds, count / seconds);
        else
            printf("plug-in port round trips: a run failed\n");
    }
    printf("%s\n", loadText().c_str());
    kivtest::removeTestRunRoot();
    return 0;
}
