// The image-sequence scanner over real temporary folders: the records of a
// table of folder contents, the recursive merge, and removals that touch only
// files the scan listed.
#include "forms/imageSequenceScanner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "KivraneText.h"
#include "TestSupport.h"

namespace {

using kivtest::TempDir;

// Builds prefix + frame + suffix for each frame from first to last, both included, leaving out the
// one equal to skip. The width is a minimum, so a number with more digits stays whole.
// numbered("shot.", 1, 100, 4, ".exr") runs from shot.0001.exr to shot.0100.exr. The default skip
// of -1 matches no frame here, as the ranges start at 1.
std::vector<std::string> numbered(const std::string &prefix, int first, int last, int width,
                                  const std::string &suffix, int skip = -1) {
    std::vector<std::string> names;
    for (int frame = first; frame <= last; ++frame) {
        if (frame == skip) continue;
        std::string digits = std::to_string(frame);
        // The comparison is made in int before subtracting, because width - digits.size() is
        // unsigned and would wrap to a huge count for a number longer than the width. Frame 7 at
        // width 4 gets 4 - 1 = 3 zeros and becomes 0007.
        digits.insert(0, width > int(digits.size()) ? width - digits.size() : 0, '0');
        names.push_back(prefix + digits + suffix);
    }
    return names;
}

void makeFiles(const std::string &folder, const std::vector<std::string> &names) {
    for (const std::string &name : names)
        kivtest::writeFile(folder + "/" + name, name);
}

// The temporary folder's path is known only at run time, so the hash part of a record name has to
// be computed from the same path text that the scanner was given.
std::string keyOf(const std::string &folder) {
    return kivHexText(kivHashFnv1a(folder));
}

// What a record is expected to hold; "{key}" in the name stands for the folder's hash.
struct Expected {
    // The start and end are texts, not numbers, so that the leading zeros are compared too: "0001"
    // and "001" are different results.
    std::string name, displayName, startText, endText;
    // frameRunIndex counts the digit runs of a file name from 0 and tells which one holds the
    // frame number. In shot_v1.0001.exr run 0 is the "1" and run 1 the "0001", so the index is 1,
    // the prefix "shot_v1." and the suffix ".exr".
    uint64_t frameCount, digitCount, frameRunIndex;
    std::string prefix, suffix;
};

// One folder's content and the records a flat scan must give for it. The records are compared by
// position, so their order matters. The title becomes the test's name and must stay unique once
// its punctuation is replaced.
struct ScanCase {
    const char *title;
    std::vector<std::string> files;
    std::vector<Expected> records;
};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<ScanCase> &scanCases() {
    // The expected records stand in byte order of their names, which puts "f_##.exr" before
    // "f_#.exr", since '#' sorts before '.'. Leaving frame 50 out of 1 to 100 gives 49 frames up
    // to 0049 and 50 frames from 0051, told apart by _(0) and _(1). The largest frame number taken
    // is 4294967295, or 2^32 - 1; in the listing that also holds 4294967296 neither file gives a
    // record.
    static const std::vector<ScanCase> cases{
        {"hundred frames and a movie",
         joined(numbered("shot.", 1, 100, 4, ".exr"), {"clip.mov", "notes.txt", "README"}),
         {{"{key}_shot.####.exr", "shot.####.exr", "0001", "0100", 100, 4, 0, "shot.", ".exr"}}},
        {"a gap makes two ranges in frame order",
         numbered("shot.", 1, 100, 4, ".exr", 50),
         {{"{key}_shot.####.exr_(0)", "shot.####.exr", "0001", "0049", 49, 4, 0, "shot.", ".exr"},
          {"{key}_shot.####.exr_(1)", "shot.####.exr", "0051", "0100", 50, 4, 0, "shot.", ".exr"}}},
        {"a lone numbered image",
         {"render_0042.exr"},
         {{"{key}_render_####.exr", "render_####.exr", "0042", "0042", 1, 4, 0, "render_", ".exr"}}},
        {"a lone image with two number runs", {"shot_v2.0001.exr"}, {}},
        {"two versions, the first group recorded with run 0",
         joined(numbered("shot_v1.", 1, 3, 4, ".exr"), numbered("shot_v2.", 1, 3, 4, ".exr")),
         {{"{key}_shot_v#.0001.exr", "shot_v1.####.exr", "0001", "0003", 3, 4, 1, "shot_v1.", ".exr"},
          {"{key}_shot_v2.####.exr", "shot_v2.####.exr", "0001", "0003", 3, 4, 1, "shot_v2.", ".exr"}}},
        {"upper-case extensions are no images", {"a_0001.EXR", "a_0002.EXR", "b_0001.Png"}, {}},
        {"different widths never share a record",
         {"f_9.exr", "f_10.exr"},
         {{"{key}_f_##.exr", "f_##.exr", "10", "10", 1, 2, 0, "f_", ".exr"},
          {"{key}_f_#.exr", "f_#.exr", "9", "9", 1, 1, 0, "f_", ".exr"}}},
        {"two patterns of one folder",
         joined(numbered("a.", 1, 3, 3, ".png"), {"b_01.jpg", "b_02.jpg"}),
         {{"{key}_a.###.png", "a.###.png", "001", "003", 3, 3, 0, "a.", ".png"},
          {"{key}_b_##.jpg", "b_##.jpg", "01", "02", 2, 2, 0, "b_", ".jpg"}}},
        {"names with characters outside the tokens are left out",
         {"my shot 01.exr", "my shot 02.exr", "sh(1).0001.exr", "sh(1).0002.exr", "x+.01.exr"},
         {}},
        {"a name with a blank does not join the plain name's record",
         {"my shot 01.exr", "my shot 02.exr", "myshot01.exr"},
         {{"{key}_myshot##.exr", "myshot##.exr", "01", "01", 1, 2, 0, "myshot", ".exr"}}},
        {"frame numbers at the top of 32 bits",
         {"n.4294967294.exr", "n.4294967295.exr"},
         {{"{key}_n.##########.exr", "n.##########.exr", "4294967294", "4294967295", 2, 10, 0, "n.",
           ".exr"}}},
        {"frame numbers beyond 32 bits", {"m.4294967295.exr", "m.4294967296.exr", "big.99999999999.exr"}, {}},
        {"digit runs beyond 64 bits",
         {"h.123456789012345678901.exr", "h.123456789012345678902.exr", "h.999999999999999999999.exr"},
         {}},
        {"two runs varying together", {"a1.1.exr", "a2.2.exr"}, {}},
        {"an empty folder", {}, {}},
    };
    return cases;
}

class SequenceScannerCases : public ::testing::TestWithParam<ScanCase> {};

// Creates the files of one case, scans them without recursion and compares field by field. The
// frame paths are then checked against the disk, as a record could carry the right counts and
// still point to files that do not exist.
TEST_P(SequenceScannerCases, FindsTheRecordsAndEveryFramePathIsAListedFile) {
    const ScanCase &c = GetParam();
    TempDir dir;
    makeFiles(dir.path(), c.files);
    ImageSequenceScanner scanner(dir.path(), false);
    // These are pointers to records reached through the scanner, so they are used only while it
    // lives and before it scans again at the end of the test.
    const std::vector<ImageSequence *> records = scanner.sequences();
    // The loop below reads c.records[i] for each record found, so a differing count has to end the
    // test here instead of reading past the table.
    ASSERT_EQ(records.size(), c.records.size());
    EXPECT_EQ(scanner.sequenceCount(), c.records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const ImageSequence &got = *records[i];
        const Expected &want = c.records[i];
        std::string name = want.name;
        // The placeholder "{key}" is five characters long and opens each expected name, hence the
        // fixed range 0 to 5.
        name.replace(0, 5, keyOf(dir.path()));
        SCOPED_TRACE(name);
        EXPECT_EQ(got.name, name);
        EXPECT_EQ(got.displayName, want.displayName);
        EXPECT_EQ(got.startText, want.startText);
        EXPECT_EQ(got.endText, want.endText);
        EXPECT_EQ(got.frameCount, want.frameCount);
        EXPECT_EQ(got.digitCount, want.digitCount);
        // One '#' for each digit of the frame number: a digitCount of 4 means "####".
        EXPECT_EQ(got.hashes, std::string(want.digitCount, '#'));
        EXPECT_EQ(got.frameRunIndex, want.frameRunIndex);
        EXPECT_EQ(got.prefix, want.prefix);
        EXPECT_EQ(got.suffix, want.suffix);
        EXPECT_EQ(got.folder, dir.path());
        EXPECT_EQ(scanner.sequenceFolder(got.name), dir.path());
        ASSERT_EQ(got.frames.size(), got.frameCount);
        for (const auto &frame : got.frames) {
            // Cuts the folder and the slash after it, leaving the bare file name.
            const std::string file = frame.second.substr(dir.path().size() + 1);
            // Puts the path together again from the folder, the record's prefix and the rest of
            // the file name. It matches only if the file really starts with that prefix.
            EXPECT_EQ(frame.second, dir.path() + "/" + got.prefix + file.substr(got.prefix.size()));
            EXPECT_TRUE(kivtest::exists(frame.second)) << frame.second;
        }
    }
    // A second scan of the same object starts from nothing.
    EXPECT_EQ(scanner.scan(dir.path(), false), c.records.size());
}

INSTANTIATE_TEST_SUITE_P(SequenceScanner, SequenceScannerCases, ::testing::ValuesIn(scanCases()),
                         [](const ::testing::TestParamInfo<ScanCase> &info) {
                             std::string title;
                             // GoogleTest takes only letters, digits and underscores in a
                             // parameter name, so "a lone numbered image" becomes
                             // a_lone_numbered_image. The cast is needed because isalnum is
                             // undefined for negative char values.
                             for (const char *p = info.param.title; *p; ++p)
                                 title += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return title;
                         });

TEST(SequenceScanner, AMissingFolderOrAnEmptyFolderTextGivesNoRecords) {
    TempDir dir;
    EXPECT_EQ(ImageSequenceScanner(dir.file("missing"), false).sequenceCount(), 0u);
    EXPECT_EQ(ImageSequenceScanner(std::string(), true).sequenceCount(), 0u);
    // A listing without a folder would build paths from the root: nothing.
    ImageSequenceScanner scanner;
    // Under a real folder these two names would form a record, so the zero comes from the empty
    // folder text alone.
    EXPECT_EQ(scanner.scanListings({{"", {"shot.0001.exr", "shot.0002.exr"}}}), 0u);
}

TEST(SequenceScanner, PatternsReplaceDigitsAndDropOtherCharacters) {
    // A name without a digit or without a dot has no pattern, while "0001." passes with nothing
    // after its dot. The accented letter is two UTF-8 bytes and both are dropped. "my shot 01.exr"
    // loses its blanks and gets the same pattern as myshot01.exr, so an equal pattern does not
    // prove that two files belong together.
    const std::vector<std::pair<std::string, std::string>> cases{{"shot_v2.0001.exr", "shot_v#.####.exr"},
                                                                 {"my shot 01.exr", "myshot##.exr"},
                                                                 {"shot.exr", ""},
                                                                 {"shot0001", ""},
                                                                 {"0001.", "####."},
                                                                 {"\xc3\xa9t\xc3\xa9.01.png", "t.##.png"}};
    for (const auto &c : cases)
        EXPECT_EQ(imageSequenceNamePattern(c.first), c.second) << c.first;
}

TEST(SequenceScanner, ARecursiveScanMergesComplementaryPartsOfOneSequence) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("b").c_str(), 0700), 0);
    makeFiles(dir.file("a"), numbered("shot.", 1, 2, 4, ".exr"));
    makeFiles(dir.file("b"), numbered("shot.", 3, 4, 4, ".exr"));
    // The parent holds nothing but the two subfolders, so a flat scan finds no files.
    EXPECT_EQ(ImageSequenceScanner(dir.path(), false).sequenceCount(), 0u);

    ImageSequenceScanner scanner(dir.path(), true);
    ASSERT_EQ(scanner.sequenceCount(), 1u);
    const ImageSequence &merged = *scanner.sequences()[0];
    // A merged record has no single home: its name carries no folder hash and its folder is empty.
    // Only the paths in frames tell where each file lies.
    EXPECT_EQ(merged.name, "shot.####.exr");
    EXPECT_EQ(merged.displayName, "shot.####.exr");
    EXPECT_EQ(merged.folder, "");
    EXPECT_EQ(merged.startText, "0001");
    EXPECT_EQ(merged.endText, "0004");
    EXPECT_EQ(merged.frameCount, 4u);
    // Frames 1 and 2 must keep their paths in a, and 3 and 4 theirs in b; comparing the whole map
    // also rules out extra frames.
    const std::map<uint64_t, std::string> frames{{1, dir.file("a/shot.0001.exr")},
                                                 {2, dir.file("a/shot.0002.exr")},
                                                 {3, dir.file("b/shot.0003.exr")},
                                                 {4, dir.file("b/shot.0004.exr")}};
    EXPECT_EQ(merged.frames, frames);
}

