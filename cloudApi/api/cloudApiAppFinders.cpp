// The installed-application finders; see cloudApiAppFinders.h. Registry
// values, folder names and links are outside input here: they only choose
// which folders are looked at, and a folder is walked at most once whatever
// links lead back to it.
#include "api/cloudApiAppFinders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <unordered_set>
#include <utility>

#include "KivraneRegistry.h"
#include "KivraneText.h"
#include "KivraneTime.h"

namespace fs = std::filesystem;

namespace {

// Finds installed copies of Maya, Blender and 3ds Max and remembers them per application under
// their version. A lookup locks the application's cache and, if that is empty, scans: registry
// paths come first, then the children of the install roots, then a deep walk if the options ask
// for it. Each folder passes through Collection::tryFolder, which wants the program's file to be
// there and drops a program already seen. Order matters throughout, because the first candidate
// for a version keeps its place in the cache. A Finder holds what differs between the
// applications, so the scan itself is shared.
struct RegistryKey {
    int hive;
    int view;
    const char *path;
};

// The constants of one application.
struct Finder {
    const char *subFolder;            // tried below a registry path
    // Group 1 must capture the version, as tryFolder reads nothing else. Since the whole path is
    // searched, a parent folder can supply it: "/usr/autodesk/maya2024" gives "2024", and so does
    // a folder below it.
    const std::regex &versionPattern; // over a folder's whole path
    const std::regex &listPattern;    // a root child's own name
    // For Maya and Blender this is listPattern without its anchors, so the walk also tries a
    // folder such as "maya2024-old", which the root listing passes over.
    const std::regex &walkPattern;    // a walked folder's own name
    bool binRule;                     // a registry path ending in "bin" means its parent
    bool trimRoot;                    // a root loses one trailing separator
    std::vector<std::string> (*registryPaths)();
    std::string (*executable)(const std::string &folder);
};

std::regex pattern(const char *text) {
    return std::regex(text, std::regex::ECMAScript | std::regex::icase);
}

// An empty left side still gets the separator, so join("", "bin") is "/bin" and no longer a
// relative path.
std::string join(const std::string &left, const std::string &right) {
    if (!left.empty() && left.back() == '/') return left + right;
    return left + "/" + right;
}

// stat follows links, so a link to a folder counts as a folder. The walk passes its own status to
// get device and inode of the target; they are valid only when the result is true.
bool isDirectory(const std::string &path, struct stat *status = nullptr) {
    struct stat own;
    struct stat *info = status ? status : &own;
    return stat(path.c_str(), info) == 0 && S_ISDIR(info->st_mode);
}

bool pathExists(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

bool isRegularFile(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A path that ends in a separator has an empty last element: "/opt/blender/" gives "",
// "/opt/blender" gives "blender".
std::string lastElement(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A bare name such as "maya" has no parent and gives an empty text, which
// krvCollectInstallCandidates checks for.
std::string parentFolder(const std::string &path) {
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string() : parent.string();
}

// A value's text: texts as they are; with anyKind, a number as its decimal text.
std::string readValue(const RegistryKey &key, const std::string &keyPath, const char *name, bool anyKind) {
    std::string text;
    uint32_t number = 0;
    int kind = kivRegistryRead(key.hive, key.view, keyPath.c_str(), name, &text, &number);
    if (kind == KIV_REGISTRY_NUMBER && anyKind) return std::to_string(number);
    // A missing value, one of another kind and an empty text all come back empty, so callers need
    // a single test before they try the next name.
    return kind == KIV_REGISTRY_TEXT ? text : std::string();
}

// mayaExecutable and maxExecutable append "bin" themselves, so "/usr/autodesk/maya2024/bin" has to
// become "/usr/autodesk/maya2024" first.
std::string binRule(const std::string &path) {
    return lastElement(path) == "bin" ? parentFolder(path) : path;
}

std::vector<std::string> mayaRegistryPaths() {
    // The order of the keys carries through to the cache: for the same version a machine entry
    // wins over a user entry, and within each the 64-bit view over the 32-bit one.
    static const RegistryKey keys[] = {
        {KIV_REGISTRY_MACHINE, KIV_REGISTRY_64, "SOFTWARE\\Autodesk\\Maya"},
        {KIV_REGISTRY_MACHINE, KIV_REGISTRY_32, "SOFTWARE\\WOW6432Node\\Autodesk\\Maya"},
        {KIV_REGISTRY_USER, KIV_REGISTRY_64, "SOFTWARE\\Autodesk\\Maya"},
        {KIV_REGISTRY_USER, KIV_REGISTRY_32, "SOFTWARE\\WOW6432Node\\Autodesk\\Maya"},
    };
    std::vector<std::string> paths;
    for (const RegistryKey &key : keys)
        for (const std::string &sub : kivRegistrySubKeys(key.hive, key.view, key.path)) {
            const std::string setup = std::string(key.path) + "\\" + sub + "\\Setup";
            if (!kivRegistryKeyExists(key.hive, key.view, setup.c_str())) continue;
            std::string path = readValue(key, setup, "InstallPath", false);
            if (path.empty()) path = readValue(key, setup, "MAYA_INSTALL_LOCATION", false);
            // Whether the folder exists is not asked here; tryFolder drops paths that lead
            // nowhere.
            if (!path.empty()) paths.push_back(binRule(path));
        }
    return paths;
}

std::vector<std::string> maxRegistryPaths() {
    static const RegistryKey keys[] = {
        {KIV_REGISTRY_MACHINE, KIV_REGISTRY_64, "SOFTWARE\\Autodesk\\3dsmax"},
        {KIV_REGISTRY_MACHINE, KIV_REGISTRY_64, "SOFTWARE\\Autodesk\\3ds Max"},
        {KIV_REGISTRY_MACHINE, KIV_REGISTRY_32, "SOFTWARE\\WOW6432Node\\Autodesk\\3dsmax"},
        {KIV_REGISTRY_MACHINE, KIV_REGISTRY_32, "SOFTWARE\\WOW6432Node\\Autodesk\\3ds Max"},
    };
    std::vector<std::string> paths;
    for (const RegistryKey &key : keys)
        for (const std::string &sub : kivRegistrySubKeys(key.hive, key.view, key.path)) {
            const std::string setup = std::string(key.path) + "\\" + sub + "\\Setup";
            std::string path;
            if (kivRegistryKeyExists(key.hive, key.view, setup.c_str())) {
                for (const char *name : {"InstallPath", "InstallLocation", "INSTALL_LOCATION"})
                    if (path.empty()) path = readValue(key, setup, name, true);
            } else {
                // Without a Setup key the path is looked for one level up, as a value of the
                // parent key named like the sub key. A Setup key that exists but holds no path
                // does not lead here.
                path = readValue(key, key.path, sub.c_str(), true);
            }
            if (!path.empty()) paths.push_back(binRule(path));
        }
    return paths;
}

// The program an uninstall command names: between its first two double
// quotes, else the whole text.
std::string uninstallProgram(const std::string &command) {
    size_t open = command.find('"');
    size_t close = open == std::string::npos ? std::string::npos : command.find('"', open + 1);
    return close == std::string::npos ? command : command.substr(open + 1, close - open - 1);
}

std::vector<std::string> blenderRegistryPaths() {
    static const RegistryKey keys[] = {
        {KIV_REGISTRY_MACHINE, KIV_REGISTRY_64, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
        {KIV_REGISTRY_MACHINE, KIV_REGISTRY_32, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
        {KIV_REGISTRY_USER, KIV_REGISTRY_64, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
        {KIV_REGISTRY_USER, KIV_REGISTRY_32, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    };
    std::vector<std::string> paths;
    for (const RegistryKey &key : keys)
        for (const std::string &sub : kivRegistrySubKeys(key.hive, key.view, key.path)) {
            const std::string entry = std::string(key.path) + "\\" + sub;
            std::string name = readValue(key, entry, "DisplayName", false);
            // The display name is lowered so that "Blender 4.1" is found too. The lambda takes
            // unsigned char because std::tolower is undefined for negative values.
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            if (name.find("blender") == std::string::npos) continue;
            const std::string location = readValue(key, entry, "InstallLocation", false);
            if (!location.empty()) {
                paths.push_back(location);
                continue;
            }
            const std::string program = uninstallProgram(readValue(key, entry, "UninstallString", false));
            const std::string file = lastElement(program);
            const size_t dot = file.rfind('.');
            // The extension must end the text. An unquoted "MsiExec.exe /X{...}" stays whole, its
            // part from the last dot is ".exe /X{...}", and without "blender" in it the entry is
            // passed over.
            const bool exe = dot != std::string::npos && file.substr(dot) == ".exe";
            if (!file.empty() && (file.find("blender") != std::string::npos || exe))
                paths.push_back(parentFolder(program));
        }
    // Read after the uninstall entries, so for the same version one of those takes precedence.
    const RegistryKey vendor{KIV_REGISTRY_MACHINE, KIV_REGISTRY_64, "SOFTWARE\\BlenderFoundation\\Blender"};
    const std::string path = readValue(vendor, vendor.path, "InstallPath", false);
    if (!path.empty()) paths.push_back(path);
    return paths;
}

std::string mayaExecutable(const std::string &folder) {
    const std::string path = join(join(folder, "bin"), "maya");
    return isRegularFile(path) ? path : std::string();
}

std::string blenderExecutable(const std::string &folder) {
    const std::string path = join(folder, "blender");
    return isRegularFile(path) ? path : std::string();
}

// The first of the three places that exists decides.
std::string maxExecutable(const std::string &folder) {
    // An existing 3dsmax.exe that is not a regular file ends the search with an empty result, even
    // if a later place holds a proper one.
    for (const std::string &path : {join(folder, "3dsmax.exe"), join(join(folder, "bin"), "3dsmax.exe"),
                                    join(join(folder, "3dsmax"), "3dsmax.exe")})
        if (pathExists(path)) return isRegularFile(path) ? path : std::string();
    return std::string();
}

const Finder &finderOf(KRV_APP_FINDER app) {
    // Compiled once per process, on first use, and only read afterwards.
    static const std::regex mayaVersion = pattern(R"((?:^|[^A-Za-z])maya[\s\-_]*?(20\d{2}))");
    static const std::regex mayaList = pattern(R"(^maya[\x20\x2D_]*20\d{2}$)");
    static const std::regex mayaWalk = pattern(R"(maya[\x20\x2D_]*20\d{2})");
    // The version needs at least one dot, while the folder patterns do not: "blender-4.1.1" gives
    // "4.1.1", but "blender-4" is accepted as a folder and stays without a version.
    static const std::regex blenderVersion = pattern(R"((?:blender)[\s\-_]*?([0-9]+\.[0-9]+(?:\.[0-9]+)?))");
    static const std::regex blenderList = pattern(R"(^(?:blender|Blender)[\s\-_]*[0-9]+(?:\.[0-9]+)*$)");
    static const std::regex blenderWalk = pattern(R"((?:blender|Blender)[\s\-_]*[0-9]+(?:\.[0-9]+)*)");
    static const std::regex maxVersion = pattern(R"((?:3ds[\s\-]*Max|3dsmax)[\s\-_]*?(20\d{2}))");
    static const std::regex maxList = pattern(R"((3ds[\x20\x2D_]*Max|3dsmax)[\x20\x2D_]*20\d{2})");
    // A Finder keeps references to the patterns, so these must be statics as well and declared
    // before it.
    static const Finder maya{"Maya", mayaVersion, mayaList,          mayaWalk,
                             true,   false,       mayaRegistryPaths, mayaExecutable};
    static const Finder blender{"Blender", blenderVersion, blenderList,          blenderWalk,
                                false,     true,           blenderRegistryPaths, blenderExecutable};
    static const Finder max{"3ds Max", maxVersion, maxList,          maxList,
                            true,      false,      maxRegistryPaths, maxExecutable};
    return app == KRV_APP_FINDER_MAYA ? maya : app == KRV_APP_FINDER_BLENDER ? blender : max;
}

// One collection: the candidates in order and the executables already taken.
class Collection {
  public:
    Collection(const Finder &finder) : finder_(finder) {}

    // The single way into the candidates. The folder must exist and hold the program; a missing
    // version does not stop it, as scanLocked then falls back to the folder name.
    void tryFolder(const std::string &folder) {
        if (!isDirectory(folder)) return;
        const std::string executable = finder_.executable(folder);
        if (executable.empty()) return;
        InstallCandidate candidate;
        candidate.root = folder;
        // The size test keeps the root folder "/" from becoming an empty text.
        if (finder_.trimRoot && candidate.root.size() > 1 && candidate.root.back() == '/')
            candidate.root.pop_back();
        candidate.executable = executable;
        std::smatch match;
        if (std::regex_search(folder, match, finder_.versionPattern) && match[1].matched)
            candidate.version = match[1].str();
        std::error_code error;
        // Resolving links gives one key to a program reached by several paths, and the path tried
        // first keeps its root and version. If resolving fails, the path is only tidied as text.
        fs::path canonical = fs::weakly_canonical(executable, error);
        const std::string key = error ? fs::path(executable).lexically_normal().string() : canonical.string();
        if (!seen_.insert(key).second) return;
        candidates_.push_back(std::move(candidate));
    }

    void listChildren(const std::string &root) {
        if (!isDirectory(root)) return;
        // Names are gathered first so that the directory is closed before any child is examined.
        // They keep the order of readdir, which is not sorted.
        std::vector<std::string> names;
        if (DIR *dir = opendir(root.c_str())) {
            while (struct dirent *entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(dir);
        }
        for (const std::string &name : names)
            if (std::regex_search(name, finder_.listPattern) && isDirectory(join(root, name)))
                tryFolder(join(root, name));
        // The root may itself be an installation. It comes after its children, so a child with the
        // same version wins.
        tryFolder(root);
    }

    // Depth first below every root; false once the budget has run out.
    void walk(const std::vector<std::string> &roots, const InstallScanOptions &options) {
        const uint64_t start = kivClockMonoMs();
        // Device and inode identify a folder whatever path leads to it. The set serves all roots,
        // so a root that lies inside an earlier one is not walked again.
        std::set<std::pair<dev_t, ino_t>> walked;
        // An explicit stack replaces recursion, so deep trees do not use up the call stack. `next`
        // remembers where to go on once a child frame is finished.
        struct Frame {
            std::string folder;
            std::vector<std::pair<std::string, unsigned char>> entries;
            size_t next = 0;
        };
        for (const std::string &root : roots) {
            struct stat status;
            if (!isDirectory(root, &status) || !walked.insert({status.st_dev, status.st_ino}).second)
                continue;
            std::vector<Frame> stack(1);
            stack.back().folder = root;
            readEntries(root, stack.back().entries);
            while (!stack.empty()) {
                Frame &frame = stack.back();
                if (frame.next == frame.entries.size()) {
                    stack.pop_back();
                    continue;
                }
                // The clock started before the first root, so the budget covers all of them
                // together, and running out ends the whole walk. Candidates found so far are kept.
                // A budget of zero or less means no limit.
                if (options.timeBudgetMs > 0 && kivClockMonoMs() - start > uint64_t(options.timeBudgetMs))
                    return;
                const auto &entry = frame.entries[frame.next++];
                // Some file systems do not report an entry's type, so DT_UNKNOWN must pass and the
                // stat in isDirectory decides.
                if (entry.second != DT_DIR && entry.second != DT_LNK && entry.second != DT_UNKNOWN) continue;
                const std::string path = join(frame.folder, entry.first);
                if (!isDirectory(path, &status)) continue;
                // This comes before the two tests below so that a linked installation is still
                // tried when links are not followed, or when its folder was already walked by
                // another path.
                if (std::regex_search(entry.first, finder_.walkPattern)) tryFolder(path);
                if (entry.second == DT_LNK && !options.followDirectoryLinks) continue;
                // `status` was filled by the isDirectory call above and describes the link's
                // target. A link back to a parent folder therefore stops here, and a cycle cannot
                // keep the walk going.
                if (!walked.insert({status.st_dev, status.st_ino}).second) continue;
                Frame child;
                child.folder = path;
                readEntries(path, child.entries);
                stack.push_back(std::move(child)); // `frame` is not used past this point
            }
        }
    }

    // Empties the collection, so it has to be the last call on it.
    std::vector<InstallCandidate> take() { return std::move(candidates_); }

  private:
    // A folder that denies access lists nothing.
    static void readEntries(const std::string &folder,
                            std::vector<std::pair<std::string, unsigned char>> &out) {
        DIR *dir = opendir(folder.c_str());
        if (!dir) return;
        while (struct dirent *entry = readdir(dir)) {
            const char *name = entry->d_name;
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
            out.emplace_back(name, entry->d_type);
        }
        closedir(dir);
    }

    const Finder &finder_;
    std::unordered_set<std::string> seen_;
    std::vector<InstallCandidate> candidates_;
};

struct Cache {
    std::mutex lock; // held across the emptiness check, the scan and the lookup of `entries`
    // Starts as an object, not null, so krvAppFinderCache returns {} before the first scan.
    nlohmann::json entries = nlohmann::json::object();
};

// Each application has its own lock, so a long Maya scan does not hold up a Blender lookup.
Cache &cacheOf(KRV_APP_FINDER app) {
    static Cache maya, blender, max;
    return app == KRV_APP_FINDER_MAYA ? maya : app == KRV_APP_FINDER_BLENDER ? blender : max;
}

std::atomic<KRV_APP_FINDER_SCAN_HOOK> scanHook{nullptr};

// Fills the cache; the caller holds its lock.
void scanLocked(KRV_APP_FINDER app, Cache &cache) {
    // The pointer is loaded once so that the test and the call use the same hook. It runs with the
    // cache locked, so a hook that asks for the same application's cache would block on its own
    // lock.
    if (KRV_APP_FINDER_SCAN_HOOK hook = scanHook.load()) hook(app);
    for (const InstallCandidate &candidate : krvCollectInstallCandidates(app, InstallScanOptions())) {
        const std::string key = candidate.version.empty() ? lastElement(candidate.root) : candidate.version;
        // Existing entries stay as they are, so a repeated scan adds new versions but neither
        // updates nor removes old ones. A folder "blender-4" without a version is filed under
        // "blender-4".
        if (key.empty() || cache.entries.contains(key)) continue;
        cache.entries[key] = {
            {"version", candidate.version}, {"root", candidate.root}, {"executable", candidate.executable}};
    }
}

void scan(KRV_APP_FINDER app) {
    Cache &cache = cacheOf(app);
    std::lock_guard<std::mutex> hold(cache.lock);
    scanLocked(app, cache);
}

bool find(KRV_APP_FINDER app, const std::string &version, std::string &root, std::string &executable) {
    Cache &cache = cacheOf(app);
    std::lock_guard<std::mutex> hold(cache.lock);
    // A scan that finds nothing leaves the cache empty, so the next lookup scans again.
    if (cache.entries.empty()) scanLocked(app, cache);
    // The key must match exactly: "4.1" does not find "4.1.1". On a miss `root` and `executable`
    // keep what the caller had in them.
    auto found = cache.entries.find(version);
    if (found == cache.entries.end()) return false;
    root = found->value("root", "");
    executable = found->value("executable", "");
    return true;
}

std::string homeFolder() {
    const char *home = getenv("HOME");
    return home && *home ? home : "/";
}

} // namespace

const char *krvAppInstallRootsValue(int templateId) {
    switch (templateId) {
    case KRV_APP_FINDER_MAYA:
        return "MayaInstallRoots";
    case KRV_APP_FINDER_BLENDER:
        return "BlenderInstallRoots";
    case KRV_APP_FINDER_3DSMAX:
        return "3dsMaxInstallRoots";
    // The job type of Unreal Engine. It has install roots but no finder here.
    case 39:
        return "UnrealEngineRoots";
    default:
        return nullptr;
    }
}

std::vector<std::string> krvAppInstallRoots(int templateId) {
    const char *value = krvAppInstallRootsValue(templateId);
    if (!value) return {};
    std::string listed;
    // A text value replaces the default folders entirely, so an empty list means no roots at all;
    // the defaults below apply only when no text is stored.
    if (kivRegistryRead(KIV_REGISTRY_MACHINE, KIV_REGISTRY_64, KRV_APP_ROOTS_KEY, value, &listed, nullptr) ==
        KIV_REGISTRY_TEXT) {
        std::vector<std::string> roots;
        for (const std::string &line : kivTextSplitter(listed, "\n").split()) {
            const std::string root = kivTrim(line);
            if (!root.empty()) roots.push_back(root);
        }
        return roots;
    }
    switch (templateId) {
    case KRV_APP_FINDER_MAYA:
        return {"/usr/autodesk"};
    case KRV_APP_FINDER_BLENDER:
        return {"/opt"};
    case 39:
        return {homeFolder(), "/opt"};
    // 3ds Max ends up here: unless roots are configured, only its registry paths are searched.
    default:
        return {};
    }
}

std::vector<InstallCandidate> krvCollectInstallCandidates(KRV_APP_FINDER app,
                                                          const InstallScanOptions &options) {
    const Finder &finder = finderOf(app);
    Collection collection(finder);
    for (const std::string &path : finder.registryPaths()) {
        // A registry path may name the installation, the folder above it or one inside it, so all
        // three are tried. For "/usr/autodesk/maya2024" these are the path itself,
        // "/usr/autodesk/maya2024/Maya" and "/usr/autodesk".
        collection.tryFolder(path);
        collection.tryFolder(join(path, finder.subFolder));
        const std::string parent = parentFolder(path);
        if (!parent.empty()) collection.tryFolder(parent);
    }
    const std::vector<std::string> roots = krvAppInstallRoots(app);
    for (const std::string &root : roots)
        collection.listChildren(root);
    if (options.deepWalk) collection.walk(roots, options);
    return collection.take();
}

bool findMayaInstall(const std::string &version, std::string &root, std::string &executable) {
    return find(KRV_APP_FINDER_MAYA, version, root, executable);
}

bool findBlenderInstall(const std::string &version, std::string &root, std::string &executable) {
    return find(KRV_APP_FINDER_BLENDER, version, root, executable);
}

bool find3dsMaxInstall(const std::string &version, std::string &root, std::string &executable) {
    return find(KRV_APP_FINDER_3DSMAX, version, root, executable);
}

void scanMayaInstalls() {
    scan(KRV_APP_FINDER_MAYA);
}

void scanBlenderInstalls() {
    scan(KRV_APP_FINDER_BLENDER);
}

void scan3dsMaxInstalls() {
    scan(KRV_APP_FINDER_3DSMAX);
}

// Hands out a copy made under the lock and does not start a scan, so it can be empty although
// programs are installed.
nlohmann::json krvAppFinderCache(KRV_APP_FINDER app) {
    Cache &cache = cacheOf(app);
    std::lock_guard<std::mutex> hold(cache.lock);
    return cache.entries;
}

// The only way to forget entries that no longer hold; the next lookup then scans afresh. The locks
// are taken one after another, never together.
void krvAppFindersReset() {
    for (KRV_APP_FINDER app : {KRV_APP_FINDER_MAYA, KRV_APP_FINDER_BLENDER, KRV_APP_FINDER_3DSMAX}) {
        Cache &cache = cacheOf(app);
        std::lock_guard<std::mutex> hold(cache.lock);
        cache.entries = nlohmann::json::object();
    }
}

void krvAppFinderScanHookSet(KRV_APP_FINDER_SCAN_HOOK hook) {
    scanHook = hook;
}
