/*
 * Carries a farm login from the typed texts to the session and on to the next start.
 * makeLoginRequest builds the record that ConnectionThread takes over and sends on its own thread.
 * The reply comes back by signal, and sessionFromLoginReply, takeLease and saveLoginFile read from
 * such records without destroying them. loadLoginFile later restores the identity from the file,
 * and savedLoginKey names its entry in the secret store. Records, lists and buffers obtained along
 * the way are released in the function that got them.
 */
#include "shell/appLogin.h"

#include <QFile>
#include <QStringList>

#include <openssl/crypto.h>

#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneSystem.h"
#include "KivraneTime.h"
#include "KorvalinFields.h"
#include "api/cloudApiSession.h"
#include "uiRecordText.h"

namespace {

// Deep copy of a binary field, so the result outlives the record. A missing field gives an empty
// array, which callers can't tell from an empty one.
QByteArray bytes(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    uint32_t length = 0;
    const uint8_t *data = kivContainerBinaryGet(record, oid, &length);
    return data ? QByteArray(reinterpret_cast<const char *>(data), int(length)) : QByteArray();
}

// The logo bytes of the login reply's logo record.
QByteArray userLogo(KIV_CONTAINER *reply) {
    KIV_CONTAINER *logo = kivContainerBinaryGetCon(reply, KRV_CLOUD_LOGIN_LOGO);
    if (!logo) return QByteArray();
    // Copied before the nested record is destroyed, as the bytes belong to that record.
    QByteArray picture = bytes(logo, KRV_LOGIN_LOGO_BYTES);
    kivContainerDestroy(logo, __FILE__, __LINE__);
    return picture;
}

} // namespace

KIV_CONTAINER *makeLoginRequest(const QString &host, uint16_t port, const QString &studio,
                                const QString &user, const QString &password, const QString &locale) {
    KIV_CONTAINER *login = krvContainerCloudLogin();
    if (!login) return nullptr;
    setRecordText(login, KRV_CLOUD_LOGIN_HOST, host.trimmed());
    kivContainerSet(login, KRV_CLOUD_LOGIN_PORT, port);
    setRecordText(login, KRV_CLOUD_LOGIN_STUDIO, studio.trimmed());
    setRecordText(login, KRV_CLOUD_LOGIN_USER_NAME, user.trimmed());
    kivContainerSetString(login, KRV_CLOUD_LOGIN_COMPUTER, kivComputerName());
    setSecretRecordText(login, KRV_CLOUD_LOGIN_TYPED_PASSWORD, password.trimmed());
    setSecretRecordText(login, KRV_CLOUD_LOGIN_PASSWORD_MD5, passwordDigest(password));
    setRecordText(login, KRV_CLOUD_LOGIN_LOCALE, locale);
    return login;
}

