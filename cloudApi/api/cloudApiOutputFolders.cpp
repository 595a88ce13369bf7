// The store of the output folders chosen on this computer. Its file is only
// ever replaced whole (kivFileReplace), so a crash leaves the old or the new
// store, never a mix; a file that cannot be read counts as an empty store.
// The store is read again only when its file changed, so a poller pass asking
// for every job costs one status call each.
#include "api/cloudApiOutputFolders.h"

#include "KivraneCStore.h"
#include "KivraneFile.h"
#include "KivraneJsonNesting.h"
#include "KivraneSqlite.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

const char KRV_OUTPUT_FOLDERS_FILE[] = "jobOutputFolders.json";

namespace {

const int kFilePermission = 0600;

struct Entry {
    std::string qid, output, video;
};

// The store's entries, oldest first, as last read from or written to `path`.
struct Store {
    std::mutex lock; // guards everything below
    std::string path;
    struct timespec changed {};
    off_t size = -1;
    std::vector<Entry> entries;
};

// Never destroyed: the job poller's threads may still read it while the
// process exits and runs the destructors of its statics.
Store &store() {
    static Store *kept = new Store;
    return *kept;
}

std::string storePath() {
    KivraneCStore strings;
    const char *folder = kivUserSettingsFolder(&strings);
    return folder ? std::string(folder) + "/" + KRV_OUTPUT_FOLDERS_FILE : std::string();
}

std::vector<Entry> parse(const std::string &text) {
    std::vector<Entry> entries;
    if (!kivJsonNestingWithin(text.data(), text.size())) return entries;
    const nlohmann::json all = nlohmann::json::parse(text, nullptr, false);
    if (!all.is_array()) return entries;
    for (const nlohmann::json &item : all) {
        if (!item.is_object()) continue;
        auto field = [&item](const char *name) {
            auto found = item.find(name);
            return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
        };
        Entry entry{field("qid"), field("output"), field("video")};
        if (!entry.qid.empty()) entries.push_back(entry);
    }
    return entries;
}

// Brings the entries up to the file; call with the lock held.
void refresh(Store &kept) {
    const std::string path = storePath();
    struct stat status {};
    const bool present = !path.empty() && stat(path.c_str(), &status) == 0;
    if (path == kept.path && present && kept.size == status.st_size &&
        kept.changed.tv_sec == status.st_mtim.tv_sec && kept.changed.tv_nsec == status.st_mtim.tv_nsec)
        return;
    kept.path = path;
    kept.entries.clear();
    kept.size = present ? status.st_size : -1;
    kept.changed = present ? status.st_mtim : timespec{};
    if (!present) return;
    std::ifstream file(path, std::ios::binary);
    kept.entries = parse(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
}

} // namespace

bool krvCloudOutputFoldersAdd(const char *qid, const char *outputFolder, const char *videoFolder) {
    if (!qid || !*qid) return false;
    Store &kept = store();
    std::lock_guard<std::mutex> guard(kept.lock);
    refresh(kept);
    if (kept.path.empty()) return false;
    std::vector<Entry> entries;
    for (const Entry &entry : kept.entries)
        if (strcasecmp(entry.qid.c_str(), qid) != 0) entries.push_back(entry);
    entries.push_back({qid, outputFolder ? outputFolder : "", videoFolder ? videoFolder : ""});
    if (entries.size() > KRV_OUTPUT_FOLDERS_KEPT)
        entries.erase(entries.begin(), entries.end() - KRV_OUTPUT_FOLDERS_KEPT);
    nlohmann::json all = nlohmann::json::array();
    for (const Entry &entry : entries)
        all.push_back({{"qid", entry.qid}, {"output", entry.output}, {"video", entry.video}});
    const std::string text = all.dump(1);
    if (!kivFileReplace(kept.path.c_str(), text.data(), text.size(), kFilePermission)) return false;
    kept.size = -1; // read back at the next call, with the file's new time
    return true;
}

bool krvCloudOutputFoldersGet(const char *qid, std::string *outputFolder, std::string *videoFolder) {
    if (!qid || !*qid) return false;
    Store &kept = store();
    std::lock_guard<std::mutex> guard(kept.lock);
    refresh(kept);
    for (auto entry = kept.entries.rbegin(); entry != kept.entries.rend(); ++entry) {
        if (strcasecmp(entry->qid.c_str(), qid) != 0) continue;
        if (outputFolder) *outputFolder = entry->output;
        if (videoFolder) *videoFolder = entry->video;
        return true;
    }
    return false;
}
