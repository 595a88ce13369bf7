// The outside-tool transfers with a stand-in program placed where ascp, curl
// and the Java runtime live in an install folder: the argument vectors, the
// environment and standard input each tool gets (no secret on a command line
// or on disk), the finishing states, the 60 s repeat of Aspera on the clock,
// cancellation through the parser, the once-a-day capacity test, curl's three
// runs and the fallback to the packet streams, FileCatalyst's template and
// fallback rule, and the bound on a chain of backup protocols. The parsers
// are tested as tables.
#include "transfer/cloudApiUdmTools.h"

#include "cloudApiTransfer.h"
#include "cloudApiUtil.h"
#include "transfer/cloudApiUdmClient.h"
#include "transfer/cloudApiUdmEngine.h"

#include "FarmTestServer.h"
#include "NamedThread.h"
#include "PacketFileServer.h"
#include "TestFtpsServer.h"
#include "TestSupport.h"
#include "TestTls.h"

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kivtest;

namespace {

namespace fs = std::filesystem;

const char *const kAsperaPassword = "aspera-secret-\"pw\"";
// The space here and the quote marks in the Aspera password are characters a shell or a config
// file treats specially, so an exact match in a tool's environment or input shows that they passed
// unchanged.
const char *const kFtpPassword = "ftp secret";
// The clock helpers find the sleeping transfer by this name, so the thread and the calls that wait
// for it must use the same constant.
const char *const kBodyThread = "TOOL_BODY";

// ---- Parser tables ------------------------------------------------------------------

std::string asperaLine(const std::string &name, const std::string &amount) {
    // A line takes 62 characters and the closing zero: 45 for the name, 5 spaces, 7 for the
    // amount, 1 space and "100%".
    char line[128];
    // The name is padded or cut to 45 characters, so the amount starts at offset 50 however long
    // the name is.
    snprintf(line, sizeof line, "%-45.45s     %-7s 100%%", name.c_str(), amount.c_str());
    return line;
}

// The result is a sum over file names, compared without case, in which a later line for a file
// replaces its earlier one. 9KB and then 1KB for a.bin therefore gives 1024 and not 10240, while
// 1KB for a.bin and 2KB for b.bin add up to 3072.
TEST(ToolProgress, AsperaAmountsPerFileLaterLineWins) {
    struct Case {
        std::string output;
        uint64_t bytes;
    };
    // Units are powers of 1024: 1.5MB is 1.5 * 1048576 = 1572864. The last three rows are text
    // that doesn't have the shape of a progress line and must add nothing.
    const Case cases[] = {
        {asperaLine("a.bin", "3KB"), 3 * 1024ULL},
        {asperaLine("a.bin", "1.5MB"), 1572864ULL},
        {asperaLine("a.bin", "2GB"), 2 * 1073741824ULL},
        {asperaLine("a.bin", "1TB"), 1099511627776ULL},
        {asperaLine("a.bin", "512"), 0},                                        // no unit counts 0
        {asperaLine("a.bin", "9KB") + "\r" + asperaLine("A.BIN", "1KB"), 1024}, // the later line, any case
        {asperaLine("a.bin", "1KB") + "\n" + asperaLine("b.bin", "2KB"), 3 * 1024ULL},
        {"a.bin                                              5MB  no percent sign", 0},
        {"short 10%", 0},
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(krvCloudUdmAsperaBytes(c.output.c_str()), c.bytes) << c.output;
    // A null pointer counts as a tool that has printed nothing yet.
    EXPECT_EQ(krvCloudUdmAsperaBytes(nullptr), 0u);
}

// Both parsers return whether they found a value and write it through the pointer, so one table
// with a function pointer in each row serves the two.
TEST(ToolProgress, CurlAndFileCatalystPercentages) {
    const auto curl = krvCloudUdmCurlPercent;
    const auto fileCatalyst = krvCloudUdmFileCatalystPercent;
    struct Case {
        int (*parse)(const char *, double *);
        const char *output;
        int found;
        double percent;
    };
    // The rules differ at the edges. For curl the last line decides, so an error message after a
    // meter line hides the 50, and 150 is refused. FileCatalyst needs a point followed by a digit,
    // so "50%" and "12.%" are not found while ".5%" is 0.5, and 999.9 is cut to 100.
    const Case cases[] = {
        {curl, "  % Total    % Received\n 45  100M   45 45M 0 0 1M 0 0:00:10 0:00:04 0:00:06 1M", 1, 45},
        {curl, " 10 x 0:00:01\r 99 x 0:00:02\r", 1, 99}, // the meter rewrites its line with CR
        {curl, " 50 x 0:01\ncurl: (7) Failed to connect", 0, 0},
        {curl, "no colon at all\n 75 ", 0, 0},
        {curl, "150 x 0:01", 0, 0},
        {curl, "", 0, 0},
        {fileCatalyst, "Transferring 12.5% done", 1, 12.5},
        {fileCatalyst, "12.5% then 99.5%", 1, 99.5}, // the latest value, so the progress moves on
        {fileCatalyst, ".5%", 1, 0.5},
        {fileCatalyst, "50% 12.% .%", 0, 0},
        {fileCatalyst, "999.9%", 1, 100},
        {fileCatalyst, "", 0, 0},
    };
    for (const Case &c : cases) {
        // No row expects -1, so a parser that reports a value without writing one fails the
        // comparison below.
        double percent = -1;
        EXPECT_EQ(c.parse(c.output, &percent), c.found) << c.output;
        // Without a found value the content of percent is left open, and the test doesn't look at
        // it.
        if (c.found) {
            EXPECT_DOUBLE_EQ(percent, c.percent) << c.output;
        }
    }
    double percent = 0;
    EXPECT_EQ(krvCloudUdmCurlPercent(nullptr, &percent), 0);
    EXPECT_EQ(krvCloudUdmFileCatalystPercent(nullptr, &percent), 0);
}

// ---- The stand-in install folder --------------------------------------------------------

std::vector<uint32_t> udmOperations(const FarmTestServer &server) {
    // Goes through the requests in the order the server lists them and leaves out other message
    // types and frames that give no record. Repeats stay in the result.
    std::vector<uint32_t> operations;
    for (const FarmFrame &frame : server.requests()) {
        if (frame.type != KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST) continue;
        Record sent(farmRequestRecord(frame));
        if (sent.c) operations.push_back(KIV_CONTAINER_GET_UINT(sent.c, KRV_UDM_TRANSFER_OPERATION));
    }
    return operations;
}

// Tells whether the operation was sent at least once; neither its place nor its count matters.
bool has(const std::vector<uint32_t> &operations, uint32_t operation) {
    return std::find(operations.begin(), operations.end(), operation) != operations.end();
}

// One run of the stand-in as its log tells it.
struct StandInRun {
    std::string tool;
    // The program's own path is not among them, so args[0] is the first real argument, such as
    // "-q" for curl.
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<std::string> input;
    // Process ids of what the tool itself started; the cancel test checks that these end too.
    std::vector<int> children;
    bool hasArg(const std::string &arg) const {
        return std::find(args.begin(), args.end(), arg) != args.end();
    }
    // The argument after `option`; "" when none.
    std::string after(const std::string &option) const {
        // The first match counts, and any argument can serve as the key: the curl tests use
        // "nocwd" and the upload's path to get the URL behind them. An option in last place gives
        // "" just as an absent one does.
        auto at = std::find(args.begin(), args.end(), option);
        return at == args.end() || at + 1 == args.end() ? "" : *(at + 1);
    }
};

// Runs a body on a thread of its own, named kBodyThread.
class Body : public NamedThread {
  public:
    // The lambda keeps the bare record pointer, so the record must outlive the thread. Declare the
    // Record before the Body in a test: locals are destroyed in reverse order, and the thread is
    // then finished before its record goes.
    Body(void (*body)(KIV_CONTAINER *), KIV_CONTAINER *record)
        : NamedThread(kBodyThread, [body, record] { body(record); }), record_(record) {}
    // A transfer still running at the end of the scope (a test stopped at a
    // failed assertion) is cancelled: a failing tool would be run again every
    // minute, and the join would wait for ever.
    ~Body() {
        // This destructor runs before that of the base class, so the flag is set while the thread
        // can still see it and leave its loop.
        if (!done()) kivContainerFlagSet2(record_, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CANCELLED);
    }

  private:
    KIV_CONTAINER *record_;
};

// A record with the fields (any other index an unsigned field), as the server sends it.
KIV_CONTAINER *declared(uint32_t capacity, std::initializer_list<KIV_CONTAINER_OID> oids) {
    // Declares the indexes 0 to capacity - 1 in ascending order; a wanted field whose index is not
    // below capacity is left out without notice. The caller owns the result.
    KIV_CONTAINER *record = kivContainerCreate(capacity, __FILE__, __LINE__);
    for (uint32_t index = 0; index < capacity; ++index) {
        KIV_CONTAINER_OID oid = 0x10000 | index;
        // The low 16 bits of an OID are its index and the upper bits its type, so a wanted OID
        // replaces the unsigned default at the same index.
        for (KIV_CONTAINER_OID wanted : oids)
            if ((wanted & 0xFFFF) == index) oid = wanted;
        kivContainerDeclare(record, oid);
    }
    return record;
}

// A transfer body is a plain function pointer and can't carry a counter of its own, hence the
// global. It is atomic because a body may run on another thread than the test.
std::atomic<int> backupRuns{0};
// Leaves the record untouched, so what a test reads afterwards was set by the tool's body before
// it handed over.
void countingBackup(KIV_CONTAINER *) {
    ++backupRuns;
}

// Each test gets a new fixture object with its own server and empty folders, so the log starts
// empty; what is process wide has to be set and restored by hand.
class ToolTransfer : public ::testing::Test {
  protected:
    // The library is initialised first and its engine stopped, then the tools are put in place,
    // and last come the install path and the environment the bodies and tools will read.
    void SetUp() override {
        krvCloudTransferInit();
        krvCloudUdmInit(3);
        krvCloudUdmEngineStop(); // the tests run the bodies by hand
        KivraneCStore store;
        // The store is local to this function, so the path is copied into a string that lasts
        // until TearDown.
        const char *previous = krvCloudInstallPathGet(&store);
        savedInstall = previous ? previous : "";
        // One program stands at all three places. For "curl" the parent is the install folder
        // itself, where create_directories finds nothing to do.
        for (const char *place : {"aspera_cli/bin/ascp", "curl", "Java/bin/java"}) {
            fs::path path = fs::path(install.path()) / place;
            fs::create_directories(path.parent_path());
            fs::copy_file(KIV_TOOLSTANDIN, path);
            // Sets read, write and execute for the owner, so the copy can be started whatever mode
            // the source had.
            fs::permissions(path, fs::perms::owner_all);
        }
        fs::create_directories(install.file("FileCatalyst"));
        krvCloudInstallPathSet(install.path().c_str());
        // Tools started later inherit these variables. USERPROFILE also decides where the capacity
        // test keeps its day marker, so the marker lands in a folder of this test.
        setenv("STANDIN_LOG", log().c_str(), 1);
        setenv("STANDIN_FTP_DIR", ftp.path().c_str(), 1);
        setenv("USERPROFILE", profile.path().c_str(), 1);
        // Values left in the surrounding environment would change the results; a test that needs
        // one of these sets it after SetUp.
        unsetenv("STANDIN_FAIL_RUNS");
        unsetenv("STANDIN_SLOW");
        backupRuns = 0;
    }
    // Puts back the process-wide state, so that the next test doesn't depend on which one ran
    // before it.
    void TearDown() override {
        // The list belongs to the process, so an entry left by a finished download would still be
        // there for the next test.
        kivListClear(krvCloudUdmList(KRV_UDM_DECOMPRESS_LIST));
        // Null takes away a replaced body. The tests replace upload protocol 0 and download
        // protocol 2; the loop covers both directions so that a new test need not clean up for
        // itself.
        for (int download : {0, 1})
            for (uint32_t protocol : {0u, 1u, 2u, 3u, 5u})
                krvCloudUdmSetBody(download, protocol, nullptr);
        krvCloudInstallPathSet(savedInstall.c_str());
        for (const char *name :
             {"STANDIN_LOG", "STANDIN_FTP_DIR", "USERPROFILE", "STANDIN_FAIL_RUNS", "STANDIN_SLOW"})
            unsetenv(name);
        // Members are destroyed in reverse order, the folders before the server, so the server is
        // stopped here while the folders still exist.
        control.stop();
    }

    // The log holds the passwords the tools received, which is why the scan for secrets on disk
    // has to pass over it.
    std::string log() const { return work.file("standin.log"); }

    // Reads the log anew on each call, so a test can poll it while a tool is still running. A "run
    // " line opens an entry and the lines after it belong to that entry until the next "run "
    // line; an absent log gives no runs.
    std::vector<StandInRun> runs() const {
        std::vector<StandInRun> out;
        std::istringstream in(readFile(log()));
        std::string line;
        while (std::getline(in, line)) {
            // rfind with position 0 is a test for a prefix, and substr(4) cuts off "run " with its
            // space.
            if (line.rfind("run ", 0) == 0) out.push_back({line.substr(4), {}, {}, {}, {}});
            // Lines before the first "run " have no entry to go to, and back() on an empty vector
            // is undefined.
            if (out.empty()) continue;
            if (line.rfind("arg ", 0) == 0) out.back().args.push_back(line.substr(4));
            if (line.rfind("env ", 0) == 0) out.back().env.push_back(line.substr(4));
            if (line.rfind("stdin ", 0) == 0) out.back().input.push_back(line.substr(6));
            if (line.rfind("child ", 0) == 0) out.back().children.push_back(atoi(line.c_str() + 6));
        }
        return out;
    }
    // The capacity test calls ascp with "-w". Leaving those runs out keeps the count of transfers
    // the same whether or not the day's test took place.
    std::vector<StandInRun> transferRuns() const {
        std::vector<StandInRun> out;
        for (const StandInRun &run : runs())
            if (!run.hasArg("-w")) out.push_back(run);
        return out;
    }

    // Builds a record as a body expects to find it: granted, registered and in the running state
    // of its direction. In these tests protocol 0 is the packet streams, 2 FileCatalyst, 3 Aspera
    // and 5 curl. The caller owns the record.
    KIV_CONTAINER *record(bool download, uint32_t protocol, uint32_t backup) {
        KIV_CONTAINER *r = krvContainerUdmTransfer();
        kivContainerSetString(r, KRV_UDM_TRANSFER_ID, "UDMID:TOOL-1");
        kivContainerSetString(r, KRV_UDM_TRANSFER_HOST, "127.0.0.1");
        // Reports go to the fixture's own server, where udmOperations() can find them.
        kivContainerSet(r, KRV_UDM_TRANSFER_PORT, control.port());
        kivContainerSet(r, KRV_UDM_TRANSFER_PROTOCOL, protocol);
        kivContainerSet(r, KRV_UDM_TRANSFER_BACKUP_PROTOCOL, backup);
        kivContainerSet(r, KRV_UDM_TRANSFER_STREAM_LIMIT, 1);
        kivContainerSet(r, KRV_UDM_TRANSFER_STATE,
                        download ? KRV_UDM_STATE_DOWNLOADING : KRV_UDM_STATE_UPLOADING);
        kivContainerFlagSet2(r, KRV_UDM_TRANSFER_FLAGS,
                             KRV_UDM_FLAG_GRANTED | KRV_UDM_FLAG_REGISTERED |
                                 (download ? KRV_UDM_FLAG_DOWNLOAD : 0));
        kivContainerSetString(r, KRV_UDM_TRANSFER_TARGET, target.path().c_str());
        if (download) {
            // A path on the server, with backslashes and no local file behind it. Its last part,
            // result.zip, becomes the local name in the curl tests.
            kivContainerSetString(r, KRV_UDM_TRANSFER_WORK_FILE, "D:\\farm\\jobs\\42\\result.zip");
            kivContainerSetUint64(r, KRV_UDM_TRANSFER_TOTAL_BYTES, bytes.size());
        } else {
            // The file has to exist before an upload body runs, and its real size must agree with
            // the SOURCE_SIZE set below.
            writeFile(workFile(), bytes);
            kivContainerSetString(r, KRV_UDM_TRANSFER_WORK_FILE, workFile().c_str());
            kivContainerSetString(r, KRV_UDM_TRANSFER_SOURCE, workFile().c_str());
            kivContainerSetUint64(r, KRV_UDM_TRANSFER_SOURCE_SIZE, bytes.size());
        }
        // FTP and Aspera settings go into the record whatever its protocol is, so a transfer that
        // moves to a backup protocol finds what it needs.
        kivContainerSetString(r, KRV_UDM_TRANSFER_FTP_HOST, "ftp.farm.test");
        kivContainerSetString(r, KRV_UDM_TRANSFER_FTP_USER, "ftpuser");
        kivContainerSetString(r, KRV_UDM_TRANSFER_FTP_PASSWORD, kFtpPassword);
        addAspera(r);
        return r;
    }
    // Builds the nested settings from the inside out: the values of a direction are complete
    // before they go into the settings, and the settings before they go into the record. Keep that
    // order, so that nothing has to be changed after it was put in.
    void addAspera(KIV_CONTAINER *r) {
        Record settings(declared(7, {KRV_ASPERA_HOST, KRV_ASPERA_USER, KRV_ASPERA_PASSWORD, KRV_ASPERA_UPLOAD,
                                     KRV_ASPERA_DOWNLOAD}));
        kivContainerSetString(settings.c, KRV_ASPERA_HOST, "aspera.farm.test");
        kivContainerSetString(settings.c, KRV_ASPERA_USER, "xfer");
        kivContainerSetString(settings.c, KRV_ASPERA_PASSWORD, kAsperaPassword);
        for (KIV_CONTAINER_OID direction : {KRV_ASPERA_UPLOAD, KRV_ASPERA_DOWNLOAD}) {
            // Port, cipher, policy, resume and checksum are not listed, so they get the unsigned
            // default of declared(), which the numeric sets below rely on.
            Record params(declared(12, {KRV_ASPERA_MIN_RATE, KRV_ASPERA_TARGET_RATE, KRV_ASPERA_BLOCK_SIZE}));
            kivContainerSetString(params.c, KRV_ASPERA_TARGET_RATE, "100M");
            kivContainerSetString(params.c, KRV_ASPERA_MIN_RATE, "10M");
            kivContainerSetString(params.c, KRV_ASPERA_BLOCK_SIZE, "1M");
            kivContainerSet(params.c, KRV_ASPERA_PORT, 33001);
            // The download test shows how these numbers reach ascp: cipher 1 as "-c aes128",
            // policy 2 as "--policy fair", resume 7 as "-k 0" and checksum 5 as "--file-checksum
            // sha-256".
            kivContainerSet(params.c, KRV_ASPERA_CIPHER, 1);
            kivContainerSet(params.c, KRV_ASPERA_POLICY, 2);
            kivContainerSet(params.c, KRV_ASPERA_RESUME, 7);
            kivContainerSet(params.c, KRV_ASPERA_CHECKSUM, 5);
            kivContainerBinarySetCon(settings.c, direction, params.c);
        }
        kivContainerBinarySetCon(r, KRV_UDM_TRANSFER_ASPERA, settings.c);
        // The space shows whether the path stays one argument. The curl tests clear this field to
        // get a name made by the body.
        kivContainerSetString(r, KRV_UDM_TRANSFER_REMOTE_PATH, "/jobs/42 out");
    }
    // The space in the name must survive as part of one argument and turn into %20 in a URL.
    std::string workFile() const { return work.file("scene upload.zip"); }
    uint32_t state(KIV_CONTAINER *r) const { return KIV_CONTAINER_GET_UINT(r, KRV_UDM_TRANSFER_STATE); }
    // The output is stored compressed; the call returns an unpacked buffer that belongs to the
    // caller and must be freed here. No stored output gives "".
    std::string keptOutput(KIV_CONTAINER *r) const {
        uint32_t length = 0;
        uint8_t *data = kivContainerCompressGet(r, KRV_UDM_TRANSFER_TOOL_OUTPUT, &length);
        // The text is taken up to the first zero byte, and length is not used for it.
        std::string text(data ? reinterpret_cast<char *>(data) : "");
        if (data) KIV_FREE(data);
        return text;
    }
    // No file anywhere in the test's folders holds a secret (no batch or config file).
    void expectNoSecretOnDisk() {
        // Looks at the files present at the moment of the call, so it belongs after the last
        // transfer of a test.
        for (const TempDir *folder : {&install, &work, &target, &profile, &ftp})
            for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder->path())) {
                if (!entry.is_regular_file() || entry.path() == log()) continue;
                EXPECT_NE(entry.path().extension(), ".bat") << entry.path();
                std::string content = readFile(entry.path().string());
                EXPECT_EQ(content.find(kAsperaPassword), std::string::npos) << entry.path();
                EXPECT_EQ(content.find(kFtpPassword), std::string::npos) << entry.path();
            }
    }

