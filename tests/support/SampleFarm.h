// A sample farm on the farm test server: one studio with a sample account
// (login reply with CID, ZRP id, leases, pools, priority names and mask, render
// plug-ins and flags), the status poll, the studio's render accounts and
// leases, slice logs, previews, locale texts, plug-in packages, a file to
// download, and directory accounts whose farm account is made on their first
// login. It answers the session's messages (236, 242, 306, 247, 550, 353),
// every single-message request of the client library, server operations
// (319: a create gets the next id "OP-SAMPLE-n"), job submission (250:
// accepted for the sample account, or for a partner studio the sample
// account submits for, whose account the approval then names) and job
// cancellation (257) and job reset (524). Passwords are kept
// as the MD5 digests the protocol carries; the farm never sees one as typed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "FarmTestServer.h"

namespace kivtest {

// The sample studio and its account. The studio's account list (305) also
// holds "administrator" (flags 0x1), "lit" (logged in, 0x2, with upload
// traffic), "idle" (disabled, 0x4) and "gone" (logged in and disabled, 0x6),
// each with its password digest as the farm lists it; 242 creates an account,
// or updates the one whose id it names.
struct SampleFarmData {
    static constexpr const char *studio = "Sample Studio";
    static constexpr const char *user = "artist";
    static constexpr const char *password = "Render-2026";
    static constexpr const char *email = "artist@sample.example";
    static constexpr const char *cid = "CID-SAMPLE-0001";
    static constexpr const char *zrp = "ZRP-SAMPLE-0001";
    static constexpr const char *lease = "LID-SAMPLE-0001";
    static constexpr const char *secondLease = "LID-SAMPLE-0002";
    static constexpr const char *sessionStamp = "STAMP-0001";
    static constexpr uint32_t marker1 = 3; // the status poll's two markers
    static constexpr uint32_t marker2 = 7;
    static constexpr const char *downloadNode = "RENDER-NODE-1";
    static constexpr const char *downloadFolder = "/renders/sample";
    static constexpr const char *remoteFile = "/projects/sample/readme.txt"; // the one file to download
    static constexpr const char *remoteFileText = "Sample project: 24 frames, 1920x1080.\n";
    // The studio the sample account may submit jobs for (job request flag 0x20) and its account.
    static constexpr const char *partnerStudio = "Partner Studio";
    static constexpr const char *partnerCid = "CID-PARTNER-0002";
    static constexpr const char *partnerZrp = "ZRP-PARTNER-0002";
    static constexpr const char *partnerLease = "LID-PARTNER-0002";
    static constexpr const char *partnerUser = "partner-artist";
    static constexpr const char *adminPassword = "Admin-Secret-1";
    static constexpr const char *adminZrp = "ZRP-SAMPLE-ADMIN";
    static constexpr const char *litZrp = "ZRP-SAMPLE-LIT";
    static constexpr const char *idleZrp = "ZRP-SAMPLE-IDLE";
    static constexpr const char *goneZrp = "ZRP-SAMPLE-GONE";
    // A second user of the studio who is no administrator (addJuniorAccount).
    static constexpr const char *juniorUser = "junior";
    static constexpr const char *juniorPassword = "Junior-2026";
    static constexpr const char *juniorZrp = "ZRP-SAMPLE-JUNIOR";
    // The farm's plug-in list (511): a Maya 2.14 package whose scripts lie in
    // mayaScriptsPath on the farm, and a Blender 1.3 package without scripts.
    // 593 answers with a bundle of one file and its hash.
    static constexpr const char *mayaPluginVersion = "2.14";
    static constexpr const char *mayaScriptsPath = "/farm/scripts/maya";
    static constexpr const char *blenderPluginVersion = "1.3";
    static constexpr const char *scriptsHash = "SCRIPTS-HASH-0001";
    static constexpr const char *scriptsFile = "vantorel/menu.py";
    static constexpr const char *scriptsText = "print('Vantorel menu')\n";
    static constexpr const char *pathCheckJson =
        R"({"paths":["/projects/sample"],"exists":true,"checked":1})";
    // The ingress the status poll reports the account used (0xA0037).
    static constexpr uint64_t ingressUsed = 5ull << 30;
    // The farm's After Effects template names (518), ","-separated.
    static constexpr const char *aeRenderSettings = "Best Settings,Farm Draft,,Farm Draft";
    static constexpr const char *aeOutputModules = "Farm ProRes,Lossless";
};

class SampleJobQueue;

// A PNG file of one colour (0xRRGGBB), made here byte by byte.
std::vector<uint8_t> samplePng(uint32_t width, uint32_t height, uint32_t rgb);
// The colours of the farm's images: a slice's small preview (426, 320 x 180),
// a progressive image (322, 64 x 32) and a tile preview (324, 48 x 48).
constexpr uint32_t samplePreviewColour = 0x3080C0;
constexpr uint32_t sampleProgressiveColour = 0xC03020;
constexpr uint32_t sampleTileColour = 0x20C040;

// What a slice's small preview reply (426) carries.
enum class SamplePreview { Png, Undecodable, None };
// One plug-in package of the farm: its row in the plug-in list (511) and the
// bytes the package download (457) answers for its id.
struct SamplePluginPackage {
    uint32_t type = 0;
    std::string version;
    std::string packageId;
    std::string executables; // "," separated
    std::string scripts;     // the farm path of the application's scripts (0x70009)
    std::vector<uint8_t> bytes;
};

// How the farm answers a login of a known account.
struct SampleLoginAnswer {
    int32_t status = 1;           // 1, 10, 141: the whole login reply; 9 and others: the fields below only
    uint32_t farmState = 0;       // 0x1000E with status 9
    std::string adminMessage;     // 0x70008 with status 9
    std::string clientVersion;    // 0x70041: the farm's client version
    std::string installerSource;  // 0x7003F: where the installer is downloaded from
    int leases = 2;               // leases listed (0: no lease list at all)
    uint32_t flags = 0x1;         // the reply's flags word
    std::string locale = "en_US"; // 0x70057
    std::string translation;      // 0x70058: a translation table's JSON text
    uint32_t noticeKind = 0;      // the login notice (0x60056): 0 none, 1 a link, others a text
    uint32_t noticeCrc = 0;       // its CRC
    std::string noticeText;       // its link or text
    std::string localeList;       // 0x70059: the locales the settings window offers, "name|code;..."
};

// The sample farm's display name in its login replies.
constexpr const char *sampleFarmName = "Sample Farm";

// The upper-case hex MD5 digest of a text.
std::string md5Hex(const std::string &text);

class SampleFarm {
  public:
    // Registers the farm's handlers on the server, which must outlive the farm's use.
    explicit SampleFarm(FarmTestServer &server);
    ~SampleFarm();

