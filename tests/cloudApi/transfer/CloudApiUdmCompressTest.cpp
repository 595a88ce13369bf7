// Compression and decompression of the transfer engine with the real zrp
// tool: a folder and a file made into an encrypted working file and restored
// byte-exact, the cases that skip packing or encryption, every failure ending
// the transfer with a reason and no file left behind, hostile archives and
// names from the server refused, farm packs, zrp's exit codes, and the
// scheduling of compression threads.
#include "transfer/cloudApiUdmCompress.h"

#include "cloudApiNet.h"
#include "cloudApiPorts.h"
#include "cloudApiUtil.h"
#include "transfer/cloudApiUdmClient.h"
#include "transfer/cloudApiUdmEngine.h"

#include "FileServerFixture.h"
#include "KivraneProcess.h"
#include "NamedThread.h"
#include "KivraneChilkat.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneList.h"
#include "KivranePackedFile.h"
#include "KivraneTlsPolicy.h"
#include "KorvalinContainers.h"
#include "TestSupport.h"
#include "korvalin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using kivtest::FileServer;
using kivtest::Record;
using kivtest::TempDir;

using kivtest::textOf;

namespace {

// The tool is expected in the folder of the test program, the same folder that SetUp gives the
// engine as install path, so direct runs and runs by the engine use one binary.
std::string zrp() {
    return kivtest::programFolder() + "/zrp";
}

uint32_t field(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    return KIV_CONTAINER_GET_UINT(record, oid);
}

// True only when all the given bits are set. To show that neither of two flags is left, the tests
// therefore ask for each by itself; a single call with both bits would also be false when just one
// remained.
bool flagged(KIV_CONTAINER *record, uint32_t bits) {
    return (field(record, KRV_UDM_TRANSFER_FLAGS) & bits) == bits;
}

// A failed ASSERT returns from this helper and not from the test that called it, and it can be
// used here because the function returns void. An existing folder counts as a failure too, since
// mkdir refuses it.
void makeFolder(const std::string &path) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

// Bytes that do not compress, so packing and encryption see real work.
std::string noise(size_t size) {
    std::string bytes(size, '\0');
    kivEncryptRandomBytes(reinterpret_cast<unsigned char *>(&bytes[0]), size);
    return bytes;
}

// A project folder: a text file, binary files in a subfolder, an empty folder.
void makeProject(const std::string &root) {
    // The root must not exist yet, and parents are made before what lies in them. The text file
    // shrinks well, the random ones hardly do, and the file of 17 bytes is far shorter than an
    // archive block. The empty folder would get lost if only files were archived.
    makeFolder(root);
    makeFolder(root + "/tex");
    makeFolder(root + "/empty");
    kivtest::writeFile(root + "/scene.ma", std::string(100000, 'm') + "end of scene");
    kivtest::writeFile(root + "/tex/a.png", noise(300000));
    kivtest::writeFile(root + "/tex/b.png", noise(17));
}

// Every file below the folder, relative path and bytes, in name order.
void collect(const std::string &folder, const std::string &prefix, std::vector<std::string> &out) {
    // A folder is written with a slash at its end, as in "tex/", and a file as "tex/b.png="
    // followed by its bytes. Two trees are thus equal only if names, contents and empty folders
    // agree. lstat does not follow links, so a link to a folder is not walked into.
    for (const std::string &name : kivtest::folderNames(folder)) {
        std::string path = folder + "/" + name;
        struct stat status;
        lstat(path.c_str(), &status);
        if (S_ISDIR(status.st_mode)) {
            out.push_back(prefix + name + "/");
            collect(path, prefix + name + "/", out);
        } else {
            out.push_back(prefix + name + "=" + kivtest::readFile(path));
        }
    }
}

std::vector<std::string> tree(const std::string &folder) {
    std::vector<std::string> out;
    collect(folder, "", out);
    return out;
}

// One entry of a ustar archive written by hand: name, type ('0' file, '2'
// link, '5' folder), contents and link target.
std::string tarEntry(const std::string &name, char type, const std::string &data,
                     const std::string &link = "") {
    // The zeroed header ends each text with a zero byte, as at most 99 of the 100 bytes for a name
    // are copied. Numbers are written as octal digits. Nothing checks the name, which is the
    // point: entries can be built that an ordinary archiver would not write.
    char header[512] = {};
    strncpy(header, name.c_str(), 99);
    snprintf(header + 100, 8, "%07o", 0644u);
    snprintf(header + 108, 8, "%07o", 0u);
    snprintf(header + 116, 8, "%07o", 0u);
    snprintf(header + 124, 12, "%011o", unsigned(data.size()));
    snprintf(header + 136, 12, "%011o", 0u);
    // The checksum counts its own eight bytes as spaces, so they are filled before the sum is
    // taken and overwritten afterwards. In the other order a reader would refuse the archive for
    // its checksum, and the hostile entries would not be tested at all.
    memset(header + 148, ' ', 8);
    header[156] = type;
    strncpy(header + 157, link.c_str(), 99);
    memcpy(header + 257, "ustar", 6);
    memcpy(header + 263, "00", 2);
    unsigned sum = 0;
    for (unsigned char c : header)
        sum += c;
    // Six digits and a zero byte fill positions 148 to 154, and the space follows at 155. Six are
    // enough: 512 bytes of at most 255 add up to 130560, which is 377000 in octal.
    snprintf(header + 148, 8, "%06o", sum);
    header[155] = ' ';
    std::string entry(header, sizeof header);
    entry += data;
    // Contents are filled up to a multiple of 512. One byte gets 511 zeros; for 0 or 512 bytes the
    // outer remainder turns 512 into 0, so no empty block is added, which would read as the start
    // of the archive's end.
    entry.append((512 - data.size() % 512) % 512, '\0');
    return entry;
}

std::string tarEnd() {
    // Two empty blocks of 512 bytes close an archive.
    return std::string(1024, '\0');
}

// The engine's threads are stopped and the tests call the bodies of the compression and
// decompression threads themselves, with a record made to look as the scheduling leaves it. Most
// results can therefore be read from the record and the folders as soon as the call returns.
class UdmPack : public ::testing::Test {
  protected:
    void SetUp() override {
        kivTlsSetCaFile(kivtest::testPki().ca.caFile().c_str());
        krvCloudSetConnectTimeout(1);
        krvCloudUdmInit(3);
        krvCloudUdmEngineStop();
        // Working files go to a folder of this test alone, so its listing shows exactly what the
        // engine made and what it left behind.
        krvCloudUdmSetWorkFolder(work_.path().c_str());
        krvCloudInstallPathSet(kivtest::programFolder().c_str());
    }
    void TearDown() override {
        krvCloudInstallPathSet(kivtest::programFolder().c_str());
        krvCloudSetConnectTimeout(0);
        kivTlsSetCaFile("");
    }

