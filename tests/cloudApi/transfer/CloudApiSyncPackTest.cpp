// Sync pack files: the size limits in 64 bits (the packing boundary, two
// 1,500,000,000-byte entries per pack, computed), names with five-digit
// indexes, the packing threads' count, the container-list layout read back
// byte by byte, a pack that cannot be written sending its files as
// themselves, and two passes packing at once each closing their own packs.
#include "transfer/cloudApiSyncPack.h"

#include "transfer/cloudApiSyncSession.h"

#include "KivraneBytes.h"
#include "KivraneCompress.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KorvalinContainers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using kivtest::Record;
using kivtest::TempDir;

namespace {

// A session as packing sees it: settings from INIT and a transfer queue.
struct PackSession {
    // A session without transfer, connection or name, holding only what packing is given here: a
    // queue, the INIT settings and the mutex. The tests that need a known order lower
    // threadPercentage after construction and before the run.
    PackSession(uint32_t packingSizeMiB, bool compression) {
        c = static_cast<UDM_SYNC_CLIENT *>(KIV_MALLOC(sizeof(UDM_SYNC_CLIENT)));
        // No constructor runs on this memory, so the zeroing is what starts the counters at 0. The
        // tests later read packedFiles, packFiles and detected as totals of one run.
        memset(c, 0, sizeof *c);
        c->transferQueue = kivContainerListCreate(__FILE__, __LINE__);
        c->packingSize = packingSizeMiB;
        c->packingCompression = compression;
        c->threadPercentage = 100;
        pthread_mutex_init(&c->clientMutex, nullptr);
    }
    ~PackSession() { krvCloudSyncClientFree(c); }
    // The queued entries, taken out of the queue.
    std::vector<KIV_CONTAINER *> queued() {
        // Popping hands each entry to the caller, who has to free it, here with freeAll. The queue
        // is empty afterwards, so a second call returns nothing.
        std::vector<KIV_CONTAINER *> out;
        while (void *item = kivListPop(c->transferQueue))
            out.push_back(static_cast<KIV_CONTAINER *>(item));
        return out;
    }
    UDM_SYNC_CLIENT *c;
};

// The path is stored as bytes together with its NUL. strnlen stops at that NUL, or at the field's
// length if there is none, so the read never runs past the field. An entry without the field gives
// an empty string.
std::string relativeOf(KIV_CONTAINER *entry) {
    uint32_t length = 0;
    const uint8_t *bytes = kivContainerBinaryGet(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, &length);
    return bytes ? std::string(reinterpret_cast<const char *>(bytes),
                               strnlen(reinterpret_cast<const char *>(bytes), length))
                 : "";
}

// The size is taken as told and not measured on disk. The caller owns the entry until it goes into
// a list.
KIV_CONTAINER *fileEntry(const std::string &path, const std::string &relative, uint64_t size) {
    KIV_CONTAINER *entry = krvContainerUdmSyncFile();
    kivContainerSetString(entry, KRV_UDM_SYNC_FILE_PARENT_KEY, path.c_str());
    // The stored length counts the NUL, so "sub/a" is stored as 6 bytes. The entry is part of the
    // packed stream, so leaving the NUL out would change the bytes that packedBytes predicts.
    kivContainerBinarySet(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, relative.c_str(),
                          uint32_t(relative.size() + 1));
    kivContainerSetUint64(entry, KRV_UDM_SYNC_FILE_SIZE, size);
    kivContainerSet(entry, KRV_UDM_SYNC_FILE_FLAGS, KRV_SYNC_FILE_ABSOLUTE);
    return entry;
}

// Writes the files into `folder` and returns a list of their entries.
KIV_LIST *inputOf(const std::string &folder, const std::vector<std::pair<std::string, std::string>> &files) {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    for (const auto &file : files) {
        kivtest::writeFile(folder + "/" + file.first, file.second);
        // The relative path gets a "sub/" that the folder on disk does not have, so the path a
        // file is read from and the name it is sent under cannot be confused in a test.
        kivListAppend(list, fileEntry(folder + "/" + file.first, "sub/" + file.first, file.second.size()));
    }
    return list;
}

// The same size and seed give the same bytes on each run, since the sequence of mt19937 is fixed
// by the standard. Each char is the low byte of one 32-bit output, which leaves zlib nothing to
// shrink.
std::string randomBytes(size_t size, uint32_t seed) {
    std::mt19937 engine(seed);
    std::string out(size, '\0');
    for (char &c : out)
        c = char(engine());
    return out;
}

// For entries taken out with queued(), which belong to the test once they have left the queue.
void freeAll(const std::vector<KIV_CONTAINER *> &entries) {
    for (KIV_CONTAINER *entry : entries)
        kivContainerFree(entry, __FILE__, __LINE__);
}

// The bytes a pack file holds for a file of `folder`, packed with
// compression: the stream's length (little-endian), then the stream of a pack
// entry with the file's record, its relative path, its contents
// (zlib-compressed when that is smaller) and the flags. `stored` is the
// contents' size as stored.
std::string packedBytes(const std::string &folder, const std::string &name, const std::string &contents,
                        uint64_t *stored) {
    // This entry must equal the one inputOf makes for the same file, field by field: path,
    // relative path, size and flags all end up in the compared stream.
    Record entry(fileEntry(folder + "/" + name, "sub/" + name, contents.size()));
    Record packEntry(krvContainerUdmPackEntry());
    kivContainerBinarySetCon(packEntry.c, 0x60000, entry.c);
    kivContainerSetString(packEntry.c, 0x70001, ("sub/" + name).c_str());
    uint32_t packedLength = 0;
    uint8_t *packed =
        kivCompress(KIV_COMPRESS_ZLIB, contents.data(), uint32_t(contents.size()), &packedLength);
    // Equal length counts as not smaller, and so does a failed compression. The single byte "x"
    // stays raw with flag 0, because a zlib stream's header and checksum alone take 6 bytes.
    const bool smaller = packed && packedLength < contents.size();
    if (smaller)
        kivContainerBinarySet(packEntry.c, 0x60002, packed, packedLength);
    else
        kivContainerBinarySet(packEntry.c, 0x60002, contents.data(), uint32_t(contents.size()));
    // Freed before the stream is built, which relies on kivContainerBinarySet having copied the
    // bytes.
    KIV_FREE(packed);
    kivContainerSet(packEntry.c, 0x10003, smaller ? 1u : 0u);
    *stored = smaller ? packedLength : contents.size();
    uint32_t length = 0;
    uint8_t *stream = kivContainerStreamCreateV5(packEntry.c, &length, __FILE__, __LINE__);
    if (!stream) return "";
    uint8_t size[4];
    // The length covers the stream only and not these four bytes. A stream of 300 bytes gives 2c
    // 01 00 00 and makes the pack file 304 bytes longer.
    kivPutLe32(size, length);
    std::string bytes(reinterpret_cast<const char *>(size), 4);
    bytes.append(reinterpret_cast<const char *>(stream), length);
    kivContainerStreamFree(stream);
    return bytes;
}

// In hex a mismatch is printed as readable text instead of raw bytes.
std::string hexOf(const std::string &bytes) {
    return kivtest::hexOf(bytes.data(), bytes.size());
}

} // namespace