    // The sample account's jobs, which status polls asking for the job list
    // (247 with flag 0x20000) are answered with; empty at the start.
    SampleJobQueue &jobs() { return *jobs_; }
    // Puts the sample jobs on it: QIDs "A" to "F", queued (job id "xA1y"),
    // rendering ("xa1y"), suspended, finished, suspended on low credit and
    // finished with its preflight done.
    // The jobs carry the sample account's CID, lease, application profiles
    // ("Maya2024", "Blender4"), frames, submit times, queue positions (the
    // queued and rendering ones), progress, remaining time and credits.
    void addSampleJobs();
    // Jobs of other customers of the farm, queued and rendering: "O1" to "O3".
    void addOtherCustomersJobs();

    // Every status reply carries the farm's queue status (0x6001D, the record
    // of sampleQueueStatus()) and four GPU cards (0x70034: two idle, one
    // running a benchmark, one rendering slice 3 of "xa1y" at 70 C). With
    // events on, the next reply also carries two preview events (0x6001C) of
    // job "xA1y", kinds 2 and 6, frames 1 and 2, each a zlib-packed PNG.
    void setSampleEvents(bool on);
    // From now on every status reply carries these application profiles
    // (0x70006, "profile:application,..."), as a farm names them; none at the start.
    void setStatusProfiles(const std::string &profiles);
    // Priorities 0, 1 and 3 shown (3 columns, scale 10) and nine rows: 2 of
    // the user, 3 of the client, one at the hidden priority 2 and one left
    // out (flag 0x20).
    static KIV_CONTAINER *sampleQueueStatus();
    // The sample preview picture: a PNG of 8 x 6 pixels of rgb(45,140,235).
    static std::vector<uint8_t> samplePreviewPng();

