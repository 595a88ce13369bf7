// The job media window offscreen, with ffprobe, ffmpeg and ffplay stand-ins in
// a temporary installation folder that log their argument lists: the rows and
// their probed values, thumbnails made once, the player's argument list, the
// menu states and removals (by the frames a row showed, also while a folder
// listing holds the worker at close). Where Debian's ffmpeg is installed, one
// test runs the real programs on media it makes.
#include "forms/DialogOpenMedia.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CTableViewModel.h"
#include "KivraneText.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "session/appSession.h"

namespace {

using kivtest::TempDir;

// A text in single quotes for the stand-ins' shell.
std::string quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::vector<std::string> textLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

enum Column { Name, Type, Resolution, Frames, Duration, Codec, FrameRate, BitRate };

// Holds the worker before it lists a folder named "video" while set (10 s at most).
std::atomic<bool> holdVideoScan{false};
std::atomic<bool> videoScanHeld{false};
void holdScan(const QString &folder) {
    if (!folder.endsWith(QStringLiteral("/video"))) return;
    videoScanHeld = true;
    for (int i = 0; i < 1000 && holdVideoScan; ++i)
        usleep(10000);
}

// Logs "run <name>" and one "arg <argument>" per argument, the whole entry in
// one write: a test that sees the run line reads every argument with it, and
// stand-ins running side by side do not mix their lines.
const char kLogArguments[] = "entry=\"run ${0##*/}\"; for a in \"$@\"; do entry=\"$entry\narg $a\"; done; "
                             "printf '%s\\n' \"$entry\" >> ";

// Whether a thread of this process bears the name, as the system lists it.
bool threadNamed(const std::string &name) {
    for (const std::string &task : kivtest::folderNames("/proc/self/task"))
        if (kivtest::readFile("/proc/self/task/" + task + "/comm") == name + "\n") return true;
    return false;
}

class MediaWindow : public testing::Test {
  protected:
    void SetUp() override {
        for (const char *folder : {"install", "out", "video", "previews"})
            ASSERT_EQ(mkdir(dir_.file(folder).c_str(), 0700), 0);
        savedInstall_ = installFolder;
        installFolder = QString::fromStdString(dir_.file("install"));
        const std::string log = quoted(dir_.file("log"));
        kivtest::writeScript(dir_.file("install/ffprobe"), std::string(kLogArguments) + log + R"(
case "$*" in
  *stream=width,height*) echo 2048x858 ;;
  *stream=nb_frames*) echo 120 ;;
  *format=duration*) echo 5.000000 ;;
  *stream=codec_name*) echo h264 ;;
  *stream=avg_frame_rate*) echo 24/1 ;;
  *stream=bit_rate*) echo 1500000 ;;
