// The job record builder (see the header). Reads side files only as regular
// files of bounded size and deletes only those in the temp folders.
#include "submit/appJobRecord.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneFile.h"
#include "KivraneOptions.h"
#include "KorvalinContainers.h"
#include "api/cloudApiRenderCommand.h"
#include "session/appSessionLists.h"
#include "session/appSessionState.h"
#include "cloudApiUtil.h"
#include "korvalin.h"
#include "submit/appJobParts.h"
#include "submit/appJobValidation.h"
#include "transfer/cloudApiSyncLists.h"
#include "uiRecordText.h"

namespace {

// A side file opened for reading without waiting on a writer; -1 unless it is
// a regular file within the limit. Its size goes to *size.
int openSideFile(const QString &path, int64_t *size) {
    if (path.isEmpty()) return -1;
    // O_NONBLOCK lets the open of a named pipe return at once, so that the type check below can
    // turn it down; reading a regular file is not affected. O_CLOEXEC closes the descriptor in
    // programs started by exec.
    const int fd = kivFileOpenFd(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat status;
    // Asks the open descriptor and not the path, so the answer is about the very file that will be
    // read. A file of exactly kSideFileLimit bytes still passes.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kSideFileLimit) {
        qWarning().noquote() << "Side file not read (not a regular file, or too large):" << path;
        ::close(fd);
        return -1;
    }
    *size = status.st_size;
    // The caller now owns the descriptor and must close it.
    return fd;
}

// Only a test: takeAssetList needs it because it hands the asset list to the loader by path
// instead of reading it through readSideFile.
bool usableSideFile(const QString &path) {
    int64_t size = 0;
    const int fd = openSideFile(path, &size);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The side file as text, CR LF read as LF; false when it cannot be read.
bool readSideText(const QString &path, QByteArray *text) {
    if (!readSideFile(path, text)) return false;
    // Only the pair is replaced; a CR standing alone stays in the text.
    text->replace("\r\n", "\n");
    return true;
}

void copyText(KIV_CONTAINER *job, KIV_CONTAINER_OID oid, const QJsonObject &request, const char *key) {
    setRecordText(job, oid, jsonObjectString(request, QLatin1String(key)));
}

// Only ever sets: with on false the bit keeps its present state and is not cleared.
void setBit(KIV_CONTAINER *job, KIV_CONTAINER_OID oid, uint32_t bit, bool on = true) {
    if (on) kivContainerFlagSet2(job, oid, bit);
}

// The list text with its closing NUL, as the upload manager reads it.
void setSyncList(KIV_CONTAINER *job, const QByteArray &list) {
    // An empty list leaves the field alone. The added byte is the NUL that QByteArray keeps behind
    // its data, so a list of 20 characters is stored as 21 bytes.
    if (!list.isEmpty())
        kivContainerBinarySet(job, KRV_CLOUD_JOB_SYNC_UPLOAD_LIST, list.constData(),
                              uint32_t(list.size()) + 1);
}

// The sync list of the plug-in's asset list: written into the temp folder
// under a name of its own (so that two builds never share one), checked file
// by file, then the asset list and the list are removed.
void takeAssetList(KIV_CONTAINER *job, const QJsonObject &request, const QString &assetList) {
    if (!usableSideFile(assetList)) return;
    QString listPath;
    {
        // The inner block ends the life of this object, and so closes the file, before the loader
        // gets the path. With automatic removal off, the file itself stays and keeps its unique
        // name reserved.
        QTemporaryFile file(tempFolder + QStringLiteral("/synclist-XXXXXX.text"));
        file.setAutoRemove(false);
        if (!file.open()) {
            qWarning().noquote() << "No sync list file can be made in" << tempFolder;
            return;
        }
        listPath = file.fileName();
    }
    const QByteArray project = jsonObjectString(request, QStringLiteral("projectFolder")).toUtf8();
    const QByteArray list = QFile::encodeName(listPath);
    if (krvCloudSyncListLoad(project.constData(), QFile::encodeName(assetList).constData(), list.constData(),
                             nullptr, nullptr) != 0) {
        // The asset list stays for the user to look at.
        QFile::remove(listPath);
        return;
    }
    KivraneCStrList report;
    uint64_t total = 0;
    QByteArray text;
    // The list and the total size reach the job together, and only when both the check and the
    // reading succeed.
    if (krvCloudSyncListCheck(list.constData(), &report, &total, 0) == KRV_CLOUD_STATUS_OK &&
        readSideText(listPath, &text)) {
        setSyncList(job, text);
        kivContainerSetUint64(job, KRV_CLOUD_JOB_PROJECT_FOLDER_SIZE, total);
    }
    // Reached whether or not the check passed; only a list that could not be loaded is kept.
    removeSideFile(assetList);
    // Removed directly, since this function chose the path itself. The asset list's path comes
    // from the request and goes through the folder check of removeSideFile.
    QFile::remove(listPath);
}

// Appends the passed-on client options the request names to the command line.
QByteArray commandWithOptions(const char *command, const QJsonObject &request, KivraneCStore *store) {
    // Offers every key of the request, in sorted order, and leaves it to kivOptionCmdLineAppend
    // which ones concern the command line. A value that is not a string goes along as empty text:
    // true and 5 both become "".
    for (const QString &key : request.keys()) {
        const QJsonValue value = request.value(key);
        const QByteArray text = value.isString() ? value.toString().toUtf8() : QByteArray("");
        // Each round continues from the command the previous one returned, so the result must be
        // assigned back.
        command = kivOptionCmdLineAppend(command, key.toUtf8().constData(), text.constData(), store);
    }
    // Makes a copy of the characters, so the result does not depend on the store.
    return QByteArray(command);
}

} // namespace

// False for a missing key and for values of another type, such as the text "true".
bool jsonObjectBool(const QJsonObject &request, const QString &key) {
    return request.value(key).toBool(false);
}

// Strict reading: 24 and 24.0 give 24, while 24.5, "24", 3000000000 and a missing key give 0.
// Callers cannot tell a real 0 from a refused value.
int32_t jsonObjectInt(const QJsonObject &request, const QString &key) {
    const QJsonValue value = request.value(key);
    if (!value.isDouble()) return 0;
    const double number = value.toDouble();
    // The range must be tested before the cast, as converting a double that does not fit into
    // int32_t is undefined.
    if (!std::isfinite(number) || number != std::trunc(number) || number < INT32_MIN || number > INT32_MAX)
        return 0;
    return int32_t(number);
}

// The lenient counterpart of jsonObjectInt: the fraction is cut toward zero, so 24.9 gives 24 and
// -1.5 gives -1. Values outside the 32-bit range and other types still give 0.
int32_t jsonNumberTruncated(const QJsonValue &value) {
    const double number = value.isDouble() ? std::trunc(value.toDouble()) : 0;
    if (!std::isfinite(number) || number < INT32_MIN || number > INT32_MAX) return 0;
    return int32_t(number);
}

QString jsonObjectString(const QJsonObject &request, const QString &key) {
    return request.value(key).toString();
}

bool readSideFile(const QString &path, QByteArray *bytes) {
    int64_t size = 0;
    const int fd = openSideFile(path, &size);
    if (fd < 0) return false;
    QByteArray data;
    // One byte beyond the limit tells a file that grew since it was measured.
    data.resize(int(std::min<int64_t>(size, kSideFileLimit) + 1));
    int64_t done = 0;
    bool good = true;
    // One read may return less than was asked for, so the loop runs until the buffer is full, the
    // file ends (count 0) or an error occurs. A call interrupted by a signal is repeated.
    while (done < data.size()) {
        const ssize_t count = ::read(fd, data.data() + done, size_t(data.size() - done));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) good = false;
        if (count <= 0) break;
        done += count;
    }
    ::close(fd);
    if (!good || done > kSideFileLimit) {
        qWarning().noquote() << "Side file not read:" << path;
        return false;
    }
    // Cuts the buffer to what was really read: a 100-byte file is read into 101 bytes and ends up
    // as 100. The caller's array is written only from here on, so a failure leaves it unchanged.
    data.resize(int(done));
    *bytes = data;
    return true;
}

