/*
 * Packs, unpacks, encrypts and decrypts whole files in a temporary folder and checks the result
 * byte for byte. The layout the tests rely on is a little-endian version word of 1, in encrypted
 * files followed by 40 hex digits of a SHA-1 digest, and then chunks of marker, data length and
 * data. The helpers build such words and read them back, so damaged or hand-made files can be put
 * together from the same pieces. A change to the layout therefore has to be made in the helpers
 * and in the expected sizes together.
 */
#include "KivraneCompress.h"
#include "KivraneMemory.h"
#include "KivranePackedFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using kivtest::folderNames;
using kivtest::readFile;
using kivtest::TempDir;
using kivtest::writeFile;

namespace {

// Has to stay a constant expression: the braced uint32_t list of chunk lengths below narrows from
// uint64_t, which the language allows only for constants that fit.
const uint64_t kMiB = 1024 * 1024;

// Compressible but not one repeated block: a random 4 KiB piece, each copy
// stamped with its number.
void writeLargeFile(const std::string &path, uint64_t size) {
    FILE *file = fopen(path.c_str(), "wb");
    // A failed ASSERT returns from this helper alone, not from the test that called it, and it
    // needs the helper to return void.
    ASSERT_NE(file, nullptr);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 generator(42);
    std::string piece(4096, '\0');
    for (char &c : piece)
        c = "0123456789abcdef"[generator() % 16];
    // The stamps never get shorter, so each one fully covers the one before it in the reused
    // piece. For 120 MiB there are 30,720 pieces, and the last stamp is "block 30719 ".
    for (uint64_t at = 0, n = 0; at < size; at += piece.size(), ++n) {
        std::string stamp = "block " + std::to_string(n) + " ";
        piece.replace(0, stamp.size(), stamp);
        // Cuts the last piece when the size is no multiple of 4,096. The minimum is taken in 64
        // bits, before the cast, so a large remainder is not truncated first.
        size_t take = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - at));
        ASSERT_EQ(fwrite(piece.data(), 1, take, file), take);
    }
    fclose(file);
}

// Compares in steps of 1 MiB, so two files of 120 MiB are never held in memory whole. A file that
// cannot be opened counts as different.
bool sameFiles(const std::string &a, const std::string &b) {
    FILE *fa = fopen(a.c_str(), "rb"), *fb = fopen(b.c_str(), "rb");
    bool same = fa && fb;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (same) {
        size_t na = fread(ba.data(), 1, ba.size(), fa), nb = fread(bb.data(), 1, bb.size(), fb);
        same = na == nb && memcmp(ba.data(), bb.data(), na) == 0;
        // Two files that end together both read 0 bytes and still compare equal, so without this
        // break the loop would not end. When only one has ended, the counts differ and the result
        // is already false.
        if (na == 0) break;
    }
    if (fa) fclose(fa);
    if (fb) fclose(fb);
    return same;
}

// Reads four bytes from the given offset without checking the size, so the caller has to make sure
// that at + 4 lies within the string.
uint32_t le32(const std::string &bytes, size_t at) {
    uint32_t value = 0;
    // The step through uint8_t stops sign extension: a byte 0xA5 held in a signed char would
    // otherwise widen to 0xFFFFFFA5 and set the bits of the higher bytes.
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    return value;
}

// The inverse of le32: 1 becomes the bytes 01 00 00 00. The string is made with its full length
// first, so zero bytes count as content when the pieces are joined.
std::string le32Bytes(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// The data lengths of the chunks after `headerSize` bytes, read from the
// chunk headers only; empty when the layout is broken.
std::vector<uint32_t> chunkLengths(const std::string &path, long headerSize) {
    std::vector<uint32_t> lengths;
    FILE *file = fopen(path.c_str(), "rb");
    // A file that cannot be opened gives the same empty list as a broken layout, and so does a
    // file that ends right after its header; only a list with entries proves chunks.
    if (!file) return lengths;
    fseek(file, 0, SEEK_END);
    long end = ftell(file);
    long at = headerSize;
    std::string header(8, '\0');
    while (at < end) {
        // Fewer than 8 bytes left, or another marker, stops the walk with the position still
        // before the end, which the final comparison turns into an empty list.
        if (fseek(file, at, SEEK_SET) != 0 || fread(&header[0], 1, 8, file) != 8 ||
            le32(header, 0) != KIV_PACK_MARKER)
            break;
        lengths.push_back(le32(header, 4));
        // Skips the 8 header bytes and the data unread: a chunk at 4 with 10 data bytes puts the
        // next one at 22.
        at += 8 + static_cast<long>(lengths.back());
    }
    fclose(file);
    // The last chunk has to end exactly at the end of the file. A length that reaches further
    // leaves the position beyond the end, and the lengths gathered so far are dropped.
    return at == end ? lengths : std::vector<uint32_t>{};
}

} // namespace

