// Feeds the image-sequence scanner lists of file names (one a line; the lines
// after a "--" line form a second folder). Every frame path of a record must
// be a listed file, the record must hold as many frames as it counts from its
// first to its last, records come ordered by name, and the same names listed
// in reverse order give the same records.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "forms/imageSequenceScanner.h"

namespace {

std::vector<ImageSequenceListing> listingsOf(const uint8_t *data, size_t size) {
    std::vector<ImageSequenceListing> listings{{"/fuzz/a", {}}};
    std::string line;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != '\n') {
            line += char(data[i]);
            continue;
        }
        if (line == "--" && listings.size() == 1)
            listings.push_back({"/fuzz/b", {}});
        else if (!line.empty() && line.find('/') == std::string::npos && line.find('\0') == std::string::npos)
            listings.back().names.push_back(line);
        line.clear();
    }
    return listings;
}

// The records as one text, for comparing two scans.
std::string recordsText(const ImageSequenceScanner &scanner) {
    std::string text;
    for (const ImageSequence *record : scanner.sequences()) {
        text += record->name + "|" + record->displayName + "|" + record->folder + "|" + record->startText +
                "|" + record->endText + "|" + std::to_string(record->frameRunIndex) + "\n";
        for (const auto &frame : record->frames)
            text += std::to_string(frame.first) + "=" + frame.second + "\n";
    }
    return text;
}

void check(const ImageSequenceScanner &scanner, const std::vector<ImageSequenceListing> &listings) {
    std::set<std::string> listed;
    for (const ImageSequenceListing &listing : listings)
        for (const std::string &name : listing.names)
            listed.insert(listing.folder + "/" + name);
    std::string previous;
    for (const ImageSequence *record : scanner.sequences()) {
        if (record->name < previous) abort();
        previous = record->name;
        if (record->frames.empty() || record->frames.size() != record->frameCount) abort();
        const uint64_t first = record->frames.begin()->first, last = record->frames.rbegin()->first;
        if (last - first + 1 != record->frameCount) abort();
        if (std::strtoull(record->startText.c_str(), nullptr, 10) != first ||
            std::strtoull(record->endText.c_str(), nullptr, 10) != last)
            abort();
        if (record->startText.size() != record->digitCount ||
            record->hashes != std::string(record->digitCount, '#'))
            abort();
        if (record->displayName != record->prefix + record->hashes + record->suffix) abort();
        for (const auto &frame : record->frames)
            if (!listed.count(frame.second)) abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<ImageSequenceListing> listings = listingsOf(data, size);
    ImageSequenceScanner scanner;
    if (scanner.scanListings(listings) != scanner.sequenceCount()) abort();
    check(scanner, listings);

    for (ImageSequenceListing &listing : listings)
        std::reverse(listing.names.begin(), listing.names.end());
    ImageSequenceScanner reversed;
    reversed.scanListings(listings);
    if (recordsText(reversed) != recordsText(scanner)) abort();
    return 0;
}