esac
)");
        QImage(16, 8, QImage::Format_RGB32).save(QString::fromStdString(dir_.file("thumb.png")), "PNG");
        kivtest::writeScript(dir_.file("install/ffmpeg"),
                             std::string(kLogArguments) + log + "\nfor last; do :; done\ncp " +
                                 quoted(dir_.file("thumb.png")) + " \"$last\"\n");
        kivtest::writeScript(dir_.file("install/ffplay"), std::string(kLogArguments) + log + "\n");
    }
    void TearDown() override {
        holdVideoScan = false;
        tester_.reset();
        window_.reset();
        // A worker still scanning outlives its window and reads the
        // installation folder: it ends before the folder is set back.
        EXPECT_TRUE(QTest::qWaitFor([] { return !threadNamed("OpenMediaThread"); }, 60000));
        setOpenMediaScanHook(nullptr);
        installFolder = savedInstall_;
    }

    std::string path(const std::string &name) const { return dir_.file(name); }
    QString qpath(const std::string &name) const { return QString::fromStdString(dir_.file(name)); }
    void makeFiles(const std::string &folder, const std::vector<std::string> &names) {
        for (const std::string &name : names)
            kivtest::writeFile(path(folder + "/" + name), name);
    }
    void makeShot(const std::string &folder) {
        std::vector<std::string> frames;
        for (int frame = 1; frame <= 100; ++frame) {
            char name[32];
            snprintf(name, sizeof name, "shot.%04d.exr", frame);
            frames.push_back(name);
        }
        makeFiles(folder, frames);
    }

    // Real time a wait gives the worker's runs of the stand-ins. They run one
    // after another, each a shell start and the runner's polls around it: a
    // few tens of milliseconds on a quiet machine, several hundred each on a
    // heavily loaded one, where a movie's probes have taken over 10 s.
    static constexpr int kStandInRunsMs = 60000;

    // Opens the window on the folders and waits for its worker's scan. The
    // programs, stand-ins or real, run at the clock's own pace: a faster clock
    // would shorten their time limit below what a loaded machine needs to
    // start one.
    void open(const QString &video = QString(), bool standIns = true) {
        tester_.reset();
        window_ = std::make_unique<DialogOpenMedia>(qpath("out"), video, qpath("previews"), nullptr,
                                                    QStringLiteral("job_1"));
        tester_ = std::make_unique<QAbstractItemModelTester>(window_->model());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->worker().isFinished(); },
                                    standIns ? kStandInRunsMs : 120000));
        QCoreApplication::processEvents(); // the queued items
    }
    int rows() const { return window_->tableView()->model()->rowCount(); }
    QString cell(int row, int column) const {
        return window_->tableView()->model()->index(row, column).data().toString();
    }
    int rowNamed(const QString &name) const {
        for (int row = 0; row < rows(); ++row)
            if (cell(row, Name) == name) return row;
        return -1;
    }
    void select(const std::vector<int> &rowList) {
        QItemSelectionModel *selection = window_->tableView()->selectionModel();
        selection->clearSelection();
        for (int row : rowList)
            selection->select(window_->tableView()->model()->index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // The runs logged so far: each the program's name and its arguments.
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> all;
        for (const std::string &line : textLines(kivtest::readFile(path("log")))) {
            if (line.rfind("run ", 0) == 0) all.push_back({line.substr(4)});
            if (line.rfind("arg ", 0) == 0 && !all.empty()) all.back().push_back(line.substr(4));
        }
        return all;
    }
    // Answers Yes to every question while in scope, OK to every alert; keeps their texts.
    struct Answers {
        QStringList texts;
        kivtest::ModalDialogRecorder recorder{[this](QWidget *dialog) {
            auto *text = dialog->findChild<QLabel *>(QStringLiteral("labelTitle"));
            texts << (text ? text->text() : QString());
            auto *yes = dialog->findChild<QPushButton *>(QStringLiteral("pushButton"));
            if (yes && yes->isVisible())
                yes->click();
            else
                static_cast<QDialog *>(dialog)->done(0);
        }};
    };
    size_t runsOf(const std::string &program) const {
        size_t count = 0;
        for (const auto &run : runs())
            count += run[0] == program;
        return count;
    }

    TempDir dir_;
    QString savedInstall_;
    std::unique_ptr<DialogOpenMedia> window_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(MediaWindow, ListsTheSequenceAndTheMoviesWithTheirProbedValuesAndMakesThumbnailsOnce) {
    makeShot("out");
    makeFiles("out", {"clip.mov", "clip.mov.bak", "clip.MOV", "notes.txt"});
    makeFiles("video", {"clip.mov", "take.mp4"});
    open(qpath("video"));
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Job Media: job_1\n"));

    const QString key = QString::fromStdString(kivHexText(kivHashFnv1a(path("out"))));
    ASSERT_EQ(rows(), 4) << "the video folder's clip.mov is dropped by its name";
    const int sequence = rowNamed(key + QStringLiteral("_shot.####.exr"));
    ASSERT_GE(sequence, 0);
    EXPECT_EQ(cell(sequence, Type), QStringLiteral("SEQUENCE"));
    EXPECT_EQ(cell(sequence, Frames), QStringLiteral("100"));
    EXPECT_EQ(cell(sequence, Resolution), QStringLiteral("2048x858"));
    EXPECT_EQ(rowNamed(QStringLiteral("clip.MOV")), -1);
    for (const char *movie : {"clip.mov", "clip.mov.bak", "take.mp4"}) {
        const int row = rowNamed(QLatin1String(movie));
        ASSERT_GE(row, 0) << movie;
        const QStringList expected{QLatin1String(movie), "MOVIE", "2048x858", "120",
                                   "5.000000",           "h264",  "24/1",     "1500000"};
        for (int column = Name; column <= BitRate; ++column)
            EXPECT_EQ(cell(row, column), expected[column]) << movie << " column " << column;
    }
    EXPECT_FALSE(window_->tableView()
                     ->model()
                     ->index(sequence, Name)
                     .data(Qt::DecorationRole)
                     .value<QIcon>()
                     .isNull());
    // Thumbnails show at the 128-pixel width they are made at, in rows tall enough for them.
    EXPECT_EQ(window_->tableView()->iconSize().width(), 128);
    for (int row = 0; row < rows(); ++row)
        EXPECT_GE(window_->tableView()->rowHeight(row), window_->tableView()->iconSize().height()) << row;

    // The exact command lines of a sequence and a movie.
    const std::string frame = path("out/shot.0001.exr"), thumb = path("previews/shot.####.exr.jpg");
    const std::string movie = path("out/clip.mov"), movieThumb = path("previews/clip.mov.jpg");
    const std::vector<std::vector<std::string>> expectedRuns{
        {"ffmpeg", "-i", frame, "-y", "-vf", "thumbnail,scale=128:trunc(ow/a/2)*2", "-frames:v", "1", thumb},
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
         "csv=s=x:p=0", frame},
        {"ffmpeg", "-i", movie, "-y", "-vf", "thumbnail,scale=128:trunc(ow/a/2)*2", "-frames:v", "1",
         movieThumb},
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
         "csv=s=x:p=0", movie},
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=nb_frames", "-of",
         "default=nokey=1:noprint_wrappers=1", movie},
        {"ffprobe", "-show_entries", "format=duration", "-v", "quiet", "-of", "csv=p=0", movie},
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of",
         "default=noprint_wrappers=1:nokey=1", movie},
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=avg_frame_rate", "-of",
         "default=noprint_wrappers=1:nokey=1", movie},
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=bit_rate", "-of",
         "default=noprint_wrappers=1:nokey=1", movie},
    };
    std::vector<std::vector<std::string>> ofTheseTwo;
    for (const auto &run : runs())
        if (std::find(run.begin(), run.end(), frame) != run.end() ||
            std::find(run.begin(), run.end(), movie) != run.end())
            ofTheseTwo.push_back(run);
    EXPECT_EQ(ofTheseTwo, expectedRuns);
    // One thumbnail per item (the video folder's clip.mov shares its name and its thumbnail).
    EXPECT_EQ(runsOf("ffmpeg"), 4u);
    EXPECT_TRUE(kivtest::exists(thumb));

    open(qpath("video"));
    EXPECT_EQ(rows(), 4);
    EXPECT_EQ(runsOf("ffmpeg"), 4u) << "thumbnails are made once";
}