    // Declared before the server, so the test CA is in place when the server is built and goes
    // after it.
    TrustTestCa trust;
    FarmTestServer control; // the record's server: the tool operations and state reports
    TempDir install, work, target, profile, ftp;
    std::string savedInstall;
    const std::string bytes = std::string(3000, 'b');
};

// ---- Aspera ---------------------------------------------------------------------------------

class AsperaTransfer : public ToolTransfer {};

// The bodies run on the test's own thread and return when the transfer is over. A download stops
// at the wait for unpacking, while an upload is complete at once.
TEST_F(AsperaTransfer, DownloadAndUploadRunAscpWithThePasswordOnlyInItsEnvironment) {
    Record down(record(true, 3, 0));
    krvCloudUdmAsperaDownload(down.c);
    EXPECT_EQ(state(down.c), KRV_UDM_STATE_DECOMPRESS_WAIT);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(down.c, KRV_UDM_TRANSFER_RESULT), 1u);
    EXPECT_EQ(readFile(target.file("scene.bin")), "aspera bytes");
    // The length of "aspera bytes", the content that really arrived, and not the 3000 announced in
    // the record.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(down.c, KRV_UDM_TRANSFER_DONE_BYTES), 12u);
    EXPECT_FALSE(kivContainerIsFlagSet2(down.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_TOOL));
    // Read before the upload starts, so these requests come from the download alone.
    std::vector<uint32_t> operations = udmOperations(control);
    EXPECT_TRUE(has(operations, UDM_OP_TOOL_START));
    EXPECT_TRUE(has(operations, UDM_OP_TOOL_DONE));
    EXPECT_TRUE(has(operations, UDM_OP_PROGRESS)) << "the parser read the progress lines";

    Record up(record(false, 3, 0));
    krvCloudUdmAsperaUpload(up.c);
    EXPECT_EQ(state(up.c), KRV_UDM_STATE_COMPLETE);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(up.c, KRV_UDM_TRANSFER_DONE_BYTES), bytes.size());

    std::vector<StandInRun> all = transferRuns();
    ASSERT_EQ(all.size(), 2u);
    // The whole command line, compared argument by argument, so an extra or moved option fails
    // too. Paths with a space stay single arguments, and the first entry, the program itself, is
    // skipped below because the log doesn't hold it.
    const std::vector<std::string> downArgs = {install.file("aspera_cli/bin/ascp"),
                                               "--mode",
                                               "recv",
                                               "-l",
                                               "100M",
                                               "-m",
                                               "10M",
                                               "-g",
                                               "1M",
                                               "-P",
                                               "33001",
                                               "-c",
                                               "aes128",
                                               "--retry-timeout=30",
                                               "--policy",
                                               "fair",
                                               "-k",
                                               "0",
                                               "--file-checksum",
                                               "sha-256",
                                               "--src-base=/jobs/42 out",
                                               "xfer@aspera.farm.test:/jobs/42 out",
                                               target.path()};
    std::vector<std::string> expected(downArgs.begin() + 1, downArgs.end());
    EXPECT_EQ(all[0].args, expected);
    EXPECT_EQ(all[1].after("--mode"), "send");
    // The block size goes with -G when sending and with -g when receiving.
    EXPECT_EQ(all[1].after("-G"), "1M");
    EXPECT_TRUE(all[1].hasArg("--src-base=" + workFile()));
    EXPECT_EQ(all[1].args.back(), "xfer@aspera.farm.test:/jobs/42 out");
    for (const StandInRun &run : runs()) { // the capacity test's runs too
        // Equality with a single entry shows that the quote marks in the password arrive as they
        // are, without added escapes.
        EXPECT_EQ(run.env, std::vector<std::string>{std::string("ASPERA_SCP_PASS=") + kAsperaPassword});
        for (const std::string &arg : run.args)
            EXPECT_EQ(arg.find(kAsperaPassword), std::string::npos) << arg;
    }
    expectNoSecretOnDisk();
}