// `v` is the caller's base by value: whatever isn't assigned below keeps its old value, and the
// caller's own copy changes only when it stores the result.
SessionValues sessionFromLoginReply(SessionValues v, KIV_CONTAINER *reply) {
    v.renderFarmUrl = recordText(reply, KRV_CLOUD_LOGIN_HOST);
    v.nodeHostName = recordText(reply, KRV_CLOUD_LOGIN_NODE_HOST_NAME);
    v.studioName = recordText(reply, KRV_CLOUD_LOGIN_STUDIO);
    v.studioAccountNames = recordText(reply, KRV_CLOUD_LOGIN_STUDIO_ACCOUNT_NAMES);
    v.renderFarmName = recordText(reply, KRV_CLOUD_LOGIN_FARM_NAME);
    v.renderFarmId = recordText(reply, KRV_CLOUD_LOGIN_FARM_ID);
    v.renderFarmWebsite = recordText(reply, KRV_CLOUD_LOGIN_FARM_WEBSITE);
    v.renderFarmSupportPage = recordText(reply, KRV_CLOUD_LOGIN_SUPPORT_PAGE);
    v.renderFarmPurchasePage = recordText(reply, KRV_CLOUD_LOGIN_PURCHASE_PAGE);
    v.renderFarmForumPage = recordText(reply, KRV_CLOUD_LOGIN_FORUM_PAGE);
    v.renderFarmCalculatorPage = recordText(reply, KRV_CLOUD_LOGIN_CALCULATOR_PAGE);
    v.jobIdFormat = KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_LOGIN_JOB_ID_FORMAT);
    v.jobIdPrefix = recordText(reply, KRV_CLOUD_LOGIN_JOB_ID_PREFIX);
    v.transferProtocol = KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_LOGIN_TRANSFER_PROTOCOL);
    // Empty parts are dropped but spaces stay: "a,,b" gives two entries, "a, b" gives "a" and "
    // b", and an empty text gives an empty list.
    v.rootProjects =
        recordText(reply, KRV_CLOUD_LOGIN_ROOT_PROJECTS).split(QLatin1Char(','), Qt::SkipEmptyParts);
    v.cid = recordText(reply, KRV_CLOUD_LOGIN_CID).toUpper();
    v.zrp = recordText(reply, KRV_CLOUD_LOGIN_ZRP).toUpper();
    v.username = recordText(reply, KRV_CLOUD_LOGIN_USER_NAME);
    v.userPrefix = recordText(reply, KRV_CLOUD_LOGIN_USER_PREFIX);
    v.studioPrefix = recordText(reply, KRV_CLOUD_LOGIN_STUDIO_PREFIX);
    v.userRenderPathPrefix = recordText(reply, KRV_CLOUD_LOGIN_USER_RENDER_PATH_PREFIX);
    // One flags word serves both the tray text here and the table of switches below.
    const uint32_t flags = KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_LOGIN_FLAGS);
    // With the bit off the text is emptied, so that one from an earlier login in the base doesn't
    // linger. The second text has no such condition.
    v.trayReplyText =
        (flags & KRV_LOGIN_FLAG_TRAY_REPLY) ? recordText(reply, KRV_CLOUD_LOGIN_TRAY_REPLY_TEXT) : QString();
    v.trayReplyText2 = recordText(reply, KRV_CLOUD_LOGIN_TRAY_REPLY_TEXT2);
    v.cpuSpecificPools = recordText(reply, KRV_CLOUD_LOGIN_CPU_POOLS);
    v.gpuSpecificPools = recordText(reply, KRV_CLOUD_LOGIN_GPU_POOLS);
    v.wolMaxNodes = KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_LOGIN_WOL_MAX_NODES);
    v.renderQueuePriorityMask = KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_LOGIN_PRIORITY_MASK);
    v.numLeaseRenderNodes = KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_LOGIN_LEASE_RENDER_NODES);
    v.settingsChoiceList = recordText(reply, KRV_CLOUD_LOGIN_SETTINGS_CHOICES);
    v.installerUrl = recordText(reply, KRV_CLOUD_LOGIN_INSTALLER_URL);
    v.installerTimestamp = recordText(reply, KRV_CLOUD_LOGIN_INSTALLER_TIMESTAMP);
    v.loginTime = uint64_t(kivTimeNowSecs());

    // Pairs each bit with the session member it drives; a further switch needs only a row here.
    const struct {
        uint32_t bit;
        bool SessionValues::*flag;
    } loginFlags[] = {
        {0x1, &SessionValues::isAdminUser},
        {0x2, &SessionValues::isCommercialRenderFarm},
        {0x8, &SessionValues::modifyOtherJobs},
        {0x20, &SessionValues::hasRootProjectDit},
        {0x40, &SessionValues::isInternalAccount},
        {0x80, &SessionValues::dedicatedRenderPools},
        {0x100, &SessionValues::brandingEnabled},
        {0x200, &SessionValues::pluginAutoUpdate},
        {0x2000, &SessionValues::jobEmailReportEnabled},
        {KRV_LOGIN_FLAG_RENDER_READY, &SessionValues::renderReadyEnabled},
        {KRV_LOGIN_FLAG_SETTINGS_CONTROLS, &SessionValues::settingsControlsEnabled},
        {KRV_LOGIN_FLAG_TRAY_REPLY, &SessionValues::trayReplyFlag4},
        {0x100000, &SessionValues::trayReplyFlag8},
    };
    // Writes false as well as true, so a right the base had is withdrawn when the reply lacks its
    // bit. Flags of 0x9 (0x1 + 0x8) turn on isAdminUser and modifyOtherJobs and turn off
    // isCommercialRenderFarm.
    for (const auto &entry : loginFlags)
        v.*entry.flag = (flags & entry.bit) != 0;

    v.priorityNameTable = bytes(reply, KRV_CLOUD_LOGIN_PRIORITY_NAMES);
    // The pools field is read twice: here as raw bytes, below as a list of records for the names.
    v.renderPoolStream = bytes(reply, KRV_CLOUD_LOGIN_POOLS);
    QStringList poolNames;
    // No list leaves the names empty. The list and its records are released here once the names
    // are copied.
    if (KIV_LIST *pools = kivContainerBinaryTableGet(reply, KRV_CLOUD_LOGIN_POOLS)) {
        KIV_NODE *cursor = nullptr;
        while (auto *pool = static_cast<KIV_CONTAINER *>(kivListNext(pools, &cursor)))
            poolNames << recordText(pool, KRV_POOL_NAME);
        kivContainerListDestroy(pools, __FILE__, __LINE__);
    }
    v.renderPoolNames = poolNames.join(QLatin1Char(','));
    return v;
}

