/*
 * Exercises the hashing, path signature, encryption and random data functions against fixed
 * values, the system's checksum programs and one another. The first test pins the in-memory
 * digests to known values, and later tests use kivEncryptSha1HexStore over the expected bytes as
 * their reference for files, descriptors and path signatures. Digest texts come back either in a
 * caller's buffer or through a KivraneCStore, while encryption results are heap buffers that the
 * caller must release with KIV_FREE. Tests that touch files make their own temporary folder, so
 * they share no state and can run in any order.
 */
#include "KivraneCStore.h"
#include "KivraneEncrypt.h"
#include "KivraneMemory.h"
#include "KivraneUtils.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Brings the lower-case hex of sha1sum, md5sum and the cipher table to the upper case that the
// digest functions give. The cast to unsigned char matters because toupper() is undefined for a
// negative char.
std::string upper(std::string text) {
    for (char &c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// Owns one buffer returned by the encryption calls and frees it on scope exit, also when an ASSERT
// leaves the test early. It must not be copied, since both copies would free the same bytes. The
// field order matters to the brace initialisers, which give the pointer first and the length
// second.
struct Plain {
    unsigned char *bytes;
    uint32_t length;
    ~Plain() {
        // A refused call returns null, which leaves nothing to release.
        if (bytes) KIV_FREE(bytes);
    }
};

} // namespace

TEST(Encrypt, DigestsOfKnownVectors) {
    struct Case {
        const char *text;
        const char *md5;
        const char *sha1;
    };
    // The 56-character text needs 56 + 1 + 8 = 65 bytes with the digest's padding and length
    // field, one more than a 64-byte block, so it takes the block step through two rounds.
    const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"The quick brown fox jumps over the lazy dog", "9E107D9D372BB6826BD81D3542A419D6",
         "2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12"},
        // Longer than one block, as most path keys are.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215EF0796A20BCAAAE116D3876C664A",
         "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
    };
    KivraneCStore store;
    for (const Case &c : cases) {
        // An MD5 digest is 16 bytes and a SHA-1 digest 20, so their hex needs 32 and 40 characters
        // plus the terminator.
        char md5[33], sha1[41];
        EXPECT_STREQ(kivEncryptMd5Hex(c.text, strlen(c.text), md5, sizeof md5), c.md5) << c.text;
        EXPECT_STREQ(kivEncryptSha1Hex(c.text, strlen(c.text), sha1, sizeof sha1), c.sha1) << c.text;
        EXPECT_STREQ(kivEncryptMd5HexStore(c.text, strlen(c.text), &store), c.md5) << c.text;
        EXPECT_STREQ(kivEncryptSha1HexStore(c.text, strlen(c.text), &store), c.sha1) << c.text;
        // The raw form returns the 20 bytes themselves; encoding them separately must lead to the
        // same text as the direct hex form. The sha1 buffer can be reused because its earlier
        // content has already been compared.
        unsigned char digest[20];
        ASSERT_TRUE(kivEncryptSha1(c.text, strlen(c.text), digest));
        EXPECT_STREQ(kivHexEncode(digest, sizeof digest, sha1, sizeof sha1), c.sha1) << c.text;
    }
    // No data is the digest of no bytes.
    EXPECT_STREQ(kivEncryptSha1HexStore(nullptr, 10, &store), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_STREQ(kivEncryptMd5HexStore(nullptr, 0, &store), "D41D8CD98F00B204E9800998ECF8427E");
}

// Sizes of 32 and 40 would hold the digits but not the terminating zero, so they are refused
// outright instead of yielding a shortened text.
TEST(Encrypt, HexBufferMustHoldTheTerminator) {
    char md5[33], sha1[41];
    // The filling makes a write visible: after the refused call the first byte must still be 'x'.
    memset(md5, 'x', sizeof md5);
    EXPECT_EQ(kivEncryptMd5Hex("abc", 3, md5, 32), nullptr);
    EXPECT_EQ(md5[0], 'x');
    EXPECT_EQ(kivEncryptSha1Hex("abc", 3, sha1, 40), nullptr);
    EXPECT_EQ(kivEncryptMd5Hex("abc", 3, nullptr, 33), nullptr);
    EXPECT_NE(kivEncryptSha1Hex("abc", 3, sha1, 41), nullptr);
}