TEST(SyncPack, LimitsAreSixtyFourBitAndPacksCloseBeforeFourBillionBytes) {
    struct Limit {
        uint32_t mib;
        uint64_t bytes;
    };
    // 10 MiB is 10 * 1048576 = 10485760 bytes. 4096 MiB is exactly 2^32 and 8192 MiB twice that,
    // so a product taken in 32 bits would give 0 for both.
    for (const Limit &l :
         {Limit{10, 10485760ull}, Limit{4096, 4294967296ull}, Limit{8192, 8589934592ull}, Limit{0, 0}})
        EXPECT_EQ(krvCloudSyncPackLimit(l.mib), l.bytes) << l.mib;

    struct Close {
        uint64_t current, stored;
        bool closes;
    };
    // The default maximum is 4,000,000,000 bytes. 2.5 + 1.5 billion reaches it and the pack stays
    // open, one byte more closes it. 3 + 1.5 billion is past 2^32: cut to 32 bits the sum would be
    // 205,032,704 and the pack would wrongly stay open.
    const Close closes[] = {
        {0, 1500000000ull, false},
        {1500000000ull, 1500000000ull, false},
        {3000000000ull, 1500000000ull, true},
        {2500000000ull, 1500000000ull, false}, // exactly the maximum fits
        {2500000001ull, 1500000000ull, true},
        {0, 5000000000ull, false}, // an empty pack takes anything
    };
    for (const Close &c : closes)
        EXPECT_EQ(krvCloudSyncPackClosesBefore(c.current, c.stored), c.closes)
            << c.current << " + " << c.stored;

    // Five entries of 1,500,000,000 stored bytes fill packs of two, two and one.
    std::vector<uint32_t> packs{0};
    uint64_t current = 0;
    for (int i = 0; i < 5; ++i) {
        // The question comes before the entry is added. After two entries current is
        // 3,000,000,000, the third would make it 4,500,000,000, so a new pack starts and current
        // goes back to 0. The fifth entry opens the third pack in the same way.
        if (krvCloudSyncPackClosesBefore(current, 1500000000ull)) {
            packs.push_back(0);
            current = 0;
        }
        packs.back() += 1;
        current += 1500000000ull;
    }
    EXPECT_EQ(packs, (std::vector<uint32_t>{2, 2, 1}));
}