TEST_F(AsperaTransfer, CallerFlag0x800LeavesOutSrcBase) {
    Record down(record(true, 3, 0));
    // The flag takes away the option alone; the run itself still has to take place, hence the
    // count of one before the arguments are searched.
    kivContainerSet(down.c, KRV_UDM_TRANSFER_CALLER_FLAGS, KRV_UDM_CALL_NO_SRC_BASE);
    krvCloudUdmAsperaDownload(down.c);
    std::vector<StandInRun> all = transferRuns();
    ASSERT_EQ(all.size(), 1u);
    for (const std::string &arg : all[0].args)
        EXPECT_EQ(arg.rfind("--src-base", 0), std::string::npos) << arg;
}

TEST_F(AsperaTransfer, WithoutSettingsNothingRunsAndTheTransferEnds) {
    Record down(record(true, 3, 0));
    kivContainerClear(down.c, KRV_UDM_TRANSFER_ASPERA);
    krvCloudUdmAsperaDownload(down.c);
    // Uses runs() and not transferRuns(), so that a capacity test without settings would be
    // noticed as well.
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(state(down.c), KRV_UDM_STATE_ERROR) << "never left running";
}

// Real time carries the body to its first failure; after that the manual clock drives it through
// the wait. The test therefore takes seconds and still proves the full minute.
TEST_F(AsperaTransfer, FailingRunRepeatsAfterSixtySecondsOfClockTime) {
    setenv("STANDIN_FAIL_RUNS", "1", 1);
    Record down(record(true, 3, 0));
    // Taken before the body starts, so the difference checked later also holds the time of the
    // first run, and 60000 is a lower bound.
    uint64_t begun = kivClockMonoMs();
    Body body(krvCloudUdmAsperaDownload, down.c);
    // The capacity test and the first run take real time, seconds on a loaded machine.
    ASSERT_TRUE(eventually(
        [&] { return transferRuns().size() == 1 && kivClockWaitOfNamed(kBodyThread) != 0; }, 60000));
    usleep(300 * 1000); // real time alone does not bring the next run
    EXPECT_EQ(transferRuns().size(), 1u);
    // The clock moves only while the body sleeps on it: the second run and
    // the farm's answers get real time, however long the machine makes them.
    ManualClock clock;
    // The clock moves in steps of one second, so about sixty of them lead to the second run.
    ASSERT_TRUE(clock.driveWhileWaiting(
        kBodyThread, 1000, [&] { return transferRuns().size() == 2; }, 60000));
    EXPECT_GE(kivClockMonoMs() - begun, 60000u);
    // The second run has begun but the body may still sleep on the clock before it ends, so the
    // clock must be driven on until the thread is done.
    ASSERT_TRUE(clock.driveWhileWaiting(
        kBodyThread, 1000, [&] { return body.done(); }, 60000));
    EXPECT_EQ(transferRuns().size(), 2u);
    EXPECT_EQ(state(down.c), KRV_UDM_STATE_DECOMPRESS_WAIT);
}