// A 120 MiB file goes in 50, 50 and 20 MiB blocks, packed and enciphered, and
// comes back byte for byte.
TEST(PackedFile, LargeFileInThreeChunks) {
    TempDir dir;
    const std::string input = dir.file("big.bin");
    writeLargeFile(input, 120 * kMiB);

    ASSERT_EQ(kivFilePack(input.c_str(), dir.file("big.pack").c_str()), 1);
    EXPECT_EQ(readFile(dir.file("big.pack")).substr(0, 4), le32Bytes(1));
    EXPECT_EQ(chunkLengths(dir.file("big.pack"), 4).size(), 3u);
    ASSERT_EQ(kivFileUnpack(dir.file("big.pack").c_str(), dir.file("big.unpacked").c_str()), 1);
    EXPECT_TRUE(sameFiles(input, dir.file("big.unpacked")));
    // Gives back 120 MiB of disk before the second half writes an encrypted and a decrypted copy
    // of the same size.
    remove(dir.file("big.unpacked").c_str());

    // The chunks are enciphered without being packed first. The lengths expected below show it:
    // 52,428,800 + 16 = 52,428,816 for a block of 50 MiB, although this text of hex digits would
    // shrink under compression.
    ASSERT_EQ(kivEncryptFile(input.c_str(), dir.file("big.enc").c_str(), "render farm"), 1);
    // Four version bytes and 40 digest digits, which is also why the chunks are looked for from
    // offset 44 and not from 4.
    std::string header(44, '\0');
    FILE *file = fopen(dir.file("big.enc").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fread(&header[0], 1, header.size(), file), header.size());
    fclose(file);
    EXPECT_EQ(le32(header, 0), 1u);
    EXPECT_EQ(header.substr(4), "33BCB0FF9B04F9DA843D0E5962763DDF4847B8B4"); // SHA-1 of "render farm"
    // AES-CBC with padding: each block and one padding block.
    EXPECT_EQ(chunkLengths(dir.file("big.enc"), 44),
              (std::vector<uint32_t>{50 * kMiB + 16, 50 * kMiB + 16, 20 * kMiB + 16}));
    ASSERT_EQ(kivEncryptDecryptFile(dir.file("big.enc").c_str(), dir.file("big.dec").c_str(), "render farm"),
              1);
    EXPECT_TRUE(sameFiles(input, dir.file("big.dec")));
}

