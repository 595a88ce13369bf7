// The farm for end-to-end project uploads in one test server: the sample
// account and its operations, the project store of sync profiles, and the
// file server whose packet side keeps the bytes uploaded. It starts the
// client library (krvCloudInit, the transfer engine pointed at this server,
// the packing tool beside the test program), so it stands above the client
// library and lives in this header only; one per process (a test child).
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "FarmProjectStore.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KorvalinContainers.h"
#include "FileServerFixture.h"
#include "PacketFileServer.h"
#include "SampleFarm.h"
#include "TestSupport.h"
#include "TestTls.h"
#include "cloudApi.h"
#include "api/cloudApiUploadManager.h"
#include "cloudApiPorts.h"
#include "cloudApiUtil.h"
#include "transfer/cloudApiUdmEngine.h"

namespace kivtest {

// Subjects of the client library's notices queued since the queue was last drained.
inline std::vector<std::string> drainNotices() {
    std::vector<std::string> subjects;
    while (auto *notice = static_cast<KIV_CONTAINER *>(kivListPop(krvCloudNotificationQueue()))) {
        subjects.push_back(textOf(notice, KRV_NOTIFY_SUBJECT));
        kivContainerDestroy(notice, __FILE__, __LINE__);
    }
    return subjects;
}

// An upload entry (the caller's to hand on) for a job of the sample account
// on the farm at 127.0.0.1:port, as the upload manager takes it: queue id,
// job id "job-<qid>", the project folder, its operation and flags.
inline KIV_CONTAINER *projectUploadEntry(uint16_t port, const std::string &qid, const std::string &folder,
                                         const std::string &operationId, uint32_t flags3,
                                         uint32_t uploadFlags, uint32_t jobFlags = 0) {
    Record job(krvContainerCloudJob());
    kivContainerSetString(job.c, KRV_CLOUD_JOB_QID, qid.c_str());
    kivContainerSetString(job.c, KRV_CLOUD_JOB_CID, SampleFarmData::cid);
    kivContainerSetString(job.c, KRV_CLOUD_JOB_UID, SampleFarmData::zrp);
    kivContainerSetString(job.c, KRV_CLOUD_JOB_LID, SampleFarmData::lease);
    kivContainerSetString(job.c, KRV_CLOUD_JOB_JOB_ID, ("job-" + qid).c_str());
    kivContainerSetString(job.c, KRV_CLOUD_JOB_USER_PROJECT_FOLDER, folder.c_str());
    kivContainerSetString(job.c, KRV_CLOUD_JOB_OPERATIONS_ID, operationId.c_str());
    kivContainerSet(job.c, KRV_CLOUD_JOB_FLAGS, jobFlags);
    kivContainerSet(job.c, KRV_CLOUD_JOB_FLAGS3, flags3);
    KIV_CONTAINER *entry = krvContainerCloudJobRequest();
    kivContainerBinarySetCon(entry, KRV_CLOUD_JOB_REQUEST_JOB, job.c);
    kivContainerSetString(entry, KRV_CLOUD_JOB_REQUEST_HOST, "127.0.0.1");
    kivContainerSet(entry, KRV_CLOUD_JOB_REQUEST_PORT, port);
    kivContainerSet(entry, KRV_UPLOAD_ENTRY_FLAGS, uploadFlags);
    return entry;
}

// The farm in one server: sample account and operations, the project store,
// and the file server whose packet side keeps the bytes uploaded.
struct ProjectFarm {
    TrustTestCa trust;
    FileServer server;
    PacketFileServer files{server.farm()};
    SampleFarm farm{server.farm()};
    FarmProjectStore store{server.farm()};
    TempDir temp;

    // The file server forgets an upload once it holds all its bytes: only
    // then is an upload that waits for that over.
    std::atomic<bool> stopping{false};
    std::atomic<bool> forgetAll{false}; // also the uploads that never completed
    std::thread forgetter{[this] {
        while (!stopping) {
            for (const PacketAsk &ask : files.asked())
                if (ask.type == 337 && ask.fileSize > 0 && files.uploaded(ask.udmId).size() == ask.fileSize)
                    server.forget(ask.udmId);
            if (forgetAll)
                for (const UdmRegistered &r : server.registered())
                    server.forget(r.udmId);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }};

    ProjectFarm() {
        krvCloudInit(3, "ignored");
        krvCloudTempPathSet(temp.path().c_str());
        krvCloudInstallPathSet(programFolder().c_str()); // the packing tool
        krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, server.port());
        krvCloudUdmEngineStart();
    }
    ~ProjectFarm() {
        krvCloudUdmEngineStop();
        stopping = true;
        forgetter.join();
    }

    size_t count(size_t from, uint32_t type) {
        std::vector<FarmFrame> log = server.farm().requests();
        size_t n = 0;
        for (size_t i = from; i < log.size(); ++i)
            n += log[i].type == type;
        return n;
    }
    // The size the client announced for the upload (0 when it announced none).
    uint64_t announced(const std::string &udmId) {
        uint64_t size = 0;
        for (const PacketAsk &ask : files.asked())
            if (ask.udmId == udmId) size = ask.fileSize;
        return size;
    }
    // Source -> bytes of the uploads registered since `from`.
    std::map<std::string, std::string> uploads(size_t from) {
        std::map<std::string, std::string> sent;
        std::vector<UdmRegistered> registered = server.registered();
        for (size_t i = from; i < registered.size(); ++i)
            sent[registered[i].source] = files.uploaded(registered[i].udmId);
        return sent;
    }
};

} // namespace kivtest
