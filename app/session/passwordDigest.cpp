/*
 * Digests passwords and clears the temporary buffers and record fields that held a password or its
 * digest.
 */
#include "session/passwordDigest.h"

#include <QByteArray>

#include <openssl/crypto.h>

#include <algorithm>

#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KorvalinContainers.h"

QString passwordDigest(const QString &password) {
    const QString trimmed = password.trimmed();
    QByteArray utf8 = trimmed.toUtf8();
    char digest[256] = {};
    // For "pässe" the text has 5 code units but 6 UTF-8 bytes, so only the first 5 bytes, "päss",
    // are digested.
    kivEncryptMd5Hex(utf8.constData(), uint64_t(std::min(utf8.size(), trimmed.size())), digest,
                     sizeof digest);
    // The password's bytes leave no copy of ours behind.
    OPENSSL_cleanse(utf8.data(), size_t(utf8.size()));
    const QString hex = QString::fromLatin1(digest);
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on a buffer that is not
    // read again. The returned text still holds the digest.
    OPENSSL_cleanse(digest, sizeof digest);
    return hex;
}

void setSecretRecordText(KIV_CONTAINER *record, uint32_t oid, const QString &secret) {
    QByteArray utf8 = secret.toUtf8();
    kivContainerSetString(record, oid, utf8.constData());
    OPENSSL_cleanse(utf8.data(), size_t(utf8.size()));
}

void destroyLoginRecord(KIV_CONTAINER *record) {
    if (!record) return;
    // Wiping has to come before the destroy, while the fields can still be reached.
    kivContainerWipe(record, KRV_CLOUD_LOGIN_TYPED_PASSWORD);
    kivContainerWipe(record, KRV_CLOUD_LOGIN_PASSWORD_MD5);
    kivContainerDestroy(record, __FILE__, __LINE__);
}

void destroyAccountRecord(KIV_CONTAINER *record) {
    if (!record) return;
    kivContainerWipe(record, KRV_RENDER_ACCOUNT_CURRENT_PWD_MD5);
    kivContainerWipe(record, KRV_RENDER_ACCOUNT_MD5_PASSWORD);
    kivContainerDestroy(record, __FILE__, __LINE__);
}
