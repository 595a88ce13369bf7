/*
 * Checks the lookups that turn message numbers and enum values into text, and the one that turns a
 * delivery key back into its number. Most tests run a table of rows through one loop and use
 * EXPECT macros, so a wrong row is reported with its label and the remaining rows still run. The
 * three message-type tests complement each other: one pins chosen numbers, one lists the gaps, and
 * one sweeps the whole range and counts. No state is shared between tests, so their order does not
 * matter.
 */
#include "korvalin.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

// Each row writes the number out by hand instead of taking it from the constant. An enumerator
// added or dropped in the middle would shift the ones after it, and only a literal number shows
// that.
TEST(MsgType, NamesOfSampleNumbersAndConstants) {
    struct Case {
        uint32_t number;
        uint32_t constant;
        const char *name;
    };
    // Several rows stand on either side of a gap: 48 and 52 around 49 to 51, 207 and 209 around
    // 208, 366 and 368 around 367. A name table that gained or lost an entry there would give a
    // shifted name. Strings are compared letter for letter, so spellings such as ACCOOUNT must
    // stay the same in the constant's name and the table.
    const Case cases[] = {
        {0, KORVALIN_MSG_TYPE_UNK, "KORVALIN_MSG_TYPE_UNK"},
        {1, KORVALIN_MSG_TYPE_PING, "KORVALIN_MSG_TYPE_PING"},
        {48, KORVALIN_MSG_TYPE_LOG_PATH_FETCH, "KORVALIN_MSG_TYPE_LOG_PATH_FETCH"},
        {52, KORVALIN_MSG_TYPE_JOBSLICE_LOG_MASTER, "KORVALIN_MSG_TYPE_JOBSLICE_LOG_MASTER"},
        {60, KORVALIN_MSG_TYPE_JOBSLICE_RESTART_BY_INDEX, "KORVALIN_MSG_TYPE_JOBSLICE_RESTART_BY_INDEX"},
        {115, KORVALIN_MSG_TYPE_WIN_LOGON_ACCOOUNT_SET, "KORVALIN_MSG_TYPE_WIN_LOGON_ACCOOUNT_SET"},
        {170, KORVALIN_MSG_TYPE_DETCTION_SET_UDP_PORT, "KORVALIN_MSG_TYPE_DETCTION_SET_UDP_PORT"},
        {198, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, "KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC"},
        {207, KORVALIN_MSG_TYPE_NOTIFICATION_CLEAR, "KORVALIN_MSG_TYPE_NOTIFICATION_CLEAR"},
        {209, KORVALIN_MSG_TYPE_DISCOVERED_NODES_GET, "KORVALIN_MSG_TYPE_DISCOVERED_NODES_GET"},
        {236, KORVALIN_MSG_TYPE_CLOUD_CONNECT, "KORVALIN_MSG_TYPE_CLOUD_CONNECT"},
        {246, KORVALIN_MSG_TYPE_CLOUD_ONLINE_CHECK, "KORVALIN_MSG_TYPE_CLOUD_ONLINE_CHECK"},
        {250, KORVALIN_MSG_TYPE_CLOUD_ADD_JOB, "KORVALIN_MSG_TYPE_CLOUD_ADD_JOB"},
        {308, KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST, "KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST"},
        {313, KORVALIN_MSG_TYPE_CLOUD_MESSAGE, "KORVALIN_MSG_TYPE_CLOUD_MESSAGE"},
        {319, KORVALIN_MSG_TYPE_CLOUD_OPERATION_REQUEST, "KORVALIN_MSG_TYPE_CLOUD_OPERATION_REQUEST"},
        {337, KORVALIN_MSG_TYPE_CLOUD_UDM_FILE_UPLOAD, "KORVALIN_MSG_TYPE_CLOUD_UDM_FILE_UPLOAD"},
        {338, KORVALIN_MSG_TYPE_CLOUD_UDM_FILE_DOWNLOAD, "KORVALIN_MSG_TYPE_CLOUD_UDM_FILE_DOWNLOAD"},
        {339, KORVALIN_MSG_TYPE_CLOUD_EMAL_RENDER_REPORT, "KORVALIN_MSG_TYPE_CLOUD_EMAL_RENDER_REPORT"},
        {346, KORVALIN_MSG_TYPE_CLOUD_HEARTBEAT, "KORVALIN_MSG_TYPE_CLOUD_HEARTBEAT"},
        {366, KORVALIN_MSG_TYPE_LEASE_UPDATE_RENDER_QUEUE, "KORVALIN_MSG_TYPE_LEASE_UPDATE_RENDER_QUEUE"},
        {368, KORVALIN_MSG_TYPE_SCRIPT_MANAGER_GET_LIST, "KORVALIN_MSG_TYPE_SCRIPT_MANAGER_GET_LIST"},
        {464, KORVALIN_MSG_TYPE_SYNTHING_REMOVE_FOLDERS, "KORVALIN_MSG_TYPE_SYNTHING_REMOVE_FOLDERS"},
        {498, KORVALIN_MSG_TYPE_BRIDGE_HISTORY_PARENT_QID, "KORVALIN_MSG_TYPE_BRIDGE_HISTORY_PARENT_QID"},
        {505, KORVALIN_MSG_TYPE_PROCESS_IDLE_APPLY, "KORVALIN_MSG_TYPE_PROCESS_IDLE_APPLY"},
        {507, KORVALIN_MSG_TYPE_PROCESS_KILL, "KORVALIN_MSG_TYPE_PROCESS_KILL"},
        {511, KORVALIN_MSG_TYPE_CLOUD_VANTOREL_PLUGIN_INFO, "KORVALIN_MSG_TYPE_CLOUD_VANTOREL_PLUGIN_INFO"},
        {538, KORVALIN_MSG_TYPE_RENDER_FARM_STATUS_02, "KORVALIN_MSG_TYPE_RENDER_FARM_STATUS_02"},
        {560, KORVALIN_MSG_TYPE_ASIO_CLIENT_TRANSFER_REQUEST,
         "KORVALIN_MSG_TYPE_ASIO_CLIENT_TRANSFER_REQUEST"},
        {561, KORVALIN_MSG_TYPE_ASIO_SYNC_CHECK, "KORVALIN_MSG_TYPE_ASIO_SYNC_CHECK"},
        {563, KORVALIN_MSG_TYPE_ASIO_SYNC_SET_STATE, "KORVALIN_MSG_TYPE_ASIO_SYNC_SET_STATE"},
        {587, KORVALIN_MSG_TYPE_SSE_CONTAINER_MESSAGE, "KORVALIN_MSG_TYPE_SSE_CONTAINER_MESSAGE"},
        {593, KORVALIN_MSG_TYPE_CLOUD_APP_PLUGIN_SCRIPTS, "KORVALIN_MSG_TYPE_CLOUD_APP_PLUGIN_SCRIPTS"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.constant, c.number) << c.name;
        // Looks up by the literal number, so the name table is still checked when the constant
        // above is off.
        EXPECT_STREQ(krvMsgTypeName(c.number), c.name) << c.number;
    }
}

