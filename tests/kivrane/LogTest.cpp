/*
 * Tests two C loggers against real files in a temporary folder. The first filters lines by module
 * and level, lays them out in columns, passes them to a callback and rotates or restarts its file
 * at a size limit. The second keeps a report of stamped lines that can be read back while it is
 * open, and deletes its file when it is itself deleted. Time stamps differ from run to run, so
 * lines are matched by pattern or with the stamp cut off. Text read from a report belongs to the
 * caller and goes back through KIV_FREE.
 */
#include "KivraneLog.h"
#include "KivraneMemory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <dirent.h>
#include <mutex>
#include <regex>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

using kivtest::exists;
using kivtest::readFile;
using kivtest::TempDir;
using kivtest::writeFile;

namespace {

// What the callback was given for one line. The texts are copied, so they can be checked after the
// callback has returned.
struct Line {
    int module;
    uint32_t level;
    std::string levelText, message;
};

// The log is given only the address of this, so it must stay alive as long as lines are printed.
struct Collector {
    std::mutex lock; // guards lines
    std::vector<Line> lines;
};

// Registered together with a Collector, which comes back as the last argument. The lock lets
// several threads print at once.
void collect(const char *, int module, uint32_t level, const char *, const char *levelText,
             const char *message, void *data) {
    auto *collector = static_cast<Collector *>(data);
    std::lock_guard<std::mutex> guard(collector->lock);
    collector->lines.push_back({module, level, levelText, message});
}

// Splits a file at its line feeds and drops them. A last line without one still counts, a file
// that ends with one gives no extra empty line, and a carriage return would stay in the text.
std::vector<std::string> fileLines(const std::string &path) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A log that the test frees at the end of its scope.
struct Log {
    KIV_LOG *log;
    Log(const char *name, const char *directory, int append) : log(kivLogCreate(name, directory, append)) {}
    ~Log() { kivLogFree(log); }
};

// The time text: asctime's first 19 characters, a point and milliseconds.
const std::string kStamp = R"(\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d\.\d{3})";
// The stamp is 19 + 1 + 3 = 23 characters long, and asctime pads a one-digit day with a blank,
// which the pattern allows for.
const std::string kLinePattern = "^" + kStamp + " ";

} // namespace

// A switched-off module still writes ERROR, WARN and FATAL lines of its mask.
TEST(Log, LevelFilter) {
    TempDir dir;
    Log log("server", dir.path().c_str(), 1);
    ASSERT_NE(log.log, nullptr);
    Collector collector;
    kivLogSetCallback(log.log, collect, &collector);
    int render = kivLogModuleAdd(log.log, "RENDER");
    // Number 0 is taken by the module that each log starts with, so the first one added is 1.
    ASSERT_EQ(render, 1);

    // A line passes when its level is in the module's mask and the module is either on or the
    // level is ERROR, WARN or FATAL. The mask comes first: ERROR fails under a mask of INFO alone,
    // and FATAL fails under an empty mask even with the module on.
    struct Case {
        int enabled;
        uint32_t mask, level;
        int passes;
    } cases[] = {
        {0, 0x3f, KIV_LOG_ERROR, 1},
        {0, 0x3f, KIV_LOG_WARN, 1},
        {0, 0x3f, KIV_LOG_FATAL, 1},
        {0, 0x3f, KIV_LOG_INFO, 0},
        {0, 0x3f, KIV_LOG_TRACE, 0},
        {0, 0x3f, KIV_LOG_DETAIL, 0},
        {0, KIV_LOG_INFO, KIV_LOG_ERROR, 0}, // not in its mask
        {1, KIV_LOG_INFO, KIV_LOG_INFO, 1},
        {1, KIV_LOG_INFO, KIV_LOG_TRACE, 0},
        {1, 0, KIV_LOG_FATAL, 0},
    };
    for (const Case &c : cases) {
        kivLogModuleEnable(log.log, render, c.enabled);
        kivLogModuleSetMask(log.log, render, c.mask);
        EXPECT_EQ(kivLogPrintModule(log.log, render, c.level, "level %s\n", kivLogLevelName(c.level)),
                  c.passes)
            << c.enabled << " " << c.mask << " " << c.level;
    }
    std::vector<std::string> lines = fileLines(dir.file("server.log"));
    ASSERT_EQ(lines.size(), 4u); // nothing else than the four that passed: append mode writes no start line
    // The module name fills ten columns and the level six, each followed by a blank. Entry 0 is
    // the ERROR case and entry 3 the INFO case with the module switched on.
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(kLinePattern + "RENDER     ERROR  : level ERROR$")))
        << lines[0];
    EXPECT_TRUE(std::regex_search(lines[3], std::regex(kLinePattern + "RENDER     INFO   : level INFO$")))
        << lines[3];
    ASSERT_EQ(collector.lines.size(), 4u);
    // The callback gets the level without its padding, and the message with the line feed that
    // fileLines drops.
    EXPECT_EQ(collector.lines[1].levelText, "WARN");
    EXPECT_EQ(collector.lines[1].message, "level WARN\n");

    // Module numbers outside 0 to 127 give 0 even for ERROR, as does a missing log.
    EXPECT_EQ(kivLogPrintModule(log.log, 128, KIV_LOG_ERROR, "x\n"), 0);
    EXPECT_EQ(kivLogPrintModule(log.log, -1, KIV_LOG_ERROR, "x\n"), 0);
    EXPECT_EQ(kivLogPrint(nullptr, KIV_LOG_ERROR, "x\n"), 0);
    EXPECT_EQ(kivLogPrintModule(log.log, 0, 0x40, "unknown level\n"), 0);
    EXPECT_STREQ(kivLogLevelName(0x40), "?????");
    // A level name belongs to a single bit; two levels joined together have none.
    EXPECT_STREQ(kivLogLevelName(KIV_LOG_ERROR | KIV_LOG_WARN), "?????");
}