// Reads the process's stat line from /proc; no text means the process no longer exists. A zombie
// counts as gone, since a killed process keeps its entry until its parent collects it. In "123
// (ascp) Z 1" the bracket closes at index 9 and the state letter stands at index 11.
bool processGone(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The last bracket is taken because a process name may itself contain one.
    size_t close = text.rfind(')');
    return text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
}

// The tool's id comes from the record and the child's from the log. Both must be known before the
// cancellation, or there would be nothing to check afterwards.
TEST_F(AsperaTransfer, CancelKillsTheToolsProcessTreeAtTheNextEvent) {
    setenv("STANDIN_SLOW", "1", 1);
    Record down(record(true, 3, 0));
    Body body(krvCloudUdmAsperaDownload, down.c);
    int tool = 0, child = 0;
    ASSERT_TRUE(eventually(
        [&] {
            std::vector<StandInRun> all = transferRuns();
            tool = int(KIV_CONTAINER_GET_UINT(down.c, KRV_UDM_TRANSFER_TOOL_PID));
            child = all.empty() || all[0].children.empty() ? 0 : all[0].children[0];
            return tool && child;
        },
        60000)); // the capacity test and the start take seconds on a loaded machine
    kivContainerFlagSet2(down.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CANCELLED); // no kill of its own
    // Well within the minute after which the stand-in would end by itself.
    ASSERT_TRUE(eventually([&] { return body.done(); }, 30000));
    // A killed process may take a moment to disappear after the body has returned, so this is a
    // wait of its own.
    EXPECT_TRUE(eventually([&] { return processGone(tool) && processGone(child); }, 30000));
    EXPECT_EQ(state(down.c), KRV_UDM_STATE_ERROR);
    // A finished transfer leaves 1 in this field, a cancelled one 20.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(down.c, KRV_UDM_TRANSFER_RESULT), 20u);
    EXPECT_TRUE(has(udmOperations(control), UDM_OP_TOOL_ABORT));
    // A failed run is repeated after a minute; a cancelled one must not be.
    EXPECT_EQ(transferRuns().size(), 1u);
}