    // The directory server that login replies of directory accounts name.
    void setDirectoryServer(const std::string &server);
    // A directory account of the studio: its user name (as the login carries
    // it) and, when the farm already has its account, the digest the farm
    // holds (empty: unknown to the farm, whose first login gets status 138).
    void addDirectoryAccount(const std::string &userName, const std::string &farmDigest);

    // What the farm holds for a user: the password digest (empty when unknown).
    std::string digestOf(const std::string &userName) const;
    // The node lock's last state as the farm read it ("" before any).
    std::string nodeLockText() const;
    // From now on jobs (250) or cancellations (257) are answered with this
    // status; 1 (the start) accepts them again. A refused job's reply still
    // carries a record with its queue id.
    void setJobVerdict(int32_t status);
    // From now on a job (250) with this job id is refused with this status.
    void refuseJob(const std::string &jobId, int32_t status);
    void setCancelVerdict(int32_t status);
    // From now on a job reset (524) is answered with its record, the result
    // (0x1000A) set to this; 1 (the start) accepts it.
    void setJobResetResult(uint32_t result);
    // The flags heartbeat answers (346, the registration sent back) carry from now on.
    void setHeartbeatFlags(uint32_t flags);
    // How later logins of known accounts are answered.
    void setLoginAnswer(const SampleLoginAnswer &answer);
    // The folders the farm's storage holds: from now on a path check (549)
    // answers "exists" true for these paths only. Until it is called every
    // path is answered with the fixed sample reply.
    void setStorageFolders(std::set<std::string> folders);
    // From now on the plug-in list (511) names this brand and these packages,
    // and 457 answers each package's bytes by its id (status 2 for another
    // id). At the start: brand "vantorel-maya", a Maya 2.14 package with
    // scripts and a Blender 1.3 package without, neither with bytes.
    void setPluginPackages(const std::string &brand, std::vector<SamplePluginPackage> packages);
    // The time each speed test exchange (310) takes before its answer, on the
    // process clock: a manual clock is moved on by the farm itself, so that
    // every exchange takes exactly this long; 0 (the start) answers at once.
    void setSpeedTestDelay(uint32_t ms);
    // How the small preview of slices with this index is answered (a PNG until set).
    void setSlicePreview(uint32_t index, SamplePreview preview);
    // From now on every status reply carries these flags (0x10002: 0x10
    // render statistics, 0x800 credits shown, 0x1000000 render logs, ...);
    // none at the start.
    void setStatusFlags(uint32_t flags);
    // The download client status replies name (node and folder: the
    // computer that fetches every job's results, and where); empty texts name
    // none, so each job's results go to the computer that submitted it. At
    // the start: SampleFarmData::downloadNode and downloadFolder.
    void setDownloadClient(const std::string &node, const std::string &folder);
    // From now on status replies say the account has no credits left (flag 0x2), or no longer.
    void setNoCredits(bool on);
    // After this many more status replies (0: from the next one on) the
    // farm names another session stamp, so that the client finds itself out
    // of sync with the farm once.
    void setOutOfSync(uint32_t afterReplies = 0);
    // Adds "junior", a user of the studio who is no administrator: the login
    // reply's flags lack 0x1 for it.
    void addJuniorAccount();
    // Called with every job the farm accepts (250), the submitted job record
    // (the caller's to read, not to keep) and the account it was accepted for.
    using JobAccepted =
        std::function<void(KIV_CONTAINER *job, const std::string &zrp, const std::string &user)>;
    void onJobAccepted(JobAccepted hook);
    // From now on each accepted job's approval names how its project travels:
    // a project folder seen for the first time gets a new sync profile
    // ("SYNC-1", "SYNC-2", ... as the project store names them) made and
    // filled, a folder seen before the update of its profile, which sends
    // only what changed.
    void setProjectSync(bool on);