TEST(Log, Modules) {
    Log log("modules", nullptr, 1);
    ASSERT_NE(log.log, nullptr);
    EXPECT_STREQ(kivLogModuleName(log.log, 0), "SERVER");
    Collector collector;
    kivLogSetCallback(log.log, collect, &collector);
    // Module 0 lets even DETAIL through without any setting up.
    EXPECT_EQ(kivLogPrint(log.log, KIV_LOG_DETAIL, "default module %d\n", 1), 1);

    int pack = kivLogModuleAdd(log.log, "Pack");
    // An added module starts with no levels, so even ERROR is held back until a mask is set.
    EXPECT_EQ(kivLogPrintModule(log.log, pack, KIV_LOG_ERROR, "no levels yet\n"), 0);
    // Names are compared without regard to case, so this finds the existing module instead of
    // adding a second one.
    EXPECT_EQ(kivLogModuleAdd(log.log, "PACK"), pack);
    kivLogModuleSetMask(log.log, pack, KIV_LOG_ERROR);
    EXPECT_EQ(kivLogPrintModule(log.log, pack, KIV_LOG_ERROR, "now\n"), 1);
    EXPECT_EQ(collector.lines.size(), 2u);

    // Numbers 0 and 1 are in use, so this fills the rest of the table.
    for (int i = 2; i < KIV_LOG_MODULES; ++i)
        EXPECT_EQ(kivLogModuleAdd(log.log, ("m" + std::to_string(i)).c_str()), i);
    EXPECT_EQ(kivLogModuleAdd(log.log, "one too many"), -1);
    // A full table refuses only new names; one that it holds is still found, here with the number
    // it got in the loop.
    EXPECT_EQ(kivLogModuleAdd(log.log, "m77"), 77);
    EXPECT_EQ(kivLogModuleAdd(nullptr, "x"), -1);
    EXPECT_EQ(kivLogModuleAdd(log.log, nullptr), -1);
    EXPECT_STREQ(kivLogModuleName(log.log, 128), "????");
    EXPECT_STREQ(kivLogModuleName(nullptr, 0), "????");
    EXPECT_EQ(kivLogModuleEnable(log.log, 128, 1), 0);
    EXPECT_EQ(kivLogCreate(nullptr, nullptr, 0), nullptr);
}