TEST_F(MediaWindow, TheMissingProgramsLeaveTheItemsListedWithEmptyValues) {
    makeShot("out");
    makeFiles("out", {"clip.mkv"});
    installFolder = qpath("nowhere");
    open();
    ASSERT_EQ(rows(), 2);
    const int movie = rowNamed(QStringLiteral("clip.mkv"));
    ASSERT_GE(movie, 0);
    // The table shows an empty text as "-".
    EXPECT_EQ(cell(movie, Resolution), QStringLiteral("-"));
    EXPECT_EQ(cell(movie, Frames), QStringLiteral("0"));
    EXPECT_EQ(cell(movie, Codec), QStringLiteral("-"));
}

TEST_F(MediaWindow, AProbeThatHangsIsEndedAfterThirtyClockSecondsAndGivesNothing) {
    kivtest::writeScript(path("install/ffprobe"), "echo 1920x1080\nexec sleep 3000\n");
    kivtest::FastClock fast(1000); // 30 clock seconds in 30 ms
    EXPECT_EQ(OpenMediaThread::probeMedia(OpenMediaThread::MovieResolution, qpath("out/clip.mov"), QString()),
              QString());
}

// Closing the window ends a program that hangs instead of waiting out its time limit.
TEST_F(MediaWindow, ClosingWhileAProbeHangsEndsItAtOnce) {
    makeFiles("out", {"clip.mov"});
    kivtest::writeScript(path("install/ffmpeg"), "exec sleep 3000\n");
    window_ = std::make_unique<DialogOpenMedia>(qpath("out"), QString(), qpath("previews"));
    ASSERT_FALSE(QTest::qWaitFor([&] { return window_->worker().isFinished(); }, 300));
    QPointer<OpenMediaThread> worker(&window_->worker());
    const auto start = std::chrono::steady_clock::now();
    window_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Its scan goes on without the probe and reads the install folder, which
    // the next test's set-up changes: it ends and deletes itself first.
    EXPECT_TRUE(QTest::qWaitFor([&] { return worker.isNull(); }, 10000)) << "the worker deletes itself";
}

