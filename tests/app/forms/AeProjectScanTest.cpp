// The After Effects project scan over a small project tree: the asset-list
// lines (ranges of three kinds, a missing frame, a folder one level deep, the
// range cap, a range ending at the largest frame number), the remote folders on whole path components, the
// footage sync list and the rewritten .aepx against their goldens (also when the project is parsed as a
// document), an .aepx that does not parse left byte for
// byte, names that would split a sync-list line, and the thread's signals over copied inputs, also when an
// input cannot be read.
#include "forms/aeProjectScan.h"

#include <QSignalSpy>

#include <map>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../AppTestData.h"
#include "KivraneContainer.h"
#include "TestSupport.h"
#include "session/appSession.h"

namespace {

using kivtest::readFile;
using kivtest::writeFile;

class AeScan : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = QString::fromStdString(dir_.path());
        savedTemp_ = tempFolder;
        tempFolder = root_ + "/tmp";
        for (const char *file :
             {"proj/shots/shot_0001.png", "proj/shots/shot_0003.png", "shots1/shot_1.png",
              "shots1/shot_12.png", "proj/plates/plate_1.exr", "proj/plates/plate_5.exr", "proj/tex/a.png",
              "proj/tex/deep/c.png", "ext/logo.png", "proj/sub/bg.jpg", "proj/title.psd", "proj2/other.png",
              "big/f_18446744073709551614.png", "big/f_18446744073709551615.png"})
            writeFile(dir_.file(file), std::string(file).substr(0, 7));
        writeFile(dir_.file("proj/empty.wav"), "");
        writeFile(dir_.file("tmp/work/project.aepx"), data("aeProject.aepx"));
        writeFile(dir_.file("tmp/assets.txt"), data("aeAssets.txt"));
    }
    void TearDown() override { tempFolder = savedTemp_; }

    std::string data(const char *name) const {
        return kivtest::appTestData(name).replace("@ROOT@", root_.toUtf8()).toStdString();
    }
    AeScanInputs inputs() const {
        AeScanInputs in;
        in.aepxPath = root_ + "/tmp/work/project.aepx";
        in.assetFilePath = root_ + "/tmp/assets.txt";
        in.projectFolder = root_ + "/proj/";
        in.syncListPath = root_ + "/tmp/footage_sync_1.txt";
        return in;
    }
    QString path(const char *below) const { return root_ + "/" + below; }

    kivtest::TempDir dir_;
    QString root_;
    QString savedTemp_;
};

TEST_F(AeScan, AssetLinesNameTheFilesTheyMean) {
    const struct {
        const char *line;
        uint32_t maxFrames;
        std::vector<const char *> files;
    } cases[] = {
        // The missing frame 0002 is skipped without counting.
        {"s_[0001-0003].png,@/proj/shots/shot_0001.png",
         100,
         {"proj/shots/shot_0001.png", "proj/shots/shot_0003.png"}},
        // Only the file name's frame run changes: shots1 never becomes shots12.
        {"s_{1-12}.png,@/shots1/shot_1.png", 100, {"shots1/shot_1.png", "shots1/shot_12.png"}},
        {"p_(1-5).exr,@/proj/plates/plate_1.exr",
         100,
         {"proj/plates/plate_1.exr", "proj/plates/plate_5.exr"}},
        // The range is capped.
        {"s_{1-12}.png,@/shots1/shot_1.png", 11, {"shots1/shot_1.png"}},
        {"s_[0003-0001].png,@/proj/shots/shot_0001.png", 100, {}},
        // A range that ends at the largest frame number stops there, capped or not.
        {"f_[18446744073709551614-18446744073709551615].png,@/big/f_18446744073709551614.png",
         100,
         {"big/f_18446744073709551614.png", "big/f_18446744073709551615.png"}},
        {"f_[18446744073709551614-18446744073709551615].png,@/big/f_18446744073709551614.png",
         2,
         {"big/f_18446744073709551614.png", "big/f_18446744073709551615.png"}},
        {"f_[18446744073709551614-18446744073709551615].png,@/big/f_18446744073709551614.png",
         1,
         {"big/f_18446744073709551614.png"}},
        // A frame number beyond 64 bits names nothing.
        {"f_[18446744073709551615-18446744073709551616].png,@/big/f_18446744073709551615.png", 100, {}},
        // A name without the first frame's number names the file itself.
        {"t_[1-3].psd,@/proj/title.psd", 100, {"proj/title.psd"}},
        // A folder: its files one level deep; a missing folder itself; a file as a folder nothing.
        {"textures,@/proj/tex/", 100, {"proj/tex/a.png"}},
        {"nothing,@/proj/none", 100, {"proj/none"}},
        {"title,@/proj/title.psd", 100, {}},
        // Empty fields do not count; the file as it is, found or not.
        {",,logo.png,,@/ext/logo.png,more", 100, {"ext/logo.png"}},
        {"gone.png,@/proj/gone.png", 100, {"proj/gone.png"}},
        {"only.png", 100, {""}},
        // Ranges at the 64-bit top end on their last frame instead of wrapping.
        {"t_[18446744073709551610-18446744073709551615].png,@/top/t_18446744073709551610.png",
         100,
         {"top/t_18446744073709551610.png", "top/t_18446744073709551615.png"}},
        {"t_[18446744073709551615-18446744073709551615].png,@/top/t_18446744073709551615.png",
         100,
         {"top/t_18446744073709551615.png"}},
    };
    for (const char *file : {"top/t_18446744073709551610.png", "top/t_18446744073709551615.png"})
        writeFile(dir_.file(file), "frame");
    for (const auto &c : cases) {
        AeFolderListings listings;
        QStringList files;
        aeAssetLineFiles(QString(c.line).replace("@", root_), c.maxFrames, &listings, &files);
        QStringList expected;
        for (const char *file : c.files)
            expected << (*file ? path(file) : QString());
        EXPECT_EQ(files, expected) << c.line;
    }
}

