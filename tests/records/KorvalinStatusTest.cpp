/*
 * Checks how numeric cloud status codes map to constant names and to user texts. A sample table
 * fixes exact wording, and a sweep over 0 to 156 checks the form of each named code's text. The
 * sweep uses the "?" returned for unnamed codes to skip the gaps. Texts need a store supplied by
 * the caller, while names need only the code.
 */
#include "korvalinStatus.h"

#include "KivraneCStore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(CloudStatus, NamesAndTextsOfSampleCodes) {
    // The number and the constant are kept apart so that renumbering a constant fails the test,
    // even if its name and text move with it.
    struct Case {
        KRV_CLOUD_STATUS code;
        KRV_CLOUD_STATUS constant;
        const char *name;
        const char *text;
    };
    // Names and texts are compared character by character, so any change of wording or punctuation
    // must be made here too.
    const Case cases[] = {
        {0, KRV_CLOUD_STATUS_NONE, "KRV_CLOUD_STATUS_NONE", "Error   0: No status.."},
        {1, KRV_CLOUD_STATUS_OK, "KRV_CLOUD_STATUS_OK", "Error   1: Successful completion.."},
        {3, KRV_CLOUD_STATUS_NO_CONNECTION, "KRV_CLOUD_STATUS_NO_CONNECTION",
         "Error   3: Unable to connect to render farm service. Please contact render farm service "
         "administrator."},
        {9, KRV_CLOUD_STATUS_FARM_OFFLINE, "KRV_CLOUD_STATUS_FARM_OFFLINE",
         "Error   9: Render farm service status"},
        {22, KRV_CLOUD_STATUS_MEMORY_ALLOCATION_ERROR, "KRV_CLOUD_STATUS_MEMORY_ALLOCATION_ERROR",
         "Error  22: Memory allcoation error."},
        {29, KRV_CLOUD_STATUS_LOCAL_COMPRESSION_ERROR, "KRV_CLOUD_STATUS_LOCAL_COMPRESSION_ERROR",
         "Error  29: Local compression (packing) error."},
        {31, KRV_CLOUD_STATUS_LOCAL_DECOMPRESSION_ERROR, "KRV_CLOUD_STATUS_LOCAL_COMPRESSION_ERROR",
         "Error  31: Local decompression (packing) error."},
        {83, KRV_CLOUD_STATUS_SYNC_ACCESS_DENIED, "KRV_CLOUD_STATUS_SYNC_ACCESS_DENIED",
         "Error  83: Sync profile is currenly being referenced. Try resync later."},
        {85, KRV_CLOUD_STATUS_MAX_RENDERER_TILES, "KRV_CLOUD_STATUS_MAX_RENDERER_TILES",
         "Error  85: Maximum number of render tiles exceeded. Maximum (row*col) allowed is '1000'"},
        {86, KRV_CLOUD_STATUS_REQUEUE_TRANSFER, "KRV_CLOUD_STATUS_REQUEUE_TRANSFER",
         "Error  86: File transfer is being requeued."},
        {106, KRV_CLOUD_STATUS_LOCAL_COPY_SUCCESS, "KRV_CLOUD_STATUS_LOCAL_COPY_SUCCESS",
         "Error 106: Local copy succeeded."},
        {130, KRV_CLOUD_STATUS_VANTOREL_NOT_INSTALLED, "KRV_CLOUD_STATUS_VANTOREL_NOT_INSTALLED",
         "Error 130: Vantorel is not installed."},
        {134, KRV_CLOUD_STATUS_FILE_NOT_FOUND, "KRV_CLOUD_STATUS_FILE_NOT_FOUND",
         "Error 134: File not found."},
        {148, KRV_CLOUD_STATUS_NO_CONTAINER, "KRV_CLOUD_STATUS_NO_CONTAINER",
         "Error 148: No container available."},
        {156, KRV_CLOUD_STATUS_APPLICATON_NOT_INSTALLED, "KRV_CLOUD_STATUS_APPLICATON_NOT_INSTALLED",
         "Error 156: Application is not installed."},
    };
    KivraneCStore store;
    for (const Case &c : cases) {
        EXPECT_EQ(c.constant, c.code) << c.name;
        EXPECT_STREQ(krvCloudStatusName(c.code), c.name) << c.code;
        EXPECT_STREQ(krvCloudStatusText(c.code, &store), c.text) << c.code;
    }
}

TEST(CloudStatus, ValuesWithoutNameGiveUnknownText) {
    // 7, 14, 51 and 84 are gaps inside the range and 157 lies just past it. The largest 32-bit
    // value must print as 4294967295, not as -1.
    const KRV_CLOUD_STATUS unnamed[] = {7, 14, 51, 84, 157, 4294967295u};
    KivraneCStore store;
    for (KRV_CLOUD_STATUS code : unnamed) {
        EXPECT_STREQ(krvCloudStatusName(code), "?") << code;
        // The fallback has neither the "Error" prefix nor padding: 7 gives "Unknown error code:7".
        EXPECT_EQ(std::string(krvCloudStatusText(code, &store)),
                  "Unknown error code:" + std::to_string(code));
    }
}

TEST(CloudStatus, EveryNamedCodeHasAFilledUserText) {
    KivraneCStore store;
    int named = 0;
    for (KRV_CLOUD_STATUS code = 0; code <= 156; ++code) {
        if (std::string(krvCloudStatusName(code)) == "?") continue;
        ++named;
        char prefix[32];
        // The code is padded to three places, so 9 gives "Error   9: " and 130 gives "Error 130:
        // ", both 11 characters long.
        snprintf(prefix, sizeof prefix, "Error %3u: ", code);
        std::string text = krvCloudStatusText(code, &store);
        // Searching backwards from position 0 can only match at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        // With an 11-character prefix the text must be longer than 14, so at least four characters
        // have to follow it.
        EXPECT_GT(text.size(), std::string(prefix).size() + 3) << code;
        // Every conversion was filled: no format directive is left over.
        EXPECT_EQ(text.find('%'), std::string::npos) << text;
    }
    // 157 values less the four gaps leave 153. Naming or dropping a code changes this count, and
    // codes above 156 also need a higher loop bound.
    EXPECT_EQ(named, 153);
}

TEST(CloudStatus, TextNeedsAStore) {
    // Even a code that has a text gives null without a store, so callers without one must not use
    // the result as a string.
    EXPECT_EQ(krvCloudStatusText(KRV_CLOUD_STATUS_OK, nullptr), nullptr);
}