TEST_F(MediaWindow, PlayerSizeKeepsTheAspectAndFallsBackTo720) {
    const std::vector<std::pair<const char *, const char *>> cases{
        {"1920x1080", "720"},   {"2048x858", "536"}, {"", "720"},
        {"0x1080", "720"},      {"1920x0", "720"},   {"abc", "720"},
        {"1920x1080x2", "720"}, {"x1080", "720"},    {"1000x1000", "1280"}};
    for (const auto &c : cases)
        EXPECT_EQ(DialogOpenMedia::playerSize(QLatin1String(c.first)),
                  (QStringList{"-x", "1280", "-y", QLatin1String(c.second)}))
            << c.first;
}

TEST_F(MediaWindow, PlayingGivesFfplayEachPartAsOneArgumentAndTheMenuFollowsTheSelection) {
    makeShot("out");
    const std::string odd = "my \"clip\" -x 'b'; $(touch gotcha).mov";
    makeFiles("out", {odd});
    open();
    ASSERT_EQ(rows(), 2);
    const int movie = rowNamed(QString::fromStdString(odd));
    const int sequence = movie == 0 ? 1 : 0;

    bool enabled = true, displayed = true;
    select({});
    window_->MenuEnable(0, &enabled, &displayed);
    EXPECT_FALSE(enabled) << "Open with no selection";
    window_->MenuEnable(1, &enabled, &displayed);
    EXPECT_FALSE(enabled) << "Remove with no selection";
    window_->doubleClicked(QModelIndex()); // plays nothing
    select({sequence, movie});
    window_->MenuEnable(0, &enabled, &displayed);
    EXPECT_FALSE(enabled) << "Open with two rows";
    window_->MenuEnable(1, &enabled, &displayed);
    EXPECT_TRUE(enabled) << "Remove with two rows";
    window_->doubleClicked(QModelIndex()); // plays nothing
    select({movie});
    window_->MenuEnable(0, &enabled, &displayed);
    EXPECT_TRUE(enabled) << "Open with one row";

    window_->MenuEvent(0);
    ASSERT_TRUE(kivtest::eventually([&] { return runsOf("ffplay") == 1; }));
    select({sequence});
    window_->doubleClicked(QModelIndex());
    ASSERT_TRUE(kivtest::eventually([&] { return runsOf("ffplay") == 2; }));

    std::vector<std::vector<std::string>> plays;
    for (const auto &run : runs())
        if (run[0] == "ffplay") plays.push_back(run);
    const std::vector<std::string> tail{"-hide_banner", "-apply_trc", "iec61966_2_1", "-x",    "1280",
                                        "-y",           "536",        "-alwaysontop", "-loop", "0",
                                        "-loglevel",    "panic",      "-window_title"};
    std::vector<std::string> moviePlay{"ffplay"};
    moviePlay.insert(moviePlay.end(), tail.begin(), tail.end());
    moviePlay.push_back(odd);
    moviePlay.push_back(path("out/" + odd));
    EXPECT_EQ(plays[0], moviePlay);
    std::vector<std::string> sequencePlay{"ffplay", "-start_number", "0001"};
    sequencePlay.insert(sequencePlay.end(), tail.begin(), tail.end());
    sequencePlay.push_back(kivHexText(kivHashFnv1a(path("out"))) + "_shot.####.exr");
    sequencePlay.push_back(path("out/shot.%04d.exr"));
    EXPECT_EQ(plays[1], sequencePlay);
    EXPECT_FALSE(kivtest::exists(path("out/gotcha")));
    EXPECT_FALSE(kivtest::exists("gotcha"));
}