TEST(Encrypt, FileDigestsMatchTheSystemTools) {
    kivtest::TempDir dir;
    std::string data;
    // The bytes run through all 256 values, zeros included, because 131 is odd. A digest that
    // stopped at a zero byte would therefore differ. The size is 77 bytes over 3 MiB, so reading
    // in pieces of 1 MiB ends with a short one.
    for (int i = 0; i < 3 * 1024 * 1024 + 77; ++i)
        data += static_cast<char>((i * 131 + 7) & 0xFF);
    const std::string path = dir.file("data.bin");
    kivtest::writeFile(path, data);

    KivraneCStore store;
    std::string sha1, md5;
    ASSERT_EQ(kivtest::runProgram({"sha1sum", path}, &sha1), 0);
    ASSERT_EQ(kivtest::runProgram({"md5sum", path}, &md5), 0);
    // The tools print the digest first and the file name after it, so only the leading 40 or 32
    // characters are kept.
    sha1 = upper(sha1.substr(0, 40));
    md5 = upper(md5.substr(0, 32));
    // Output that is too short is reported here as a problem with the tool, before it could look
    // like a wrong digest below.
    ASSERT_EQ(sha1.size(), 40u);
    ASSERT_EQ(md5.size(), 32u);
    EXPECT_STREQ(kivEncryptSha1File(path.c_str(), &store), sha1.c_str());
    EXPECT_STREQ(kivEncryptSha1FileWide(u"", &store), nullptr);
    // Copying char by char gives correct UTF-16 only while the path is plain ASCII.
    std::u16string wide(path.begin(), path.end());
    EXPECT_STREQ(kivEncryptSha1FileWide(wide.c_str(), &store), sha1.c_str());
    EXPECT_STREQ(kivEncryptMd5HexStore(data.data(), data.size(), &store), md5.c_str());

    // An empty file is a valid input with a digest of its own; null is kept for paths that cannot
    // be read as a file, as in the last three checks.
    const std::string empty = dir.file("empty");
    kivtest::writeFile(empty, "");
    EXPECT_STREQ(kivEncryptSha1File(empty.c_str(), &store), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    std::u16string emptyWide(empty.begin(), empty.end());
    EXPECT_STREQ(kivEncryptSha1FileWide(emptyWide.c_str(), &store),
                 "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");

    EXPECT_EQ(kivEncryptSha1File(dir.file("missing").c_str(), &store), nullptr);
    EXPECT_EQ(kivEncryptSha1File(dir.path().c_str(), &store), nullptr);
    EXPECT_EQ(kivEncryptSha1File(nullptr, &store), nullptr);
}

// The stamped digest gives the stamp of the very file it read, and nothing for
// what is not a whole regular file.
TEST(Encrypt, StampedFileDigestCarriesTheFilesStatus) {
    kivtest::TempDir dir;
    const std::string path = dir.file("data.bin");
    std::string data(2 * 1024 * 1024 + 5, 'q');
    data[0] = 'a';
    kivtest::writeFile(path, data);
    // The first entry is the access time, left alone by UTIME_OMIT, and the second is the
    // modification time. The file system must store nanoseconds for the 456 to come back in the
    // stamp.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000123, 456}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    KivraneCStore store;
    char hex[41];
    KIV_FILE_STAMP stamp{};
    ASSERT_NE(kivEncryptSha1FileStamped(path.c_str(), hex, sizeof hex, &stamp), nullptr);
    EXPECT_STREQ(hex, kivEncryptSha1HexStore(data.data(), data.size(), &store));
    EXPECT_EQ(stamp.size, int64_t(data.size()));
    EXPECT_EQ(stamp.modTimeSec, 1700000123);
    EXPECT_EQ(stamp.modTimeNsec, 456);

    kivtest::writeFile(dir.file("empty"), "");
    ASSERT_NE(kivEncryptSha1FileStamped(dir.file("empty").c_str(), hex, sizeof hex, &stamp), nullptr);
    EXPECT_STREQ(hex, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_EQ(stamp.size, 0);

    // A plain blocking open of a pipe for reading waits until a writer appears, and none ever does
    // here, so such an open would hang the test.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    struct Case {
        const char *name;
        std::string path;
        // The size told to the function, not the real size of hex, which is 41 in every case.
        // Passing 40 with a good path isolates the check on room.
        size_t room;
    } cases[] = {{"missing", dir.file("missing"), 41},
                 {"folder", dir.path(), 41},
                 {"fifo", dir.file("fifo"), 41},
                 {"no room for the terminator", path, 40}};
    // A pipe without a writer is refused at once, not waited on.
    for (const Case &c : cases)
        EXPECT_EQ(kivEncryptSha1FileStamped(c.path.c_str(), hex, c.room, &stamp), nullptr) << c.name;
    EXPECT_EQ(kivEncryptSha1FileStamped(nullptr, hex, sizeof hex, &stamp), nullptr);
    EXPECT_EQ(kivEncryptSha1FileStamped(path.c_str(), hex, sizeof hex, nullptr), nullptr);
}

// A file read through a descriptor the caller opened: the same digest at the
// sizes around the read piece (1 MiB), the descriptor left open; a file whose
// status shows no bytes is still read to its end (a kernel file is not taken
// for an empty one), and what is not a regular file gives nothing.
TEST(Encrypt, DescriptorDigestReadsWholeFilesAndLeavesTheDescriptorOpen) {
    kivtest::TempDir dir;
    KivraneCStore store;
    char hex[41];
    KIV_FILE_STAMP stamp{};
    // The sizes are 0, 1, 1048575, 1048576 and 1048577: nothing, a single byte, and one byte
    // below, exactly at and one byte above a full read piece.
    for (size_t size : {size_t(0), size_t(1), size_t(1 << 20) - 1, size_t(1 << 20), size_t(1 << 20) + 1}) {
        SCOPED_TRACE(size);
        std::string data(size, 'x');
        // Scattered markers keep the pieces from looking alike: offsets 0, 4093 and 8186 get the
        // low bytes 0, 253 and 250. A part that was skipped or read twice would change the digest.
        for (size_t i = 0; i < size; i += 4093)
            data[i] = char(i);
        const std::string path = dir.file("piece.bin");
        kivtest::writeFile(path, data);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_NE(kivEncryptSha1FdStamped(fd, hex, sizeof hex, &stamp), nullptr);
        EXPECT_STREQ(hex, kivEncryptSha1HexStore(data.data(), data.size(), &store));
        EXPECT_EQ(stamp.size, int64_t(size));
        // F_GETFD fails on a closed descriptor, so this shows that the call left it open; closing
        // remains the caller's task.
        EXPECT_NE(fcntl(fd, F_GETFD), -1);
        close(fd);
    }

    // This kernel file counts as a regular file and reports size 0, yet reading it gives text. The
    // digest call must answer null, not the digest of no bytes.
    const int status = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(status, 0);
    struct stat shown;
    ASSERT_EQ(fstat(status, &shown), 0);
    // Confirms the premise of the next check: without a reported size of 0 it would test something
    // else.
    ASSERT_EQ(shown.st_size, 0);
    EXPECT_EQ(kivEncryptSha1FdStamped(status, hex, sizeof hex, &stamp), nullptr);
    close(status);

    const int folder = open(dir.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(kivEncryptSha1FdStamped(folder, hex, sizeof hex, &stamp), nullptr);
    close(folder);
    EXPECT_EQ(kivEncryptSha1FdStamped(-1, hex, sizeof hex, &stamp), nullptr);
}

// A digest whose file status the caller read through the path a moment ago:
// the bytes of the file as it is when read, whatever happened to it since that
// status (a file grown since is read whole, not up to the size it had, also
// when that size ends a read piece), and a stamp of the file that was read.
TEST(Encrypt, KnownStatusDigestReadsTheFileAsItIsNow) {
    kivtest::TempDir dir;
    const std::string path = dir.file("data.bin"), other = dir.file("other.bin");
    const std::string piece(1 << 20, 'p'); // the size read at once
    // Each row alters what a comparison with the old status could notice. "four" to "four and
    // more" changes the size from 4 to 13 but not the time, "abcd" to "wxyz" changes only the
    // time, and "mine" to "ours" keeps both size and time and differs in the file's identity.
    struct Case {
        const char *name;
        std::string before, after; // the file at the status read, and when read
        long nsec;                 // the time's nanoseconds when read (0 at the status read)
        bool replaced;             // another file put in its place
    } cases[] = {{"unchanged", "same bytes", "same bytes", 0, false},
                 {"grown within the time's grain", "four", "four and more", 0, false},
                 {"shrunk within the time's grain", "eight by", "eig", 0, false},
                 {"rewritten, same size, new time", "abcd", "wxyz", 5, false},
                 {"another file in its place", "mine", "ours", 0, true},
                 {"grown from one read piece's size", piece, piece + "more", 0, false},
                 {"emptied", "gone soon", "", 0, false}};
    KivraneCStore store;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kivtest::writeFile(path, c.before);
        // The modification time is fixed so that it can be set to the same value again after the
        // change.
        struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        // Taken before the change below, so in all rows but the first it describes a file that is
        // out of date by the time of the digest call.
        struct stat known;
        ASSERT_EQ(stat(path.c_str(), &known), 0);
        if (c.replaced) {
            // The second file is created while the first still exists, so the two cannot share an
            // inode number. The rename then puts it under the old path with equal size and
            // modification time.
            kivtest::writeFile(other, c.after);
            ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
            ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
        } else if (c.after != c.before) {
            kivtest::writeFile(path, c.after);
            // Writing moves the modification time, so it is set back: to the very same time for
            // most rows, or 5 nanoseconds later for the row with the new time.
            times[1].tv_nsec = c.nsec;
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        // Opened only after the change, so the descriptor refers to the new file while the known
        // status still describes the old one.
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        char hex[41];
        KIV_FILE_STAMP stamp{};
        ASSERT_NE(kivEncryptSha1FdKnown(fd, &known, hex, sizeof hex, &stamp), nullptr);
        close(fd);
        EXPECT_STREQ(hex, kivEncryptSha1HexStore(c.after.data(), c.after.size(), &store));
        // The stamp must follow the file as read: for the row that grows from one piece it is
        // 1048576 + 4 = 1048580, not the size in the known status.
        EXPECT_EQ(stamp.size, int64_t(c.after.size()));
        EXPECT_EQ(stamp.modTimeNsec, c.nsec);
    }

    // Without a status, or with one that is not a regular file's, it is the plain descriptor digest.
    kivtest::writeFile(path, "plain");
    struct stat folder;
    ASSERT_EQ(stat(dir.path().c_str(), &folder), 0);
    // The folder's status stands for a caller who passes the status of something else; it must not
    // make a readable file fail.
    const struct stat *const statuses[] = {nullptr, &folder};
    for (const struct stat *known : statuses) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        char hex[41];
        KIV_FILE_STAMP stamp{};
        ASSERT_NE(kivEncryptSha1FdKnown(fd, known, hex, sizeof hex, &stamp), nullptr);
        close(fd);
        EXPECT_STREQ(hex, kivEncryptSha1HexStore("plain", 5, &store));
    }
    // Even when the known status matches the file exactly, its size of 0 must not be taken as
    // proof of an empty file, so the answer is null here too.
    const int status = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(status, 0);
    struct stat shown;
    ASSERT_EQ(fstat(status, &shown), 0);
    char hex[41];
    KIV_FILE_STAMP stamp{};
    EXPECT_EQ(kivEncryptSha1FdKnown(status, &shown, hex, sizeof hex, &stamp), nullptr);
    close(status);
}

TEST(Encrypt, PathSignatureIgnoresSeparatorsColonsCaseAndBlanks) {
    KivraneCStore store;
    // This pointer is compared again after several more calls with the same store, so the store
    // has to keep earlier texts valid when it hands out new ones.
    const char *signature = kivEncryptPathSignature("C:\\Projects\\Shot_01\\Scene.MA", &store);
    ASSERT_NE(signature, nullptr);
    EXPECT_EQ(strlen(signature), 40u);
    EXPECT_STREQ(kivEncryptPathSignature("  c:/projects/shot_01/scene.ma \t", &store), signature);
    EXPECT_STREQ(kivEncryptPathSignature("cprojectsshot_01scene.ma", &store), signature);
    EXPECT_STRNE(kivEncryptPathSignature("c:/projects/shot_02/scene.ma", &store), signature);
    // Shows what is hashed: the path without colon, separators and outer blanks, in lower case,
    // which is 24 characters here. Since separators vanish, "a/bc" and "ab/c" would get the same
    // signature.
    EXPECT_STREQ(signature, kivEncryptSha1HexStore("cprojectsshot_01scene.ma", 24, &store));
    EXPECT_EQ(kivEncryptPathSignature(nullptr, &store), nullptr);
    // The buffer form gives the same text, also for a path longer than its stack block.
    char hex[41];
    EXPECT_STREQ(kivEncryptPathSignatureHex(" C:/Projects/Shot_01/Scene.MA", hex, sizeof hex), signature);
    // After both slashes are dropped, 3001 characters remain to be hashed.
    const std::string deep = "/" + std::string(3000, 'A') + "/x";
    const std::string lowered = std::string(3000, 'a') + "x";
    EXPECT_STREQ(kivEncryptPathSignatureHex(deep.c_str(), hex, sizeof hex),
                 kivEncryptSha1HexStore(lowered.data(), lowered.size(), &store));
    EXPECT_EQ(kivEncryptPathSignatureHex("a", hex, 40), nullptr);
    EXPECT_EQ(kivEncryptPathSignatureHex(nullptr, hex, sizeof hex), nullptr);
}

// Every byte but the separators is lowered as the locale's tolower() lowers it.
TEST(Encrypt, PathSignatureLowersEveryByteAsTolowerDoes) {
    // The 'x' at each end keeps the space, tab and other blanks inside the path, where they are
    // hashed and not trimmed.
    std::string path = "x", lowered = "x";
    // Starts at 1 because a zero byte would end the path. Leaving out the three separators gives
    // 252 bytes, or 254 with both ends.
    for (int byte = 1; byte < 256; ++byte) {
        if (byte == '/' || byte == '\\' || byte == ':') continue;
        path.push_back(char(byte));
        // The expected text is built with tolower() at run time, so the comparison follows
        // whichever locale the test runs in. The int argument stays within 1 to 255, as tolower()
        // requires.
        lowered.push_back(char(tolower(byte)));
    }
    path.push_back('x');
    lowered.push_back('x');
    KivraneCStore store;
    char hex[41];
    EXPECT_STREQ(kivEncryptPathSignatureHex(path.c_str(), hex, sizeof hex),
                 kivEncryptSha1HexStore(lowered.data(), lowered.size(), &store));
}

// Fixed expected bytes are possible because the output depends on the passphrase and the plaintext
// alone. A change to the key derivation, the initialisation vector or the padding would fail here,
// and data encrypted earlier could no longer be read.
TEST(Encrypt, CipherOutputIsPinned) {
    // The stored form: the key and initialisation vector must never change.
    struct Case {
        const char *plain;
        const char *cipher;
    };
    const Case cases[] = {
        {"hello", "0713485ed72bb491560b6661c5c0b5a9"},
        {"0123456789abcdef", "28e9c42fb3a7c2ae9ba6c55ecbfdc034115ef009583320b9ed20418195278b74"},
    };
    for (const Case &c : cases) {
        Plain out{nullptr, 0};
        out.bytes = kivEncryptBuffer("secret", c.plain, static_cast<uint32_t>(strlen(c.plain)), &out.length);
        ASSERT_NE(out.bytes, nullptr);
        EXPECT_EQ(kivtest::hexOf(out.bytes, out.length), upper(c.cipher)) << c.plain;
    }
}

// Padding adds at least one byte, so the length is (n / 16 + 1) * 16 in whole numbers: 15 gives
// 16, while 16 already fills a block and gives 32.
TEST(Encrypt, CipherLengthsFollowTheBlockPadding) {
    const unsigned char data[64] = {1, 2, 3};
    struct Case {
        uint32_t length;
        uint32_t expected;
    };
    for (const Case &c : {Case{1, 16}, Case{15, 16}, Case{16, 32}, Case{17, 32}, Case{64, 80}}) {
        // The 99 is none of the expected lengths, so a call that forgot to set the length would be
        // noticed.
        Plain out{nullptr, 99};
        out.bytes = kivEncryptBuffer("pw", data, c.length, &out.length);
        ASSERT_NE(out.bytes, nullptr) << c.length;
        EXPECT_EQ(out.length, c.expected) << c.length;
        Plain back{nullptr, 0};
        back.bytes = kivEncryptDecryptBuffer("pw", out.bytes, out.length, &back.length);
        ASSERT_NE(back.bytes, nullptr) << c.length;
        ASSERT_EQ(back.length, c.length);
        EXPECT_EQ(memcmp(back.bytes, data, c.length), 0);
    }
    // Starts away from zero to show that a refused call clears the length. Empty input is refused,
    // although padding alone could fill a block.
    uint32_t length = 7;
    EXPECT_EQ(kivEncryptBuffer("pw", data, 0, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(kivEncryptBuffer("pw", nullptr, 16, &length), nullptr);
    EXPECT_EQ(kivEncryptBuffer(nullptr, data, 16, &length), nullptr);
    EXPECT_EQ(kivEncryptDecryptBuffer("pw", nullptr, 16, &length), nullptr);
}

TEST(Encrypt, KeyIsTheFirst32CharactersFilledUp) {
    const char *text = "render farm";
    // Turns the result into text before the buffer is freed at the end of the lambda, so two
    // encryptions can be compared as strings.
    auto encrypt = [text](const char *passphrase) {
        Plain out{nullptr, 0};
        out.bytes = kivEncryptBuffer(passphrase, text, static_cast<uint32_t>(strlen(text)), &out.length);
        return out.bytes ? kivtest::hexOf(out.bytes, out.length) : std::string("null");
    };
    // A passphrase below 32 characters is filled with '#', so these 5 characters get 27 of them.
    // Writing the filling out by hand gives the same key.
    EXPECT_EQ(encrypt("short"), encrypt("short###########################"));
    // Characters after the 32nd have no effect, so long passphrases that share their first 32
    // characters are interchangeable.
    EXPECT_EQ(encrypt("0123456789abcdef0123456789abcdefXYZ"), encrypt("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(encrypt("0123456789abcdef0123456789abcdefXYZ"),
              encrypt("0123456789abcdef0123456789abcdef-other"));
    EXPECT_NE(encrypt("short"), encrypt("Short"));
    EXPECT_NE(encrypt(""), encrypt("x"));
}

TEST(Encrypt, WrongPassphraseOrDamagedDataGivesNull) {
    const std::string secret = "account password: hunter2, keep it safe!";
    Plain cipher{nullptr, 0};
    cipher.bytes =
        kivEncryptBuffer("right", secret.data(), static_cast<uint32_t>(secret.size()), &cipher.length);
    ASSERT_NE(cipher.bytes, nullptr);

    uint32_t length = 5;
    // Passphrase and data are fixed, so this outcome is the same on each run and does not depend
    // on the chance described below.
    EXPECT_EQ(kivEncryptDecryptBuffer("wrong", cipher.bytes, cipher.length, &length), nullptr);
    EXPECT_EQ(length, 0u);
    // A truncated ciphertext is not a whole number of blocks.
    EXPECT_EQ(kivEncryptDecryptBuffer("right", cipher.bytes, cipher.length - 3, &length), nullptr);
    // A wrong passphrase may pass the padding check by chance, but never yields the plaintext.
    for (int i = 0; i < 300; ++i) {
        // The guesses are compared by content and not by null, because a result that is not null
        // does not prove that the passphrase was right.
        std::string passphrase = "guess-" + std::to_string(i);
        Plain back{nullptr, 0};
        back.bytes = kivEncryptDecryptBuffer(passphrase.c_str(), cipher.bytes, cipher.length, &back.length);
        if (back.bytes) {
            EXPECT_NE(std::string(reinterpret_cast<char *>(back.bytes), back.length), secret);
        }
    }
}

TEST(Encrypt, RandomHexUintAndFile) {
    KivraneCStore store;
    // The argument counts random bytes, not digits: 5 bytes give 10 characters.
    const char *hex10 = kivEncryptRandomHex(5, &store);
    ASSERT_NE(hex10, nullptr);
    EXPECT_EQ(strlen(hex10), 10u);
    EXPECT_EQ(strspn(hex10, "0123456789ABCDEF"), 10u);
    EXPECT_EQ(kivEncryptRandomHex(0, &store), nullptr);

    uint32_t draws[4];
    for (uint32_t &draw : draws)
        draw = kivEncryptRandomUint();
    // Equal neighbours are allowed, and only four equal draws fail. For evenly spread 32-bit
    // values that happens by chance once in 2^96 runs.
    EXPECT_FALSE(draws[0] == draws[1] && draws[1] == draws[2] && draws[2] == draws[3]);

    kivtest::TempDir dir;
    const std::string path = dir.file("random.bin");
    // This is 1572864 bytes, one and a half MiB. The call returns the number of bytes written, and
    // the file's size must agree with it.
    const uint64_t length = 3 * 512 * 1024;
    EXPECT_EQ(kivEncryptRandomFile(path.c_str(), length), length);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(static_cast<uint64_t>(info.st_size), length);
    // A return of 0 covers a request for no bytes as well as a failure, so callers cannot tell the
    // two apart by it.
    EXPECT_EQ(kivEncryptRandomFile(path.c_str(), 0), 0u);
    EXPECT_EQ(kivEncryptRandomFile(nullptr, 10), 0u);
    EXPECT_EQ(kivEncryptRandomFile(dir.file("no/such/folder").c_str(), 10), 0u);
}

TEST(Encrypt, CountedTextRoundTrip) {
    const std::string plain = "saved login: artist@studio";
    // The 26 characters of plaintext are padded to 32 cipher bytes. The result is a heap text
    // owned by the caller, unlike the digest texts that come from a store.
    char *text = kivEncryptBase64("key", plain.data(), static_cast<uint32_t>(plain.size()));
    ASSERT_NE(text, nullptr);
    // 32 cipher bytes: the seven count digits, then floor(8 x 32 / 6) + 1 characters.
    EXPECT_EQ(std::string(text, 7), "0000032");
    // For 32 bytes this is 256 / 6 = 42 whole groups and one more character for the remaining
    // bits, so 43, with no '=' filling at the end.
    EXPECT_EQ(strlen(text), 7u + 43u);
    // The alphabet ends in '$' and '-' where standard Base64 has '+' and '/', so an ordinary
    // decoder cannot read every such text.
    EXPECT_EQ(strspn(text + 7, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789$-"), 43u);

    uint32_t length = 0;
    // Plain serves only to free the buffer here; the decoded length goes to the separate variable.
    Plain back{kivEncryptDecryptBase64("key", text, &length), 0};
    ASSERT_NE(back.bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back.bytes), length), plain);
    // The buffer holds one zero byte beyond the reported length, which does not count it.
    EXPECT_EQ(back.bytes[length], 0); // usable as a text

    EXPECT_EQ(kivEncryptDecryptBase64("yek", text, &length), nullptr);
    EXPECT_EQ(length, 0u);
    // The count says 0 bytes and one character follows, as the formula above asks for, yet a text
    // without cipher bytes is refused.
    EXPECT_EQ(kivEncryptDecryptBase64("key", "0000000A", &length), nullptr);
    EXPECT_EQ(kivEncryptDecryptBase64("key", nullptr, &length), nullptr);
    EXPECT_EQ(kivEncryptBase64("key", plain.data(), 0), nullptr);
    KIV_FREE(text);
}