// What the cancelled ascp had written into the target goes; what was there
// before stays, and nothing is followed out of the target through a link.
TEST_F(AsperaTransfer, CancelledDownloadRemovesWhatItWroteOnlyInsideTheTarget) {
    // Keeps the tool running after it has written its files, so that the cancellation meets a
    // half-filled target.
    setenv("STANDIN_SLOW", "1", 1);
    TempDir outside;
    writeFile(outside.file("outside.txt"), "not the transfer's");
    // The old file, the old folder and the link must be there before the body starts, because the
    // removal has to tell them from what the transfer added.
    writeFile(target.file("kept.txt"), "there before");
    fs::create_directories(target.file("old"));
    writeFile(target.file("old/a.txt"), "there before");
    fs::create_directory_symlink(outside.path(), target.file("linked"));
    Record down(record(true, 3, 0));
    Body body(krvCloudUdmAsperaDownload, down.c);
    // Waits for a file in a new subfolder. A cancellation before that would leave nothing to
    // remove, and the test would prove little.
    ASSERT_TRUE(eventually([&] { return exists(target.file("frames/f001.exr")); }, 60000));
    kivContainerFlagSet2(down.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CANCELLED);
    ASSERT_TRUE(eventually([&] { return body.done(); }, 30000));
    // The thread must have ended before the folder is listed, so that nothing changes the target
    // meanwhile.
    body.join();
    EXPECT_EQ(state(down.c), KRV_UDM_STATE_ERROR);
    std::vector<std::string> left;
    // The iterator doesn't enter linked folders by default, so "linked" appears as one entry
    // without the file behind it; substr cuts off the target path and its slash.
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(target.path()))
        left.push_back(entry.path().string().substr(target.path().size() + 1));
    // The order in which a folder is listed is not defined, so the names are sorted before the
    // comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"kept.txt", "linked", "old", "old/a.txt"}));
    EXPECT_EQ(folderNames(outside.path()), std::vector<std::string>{"outside.txt"});
}