TEST_F(MediaWindow, RemoveDeletesTheFramesAndTheMovieOnlyAfterYes) {
    makeShot("out");
    makeFiles("out", {"clip.mov", "clip.mov.bak", "shot.0001.exr.bak", "my shot 0001.exr", "shot.0101.tif"});
    open();
    ASSERT_EQ(rows(), 4);
    const QString key = QString::fromStdString(kivHexText(kivHashFnv1a(path("out"))));
    const auto both = [&] {
        return std::vector<int>{rowNamed(key + QStringLiteral("_shot.####.exr")),
                                rowNamed(QStringLiteral("clip.mov"))};
    };

    select(both());
    kivtest::answerModalDialog([](QWidget *question) {
        question->findChild<QPushButton *>(QStringLiteral("pushButton3"))->click(); // No
    });
    window_->MenuEvent(1);
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    EXPECT_EQ(rows(), 4);
    EXPECT_EQ(kivtest::folderNames(path("out")).size(), 105u);

    select(both());
    kivtest::answerModalDialog([](QWidget *question) {
        question->findChild<QPushButton *>(QStringLiteral("pushButton"))->click(); // Yes
    });
    window_->MenuEvent(1);
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    EXPECT_EQ(rows(), 2) << "the rows go at once";
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->worker().isFinished(); }, 10000));
    const std::vector<std::string> left{"clip.mov.bak", "my shot 0001.exr", "shot.0001.exr.bak",
                                        "shot.0101.tif"};
    EXPECT_EQ(kivtest::folderNames(path("out")), left);
}

TEST_F(MediaWindow, ARemovalConfirmedWhileTheWorkerScansIsDoneByThatRun) {
    // The movie's resolution probe waits for the gate file (at most 20 s).
    kivtest::writeScript(path("install/ffprobe"),
                         "case \"$*\" in *b.mov*stream=width,height*) n=0; while [ ! -e " +
                             quoted(path("gate")) +
                             " ] && [ $n -lt 2000 ]; do sleep 0.01; n=$((n+1)); "
                             "done ;; esac\necho 1920x1080\n");
    makeShot("out");
    makeFiles("out", {"b.mov"});
    kivtest::FastClock fast(4);
    window_ = std::make_unique<DialogOpenMedia>(qpath("out"), QString(), qpath("previews"));
    tester_ = std::make_unique<QAbstractItemModelTester>(window_->model());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows() == 1; }, kStandInRunsMs));
    ASSERT_TRUE(window_->worker().isRunning());
    select({0});
    kivtest::answerModalDialog(
        [](QWidget *question) { question->findChild<QPushButton *>(QStringLiteral("pushButton"))->click(); });
    window_->MenuEvent(1);
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    EXPECT_EQ(rows(), 0);
    kivtest::writeFile(path("gate"), "");
    // The gated probe's end, the movie's five other probes, then the deletion.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window_->worker().isFinished() && rows() == 1; }, kStandInRunsMs));
    EXPECT_EQ(kivtest::folderNames(path("out")), std::vector<std::string>{"b.mov"});
}

