/*
 * Turns the session's values into the JSON that plug-ins receive. The settings and status
 * functions write into an object the caller passes in, so members already there stay unless they
 * have the same name. replyDocument then serialises that object, choosing its layout from the
 * templateId it finds inside. Nothing is kept between calls: the settings are read anew from the
 * current session snapshot.
 */
#include "plugins/appPluginSettings.h"

#include <QDir>
#include <QJsonDocument>

#include <cstdint>

#include "session/appSessionLists.h"
#include "session/appSessionState.h"
#include "cloudApiUtil.h"
#include "korvalin.h"

namespace {

// "0x" and upper-case hex digits without leading zeros.
QString maskText(uint32_t mask) {
    // 240 gives "0xF0" and 0 gives "0x0". The prefix is added after the upper-casing, so its x
    // stays small.
    return QStringLiteral("0x") + QString::number(mask, 16).toUpper();
}

} // namespace

// Both members are replaced if present, so a later call overrides an earlier status.
int statusJson(QJsonObject &object, KRV_CLOUD_STATUS status) {
    object.insert(QStringLiteral("status"), QString::fromUtf8(krvCloudStatusName(status)));
    object.insert(QStringLiteral("statusId"), int32_t(status));
    return 1;
}

// A fixed list, kept apart from the table of option schemas: Lightwave and Houdini have a schema
// there but are not named here. A new application has to be added by hand, and the order here is
// the order of the text.
QString applicationNameList() {
    QStringList names;
    for (TEMPLATE_ID type :
         {KRV_TEMPLATE_MAYA, KRV_TEMPLATE_BLENDER, KRV_TEMPLATE_3DSMAX, KRV_TEMPLATE_CINEMA4D,
          KRV_TEMPLATE_VERIFICATION, KRV_TEMPLATE_AFTER_EFFECTS, KRV_TEMPLATE_KEYSHOT, KRV_TEMPLATE_UNREAL})
        names << QString::fromUtf8(krvCloudTemplateName(int32_t(type)));
    return uniqueCommaList(names.join(QLatin1Char(',')));
}

QByteArray replyDocument(const QJsonObject &reply) {
    const QJsonValue templateId = reply.value(QStringLiteral("templateId"));
    // The type is tested first, so the text "8" or a missing member gives the indented form. JSON
    // numbers are doubles in Qt, so 8 and 8.0 are the same.
    const bool compact = templateId.isDouble() && templateId.toDouble() == 8;
    return QJsonDocument(reply).toJson(compact ? QJsonDocument::Compact : QJsonDocument::Indented);
}

