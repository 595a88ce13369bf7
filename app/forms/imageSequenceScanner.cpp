// Image-sequence scanner (see the header). Works on the names a listing gave;
// the only files it touches are removals of frame files it listed itself.
#include "forms/imageSequenceScanner.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <set>

#include "KivraneFolders.h"
#include "KivraneText.h"

namespace {

// A maximal stretch of one character class. The text keeps its leading zeros, since digit width
// matters later: "shot.0001.exr" gives the word "shot.", the number "0001" and the word ".exr".
struct Token {
    bool number = false;
    std::string text;
};

// A "-" is a word character, so in "a-5.exr" the frame is 5 and the sign stays in the prefix.
// Bytes of non-ASCII UTF-8 characters are in neither class.
bool isWordChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' || c == '.';
}

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// The word and number tokens of a name; none for a name without ".". Any
// other character belongs to no token and is dropped.
std::vector<Token> tokensOf(const std::string &name) {
    std::vector<Token> tokens;
    if (name.find('.') == std::string::npos) return tokens;
    size_t i = 0;
    while (i < name.size()) {
        const unsigned char c = name[i];
        // A dropped character still ends the token before it, so "a b.1" gives "a", "b." and "1",
        // which no longer join to the original name.
        if (!isWordChar(c) && !isDigit(c)) {
            ++i;
            continue;
        }
        const bool number = isDigit(c);
        size_t end = i;
        // The class of the first character fixes the class of the run, and that character always
        // matches, so each pass moves forward by at least one.
        while (end < name.size() && (number ? isDigit(name[end]) : isWordChar(name[end])))
            ++end;
        tokens.push_back({number, name.substr(i, end - i)});
        i = end;
    }
    return tokens;
}

// True when every character of the name belongs to a token: only such a
// name is rebuilt exactly from prefix, frame digits and suffix.
bool wholeTokens(const std::string &name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return isWordChar(c) || isDigit(c); });
}

std::string extensionOf(const std::string &name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool isImageName(const std::string &name) {
    // The comparison is case-sensitive and the list is in lower case: "shot.1.EXR" does not count
    // as an image name.
    static const std::set<std::string> extensions{"exr", "png", "jpeg", "jpg", "tif",  "tiff", "hdr", "psd",
                                                  "ai",  "eps", "ps",   "psf", "bmp",  "rle",  "dib", "cin",
                                                  "dpx", "gif", "iff",  "tdi", "rgbe", "xyze", "sgi", "bw",
                                                  "rgb", "tga", "vda",  "icb", "vst"};
    const std::string extension = extensionOf(name);
    return !extension.empty() && extensions.count(extension) != 0;
}

// The first and last position of every maximal "#" run of a pattern.
std::vector<std::pair<size_t, size_t>> hashRuns(const std::string &pattern) {
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '#') continue;
        size_t end = i;
        // Both ends are inclusive: "shot.####.exr" gives the pair 5 and 8.
        while (end + 1 < pattern.size() && pattern[end + 1] == '#')
            ++end;
        runs.emplace_back(i, end);
        i = end;
    }
    return runs;
}

// The characters of a name at a run's positions, cut at the end of the name.
std::string textAt(const std::string &name, const std::pair<size_t, size_t> &run) {
    if (run.first >= name.size()) return std::string();
    return name.substr(run.first, run.second - run.first + 1);
}