TEST_F(MediaWindow, RealProgramsProbeAMovieAndAPngSequenceTheyMade) {
    const std::string ffmpeg = "/usr/bin/ffmpeg";
    if (!kivtest::exists(ffmpeg) || !kivtest::exists("/usr/bin/ffprobe"))
        GTEST_SKIP() << "Debian's ffmpeg is not installed";
    for (const std::string name : {"ffmpeg", "ffprobe"}) {
        ASSERT_EQ(unlink(path("install/" + name).c_str()), 0);
        ASSERT_EQ(symlink(("/usr/bin/" + name).c_str(), path("install/" + name).c_str()), 0);
    }
    ASSERT_EQ(kivtest::runProgram({ffmpeg, "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=24",
                                   "-t", "1", "-pix_fmt", "yuv420p", path("out/clip.mp4")}),
              0);
    ASSERT_EQ(kivtest::runProgram({ffmpeg, "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x32:rate=24",
                                   "-frames:v", "3", "-start_number", "1", path("out/seq.%04d.png")}),
              0);
    open(QString(), false);
    ASSERT_EQ(rows(), 2);
    const int movie = rowNamed(QStringLiteral("clip.mp4"));
    ASSERT_GE(movie, 0);
    EXPECT_EQ(cell(movie, Resolution), QStringLiteral("320x240"));
    EXPECT_EQ(cell(movie, Frames), QStringLiteral("24"));
    EXPECT_EQ(cell(movie, FrameRate), QStringLiteral("24/1"));
    EXPECT_EQ(cell(movie, Codec), QStringLiteral("h264"));
    const int sequence = movie == 0 ? 1 : 0;
    EXPECT_EQ(cell(sequence, Resolution), QStringLiteral("64x32"));
    EXPECT_EQ(cell(sequence, Frames), QStringLiteral("3"));
    EXPECT_TRUE(QImage(qpath("previews/clip.mp4.jpg")).width() == 128);
    EXPECT_TRUE(QImage(qpath("previews/seq.####.png.jpg")).width() == 128);
}

// A "%" in a file's path (a movie's name, a sequence's folder): ffmpeg and
// ffprobe read and write each file under its own name, not as a
// frame-number pattern.
TEST_F(MediaWindow, RealProgramsReadPathsWithAPercentSignLiterally) {
    const std::string ffmpeg = "/usr/bin/ffmpeg";
    if (!kivtest::exists(ffmpeg) || !kivtest::exists("/usr/bin/ffprobe"))
        GTEST_SKIP() << "Debian's ffmpeg is not installed";
    for (const std::string name : {"ffmpeg", "ffprobe"}) {
        ASSERT_EQ(unlink(path("install/" + name).c_str()), 0);
        ASSERT_EQ(symlink(("/usr/bin/" + name).c_str(), path("install/" + name).c_str()), 0);
    }
    ASSERT_EQ(kivtest::runProgram({ffmpeg, "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=24",
                                   "-t", "1", "-pix_fmt", "yuv420p", path("out/clip%d.mp4")}),
              0);
    ASSERT_TRUE(QDir().mkpath(qpath("v%1")));
    for (const char *frame : {"0001", "0002", "0003"})
        ASSERT_EQ(kivtest::runProgram({ffmpeg, "-v", "error", "-f", "lavfi", "-i",
                                       "testsrc=size=64x32:rate=24", "-frames:v", "1", "-update", "1",
                                       path(std::string("v%1/shot.") + frame + ".png")}),
                  0);
    open(qpath("v%1"), false);
    ASSERT_EQ(rows(), 2);
    const int movie = rowNamed(QStringLiteral("clip%d.mp4"));
    ASSERT_GE(movie, 0);
    EXPECT_EQ(cell(movie, Resolution), QStringLiteral("320x240"));
    EXPECT_EQ(cell(movie == 0 ? 1 : 0, Resolution), QStringLiteral("64x32"));
    EXPECT_EQ(QImage(qpath("previews/clip%d.mp4.jpg")).width(), 128);
    EXPECT_EQ(QImage(qpath("previews/shot.####.png.jpg")).width(), 128);
}

