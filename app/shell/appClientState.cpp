/*
 * Answers local programs with the client's state and keeps the name of one discovered node. The
 * answer is copied field by field from one session snapshot, joined by a few values kept outside
 * the session, such as the temp folder and the plug-in list. The node name is shared between the
 * announcing and the reading threads, so both go through one mutex.
 */
#include "shell/appClientState.h"

#include <QStringList>

#include <mutex>

#include "KivraneContainer.h"
#include "KorvalinFields.h"
#include "session/appSessionState.h"
#include "cloudApiUtil.h"
#include "korvalin.h"
#include "settings/pluginManagerFile.h"
#include "common/appTexts.h"
#include "uiRecordText.h"

namespace {

constexpr uint32_t kBuildNumber = 149;

std::mutex localNodeLock; // guards localNode
QString localNode;

} // namespace

// Walks the numbers 0 to 9 rather than the list, which gives the fixed order and drops repeats:
// "3,1,3" yields the key of 1, then that of 3. Items are compared as whole texts, so "12" matches
// neither 1 nor 2, and " 3" with a space matches nothing. A text without a known number gives an
// empty result, not the default list.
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
    // The shared pointer keeps this snapshot alive for the whole call, so host, user and credits
    // belong to the same state even if the session changes meanwhile.
    const std::shared_ptr<const SessionValues> state = sessionState();
    const bool connected = !state->farmHost.isEmpty();
    // Without a record nothing is filled, but the result still tells whether a farm host is set.
    if (!record) return connected ? 1 : 0;
    const SessionValues &s = *state;
    // Without a farm host the record gets a placeholder text and port 0; the other fields are
    // filled just the same.
    setRecordText(record, KRV_TRAY_REQUEST_HOST, connected ? s.farmHost : QStringLiteral("<no connection>"));
    kivContainerSet(record, KRV_TRAY_REQUEST_PORT, connected ? s.farmPort : 0);
    setRecordText(record, KRV_TRAY_REQUEST_FARM_NAME, s.renderFarmName);
    setRecordText(record, KRV_TRAY_REQUEST_FARM_ID, s.renderFarmId);
    kivContainerSetString(record, KRV_TRAY_REQUEST_INTERFACE_VERSION, krvCloudInterfaceVersion());
    kivContainerSet(record, KRV_TRAY_REQUEST_TRANSFER_PROTOCOL, s.transferProtocol);
    setRecordText(record, KRV_TRAY_REQUEST_STUDIO, s.studioName);
    setRecordText(record, KRV_TRAY_REQUEST_USER, s.username);
    setRecordText(record, KRV_TRAY_REQUEST_LEASE_NAME, s.leaseName);
    setRecordText(record, KRV_TRAY_REQUEST_APP_PROFILES, s.appProfiles);
    setRecordText(record, KRV_TRAY_REQUEST_TRAY_REPLY_TEXT2, s.trayReplyText2);
    setRecordText(record, KRV_TRAY_REQUEST_POOL_NAMES, s.renderPoolNames);
    setRecordText(record, KRV_TRAY_REQUEST_STUDIO_PREFIX, s.studioPrefix);
    setRecordText(record, KRV_TRAY_REQUEST_USER_PREFIX, s.userPrefix);
    setRecordText(record, KRV_TRAY_REQUEST_USER_RENDER_PATH_PREFIX, s.userRenderPathPrefix);
    kivContainerSet(record, KRV_TRAY_REQUEST_PRIORITY_MASK, s.renderQueuePriorityMask);
    kivContainerSet(record, KRV_TRAY_REQUEST_WOL_MAX_NODES, s.wolMaxNodes);
    kivContainerSetDouble(record, KRV_TRAY_REQUEST_CURRENT_CREDITS, s.currentRenderCredits);
    kivContainerSetDouble(record, KRV_TRAY_REQUEST_TOTAL_CREDITS, s.totalRenderCredits);
    setRecordText(record, KRV_TRAY_REQUEST_TEMP_FOLDER, tempFolder);
    kivContainerSet(record, KRV_TRAY_REQUEST_PROGRAM_TIME, programFileTime());
    kivContainerSet(record, KRV_TRAY_REQUEST_BUILD, kBuildNumber);
    kivContainerSet(record, KRV_TRAY_REQUEST_LOGIN_TIME, uint32_t(s.loginTime));
    setRecordText(record, KRV_TRAY_REQUEST_PLUGINS, installedPluginList());
    // The text goes in only together with flag 0x4. State flags are only ever added here, none is
    // cleared.
    if (s.trayReplyFlag4) {
        kivContainerFlagSet2(record, KRV_TRAY_REQUEST_STATE_FLAGS, 0x4);
        setRecordText(record, KRV_TRAY_REQUEST_TRAY_REPLY_TEXT, s.trayReplyText);
    }
    if (s.trayReplyFlag8) kivContainerFlagSet2(record, KRV_TRAY_REQUEST_STATE_FLAGS, 0x8);
    setRecordText(record, KRV_TRAY_REQUEST_DELIVERY_METHODS, deliveryMethodKeys(s.deliveryMethods));
    // Binary fields are passed with their length, so zero bytes inside them are kept.
    kivContainerBinarySet(record, KRV_TRAY_REQUEST_POOLS, s.renderPoolStream.constData(),
                          uint32_t(s.renderPoolStream.size()));
    kivContainerBinarySet(record, KRV_TRAY_REQUEST_PRIORITY_NAMES, s.priorityNameTable.constData(),
                          uint32_t(s.priorityNameTable.size()));
    setRecordText(record, KRV_TRAY_REQUEST_ACCOUNT, s.cid);
    setRecordText(record, KRV_TRAY_REQUEST_LEASE, s.lid);
    setRecordText(record, KRV_TRAY_REQUEST_ZRP, s.zrp);
    if (s.isInternalAccount) kivContainerFlagSet2(record, KRV_TRAY_REQUEST_STATE_FLAGS, 0x1);
    return connected ? 1 : 0;
}

void localNodeFoundCallback(uint32_t nodeId, const char *nodeName) {
    // Announcements of other nodes leave the kept name as it was; a further one for node 2
    // replaces it, and a null name empties it.
    if (nodeId != 2) return;
    std::lock_guard<std::mutex> guard(localNodeLock);
    localNode = QString::fromUtf8(nodeName ? nodeName : "");
}

QString localNodeText() {
    // The copy is made while the lock is held, so the caller's text stays unchanged by later
    // announcements.
    std::lock_guard<std::mutex> guard(localNodeLock);
    return localNode;
}