// Succeeds only when the whole text is one number that fits the type. Leading zeros are accepted,
// so "0001" reads as 1; the caller picks the allowed range through the type of the value.
template <typename Number> bool parseWhole(const std::string &text, Number &value) {
    if (text.empty()) return false;
    const char *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// The width is a minimum: 7 at width 4 gives "0007", and 12345 at width 4 keeps its five digits.
std::string padded(uint64_t value, uint64_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

// Appends a name's tokens to the prefix (before frame run r) and the suffix
// (after it); number token r goes to neither.
void splitAroundFrame(const std::string &name, uint64_t r, ImageSequence &record) {
    // Counts the number tokens already passed. For "shot_02.0001.exr" with r = 1, "shot_", "02"
    // and "." go to the prefix, "0001" is skipped and ".exr" goes to the suffix.
    uint64_t passed = 0;
    for (const Token &token : tokensOf(name)) {
        if (!token.number) {
            (passed == 0 || passed <= r ? record.prefix : record.suffix) += token.text;
            continue;
        }
        if (passed < r)
            record.prefix += token.text;
        else if (passed > r)
            record.suffix += token.text;
        ++passed;
    }
}

// Must build paths in the same form in which scanListings fills listed_, because the two are
// compared as texts.
std::string framePath(const ImageSequence &record, uint64_t frame) {
    return record.folder + "/" + record.prefix + padded(frame, record.digitCount) + record.suffix;
}

} // namespace

std::string imageSequenceNamePattern(const std::string &name) {
    std::string pattern;
    bool numbered = false;
    for (const Token &token : tokensOf(name)) {
        if (token.number) {
            // One "#" per digit keeps the width in the pattern, so "a.9.exr" and "a.10.exr" have
            // different patterns and are grouped apart.
            pattern.append(token.text.size(), '#');
            numbered = true;
        } else {
            pattern += token.text;
        }
    }
    return numbered ? pattern : std::string();
}

ImageSequenceScanner::ImageSequenceScanner(const std::string &folder, bool recursive) {
    scan(folder, recursive);
}

ImageSequenceScanner::~ImageSequenceScanner() {
    clear();
}

// Deletes the records this scanner owns and drops the name index with them, as its pointers would
// otherwise dangle. Pointers handed out by sequences() end here too.
void ImageSequenceScanner::clear() {
    for (ImageSequence *record : records_)
        delete record;
    records_.clear();
    tallies_.clear();
    listed_.clear();
    byName_.clear();
}

uint64_t ImageSequenceScanner::scan(const std::string &folder, bool recursive) {
    std::vector<ImageSequenceListing> listings;
    if (!folder.empty()) {
        // The listing is stored first and its names are filled in place. With an empty folder
        // there are no listings, yet scanListings still runs and discards the previous results.
        listings.push_back({folder, {}});
        kivFolderListFiles(folder, listings.back().names, false);
        if (recursive) {
            std::vector<std::string> folders;
            kivFolderListAll(folder, folders, true);
            for (const std::string &below : folders) {
                listings.push_back({below, {}});
                kivFolderListFiles(below, listings.back().names, false);
            }
        }
    }
    return scanListings(listings);
}

uint64_t ImageSequenceScanner::scanListings(const std::vector<ImageSequenceListing> &listings) {
    clear();
    for (const ImageSequenceListing &listing : listings) {
        // A frame path is the folder, "/" and a name: no folder, no paths.
        if (listing.folder.empty()) continue;
        // All names go in, including those that form no sequence, and all listings are entered
        // before buildSequences checks its frame paths against this set.
        for (const std::string &name : listing.names)
            listed_.insert(listing.folder + "/" + name);
        scanFolder(listing.folder, listing.names);
    }
    buildSequences();
    return records_.size();
}

// Sorts one folder's names by pattern, then walks each pattern's names in order and cuts them into
// groups wherever the numbers stop following on. Each group is registered under a key whose frame
// digits are hashed.
void ImageSequenceScanner::scanFolder(const std::string &folder, const std::vector<std::string> &names) {
    std::set<std::string> patterns;
    std::map<std::string, std::vector<std::string>> byPattern;
    for (const std::string &name : names) {
        // A name with other characters could never be one of its record's frame paths.
        if (!wholeTokens(name)) continue;
        std::string pattern = imageSequenceNamePattern(name);
        if (pattern.empty()) continue;
        if (isImageName(name)) patterns.insert(pattern);
        byPattern[pattern].push_back(name);
    }
    for (const std::string &pattern : patterns) {
        const std::vector<std::pair<size_t, size_t>> runs = hashRuns(pattern);
        std::vector<std::string> &sorted = byPattern[pattern];
        // Names of one pattern have equal length and their digits at equal positions, so byte
        // order is also numeric order: "a.09.exr" comes before "a.10.exr". The walk below compares
        // neighbours and depends on this.
        std::sort(sorted.begin(), sorted.end());

        std::vector<std::string> previous;
        std::string group;
        uint64_t frameRun = 0;
        std::map<std::string, uint64_t> groupRun;
        std::map<std::string, std::vector<std::string>> groups;
        for (const std::string &name : sorted) {
            if (previous.empty()) {
                group = name;
                for (const auto &run : runs) {
                    std::string digits = textAt(name, run);
                    if (kivIsDigits(digits)) previous.push_back(std::move(digits));
                }
            } else {
                std::vector<std::string> numbers;
                for (const auto &run : runs)
                    numbers.push_back(textAt(name, run));
                // Compares each number run with the one in the name before. An equal run is passed
                // over, a run one higher is noted as the frame run, and anything else closes the
                // group and opens a new one with this name.
                for (size_t j = 0; j < previous.size(); ++j) {
                    int64_t before = 0, now = 0;
                    const bool numeric =
                        j < numbers.size() && parseWhole(previous[j], before) && parseWhole(numbers[j], now);
                    if (numeric && now == before) continue;
                    // The limit test comes first so that adding one to the largest 64-bit value
                    // cannot overflow.
                    if (numeric && before < std::numeric_limits<int64_t>::max() && now == before + 1) {
                        frameRun = j;
                        continue;
                    }
                    // With frames 1, 2 and 4 the step from 2 to 4 closes the first group here.
                    // frameRun is not reset, so the lone frame 4 uses the same run and both groups
                    // end up under one key.
                    groupRun[group] = frameRun;
                    group = name;
                    break;
                }
                previous = std::move(numbers);
            }
            groups[group].push_back(name);
        }
        // No later name closes the last group, so its frame run is stored here.
        groupRun[group] = frameRun;

        for (const auto &entry : groups) {
            std::string keyText = entry.first;
            const uint64_t run = groupRun[entry.first];
            if (run < runs.size() && runs[run].first < keyText.size()) {
                const size_t last = std::min(runs[run].second, keyText.size() - 1);
                // Hashing the frame digits makes the key independent of the group's first frame:
                // "a.1.exr" and "a.4.exr" both become "a.#.exr" and share one tally.
                std::fill(keyText.begin() + runs[run].first, keyText.begin() + last + 1, '#');
            }
            const std::string key = registerGroup(folder, keyText, entry.second);
            if (!key.empty()) tallies_[key].folder = folder;
        }
    }
}

std::string ImageSequenceScanner::registerGroup(const std::string &folder, const std::string &keyText,
                                                const std::vector<std::string> &names) {
    std::string key;
    for (const std::string &name : names) {
        if (!isImageName(name)) continue;
        // The folder's hash in the key keeps equal patterns of different folders in separate
        // tallies.
        key = kivHexText(kivHashFnv1a(folder)) + "_" + keyText;
        auto found = tallies_.find(key);
        if (found == tallies_.end()) {
            found = tallies_.emplace(key, Tally()).first;
            // The first file stands for the whole key: prefix and suffix are later cut from this
            // name.
            found->second.firstFile = name;
        }
        uint64_t index = 0;
        // Tallies distinct digit texts by number position: "s1.01.exr" and "s1.02.exr" give run 0
        // the text "1" counted twice, and run 1 the texts "01" and "02" once each.
        for (const Token &token : tokensOf(name))
            if (token.number) ++found->second.runs[index++][token.text];
    }
    return key;
}

// Decides which number of a key counts the frames. A sole number is taken even for a single file;
// among several numbers exactly one must vary, otherwise the key gives no record.
void ImageSequenceScanner::resolveKey(const std::string &key, const Tally &tally) {
    if (tally.runs.size() == 1 && tally.runs.begin()->first == 0) {
        const auto &digits = tally.runs.begin()->second;
        if (digits.size() >= 2) return makeSequences(key, tally, 0);
        uint32_t frame = 0;
        // A single file becomes a one-frame record, provided its number fits in 32 bits.
        if (digits.size() != 1 || !parseWhole(digits.begin()->first, frame)) return;
        auto *record = new ImageSequence;
        record->name = key;
        record->frameCount = 1;
        record->startText = record->endText = digits.begin()->first;
        record->digitCount = record->startText.size();
        record->hashes.assign(record->digitCount, '#');
        record->folder = tally.folder;
        splitAroundFrame(tally.firstFile, 0, *record);
        record->displayName = record->prefix + record->hashes + record->suffix;
        records_.push_back(record);
        return;
    }
    uint64_t varying = 0, run = 0;
    for (const auto &entry : tally.runs) {
        if (entry.second.size() > 1) {
            ++varying;
            run = entry.first;
        }
    }
    if (varying == 1) makeSequences(key, tally, run);
}

// Turns the values of one run into records, one for each unbroken range of frame numbers.
void ImageSequenceScanner::makeSequences(const std::string &key, const Tally &tally, uint64_t run) {
    std::vector<std::pair<uint32_t, std::string>> numbers;
    for (const auto &entry : tally.runs.at(run)) {
        uint32_t number = 0;
        // A frame number beyond 32 bits leaves the whole key out.
        if (!parseWhole(entry.first, number)) return;
        numbers.emplace_back(number, entry.first);
    }
    std::sort(numbers.begin(), numbers.end());
    // The digit texts of one key share one width, so the first text's width serves for the rest.
    const uint64_t digitCount = numbers.front().second.size();

    std::vector<std::pair<size_t, size_t>> ranges; // first and last index into numbers
    for (size_t i = 0; i < numbers.size(); ++i) {
        // The ULL operand widens the sum, so 4294967295 + 1 does not wrap round to 0. Index 0
        // always opens a range, which gives back() an element to extend.
        if (i > 0 && numbers[i].first == numbers[i - 1].first + 1ULL)
            ranges.back().second = i;
        else
            ranges.emplace_back(i, i);
    }
    for (size_t n = 0; n < ranges.size(); ++n) {
        auto *record = new ImageSequence;
        const auto &first = numbers[ranges[n].first];
        const auto &last = numbers[ranges[n].second];
        record->digitCount = digitCount;
        record->hashes.assign(digitCount, '#');
        record->frameRunIndex = run;
        record->folder = tally.folder;
        // An unbroken key keeps its plain name. Frames 1, 2 and 4 make two records instead: "_(0)"
        // with frames 1 to 2 and "_(1)" with frame 4.
        if (ranges.size() == 1) {
            record->name = key;
            record->frameCount = numbers.size();
            record->startText = first.second;
            record->endText = last.second;
        } else {
            record->name = key + "_(" + std::to_string(n) + ")";
            record->frameCount = uint64_t(last.first) - first.first + 1;
            record->startText = padded(first.first, digitCount);
            record->endText = padded(last.first, digitCount);
        }
        splitAroundFrame(tally.firstFile, run, *record);
        record->displayName = record->prefix + record->hashes + record->suffix;
        records_.push_back(record);
    }
}

// Runs the stages in a fixed order: resolve keys into records, drop those whose frames were not
// all listed, merge, sort, and index last, because merging deletes records.
void ImageSequenceScanner::buildSequences() {
    for (const auto &entry : tallies_)
        resolveKey(entry.first, entry.second);

    std::vector<ImageSequence *> kept;
    for (ImageSequence *record : records_) {
        uint32_t start = 0, end = 0;
        // The start and end texts must parse and span exactly frameCount frames before any path is
        // built.
        bool sound = parseWhole(record->startText, start) && parseWhole(record->endText, end) &&
                     start <= end && uint64_t(end) - start + 1 == record->frameCount;
        // The 64-bit counter lets the loop end even when the last frame is 4294967295. The first
        // unlisted path stops it, and the record is then deleted.
        for (uint64_t frame = start; sound && frame <= end; ++frame) {
            std::string path = framePath(*record, frame);
            // Only files the scan listed: a name whose built path differs is left out.
            sound = listed_.count(path) != 0;
            record->frames.emplace(frame, std::move(path));
        }
        if (sound)
            kept.push_back(record);
        else
            delete record;
    }
    records_ = std::move(kept);
    mergeSequences();

    std::stable_sort(records_.begin(), records_.end(),
                     [](const ImageSequence *a, const ImageSequence *b) { return a->name < b->name; });
    for (ImageSequence *record : records_)
        byName_[record->name] = record;
}

// Joins records that share a display name, whether from several folders or from ranges of one key,
// when together they leave no gap. Frames 1 to 50 in one folder and 51 to 100 in another become
// one record of 100.
void ImageSequenceScanner::mergeSequences() {
    std::map<std::string, std::vector<ImageSequence *>> groups;
    for (ImageSequence *record : records_)
        groups[record->displayName].push_back(record);
    for (const auto &group : groups) {
        if (group.second.size() < 2) continue;
        std::map<uint64_t, std::string> frames;
        uint64_t lowest = std::numeric_limits<uint64_t>::max(), highest = 0;
        for (const ImageSequence *record : group.second) {
            // When two records hold the same frame number, emplace keeps the path of the one that
            // comes first in records_.
            for (const auto &frame : record->frames)
                frames.emplace(frame.first, frame.second);
            // Each record that passed buildSequences has at least one frame, which begin() and
            // rbegin() rely on.
            lowest = std::min(lowest, record->frames.begin()->first);
            highest = std::max(highest, record->frames.rbegin()->first);
        }
        // Frames 1, 2 and 4 are three entries over a span of four, so such a group stays as
        // separate records.
        if (frames.size() != highest - lowest + 1) continue;
        const ImageSequence *last = group.second.back();
        auto *merged = new ImageSequence;
        // The merged record goes by its display name, without a folder hash; its folder stays
        // empty, while each frame keeps its full path.
        merged->name = merged->displayName = group.first;
        merged->frameCount = frames.size();
        merged->frames = std::move(frames);
        merged->digitCount = last->digitCount;
        merged->hashes = last->hashes;
        merged->frameRunIndex = last->frameRunIndex;
        merged->prefix = last->prefix;
        merged->suffix = last->suffix;
        merged->startText = padded(lowest, merged->digitCount);
        merged->endText = padded(highest, merged->digitCount);
        for (ImageSequence *record : group.second) {
            // The pointer leaves records_ before its record is deleted. The fields needed from the
            // last record were copied above, so this loop must stay after them.
            records_.erase(std::find(records_.begin(), records_.end(), record));
            delete record;
        }
        records_.push_back(merged);
    }
}

// An empty result can also mean a merged record, so it does not prove that the name is unknown.
std::string ImageSequenceScanner::sequenceFolder(const std::string &name) const {
    const auto found = byName_.find(name);
    return found == byName_.end() ? std::string() : found->second->folder;
}

// Counts only the files actually deleted; one that cannot be removed is passed over. The records
// and the listing stay as they were, so a new scan is needed to see the change.
uint64_t ImageSequenceScanner::removeSequenceFiles(const std::string &name) {
    const auto found = byName_.find(name);
    if (found == byName_.end()) return 0;
    uint64_t removed = 0;
    for (const auto &frame : found->second->frames)
        if (listed_.count(frame.second) && std::remove(frame.second.c_str()) == 0) ++removed;
    return removed;
}