// Each print is checked through one pattern for the whole file, so that what stands between the
// lines is checked too.
TEST(Log, LineLayout) {
    TempDir dir;
    Log log("layout", dir.path().c_str(), 1);
    int module = kivLogModuleAdd(log.log, "ABCDEFGHIJKL"); // 12 characters, cut to 10
    kivLogModuleSetMask(log.log, module, 0x3f);
    kivLogPrintModule(log.log, module, KIV_LOG_INFO, "hello %s\n", "world");
    // The log adds no line feed of its own, so the next stamp follows on the same line, as the
    // pattern expects.
    kivLogPrintModule(log.log, 0, KIV_LOG_FATAL, "%s", "no line feed added");
    // Prints each line of the text with its own stamp and leaves out carriage returns and empty
    // lines: two lines come from this text. It is not a format, so the %s stays as it is.
    kivLogPrintLines(log.log, module, KIV_LOG_WARN, "first\r\n\r\nsecond 100%s\n\n");
    // Longer than one message may be: the pattern expects the first 3071 characters, and the rest
    // is dropped.
    std::string long_(5000, 'x');
    kivLogPrintModule(log.log, 0, KIV_LOG_INFO, "%s", long_.c_str());
    std::string file = readFile(dir.file("layout.log"));
    const std::string next = kStamp + " ";
    std::regex layout(kLinePattern + "ABCDEFGHIJ INFO   : hello world\n" + next +
                      "SERVER     FATAL  : no line feed added" + next + "ABCDEFGHIJ WARN   : first\n" + next +
                      "ABCDEFGHIJ WARN   : second 100%s\n" + next + "SERVER     INFO   : x{3071}$");
    EXPECT_TRUE(std::regex_search(file, layout)) << file.substr(0, 400);
}

// A null directory makes a log without a file, whose lines still reach the callback and count as
// printed.
TEST(Log, NoDirectoryOnlyCallback) {
    TempDir dir;
    Log log("nofile", nullptr, 0);
    ASSERT_NE(log.log, nullptr);
    Collector collector;
    kivLogSetCallback(log.log, collect, &collector);
    EXPECT_EQ(kivLogPrint(log.log, KIV_LOG_INFO, "to the callback\n"), 1);
    ASSERT_EQ(collector.lines.size(), 1u);
    EXPECT_EQ(collector.lines[0].message, "to the callback\n");
    EXPECT_EQ(collector.lines[0].module, 0);
    // A directory that does not exist: the first open fails and there is no log.
    EXPECT_EQ(kivLogCreate("x", dir.file("missing").c_str(), 0), nullptr);
}

// Rotation 3 at the 1 MiB limit: the full file becomes _001 ending with the
// limit line, older rotated files move up, at most three are kept, and
// numbers above 24 are never touched.
TEST(Log, RotationAtSizeLimit) {
    TempDir dir;
    Log log("farm", dir.path().c_str(), 0);
    ASSERT_NE(log.log, nullptr);
    std::vector<std::string> started = fileLines(dir.file("farm.log"));
    // Without append mode a new log begins with a start line, which is the one line here.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].rfind("Log started on ", 0), 0u);
    kivLogSetRotation(log.log, 3);
    // Files left from earlier rotations, each holding its old number, so that its content shows
    // where it was moved. The numbers are padded to three digits: 4 gives farm_004 and 25 gives
    // farm_025.
    for (int n : {1, 2, 3, 4, 25})
        writeFile(dir.file("farm_" + std::string(n < 10 ? "00" : "0") + std::to_string(n) + ".log"),
                  "rotated " + std::to_string(n) + "\n");

    std::string payload(100, 'p');
    int lines = 0;
    // Runs until the old _001 turns up as _002, which shows that a rotation took place. A line
    // takes 152 bytes (44 of stamp and columns, 108 of message), so 1048576 bytes are reached
    // after about 6900 lines, well below the limit of 20000.
    while (!exists(dir.file("farm.log")) || readFile(dir.file("farm_002.log")) != "rotated 1\n") {
        ASSERT_EQ(kivLogPrint(log.log, KIV_LOG_INFO, "%06d %s\n", lines++, payload.c_str()), 1);
        ASSERT_LT(lines, 20000);
    }
    // Larger than the limit, because the line that reaches it is still written to the old file and
    // the closing line comes after that.
    EXPECT_GT(readFile(dir.file("farm_001.log")).size(), 1048576u);
    std::vector<std::string> first = fileLines(dir.file("farm_001.log"));
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(std::regex_match(
        first.back(), std::regex(R"(Maximum file size reached size:\d+, max:1048576\. Closing log\.\.\.)")))
        << first.back();
    EXPECT_EQ(first.front().rfind("Log started on ", 0), 0u);
    // The old _001 and _002 have moved up by one. With three files kept there is no place for the
    // old _003, and _004 is gone as well.
    EXPECT_EQ(readFile(dir.file("farm_003.log")), "rotated 2\n");
    EXPECT_FALSE(exists(dir.file("farm_004.log")));
    EXPECT_EQ(readFile(dir.file("farm_025.log")), "rotated 25\n");
    // The new file starts again and carries on.
    kivLogPrint(log.log, KIV_LOG_INFO, "after\n");
    std::vector<std::string> current = fileLines(dir.file("farm.log"));
    // The loop stopped at the print that caused the rotation, so the new file holds just its start
    // line and this one.
    ASSERT_EQ(current.size(), 2u);
    EXPECT_EQ(current[0].rfind("Log started on ", 0), 0u);
}