TEST_F(AeScan, RemoteFoldersFollowWholePathComponents) {
    const struct {
        const char *file;
        const char *remote;
    } cases[] = {
        {"/p/proj/a.png", "/"},           {"/p/proj/sub/a.png", "/sub"}, {"/p/proj/a/b/c.png", "/a/b"},
        {"/p/proj2/a.png", "/(ext)"},     {"/p/pro/a.png", "/(ext)"},    {"/q/proj/a.png", "/(ext)"},
        {"/p/proj/../x/a.png", "/(ext)"}, {"relative/a.png", "/(ext)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(aeRemoteFolder("/p/proj", c.file), QString(c.remote)) << c.file;
}

TEST_F(AeScan, SyncListAndProjectMatchTheirGoldens) {
    std::vector<std::pair<std::string, uint64_t>> rows;
    std::vector<uint32_t> curs;
    // The document keeps an element's attributes in a hash: a fixed seed
    // writes them in one order.
    qSetGlobalQHashSeed(0);
    const AeScanResult result =
        aeProjectScan(inputs(), [&](KIV_CONTAINER *row, uint32_t cur, uint32_t total) {
            EXPECT_EQ(total, 13u);
            curs.push_back(cur);
            EXPECT_EQ(KIV_CONTAINER_GET(row, KRV_FOOTAGE_ROW_NUMBER), cur + 1);
            rows.emplace_back(kivtest::textOf(row, KRV_FOOTAGE_ROW_PATH) + "|" +
                                  kivtest::textOf(row, KRV_FOOTAGE_ROW_REMOTE),
                              KIV_CONTAINER_GET_UINT64(row, KRV_FOOTAGE_ROW_SIZE));
            kivContainerFree(row, __FILE__, __LINE__);
        });
    qSetGlobalQHashSeed(-1);
    EXPECT_TRUE(result.assetListRead);
    EXPECT_TRUE(result.syncListWritten);
    EXPECT_TRUE(result.aepxWritten);
    // bg.jpg, named twice, is one row and one sync-list line.
    EXPECT_EQ(result.files, 13u);
    EXPECT_EQ(result.missing, 1u); // gone.png
    EXPECT_EQ(result.totalBytes, 11u * 7u);
    ASSERT_EQ(rows.size(), 13u);
    EXPECT_EQ(curs.back(), 12u);
    EXPECT_EQ(rows[8].first, path("proj/gone.png").toStdString() + "|");
    EXPECT_EQ(rows[8].second, 0u);
    EXPECT_EQ(rows[9].first, path("proj/sub/bg.jpg").toStdString() + "|/sub");
    EXPECT_EQ(rows[10].first, path("proj/title.psd").toStdString() + "|/");
    EXPECT_EQ(rows[12].first, path("proj/empty.wav").toStdString() + "|");

    EXPECT_EQ(readFile(inputs().syncListPath.toStdString()), data("aeFootageSync.golden.txt"));
    EXPECT_EQ(readFile(inputs().aepxPath.toStdString()), data("aeProject.golden.aepx"));
    // The asset list lay in the temp folder: removed.
    EXPECT_FALSE(kivtest::exists(inputs().assetFilePath.toStdString()));
}

// Files of one folder share a remote folder, worked out once per folder: each
// row's must still be its own file's, also when a '\\' names the folder; a
// link counts with its target's size, a broken one as missing.
TEST_F(AeScan, EveryRowHasItsOwnFilesRemoteFolderAndSize) {
    writeFile(dir_.file("proj/links/l_3.png"), "abc");
    writeFile(dir_.file("proj/sub/fg.jpg"), "fg");
    ASSERT_EQ(::symlink(path("proj/title.psd").toUtf8().constData(), dir_.file("proj/links/l_1.png").c_str()),
              0);
    ASSERT_EQ(::symlink(path("proj/none.psd").toUtf8().constData(), dir_.file("proj/links/l_2.png").c_str()),
              0);
    writeFile(inputs().assetFilePath.toStdString(), data("aeAssets.txt") + "fg.jpg," + root_.toStdString() +
                                                        "/proj/sub/fg.jpg\nbg.jpg," + root_.toStdString() +
                                                        "/proj/sub\\bg.jpg\nl_[1-3].png," +
                                                        root_.toStdString() + "/proj/links/l_1.png\n");
    std::map<std::string, std::pair<std::string, uint64_t>> rows;
    const AeScanResult result = aeProjectScan(inputs(), [&](KIV_CONTAINER *row, uint32_t, uint32_t) {
        rows[kivtest::textOf(row, KRV_FOOTAGE_ROW_PATH)] = {
            kivtest::textOf(row, KRV_FOOTAGE_ROW_REMOTE),
            KIV_CONTAINER_GET_UINT64(row, KRV_FOOTAGE_ROW_SIZE)};
        kivContainerFree(row, __FILE__, __LINE__);
    });
    EXPECT_EQ(result.files, 17u);
    EXPECT_EQ(result.missing, 1u); // gone.png; the broken l_2.png is no frame
    ASSERT_EQ(rows.size(), 17u);
    for (const auto &[file, row] : rows) {
        const QString expected =
            row.second ? aeRemoteFolder(inputs().projectFolder, QString::fromStdString(file)) : QString();
        EXPECT_EQ(row.first, expected.toStdString()) << file;
    }
    EXPECT_EQ(rows.at(path("proj/sub\\bg.jpg").toStdString()).first, "/");
    EXPECT_EQ(rows.at(path("proj/sub/fg.jpg").toStdString()).first, "/sub");
    EXPECT_EQ(rows.at(path("proj/links/l_1.png").toStdString()).second, 7u);
    EXPECT_EQ(rows.count(path("proj/links/l_2.png").toStdString()), 0u);
    EXPECT_EQ(rows.at(path("proj/links/l_3.png").toStdString()).second, 3u);
}

// A project the stream reader declines (here for its carriage returns) is
// parsed as a document and rewritten to the same golden.
TEST_F(AeScan, AProjectLeftToTheDocumentMatchesTheGoldenToo) {
    std::string project = data("aeProject.aepx");
    for (size_t at = 0; (at = project.find('\n', at)) != std::string::npos; at += 2)
        project.insert(at, "\r");
    writeFile(inputs().aepxPath.toStdString(), project);
    qSetGlobalQHashSeed(0);
    const AeScanResult result = aeProjectScan(inputs(), nullptr);
    qSetGlobalQHashSeed(-1);
    EXPECT_TRUE(result.aepxWritten);
    EXPECT_EQ(readFile(inputs().aepxPath.toStdString()), data("aeProject.golden.aepx"));
}

TEST_F(AeScan, AProjectThatDoesNotParseStaysByteForByte) {
    const std::string broken = "<AfterEffectsProject><fileReference fullpath=\"x\"></Item>";
    writeFile(inputs().aepxPath.toStdString(), broken);
    const AeScanResult result = aeProjectScan(inputs(), nullptr);
    EXPECT_TRUE(result.syncListWritten);
    EXPECT_FALSE(result.aepxWritten);
    EXPECT_EQ(readFile(inputs().aepxPath.toStdString()), broken);
    EXPECT_EQ(readFile(inputs().syncListPath.toStdString()), data("aeFootageSync.golden.txt"));
}

// Stopped while the project may still be parsing: the scan waits for the
// parse and writes neither file.
TEST_F(AeScan, AStoppedScanWritesNeitherFile) {
    const std::string project = readFile(inputs().aepxPath.toStdString());
    const AeScanResult result = aeProjectScan(inputs(), nullptr, [] { return true; });
    EXPECT_TRUE(result.assetListRead);
    EXPECT_FALSE(result.syncListWritten);
    EXPECT_FALSE(result.aepxWritten);
    EXPECT_FALSE(kivtest::exists(inputs().syncListPath.toStdString()));
    EXPECT_EQ(readFile(inputs().aepxPath.toStdString()), project);
}

TEST_F(AeScan, AnAssetListOutsideTheTempFoldersIsReadAndKept) {
    AeScanInputs in = inputs();
    in.assetFilePath = path("proj/assets.txt");
    writeFile(in.assetFilePath.toStdString(), "title.psd," + path("proj/title.psd").toStdString() + "\n");
    const AeScanResult result = aeProjectScan(in, nullptr);
    EXPECT_EQ(result.files, 1u);
    EXPECT_TRUE(kivtest::exists(in.assetFilePath.toStdString()));
}

TEST_F(AeScan, NothingIsTouchedWithoutTheProject) {
    AeScanInputs in = inputs();
    in.aepxPath = path("tmp/work/none.aepx");
    const AeScanResult result = aeProjectScan(in, nullptr);
    EXPECT_FALSE(result.started);
    EXPECT_TRUE(kivtest::exists(in.assetFilePath.toStdString()));
    EXPECT_FALSE(kivtest::exists(in.syncListPath.toStdString()));
}

TEST_F(AeScan, TheThreadWorksOnItsCopiesAndSignalsRowsThenTheEnd) {
    AssetParseThread thread;
    QSignalSpy rows(&thread, &AssetParseThread::AssetParseSignal);
    QSignalSpy done(&thread, &AssetParseThread::AssetParseDoneSignal);
    AeScanInputs in = inputs();
    thread.begin(in);
    in.aepxPath.clear(); // the caller's copy changes; the scan does not see it
    // The signals come from the thread itself: they are all in once it has ended
    // (a spy's own wait misses a signal sent before the wait starts).
    ASSERT_TRUE(thread.wait(60000));
    ASSERT_EQ(done.size(), 1);
    ASSERT_EQ(rows.size(), 14);
    EXPECT_FALSE(rows.last().at(0).value<RecordHandle>());
    EXPECT_TRUE(rows.first().at(0).value<RecordHandle>());
    EXPECT_EQ(rows.last().at(1).toUInt(), 13u);
    EXPECT_EQ(done.first().at(0).toString(), inputs().syncListPath);
    EXPECT_EQ(done.first().at(1).toUInt(), 1u);
    EXPECT_EQ(done.first().at(2).toULongLong(), 77u);
    EXPECT_EQ(done.first().at(3).toString(), QString());
}

// A footage folder's file names with a line break or a comma would split into
// sync-list entries of their own: such files are left out and count as missing.
TEST_F(AeScan, NamesThatWouldSplitASyncListLineAreLeftOutAsMissing) {
    // Its line would end after "x" and add "secret.txt" with the remote folder "(ext)".
    const std::string evil = "x\nsecret.txt,(ext)";
    for (const std::string &name :
         {evil, std::string("a,b.png"), std::string("c\rd.png"), std::string("ok.png")})
        writeFile(dir_.file("proj/drop/" + name), "1234");
    writeFile(inputs().assetFilePath.toStdString(), "drop," + path("proj/drop").toStdString() + "\n");
    uint32_t rows = 0;
    const AeScanResult result = aeProjectScan(inputs(), [&](KIV_CONTAINER *row, uint32_t, uint32_t) {
        ++rows;
        kivContainerFree(row, __FILE__, __LINE__);
    });
    EXPECT_EQ(rows, 4u);
    EXPECT_EQ(result.missing, 3u);
    EXPECT_EQ(result.totalBytes, 4u);
    EXPECT_EQ(readFile(inputs().syncListPath.toStdString()),
              root_.toStdString() + "/tmp/work/project.aepx,/\n" + root_.toStdString() +
                  "/proj/drop/ok.png,/drop\n");
}

// The form waits for the end signal to enable its buttons: it comes also
// when an input could not be read, saying which.
TEST_F(AeScan, TheThreadSignalsTheEndWithWhatCouldNotBeRead) {
    const struct {
        const char *aepx, *assets, *failure;
    } cases[] = {
        {"tmp/work/none.aepx", "tmp/assets.txt",
         "The project file '@/tmp/work/none.aepx' could not be read."},
        {"tmp/work/project.aepx", "tmp/none.txt", "The asset list '@/tmp/none.txt' could not be read."},
    };
    for (const auto &c : cases) {
        AssetParseThread thread;
        QSignalSpy done(&thread, &AssetParseThread::AssetParseDoneSignal);
        QSignalSpy rows(&thread, &AssetParseThread::AssetParseSignal);
        AeScanInputs in = inputs();
        in.aepxPath = path(c.aepx);
        in.assetFilePath = path(c.assets);
        thread.begin(in);
        ASSERT_TRUE(thread.wait(60000)) << c.aepx;
        ASSERT_EQ(done.size(), 1) << c.aepx;
        EXPECT_EQ(done.first().at(3).toString(), QString(c.failure).replace("@", root_));
        EXPECT_EQ(done.first().at(1).toUInt(), 0u);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_FALSE(rows.first().at(0).value<RecordHandle>());
    }
}

} // namespace
