// The checks of a plug-in's job request (see the header). GUI thread; the
// disk is only asked whether folders and the scene file exist.
#include "submit/appJobValidation.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QStringList>

#include <cstdint>

#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneOptions.h"
#include "KivraneUtils.h"
#include "api/cloudApiJobParts.h"
#include "session/appSessionLists.h"
#include "session/appSessionState.h"
#include "submit/appJobRecord.h"
#include "common/appTexts.h"

namespace {

// More tasks than this refuse the job.
constexpr uint32_t kTaskLimit = 5000;
// A tile job splits one frame into fewer tiles than this.
constexpr uint64_t kTileLimit = 1000;

// Cleaned without "." and ".." steps and without doubled or trailing "/"; empty stays empty.
QString cleanedPath(const QString &path) {
    return path.isEmpty() ? QString() : QDir::cleanPath(path);
}

// A comma list of the session holds the name, letter case ignored.
// Whether the list holds the request's value in any letter case; the value
// then takes the list's own spelling, which the job record looks up exactly.
bool takeListSpelling(QJsonObject &request, const QString &key, const QString &commaList) {
    const QString name = jsonObjectString(request, key);
    for (const QString &item : splitString(commaList, QStringLiteral(",")))
        if (item.compare(name, Qt::CaseInsensitive) == 0) {
            request.insert(key, item);
            return true;
        }
    return false;
}

bool isFolder(const QString &path) {
    return !path.isEmpty() && QFileInfo(path).isDir();
}

KIV_LIST *optionListOf(TEMPLATE_ID templateId) {
    switch (templateId) {
    case KRV_TEMPLATE_MAYA:
        return krvCloudMayaOptionListCreate();
    case KRV_TEMPLATE_BLENDER:
        return krvCloudBlenderOptionListCreate();
    case KRV_TEMPLATE_3DSMAX:
        return krvCloud3DSMAXOptionListCreate();
    case KRV_TEMPLATE_VERIFICATION:
        return krvCloudKorvaVerOptionListCreate();
    case KRV_TEMPLATE_CINEMA4D:
        return krvCloudC4DOptionListCreate();
    case KRV_TEMPLATE_LIGHTWAVE:
        return krvCloudLightwaveOptionListCreate();
    case KRV_TEMPLATE_HOUDINI:
        return krvCloudHoudiniOptionListCreate();
    default:
        return nullptr;
    }
}

} // namespace

bool pathBelowFolder(const QString &folder, const QString &path, QString *rest) {
    const QString base = cleanedPath(folder);
    const QString full = cleanedPath(path);
    if (base.isEmpty() || full.isEmpty()) return false;
    if (full == base) {
        if (rest) rest->clear();
        return true;
    }
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    if (!full.startsWith(prefix)) return false;
    if (rest) *rest = full.mid(prefix.size());
    return true;
}

bool isOutputInsideProject(const QJsonObject &request) {
    const QString project = jsonObjectString(request, QStringLiteral("projectFolder"));
    return pathBelowFolder(project, jsonObjectString(request, QStringLiteral("outputFolder"))) ||
           pathBelowFolder(project, jsonObjectString(request, QStringLiteral("videoOutputDir")));
}

KRV_CLOUD_STATUS checkRequiredOptions(QJsonObject &request, KIV_LIST *options) {
    QStringList missing;
    if (options && kivListLock(options)) {
        KIV_NODE *cursor = nullptr;
        while (auto *option = static_cast<KIV_OPTION *>(kivListNext(options, &cursor))) {
            if (!(KIV_CONTAINER_GET_UINT(option, KIV_OPTION_FLAGS) & KIV_OPTION_REQUIRED)) continue;
            const QString name = QString::fromUtf8(KIV_CONTAINER_GET_STR(option, KIV_OPTION_NAME));
            if (!request.contains(name)) missing << name;
        }
        kivListUnlock(options);
    }
    if (missing.isEmpty()) return KRV_CLOUD_STATUS_OK;
    request = QJsonObject();
    request.insert(QStringLiteral("missingOptions"), jsonArrayFromList(missing.join(QLatin1Char(','))));
    return KRV_CLOUD_STATUS_MISSING_JSON_OPTION;
}

KRV_CLOUD_STATUS checkJobPaths(QJsonObject &request) {
    const QString project = jsonObjectString(request, QStringLiteral("projectFolder"));
    if (!isFolder(project)) return KRV_CLOUD_STATUS_USER_PROJECT_NOT_FOUND;
    const QString scene = jsonObjectString(request, QStringLiteral("sceneFile"));
    if (scene.isEmpty()) return KRV_CLOUD_STATUS_SCENE_PATH_NOT_FOUND;
    // The farm finds the scene below the project folder: a scene inside the
    // project keeps its full path as sent, unless the project folder was
    // written with its closing slash, where only the path below it is kept;
    // any other text is taken as such a path already.
    QString below;
    QString relative;
    if (pathBelowFolder(project, scene, &below)) {
        relative = QLatin1Char('/') + below;
        if (QString(project).replace(QLatin1Char('\\'), QLatin1Char('/')).endsWith(QLatin1Char('/')))
            request.insert(QStringLiteral("sceneFile"), relative);
    } else if (scene.startsWith(QLatin1Char('/'))) {
        relative = scene;
    } else {
        relative = QLatin1Char('/') + scene;
        request.insert(QStringLiteral("sceneFile"), relative);
    }
    // A path below the project may not climb out of it with "..".
    const QString scenePath = QDir::cleanPath(project + relative);
    if (!pathBelowFolder(project, scenePath, nullptr) || !QFileInfo::exists(scenePath))
        return KRV_CLOUD_STATUS_SCENE_PATH_NOT_FOUND;
    if (!isFolder(jsonObjectString(request, QStringLiteral("outputFolder"))))
        return KRV_CLOUD_STATUS_OUTPUT_PATH_NOT_FOUND;
    return KRV_CLOUD_STATUS_OK;
}