TEST(Log, AppendModeAndNoLimit) {
    TempDir dir;
    {
        // Size limit 0 never rotates.
        Log log("nolimit", dir.path().c_str(), 0);
        kivLogSetMaxSize(log.log, 0);
        std::string payload(1000, 'n');
        // 1200 lines of 1045 bytes make about 1.25 million bytes, more than the 1048576 at which
        // the rotation test sees the file change.
        for (int i = 0; i < 1200; ++i)
            kivLogPrint(log.log, KIV_LOG_INFO, "%s\n", payload.c_str());
        EXPECT_FALSE(exists(dir.file("nolimit_001.log")));
        // The 1200 lines and the start line, all in one file.
        EXPECT_EQ(fileLines(dir.file("nolimit.log")).size(), 1201u);
    }
    {
        // Append mode: the file is deleted at the limit and begins anew, with no rotated files.
        writeFile(dir.file("append.log"), "earlier run\n");
        Log log("append", dir.path().c_str(), 1);
        // A line takes 103 bytes, so with the 12 already in the file the limit is reached at about
        // the 20th of the 30 lines, and the file begins anew once.
        kivLogSetMaxSize(log.log, 2000);
        EXPECT_EQ(readFile(dir.file("append.log")), "earlier run\n");
        for (int i = 0; i < 30; ++i)
            kivLogPrint(log.log, KIV_LOG_INFO, "line %02d %s\n", i, std::string(50, 'a').c_str());
        std::vector<std::string> lines = fileLines(dir.file("append.log"));
        ASSERT_FALSE(lines.empty());
        // That the first line is gone shows that the file did begin anew; the last line must still
        // have arrived.
        EXPECT_NE(lines.front(), "earlier run");
        EXPECT_NE(lines.back().find("line 29"), std::string::npos);
        EXPECT_FALSE(exists(dir.file("append_001.log")));
    }
}

// Lines of several threads never mix.
TEST(Log, ThreadsWriteWholeLines) {
    TempDir dir;
    // Append mode writes no start line, so the file must hold exactly 4 * 300 = 1200 lines.
    Log log("threads", dir.path().c_str(), 1);
    std::vector<std::thread> threads;
    // The thread's number is captured by value; by reference it would change under the running
    // threads. The references to the log stay valid because the threads are joined before the
    // scope ends.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i)
                kivLogPrint(log.log, KIV_LOG_INFO, "thread %d line %03d end\n", t, i);
        });
    for (std::thread &t : threads)
        t.join();
    std::vector<std::string> lines = fileLines(dir.file("threads.log"));
    ASSERT_EQ(lines.size(), 1200u);
    std::regex whole(kLinePattern + R"(SERVER     INFO   : thread \d line \d{3} end$)");
    for (const std::string &line : lines)
        ASSERT_TRUE(std::regex_search(line, whole)) << line;
}

TEST(TextLog, ALongReportIsReadWhole) {
    TempDir dir;
    KIV_TEXT_LOG *log = kivTextLogCreate(dir.path().c_str());
    ASSERT_NE(log, nullptr);
    // Far more than any one read of the file takes at once.
    const int lines = 20000;
    for (int i = 0; i < lines; ++i)
        kivTextLogPrint(log, "line %05d of the report\n", i);
    char *text = kivTextLogRead(log);
    ASSERT_NE(text, nullptr);
    const std::string whole(text);
    KIV_FREE(text);
    EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), lines);
    EXPECT_NE(whole.find(": line 00000 of the report\n"), std::string::npos);
    // The searched text is 27 characters long, so this says that the report ends with its last
    // line and nothing follows.
    EXPECT_EQ(whole.rfind(": line 19999 of the report\n"), whole.size() - 27);
    kivTextLogDelete(log);
}