// An error line on standard error is not the value: ffprobe exits 0 after
// writing "[exr @ ...]" lines there for many files it reads.
TEST_F(MediaWindow, AProbeReadsOnlyTheProgramsStandardOutput) {
    kivtest::writeScript(path("install/ffprobe"),
                         "echo '[exr @ 0x5581] error reading header' >&2\necho 2048x858\n"
                         "echo '[exr @ 0x5581] more' >&2\n");
    kivtest::FastClock fast(8);
    EXPECT_EQ(OpenMediaThread::probeMedia(OpenMediaThread::SequenceResolution, qpath("out/shot.0001.exr"),
                                          QString()),
              QStringLiteral("2048x858"));
}

// A range is removed by the frames its row showed: a frame arriving meanwhile
// joins the ranges under new names, and still only the row's frames go. A row
// whose files are gone says so instead of passing for removed.
TEST_F(MediaWindow, RemovingARangeDeletesItsOwnFramesOrSaysTheyAreGone) {
    makeFiles("out", {"shot.0001.exr", "shot.0002.exr", "shot.0003.exr", "shot.0005.exr", "shot.0006.exr"});
    open();
    ASSERT_EQ(rows(), 2);
    const int first = cell(0, Name).endsWith("_(0)") ? 0 : 1;
    ASSERT_TRUE(cell(first, Name).endsWith("_(0)")) << cell(first, Name).toStdString();
    const QString second = cell(1 - first, Name);
    makeFiles("out", {"shot.0004.exr"});
    {
        Answers answers;
        select({first});
        window_->MenuEvent(1);
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->worker().isFinished(); }, 10000));
        QCoreApplication::processEvents();
        EXPECT_EQ(answers.texts.size(), 1);
    }
    EXPECT_EQ(kivtest::folderNames(path("out")),
              (std::vector<std::string>{"shot.0004.exr", "shot.0005.exr", "shot.0006.exr"}));

    ASSERT_EQ(rows(), 1);
    for (const char *frame : {"out/shot.0005.exr", "out/shot.0006.exr"})
        ASSERT_EQ(unlink(path(frame).c_str()), 0);
    Answers answers;
    select({0});
    window_->MenuEvent(1);
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.texts.size() == 2; }, 10000));
    EXPECT_EQ(answers.texts.last(), QString("'%1' was not removed: its files are gone.").arg(second));
    EXPECT_EQ(kivtest::folderNames(path("out")), std::vector<std::string>{"shot.0004.exr"});
}

// A folder listing cannot be interrupted: closing hands the worker off
// instead of waiting for it, and the removal confirmed before still happens.
TEST_F(MediaWindow, ClosingWhileAFolderListingHoldsTheWorkerEndsAtOnceAndStillDeletes) {
    makeShot("out");
    makeFiles("video", {"notes.txt"});
    holdVideoScan = true;
    videoScanHeld = false;
    setOpenMediaScanHook(holdScan);
    kivtest::FastClock fast(8);
    window_ = std::make_unique<DialogOpenMedia>(qpath("out"), qpath("video"), qpath("previews"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows() == 1 && videoScanHeld; }, 10000));
    QPointer<OpenMediaThread> worker(&window_->worker());
    {
        Answers answers;
        select({0});
        window_->MenuEvent(1);
        ASSERT_TRUE(kivtest::modalDialogsClosed());
    }
    EXPECT_EQ(rows(), 0);
    const auto start = std::chrono::steady_clock::now();
    window_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(QTest::qWaitFor([&] { return kivtest::folderNames(path("out")).empty(); }, 10000));
    holdVideoScan = false;
    EXPECT_TRUE(QTest::qWaitFor([&] { return worker.isNull(); }, 10000)) << "the worker deletes itself";
}

} // namespace
