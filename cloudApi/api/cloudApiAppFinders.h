// The installed-application finders: in which folder is a given version of
// Maya, Blender or 3ds Max installed on this computer, and where is its
// executable. Each scans on its first use (and again while it has found
// nothing): the registry store's vendor keys, the children of the install
// roots, then a walk below those roots bounded by a time budget on the
// process clock. A folder met twice (same device and inode, through a link or
// a second root) is not walked again, so a link cycle ends at once. What a
// scan finds is kept per application for the process, keyed by version.
// A find may take the whole budget (20 s): never call one on the GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The applications with a finder, by their application type ids.
enum KRV_APP_FINDER { KRV_APP_FINDER_MAYA = 1, KRV_APP_FINDER_BLENDER = 2, KRV_APP_FINDER_3DSMAX = 3 };

// One installation found on disk.
struct InstallCandidate {
    std::string root;       // the folder the executable was found in
    std::string version;    // from the application's version pattern over root; may be empty
    std::string executable; // the executable file
};

struct InstallScanOptions {
    bool deepWalk = true;
    bool followDirectoryLinks = true;
    int64_t timeBudgetMs = 20000; // process-clock milliseconds; 0 or less: no limit
};

// The install roots of an application type, one folder per line in the
// per-user setting named by krvAppInstallRootsValue of key
// KRV_APP_ROOTS_KEY; without the setting the Linux defaults: Maya
// /usr/autodesk, Blender /opt, Unreal Engine (39) HOME and /opt, every other
// type none.
constexpr const char *KRV_APP_ROOTS_KEY = "SOFTWARE\\Tessmark\\Vantorel";
const char *krvAppInstallRootsValue(int templateId); // null for a type without roots
std::vector<std::string> krvAppInstallRoots(int templateId);

// True when the application's cache holds exactly `version`; then `root` and
// `executable` are set, else they are left as they were. Scans first while
// the cache is empty. One lock per cache covers the check, the scan and the
// lookup, so two threads never scan or read half a cache.
bool findMayaInstall(const std::string &version, std::string &root, std::string &executable);
bool findBlenderInstall(const std::string &version, std::string &root, std::string &executable);
bool find3dsMaxInstall(const std::string &version, std::string &root, std::string &executable);
void scanMayaInstalls();
void scanBlenderInstalls();
void scan3dsMaxInstalls();

// The candidates of one application in the order of collection.
std::vector<InstallCandidate> krvCollectInstallCandidates(KRV_APP_FINDER app,
                                                          const InstallScanOptions &options);
// A copy of the application's cache: key -> {"version", "root", "executable"}.
nlohmann::json krvAppFinderCache(KRV_APP_FINDER app);
// Empties every cache. For tests, which each build their own computer.
void krvAppFindersReset();
// For tests: called on the scanning thread at the start of every scan of a
// cache, with its application; null for none.
typedef void (*KRV_APP_FINDER_SCAN_HOOK)(KRV_APP_FINDER app);
void krvAppFinderScanHookSet(KRV_APP_FINDER_SCAN_HOOK hook);