    // An upload owned by a compression thread, as the scheduling hands it over.
    KIV_CONTAINER *upload(const std::string &source, uint32_t callerFlags = 0,
                          const char *passphrase = "pack-pass") {
        // The record is in none of the engine's lists, so the caller has to hold it, which the
        // tests do with Record. The state and both packing flags are set beforehand because the
        // thread body expects to own the record already; clearing the flags again is its job.
        KIV_CONTAINER *record =
            kivtest::udmRecord("UDM-PACK", server_.port(), false, KRV_UDM_STATE_COMPRESSING);
        kivContainerSetString(record, KRV_UDM_TRANSFER_SOURCE, source.c_str());
        kivContainerSetString(record, KRV_UDM_TRANSFER_PASSPHRASE, passphrase);
        kivContainerSet(record, KRV_UDM_TRANSFER_CALLER_FLAGS, callerFlags);
        kivContainerFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_PACKING | KRV_UDM_FLAG_PACK_WAIT);
        return record;
    }
    // A received download owned by a decompression thread.
    KIV_CONTAINER *download(const std::string &file, const std::string &source, const std::string &target,
                            const char *passphrase = "pack-pass") {
        // The received file is given as the working file and normally lies in the target folder.
        // The source is the path on the farm; its last part supplies the name for the restored
        // copy, which is why the tests vary it.
        KIV_CONTAINER *record =
            kivtest::udmRecord("UDM-UNPACK", server_.port(), true, KRV_UDM_STATE_DECOMPRESSING);
        kivContainerSetString(record, KRV_UDM_TRANSFER_WORK_FILE, file.c_str());
        kivContainerSetString(record, KRV_UDM_TRANSFER_SOURCE, source.c_str());
        kivContainerSetString(record, KRV_UDM_TRANSFER_TARGET, target.c_str());
        kivContainerSetString(record, KRV_UDM_TRANSFER_PASSPHRASE, passphrase);
        kivContainerFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_PACKING | KRV_UDM_FLAG_PACK_WAIT);
        return record;
    }

    FileServer server_;
    TempDir work_;
    TempDir files_;
};

} // namespace