bool removeSideFile(const QString &path) {
    // Resolves links and ".." first, so a link inside a temp folder is judged by the file it
    // points to. The result is empty when the file does not exist, which returns false without a
    // warning.
    const QString file = QFileInfo(path).canonicalFilePath();
    if (file.isEmpty()) return false;
    // Both folders are resolved the same way before the comparison, and a non-empty rest rules out
    // the folder itself.
    for (const QString &folder : {tempFolder, tempCliFolder}) {
        QString rest;
        if (pathBelowFolder(QFileInfo(folder).canonicalFilePath(), file, &rest) && !rest.isEmpty())
            return QFile::remove(file);
    }
    qWarning().noquote() << "Side file outside the temp folders left in place:" << path;
    return false;
}

void setJobIdentity(KIV_CONTAINER *job, const QJsonObject &request, TEMPLATE_ID templateId) {
    // The shared pointer keeps this set of values alive for the whole function, so the fields
    // below all come from the same session state.
    const std::shared_ptr<const SessionValues> session = sessionState();
    KivraneCStore store;
    kivContainerSet(job, KRV_CLOUD_JOB_TEMPLATE_ID, templateId);
    kivContainerSetString(job, KRV_CLOUD_JOB_QID, krvCloudUniqueIdCreate("QID", &store, 1));
    setRecordText(job, KRV_CLOUD_JOB_STUDIO_NAME, session->studioName);
    setRecordText(job, KRV_CLOUD_JOB_CID, session->cid);
    setRecordText(job, KRV_CLOUD_JOB_UID, session->zrp);
    setRecordText(job, KRV_CLOUD_JOB_LID, session->lid);
    kivContainerClear(job, KRV_CLOUD_JOB_USER_PROFILE_PROJECT_NAME);
    kivContainerSet(job, KRV_CLOUD_JOB_NUM_WOL_NODES, session->wolMaxNodes);
    // Starts this flag word from zero, so this function must run before the preflight, video and
    // tile bits are set. The bit already set in KRV_CLOUD_JOB_FLAGS2 is in another word and
    // survives.
    kivContainerSet(job, KRV_CLOUD_JOB_FLAGS, 0);

    copyText(job, KRV_CLOUD_JOB_SHOT_NAME, request, "sceneName");
    copyText(job, KRV_CLOUD_JOB_JOB_ID, request, "jobId");
    copyText(job, KRV_CLOUD_JOB_JOB_DESCRIPTION, request, "jobDescription");
    // The user name comes from the session, not from the request.
    setRecordText(job, KRV_CLOUD_JOB_USER_NAME, session->username);
}

