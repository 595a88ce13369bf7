// The password's digest and the wiping of records that hold a password or its
// digest; any thread.
#pragma once

#include <QString>

#include <cstdint>

struct KIV_CONTAINER;

// The digest the farm keeps of a password: the upper-case hex MD5 of the
// first n bytes of the trimmed text's UTF-8 form, n being the trimmed text's
// length in UTF-16 code units (so only ASCII passwords are digested whole).
QString passwordDigest(const QString &password);

// Sets a record's text field to a typed password or its digest; the UTF-8
// copy made on the way is wiped.
void setSecretRecordText(KIV_CONTAINER *record, uint32_t oid, const QString &secret);
// Frees a record after wiping the fields that hold a typed password or its
// digest: the CLOUD_LOGIN fields, or the render account's two digests.
void destroyLoginRecord(KIV_CONTAINER *record);
void destroyAccountRecord(KIV_CONTAINER *record);