// Calls the capacity test directly, without a transfer. One test is two runs of ascp, so the
// counts go 2, still 2 on the same day, and 4 once the marker names another day.
TEST_F(AsperaTransfer, CapacityTestRunsOnceADayAcrossRestarts) {
    Record r(record(true, 3, 0));
    Record settings(kivContainerBinaryGetCon(r.c, KRV_UDM_TRANSFER_ASPERA));
    std::string ascp = install.file("aspera_cli/bin/ascp");
    krvCloudUdmAsperaBandwidthTest(ascp.c_str(), r.c, settings.c);
    EXPECT_EQ(textOf(r.c, KRV_UDM_TRANSFER_CAPACITIES), "95 Mbps|80 Mbps");
    ASSERT_EQ(runs().size(), 2u);
    EXPECT_EQ(runs()[0].args, (std::vector<std::string>{"-w", "f", "xfer@aspera.farm.test:"}));
    EXPECT_EQ(runs()[1].args, (std::vector<std::string>{"-w", "r", "xfer@aspera.farm.test:"}));
    // The marker lies under USERPROFILE and holds the day of the year as plain digits.
    std::string marker = profile.file("appdata/Roaming/Tessmark/Vantorel/settings/asper_run_today.dat");
    EXPECT_EQ(readFile(marker), std::to_string(kivDayOfYear()));

    // A later start of the program finds the marker: no test the same day.
    Record again(record(true, 3, 0));
    krvCloudUdmAsperaBandwidthTest(ascp.c_str(), again.c, settings.c);
    EXPECT_EQ(runs().size(), 2u);
    EXPECT_EQ(textOf(again.c, KRV_UDM_TRANSFER_CAPACITIES), "");

    // Gives a day that differs from today's in each case: 12 becomes 13, 365 becomes 1 and 366
    // becomes 2.
    writeFile(marker, std::to_string(kivDayOfYear() % 365 + 1)); // another day
    krvCloudUdmAsperaBandwidthTest(ascp.c_str(), again.c, settings.c);
    EXPECT_EQ(runs().size(), 4u);
    expectNoSecretOnDisk();
}

// A copy of the queue is what callers outside the engine get to see. The Aspera settings must be
// missing from it altogether and the FTP password must read as empty, while harmless fields such
// as the user name stay.
TEST_F(AsperaTransfer, QueueCopiesCarryNoSecrets) {
    KIV_CONTAINER *queued = record(true, 3, 0);
    KIV_LIST *queue = krvCloudUdmList(KRV_UDM_DOWNLOAD_QUEUE);
    kivListAppend(queue, queued);
    KIV_LIST *copy = krvCloudUdmDownloadQueueCopy();
    // Taken off the shared queue before the first assertion that can end the test, so a failure
    // leaves no record behind in it.
    kivListDetach(queue, queued);
    ASSERT_NE(copy, nullptr);
    auto *first = static_cast<KIV_CONTAINER *>(kivListFirst(copy));
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(kivContainerIsSet(first, KRV_UDM_TRANSFER_ASPERA));
    EXPECT_EQ(textOf(first, KRV_UDM_TRANSFER_FTP_PASSWORD), "");
    EXPECT_EQ(textOf(first, KRV_UDM_TRANSFER_FTP_USER), "ftpuser");
    EXPECT_EQ(textOf(queued, KRV_UDM_TRANSFER_FTP_PASSWORD), kFtpPassword)
        << "the engine's own record keeps it";
    // The copy belongs to the caller and is destroyed with its records; the original was detached
    // and has to be destroyed separately.
    kivContainerListDestroy(copy, __FILE__, __LINE__);
    kivContainerDestroy(queued, __FILE__, __LINE__);
}

// ---- curl and FileCatalyst -------------------------------------------------------------------

class FtpTransfer : public ToolTransfer {};

TEST_F(FtpTransfer, CurlDownloadAndUploadWithAndWithoutTls) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "FTPS" : "FTP");
        // The same fixture serves both rounds, so the log is removed to count the runs of this
        // round alone.
        fs::remove(log());
        Record down(record(true, 5, 0));
        // With no remote path the name comes from the work file: D:\farm\jobs\42\result.zip gives
        // result.zip both in the URL and in the target.
        kivContainerClear(down.c, KRV_UDM_TRANSFER_REMOTE_PATH); // the server file's own name
        kivContainerFlagAssign2(down.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_FTP_TLS, tls);
        krvCloudUdmCurlDownload(down.c);
        EXPECT_EQ(state(down.c), KRV_UDM_STATE_DECOMPRESS_WAIT);
        // The field named a file on the server before the transfer and names the local file after
        // it.
        EXPECT_EQ(textOf(down.c, KRV_UDM_TRANSFER_WORK_FILE), target.file("result.zip"));
        EXPECT_EQ(readFile(target.file("result.zip")), "curl bytes");
        EXPECT_EQ(KIV_CONTAINER_GET_UINT64(down.c, KRV_UDM_TRANSFER_DONE_BYTES), 10u);

        Record up(record(false, 5, 0));
        kivContainerClear(up.c, KRV_UDM_TRANSFER_REMOTE_PATH); // a random prefix
        kivContainerFlagAssign2(up.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_FTP_TLS, tls);
        krvCloudUdmCurlUpload(up.c);
        EXPECT_EQ(state(up.c), KRV_UDM_STATE_COMPLETE);
        std::string remote = textOf(up.c, KRV_UDM_TRANSFER_WORK_FILE);
        // Twelve random characters, one separator and the 16 of the file name make 29.
        EXPECT_EQ(remote.size(), 12 + 1 + std::string("scene upload.zip").size()) << remote;
        // On the server side the name has its plain space again, although the URL carried it
        // escaped.
        EXPECT_EQ(readFile(ftp.file(remote)), bytes);

        std::vector<StandInRun> all = transferRuns();
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].after("-o"), target.file("result.zip"));
        EXPECT_EQ(all[0].after("nocwd"), "ftp://ftp.farm.test/result.zip");
        // "-C -" lets curl work out from the partial file where to resume.
        EXPECT_EQ(all[0].after("-C"), "-");
        EXPECT_EQ(all[1].after("-T"), workFile());
        EXPECT_EQ(all[1].after(workFile()),
                  "ftp://ftp.farm.test/" + remote.substr(0, 13) + "scene%20upload.zip")
            << "the file name's space is escaped in the URL";
        for (const StandInRun &run : all) {
            // Guards the access to args[0] in the next check.
            ASSERT_FALSE(run.args.empty());
            // curl honours -q for this purpose only as its first argument, so the position is
            // checked and not just the presence.
            EXPECT_EQ(run.args[0], "-q") << "no .curlrc is read";
            EXPECT_EQ(run.hasArg("--ssl-reqd"), tls);
            // -k would switch off the check of the server's certificate, so it must be absent in
            // the TLS round too.
            EXPECT_FALSE(run.hasArg("-k"));
            EXPECT_EQ(run.after("--cacert"), tls ? kivTlsCaFile() : "");
            // "-K -" makes curl read its config from standard input, which is how the user line
            // below reaches it without being an argument.
            EXPECT_EQ(run.after("-K"), "-");
            EXPECT_EQ(run.input, std::vector<std::string>{"user = \"ftpuser:ftp secret\""});
            for (const std::string &arg : run.args)
                EXPECT_EQ(arg.find(kFtpPassword), std::string::npos) << arg;
        }
    }
    expectNoSecretOnDisk();
}