KRV_CLOUD_STATUS normaliseJobNamesAndFrames(QJsonObject &request, TEMPLATE_ID templateId) {
    const std::shared_ptr<const SessionValues> session = sessionState();
    if (jsonObjectString(request, QStringLiteral("sceneName")).isEmpty())
        request.insert(QStringLiteral("sceneName"), QStringLiteral("default"));
    if (jsonObjectString(request, QStringLiteral("jobId")).isEmpty())
        request.insert(
            QStringLiteral("jobId"),
            QStringLiteral("%1_%2").arg(session->renderFarmId).arg(kivEncryptRandomUint() % 10000));
    const int32_t start = jsonObjectInt(request, QStringLiteral("startFrame"));
    const int32_t end = jsonObjectInt(request, QStringLiteral("endFrame"));
    int32_t step = jsonObjectInt(request, QStringLiteral("stepFrame"));
    const int32_t perSlice = jsonObjectInt(request, QStringLiteral("framePerSlice"));
    if (step == 0) {
        step = 1;
        request.insert(QStringLiteral("stepFrame"), 1);
    }
    const uint32_t frames = kivFrameCount(start, end, uint32_t(step));
    if (kivTaskCount(start, end, uint32_t(step), uint32_t(perSlice)) >= kTaskLimit)
        return KRV_CLOUD_STATUS_MAX_SLICES_LIMIT_REACHED;
    if (session->maxFramesPerJob != 0 && frames >= session->maxFramesPerJob)
        return KRV_CLOUD_STATUS_MAX_FRAMES_ALLOWED;
    if (start > end) return KRV_CLOUD_STATUS_INVALID_FRAME_RANGE;
    // Maya and 3ds Max write their images below the project by design.
    if (templateId != KRV_TEMPLATE_MAYA && templateId != KRV_TEMPLATE_3DSMAX &&
        isOutputInsideProject(request))
        return KRV_CLOUD_STATUS_OUTPUT_FOLDER_INSIDE_PROJECT;
    return KRV_CLOUD_STATUS_OK;
}

KRV_CLOUD_STATUS checkTileRequest(const QJsonObject &request) {
    if (!jsonObjectBool(request, QStringLiteral("tileSubmit"))) return KRV_CLOUD_STATUS_OK;
    auto number = [&](const char *key) { return jsonObjectString(request, QLatin1String(key)).toUInt(); };
    const int32_t start = jsonObjectInt(request, QStringLiteral("startFrame"));
    const int32_t end = jsonObjectInt(request, QStringLiteral("endFrame"));
    const int32_t step = jsonObjectInt(request, QStringLiteral("stepFrame"));
    if (kivFrameCount(start, end, uint32_t(step)) != 1) return KRV_CLOUD_STATUS_MAX_TILE_RENDER_FRAMES;
    if (number("imageWidth") == 0 || number("imageHeight") == 0)
        return KRV_CLOUD_STATUS_INVALID_IMAGE_RESOLUTION;
    // Counted in 64 bits, so that no product of two large texts wraps below the limit.
    if (uint64_t(number("tileRows")) * number("tileCols") >= kTileLimit)
        return KRV_CLOUD_STATUS_MAX_RENDERER_TILES;
    return KRV_CLOUD_STATUS_OK;
}

KRV_CLOUD_STATUS validateJobRequestOptions(TEMPLATE_ID templateId, QJsonObject &request, KIV_LIST *options) {
    if (!options) return KRV_CLOUD_STATUS_OK;
    KRV_CLOUD_STATUS status = checkRequiredOptions(request, options);
    kivContainerListDestroy(options, __FILE__, __LINE__);
    if (status == KRV_CLOUD_STATUS_OK) status = checkJobPaths(request);
    if (status == KRV_CLOUD_STATUS_OK) status = normaliseJobNamesAndFrames(request, templateId);
    if (status == KRV_CLOUD_STATUS_OK) status = checkTileRequest(request);
    if (status != KRV_CLOUD_STATUS_OK) return status;
    if (!takeListSpelling(request, QStringLiteral("appProfile"), appProfilesForType(templateId)))
        return KRV_CLOUD_STATUS_INVALID_APPLICATION_PROFILE;
    if (!takeListSpelling(request, QStringLiteral("pool"), renderPoolsOfKind(templateId)))
        return KRV_CLOUD_STATUS_INVALID_RENDER_POOL;
    if (!takeListSpelling(request, QStringLiteral("renderQueue"), priorityNameList()))
        return KRV_CLOUD_STATUS_INVALID_RENDER_QUEUE;
    return KRV_CLOUD_STATUS_OK;
}

KRV_CLOUD_STATUS validateJobRequest(QJsonObject &request, TEMPLATE_ID templateId) {
    return validateJobRequestOptions(templateId, request, optionListOf(templateId));
}