// The sized read gives the text the plain read gives, and its length.
TEST(TextLog, TheSizedReadGivesTheTextAndItsLength) {
    TempDir dir;
    KIV_TEXT_LOG *log = kivTextLogCreate(dir.path().c_str());
    ASSERT_NE(log, nullptr);
    // Starts at a value that no empty report gives, so the 0 below must have been written by the
    // read.
    uint64_t length = 99;
    EXPECT_EQ(kivTextLogReadSized(log, &length), nullptr); // empty
    EXPECT_EQ(length, 0u);
    // Mixes carriage returns, empty lines and, for three of the 3000 prints, a line of 5000
    // characters, so that the two reads are compared on uneven lines.
    for (int i = 0; i < 3000; ++i)
        kivTextLogPrint(log, "line %05d\r\n%s\n", i, i % 1000 == 0 ? std::string(5000, 'x').c_str() : "");
    char *plain = kivTextLogRead(log);
    char *sized = kivTextLogReadSized(log, &length);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(sized, nullptr);
    EXPECT_EQ(length, strlen(plain));
    // Compares one byte more than the length, which takes in the closing nul of both texts.
    EXPECT_EQ(std::string(sized, length + 1), std::string(plain, strlen(plain) + 1));
    KIV_FREE(plain);
    KIV_FREE(sized);
    EXPECT_EQ(kivTextLogReadSized(nullptr, &length), nullptr);
    kivTextLogDelete(log);
}

// A report of many megabytes is read in pieces: it is the file's bytes, whole
// and in order, and lines printed after a read follow it in the next one.
TEST(TextLog, AReportOfManyMegabytesIsReadWholeInOrder) {
    TempDir dir;
    KIV_TEXT_LOG *log = kivTextLogCreate(dir.path().c_str());
    ASSERT_NE(log, nullptr);
    const std::string filler(200, 'r');
    const int lines = 40000; // about 10 MB
    for (int i = 0; i < lines; ++i)
        kivTextLogPrint(log, "line %06d %s\n", i, filler.c_str());
    uint64_t length = 0;
    char *text = kivTextLogReadSized(log, &length);
    ASSERT_NE(text, nullptr);
    // The read wrote out what the stream held.
    std::string file;
    // The report's file name is not known here, but it is the only file in the folder, so the loop
    // ends with its content.
    for (const std::string &name : kivtest::folderNames(dir.path()))
        file = kivtest::readFile(dir.path() + "/" + name);
    // Makes sure that the report is large: 40000 lines of 238 bytes are about 9.5 million, above
    // the 8388608 asked for.
    ASSERT_GT(file.size(), size_t(8) << 20);
    ASSERT_EQ(length, file.size());
    // Compared inside EXPECT_TRUE, so a failure does not print megabytes of text.
    EXPECT_TRUE(std::string(text, length) == file);
    EXPECT_EQ(text[length], '\0');
    KIV_FREE(text);
    kivTextLogPrint(log, "after the read\n");
    text = kivTextLogReadSized(log, &length);
    ASSERT_NE(text, nullptr);
    // The earlier bytes must come back unchanged, with the new line after them.
    EXPECT_EQ(std::string(text, file.size()), file);
    EXPECT_EQ(std::string(text + file.size()).find(": after the read\n"), 23u); // after its time stamp
    KIV_FREE(text);
    kivTextLogDelete(log);
}

// The first logger cuts a message at 3071 characters; a report line has to keep all of its more
// than 5000, up to the line feed.
TEST(TextLog, ALineLongerThanTheStackBlockIsWrittenWhole) {
    TempDir dir;
    KIV_TEXT_LOG *log = kivTextLogCreate(dir.path().c_str());
    ASSERT_NE(log, nullptr);
    const std::string path = "/" + std::string(5000, 'd') + "/scene.exr";
    kivTextLogPrint(log, "<NOT FOUND> %s\n", path.c_str());
    char *text = kivTextLogRead(log);
    ASSERT_NE(text, nullptr);
    const std::string whole(text);
    KIV_FREE(text);
    EXPECT_NE(whole.find(": <NOT FOUND> " + path + "\n"), std::string::npos);
    kivTextLogDelete(log);
}