TEST(SyncPack, NamesAndThreadCounts) {
    // Five digits are the least width and not a limit: 1 is padded to 00001, while 123456 keeps
    // its six digits.
    EXPECT_EQ(krvCloudSyncPackFileName("/w", "abcdefghij_", 0), "/w/abcdefghij_00000.trvix");
    EXPECT_EQ(krvCloudSyncPackFileName("/w", "abcdefghij_", 1), "/w/abcdefghij_00001.trvix");
    EXPECT_EQ(krvCloudSyncPackFileName("/w", "abcdefghij_", 123456), "/w/abcdefghij_123456.trvix");
    struct Workers {
        uint32_t percent, threads, workers;
    };
    // The share is rounded down but is at least one thread: 10% of 8 is 0.8 and gives 1, 75% of 6
    // is 4.5 and gives 4, and 0% of 16 still gives 1.
    for (const Workers &w :
         {Workers{50, 8, 4}, Workers{10, 8, 1}, Workers{100, 3, 3}, Workers{0, 16, 1}, Workers{75, 6, 4}})
        EXPECT_EQ(krvCloudSyncPackWorkerCount(w.percent, w.threads), w.workers)
            << w.percent << "% of " << w.threads;
}

TEST(SyncPack, PackFilesHoldTheirEntriesInTheContainerListLayout) {
    TempDir files, work;
    const std::string compressible(5000, 'z'), incompressible = randomBytes(3000, 7);
    // One byte below the 10 MiB packing size and exactly at it. The first has to be packed and the
    // second sent as itself.
    const std::string below(10485759, 'b'), at(10485760, 'a');
    KIV_LIST *input = inputOf(files.path(), {{"small.txt", compressible},
                                             {"noise.bin", incompressible},
                                             {"below.bin", below},
                                             {"at.bin", at},
                                             {"empty.txt", ""}});
    PackSession session(10, true);
    krvCloudSyncPackRun(session.c, input, work.path().c_str());
    // The run takes the entries out of the input but leaves the list to the caller, who destroys
    // it. The entries come back through the transfer queue.
    EXPECT_EQ(kivListCount(input), 0u);
    kivContainerListDestroy(input, __FILE__, __LINE__);

    std::vector<KIV_CONTAINER *> queued = session.queued();
    KIV_CONTAINER *pack = nullptr;
    std::vector<std::string> themselves;
    for (KIV_CONTAINER *entry : queued) {
        if (KIV_CONTAINER_GET_UINT(entry, KRV_UDM_SYNC_FILE_FLAGS) & KRV_SYNC_FILE_PACK_FILE) {
            EXPECT_EQ(pack, nullptr) << "one pack file";
            pack = entry;
        } else {
            themselves.push_back(relativeOf(entry));
        }
    }
    // At 100 percent several threads may pack, so the order in which these two files are queued is
    // not fixed.
    std::sort(themselves.begin(), themselves.end());
    // At the packing size and files that cannot be loaded whole go as themselves.
    EXPECT_EQ(themselves, (std::vector<std::string>{"sub/at.bin", "sub/empty.txt"}));
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(pack, KRV_UDM_SYNC_FILE_FLAGS),
              KRV_SYNC_FILE_PACK_FILE | KRV_SYNC_FILE_ABSOLUTE);
    const std::string path = KIV_CONTAINER_GET_STR(pack, KRV_UDM_SYNC_FILE_PARENT_KEY);
    const std::string name = relativeOf(pack);
    EXPECT_TRUE(std::regex_match(name, std::regex("[a-z0-9]{10}_00000\\.trvix"))) << name;
    EXPECT_EQ(path, work.path() + "/" + name);
    const std::string bytes = kivtest::readFile(path);
    // The size carried by the pack's entry must be that of the finished file on disk.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(pack, KRV_UDM_SYNC_FILE_SIZE), bytes.size());
    EXPECT_EQ(kivtest::folderNames(work.path()), std::vector<std::string>{name}) << "no temporary file left";

    // Length, stream, length, stream ... and nothing after the last.
    std::map<std::string, std::pair<uint32_t, std::string>> entries; // path -> flags, contents
    size_t at_ = 0;
    // A length needs four bytes. One to three stray bytes at the end stop the loop, and the
    // comparison of at_ with the file's size after it reports them.
    while (at_ + 4 <= bytes.size()) {
        const uint32_t length = kivGetLe32(reinterpret_cast<const uint8_t *>(bytes.data() + at_));
        // Checked before the stream is parsed, because a wrong length would make the parser read
        // past the end of the buffer.
        ASSERT_LE(at_ + 4 + length, bytes.size());
        Record entry(kivContainerFromStream(bytes.data() + at_ + 4, length, nullptr, __FILE__, __LINE__));
        ASSERT_NE(entry.c, nullptr);
        EXPECT_EQ(kivGetLe32(reinterpret_cast<const uint8_t *>(bytes.data() + at_ + 4)), 5u) << "version 5";
        at_ += 4 + length;
        Record file(kivContainerBinaryGetCon(entry.c, 0x60000));
        const std::string relative = KIV_CONTAINER_GET_STR(entry.c, 0x70001);
        EXPECT_EQ(relativeOf(file.c), relative);
        const uint32_t flags = KIV_CONTAINER_GET_UINT(entry.c, 0x10003);
        uint32_t size = 0;
        const uint8_t *data = kivContainerBinaryGet(entry.c, 0x60002, &size);
        std::string contents(reinterpret_cast<const char *>(data), size);
        // Bit 0 says that the contents are zlib-compressed. The cap of 1u << 26, which is 64 MiB,
        // leaves ample room for the largest packed file here, 10485759 bytes.
        if (flags & 1) {
            std::vector<uint8_t> out;
            EXPECT_EQ(kivDecompressCapped(KIV_COMPRESS_ZLIB, data, size, 1u << 26, out), KIV_DECOMPRESS_DONE);
            EXPECT_LT(size, out.size());
            contents.assign(out.begin(), out.end());
        }
        entries[relative] = {flags, contents};
    }
    EXPECT_EQ(at_, bytes.size());
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries["sub/small.txt"], std::make_pair(1u, compressible));
    EXPECT_EQ(entries["sub/noise.bin"], std::make_pair(0u, incompressible))
        << "compression kept only when smaller";
    EXPECT_EQ(entries["sub/below.bin"].second, below);
    EXPECT_EQ(session.c->packedFiles, 3u);
    EXPECT_EQ(session.c->packFiles, 1u);
    // detected follows the pack file and not the files sent as themselves: it is 1 here and 0 in
    // the test where no pack can be written. The byte total holds at.bin's 10485760 and
    // empty.txt's 0, and nothing for the pack.
    EXPECT_EQ(session.c->detected, 1u);
    EXPECT_EQ(session.c->totalTransferBytes, at.size());
    freeAll(queued);
}

