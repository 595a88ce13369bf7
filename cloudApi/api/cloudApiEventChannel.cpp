// The server-sent event channel and its requests. Requests run one after
// another on the channel's thread; only "jobUpdated" hands its work to a
// thread of its own. The scene analysis runs only an interpreter below a Maya
// folder this user listed, by argument vector (no shell, no script file), on
// a scene that is an existing regular file, within a time bound (then it and
// everything it started are ended), and removes its work folder.
#include "api/cloudApiEventChannel.h"

#include "cloudApi.h"
#include "api/cloudApiDirectUpload.h"
#include "api/cloudApiJobPoller.h"
#include "cloudApiNet.h"
#include "cloudApiTransfer.h"
#include "cloudApiUtil.h"

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneContainerJson.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneFileList.h"
#include "KivraneJson.h"
#include "KivraneMemory.h"
#include "KivranePaths.h"
#include "KivraneProcess.h"
#include "KivraneRegistry.h"
#include "KivraneSync.h"
#include "KivraneText.h"
#include "KivraneThread.h"
#include "KivraneUtils.h"
#include "KorvalinContainers.h"
#include "KorvalinFrame.h"
#include "korvalin.h"

#include <cstring>
#include <exception>
#include <string>
#include <sys/stat.h>
#include <vector>

#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