// A text made already is written as its "%s" print writes it: the same
// lines, each after its time stamp, its '%' signs taken as they stand.
TEST(TextLog, AWrittenTextGivesTheLinesOfItsPrint) {
    const std::string longLine = "/" + std::string(5000, 'd') + "/scene.exr";
    const std::string texts[] = {
        "one line\n",
        "first\nsecond\nthird\n",
        "no line end",
        "crlf\r\npieces\r\n\r\n\nafter empty ones\n",
        "100% of %s and %d stay as they are\n",
        "Detected File: '" + longLine + "' 12\nnext\n",
        "",
    };
    // Each line with its time stamp cut off, which differs between the two.
    auto stamped = [](KIV_TEXT_LOG *log) {
        // Reading an empty report gives null, which is what the empty text leads to, so null has
        // to count as an empty string here.
        char *text = kivTextLogRead(log);
        std::string whole = text ? text : "", lines;
        KIV_FREE(text);
        std::istringstream in(whole);
        for (std::string line; std::getline(in, line);) {
            // The stamp has colons but none with a blank after it, so the first match is the end
            // of the stamp, even if the line itself holds the same two characters.
            const size_t mark = line.find(": ");
            EXPECT_EQ(mark, 23u) << line;
            lines += line.substr(mark == std::string::npos ? 0 : mark + 2) + "\n";
        }
        return lines;
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        TempDir dir;
        // Both reports are open in the same folder at once, so this also needs each to have a file
        // of its own.
        KIV_TEXT_LOG *printed = kivTextLogCreate(dir.path().c_str());
        KIV_TEXT_LOG *written = kivTextLogCreate(dir.path().c_str());
        ASSERT_NE(printed, nullptr);
        ASSERT_NE(written, nullptr);
        EXPECT_EQ(kivTextLogPrint(printed, "%s", text.c_str()), 1);
        EXPECT_EQ(kivTextLogWrite(written, text.c_str()), 1);
        EXPECT_EQ(stamped(written), stamped(printed));
        kivTextLogDelete(printed);
        kivTextLogDelete(written);
    }
    EXPECT_EQ(kivTextLogWrite(nullptr, "text"), 0);
}

TEST(TextLog, PrintReadDelete) {
    TempDir dir;
    EXPECT_EQ(kivTextLogCreate(dir.file("missing").c_str()), nullptr);
    EXPECT_EQ(kivTextLogCreate(nullptr), nullptr);
    KIV_TEXT_LOG *log = kivTextLogCreate(dir.path().c_str());
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(kivTextLogRead(log), nullptr); // empty
    EXPECT_EQ(kivTextLogPrint(log, "Number of files   : %u\n", 12u), 1);
    // Gives two stamped lines, as the carriage return and the empty line are dropped.
    EXPECT_EQ(kivTextLogPrint(log, "two\r\nlines\n\n"), 1);
    char *text = kivTextLogRead(log);
    ASSERT_NE(text, nullptr);
    const std::string &stamp = kStamp;
    EXPECT_TRUE(std::regex_match(text, std::regex("^" + stamp + ": Number of files   : 12\n" + stamp +
                                                  ": two\n" + stamp + ": lines\n")))
        << text;
    KIV_FREE(text);
    // Reading leaves the stream at the end: later lines go after the earlier ones.
    kivTextLogPrint(log, "last\n");
    text = kivTextLogRead(log);
    EXPECT_NE(std::string(text).find(": lines\n"), std::string::npos);
    // The searched text is 7 characters long, so it must be the very end of the report.
    EXPECT_EQ(std::string(text).rfind(": last\n"), strlen(text) - 7);
    KIV_FREE(text);

    // Counts the folder's entries, leaving out names that begin with a dot, which the folder's own
    // two entries do. An open report has one file.
    DIR *folder = opendir(dir.path().c_str());
    int files = 0;
    while (dirent *entry = readdir(folder))
        files += entry->d_name[0] != '.';
    closedir(folder);
    EXPECT_EQ(files, 1);
    // Deleting the report removes its file as well, so the second count must be 0.
    kivTextLogDelete(log);
    folder = opendir(dir.path().c_str());
    files = 0;
    while (dirent *entry = readdir(folder))
        files += entry->d_name[0] != '.';
    closedir(folder);
    EXPECT_EQ(files, 0);
    EXPECT_EQ(kivTextLogPrint(nullptr, "x"), 0);
    EXPECT_EQ(kivTextLogRead(nullptr), nullptr);
    kivTextLogDelete(nullptr);
}
