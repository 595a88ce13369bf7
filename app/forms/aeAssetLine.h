// The After Effects asset-list line reader: what one line of the plug-in's
// asset list names, read from its text alone. Plain C++ over the base
// library, no GUI toolkit and no disk: the project scan asks the disk about
// the paths it gives.
//
// It never trusts a line: frame numbers that do not fit 64 bits or run
// backwards name nothing, and a range names at most the cap's frames, however
// close to the largest number it ends.
#pragma once

#include <cstdint>
#include <string>

struct AeAssetLine {
    enum Kind {
        kNothing,      // no field, or a range that names no frame
        kFile,         // `path` as it is, found or not
        kExistingFile, // a range whose file name lacks the first frame's run: `path` when it exists
        kFolder,       // `folder`'s files one level deep; `path` itself when the folder is missing
        kFrames,       // the existing files among the frames `first` to `last`
    };
    Kind kind = kNothing;
    std::string path;   // the line's second field as written
    std::string folder; // kFolder: `path` trimmed, without trailing separators
    // kFrames: a frame's path is `before`, its number zero-padded to `width`
    // digits, then `after`; `path` is the first frame's.
    std::string before;
    std::string after;
    uint64_t first = 0;
    uint64_t last = 0; // first <= last, and last - first below the cap
    size_t width = 0;
};

// Reads one line: comma-separated fields, empty ones skipped; the first is
// the item's name, the second its path. A frame range in the name
// ("[0001-0003]", "{1-12}", "(1-5)") names frames of the path, at most
// maxFrames of them (0 counts as 1); its first number's digits set the width,
// and only the last run of the file name (never a folder) that reads as the
// first frame is replaced. A name without a dot names a folder; anything
// else the file as it is.
AeAssetLine aeAssetLineRead(const std::string &line, uint32_t maxFrames);

// The number of frames of a kFrames line (1 to the cap); 0 for other kinds.
uint64_t aeAssetLineFrameCount(const AeAssetLine &line);

// The path of the frame `first + index` of a kFrames line.
std::string aeAssetLineFramePath(const AeAssetLine &line, uint64_t index);