namespace {

using nlohmann::json;

// The Maya application's template id.
const int kMayaTemplate = 1;
// The longest a scene analysis may run; the channel waits for it.
const uint64_t kAnalysisLimitMs = 30 * 60 * 1000;
// The files the analyzer leaves in "<work folder>/renderfarm", by answer key.
const char *const kAnalysisFiles[] = {"create_log.txt", "maya_file_list.txt", "web_ui_data.json"};

std::string text(const json &object, const char *key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The answer text; texts that are not UTF-8 (a log, a file's content) travel with replacement characters.
std::string answerText(const json &answer) {
    try {
        return kivJsonDump(answer, 4);
    } catch (const std::exception &) {
        return answer.dump(4, ' ', false, json::error_handler_t::replace);
    }
}

void store(KIV_CONTAINER *container, const json &answer) {
    kivContainerJsonStringSet(container, answerText(answer).c_str());
}

void *jobCheckThread(void *poller) {
    krvCloudJobQueueCheck(static_cast<CLOUD_JOB_QUEUE_POLLER *>(poller), 0);
    return nullptr;
}

void transferAssets(const char *host, int port, json &answer) {
    const std::string list = text(answer, "syncList"), root = text(answer, "syncPath");
    kivLineLog log;
    uint32_t count = 0;
    auto useCas = answer.find("useCas");
    if (useCas != answer.end() && useCas->is_boolean() && useCas->get<bool>())
        count = krvCloudUdmSyncUploadCas(host, port, text(answer, "cid").c_str(), list.c_str(), root.c_str(),
                                         &log);
    else
        count = krvCloudUdmSyncUpload(host, port, list.c_str(), root.c_str(), nullptr, nullptr, &log);
    answer["status"] = true;
    answer.erase("syncList");
    answer["numTransferred"] = count;
    answer["msgLogger"] = log.text();
}

// The reason the analysis does not run, or "" when it may.
std::string analysisRefusal(const json &request, const std::string &folder, const std::string &scene) {
    auto templateId = request.find("templateId");
    if (templateId == request.end() || !templateId->is_number_integer() ||
        templateId->get<int64_t>() != kMayaTemplate)
        return "Scene analysis runs only for Maya scenes (templateId 1).";
    if (!krvCloudMayaFolderKnown(folder.c_str()))
        return "Not a Maya installation folder known on this computer: '" + folder + "'.";
    struct stat status;
    if (scene.empty() || kivFileStat(scene.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return "The scene is not an existing file: '" + scene + "'.";
    return "";
}

void analyseScene(json &answer) {
    KivraneCStore store;
    const std::string folder = text(answer, "appInstallPath"), scene = text(answer, "userPath");
    std::string refusal = analysisRefusal(answer, folder, scene);
    const char *install = krvCloudInstallPathGet(&store);
    const char *temp = krvCloudTempPathGet(&store);
    if (refusal.empty() && (!install || !temp)) refusal = "The client's install or temp folder is not set.";
    if (!refusal.empty()) {
        answer["executionLog"] = refusal;
        return;
    }
    const char *normal = kivPathNormalize(folder.c_str(), &store);
    const std::string interpreter = std::string(normal) + "/bin/mayapy";
    const std::string script = std::string(install) + "/plugins/maya/maya_analyzer.py";
    const char *hex = kivEncryptRandomHex(4, &store);
    const std::string work = std::string(temp) + "/" + (hex ? hex : "");
    if (!hex || !kivFolderCreate(work.c_str())) {
        answer["executionLog"] = "The analysis work folder could not be made.";
        return;
    }
    answer["execCommand"] = kivQuotePath(interpreter) + " " + kivQuotePath(script) + " " +
                            kivQuotePath(scene) + " " + kivQuotePath(work) + "\n";
    const std::vector<std::string> arguments = {interpreter, script, scene, work};
    std::string printed;
    bool ended = false;
    kivProcessRunArgsWithin(arguments, kAnalysisLimitMs, nullptr, &printed, &ended);
    if (ended) {
        // Stopped with everything it started: the farm learns why, and no result is claimed.
        answer["executionLog"] = std::string("The scene analysis did not end within ") +
                                 std::to_string(kAnalysisLimitMs / 60000) + " minutes and was stopped.\n" +
                                 printed;
        kivFileTreeDelete(work.c_str(), 1, 1, 0);
        return;
    }
    // The runner's own first lines, as the analysis log has always begun.
    std::string command;
    for (const std::string &argument : arguments)
        command += (command.empty() ? "" : " ") + argument;
    answer["executionLog"] = "\nExecution command: '" + command + "'\n\n" + printed;
    for (const char *name : kAnalysisFiles)
        answer[name] = kivFileReadText(work + "/renderfarm/" + name);
    kivFileTreeDelete(work.c_str(), 1, 1, 0);
    answer["status"] = true;
}

// Registers the channel: 539 with the key, answered by the farm.
bool registered(KIV_SSL *ssl, int channelType, const char *sessionKey) {
    KIV_CONTAINER *init = krvContainerCloudSseInit();
    if (!init) return false;
    kivContainerSetString(init, KRV_CLOUD_SSE_INIT_KEY, sessionKey);
    kivContainerSet(init, KRV_CLOUD_SSE_INIT_TYPE, uint64_t(uint32_t(channelType)));
    kivContainerSet(init, KRV_CLOUD_SSE_INIT_FLAGS, 0);
    KIV_CONTAINER *reply = krvCloudSendMsgReply(ssl, KORVALIN_MSG_TYPE_SSE_INIT, nullptr, nullptr, init);
    FREE_RECORD(init);
    if (!reply) return false;
    FREE_RECORD(reply);
    return true;
}

// Answers one pushed container message; false when the answer could not be written.
bool answerContainer(KIV_SSL *ssl, uint32_t type, const uint8_t *message, const char *host, int port,
                     KRV_SSE_CALLBACK onContainer, KRV_SSE_CALLBACK onJson, void *userData) {
    uint32_t length = 0;
    const uint8_t *payload = krvMsgBlockPayload(message, &length);
    KIV_CONTAINER *container =
        payload ? kivContainerFromStream(payload, length, nullptr, __FILE__, __LINE__) : nullptr;
    uint8_t *stream = nullptr;
    uint32_t streamLength = 0;
    if (container) {
        if (type == KORVALIN_MSG_TYPE_SSE_CONTAINER_MESSAGE && onContainer) onContainer(container, userData);
        if (type == KORVALIN_MSG_TYPE_SSE_JSON_MESSAGE) {
            krvCloudSseMessageHandle(host, port, container);
            if (onJson) onJson(container, userData);
        }
        stream = kivContainerStreamCreate(container, &streamLength, __FILE__, __LINE__);
        FREE_RECORD(container);
    }
    const bool written = krvCloudWriteMsg(ssl, type, 1, 0, stream, streamLength) == KRV_CLOUD_STATUS_OK;
    kivContainerStreamFree(stream);
    return written;
}

// Carries out one request; the container keeps its text unless the request gives an answer.
void handle(const char *host, int port, KIV_CONTAINER *container) {
    json request = krvCloudJsonParseText(kivContainerJsonStringGet(container));
    if (!request.is_object()) return;
    const std::string name = text(request, "request");
    if (name == "echo") {
        store(container, request);
    } else if (name == "analysisTransferScene") {
        const std::string local = text(request, "userPath"), server = text(request, "serverPath");
        if (krvCloudUdmSyncUploadFiles(host, port, local.c_str(), server.c_str(), nullptr, nullptr)) {
            request["status"] = true;
            store(container, request);
        }
    } else if (name == "analysisTransferAssets") {
        if (!request.contains("syncList") || !request.contains("syncPath")) return;
        transferAssets(host, port, request);
        store(container, request);
    } else if (name == "jobUpdated") {
        CLOUD_JOB_QUEUE_POLLER *poller =
            krvCloudJobQueueFind(text(request, "cid").c_str(), text(request, "zrp").c_str());
        if (poller) kivThreadStart("CLOUD_SSE_JOB_CHECK", jobCheckThread, poller);
    } else if (name == "analyseScene") {
        analyseScene(request);
        store(container, request);
    }
}

} // namespace

int krvCloudMayaFolderKnown(const char *folder) {
    if (!folder || !*folder) return 0;
    KivraneCStore store;
    const char *wanted = kivPathNormalize(folder, &store);
    const char *listed = kivRegistryGetString(KRV_MAYA_FOLDERS_KEY, KRV_MAYA_FOLDERS_VALUE, &store);
    for (const std::string &text : kivTextSplitter(listed ? listed : "", "\n").split()) {
        const std::string line = kivTrim(text);
        if (!line.empty() && strcmp(kivPathNormalize(line.c_str(), &store), wanted) == 0) return 1;
    }
    return 0;
}

void krvCloudSseMessageHandle(const char *host, int port, KIV_CONTAINER *container) {
    if (!container) return;
    try {
        handle(host, port, container);
    } catch (const std::exception &) {
        // Nothing leaves the channel's thread: the request goes back as it came.
    }
}

void krvCloudSseListenerThread(int channelType, const char *sessionKey, const char *host, int port,
                               KRV_SSE_CALLBACK onContainer, KRV_SSE_CALLBACK onJson, void *userData) {
    if (!sessionKey || !*sessionKey || !host || port <= 0) return;
    KIV_NAMED_LOCK *lock = kivNamedLockTry(sessionKey, "event channel");
    if (!lock) return; // this key's channel runs already
    if (KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(host, uint16_t(port))) {
        if (registered(conn->ssl, channelType, sessionKey)) {
            for (;;) {
                uint32_t type = 0;
                uint8_t *message = krvCloudReadMsg(conn->ssl, &type, nullptr, nullptr, nullptr);
                if (!message) break;
                bool going = true;
                if (type == KORVALIN_MSG_TYPE_SSE_INIT_ACK)
                    going = krvCloudWriteMsg(conn->ssl, type, 1, 0, nullptr, 0) == KRV_CLOUD_STATUS_OK;
                else if (type == KORVALIN_MSG_TYPE_SSE_JSON_MESSAGE ||
                         type == KORVALIN_MSG_TYPE_SSE_CONTAINER_MESSAGE)
                    going =
                        answerContainer(conn->ssl, type, message, host, port, onContainer, onJson, userData);
                KIV_FREE(message);
                if (!going) break;
            }
        }
        krvCloudTransferClose(conn);
    }
    kivNamedLockRelease(lock);
}
