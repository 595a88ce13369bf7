#include "shell/appClientState.h"

#include <QStringList>

#include <mutex>

#include "KivraneContainer.h"
#include "session/appSessionState.h"
#include "cloudApiUtil.h"
#include "korvalin.h"
#include "settings/pluginManagerFile.h"
#include "common/vantorelUtils.h"
#include "uiRecordText.h"

namespace {

constexpr uint32_t kBuildNumber = 149;

std::mutex localNodeLock; // guards localNode
QString localNode;

} // namespace

QString deliveryMethodKeys(const QString &methodNumbers) {
    if (methodNumbers.isEmpty())
        return QStringLiteral("job,frame,videoOnly,manual,ftpUpload,ftpDownload,none,emailNotify");
    const QStringList items = methodNumbers.split(QLatin1Char(','));
    QStringList keys;
    for (int method = 0; method <= 9; ++method)
        if (items.contains(QString::number(method))) keys << QString::fromUtf8(krvDeliveryMethodKey(method));
    return keys.join(QLatin1Char(','));
}

int trayClientState(KIV_CONTAINER *record, void * /*userData*/) {
    const std::shared_ptr<const SessionValues> state = sessionState();
    const bool connected = !state->farmHost.isEmpty();
    if (!record) return connected ? 1 : 0;
    const SessionValues &s = *state;
    setRecordText(record, 0x70014, connected ? s.farmHost : QStringLiteral("<no connection>"));
    kivContainerSet(record, 0x10015, connected ? s.farmPort : 0);
    setRecordText(record, 0x70007, s.renderFarmName);
    setRecordText(record, 0x70008, s.renderFarmId);
    kivContainerSetString(record, 0x70006, krvCloudInterfaceVersion());
    kivContainerSet(record, 0x10036, s.transferProtocol);
    setRecordText(record, 0x70025, s.studioName);
    setRecordText(record, 0x70004, s.username);
    setRecordText(record, 0x70013, s.leaseName);
    setRecordText(record, 0x70016, s.appProfiles);
    setRecordText(record, 0x70033, s.trayReplyText2);
    setRecordText(record, 0x70017, s.renderPoolNames);
    setRecordText(record, 0x7001e, s.studioPrefix);
    setRecordText(record, 0x7001f, s.userPrefix);
    setRecordText(record, 0x7001b, s.userRenderPathPrefix);
    kivContainerSet(record, 0x10018, s.renderQueuePriorityMask);
    kivContainerSet(record, 0x1001a, s.wolMaxNodes);
    kivContainerSetDouble(record, 0x80023, s.currentRenderCredits);
    kivContainerSetDouble(record, 0x80024, s.totalRenderCredits);
    setRecordText(record, 0x70037, tempFolder);
    kivContainerSet(record, 0x10030, programFileTime());
    kivContainerSet(record, 0x10038, kBuildNumber);
    kivContainerSet(record, 0x10031, uint32_t(s.loginTime));
    setRecordText(record, 0x70034, installedPluginList());
    if (s.trayReplyFlag4) {
        kivContainerFlagSet2(record, 0x10010, 0x4);
        setRecordText(record, 0x70032, s.trayReplyText);
    }
    if (s.trayReplyFlag8) kivContainerFlagSet2(record, 0x10010, 0x8);
    setRecordText(record, 0x70022, deliveryMethodKeys(s.deliveryMethods));
    kivContainerBinarySet(record, 0x6001c, s.renderPoolStream.constData(),
                          uint32_t(s.renderPoolStream.size()));
    kivContainerBinarySet(record, 0x60019, s.priorityNameTable.constData(),
                          uint32_t(s.priorityNameTable.size()));
    setRecordText(record, 0x70001, s.cid);
    setRecordText(record, 0x70002, s.lid);
    setRecordText(record, 0x70003, s.zrp);
    if (s.isInternalAccount) kivContainerFlagSet2(record, 0x10010, 0x1);
    return connected ? 1 : 0;
}

void localNodeFoundCallback(uint32_t nodeId, const char *nodeName) {
    if (nodeId != 2) return;
    std::lock_guard<std::mutex> guard(localNodeLock);
    localNode = QString::fromUtf8(nodeName ? nodeName : "");
}

QString localNodeText() {
    std::lock_guard<std::mutex> guard(localNodeLock);
    return localNode;
}