  private:
    struct Account {
        std::string zrp;
        std::string digest;
        std::string email;
        std::string fullName;
        bool directory = false;
        bool known = true; // the farm has an account (a directory user may not yet)
        // What the studio's account list (305) shows of it.
        uint32_t flags = 0; // 0x1 administrator, 0x2 logged in, 0x4 disabled, 0x10 manages other jobs
        std::string lease;  // the assigned lease's name
        uint64_t uploaded = 0;
        std::string uploadRate;
        uint32_t uploadEta = 0;
        bool administrator = true; // the login reply's flags keep 0x1
    };

    FarmReply login(const FarmFrame &request);
    FarmReply addAccount(const FarmFrame &request);
    FarmReply changePassword(const FarmFrame &request);
    FarmReply statusPoll(const FarmFrame &request);
    FarmReply accountList(const FarmFrame &request);
    FarmReply removeAccounts(const FarmFrame &request);
    FarmReply resetPassword(const FarmFrame &request);
    FarmReply nodeLock(const FarmFrame &request);
    FarmReply operation(const FarmFrame &request);
    FarmReply addJob(const FarmFrame &request);
    FarmReply addJobUnlessRefused(const FarmFrame &request);
    FarmReply cancelJobs(const FarmFrame &request);
    FarmReply resetJob(const FarmFrame &request);
    // 518: the farm's After Effects template names (render settings, output modules).
    static FarmReply pluginTemplateLists(const FarmFrame &request);
    FarmReply heartbeat(const FarmFrame &request);
    FarmReply speedTest(const FarmFrame &request);
    FarmReply slicePreview(const FarmFrame &request);
    void addViewSamples(KIV_CONTAINER *reply);
    FarmReply pluginInfo(const FarmFrame &request);
    FarmReply pluginPackage(const FarmFrame &request);

    mutable std::mutex lock_;                 // guards the members below
    std::map<std::string, Account> accounts_; // by user name in lower case
    std::string directoryServer_;
    std::string nodeLock_;
    SampleLoginAnswer loginAnswer_;
    int nextZrp_ = 2;
    int operations_ = 0;
    int32_t jobVerdict_ = 1;
    int32_t cancelVerdict_ = 1;
    uint32_t jobResetResult_ = 1;
    uint32_t heartbeatFlags_ = 0;
    bool storageSet_ = false;
    std::set<std::string> storageFolders_;
    uint32_t speedTestDelayMs_ = 0;
    std::map<std::string, int32_t> refusedJobs_; // by job id
    std::map<uint32_t, SamplePreview> slicePreviews_;
    bool sampleEvents_ = false;
    std::string statusProfiles_;
    std::string pluginBrand_ = "vantorel-maya";
    std::vector<SamplePluginPackage> pluginPackages_ = {
        {1, SampleFarmData::mayaPluginVersion, "", "", SampleFarmData::mayaScriptsPath, {}},
        {2, SampleFarmData::blenderPluginVersion, "", "", "", {}}};
    uint32_t statusFlags_ = 0;
    std::string downloadNode_ = SampleFarmData::downloadNode,
                downloadFolder_ = SampleFarmData::downloadFolder;
    bool noCredits_ = false;
    std::string sessionStamp_ = SampleFarmData::sessionStamp;
    uint32_t stampChangeIn_ = 0; // status replies until the stamp changes (0: no change planned)
    JobAccepted jobAccepted_;
    bool projectSync_ = false;
    std::map<std::string, std::string> syncProfiles_; // project folder -> profile name
    std::unique_ptr<SampleJobQueue> jobs_;
};

// ---- Results of finished jobs ------------------------------------------------

// Where the farm says a job's images or video, or one slice, lie: the reply to
// 256, 235 or 269. Targets are what the farm names as the local folder.
struct SampleResultAnswer {
    int32_t status = 1;
    std::string source, target;
    uint32_t flags = 0; // 0x1000A: 0x200 marks the transfer, 0x1000 a bridge slice
    std::string bridgeHost;
    uint32_t bridgePort = 0;
    std::string cid, uid, lid; // the reply's own ids (a bridge slice's transfer takes them)
};

// The farm's side of result downloads on a farm test server: 256 (images),
// 235 (video), 269 (one slice), 336 (make a job's slices ready again) and 261
// (statistics), each answered from what the test set; a request without an
// answer of its own gets status 2.
class SampleResults {
  public:
    explicit SampleResults(FarmTestServer &server);
    void setImages(const std::string &qid, const SampleResultAnswer &answer);
    void setVideo(const std::string &qid, const SampleResultAnswer &answer);
    void setSlice(const std::string &qid, uint32_t index, const SampleResultAnswer &answer);
    void setStatisticsStatus(int32_t status);

