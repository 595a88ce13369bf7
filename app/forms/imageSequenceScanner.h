// The image-sequence scanner: finds the numbered image sequences of a render
// output folder (shot.0001.exr to shot.0100.exr) in the names its listing
// gives, as plain UTF-8 byte texts. No GUI toolkit here.
//
// A record lists only files the scan listed: a record whose built frame paths
// name any other file (names with characters outside the name tokens, digit
// runs beyond the number ranges) is left out, so that deleting a sequence can
// never touch a file that was not part of it. Records come out ordered by
// name; ranges of one key are numbered in frame order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

struct ImageSequence {
    std::string name; // the sequence key, unique within one scan
    std::string startText;
    std::string endText;
    std::string hashes;
    std::string displayName; // prefix + hashes + suffix
    std::string folder;      // empty for a record merged from several folders
    uint64_t frameCount = 0;
    uint64_t digitCount = 0;
    uint64_t frameRunIndex = 0;
    std::string prefix;
    std::string suffix;
    std::map<uint64_t, std::string> frames; // frame number -> path of its file
};

// One folder's file names, as a listing gives them (bare names).
struct ImageSequenceListing {
    std::string folder;
    std::vector<std::string> names;
};

class ImageSequenceScanner {
  public:
    ImageSequenceScanner() = default;
    // Scans at once (scan).
    ImageSequenceScanner(const std::string &folder, bool recursive);
    ~ImageSequenceScanner();
    ImageSequenceScanner(const ImageSequenceScanner &) = delete;
    ImageSequenceScanner &operator=(const ImageSequenceScanner &) = delete;

    // Starts from nothing, scans the folder (and with `recursive` every folder
    // below it) and returns the number of records.
    uint64_t scan(const std::string &folder, bool recursive);
    // The same over listings already made, in their order.
    uint64_t scanListings(const std::vector<ImageSequenceListing> &listings);

    uint64_t sequenceCount() const { return records_.size(); }
    // Owned by the scanner; valid until the next scan or its end.
    std::vector<ImageSequence *> sequences() const { return records_; }
    // Empty when no record has that name.
    std::string sequenceFolder(const std::string &name) const;
    // Removes the frame files of the named record, each a file this scan
    // listed; the number removed (0 for an unknown name).
    uint64_t removeSequenceFiles(const std::string &name);

  private:
    struct Tally {
        std::map<uint64_t, std::unordered_map<std::string, uint64_t>> runs; // run -> digits -> count
        std::string firstFile;
        std::string folder;
    };

    void clear();
    void scanFolder(const std::string &folder, const std::vector<std::string> &names);
    std::string registerGroup(const std::string &folder, const std::string &keyText,
                              const std::vector<std::string> &names);
    void resolveKey(const std::string &key, const Tally &tally);
    void makeSequences(const std::string &key, const Tally &tally, uint64_t run);
    void buildSequences();
    void mergeSequences();

    std::vector<ImageSequence *> records_;
    std::map<std::string, Tally> tallies_;   // key order keeps the scan deterministic
    std::unordered_set<std::string> listed_; // folder + "/" + name of every listed file
    std::unordered_map<std::string, ImageSequence *> byName_;
};

// Name tokens and patterns, for tests and the fuzz target.
// The name's tokens, each number token replaced by as many "#" as it has
// digits; empty when the name holds no "." or the result holds no "#".
std::string imageSequenceNamePattern(const std::string &name);