// 594 is the first number past the last name, and 4294967295 is the largest uint32_t, which would
// become -1 if the lookup narrowed it to int. The other values lie inside the range, and the count
// in the next test depends on them.
TEST(MsgType, NumbersWithoutNameAndOutOfRangeGiveQuestionMarks) {
    // 208, 367 and 506 are reserved; the others are gaps of the numbering.
    const uint32_t unnamed[] = {49,  50,  51,  54,  86,  98,  121, 122, 123,
                                124, 125, 208, 367, 499, 506, 594, 595, 4294967295u};
    for (uint32_t number : unnamed)
        EXPECT_STREQ(krvMsgTypeName(number), "???") << number;
}

TEST(MsgType, EveryNameIsDistinctAndPrefixed) {
    std::set<std::string> names;
    int named = 0;
    // 593 is the highest number with a name. A new type after it needs this bound, the count below
    // and the 594 and 595 entries above changed together.
    for (uint32_t number = 0; number <= 593; ++number) {
        // A std::string cannot be built from a null pointer, so the lookup has to return text for
        // gaps as well.
        std::string name = krvMsgTypeName(number);
        if (name == "???") continue;
        ++named;
        // With start position 0, rfind can match only at the very beginning, so a result of 0
        // means the name has the prefix.
        EXPECT_EQ(name.rfind("KORVALIN_MSG_TYPE_", 0), 0u) << number;
        // The second part of insert's result is false when the set already holds the name.
        EXPECT_TRUE(names.insert(name).second) << "duplicate " << name;
    }
    // 0 to 593 makes 594 numbers, and 15 of those are in the unnamed list above: 594 - 15 = 579.
    // While both tests pass, no further number in the range is without a name.
    EXPECT_EQ(named, 579);
}