// Debian's curl against a real FTPS server on the loopback: the upload arrives
// under the test CA; a server whose certificate no trusted CA signed is
// refused on every run (nothing arrives) and the transfer falls back.
TEST_F(FtpTransfer, DebianCurlUploadsOverFtpsAndRefusesAnUntrustedServer) {
    std::string absent = TestFtpsServer::missing();
    if (!absent.empty()) GTEST_SKIP() << "the loopback FTPS server needs " << absent;
    if (access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "Debian's curl is not installed";
    // With the install folder's curl gone the body has to look further and finds the system's.
    fs::remove(install.file("curl")); // no stand-in: the body runs Debian's curl
    // Backup protocol 0 would start the packet streams; the counter takes their place and shows
    // whether the fallback was reached.
    krvCloudUdmSetBody(0, 0, countingBackup);
    struct Case {
        const char *name;
        const TlsCert &cert;
        bool arrives;
    };
    const Case cases[] = {
        {"signed by the test CA", testPki().server, true},
        {"signed by an untrusted CA", testPki().unknownCa, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the server that serves it, so the folder is still there when the server
        // is destroyed.
        TempDir served;
        TestFtpsServer server(c.cert, served.path(), "ftpuser", kFtpPassword);
        ASSERT_TRUE(server.ready()) << "the FTPS server did not start";
        backupRuns = 0;
        Record up(record(false, 5, 0));
        kivContainerClear(up.c, KRV_UDM_TRANSFER_REMOTE_PATH); // a random prefix before "scene upload.zip"
        // The host field may carry a port, here the one this loopback server was given.
        kivContainerSetString(up.c, KRV_UDM_TRANSFER_FTP_HOST,
                              ("127.0.0.1:" + std::to_string(server.port())).c_str());
        kivContainerFlagSet2(up.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_FTP_TLS);
        krvCloudUdmCurlUpload(up.c);
        std::string output = keptOutput(up.c);
        if (c.arrives) {
            EXPECT_EQ(state(up.c), KRV_UDM_STATE_COMPLETE) << output;
            EXPECT_EQ(backupRuns.load(), 0);
            // One file and no more, under the name the body wrote back into the record.
            EXPECT_EQ(folderNames(served.path()),
                      std::vector<std::string>{textOf(up.c, KRV_UDM_TRANSFER_WORK_FILE)});
            EXPECT_EQ(readFile(served.file(textOf(up.c, KRV_UDM_TRANSFER_WORK_FILE))), bytes);
        } else {
            EXPECT_EQ(backupRuns.load(), 1) << "three refused runs, then the backup protocol";
            EXPECT_TRUE(folderNames(served.path()).empty());
            // curl's own message shows that the certificate was the reason, and not a server that
            // couldn't be reached.
            EXPECT_NE(output.find("SSL certificate problem"), std::string::npos) << output;
        }
        // The kept output can be shown to a user, so it must be free of the password in both
        // cases.
        EXPECT_EQ(output.find(kFtpPassword), std::string::npos);
    }
    expectNoSecretOnDisk();
}

TEST_F(FtpTransfer, ThreeFailedCurlRunsFallBackToThePacketStreams) {
    PacketFileServer files(control);
    // The file is offered under the id that record() sets; with another id the fallback would find
    // nothing.
    files.addFile("UDMID:TOOL-1", bytes);
    // Three failures are just what curl is allowed, and the fallback follows without a wait on the
    // manual clock.
    setenv("STANDIN_FAIL_RUNS", "3", 1);
    Record down(record(true, 5, 0));
    krvCloudUdmCurlDownload(down.c);
    EXPECT_EQ(transferRuns().size(), 3u);
    // The field moves to the backup protocol here, unlike in the FileCatalyst upload, where it
    // stays 2.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(down.c, KRV_UDM_TRANSFER_PROTOCOL), 0u);
    EXPECT_EQ(state(down.c), KRV_UDM_STATE_DECOMPRESS_WAIT);
    // The packet streams deliver the full 3000 bytes under the name curl would have used.
    EXPECT_EQ(readFile(target.file("result.zip")), bytes);
    EXPECT_TRUE(has(udmOperations(control), UDM_OP_TOOL_FALLBACK));
    std::string output = keptOutput(down.c);
    // The failed tool's message stays in the record after the backup has succeeded, so the cause
    // can still be read.
    EXPECT_NE(output.find("Failed to connect"), std::string::npos) << output;
    EXPECT_EQ(output.find(kFtpPassword), std::string::npos);
}

TEST_F(FtpTransfer, FileCatalystUploadFallsBackOnlyWithFlag0x10000) {
    krvCloudUdmSetBody(0, 0, countingBackup);
    // More failures than the test has runs, so no run of either round succeeds.
    setenv("STANDIN_FAIL_RUNS", "10", 1);
    for (bool mayFallBack : {false, true}) {
        SCOPED_TRACE(mayFallBack ? "flag 0x10000" : "no flag");
        backupRuns = 0;
        Record up(record(false, 2, 0));
        // The placeholder stands in quotes and is replaced by a path with a space, which must
        // still be one argument.
        kivContainerSetString(up.c, KRV_UDM_TRANSFER_FC_TEMPLATE,
                              "-host fc.farm.test -file \"$(FC_LOCAL_PATH)\"");
        kivContainerFlagAssign2(up.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_FC_MAY_FALL_BACK, mayFallBack);
        krvCloudUdmFileCatalystUpload(up.c);
        EXPECT_EQ(backupRuns.load(), mayFallBack ? 1 : 0);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(up.c, KRV_UDM_TRANSFER_PROTOCOL), 2u)
            << "the protocol field keeps 2";
        if (!mayFallBack) {
            EXPECT_EQ(state(up.c), KRV_UDM_STATE_ERROR);
            EXPECT_EQ(textOf(up.c, KRV_UDM_TRANSFER_REASON), "Upload error");
        }
        EXPECT_NE(keptOutput(up.c).find("Execution command"), std::string::npos);
    }
    std::vector<StandInRun> all = transferRuns();
    // The log is kept across the two rounds, so two runs mean one for each: a failed FileCatalyst
    // upload is not repeated.
    ASSERT_EQ(all.size(), 2u);
    // The template has no -localDir; the body adds the option itself after the template's
    // arguments.
    EXPECT_EQ(all[0].args,
              (std::vector<std::string>{"-jar", install.file("FileCatalyst/FileCatalystCL.jar"), "-host",
                                        "fc.farm.test", "-file", workFile(), "-localDir", workFile()}));
}

TEST_F(FtpTransfer, FileCatalystDownloadTemplateKeepsEachPathOneArgument) {
    // Double and single quotes are both used, so that the splitting is tested with either kind.
    const char *const kTemplate =
        "-host fc.farm.test -numClients 4 -download \"$(FC_SERVER_PATH)\" -localDir '$(FC_LOCAL_PATH)'";
    struct Case {
        bool single;
        std::vector<std::string> args;
    };
    const std::string jar = install.file("FileCatalyst/FileCatalystCL.jar");
    // The cloud root E:\storage\cloud is replaced by /CLOUD_STORAGE and the backslashes are
    // turned. A folder is asked for by its full path with a closing slash, and -numClients is
    // dropped; a single file is asked for by name, with its parent as -remoteDir. The " -x" in the
    // name would become an option of its own if the path were split.
    const Case cases[] = {
        {false,
         {"-jar", jar, "-host", "fc.farm.test", "-download", "/CLOUD_STORAGE/jobs/42 out -x/", "-localDir",
          target.path(), "-remoteDir", "/CLOUD_STORAGE/jobs/42 out -x"}},
        {true,
         {"-jar", jar, "-host", "fc.farm.test", "-numClients", "4", "-download", "42 out -x", "-localDir",
          target.path(), "-remoteDir", "/CLOUD_STORAGE/jobs"}},
    };
    for (const Case &c : cases) {
        fs::remove(log());
        Record down(record(true, 2, 0));
        kivContainerSetString(down.c, KRV_UDM_TRANSFER_FC_TEMPLATE, kTemplate);
        kivContainerSetString(down.c, KRV_UDM_TRANSFER_WORK_FILE, "E:\\storage\\cloud\\jobs\\42 out -x");
        kivContainerSetString(down.c, KRV_UDM_TRANSFER_CLOUD_ROOT, "E:\\storage\\cloud");
        kivContainerFlagAssign2(down.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_FC_SINGLE_FILE, c.single);
        krvCloudUdmFileCatalystDownload(down.c);
        ASSERT_EQ(transferRuns().size(), 1u);
        EXPECT_EQ(transferRuns()[0].args, c.args);
        EXPECT_EQ(state(down.c), KRV_UDM_STATE_DECOMPRESS_WAIT);
    }
}

// Follows a transfer through its backups until the next one is a protocol already used. It must
// then end with an error and not go round again.
TEST_F(FtpTransfer, BackupChainLeadingBackEndsInState19) {
    // Higher than the number of runs in any case, so every tool run here fails.
    setenv("STANDIN_FAIL_RUNS", "100", 1);
    struct Case {
        uint32_t protocol;
        uint32_t backup;
        size_t runs; // curl 3, FileCatalyst 1
    };
    const Case cases[] = {
        {5, 5, 3},     // the backup is the failed protocol itself
        {5, 2, 3 + 1}, // curl -> FileCatalyst -> curl again
    };
    for (const Case &c : cases) {
        fs::remove(log());
        Record down(record(true, c.protocol, c.backup));
        kivContainerSetString(down.c, KRV_UDM_TRANSFER_FC_TEMPLATE, "-download \"$(FC_SERVER_PATH)\"");
        // Takes away the replacement before each case, so the first case doesn't depend on the
        // order of the table.
        krvCloudUdmSetBody(1, 2, nullptr);
        if (c.backup == 2) {
            // FileCatalyst's own backup is curl: the record's backup field is read again there.
            krvCloudUdmSetBody(1, 2, [](KIV_CONTAINER *r) {
                // curl has already read backup 2 when this runs, so changing the field now affects
                // FileCatalyst's choice alone and leads it back to 5.
                kivContainerSet(r, KRV_UDM_TRANSFER_BACKUP_PROTOCOL, 5);
                krvCloudUdmFileCatalystDownload(r);
            });
        }
        krvCloudUdmCurlDownload(down.c);
        // Three runs of curl, and in the second case one of FileCatalyst; more would mean that
        // curl had been started again.
        EXPECT_EQ(transferRuns().size(), c.runs);
        EXPECT_EQ(state(down.c), KRV_UDM_STATE_ERROR);
        EXPECT_EQ(textOf(down.c, KRV_UDM_TRANSFER_REASON),
                  "The backup protocol 5 was already tried for this transfer");
        // After the failed chain no partial file may be left in the target.
        EXPECT_TRUE(folderNames(target.path()).empty());
    }
}

} // namespace