TEST(PackedFile, EmptyInput) {
    kivtest::FastClock fast(1000); // the settle wait for an output that stays empty
    TempDir dir;
    writeFile(dir.file("empty"), "");
    ASSERT_EQ(kivFilePack(dir.file("empty").c_str(), dir.file("empty.pack").c_str()), 1);
    // No input bytes means no chunk at all, so the packed file is its version word and nothing
    // more.
    EXPECT_EQ(readFile(dir.file("empty.pack")), le32Bytes(1));
    ASSERT_EQ(kivEncryptFile(dir.file("empty").c_str(), dir.file("empty.enc").c_str(), nullptr), 1);
    // The digest of no bytes.
    EXPECT_EQ(readFile(dir.file("empty.enc")), le32Bytes(1) + "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    // The output exists beforehand, so unpacking has to replace its bytes even though it has none
    // of its own to write.
    writeFile(dir.file("out1"), "old");
    ASSERT_EQ(kivFileUnpack(dir.file("empty.pack").c_str(), dir.file("out1").c_str()), 1);
    EXPECT_EQ(readFile(dir.file("out1")), "");
    ASSERT_EQ(kivEncryptDecryptFile(dir.file("empty.enc").c_str(), dir.file("out2").c_str(), ""), 1);
    EXPECT_EQ(readFile(dir.file("out2")), "");
}

// Damaged packed files give 0, leave no output behind and keep an existing one.
TEST(PackedFile, DamagedInputsRefused) {
    TempDir dir;
    // Far smaller than one block, so the packed form holds a single chunk and the cuts below can
    // be worked out from its total size.
    const std::string original = std::string(300000, 'a') + "tail";
    writeFile(dir.file("in"), original);
    // Two chunks: the second from a fresh packing of a small file.
    ASSERT_EQ(kivFilePack(dir.file("in").c_str(), dir.file("one.pack").c_str()), 1);
    const std::string good = readFile(dir.file("one.pack"));
    // Leaves out the second copy's version word, so its chunk follows directly on the first one.
    const std::string twoChunks = good + good.substr(4);

    std::string bomb;
    {
        // Zeros shrink to a small chunk with a correct marker, length and zlib stream. Only the
        // size after inflating, 1,024 bytes more than one block, gives it away.
        std::string zeros(KIV_PACK_BLOCK + 1024, '\0');
        uint32_t length = 0;
        uint8_t *packed =
            kivCompress(KIV_COMPRESS_ZLIB, zeros.data(), static_cast<uint32_t>(zeros.size()), &length);
        ASSERT_NE(packed, nullptr);
        bomb = le32Bytes(1) + le32Bytes(KIV_PACK_MARKER) + le32Bytes(length) +
               std::string(reinterpret_cast<char *>(packed), length);
        // The compressed buffer belongs to the caller. Its bytes were copied into the string
        // above, by length because they may contain zeros.
        KIV_FREE(packed);
    }
    // Each entry breaks one rule of the layout and leaves the rest intact. With the wrong second
    // marker the first chunk is still good, so the refusal comes after data has already been
    // restored, and that partial result must not reach the output.
    struct Case {
        const char *label;
        std::string bytes;
    } cases[] = {
        {"version 2", le32Bytes(2) + twoChunks.substr(4)},
        {"second marker wrong",
         twoChunks.substr(0, good.size()) + le32Bytes(0xA5A5A5A4) + twoChunks.substr(good.size() + 4)},
        {"cut in a chunk header", good + le32Bytes(KIV_PACK_MARKER)},
        {"cut in chunk data", good.substr(0, good.size() - 1)},
        {"length past the end", le32Bytes(1) + le32Bytes(KIV_PACK_MARKER) + le32Bytes(0xFFFFFFF0) + "xx"},
        {"zero length", le32Bytes(1) + le32Bytes(KIV_PACK_MARKER) + le32Bytes(0)},
        {"not zlib", le32Bytes(1) + le32Bytes(KIV_PACK_MARKER) + le32Bytes(4) + "junk"},
        {"more than one block", bomb},
        {"no version", "ab"},
    };
    // The unpacking runs twice for each entry, once over an output that has to keep its bytes and
    // once to another name. Both files are written afresh each time, so one failed entry does not
    // disturb the next.
    for (const Case &c : cases) {
        writeFile(dir.file("bad.pack"), c.bytes);
        writeFile(dir.file("kept"), "previous");
        EXPECT_EQ(kivFileUnpack(dir.file("bad.pack").c_str(), dir.file("kept").c_str()), 0) << c.label;
        EXPECT_EQ(readFile(dir.file("kept")), "previous") << c.label;
        EXPECT_EQ(kivFileUnpack(dir.file("bad.pack").c_str(), dir.file("new").c_str()), 0) << c.label;
        EXPECT_EQ(readFile(dir.file("bad.pack")), c.bytes) << c.label;
    }
    // The good two-chunk file restores twice the input; nothing else was left behind.
    writeFile(dir.file("two.pack"), twoChunks);
    // The counterpart of the damaged entries: the two-chunk form they are cut from is itself
    // accepted, so their refusal comes from the damage.
    ASSERT_EQ(kivFileUnpack(dir.file("two.pack").c_str(), dir.file("two").c_str()), 1);
    EXPECT_EQ(readFile(dir.file("two")), original + original);
    for (const std::string &name : folderNames(dir.path()))
        EXPECT_EQ(name.find(".kivtmp"), std::string::npos) << name;
}

TEST(PackedFile, Passphrases) {
    TempDir dir;
    writeFile(dir.file("in"), "secret frames\n");
    ASSERT_EQ(kivEncryptFile(dir.file("in").c_str(), dir.file("in.enc").c_str(), "Farm"), 1);
    // The phrase is compared through its digest, so a change of case alone, "farm" for "Farm", is
    // enough to be refused.
    EXPECT_EQ(kivEncryptDecryptFile(dir.file("in.enc").c_str(), dir.file("out").c_str(), "farm"), 0);
    EXPECT_EQ(kivEncryptDecryptFile(dir.file("in.enc").c_str(), dir.file("out").c_str(), "other"), 0);
    EXPECT_EQ(kivEncryptDecryptFile(dir.file("in.enc").c_str(), dir.file("out").c_str(), nullptr), 0);
    EXPECT_EQ(readFile(dir.file("out")), "");
    // A digest stored in lower-case hex is accepted.
    std::string bytes = readFile(dir.file("in.enc"));
    // Bytes 4 to 43 are the digest digits; the version word before them and the chunks after them
    // stay untouched. The cast matters because tolower is undefined for negative values.
    for (size_t i = 4; i < 44; ++i)
        bytes[i] = static_cast<char>(tolower(static_cast<unsigned char>(bytes[i])));
    writeFile(dir.file("lower.enc"), bytes);
    ASSERT_EQ(kivEncryptDecryptFile(dir.file("lower.enc").c_str(), dir.file("out").c_str(), "Farm"), 1);
    EXPECT_EQ(readFile(dir.file("out")), "secret frames\n");
    // A packed file is no encrypted file.
    ASSERT_EQ(kivFilePack(dir.file("in").c_str(), dir.file("in.pack").c_str()), 1);
    // Both kinds begin with version 1, so the version cannot tell them apart. Here the packed form
    // of 14 bytes takes at most 4 + 8 + 25 = 37 bytes, too few for the 44-byte header.
    EXPECT_EQ(kivEncryptDecryptFile(dir.file("in.pack").c_str(), dir.file("x").c_str(), "Farm"), 0);
}

TEST(PackedFile, MissingPaths) {
    TempDir dir;
    writeFile(dir.file("in"), "data");
    EXPECT_EQ(kivFilePack(dir.file("in").c_str(), dir.file("no/such/folder/out").c_str()), 0);
    EXPECT_EQ(kivEncryptFile(dir.file("in").c_str(), dir.file("no/such/folder/out").c_str(), "p"), 0);
    EXPECT_EQ(kivFilePack(dir.file("missing").c_str(), dir.file("out").c_str()), 0);
    EXPECT_EQ(kivFileUnpack(dir.file("missing").c_str(), dir.file("out").c_str()), 0);
    EXPECT_EQ(kivFilePack(dir.path().c_str(), dir.file("out").c_str()), 0);
    EXPECT_EQ(kivFilePack(nullptr, dir.file("out").c_str()), 0);
    EXPECT_EQ(kivFilePack(dir.file("in").c_str(), nullptr), 0);
    // Holds all the refusals above to one rule: neither an output nor a temporary file may remain
    // beside the input.
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"in"});
}