TEST(EnumText, TablesAtTheirEdgesAndOutside) {
    struct Case {
        const char *what;
        // The functions take a plain int, so one pointer type fits them all and negative values
        // can be passed.
        const char *(*text)(int);
        int value;
        const char *expected;
    };
    const Case cases[] = {
        {"notify first", krvNotifyTypeText, 0, "Job Complete"},
        {"notify last", krvNotifyTypeText, 8, "Submit Test Job"},
        {"notify past", krvNotifyTypeText, 9, "??"},
        {"notify negative", krvNotifyTypeText, -1, "??"},
        {"alert", krvAlertLevelText, 4, "Alert"},
        {"alert past", krvAlertLevelText, 5, "??"},
        {"category", krvEventCategoryText, 4, "Exception"},
        {"category past", krvEventCategoryText, 5, "??"},
        {"hash", krvHashTypeName, 3, "sha-512"},
        {"hash last", krvHashTypeName, 5, "sha-256"},
        {"hash past", krvHashTypeName, 6, "??"},
        {"cipher", krvCipherTypeName, 3, "aes256"},
        {"cipher past", krvCipherTypeName, 4, "??"},
        {"priority", krvPriorityModeName, 2, "fair"},
        {"priority past", krvPriorityModeName, 4, "??"},
        {"farm status 0", krvFarmStatusText, 0, "?"},
        {"farm status 1", krvFarmStatusText, 1, "ONLINE"},
        {"farm status 5", krvFarmStatusText, 5, "RENDER FARM MAINTANANCE"},
        {"farm status 6", krvFarmStatusText, 6, "OFFLINE OTHER"},
        {"farm status past", krvFarmStatusText, 7, "?"},
        {"delivery text", krvDeliveryMethodText, 3, "Upload to FTP Server Encrypted"},
        {"delivery text last", krvDeliveryMethodText, 9, "Email Notify"},
        {"delivery text past", krvDeliveryMethodText, 10, "?"},
        {"delivery key", krvDeliveryMethodKey, 3, "ftpUploadEncrypt"},
        {"delivery key 6", krvDeliveryMethodKey, 6, "videoOnly"},
        {"delivery key past", krvDeliveryMethodKey, 10, "?"},
        {"slice download", krvSliceDownloadStateText, 7, "Downloading ..."},
        {"slice download past", krvSliceDownloadStateText, 10, "?"},
        {"progress two blanks", krvJobProgressText, 1, "Uploading  ..."},
        {"progress last", krvJobProgressText, 19, "Finished"},
        {"progress past", krvJobProgressText, 20, "?"},
        {"lease", krvLeaseTypeText, 1, "RESERVED"},
        {"lease past", krvLeaseTypeText, 2, "???"},
        {"protocol", krvTransferProtocolName, 9, "SYNCTHING"},
        {"protocol past", krvTransferProtocolName, 10, "?"},
        {"transfer state", krvTransferStateName, 16, "CLIENT DECRYPT"},
        {"transfer state last", krvTransferStateName, 20, "COMPLETE"},
        {"transfer state past", krvTransferStateName, 21, "?"},
        {"deny reason", krvTransferDenyReasonName, 1, "STUDIO_LIMIT_REACHE"},
        {"deny reason last", krvTransferDenyReasonName, 8, "SERVER_CONNECTION_ERROR"},
        {"deny reason past", krvTransferDenyReasonName, 9, "??"},
        {"udm operation", krvUdmOperationName, 14, "UPLOAD_PACK_FILE"},
        {"udm operation past", krvUdmOperationName, 15, "?"},
        {"enable state", krvEnableStateName, 2, "DISABLED"},
        {"enable state past", krvEnableStateName, 3, "??"},
        {"media", krvMediaTypeName, 2, "IMAGE_SEQUENCE"},
        {"media past", krvMediaTypeName, 3, "??"},
        {"render output", krvRenderOutputName, 3, "SEQUENCE,MOVIE"},
        {"render output past", krvRenderOutputName, 4, "??"},
        {"gpu renderer", krvGpuRendererName, 13, "VRAY"},
        {"gpu renderer past", krvGpuRendererName, 14, "??"},
        {"gpu api", krvGpuApiName, 3, "APPLE"},
        {"gpu api past", krvGpuApiName, 4, "???"},
        {"gpu state", krvGpuStateText, 4, "Overheating"},
        {"gpu state past", krvGpuStateText, 5, "???"},
        {"job state", krvJobStateText, 9, "Offload Processing"},
        {"job state last", krvJobStateText, 13, "No Distribution"},
        {"job state past", krvJobStateText, 14, "???"},
        {"job state min", krvJobStateText, INT_MIN, "???"},
        {"download flag bit 0", krvJobDownloadFlagName, 1, "allImagesDownloaded"},
        {"download flag only bit 0 tested", krvJobDownloadFlagName, 3, "allImagesDownloaded"},
        {"download flag clear", krvJobDownloadFlagName, 2, "??"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(c.text(c.value), c.expected) << c.what;
}

// 10, one past the last method, is the result for a key that is not accepted, null included. Keys
// match as whole words without regard to letter case: "FRAME" gives 1, but "jobs" is not taken for
// "job".
TEST(EnumText, DeliveryMethodFromKeyAcceptsOnlyChoosableKeys) {
    struct Case {
        const char *key;
        int expected;
    };
    // "ftpUploadEncrypt" is the key that krvDeliveryMethodKey gives for method 3, yet it is
    // refused here, so the two functions are not full inverses.
    const Case cases[] = {
        {"job", 0},    {"FRAME", 1}, {"FTPUPLOAD", 2},   {"ftpdownload", 4},       {"videoOnly", 6},
        {"Manual", 7}, {"none", 8},  {"emailNotify", 9}, {"ftpUploadEncrypt", 10}, {"ftpDownloadEncrypt", 10},
        {"", 10},      {"jobs", 10}, {nullptr, 10},
    };
    for (const Case &c : cases)
        EXPECT_EQ(krvDeliveryMethodFromKey(c.key), c.expected) << (c.key ? c.key : "(null)");
    // Every key word that is accepted maps back to its own value.
    for (int method = 0; method < 10; ++method) {
        int back = krvDeliveryMethodFromKey(krvDeliveryMethodKey(method));
        // 10 is allowed because some keys are refused, as for method 3; any other mismatch, such
        // as 4 coming back as 2, fails. Refusing every key would pass here too, so the rows above
        // pin the accepted ones.
        EXPECT_TRUE(back == method || back == 10) << method;
    }
}
