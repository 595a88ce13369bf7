// Path and single-file helpers of the standard-library part of the base
// library: relative paths, subfolder lists, Base64 decoding, existence and
// size tests, whole-file reads and writes, and removal by age.
//
// Narrow paths are UTF-8 byte strings; wide paths are UTF-16 (std::u16string).
// Both have no length limit. The separator is "/";
// drive letters and network forms do not occur, and paths compare exactly,
// element by element. A subfolder walk never descends into a folder that
// encloses it (a link back up the tree), so it always ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KivraneCompress.h" // kivBuffer

// Conversions between the two path forms. Throw
// std::runtime_error("invalid wchar_t filename argument") for a wide text that
// is not UTF-16 (a lone surrogate), and
// std::runtime_error("invalid char filename argument") for bytes that are not UTF-8.
std::string kivPathNarrow(const std::u16string &path);
std::u16string kivPathWide(const std::string &path);

// ---- Relative paths, subfolder lists, Base64 ---------------------------

// The path of `path` as seen from the folder `base`, both made absolute against
// the current folder first: ".." for every element of base left after the
// common part, then the rest of path, joined with "/". Empty when both are the
// same. Elements are compared exactly and no link is resolved.
std::string kivRelativePath(const std::string &path, const std::string &base);
std::u16string kivRelativePathWide(const std::u16string &path, const std::u16string &base);

// Appends the full paths of the subfolders of `folder` whose names do not begin
// with "." (of every depth, depth first, when recursive) and returns the list's
// size. A folder that is missing or not a folder leaves the list untouched.
// Errors of the walk are written as one "Error: " line to stderr; what was
// collected stays.
size_t kivSubfolderList(const std::string &folder, std::vector<std::string> &list, bool recursive);
size_t kivSubfolderListWide(const std::u16string &folder, std::vector<std::u16string> &list, bool recursive);

// Standard Base64 (RFC 4648 alphabet). "=" ends the text; blanks, tabs, CR and
// LF are skipped; incomplete trailing bits are dropped. Throws
// std::runtime_error("base64Decode: invalid character in input") on any other byte.
std::vector<uint8_t> base64Decode(const std::string &text);

// ---- Path and file utilities -------------------------------------------

// True when the path exists (following links). Missing and unreadable paths are false.
bool kivFsExists(const std::string &path);
bool kivFsExistsWide(const std::u16string &path);

// Size of a regular file, -1 for anything else or on any error.
int64_t kivFsFileSizeWide(const std::u16string &path);

// The last element of a path, and the path without it, by the path library's rules.
std::string kivPathFileName(const std::string &path);
std::u16string kivPathFileNameWide(const std::u16string &path);
std::string kivPathParent(const std::string &path);
std::u16string kivPathParentWide(const std::u16string &path);

// kivRelativePathWide(path, base).
std::u16string kivPathRelativeWide(const std::u16string &path, const std::u16string &base);

// The path of `file` below `folder` (both made absolute and weakly canonical),
// "." for the folder itself, empty when the file lies outside the folder or
// the folder is not an existing folder. One pair of enclosing double quotes
// around `file` is removed; quote characters inside names are kept. Raises
// std::filesystem::filesystem_error when the folder's status cannot be read.
std::u16string kivPathRelativeInside(const std::u16string &folder, const std::u16string &file);

// The folder that holds the running program. Throws std::runtime_error("Failed to get path.").
std::string kivModuleFolder();

// Whether `text` is an existing path of a given form: 1 this system's own
// absolute form (a leading "/", no "*" or "?"), 2 POSIX (a leading "/"), 0
// either. Control characters, '"', '<', '>' and '|' are refused in every form.
bool kivPathFormExists(const std::string &text, int32_t form);
// kivPathFormExists(text, 1).
bool kivWinPathExists(const std::string &text);

// The whole file, CR LF pairs read as LF; empty when it cannot be opened.
std::string kivFileReadText(const std::string &path);

// The file's bytes in a new buffer and its size in `length`. None when the file
// cannot be opened (length unchanged), is empty (length 0) or cannot be read whole.
std::shared_ptr<kivBuffer> kivFileReadShared(const std::u16string &path, uint64_t &length);
// The same into `bytes`, replaced (a caller reading many files in turn keeps
// one buffer for all of them), through the path as it is: false, with `bytes`
// empty, when the file cannot be opened, is no regular file, is empty or
// cannot be read whole.
bool kivFileReadInto(const std::string &path, std::vector<uint8_t> &bytes);

// Replaces the file whole with `text` (kivFileReplace, usual permission).
// True only when every byte was written and the file took its place.
bool kivFileWriteText(const std::string &path, const std::string &text);

// Removes a regular file whose last write lies strictly more than `seconds` in
// the past; true when it was removed.
bool kivFileRemoveIfOlder(const std::u16string &path, int64_t seconds);