// Outputs with the longest file names are written like any other.
TEST(PackedFile, LongOutputNames) {
    TempDir dir;
    writeFile(dir.file("in"), "frames\n");
    // 255 bytes is the longest name that common Linux file systems take, so a temporary name made
    // by adding a suffix to the output's name would not fit.
    const std::string packed = dir.file(std::string(255, 'p')), restored = dir.file(std::string(255, 'r'));
    ASSERT_EQ(kivFilePack(dir.file("in").c_str(), packed.c_str()), 1);
    ASSERT_EQ(kivFileUnpack(packed.c_str(), restored.c_str()), 1);
    EXPECT_EQ(readFile(restored), "frames\n");
    ASSERT_EQ(kivEncryptFile(dir.file("in").c_str(), packed.c_str(), "Farm"), 1);
    ASSERT_EQ(kivEncryptDecryptFile(packed.c_str(), restored.c_str(), "Farm"), 1);
    EXPECT_EQ(readFile(restored), "frames\n");
    // The input and the two outputs, which the encrypted round wrote over; a fourth name would be
    // a leftover.
    EXPECT_EQ(folderNames(dir.path()).size(), 3u);
}

namespace {

// The chunk data of a packed file with a single chunk.
std::string onlyChunkData(const std::string &packed) {
    // The size is tested first because le32 does not check its range. The 12 bytes are version,
    // marker and length, and the length has to account for the whole remainder, so a second chunk
    // gives the empty result too.
    if (packed.size() < 12 || le32(packed, 4) != KIV_PACK_MARKER || 12 + le32(packed, 8) != packed.size())
        return "";
    return packed.substr(12);
}

// Makes the reference stream with the library's own zlib call. A failed compression gives an empty
// string, and the returned buffer is released here once it has been copied.
std::string zlibOf(const std::string &data) {
    uint32_t length = 0;
    uint8_t *packed =
        kivCompress(KIV_COMPRESS_ZLIB, data.data(), static_cast<uint32_t>(data.size()), &length);
    std::string bytes = packed ? std::string(reinterpret_cast<char *>(packed), length) : "";
    if (packed) KIV_FREE(packed);
    return bytes;
}

// Bytes that do not compress, eight from each draw.
std::string noiseBytes(size_t size, unsigned seed) {
    std::mt19937_64 generator(seed);
    // The eight spare bytes let the last draw run past the size. For 3,145,745 bytes the last one
    // starts at 3,145,744 and writes seven bytes too many, which the resize cuts off.
    std::string bytes(size + 8, '\0');
    for (size_t at = 0; at < size; at += 8) {
        uint64_t value = generator();
        memcpy(&bytes[at], &value, sizeof value);
    }
    bytes.resize(size);
    return bytes;
}

// The line numbers keep the text from being one repeated block, and the final cut gives the exact
// size even if it falls inside a line.
std::string textBytes(size_t size) {
    std::string text;
    for (int line = 0; text.size() < size; ++line)
        text += "frame " + std::to_string(line) + " mesh light camera\n";
    text.resize(size);
    return text;
}

// The zlib stream of n bytes in stored blocks of 65,535 bytes: the least the format allows.
uint64_t storedForm(uint64_t n) {
    // Two header bytes, five per block, the data and a four-byte checksum; no data still needs one
    // block. 65,535 bytes take one block and 65,546 in all, while 65,536 take two and 65,552.
    return 2 + 5 * std::max<uint64_t>(1, (n + 65534) / 65535) + n + 4;
}

} // namespace

