/*
 * Tests how the current session values are written into a tray client's record, how delivery
 * method numbers become key names, and which found node is kept as the local one. The client state
 * tests first store a session with setSessionState, then have trayClientState fill a freshly
 * declared record, and read the fields back by object id. The session is shared state, so it has
 * to be set before the record is filled.
 */
#include "shell/appClientState.h"

#include <gtest/gtest.h>

#include "KivraneContainer.h"
#include "QtTestSupport.h"
#include "session/appSessionState.h"

namespace {

// A record with every object the provider sets declared, as the tray servers hand it over.
KIV_CONTAINER *trayRecord() {
    const KIV_CONTAINER_OID oids[] = {0x70001, 0x70002, 0x70003, 0x70004, 0x70006, 0x70007, 0x70008, 0x10010,
                                      0x70013, 0x70014, 0x10015, 0x70016, 0x70017, 0x10018, 0x1001a, 0x7001b,
                                      0x6001c, 0x7001e, 0x7001f, 0x70022, 0x80023, 0x80024, 0x70025, 0x10030,
                                      0x10031, 0x70032, 0x70033, 0x70034, 0x10036, 0x70037, 0x10038, 0x60019};
    // The low 16 bits of an id are its index. The highest one listed is 0x38, so 0x39 slots are
    // needed.
    KIV_CONTAINER *record = kivContainerCreate(0x39, __FILE__, __LINE__);
    for (uint32_t index = 0; index < 0x39; ++index) {
        // An index missing from the list keeps this unsigned integer id; a listed one is replaced
        // below, as 0x14 becomes 0x70014.
        KIV_CONTAINER_OID oid = (KIV_CONTAINER_TYPE_UINT << 16) | index;
        for (KIV_CONTAINER_OID wanted : oids)
            if ((wanted & 0xFFFF) == index) oid = wanted;
        kivContainerDeclare(record, oid);
    }
    return record;
}

// A null string reads as empty, so comparisons with "" do not tell the two apart.
QString text(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    const char *value = KIV_CONTAINER_GET_STR(record, oid);
    return QString::fromUtf8(value ? value : "");
}

} // namespace

TEST(SessionState, ClientStateLoggedOut) {
    setSessionState(SessionValues());
    kivtest::Record record(trayRecord());
    EXPECT_EQ(trayClientState(record.c, nullptr), 0);
    EXPECT_EQ(text(record.c, 0x70014), "<no connection>");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, 0x10015), 0u);
    EXPECT_EQ(text(record.c, 0x70007), "");
    EXPECT_EQ(text(record.c, 0x70001), "");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, 0x10038), 149u);
    EXPECT_EQ(trayClientState(nullptr, nullptr), 0);
}

TEST(SessionState, ClientStateLoggedIn) {
    SessionValues values;
    values.farmHost = "farm.example";
    values.farmPort = 17393;
    values.renderFarmName = "North";
    values.cid = "CID-1";
    values.lid = "LID-1";
    values.zrp = "ZRP-1";
    values.trayReplyFlag4 = true;
    values.trayReplyText = "reply";
    values.isInternalAccount = true;
    values.deliveryMethods = "7,0,0,3";
    setSessionState(values);
    kivtest::Record record(trayRecord());
    EXPECT_EQ(trayClientState(record.c, nullptr), 1);
    EXPECT_EQ(text(record.c, 0x70014), "farm.example");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, 0x10015), 17393u);
    EXPECT_EQ(text(record.c, 0x70007), "North");
    EXPECT_EQ(text(record.c, 0x70022), "job,ftpUploadEncrypt,manual");
    EXPECT_EQ(text(record.c, 0x70032), "reply");
    // The field is compared whole, 4 | 1 = 5, so an extra bit fails as surely as a missing one.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(record.c, 0x10010), 0x4u | 0x1u);
    EXPECT_EQ(text(record.c, 0x70001) + text(record.c, 0x70002) + text(record.c, 0x70003), "CID-1LID-1ZRP-1");
    // Puts the default session back so that later tests do not start logged in.
    setSessionState(SessionValues());
}

TEST(SessionState, DeliveryMethodKeys) {
    const struct {
        const char *numbers, *keys;
    } cases[] = {
        {"7,0,0,3", "job,ftpUploadEncrypt,manual"},
        {"", "job,frame,videoOnly,manual,ftpUpload,ftpDownload,none,emailNotify"},
        {"9,12,x", "emailNotify"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(deliveryMethodKeys(QString::fromLatin1(c.numbers)), QString::fromLatin1(c.keys))
            << c.numbers;
}

TEST(SessionState, LocalNodeKeepsNodeTwoOnly) {
    localNodeFoundCallback(2, "render-07");
    // Node 5 comes second on purpose: were it stored, it would replace the name from node 2.
    localNodeFoundCallback(5, "other");
    EXPECT_EQ(localNodeText(), "render-07");
}
