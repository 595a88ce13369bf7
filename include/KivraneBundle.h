// Import of a file bundle: a JSON message from the farm that carries files
// ({"files": [{"relpath", "size", "content_format", "content" or
// "content_base64"}]}) to be written below a target folder. The bundle is
// outside input: no entry may write outside the target folder, whatever its
// path says (an absolute path, a ".." step, or a link inside the folder that
// leads out).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

using KIV_FILE_BUNDLE = nlohmann::json;

// Writes the bundle's files below `root` (made with its missing levels).
// `mode` decides about a file that exists: 0 keep it, 1 keep it when its size
// is the declared "size", any other value overwrite it. Each file is written
// to a temporary file beside it and renamed into place.
//
// Throws std::runtime_error with an "importFromMessage: " text (or the JSON
// library's type errors, or base64Decode's error) at the first bad entry;
// files written before stay. An entry whose path would lead outside `root` is
// refused and skipped while the others are written; when any was refused, the
// import then throws "importFromMessage: refused paths outside the target
// folder: " and the refused paths, separated by ", ".
void importFromMessage(const KIV_FILE_BUNDLE &bundle, const std::u16string &root, int32_t mode);