// The working file made by the upload is fed to the download unchanged, so both directions have to
// agree on format and passphrase, and not just each with itself.
TEST_F(UdmPack, FolderAndFileArePackedEncryptedAndRestoredByteExact) {
    struct Case {
        const char *name;
        bool folder;
        const char *pattern;      // the working file's name
        const char *serverSource; // the download's source on the farm
        const char *received;     // the name the download arrives under
        const char *restored;     // where the restored copy lands below the target
    };
    // The name endings show the steps taken: a folder is archived and encrypted, a file is packed
    // and encrypted. The archive holds the folder itself and is extracted into a folder named
    // after the source, hence proj/proj. A file lands directly in the target without its .gz
    // ending.
    const Case cases[] = {
        {"folder", true, "^CCMP-[0-9A-F]{12}-[0-9A-F]{12}\\.tar\\.gz\\.enc$", "/farm/jobs/J/proj",
         "proj.tar.gz.enc", "proj/proj"},
        {"file", false, "^CCMP-[0-9A-F]{12}-[0-9A-F]{12}\\.gz\\.enc$", "/farm/jobs/J/scene.ma.gz",
         "scene.ma.gz.enc", "scene.ma"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir sources;
        std::string source = sources.file("proj");
        makeProject(source);
        if (!c.folder) source += "/scene.ma";
        Record up(upload(source));
        // Both cases report to the same server under the same transfer id, so the number of
        // earlier reports is noted and just the newer ones are compared below.
        size_t reportsBefore = server_.reportedStates("UDM-PACK").size();
        krvCloudUdmCompressThread(up.c);

        EXPECT_EQ(field(up.c, KRV_UDM_TRANSFER_STATE), KRV_UDM_STATE_UPLOAD_READY);
        EXPECT_TRUE(flagged(up.c, KRV_UDM_FLAG_TEMP_FILE));
        EXPECT_FALSE(flagged(up.c, KRV_UDM_FLAG_PACKING) || flagged(up.c, KRV_UDM_FLAG_PACK_WAIT));
        std::string working = textOf(up.c, KRV_UDM_TRANSFER_WORK_FILE);
        std::vector<std::string> made = kivtest::folderNames(work_.path());
        ASSERT_EQ(made.size(), 1u); // the archive or packed file went once encrypted
        EXPECT_EQ(working, work_.file(made[0]));
        EXPECT_TRUE(std::regex_match(made[0], std::regex(c.pattern))) << made[0];
        // The total is now the size of what will be sent, not of the source. A progress figure
        // based on the source size would not fit the bytes that go over the line.
        EXPECT_EQ(KIV_CONTAINER_GET_UINT64(up.c, KRV_UDM_TRANSFER_TOTAL_BYTES),
                  kivtest::readFile(working).size());
        std::vector<uint32_t> reported = server_.reportedStates("UDM-PACK");
        EXPECT_EQ(std::vector<uint32_t>(reported.begin() + long(reportsBefore), reported.end()),
                  (std::vector<uint32_t>{2, 3, 4}));

        // The farm sends it back: decrypted, unpacked into the target.
        TempDir target;
        // The file is put where a finished download would leave it, inside the target. The steps
        // for restoring follow from the endings of this name, taken off from the right: .enc, then
        // .gz, then .tar.
        std::string received = target.file(c.received);
        kivtest::writeFile(received, kivtest::readFile(working));
        Record down(download(received, c.serverSource, target.path()));
        krvCloudUdmDecompressThread(down.c);
        EXPECT_EQ(field(down.c, KRV_UDM_TRANSFER_STATE), KRV_UDM_STATE_COMPLETE);
        EXPECT_FALSE(flagged(down.c, KRV_UDM_FLAG_CANCELLED));
        EXPECT_FALSE(flagged(down.c, KRV_UDM_FLAG_PACKING) || flagged(down.c, KRV_UDM_FLAG_PACK_WAIT));
        if (c.folder)
            EXPECT_EQ(tree(target.file(c.restored)), tree(source));
        else
            EXPECT_EQ(kivtest::readFile(target.file(c.restored)), kivtest::readFile(source));
        // Only the restored copy is left: the received and intermediate files are gone.
        EXPECT_EQ(kivtest::folderNames(target.path()),
                  (std::vector<std::string>{c.folder ? "proj" : "scene.ma"}));
        // The next case expects exactly one file in the working folder, so this one has to go
        // first.
        for (const std::string &name : kivtest::folderNames(work_.path()))
            unlink(work_.file(name).c_str());
    }
}

// Two choices are independent here: whether the source is packed and whether the result is
// encrypted. A folder is the exception, because it cannot be sent without being made into one
// file.
TEST_F(UdmPack, WhatIsPackedAndEncryptedFollowsTheSourceAndTheCallerFlags) {
    struct Case {
        const char *name;
        bool folder;
        const char *file; // the source file's name
        uint32_t callerFlags;
        const char *pattern; // the working file's name; "" for the source itself
    };
    const Case cases[] = {
        {"a .zip without encryption goes as it is", false, "take.zip", KRV_UDM_CALL_NO_ENCRYPTION, ""},
        {"a file never packed is only encrypted", false, "scene.ma", KRV_UDM_CALL_NO_PACK,
         "^CCMP-[0-9A-F]{12}-[0-9A-F]{12}\\.enc$"},
        {"a folder is archived whatever 0x200 says", true, "",
         KRV_UDM_CALL_NO_PACK | KRV_UDM_CALL_NO_ENCRYPTION, "^CCMP-[0-9A-F]{12}-[0-9A-F]{12}\\.tar\\.gz$"},
        {"a packed file without encryption", false, "scene.ma", KRV_UDM_CALL_NO_ENCRYPTION,
         "^CCMP-[0-9A-F]{12}-[0-9A-F]{12}\\.gz$"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir sources;
        std::string source = sources.file("proj");
        makeProject(source);
        // For a file the source path is replaced by a new file beside the project folder. Its name
        // matters, since the ending .zip alone makes the engine treat it as packed; the contents
        // are plain text.
        if (!c.folder) {
            source = sources.file(c.file);
            kivtest::writeFile(source, "contents of " + std::string(c.file));
        }
        Record up(upload(source, c.callerFlags));
        krvCloudUdmCompressThread(up.c);
        EXPECT_EQ(field(up.c, KRV_UDM_TRANSFER_STATE), KRV_UDM_STATE_UPLOAD_READY);
        std::string working = textOf(up.c, KRV_UDM_TRANSFER_WORK_FILE);
        // An empty pattern marks the case where no step is left to do. The working file is then
        // the source itself, and nothing appears in the working folder.
        if (!*c.pattern) {
            EXPECT_EQ(working, source);
            EXPECT_FALSE(flagged(up.c, KRV_UDM_FLAG_TEMP_FILE)); // so the source is never deleted
            EXPECT_TRUE(kivtest::folderNames(work_.path()).empty());
        } else {
            EXPECT_TRUE(flagged(up.c, KRV_UDM_FLAG_TEMP_FILE));
            // The pattern covers the name alone, so everything up to the last slash is cut off
            // first.
            EXPECT_TRUE(std::regex_match(working.substr(working.rfind('/') + 1), std::regex(c.pattern)))
                << working;
            EXPECT_EQ(kivtest::folderNames(work_.path()).size(), 1u);
        }
        EXPECT_EQ(KIV_CONTAINER_GET_UINT64(up.c, KRV_UDM_TRANSFER_TOTAL_BYTES),
                  kivtest::readFile(working).size());
        for (const std::string &name : kivtest::folderNames(work_.path()))
            unlink(work_.file(name).c_str());
    }
}

// The three cases fail at different points: starting the tool, the tool's own exit code, and the
// encryption after packing has succeeded. State, flags and report must come out alike, while
// result and reason tell them apart.
TEST_F(UdmPack, AFailedStepFailsTheUploadWithAReasonAndSendsNothingHalfMade) {
    // One folder stays empty, so there is no zrp to start. In the other the name leads to
    // /bin/false, which starts normally and exits with a failure, so the two errors can be told
    // apart.
    TempDir noTool, falseTool;
    ASSERT_EQ(symlink("/bin/false", falseTool.file("zrp").c_str()), 0);
    struct Case {
        const char *name;
        std::string install; // where zrp is looked for
        bool folder;
        const char *passphrase;
        KRV_CLOUD_STATUS result;
        const char *reason;
    };
    const Case cases[] = {
        {"zrp cannot be started", noTool.path(), true, "pack-pass", KRV_CLOUD_STATUS_LOCAL_COMPRESSION_ERROR,
         "The zrp tool could not be started"},
        {"zrp fails", falseTool.path(), true, "pack-pass", KRV_CLOUD_STATUS_LOCAL_COMPRESSION_ERROR,
         "Compressing the folder failed"},
        {"no passphrase from the server", kivtest::programFolder(), false, "",
         KRV_CLOUD_STATUS_LOCAL_ENCRYPTION_ERROR, "Encrypting the file failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The path must be set before the thread body runs, since that is where the tool is looked
        // for.
        krvCloudInstallPathSet(c.install.c_str());
        TempDir sources;
        std::string source = sources.file("proj");
        makeProject(source);
        if (!c.folder) source += "/scene.ma";
        Record up(upload(source, 0, c.passphrase));
        krvCloudUdmCompressThread(up.c);
        EXPECT_EQ(field(up.c, KRV_UDM_TRANSFER_STATE), KRV_UDM_STATE_ERROR);
        EXPECT_TRUE(flagged(up.c, KRV_UDM_FLAG_CANCELLED)); // so it is finished with its callback
        EXPECT_EQ(textOf(up.c, KRV_UDM_TRANSFER_REASON), c.reason);
        EXPECT_EQ(field(up.c, KRV_UDM_TRANSFER_RESULT), uint32_t(c.result));
        EXPECT_FALSE(flagged(up.c, KRV_UDM_FLAG_PACKING));
        // The server is told of the failure as well, and it is the last state it hears of.
        EXPECT_EQ(server_.reportedStates("UDM-PACK").back(), KRV_UDM_STATE_ERROR);
        // No archive was left for the upload; a packed file stays only as the
        // engine's own working file, deleted when the record is finished.
        std::vector<std::string> made = kivtest::folderNames(work_.path());
        // A failed archive leaves nothing. In the file case packing had worked before the
        // encryption failed, so one packed file remains; the flag for a temporary file must be set
        // on it, or nobody would know that it may be deleted.
        if (c.folder)
            EXPECT_TRUE(made.empty());
        else
            EXPECT_TRUE(made.size() == 1 && flagged(up.c, KRV_UDM_FLAG_TEMP_FILE));
        for (const std::string &name : made)
            unlink(work_.file(name).c_str());
        krvCloudInstallPathSet(kivtest::programFolder().c_str());
    }
}

// All rows end in the same state and result, so the reason is what shows that the intended check
// stopped the download and not an earlier one.
TEST_F(UdmPack, AFailedOrHostileDownloadFailsTheTransferAndWritesNothingOutsideTheTarget) {
    TempDir outside; // the folder hostile entries aim at, beside the target
    std::string packed = files_.file("packed.bin");
    kivtest::writeFile(files_.file("plain"), "plain");
    // A proper packed file is encrypted correctly, but with another passphrase than the record's
    // pack-pass. The passphrase is thus the one thing wrong with it.
    ASSERT_EQ(kivFilePack(files_.file("plain").c_str(), packed.c_str()), 1);
    std::string wrongKey = files_.file("wrong.enc");
    ASSERT_EQ(kivEncryptFile(packed.c_str(), wrongKey.c_str(), "another-pass"), 1);
    struct Case {
        const char *name;
        std::string bytes;    // the received file
        const char *received; // its name in the target
        const char *source;   // the farm's source path
        const char *reason;
    };
    // The link rows need two entries that work together: the first makes a link inside the target,
    // the second writes through it, so looking at the names alone would find nothing climbing out.
    // In the row with /farm/.. the archive is harmless, but the name taken from the source would
    // lead to the folder above the target. The last three rows have fitting names with contents
    // that are no pack or archive.
    const Case cases[] = {
        {"wrong passphrase", kivtest::readFile(wrongKey), "frame.gz.enc", "/farm/frame.gz",
         "Decrypting the download failed"},
        {"entry climbing out with ..",
         tarEntry("../../" + outside.path().substr(1) + "/escape.txt", '0', "x") + tarEnd(), "frames.tar",
         "/farm/frames", "Extracting the download failed"},
        {"entry through a link out of the target",
         tarEntry("jump", '2', "", outside.path()) + tarEntry("jump/escape.txt", '0', "x") + tarEnd(),
         "frames.tar", "/farm/frames", "Extracting the download failed"},
        {"absolute link target then write",
         tarEntry("a/b", '2', "", "/") + tarEntry("a/b" + outside.path() + "/escape.txt", '0', "x") +
             tarEnd(),
         "frames.tar", "/farm/frames", "Extracting the download failed"},
        {"source name ..", tarEntry("f.txt", '0', "x") + tarEnd(), "frames.tar", "/farm/..",
         "Unsafe file name from the server"},
        {"not a packed file", "no pack here", "frame.gz", "/farm/frame.gz", "Unpacking the download failed"},
        {"not a farm pack", "no pack here", "frames.pack", "/farm/frames", "Unpacking the download failed"},
        {"not an archive", "no archive here", "frames.tar.gz", "/farm/frames",
         "Extracting the download failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new target for each row keeps the check on leftovers from seeing what an earlier row
        // wrote.
        TempDir target;
        std::string received = target.file(c.received);
        kivtest::writeFile(received, c.bytes);
        Record down(download(received, c.source, target.path()));
        krvCloudUdmDecompressThread(down.c);
        EXPECT_EQ(field(down.c, KRV_UDM_TRANSFER_STATE), KRV_UDM_STATE_ERROR);
        EXPECT_TRUE(flagged(down.c, KRV_UDM_FLAG_CANCELLED));
        EXPECT_EQ(textOf(down.c, KRV_UDM_TRANSFER_REASON), c.reason);
        EXPECT_EQ(field(down.c, KRV_UDM_TRANSFER_RESULT),
                  uint32_t(KRV_CLOUD_STATUS_LOCAL_DECOMPRESSION_ERROR));
        EXPECT_FALSE(flagged(down.c, KRV_UDM_FLAG_PACKING));
        // The escape entries aim at this folder, so a single file in it would mean that an entry
        // got out of the target.
        EXPECT_TRUE(kivtest::folderNames(outside.path()).empty());
        // Nothing under a final name: at most the empty folder made for the extraction.
        for (const std::string &entry : tree(target.path()))
            EXPECT_EQ(entry.back(), '/') << entry;
    }
}

// A farm pack is a plain tar file packed as a whole, unlike the archives that zrp makes, and it is
// extracted straight into the target.
TEST_F(UdmPack, AFarmPackIsUnpackedIntoTheTargetAndRemoved) {
    std::string project = files_.file("proj");
    makeProject(project);
    std::string tar = files_.file("proj.tar");
    ASSERT_EQ(kivTarCreate(project.c_str(), tar.c_str(), 0), 1);
    struct Case {
        const char *name;
        uint32_t callerFlags;
    };
    // The flag and the default must lead to the same place for this kind of file.
    for (const Case &c : {Case{"into the target", KRV_UDM_CALL_INTO_TARGET}, Case{"default", 0}}) {
        SCOPED_TRACE(c.name);
        TempDir target;
        std::string pack = target.file("proj.pack");
        ASSERT_EQ(kivFilePack(tar.c_str(), pack.c_str()), 1);
        Record down(download(pack, "/farm/proj", target.path()));
        kivContainerSet(down.c, KRV_UDM_TRANSFER_CALLER_FLAGS, c.callerFlags);
        krvCloudUdmDecompressThread(down.c);
        EXPECT_EQ(field(down.c, KRV_UDM_TRANSFER_STATE), KRV_UDM_STATE_COMPLETE);
        // The archive's own top folder becomes target/proj. There is no second level as with the
        // .tar.gz case, where the result is proj/proj.
        EXPECT_EQ(tree(target.file("proj")), tree(project));
        EXPECT_EQ(kivtest::folderNames(target.path()), std::vector<std::string>{"proj"});
    }
}

// A cancelled record does not wait for zrp to end on its own: zrp and what it
// started are ended, and what it had written is removed (the archive on its
// way up; the private folder of an extraction and its ".tar" file).
TEST_F(UdmPack, CancellingEndsTheRunningZrpWithItsChildrenAndRemovesWhatItWrote) {
    TempDir tool, sources;
    // The file has two uses: its appearance says that the tool is running and has written
    // something, and its text is the pid of the sleeping child. The script writes it under another
    // name and renames it, so a reader cannot catch it half written. The fourth argument is the
    // output path, as in --zip source --outputFile archive, and the final wait keeps the tool
    // running until it is ended.
    const std::string childFile = tool.file("child");
    // Writes part of its output, starts a sleeping child and waits for it.
    kivtest::writeScript(tool.file("zrp"),
                         "case \"$1\" in\n"
                         "--zip) printf part > \"$4\" ;;\n"
                         "*) mkdir \"$4/.zrp-stand1\" && printf part > \"$4/.zrp-stand1/f\"\n"
                         "   printf part > \"$4/.zrp-stand1.tar\" ;;\n"
                         "esac\n"
                         "sleep 30 &\n"
                         "echo $! > " +
                             childFile + ".tmp && mv " + childFile + ".tmp " + childFile +
                             "\n"
                             "wait\n");
    krvCloudInstallPathSet(tool.path().c_str());
    std::string project = sources.file("proj");
    makeProject(project);
    TempDir target;
    // A folder of the output that was there before the run is not zrp's to remove.
    makeFolder(target.file("proj"));
    makeFolder(target.file("proj/.zrp-older"));
    struct Case {
        const char *name;
        bool download;
    };
    for (const Case &c : {Case{"packing an upload", false}, Case{"extracting a download", true}}) {
        SCOPED_TRACE(c.name);
        // The file left by the first case would make the second one believe that its tool was
        // already running, and would hand it the pid of a process that has ended.
        unlink(childFile.c_str());
        std::string received = target.file("frames.tar.gz");
        if (c.download) kivtest::writeFile(received, "an archive");
        Record record(c.download ? download(received, "/farm/proj", target.path()) : upload(project));
        // The body blocks until the tool ends, so it needs a thread of its own while the test
        // cancels from outside.
        kivtest::NamedThread body("PACK_BODY", [&] {
            if (c.download)
                krvCloudUdmDecompressThread(record.c);
            else
                krvCloudUdmCompressThread(record.c);
        });
        // Cancelling before this point could hit the record before the tool has started, and then
        // neither ending it nor removing its output would be tested.
        ASSERT_TRUE(kivtest::eventually([&] { return kivtest::exists(childFile); }));
        const uint32_t child = uint32_t(std::stoul(kivtest::readFile(childFile)));
        // This is the same call that a user's cancel leads to. It marks the record from another
        // thread, and the packing thread has to notice the mark while it waits for the tool.
        krvCloudUdmFail(record.c, "User request cancel");
        {
            kivtest::FastClock clock(100); // the runner looks at zrp each clock second
            EXPECT_TRUE(kivtest::eventually([&] { return body.done(); }, 10000))
                << "the cancelled record waited for zrp";
        }
        body.join();
        // The sleeper would run for 30 seconds by itself. Ending the tool alone would leave it
        // behind, so this shows that its children are ended with it. Its disappearance is polled,
        // as the process table may lag a little behind the signal.
        EXPECT_TRUE(kivtest::eventually([&] { return kivProcessIdExists(child) == 0; }))
            << "zrp's child still runs";
        // The reason given with the cancel must stay. The ended tool also looks like a failed run,
        // and that must not replace the text with one about packing or extracting.
        EXPECT_EQ(textOf(record.c, KRV_UDM_TRANSFER_REASON), "User request cancel");
        EXPECT_FALSE(flagged(record.c, KRV_UDM_FLAG_PACKING));
        EXPECT_TRUE(kivtest::folderNames(work_.path()).empty());
        EXPECT_EQ(kivtest::folderNames(target.file("proj")), std::vector<std::string>{".zrp-older"});
        // The received frames.tar.gz is removed as well, although it was never extracted.
        EXPECT_EQ(kivtest::folderNames(target.path()), std::vector<std::string>{"proj"});
    }
}

TEST_F(UdmPack, ZrpExitCodesSayWhatHappened) {
    std::string project = files_.file("proj");
    makeProject(project);
    std::string archive = files_.file("proj.tar.gz");
    std::string hostile = files_.file("hostile.tar");
    // The harmless entry comes first, so a tool that checks entries while writing them would
    // already have put ok.txt on disk before it met the bad one.
    kivtest::writeFile(hostile, tarEntry("ok.txt", '0', "fine") + tarEntry("../up.txt", '0', "x") + tarEnd());
    TempDir out;
    struct Case {
        const char *name;
        std::vector<std::string> arguments;
        int code;
    };
    // The codes are 0 for done, 1 for work that failed and 2 for a wrong command line. The order
    // of the rows matters: the archive is made by one row and read by the next. The unpack rows
    // name it before it exists, so their 2 must come from checking the arguments and not from
    // opening the file.
    const Case cases[] = {
        {"nothing to do", {}, 2},
        {"unknown option", {"--zap", project}, 2},
        {"unpack without its values", {"--unPack", archive, "--outputFolder", out.path()}, 2},
        {"unpack with a wrong value",
         {"--unPack", archive, "--outputFolder", out.path(), "--username", "U", "--miscValue", "5"},
         2},
        {"archive a missing folder",
         {"--zip", files_.file("missing"), "--outputFile", files_.file("m.tar.gz")},
         1},
        {"archive a folder", {"--zip", project, "--outputFile", archive}, 0},
        {"extract it", {"--unZip", archive, "--outputFolder", out.file("ok")}, 0},
        {"extract a hostile archive", {"--unZip", hostile, "--outputFolder", out.file("bad")}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> command{zrp()};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(kivtest::runProgram(command), c.code);
    }
    // A failed run must not leave an output file that could be taken for an archive.
    EXPECT_FALSE(kivtest::exists(files_.file("m.tar.gz")));
    EXPECT_EQ(tree(out.file("ok/proj")), tree(project));
    // All or nothing: not even the harmless entry of the hostile archive.
    EXPECT_TRUE(tree(out.file("bad")).empty());
    // Seen from the folder bad, the entry ../up.txt would land here, one level higher.
    EXPECT_FALSE(kivtest::exists(out.file("up.txt")));
}

// The pass is called by hand three times, with the limit raised before the last, so each decision
// can be seen by itself.
TEST_F(UdmPack, SchedulingTakesOneRecordWithinTheLimitAndDropsCancelledOnes) {
    KIV_LIST *queue = krvCloudUdmList(KRV_UDM_UPLOAD_QUEUE);
    KIV_LIST *compress = krvCloudUdmList(KRV_UDM_COMPRESS_LIST);
    std::string source = files_.file("one.ma");
    kivtest::writeFile(source, "one");
    KIV_CONTAINER *cancelled =
        kivtest::udmRecord("UDM-S1", server_.port(), false, KRV_UDM_STATE_COMPRESS_WAIT);
    KIV_CONTAINER *waiting = kivtest::udmRecord("UDM-S2", server_.port(), false, KRV_UDM_STATE_COMPRESS_WAIT);
    kivContainerFlagSet2(cancelled, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CANCELLED | KRV_UDM_FLAG_PACK_WAIT);
    kivContainerFlagSet2(waiting, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_PACK_WAIT);
    kivContainerSetString(waiting, KRV_UDM_TRANSFER_SOURCE, source.c_str());
    kivContainerSetString(waiting, KRV_UDM_TRANSFER_PASSPHRASE, "pack-pass");
    kivContainerSet(waiting, KRV_UDM_TRANSFER_PACK_LIMIT, 0);
    // Both records are in two lists at once, as in a running engine: the upload queue keeps the
    // transfer, and the compress list says that it waits for a thread. The cancelled one stands
    // first, so it must not block the one behind it.
    for (KIV_CONTAINER *record : {cancelled, waiting}) {
        kivListAppend(queue, record);
        kivListAppend(compress, record);
    }

    krvCloudUdmCompressSchedule(queue, compress); // the cancelled one is dropped, the other waits (limit 0)
    EXPECT_EQ(kivListCount(compress), 1u);
    EXPECT_FALSE(flagged(cancelled, KRV_UDM_FLAG_PACK_WAIT));
    // The cancelled record is out of the way now, so the limit alone holds the other back: 0
    // running threads are not below a limit of 0. It keeps its state and its place in the list.
    krvCloudUdmCompressSchedule(queue, compress);
    EXPECT_EQ(field(waiting, KRV_UDM_TRANSFER_STATE), KRV_UDM_STATE_COMPRESS_WAIT);
    EXPECT_EQ(krvCloudUdmPackThreads(), 0u);

    // With a limit of 1 and no thread running, the next pass takes the record off the compress
    // list and starts a thread for it.
    kivContainerSet(waiting, KRV_UDM_TRANSFER_PACK_LIMIT, 1);
    krvCloudUdmCompressSchedule(queue, compress);
    EXPECT_EQ(kivListCount(compress), 0u);
    // The thread still works on the record after the pass has returned. State and flags may be
    // read, and the queue cleared, only once the thread count is back at 0.
    ASSERT_TRUE(kivtest::eventually([] { return krvCloudUdmPackThreads() == 0; }));
    EXPECT_EQ(field(waiting, KRV_UDM_TRANSFER_STATE), KRV_UDM_STATE_UPLOAD_READY);
    EXPECT_FALSE(flagged(waiting, KRV_UDM_FLAG_PACKING));
    kivListClear(compress);
    kivListClear(queue);
    for (const std::string &name : kivtest::folderNames(work_.path()))
        unlink(work_.file(name).c_str());
}