  private:
    FarmReply answer(const std::map<std::string, SampleResultAnswer> &answers, const std::string &key);

    std::mutex lock_; // guards the maps and the status
    std::map<std::string, SampleResultAnswer> images_, videos_, slices_;
    int32_t statisticsStatus_ = 1;
};

// What a slice of the sample job queue shows besides its index and state.
struct SampleSlice {
    uint32_t state = 1;
    uint32_t renderTime = 0; // seconds
    uint32_t flags = 0;      // 0x200: a preview can be fetched, 0x400: held
    uint32_t firstFrame = 1, lastFrame = 1;
    std::string progressive; // the progressive image reference
    std::string outputFile;  // the frame's file name ("frame_<index>.exr" when empty)
    std::string node;        // the render node
    uint32_t currentFrame = 0, cpuUsage = 0, memoryUsed = 0; // percent, MB
    double credits = 0;
};

// What else a job's record shows in the job queue window and what the
// result downloads read of it; a number left 0 or a text left empty is not sent.
struct SampleJobDetails {
    std::string cid, lid, profile, frames, pool, outputDir, projectFolder, sceneFile, submitNode;
    uint32_t submitTime = 0, enqueueTime = 0, queuePosition = 0, pctComplete = 0, remainingTime = 0;
    uint32_t priority = 0, numFrames = 0, deliveryMethod = 0, slicesReady = 0, slicesDownloaded = 0;
    uint32_t processingTime = 0, renderNodes = 0, templateId = 0;
    double renderCredits = 0;
};

// The sample farm's job queue for the job-queue poller: the jobs of its
// accounts with their slices, answering job-list requests (247) with the jobs
// changed since the request's last change time (all for 0) and the known ids
// it no longer lists, and slice lists (268) with the slices changed since the
// request's time. Every change moves the farm's change clock on. Registered
// after a SampleFarm on the same server, it takes over both messages.
class SampleJobQueue {
  public:
    explicit SampleJobQueue(FarmTestServer &server);
    // A queue that answers only through jobList() (the sample farm's own).
    SampleJobQueue() = default;
    // Adds the job or changes it (its slices are made or kept, all in slice state `sliceState`).
    void putJob(const std::string &qid, const std::string &uid, uint32_t state, uint32_t numSlices = 0,
                uint32_t flags = 0, uint32_t sliceState = 1);
    // What else the job's record shows: its job id ("job-QID" until set),
    // owner's name, render state and count of slices done.
    void describeJob(const std::string &qid, const std::string &jobId, const std::string &userName,
                     uint32_t renderState, uint32_t slicesDone);
    // The job's other fields (the job must be there).
    void detailJob(const std::string &qid, const SampleJobDetails &details);
    // Runs before every job list and slice list is answered, under no lock of
    // the queue's (the sample render moves its jobs on there).
    void setBeforeAnswer(std::function<void()> hook);
    FarmReply jobList(const FarmFrame &request);
    FarmReply sliceList(const FarmFrame &request);
    void removeJob(const std::string &qid);
    void setSliceState(const std::string &qid, uint32_t index, uint32_t state);
    // The slice's state and details (index from 1; the job must have it).
    void setSlice(const std::string &qid, uint32_t index, const SampleSlice &slice);
    // The farm's change time of the job (0 when unknown).
    uint64_t changeTime(const std::string &qid) const;

  private:
    struct Job {
        std::string uid, jobId, userName;
        uint32_t state = 0, flags = 0, renderState = 0, slicesDone = 0;
        uint64_t changed = 0;
        std::vector<uint32_t> sliceStates;
        std::vector<uint64_t> sliceChanged;
        std::map<uint32_t, SampleSlice> details; // by index
        bool detailed = false;
        SampleJobDetails more;
    };
    void beforeAnswer();

    mutable std::mutex lock_; // guards the members below
    std::function<void()> beforeAnswer_;
    std::map<std::string, Job> jobs_;
    uint64_t clock_ = 1000;
};

} // namespace kivtest