void setJobFrames(KIV_CONTAINER *job) {
    // A missing or unusable "stepFrame" was stored as 0, and becomes 1 here, before the text is
    // made.
    if (KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_STEP_FRAME) == 0)
        kivContainerSet(job, KRV_CLOUD_JOB_STEP_FRAME, 1);
    KivraneCStore store;
    // A readable form of the three numbers: start 1, end 100 and step 0 give "1-100 (step=1)".
    kivContainerSetString(job, KRV_CLOUD_JOB_FRAMES,
                          store.format("%u-%u (step=%u)",
                                       KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_START_FRAME),
                                       KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_END_FRAME),
                                       KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_STEP_FRAME)));
}

KIV_CONTAINER *buildCloudJobFromRequest(const QJsonObject &request, TEMPLATE_ID templateId) {
    // The only failure that yields null. Later steps that fail, such as an unreadable side file,
    // leave their fields out and the job is still returned.
    KIV_CONTAINER *job = krvContainerCloudJob();
    if (!job) return nullptr;
    const std::shared_ptr<const SessionValues> session = sessionState();
    KivraneCStore store;

    // Keeps the whole request as indented JSON text, including keys that nothing below reads.
    setRecordText(job, KRV_CLOUD_JOB_VANTOREL_JSON_JOB_OBJECT,
                  QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Indented)));
    copyText(job, KRV_CLOUD_JOB_USER_PROJECT_FOLDER, request, "projectFolder");
    copyText(job, KRV_CLOUD_JOB_ROOT_USER_PROJECT_FOLDER, request, "projectFolder");
    copyText(job, KRV_CLOUD_JOB_SCENE_FILE, request, "sceneFile");
    copyText(job, KRV_CLOUD_JOB_USER_OUTPUT_DIR, request, "outputFolder");
    kivContainerSet(job, KRV_CLOUD_JOB_START_FRAME,
                    uint32_t(jsonObjectInt(request, QStringLiteral("startFrame"))));
    kivContainerSet(job, KRV_CLOUD_JOB_END_FRAME,
                    uint32_t(jsonObjectInt(request, QStringLiteral("endFrame"))));
    kivContainerSet(job, KRV_CLOUD_JOB_STEP_FRAME,
                    uint32_t(jsonObjectInt(request, QStringLiteral("stepFrame"))));
    kivContainerClear(job, KRV_CLOUD_JOB_FRAME_LIST);
    copyText(job, KRV_CLOUD_JOB_EXTRA_OPTIONS, request, "extraAppOptions");
    setBit(job, KRV_CLOUD_JOB_FLAGS2, KRV_JOB_FLAG2_CLIENT_TYPE_3);
    // The profile name is stored as it is and also serves as the key for looking up the plug-ins
    // text.
    const QString profile = jsonObjectString(request, QStringLiteral("appProfile"));
    setRecordText(job, KRV_CLOUD_JOB_APPLICATION_PROFILE, profile);
    setRecordText(job, KRV_CLOUD_JOB_RENDER_PLUGINS_USED, lookupNamedText(profile));

    setJobIdentity(job, request, templateId);

    // With the session's defaultLowPriority on, the request's "renderQueue" is not looked at.
    kivContainerSet(job, KRV_CLOUD_JOB_PRIORITY,
                    session->defaultLowPriority
                        ? highestPriorityIndex()
                        : priorityIndexOfName(jsonObjectString(request, QStringLiteral("renderQueue"))));
    // Not final: a tile job has this set to 0 near the end.
    kivContainerSet(job, KRV_CLOUD_JOB_DELIVERY_METHOD,
                    uint32_t(krvDeliveryMethodFromKey(
                        jsonObjectString(request, QStringLiteral("deliveryMethod")).toUtf8().constData())));
    copyText(job, KRV_CLOUD_JOB_POOL, request, "pool");
    kivContainerSet(job, KRV_CLOUD_JOB_FRAMES_PER_SLICE,
                    uint32_t(jsonObjectInt(request, QStringLiteral("framePerSlice"))));

    for (KIV_CONTAINER_OID cleared :
         {KRV_CLOUD_JOB_COLOR_ID, KRV_CLOUD_JOB_REMOVAL_METHOD, KRV_CLOUD_JOB_NOTES,
          KRV_CLOUD_JOB_VM_PROFILE_NAME, KRV_CLOUD_JOB_VM_INSTANCE_PREFIX, KRV_CLOUD_JOB_VM_CREATION_COUNT,
          KRV_CLOUD_JOB_VM_POOL})
        kivContainerClear(job, cleared);
    setBit(job, KRV_CLOUD_JOB_FLAGS3, KRV_JOB_FLAG3_REMOVE_PROJECT,
           jsonObjectBool(request, QStringLiteral("removeProject")));
    setBit(job, KRV_CLOUD_JOB_FLAGS3, KRV_JOB_FLAG3_EMAIL_REPORT,
           jsonObjectBool(request, QStringLiteral("jobEmailReport")));
    setBit(job, KRV_CLOUD_JOB_FLAGS3, KRV_JOB_FLAG3_NETWORK_PROJECT,
           jsonObjectBool(request, QStringLiteral("useNetworkProjectFolder")));
    if (jsonObjectBool(request, QStringLiteral("useNetworkOutputFolder")))
        copyText(job, KRV_CLOUD_JOB_LOCAL_FARM_OUTPUT_DIR, request, "outputFolder");
    kivContainerSet(job, KRV_CLOUD_JOB_DYN_SLICE_TIME,
                    uint32_t(jsonObjectInt(request, QStringLiteral("dynamicSliceTime"))));
    const QString preflight = jsonObjectString(request, QStringLiteral("preflightFrames"));
    // The flag goes with the text, so a request without preflight frames sets neither.
    if (!preflight.isEmpty()) {
        setRecordText(job, KRV_CLOUD_JOB_PREFLIGHT_FRAMES, preflight);
        setBit(job, KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_PREFLIGHT);
    }

    // The plug-in's side files.
    if (request.contains(QStringLiteral("pluginLogPath"))) {
        const QString logPath = jsonObjectString(request, QStringLiteral("pluginLogPath"));
        QByteArray log;
        // The log is deleted only after its text is in the job; one that cannot be read stays
        // where it is.
        if (readSideText(logPath, &log)) {
            kivContainerSetString(job, KRV_CLOUD_JOB_CLIENT_PLUGIN_LOG, log.constData());
            removeSideFile(logPath);
        }
    }
    if (request.contains(QStringLiteral("modifierLog")))
        copyText(job, KRV_CLOUD_JOB_MODIFIED_LOG, request, "modifierLog");
    const QString assetList = jsonObjectString(request, QStringLiteral("assetFilePath"));
    if (!assetList.isEmpty()) takeAssetList(job, request, assetList);
    const QString syncList = jsonObjectString(request, QStringLiteral("syncListPath"));
    QByteArray syncText;
    // Runs after the asset list, so when a request names both, this list and its size are written
    // last.
    if (!syncList.isEmpty() && readSideText(syncList, &syncText)) {
        setSyncList(job, syncText);
        // Measured from the file itself, so this must come before the file is removed.
        kivContainerSetUint64(job, KRV_CLOUD_JOB_PROJECT_FOLDER_SIZE,
                              krvCloudSyncListTotalSize(QFile::encodeName(syncList).constData()));
        removeSideFile(syncList);
    }

    // Without this switch the other video keys are ignored and the video bit stays off.
    if (jsonObjectBool(request, QStringLiteral("videoEnable"))) {
        copyText(job, KRV_CLOUD_JOB_VIDEO_OUTPUT_DIR, request, "videoOutputDir");
        copyText(job, KRV_CLOUD_JOB_VIDEO_QUALITY, request, "videoQuality");
        copyText(job, KRV_CLOUD_JOB_VIDEO_FRAME_RATE, request, "videoFrameRate");
        copyText(job, KRV_CLOUD_JOB_VIDEO_FRAME_RESOLUTION, request, "videoResolution");
        copyText(job, KRV_CLOUD_JOB_VIDEO_FILE_FORMAT, request, "videoFormat");
        setBit(job, KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_VIDEO_A);
    }

    // Has to come after setJobIdentity, which zeroes the flags, and before the tile test and the
    // render command, which work on the job as filled here.
    buildApplicationJobPart(templateId, request, job);

    // The same object from which selectedRenderLayers takes the layers. When it is missing or
    // empty, neither the text nor the flag is set.
    const QJsonObject scanner = request.value(QStringLiteral("scannerJson")).toObject();
    if (!scanner.isEmpty()) {
        setRecordText(job, KRV_CLOUD_JOB_MODIFIED_JSON_OBJECT,
                      QString::fromUtf8(QJsonDocument(scanner).toJson(QJsonDocument::Indented)));
        setBit(job, KRV_CLOUD_JOB_FLAGS4, KRV_JOB_FLAG4_SCANNER_DATA);
    }

    // Needs the three frame numbers stored above, and must precede the render command so that the
    // command is made from a job whose step is at least 1.
    setJobFrames(job);
    // A tile job's pieces are joined on the farm; nothing is delivered per frame.
    if (kivContainerIsFlagSet2(job, KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_TILE)) {
        // Overrides what the request asked for above, both the delivery method and the network
        // output folder.
        kivContainerSet(job, KRV_CLOUD_JOB_DELIVERY_METHOD, 0);
        kivContainerClear(job, KRV_CLOUD_JOB_LOCAL_FARM_OUTPUT_DIR);
    }
    setBit(job, KRV_CLOUD_JOB_FLAGS3, KRV_JOB_FLAG3_CLIENT_TYPE_0_OR_3);

    // Comes last because the command is made from the job's fields. If none can be made, the field
    // is not written here and the job is returned all the same.
    if (const char *command = krvCloudRenderCommandCreate(job, &store))
        kivContainerSetString(job, KRV_CLOUD_JOB_RENDER_COMMAND,
                              commandWithOptions(command, request, &store).constData());
    // The caller receives the job and is responsible for freeing it.
    return job;
}