TEST(SequenceScanner, RemovingDeletesOnlyTheListedFramesOfThatRecord) {
    TempDir dir;
    makeFiles(dir.path(), numbered("shot.", 1, 3, 4, ".exr"));
    // Near misses that a removal by pattern or by name start would catch: the .bak file begins
    // with a listed frame's whole name, and "my shot 01.exr" shares its pattern with myshot01.exr.
    makeFiles(dir.path(),
              {"clip.mov", "shot.0001.exr.bak", "my shot 01.exr", "myshot01.exr", "other.01.png"});
    ImageSequenceScanner scanner(dir.path(), false);
    // The three records are shot, myshot and other; the movie, the .bak file and the name with
    // blanks belong to none.
    ASSERT_EQ(scanner.sequenceCount(), 3u);
    const std::string shot = keyOf(dir.path()) + "_shot.####.exr";
    const std::string plain = keyOf(dir.path()) + "_myshot##.exr";

    EXPECT_EQ(scanner.removeSequenceFiles("no such record"), 0u);
    // Three frames and five other files, all still there after the unknown name.
    EXPECT_EQ(kivtest::folderNames(dir.path()).size(), 8u);

    // A frame gone since the scan is not counted; the others still go.
    ASSERT_EQ(unlink(dir.file("shot.0002.exr").c_str()), 0);
    EXPECT_EQ(scanner.removeSequenceFiles(shot), 2u);
    EXPECT_EQ(scanner.removeSequenceFiles(plain), 1u);
    // Of the eight files one was unlinked by hand, two went with the shot record and one with the
    // myshot record, which leaves these four. The other.01.png stays because its own record was
    // never removed.
    const std::vector<std::string> left{"clip.mov", "my shot 01.exr", "other.01.png", "shot.0001.exr.bak"};
    EXPECT_EQ(kivtest::folderNames(dir.path()), left);
}

} // namespace
