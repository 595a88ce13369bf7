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
#include "KorvalinContainers.h"
#include "api/cloudApiSession.h"
#include "uiRecordText.h"

namespace {

QByteArray bytes(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    uint32_t length = 0;
    const uint8_t *data = kivContainerBinaryGet(record, oid, &length);
    return data ? QByteArray(reinterpret_cast<const char *>(data), int(length)) : QByteArray();
}

// The logo bytes of the user-logo container in 0x60017.
QByteArray userLogo(KIV_CONTAINER *reply) {
    KIV_CONTAINER *logo = kivContainerBinaryGetCon(reply, 0x60017);
    if (!logo) return QByteArray();
    QByteArray picture = bytes(logo, 0x60001);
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

SessionValues sessionFromLoginReply(SessionValues v, KIV_CONTAINER *reply) {
    v.renderFarmUrl = recordText(reply, 0x70000);
    v.nodeHostName = recordText(reply, 0x70030);
    v.studioName = recordText(reply, 0x70011);
    v.studioAccountNames = recordText(reply, 0x70032);
    v.renderFarmName = recordText(reply, 0x70013);
    v.renderFarmId = recordText(reply, 0x70014);
    v.renderFarmWebsite = recordText(reply, 0x70015);
    v.renderFarmSupportPage = recordText(reply, 0x7001C);
    v.renderFarmPurchasePage = recordText(reply, 0x7002C);
    v.renderFarmForumPage = recordText(reply, 0x7003A);
    v.renderFarmCalculatorPage = recordText(reply, 0x7002D);
    v.jobIdFormat = KIV_CONTAINER_GET_UINT(reply, 0x1005F);
    v.jobIdPrefix = recordText(reply, 0x70060);
    v.transferProtocol = KIV_CONTAINER_GET_UINT(reply, 0x10031);
    v.rootProjects = recordText(reply, 0x7002F).split(QLatin1Char(','), Qt::SkipEmptyParts);
    v.cid = recordText(reply, 0x70005).toUpper();
    v.zrp = recordText(reply, 0x70004).toUpper();
    v.username = recordText(reply, 0x70006);
    v.userPrefix = recordText(reply, 0x70009);
    v.studioPrefix = recordText(reply, 0x70002);
    v.userRenderPathPrefix = recordText(reply, 0x70018);
    const uint32_t flags = KIV_CONTAINER_GET_UINT(reply, 0x1000B);
    v.trayReplyText = (flags & 0x80000) ? recordText(reply, 0x7005C) : QString();
    v.trayReplyText2 = recordText(reply, 0x7005D);
    v.cpuSpecificPools = recordText(reply, 0x70045);
    v.gpuSpecificPools = recordText(reply, 0x70046);
    v.wolMaxNodes = KIV_CONTAINER_GET_UINT(reply, 0x1005A);
    v.renderQueuePriorityMask = KIV_CONTAINER_GET_UINT(reply, 0x1004C);
    v.numLeaseRenderNodes = KIV_CONTAINER_GET_UINT(reply, 0x1005B);
    v.settingsChoiceList = recordText(reply, 0x70059);
    v.installerUrl = recordText(reply, 0x7003F);
    v.installerTimestamp = recordText(reply, 0x7005E);
    v.loginTime = uint64_t(kivTimeNowSecs());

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
        {0x20000, &SessionValues::renderReadyEnabled},
        {0x40000, &SessionValues::settingsControlsEnabled},
        {0x80000, &SessionValues::trayReplyFlag4},
        {0x100000, &SessionValues::trayReplyFlag8},
    };
    for (const auto &entry : loginFlags)
        v.*entry.flag = (flags & entry.bit) != 0;

    v.priorityNameTable = bytes(reply, 0x6004D);
    v.renderPoolStream = bytes(reply, 0x6003C);
    QStringList poolNames;
    if (KIV_LIST *pools = kivContainerBinaryTableGet(reply, 0x6003C)) {
        KIV_NODE *cursor = nullptr;
        while (auto *pool = static_cast<KIV_CONTAINER *>(kivListNext(pools, &cursor)))
            poolNames << recordText(pool, 0x70000);
        kivContainerListDestroy(pools, __FILE__, __LINE__);
    }
    v.renderPoolNames = poolNames.join(QLatin1Char(','));
    return v;
}

void takeLease(SessionValues &values, KIV_CONTAINER *lease) {
    values.lid = recordText(lease, 0x70000);
    values.leaseName = recordText(lease, 0x70002);
    values.leaseType = KIV_CONTAINER_GET_UINT(lease, 0x10003);
    values.demoMode = KIV_CONTAINER_GET_UINT(lease, 0x10005) & 0x1000;
}

ConnectionThread::~ConnectionThread() {
    wait();
    destroyLoginRecord(request_);
    dropAnswer();
}

bool ConnectionThread::busy() const {
    return isRunning() || answerWaiting_;
}

void ConnectionThread::delivered() {
    takeOver();
    reply_ = nullptr;
    ssl_ = nullptr;
    answerWaiting_ = false;
}

void ConnectionThread::dropAnswer() {
    kivContainerDestroy(reply_, __FILE__, __LINE__);
    krvCloudLoginConnectionClose(ssl_);
    delivered();
}

void ConnectionThread::setRequest(KIV_CONTAINER *request) {
    destroyLoginRecord(request_);
    request_ = request;
}

void ConnectionThread::run() {
    const KivThreadRunEnd runEnd(this);
    int status = 1;
    int errorCode = 0;
    KIV_SSL *ssl = nullptr;
    KIV_CONTAINER *reply = krvCloudLogin(request_, &status, &errorCode, &ssl);
    destroyLoginRecord(request_);
    request_ = nullptr;
    dropAnswer(); // an answer never delivered
    reply_ = reply;
    ssl_ = ssl;
    answerWaiting_ = true;
    handOver();
    emit ConnectionSignal(reply, status, unsigned(errorCode), ssl);
}

bool saveLoginFile(const QString &path, KIV_CONTAINER *reply, const QString &server) {
    KIV_CONTAINER *copy = kivContainerDup(reply);
    if (!copy) return false;
    setRecordText(copy, KRV_CLOUD_LOGIN_HOST, server.trimmed());
    kivContainerSetString(copy, KRV_CLOUD_LOGIN_PASSWORD_MD5, "");
    kivContainerSetString(copy, KRV_CLOUD_LOGIN_TYPED_PASSWORD, "");
    uint32_t length = 0;
    uint8_t *stream = kivContainerStreamCreateV5(copy, &length, __FILE__, __LINE__);
    char *encoded = stream ? kivEncryptBase64(kivComputerName(), stream, length) : nullptr;
    const bool written =
        encoded && kivFileReplace(QFile::encodeName(path).constData(), encoded, strlen(encoded), 0600) == 1;
    if (encoded) KIV_FREE(encoded);
    kivContainerStreamFree(stream);
    kivContainerDestroy(copy, __FILE__, __LINE__);
    return written;
}

bool loadLoginFile(const QString &path, SavedLogin *login) {
    char *content = kivFileReadAll(QFile::encodeName(path).constData());
    if (!content) return false;
    if (!*content) {
        KIV_FREE(content);
        return false;
    }
    uint32_t length = 0;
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

QString savedLoginKey(const QString &server, const QString &studio, const QString &user) {
    return QStringLiteral("%1/%2@%3").arg(studio.trimmed(), user.trimmed(), server.trimmed());
}