// One packing thread takes the entries in order, so its pack files are known
// byte for byte: each packed file's length and stream, in input order.
TEST(SyncPack, OneThreadWritesEachEntryAsItsLengthAndStreamInOrder) {
    TempDir files, work;
    const std::vector<std::pair<std::string, std::string>> content = {
        {"text.txt", std::string(3000, 'q') + "end"},
        {"noise.bin", randomBytes(700, 3)},
        {"large.bin", std::string(1048576, 'l')}, // at the packing size: sent as itself
        {"one.txt", "x"},
        {"mixed.txt", randomBytes(100, 4) + std::string(2000, 'm')},
    };
    KIV_LIST *input = inputOf(files.path(), content);
    std::string expected;
    for (const auto &file : content) {
        uint64_t stored = 0;
        // large.bin is exactly 1 MiB, the packing size of this session, so it adds nothing to the
        // expected pack.
        if (file.first != "large.bin")
            expected += packedBytes(files.path(), file.first, file.second, &stored);
    }
    PackSession session(1, true);
    // One percent of the machine's threads rounds down to 0 or 1, and the least count is one. With
    // more threads the entries could be spread over several packs in changing order.
    session.c->threadPercentage = 1; // one thread
    krvCloudSyncPackRun(session.c, input, work.path().c_str());
    kivContainerListDestroy(input, __FILE__, __LINE__);
    std::vector<KIV_CONTAINER *> queued = session.queued();
    ASSERT_EQ(queued.size(), 2u);
    // The pack stands first in the queue although large.bin is third in the input, so the indexes
    // used here depend on that order.
    EXPECT_EQ(relativeOf(queued[1]), "sub/large.bin");
    ASSERT_NE(KIV_CONTAINER_GET_UINT(queued[0], KRV_UDM_SYNC_FILE_FLAGS) & KRV_SYNC_FILE_PACK_FILE, 0u);
    const std::string bytes =
        kivtest::readFile(KIV_CONTAINER_GET_STR(queued[0], KRV_UDM_SYNC_FILE_PARENT_KEY));
    EXPECT_EQ(hexOf(bytes), hexOf(expected));
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(queued[0], KRV_UDM_SYNC_FILE_SIZE), expected.size());
    EXPECT_EQ(session.c->packedFiles, 4u);
    freeAll(queued);
}

