/*
 * Exercises the utility functions, mostly by tables of inputs and expected results that a loop
 * walks. Functions that return built text take a KivraneCStore; a test that needs one makes it
 * locally and passes it to call after call. Plain buffers appear where the size limit itself is on
 * trial. The later tests leave text work and touch the process: environment variables, named locks
 * held by threads, running programs and a socket pair. The lock test depends on its call order,
 * since a step finds the lock held or free as the steps before left it.
 */
#include "KivraneCStore.h"
#include "KivraneSystem.h"
#include "KivraneUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// True when text has the shape of a job id's tail: 10 hex digits, "-", 8 digits, "-", 5 hex digits.
bool idTail(const std::string &text) {
    // 10 + 1 + 8 + 1 + 5 makes 25. The size is tested first so that positions 10 and 19 exist when
    // they are read.
    if (text.size() != 25 || text[10] != '-' || text[19] != '-') return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 10 || i == 19) continue;
        const char *allowed = i > 10 && i < 19 ? "0123456789" : "0123456789ABCDEF";
        if (!strchr(allowed, text[i])) return false;
    }
    return true;
}

} // namespace

TEST(Utils, TextToBool) {
    struct Case {
        const char *text;
        int value;
    };
    // 1 is true, 0 is false and -1 means the text is no known word. Letter case is ignored, but a
    // trailing space is not trimmed and null counts as unknown.
    const Case cases[] = {{"yes", 1},     {"TRUE", 1},    {"1", 1},        {"TurnOn", 1},
                          {"enabled", 1}, {"enable", 1},  {"no", 0},       {"False", 0},
                          {"0", 0},       {"turnoff", 0}, {"DISABLED", 0}, {"disable", 0},
                          {"off", -1},    {"", -1},       {"yes ", -1},    {nullptr, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(kivTextToBool(c.text), c.value) << (c.text ? c.text : "null");
}

TEST(Utils, HexAndNumberTexts) {
    const unsigned char bytes[] = {0x00, 0xAB, 0xFF};
    char buffer[7];
    // The fill exposes an early write: three bytes need six digits and a NUL, so size 6 must be
    // refused with the first byte still x.
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(kivHexEncode(bytes, 3, buffer, 6), nullptr);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_STREQ(kivHexEncode(bytes, 3, buffer, 7), "00ABFF");
    EXPECT_STREQ(kivHexEncode(bytes, 0, buffer, 1), "");

    KivraneCStore store;
    struct Group {
        uint64_t value;
        const char *text;
    };
    for (const Group &g : {Group{1234567, "1,234,567"}, Group{999, "999"}, Group{1000, "1,000"},
                           Group{0, "0"}, Group{18446744073709551615ull, "18,446,744,073,709,551,615"}})
        EXPECT_STREQ(kivNumberGroupText(g.value, &store), g.text);

    struct Rate {
        double value;
        const char *bits;
        const char *bandwidth;
    };
    // The bandwidth text multiplies by 8 first, the bit rate text does not: 200 stays 200.00
    // bits/sec, while 200 * 8 = 1600 and 1600 / 1024 gives 1.56 Kbps. A value exactly on a limit
    // keeps the smaller unit, so 1048576 reads 1024.00 kbits/sec; one more than 2^30 is enough for
    // gbits.
    const Rate rates[] = {
        {1048576, "1024.00 kbits/sec", "8.00 Mbps"},   {131072, "128.00 kbits/sec", "1024.00 Kbps"},
        {200, "200.00 bits/sec", "1.56 Kbps"},         {100, "100.00 bits/sec", "800.00 bps"},
        {1073741825.0, "1.00 gbits/sec", "8.00 Gbps"},
    };
    for (const Rate &r : rates) {
        EXPECT_STREQ(kivBitRateText(r.value, &store), r.bits) << r.value;
        EXPECT_STREQ(kivBandwidthText(r.value, &store), r.bandwidth) << r.value;
    }
    EXPECT_EQ(kivCelsiusToFahrenheit(100), 212);
    // 37 * 9 / 5 + 32 is 98.6, and the fraction is dropped.
    EXPECT_EQ(kivCelsiusToFahrenheit(37), 98);
    EXPECT_EQ(kivCelsiusToFahrenheit(0), 32);
}

TEST(Utils, Crc32) {
    EXPECT_EQ(kivCrc32Update(0, "123456789", 9), 0xCBF43926u);
    // A result can be fed back as the start for the next piece, so data in two parts gives the CRC
    // of the whole.
    EXPECT_EQ(kivCrc32Update(kivCrc32Update(0, "1234", 4), "56789", 5), 0xCBF43926u);
    EXPECT_EQ(kivCrc32Update(0x1234, nullptr, 5), 0x1234u);
    EXPECT_EQ(kivCrc32Update(0, "a", 1), 0xE8B7BE43u);
    KivraneCStore store;
    EXPECT_STREQ(kivCrc32Text("123456789", &store), "CBF43926");
    // The text has no leading zeros: the CRC of nothing is 0 and prints as one digit.
    EXPECT_STREQ(kivCrc32Text("", &store), "0");
    EXPECT_STREQ(kivCrc32Text("The quick brown fox jumps over the lazy dog", &store), "414FA339");
    EXPECT_EQ(kivCrc32Text(nullptr, &store), nullptr);
}

TEST(Utils, FrameAndTaskCounts) {
    struct Case {
        int32_t first, last;
        uint32_t step, perTask, frames, tasks;
    };
    // Frames are (last - first) / step + 1, so 1 to 10 by 3 gives the four frames 1, 4, 7 and 10.
    // Step or perTask 0 acts as 1, and a reversed range counts as one frame. Tasks are rounded
    // down: 11 frames at 5 per task make 2.
    const Case cases[] = {
        {1, 10, 1, 5, 10, 2}, {1, 11, 1, 5, 11, 2}, {1, 10, 0, 0, 10, 10}, {1, 10, 3, 1, 4, 4},
        {10, 1, 1, 1, 1, 1},  {-5, 5, 1, 2, 11, 5}, {7, 7, 2, 1, 1, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kivFrameCount(c.first, c.last, c.step), c.frames) << c.first << ".." << c.last;
        EXPECT_EQ(kivTaskCount(c.first, c.last, c.step, c.perTask), c.tasks) << c.first << ".." << c.last;
    }
}

TEST(Utils, FrameRangeSplit) {
    struct Case {
        const char *text;
        uint32_t perPiece;
        const char *result;
    };
    // In a range that is split the first piece has one frame more than perPiece and the next ones
    // have perPiece: 1-12 by 5 gives 1-6, 7-11 and the leftover 12-12. Short ranges and single
    // numbers keep their text, as does a range when perPiece is 0. The result ends in a comma when
    // the last item was split.
    const Case cases[] = {
        {"1-10", 5, "1-6,7-10,"},
        {"1-3,5-20", 5, "1-3,5-10,11-15,16-20,"},
        {"1-20,30", 5, "1-6,7-11,12-16,17-20,30"},
        {"4-7", 5, "4-7"},
        {"1-12", 5, "1-6,7-11,12-12,"},
        {"10-10", 5, "10-10"},
        {"10-12", 5, "10-12"},
        {"12,14,99", 5, "12,14,99"},
        {"1-10", 0, "1-10"},
        {"1-10001", 5000, "1-5001,5002-10001,"},
        // A range inside a longer one is left to its own item: 1-20 is not replaced inside 21-200.
        {"1-20,21-200", 10,
         "1-11,12-20,21-31,32-41,42-51,52-61,62-71,72-81,82-91,92-101,102-111,112-121,122-131,"
         "132-141,142-151,152-161,162-171,172-181,182-191,192-200,"},
    };
    KivraneCStore store;
    for (const Case &c : cases)
        EXPECT_STREQ(kivFrameRangeSplit(c.text, c.perPiece, &store), c.result)
            << c.text << " / " << c.perPiece;
    EXPECT_EQ(kivFrameRangeSplit(nullptr, 5, &store), nullptr);
}

TEST(Utils, RegexFirstMatch) {
    struct Case {
        const char *text;
        const char *pattern;
        const char *match;
    };
    // The leftmost match is returned whole. An empty match gives an empty text, while no match and
    // a pattern that cannot be compiled both give null.
    const Case cases[] = {
        {"frames 10-20 and 30-40", "[0-9]+-[0-9]+", "10-20"},
        {"tool -numClients 8 -x", "-numClients [0-9]+", "-numClients 8"},
        {"progress 45.5% done", "[0-9]*\\.[0-9]%", "45.5%"},
        {"shot.[1-100].exr", "\\[[0-9]+-[0-9]+\\]", "[1-100]"},
        {"shot.{1-100}.exr", "\\{[0-9]+-[0-9]+\\}", "{1-100}"},
        {"shot.(1-100).exr", "\\([0-9]+-[0-9]+\\)", "(1-100)"},
        {"version 12.5.1 beta", "[0-9.]+", "12.5.1"},
        {"took 3.25 s", "([0-9]+.[0-9]+)", "3.25"},
        {"abc", "x*", ""},
        {"ABC", "b", nullptr},
        {"abc", "(", nullptr},
    };
    KivraneCStore store;
    for (const Case &c : cases) {
        const char *match = kivRegexFirstMatch(c.text, c.pattern, &store);
        if (c.match) {
            EXPECT_STREQ(match, c.match) << c.pattern;
        } else {
            EXPECT_EQ(match, nullptr) << c.pattern;
        }
    }
    EXPECT_EQ(kivRegexFirstMatch(nullptr, "a", &store), nullptr);
    EXPECT_EQ(kivRegexFirstMatch("a", nullptr, &store), nullptr);
}

TEST(Utils, JobIds) {
    KivraneCStore store;
    const char *withName = kivJobIdText("QID", &store, 1);
    ASSERT_NE(withName, nullptr);
    std::string computer = kivComputerName();
    // The id carries the computer name with each apostrophe turned into a dash, so the expected
    // name gets the same change.
    for (char &c : computer)
        if (c == '\'') c = '-';
    std::string text(withName);
    // 4 covers "QID:" and the extra 1 the dash after the name. Stopping here on a mismatch keeps
    // substr below from starting past the end.
    ASSERT_EQ(text.compare(0, 4 + computer.size() + 1, "QID:" + computer + "-"), 0) << text;
    std::string tail = text.substr(4 + computer.size() + 1);
    EXPECT_TRUE(idTail(tail)) << text;
    // The last five hex digits must stay at or below 0x1517F, which is 86399, one less than the
    // seconds in a day.
    unsigned seconds = static_cast<unsigned>(strtoul(text.substr(text.size() - 5).c_str(), nullptr, 16));
    EXPECT_LE(seconds, 0x1517Fu);

    const char *without = kivJobIdText("UDM_SESS_ID", &store, 0);
    ASSERT_NE(without, nullptr);
    EXPECT_EQ(std::string(without).compare(0, 12, "UDM_SESS_ID:"), 0) << without;
    EXPECT_TRUE(idTail(without + 12)) << without;
    // Skipping the six characters of "UDMID:" leaves the tails, which must differ between two
    // calls in a row.
    EXPECT_STRNE(kivJobIdText("UDMID", &store, 0) + 6, kivJobIdText("UDMID", &store, 0) + 6);
    EXPECT_EQ(std::string(kivJobIdText("it's", &store, 0)).compare(0, 5, "it-s:"), 0);
    EXPECT_EQ(kivJobIdText(nullptr, &store, 0), nullptr);
}

TEST(Utils, ExtensionListsAndTexts) {
    EXPECT_EQ(std::string(kivImageExtensions()).compare(0, 10, ".exr,.png,"), 0);
    EXPECT_NE(strstr(kivImageExtensions(), ",.tga,"), nullptr);
    EXPECT_NE(strstr(kivVideoExtensions(), ",.m4p,m4v,.qt,"), nullptr);
    // Compares addresses, not text: repeated calls hand out the same string.
    EXPECT_EQ(kivImageExtensions(), kivImageExtensions());

    KivraneCStore store;
    setenv("KIV_UTILS_TEST", "value one", 1);
    EXPECT_STREQ(kivEnvGet("KIV_UTILS_TEST", &store), "value one");
    std::string longValue(20000, 'v');
    setenv("KIV_UTILS_TEST", longValue.c_str(), 1);
    EXPECT_STREQ(kivEnvGet("KIV_UTILS_TEST", &store), longValue.c_str());
    setenv("KIV_UTILS_TEST", "", 1);
    EXPECT_EQ(kivEnvGet("KIV_UTILS_TEST", &store), nullptr);
    unsetenv("KIV_UTILS_TEST");
    EXPECT_EQ(kivEnvGet("KIV_UTILS_TEST", &store), nullptr);

    char text[] = "MiXeD 1 Ä";
    EXPECT_STREQ(kivStrLower(text), "mixed 1 Ä");
    EXPECT_STREQ(kivStrUpper(text), "MIXED 1 Ä");
    EXPECT_EQ(kivStrLower(nullptr), nullptr);
    EXPECT_STREQ(kivPathSlashless("C:\\proj/shots:a", &store), "Cprojshotsa");
}

TEST(Utils, ArgumentQuoting) {
    struct Case {
        const char *text;
        int always;
        const char *result;
    };
    // A space or plus sign asks for quotes, and always forces them. A text that begins with a
    // quote is left alone even when it has no closing one. Null becomes an empty pair of quotes
    // under always.
    const Case cases[] = {
        {"C:\\My Files\\a.txt", 0, "\"C:\\My Files\\a.txt\""},
        {"a+b", 0, "\"a+b\""},
        {"plain", 0, "plain"},
        {"\"already quoted\"", 0, "\"already quoted\""},
        {"\"half quoted", 0, "\"half quoted"},
        {"plain", 1, "\"plain\""},
        {nullptr, 1, "\"\""},
        {"", 0, ""},
        // A wrapped text's closing backslashes are doubled: they stay backslashes
        // and the quote closes; other backslashes stay as they are.
        {"C:\\a b\\", 0, "\"C:\\a b\\\\\""},
        {"C:\\a b\\\\", 0, "\"C:\\a b\\\\\\\\\""},
        {"a+b\\", 0, "\"a+b\\\\\""},
        {"C:\\out\\", 1, "\"C:\\out\\\\\""},
        {"C:\\out\\", 0, "C:\\out\\"},
    };
    KivraneCStore store;
    for (const Case &c : cases) {
        char buffer[2048];
        EXPECT_STREQ(kivArgQuote(c.text, buffer, c.always), c.result) << (c.text ? c.text : "null");
        if (!c.always) {
            EXPECT_STREQ(kivArgQuoteStore(c.text, &store), c.result);
        }
    }
    char untouched[2048] = "keep";
    EXPECT_STREQ(kivArgQuote(nullptr, untouched, 0), "keep");
    EXPECT_STREQ(kivArgQuoteStore(nullptr, &store), "");
    // Longer than the buffer: cut, never written past it.
    std::string huge(5000, 'x');
    // No size is passed to kivArgQuote, so a caller's buffer must have room for 2048 bytes: 2047
    // characters and the NUL.
    char bounded[2048];
    EXPECT_EQ(strlen(kivArgQuote(huge.c_str(), bounded, 1)), 2047u);
}

TEST(Utils, NamedLocksLetOneThreadDoATask) {
    KIV_NAMED_LOCK *lock = kivNamedLockTry("krvCloudLocalNodesDetectThread", "worker one");
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(kivNamedLockGet("krvCloudLocalNodesDetectThread"), lock);
    EXPECT_STREQ(kivNamedLockOwner(lock), "worker one");
    // Busy for this thread and for every other one; no call waits.
    EXPECT_EQ(kivNamedLockTry("krvCloudLocalNodesDetectThread", "again"), nullptr);
    KIV_NAMED_LOCK *other = lock;
    int otherRelease = -1;
    std::thread([&] {
        other = kivNamedLockTry("krvCloudLocalNodesDetectThread", "worker two");
        otherRelease = kivNamedLockRelease(lock);
    }).join();
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(otherRelease, 0); // not the holder
    EXPECT_STREQ(kivNamedLockOwner(lock), "worker one");
    EXPECT_EQ(kivNamedLockRelease(lock), 1);
    EXPECT_STREQ(kivNamedLockOwner(lock), "");
    EXPECT_EQ(kivNamedLockRelease(lock), 0);

    std::thread([&] {
        // An owner text of 200 characters is not kept, yet the lock is still taken. The release
        // happens in the same thread because another one would be turned down.
        other = kivNamedLockTry("krvCloudLocalNodesDetectThread", std::string(200, 'o').c_str());
        if (other) {
            EXPECT_STREQ(kivNamedLockOwner(other), "");
            kivNamedLockRelease(other);
        }
    }).join();
    EXPECT_EQ(other, lock);
    EXPECT_NE(kivNamedLockTry("another", nullptr), lock);
    kivNamedLockRelease(kivNamedLockGet("another"));
    EXPECT_EQ(kivNamedLockTry(nullptr, "x"), nullptr);
    EXPECT_EQ(kivNamedLockRelease(nullptr), 0);
}

TEST(Utils, ProgramsElevationAndSending) {
    // Relies on the test program itself running as kivrane_tests. Names are compared whole,
    // without regard to letter case or a .exe or .bin ending, and a comma-separated list needs one
    // hit.
    EXPECT_EQ(kivProcessIsRunning("kivrane_tests"), 1);
    EXPECT_EQ(kivProcessIsRunning("maya.exe, KIVRANE_TESTS"), 1);
    EXPECT_EQ(kivProcessIsRunning("Kivrane_Tests.exe"), 1);
    EXPECT_EQ(kivProcessIsRunning("kivrane_tests.bin"), 1);
    EXPECT_EQ(kivProcessIsRunning("kivrane"), 0);
    EXPECT_EQ(kivProcessIsRunning("no-such-program-kiv.exe"), 0);
    EXPECT_EQ(kivProcessIsRunning(nullptr), 0);
    EXPECT_EQ(kivRunElevated("setup --all"), 0);
    EXPECT_EQ(kivRunElevated(nullptr), 0);

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The reader thread has to drain the other end at the same time, or a blocking send of this
    // much data could wait forever.
    std::string data(300000, 'd');
    std::string received;
    std::thread reader([&] {
        char buffer[65536];
        ssize_t got;
        while ((got = read(pair[1], buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<size_t>(got));
    });
    EXPECT_EQ(kivSocketSendAll(pair[0], data.data(), static_cast<int>(data.size())),
              static_cast<int>(data.size()));
    // Closing the sending end lets read return 0 and the reader loop finish; joining first would
    // hang.
    close(pair[0]);
    reader.join();
    close(pair[1]);
    EXPECT_EQ(received, data);
    EXPECT_EQ(kivSocketSendAll(-1, data.data(), 10), 0);
    EXPECT_EQ(kivSocketSendAll(pair[0], data.data(), 10), 0); // closed
}