// The small lambdas below fix how each kind of value is written, so a new member needs one call to
// the right one. The order of calls has no effect on the reply, since QJsonObject sorts its keys.
int sessionSettingsJson(QJsonObject &request, TEMPLATE_ID templateId) {
    // The shared pointer has to live until the return, because s refers into it. It also keeps the
    // session members consistent with each other if the session changes meanwhile.
    const std::shared_ptr<const SessionValues> state = sessionState();
    const SessionValues &s = *state;
    const auto text = [&](const char *key, const QString &value) {
        request.insert(QLatin1String(key), value);
    };
    const auto folder = [&](const char *key, const QString &value) {
        request.insert(QLatin1String(key), QDir::toNativeSeparators(value));
    };
    const auto flag = [&](const char *key, bool value) { request.insert(QLatin1String(key), value); };
    // The plug-ins read signed 32-bit numbers: larger values come out negative.
    const auto number = [&](const char *key, uint32_t value) {
        // 3000000000 is written as -1294967296, and 4294967295 as -1.
        request.insert(QLatin1String(key), int32_t(value));
    };
    const auto credits = [&](const char *key, double value) {
        // The cast drops the fraction: 12.9 becomes 12 and -0.5 becomes 0.
        request.insert(QLatin1String(key), int32_t(value));
    };
    const auto list = [&](const char *key, const QString &value) {
        request.insert(QLatin1String(key), jsonArrayFromList(value));
    };

    // These three folders, like versionChanged further down, are not part of the session snapshot.
    folder("installPath", installFolder);
    folder("tmpPath", tempFolder);
    folder("settingsPath", settingsFolder);
    text("renderFarmUrl", s.renderFarmUrl);
    text("studioName", s.studioName);
    text("studioAccountNames", s.studioAccountNames);
    text("renderFarmName", s.renderFarmName);
    text("renderFarmId", s.renderFarmId);
    text("renderFarmWebsite", s.renderFarmWebsite);
    text("renderFarmSupportPage", s.renderFarmSupportPage);
    text("renderFarmPurchasePage", s.renderFarmPurchasePage);
    text("renderFarmForumPage", s.renderFarmForumPage);
    text("renderFarmCalculatorPage", s.renderFarmCalculatorPage);
    // One comma-separated text and not a JSON array, unlike the lists at the end; the folders D:/A
    // and D:/B give "D:/A,D:/B" with their separators unchanged.
    text("rootProjects", s.rootProjects.join(QLatin1Char(',')));
    text("cid", s.cid);
    text("zrp", s.zrp);
    text("lid", s.lid);
    text("username", s.username);
    text("userPrefix", s.userPrefix);
    text("studioPrefix", s.studioPrefix);
    text("leaseName", s.leaseName);
    folder("userRenderPathPrefix", s.userRenderPathPrefix);
    text("downloadClientNode", s.downloadClientNode);
    text("downloadClientPath", s.downloadClientPath);
    text("leaseType", QString::fromUtf8(krvLeaseTypeText(int(s.leaseType))));
    text("transferProtocol", QString::fromUtf8(krvTransferProtocolName(int(s.transferProtocol))));
    flag("isCommercialRenderFarm", s.isCommercialRenderFarm);
    flag("newVersionInstall", versionChanged);
    flag("isInternalAccount", s.isInternalAccount);
    flag("hasRootProjectDit", s.hasRootProjectDit);
    flag("isAdminUser", s.isAdminUser);
    flag("brandingEnabled", s.brandingEnabled);
    flag("modifyOtherJobs", s.modifyOtherJobs);
    flag("dedicatedRenderPools", s.dedicatedRenderPools);
    flag("demoMode", s.demoMode);
    flag("showCpuResources", s.showCpuResources);
    flag("showGpuResources", s.showGpuResources);
    flag("masterRenderEnable", s.masterRenderEnable);
    flag("singleNodeRenderFarm", s.singleNodeRenderFarm);
    flag("hideFramesPerSlice", s.hideFramesPerSlice);
    flag("overrideFramesPerSlice", s.overrideFramesPerSlice);
    flag("showRenderStats", s.showRenderStats);
    flag("allowJobRetention", s.allowJobRetention);
    flag("ftpEmailNotifyEnabled", s.ftpEmailNotifyEnabled);
    flag("gpuRenderingSupport", s.gpuRenderingSupport);
    flag("showRenderLogs", s.showRenderLogs);
    flag("disablePasswordReset", s.disablePasswordReset);
    flag("defaultLowPriority", s.defaultLowPriority);
    flag("disableArchiveDownload", s.disableArchiveDownload);
    flag("isLeaseValid", s.isLeaseValid);
    number("serverTime", s.serverTime);
    number("currencyType", s.currencyType);
    number("wolMaxNodes", s.wolMaxNodes);
    number("projectCacheDays", s.projectCacheDays);
    number("archiveDays", s.archiveDays);
    // The same mask also goes out as renderQueuePriorityMask; both are hex text and so escape the
    // signed conversion of the numbers.
    text("leaseRenderQueueMax", maskText(s.renderQueuePriorityMask));
    number("numLeaseRenderNodes", s.numLeaseRenderNodes);
    number("maxFramesPerJob", s.maxFramesPerJob);
    number("maxUploadSizeGB", s.maxUploadSizeGB);
    number("framesAhead", s.framesAhead);
    number("curSyncStorageGb", s.curSyncStorageGb);
    number("maxSyncStorageTb", s.maxSyncStorageTb);
    text("renderQueuePriorityMask", maskText(s.renderQueuePriorityMask));
    number("numQueuedJobRendering", s.numQueuedJobRendering);
    credits("currentRenderCredits", s.currentRenderCredits);
    credits("totalRenderCredits", s.totalRenderCredits);
    credits("availableRenderCredits", s.availableRenderCredits);
    // The profiles and the render pools depend on the requesting application; the lists after them
    // do not take templateId.
    list("appProfiles", appProfilesForType(templateId));
    list("renderPools", renderPoolsOfKind(templateId));
    list("cpuSpecificPools", s.cpuSpecificPools);
    list("gpuSpecificPools", s.gpuSpecificPools);
    list("renderQueues", priorityNameList());
    list("deliveryMethods", deliveryMethodNames());
    text("cloudVersion", QString::fromUtf8(krvCloudInterfaceVersion()));
    return 1;
}