// Small files fill many small packs: each pack closes before the entry that
// would take its stored bytes past the maximum, and holds exactly the entries
// before it, in order.
TEST(SyncPack, PacksCloseBetweenTheEntriesOfOneThreadAtTheMaximum) {
    TempDir files, work;
    std::vector<std::pair<std::string, std::string>> content;
    // File i has 50 + 37 * i random bytes, which keep their size, and 200 + 91 * i equal ones,
    // which shrink to little. The stored sizes therefore grow from file to file, and the packs
    // close after different numbers of entries.
    for (int i = 0; i < 40; ++i)
        content.push_back({"f" + std::to_string(i), randomBytes(50 + 37 * i, uint32_t(i)) +
                                                        std::string(200 + 91 * i, char('a' + i % 26))});
    const uint64_t maxBytes = 4000;
    std::vector<std::string> expected{""};
    uint64_t current = 0;
    for (const auto &file : content) {
        uint64_t stored = 0;
        const std::string bytes = packedBytes(files.path(), file.first, file.second, &stored);
        // Only the stored contents count towards the maximum. The records and lengths around them
        // do not, so a pack file may itself be larger than 4000 bytes.
        if (krvCloudSyncPackClosesBefore(current, stored, maxBytes)) {
            expected.push_back("");
            current = 0;
        }
        expected.back() += bytes;
        current += stored;
    }
    // Makes sure the input really closes packs several times. With one or two packs the comparison
    // below would show little.
    ASSERT_GT(expected.size(), 5u);
    KIV_LIST *input = inputOf(files.path(), content);
    PackSession session(1, true);
    session.c->threadPercentage = 1; // one thread
    krvCloudSyncPackRun(session.c, input, work.path().c_str(), maxBytes);
    kivContainerListDestroy(input, __FILE__, __LINE__);
    std::vector<KIV_CONTAINER *> queued = session.queued();
    ASSERT_EQ(queued.size(), expected.size());
    for (size_t i = 0; i < queued.size(); ++i) {
        const std::string path = KIV_CONTAINER_GET_STR(queued[i], KRV_UDM_SYNC_FILE_PARENT_KEY);
        char index[16];
        // The queue position is the pack's index: the fourth entry, i = 3, must end in
        // "_00003.trvix". The ten characters before that change from run to run and are not
        // compared.
        snprintf(index, sizeof index, "_%05zu.trvix", i);
        EXPECT_EQ(path.substr(path.size() - strlen(index)), index);
        EXPECT_EQ(hexOf(kivtest::readFile(path)), hexOf(expected[i])) << "pack " << i;
    }
    EXPECT_EQ(session.c->packedFiles, content.size());
    EXPECT_EQ(session.c->packFiles, expected.size());
    freeAll(queued);
}