void takeLease(SessionValues &values, KIV_CONTAINER *lease) {
    values.lid = recordText(lease, KRV_LEASE_LID);
    values.leaseName = recordText(lease, KRV_LEASE_NAME);
    values.leaseType = KIV_CONTAINER_GET_UINT(lease, KRV_LEASE_TYPE);
    values.demoMode = KIV_CONTAINER_GET_UINT(lease, KRV_LEASE_FLAGS) & KRV_LEASE_FLAG_DEMO;
}

void LoginConnection::close(KIV_SSL *ssl) {
    krvCloudLoginConnectionClose(ssl);
}

// The context object `this` makes the lambda run on the thread this object lives in, not on the
// worker that emits.
ConnectionThread::ConnectionThread(QObject *parent) : JobRequestThread(nullptr) {
    setParent(parent);
    // Queued before any receiver's call, so the thread is free again as the answer is read.
    connect(
        this, &ConnectionThread::ConnectionSignal, this, [this] { answerWaiting_ = false; },
        Qt::QueuedConnection);
}

// The run must have ended before the record goes, because request() reads request_ without a lock.
// What is left to destroy is a request that never ran.
ConnectionThread::~ConnectionThread() {
    finish();
    destroyLoginRecord(request_);
}

// The record held so far is destroyed first, so the one passed in must be a different one.
void ConnectionThread::setRequest(KIV_CONTAINER *request) {
    destroyLoginRecord(request_);
    request_ = request;
}

void ConnectionThread::request() {
    int status = 1;
    int errorCode = 0;
    KIV_SSL *ssl = nullptr;
    const RecordHandle reply(krvCloudLogin(request_, &status, &errorCode, &ssl));
    const LoginConnection connection(ssl);
    // A request serves one run. Clearing the pointer keeps setRequest and the destructor from
    // destroying it again.
    destroyLoginRecord(request_);
    request_ = nullptr;
    // Must precede the emit: set afterwards, it could overwrite the queued clearing and leave
    // busy() true for good.
    answerWaiting_ = true;
    handOver();
    emit ConnectionSignal(reply, status, unsigned(errorCode), connection);
}

bool saveLoginFile(const QString &path, KIV_CONTAINER *reply, const QString &server) {
    // Works on a copy, as the fields changed below must stay intact in the caller's reply.
    KIV_CONTAINER *copy = kivContainerDup(reply);
    if (!copy) return false;
    setRecordText(copy, KRV_CLOUD_LOGIN_HOST, server.trimmed());
    // Both password fields are blanked before the stream is made, since the stream takes in
    // whatever the copy holds.
    kivContainerSetString(copy, KRV_CLOUD_LOGIN_PASSWORD_MD5, "");
    kivContainerSetString(copy, KRV_CLOUD_LOGIN_TYPED_PASSWORD, "");
    uint32_t length = 0;
    // A step that fails leaves null, which skips the later ones and falls through to the releases
    // with `written` false.
    uint8_t *stream = kivContainerStreamCreateV5(copy, &length, __FILE__, __LINE__);
    char *encoded = stream ? kivEncryptBase64(kivComputerName(), stream, length) : nullptr;
    const bool written =
        encoded && kivFileReplace(QFile::encodeName(path).constData(), encoded, strlen(encoded), 0600) == 1;
    if (encoded) KIV_FREE(encoded);
    kivContainerStreamFree(stream);
    kivContainerDestroy(copy, __FILE__, __LINE__);
    return written;
}

// `login` is filled only after the whole file has been decoded, so on false it keeps what it held.
bool loadLoginFile(const QString &path, SavedLogin *login) {
    char *content = kivFileReadAll(QFile::encodeName(path).constData());
    if (!content) return false;
    if (!*content) {
        KIV_FREE(content);
        return false;
    }
    uint32_t length = 0;
    // The computer's name must be the one saveLoginFile enciphered with.
    unsigned char *plain = kivEncryptDecryptBase64(kivComputerName(), content, &length);
    KIV_FREE(content);
    KIV_CONTAINER *saved =
        plain ? kivContainerFromStream(plain, length, "login2.dat", __FILE__, __LINE__) : nullptr;
    if (plain) KIV_FREE(plain);
    if (!saved) return false;
    login->server = recordText(saved, KRV_CLOUD_LOGIN_HOST);
    login->studio = recordText(saved, KRV_CLOUD_LOGIN_STUDIO);
    login->user = recordText(saved, KRV_CLOUD_LOGIN_USER_NAME);
    login->logo = userLogo(saved);
    kivContainerDestroy(saved, __FILE__, __LINE__);
    return true;
}

// Trimmed like the request's texts, so stray spaces lead to the same key: "acme", " ann " and
// "farm1" give "acme/ann@farm1". The three-argument arg() replaces in one pass, so a "%2" inside a
// studio name stays as typed.
QString savedLoginKey(const QString &server, const QString &studio, const QString &user) {
    return QStringLiteral("%1/%2@%3").arg(studio.trimmed(), user.trimmed(), server.trimmed());
}