// Data that compresses keeps the bytes of a zlib stream of the whole block;
// data that does not is stored, never larger than the stored form; runs of
// both in one block come back and still shrink.
TEST(PackedFile, ChunksCompressOrStore) {
    TempDir dir;
    // The 17 extra bytes keep these lengths off a whole MiB, so a short last piece is covered; the
    // second entry covers an exact multiple.
    const std::string text = textBytes(3 * kMiB + 17);
    const std::string noise = noiseBytes(3 * kMiB + 17, 7);
    struct Case {
        const char *label;
        std::string input;
    } cases[] = {
        {"text", text},
        {"text of whole slices", text.substr(0, 2 * kMiB)},
        {"noise", noise},
        {"one byte", "x"},
        {"noise then text", noise.substr(0, 2 * kMiB) + text},
        {"text then noise then text", text.substr(0, kMiB) + noise + text},
    };
    // The largest input is about 7 MiB, well below one block, so each file has the single chunk
    // that onlyChunkData demands.
    for (const Case &c : cases) {
        writeFile(dir.file("in"), c.input);
        ASSERT_EQ(kivFilePack(dir.file("in").c_str(), dir.file("in.pack").c_str()), 1) << c.label;
        const std::string data = onlyChunkData(readFile(dir.file("in.pack")));
        ASSERT_FALSE(data.empty()) << c.label;
        EXPECT_LE(data.size(), storedForm(c.input.size())) << c.label;
        // Pure noise has to meet the bound exactly: stored in full-sized blocks, with nothing
        // spent on trying to compress it.
        if (c.input == noise) {
            EXPECT_EQ(data.size(), storedForm(c.input.size())) << c.label;
        }
        // The first 64 noise bytes tell whether an input contains noise. Inputs without it have to
        // match the plain zlib stream byte for byte, not merely inflate to the same data.
        if (c.input.find(noise.substr(0, 64)) == std::string::npos) {
            EXPECT_EQ(data, zlibOf(c.input)) << c.label;
        }
        // Only the two mixed inputs are longer than the noise alone. The one of 5 MiB + 17 has to
        // come out below 4 MiB + 17, so its text may not be stored along with its noise.
        if (c.input.size() > noise.size()) {
            EXPECT_LT(data.size(), c.input.size() - kMiB) << c.label;
        }
        ASSERT_EQ(kivFileUnpack(dir.file("in.pack").c_str(), dir.file("out").c_str()), 1) << c.label;
        // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of data.
        EXPECT_TRUE(readFile(dir.file("out")) == c.input) << c.label;
    }
}

// A file packed before stored chunks existed (each chunk one zlib stream of
// the default level) still unpacks.
TEST(PackedFile, OlderFileUnpacks) {
    TempDir dir;
    const std::string first = textBytes(200000), second = noiseBytes(70000, 3);
    std::string bytes = le32Bytes(1);
    // The chunks are laid out by hand because kivFilePack would store the noise and not make a
    // zlib stream of the default level. Both are far shorter than a block, so the reader has to go
    // by the recorded lengths.
    for (const std::string *block : {&first, &second}) {
        const std::string data = zlibOf(*block);
        bytes += le32Bytes(KIV_PACK_MARKER) + le32Bytes(static_cast<uint32_t>(data.size())) + data;
    }
    writeFile(dir.file("old.pack"), bytes);
    ASSERT_EQ(kivFileUnpack(dir.file("old.pack").c_str(), dir.file("out").c_str()), 1);
    EXPECT_TRUE(readFile(dir.file("out")) == first + second);
}