TEST(SyncPack, APackThatCannotBeWrittenSendsItsFilesAsThemselves) {
    struct Case {
        const char *name;
        bool missingFolder;
        uint64_t sizeLimit;
    };
    // Without compression each file stores 6000 bytes. Under the limit of 20000 three fit at most
    // and the fourth write fails, when files have already gone into the pack.
    const Case cases[] = {{"the folder is missing", true, 0}, {"the disk fills half-way", false, 20000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir files, work;
        std::vector<std::pair<std::string, std::string>> content;
        for (int i = 0; i < 8; ++i)
            content.push_back({"f" + std::to_string(i), randomBytes(6000, uint32_t(i))});
        KIV_LIST *input = inputOf(files.path(), content);
        PackSession session(1, false);
        const std::string folder = c.missingFolder ? work.path() + "/gone" : work.path();
        {
            // The limit holds only for this block, so that the checks after it run without one.
            std::unique_ptr<kivtest::FileSizeLimit> limit;
            if (c.sizeLimit) limit = std::make_unique<kivtest::FileSizeLimit>(c.sizeLimit);
            krvCloudSyncPackRun(session.c, input, folder.c_str());
        }
        kivContainerListDestroy(input, __FILE__, __LINE__);
        std::vector<KIV_CONTAINER *> queued = session.queued();
        EXPECT_EQ(queued.size(), content.size());
        // Each file is queued once and with the plain flag alone, so nothing still marks it as
        // packed or as a pack.
        for (KIV_CONTAINER *entry : queued)
            EXPECT_EQ(KIV_CONTAINER_GET_UINT(entry, KRV_UDM_SYNC_FILE_FLAGS), KRV_SYNC_FILE_ABSOLUTE);
        EXPECT_EQ(session.c->packedFiles + session.c->packFiles + session.c->detected, 0u);
        EXPECT_EQ(session.c->bytesTransferred, 0u);
        // The files now count with their own sizes, 8 * 6000 = 48000 bytes.
        EXPECT_EQ(session.c->totalTransferBytes, 6000u * content.size());
        // Holds for both cases: the missing folder is not created, and the half-written pack is
        // removed.
        EXPECT_TRUE(kivtest::folderNames(work.path()).empty());
        freeAll(queued);
    }
}

TEST(SyncPack, TwoPassesPackingAtOnceEachQueueAllTheirEntries) {
    TempDir files, work;
    std::vector<std::pair<std::string, std::string>> content;
    for (int i = 0; i < 200; ++i)
        content.push_back({"f" + std::to_string(i), std::string(100 + i, char('a' + i % 26))});
    PackSession one(1, true), two(1, true);
    // Both lists name the same files. The second call writes the same contents again, which has to
    // happen before the threads start reading them.
    KIV_LIST *inputOne = inputOf(files.path(), content), *inputTwo = inputOf(files.path(), content);
    // The passes share the work folder but no session, so their pack files must get different
    // names there.
    std::thread first([&] { krvCloudSyncPackRun(one.c, inputOne, work.path().c_str()); });
    std::thread second([&] { krvCloudSyncPackRun(two.c, inputTwo, work.path().c_str()); });
    first.join();
    second.join();
    for (PackSession *session : {&one, &two}) {
        EXPECT_EQ(session->c->packedFiles, content.size());
        std::vector<KIV_CONTAINER *> queued = session->queued();
        uint32_t packed = 0;
        for (KIV_CONTAINER *entry : queued) {
            // With at most 299 bytes each, the files are far below the packing size, so the queue
            // may hold pack files only.
            ASSERT_NE(KIV_CONTAINER_GET_UINT(entry, KRV_UDM_SYNC_FILE_FLAGS) & KRV_SYNC_FILE_PACK_FILE, 0u);
            KIV_LIST *inside =
                kivContainerListFileLoad(KIV_CONTAINER_GET_STR(entry, KRV_UDM_SYNC_FILE_PARENT_KEY));
            ASSERT_NE(inside, nullptr);
            // Adding up the entries inside the packs must give 200 for each session. An entry that
            // went into the other session's pack or was lost would change one of the sums.
            packed += kivListCount(inside);
            kivContainerListDestroy(inside, __FILE__, __LINE__);
        }
        EXPECT_EQ(packed, content.size());
        freeAll(queued);
    }
    kivContainerListDestroy(inputOne, __FILE__, __LINE__);
    kivContainerListDestroy(inputTwo, __FILE__, __LINE__);
}
