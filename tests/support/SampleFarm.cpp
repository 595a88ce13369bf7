/*
 * Answers a render farm's protocol messages for tests out of data held in memory: accounts, jobs,
 * slices, previews, plugin packages and results. The SampleFarm constructor registers one handler
 * per message type on the FarmTestServer; a handler decodes the request frame into a record, reads
 * or changes state under lock_ and returns a FarmReply. Test code steers later replies through the
 * setters, so a setter has to run before the request it should affect. Jobs and slices live in
 * SampleJobQueue, which stamps changes with a counter so that polls can ask for news alone;
 * SampleFarm owns one and forwards to it. SampleResults stands beside them and answers download
 * requests by queue id. The handlers capture the object's address, so each object must outlive the
 * requests its server still answers.
 */
#include "SampleFarm.h"

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneContainerJson.h"
#include "KivraneEncrypt.h"
#include "KivraneList.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "PlainRecord.h"
#include "korvalin.h"
#include "korvalinStatus.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <strings.h>
#include <zlib.h>

namespace kivtest {
namespace {

using D = SampleFarmData;

// Folds a user name into the form used as key of accounts_, so that "Lit" and "lit" find the same
// account. Code that writes to accounts_ without this call must supply a lower-case key itself.
std::string lower(std::string text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char above 0x7F can become. A byte such as 0xE4 therefore arrives as 228 and
    // not as -28.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// A list of records as the bytes of a binary field; the list is released.
void setList(KIV_CONTAINER *record, KIV_CONTAINER_OID oid, KIV_LIST *list) {
    // The list is turned into bytes before it is destroyed, and the record receives those bytes. A
    // caller hands over its list for good: anything it still needs from it, such as the count,
    // must be read before this call.
    std::vector<uint8_t> bytes = farmListPayload(list);
    kivContainerBinarySet(record, oid, bytes.data(), uint32_t(bytes.size()));
    kivContainerListDestroy(list, __FILE__, __LINE__);
}

// The reply with the record (released here) and the status.
FarmReply replyWith(KIV_CONTAINER *record, int32_t status = KRV_CLOUD_STATUS_OK) {
    // farmRecordReply leaves the record with its caller, so the reply is built first and the
    // record destroyed after. Handlers that keep their record in a Record, such as heartbeat and
    // resetJob, call farmRecordReply directly instead, because this function destroys what it is
    // given.
    FarmReply reply = farmRecordReply(record, status);
    kivContainerDestroy(record, __FILE__, __LINE__);
    return reply;
}

// A reply with a status and no record at all, used for plain acknowledgements and for refusals
// that have nothing to say beyond the number.
FarmReply statusOnly(int32_t status) {
    FarmReply reply;
    reply.status = status;
    return reply;
}

// Builds the first `count` rows of the lease table; the caller owns the list. A count of 0 or less
// gives an empty list, and one above 2 still gives both rows.
KIV_LIST *leases(int count = 2) {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    struct {
        const char *id, *name;
        uint32_t type, flags;
    } rows[] = {{D::lease, "On demand", 0, 0}, {D::secondLease, "Reserved nodes", 1, 0x1000}};
    for (const auto &row : rows) {
        // The test sees the value before the decrement. With a count of 1 the first row passes (1
        // > 0) and leaves 0, so the second row stops the loop.
        if (count-- <= 0) break;
        KIV_CONTAINER *lease = plainRecord({0x70000, 0x70002, 0x10003, 0x10005});
        kivContainerSetString(lease, 0x70000, row.id);
        kivContainerSetString(lease, 0x70002, row.name);
        kivContainerSet(lease, 0x10003, row.type);
        kivContainerSet(lease, 0x10005, row.flags);
        kivListAppend(list, lease);
    }
    return list;
}

KIV_LIST *pools() {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    // std::make_pair decays the literals to const char pointers, so rows with texts of different
    // lengths share one type, as the braced list requires.
    for (auto row : {std::make_pair("default", ""), std::make_pair("gpu", "1,33,39")}) {
        KIV_CONTAINER *pool = plainRecord({0x70000, 0x70007});
        kivContainerSetString(pool, 0x70000, row.first);
        kivContainerSetString(pool, 0x70007, row.second);
        kivListAppend(list, pool);
    }
    return list;
}

KIV_LIST *renderPlugins() {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    struct {
        const char *name;
        uint32_t templateId;
        const char *profiles;
    } rows[] = {{"Arnold", 1, "maya2024-arnold:Maya 2024 with Arnold"}, {"Cycles", 0, "blender4:Blender 4"}};
    for (const auto &row : rows) {
        KIV_CONTAINER *plugin = krvContainerRenderPlugin();
        kivContainerSetString(plugin, 0x70001, row.name);
        kivContainerSet(plugin, 0x10002, row.templateId);
        kivContainerSetString(plugin, 0x70003, row.profiles);
        kivListAppend(list, plugin);
    }
    return list;
}

// The queue priorities the account may use (0x1004C): Low, High and Urgent, not Normal.
void setPriorityMask(KIV_CONTAINER *reply) {
    // Bit n stands for priority n in the order of priorityNames. 0xD is binary 1101, so bits 0, 2
    // and 3 are set (Low, High, Urgent) and bit 1, Normal, is clear.
    kivContainerSet(reply, 0x1004C, 0xD);
}

// 25 slots of 32 bytes, each a NUL-terminated name.
std::vector<uint8_t> priorityNames() {
    // The block is filled with zeros first because the copy below brings no terminator of its own.
    // "Normal", for instance, takes bytes 32 to 37 and the zeros up to byte 63 end it; slots 4 to
    // 24 stay empty names. A name may be at most 31 bytes long, or it would run into the next
    // slot.
    std::vector<uint8_t> block(25 * 32, 0);
    const char *names[] = {"Low", "Normal", "High", "Urgent"};
    for (size_t i = 0; i < 4; ++i)
        memcpy(&block[i * 32], names[i], strlen(names[i]));
    return block;
}

// A made-up slice for a job that the sample queue doesn't hold. All its texts derive from the
// arguments: job "scene-X" with index 2 gives the file "frame_2.exr" and the queue id
// "QID-scene-X". Any field set here that isn't an unsigned number must be listed in the
// plainRecord call, which declares the unlisted indexes below the highest as unsigned.
KIV_CONTAINER *slice(const std::string &jobId, uint32_t index) {
    KIV_CONTAINER *made = plainRecord({0x10000, 0x10006, 0x70015, 0x7001C, 0x7001D});
    kivContainerSet(made, 0x10000, index);
    kivContainerSet(made, 0x10006, 9);
    kivContainerSetString(made, 0x70015, ("frame_" + std::to_string(index) + ".exr").c_str());
    kivContainerSetString(made, KRV_SLICE_QID, ("QID-" + jobId).c_str());
    kivContainerSetString(made, 0x7001D, jobId.c_str());
    return made;
}

// A chunk of a PNG file: length, type, data, CRC of type and data.
void pngChunk(std::vector<uint8_t> &file, const char *type, const std::vector<uint8_t> &data) {
    // Type and data are joined first because the CRC covers both but not the length before them.
    // The length counts the data alone, so an empty chunk such as IEND has length 0 and still
    // carries a CRC over its four type bytes.
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    const uint32_t length = uint32_t(data.size()), crc = farmCrc32(body.data(), body.size());
    // PNG numbers are big-endian, so the highest byte goes first: a length of 13 is written as 00
    // 00 00 0D.
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(uint8_t(length >> shift));
    file.insert(file.end(), body.begin(), body.end());
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(uint8_t(crc >> shift));
}

// Takes the request's own record as the start of the reply, so the fields a handler doesn't set go
// back as the client sent them. When the frame yields no record, an empty cloud request takes its
// place, so the result needs no null check. The caller owns it in both cases and usually passes it
// to replyWith.
KIV_CONTAINER *requestReply(const FarmFrame &request) {
    KIV_CONTAINER *record = farmRequestRecord(request);
    return record ? record : krvContainerCloudRequest();
}

} // namespace

// Makes a one-colour RGB picture; `rgb` is read as 0xRRGGBB. The raw image is one filter byte and
// width times three colour bytes per row, then compressed into a single IDAT. A picture of 64 x 32
// has 32 * (1 + 192) = 6176 raw bytes.
std::vector<uint8_t> samplePng(uint32_t width, uint32_t height, uint32_t rgb) {
    std::vector<uint8_t> file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    for (uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(uint8_t(value >> shift));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, no interlace
    pngChunk(file, "IHDR", header);
    std::vector<uint8_t> rows;
    for (uint32_t y = 0; y < height; ++y) {
        rows.push_back(0); // no filter
        for (uint32_t x = 0; x < width; ++x)
            rows.insert(rows.end(), {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)});
    }
    // compressBound gives the largest size the packed data can have, so the buffer is big enough
    // for whatever the rows hold. compress then overwrites packedLength with the size it really
    // used, and the resize cuts the buffer to it; without that cut the unused tail would become
    // part of the IDAT chunk.
    uLongf packedLength = compressBound(uLong(rows.size()));
    std::vector<uint8_t> packed(packedLength);
    compress(packed.data(), &packedLength, rows.data(), uLong(rows.size()));
    packed.resize(packedLength);
    pngChunk(file, "IDAT", packed);
    pngChunk(file, "IEND", {});
    return file;
}

// The digest as text: 32 hexadecimal digits and a terminator, hence 33 bytes. Accounts keep their
// password in this form, and login and changePassword compare it without regard to case.
std::string md5Hex(const std::string &text) {
    char digest[33] = {};
    kivEncryptMd5Hex(text.data(), text.size(), digest, sizeof digest);
    return digest;
}

SampleFarm::~SampleFarm() = default;

// Fills the queue with six jobs in different states. Each job takes three calls in a fixed order:
// putJob creates it with its slices, describeJob adds its ids and progress, and detailJob adds the
// rest, which it can do just for a job that already exists. The job ids "xA1y" and "xa1y" differ
// in case alone, so a client that ignores case would mix up jobs A and B.
void SampleFarm::addSampleJobs() {
    const struct {
        const char *qid, *jobId;
        uint32_t renderState, flags, slices, done;
    } sample[] = {
        {"A", "xA1y", 0, 0x1, 4, 0},              // queued
        {"B", "xa1y", 2, 0x1, 4, 2},              // rendering
        {"C", "scene-C", 3, 0x1, 2, 1},           // suspended
        {"D", "scene-D", 7, 0, 2, 2},             // finished
        {"E", "scene-E", 3, 0x1 | 0x40000, 2, 0}, // suspended on low credit
        {"F", "scene-F", 7, 0x4, 4, 4},           // finished, preflight done
    };
    // Submitted an hour ago and since, each a minute after the one before.
    const uint32_t now = uint32_t(kivTimeNowSecs());
    // The next free place in the queue. It moves on just for jobs that are queued or rendering, so
    // A gets place 1 and B place 2, while suspended and finished jobs get none.
    uint32_t position = 1;
    for (const auto &job : sample) {
        // Render state and queue state are separate numbers: render state 7 goes with queue state
        // 19, and the other sample jobs have queue state 9.
        jobs_->putJob(job.qid, D::zrp, job.renderState == 7 ? 19 : 9, job.slices, job.flags);
        jobs_->describeJob(job.qid, job.jobId, D::user, job.renderState, job.done);
        SampleJobDetails details;
        details.cid = D::cid;
        details.lid = D::lease;
        // The number of slices picks the application: four slices make a Maya2024 job with
        // template 1, two make a Blender4 job with template 2. Each slice stands for six frames,
        // so four slices give the range "1-24" and two give "1-12".
        details.profile = job.slices == 4 ? "Maya2024" : "Blender4";
        details.frames = "1-" + std::to_string(job.slices * 6);
        details.numFrames = job.slices * 6;
        details.pool = "default";
        details.priority = 2;
        details.templateId = job.slices == 4 ? 1 : 2;
        details.submitTime = now - 3600 + 60 * position;
        details.enqueueTime = details.submitTime + 30;
        // The multiplication comes first because this is integer arithmetic: job B with 2 of 4
        // slices gives 200 / 4 = 50, whereas 2 / 4 would already be 0. The divisor is the table's
        // slice count, so no row may have 0 slices.
        details.pctComplete = job.done * 100 / job.slices;
        const bool waiting = job.renderState == 0 || job.renderState == 2;
        if (waiting) details.queuePosition = position++;
        // Each slice takes four minutes of one node.
        details.remainingTime = waiting ? (job.slices - job.done) * 240 : 0;
        // Job B with two slices done and two to go has 480 seconds behind it, 480 ahead and 0.25
        // credits used. Job C is suspended, so its remaining time is 0 although one slice is still
        // open.
        details.processingTime = job.done * 240;
        details.renderCredits = job.done * 0.125;
        details.renderNodes = job.renderState == 2 ? 2 : 0;
        jobs_->detailJob(job.qid, details);
    }
}

// Adds jobs whose customer ids and user ids differ from the sample account's. Unlike
// addSampleJobs, the queue places are written in the table and leave out 2.
void SampleFarm::addOtherCustomersJobs() {
    // Jobs of two other studios that share the farm: the window shows them in grey.
    const struct {
        const char *qid, *jobId, *cid, *user;
        uint32_t renderState, slices, done, position;
    } others[] = {
        {"O1", "harbour-night", "CID-OTHER-0003", "lena", 2, 8, 3, 1},
        {"O2", "forest-flyby", "CID-OTHER-0003", "lena", 0, 6, 0, 3},
        {"O3", "product-turntable", "CID-OTHER-0004", "marco", 0, 4, 0, 4},
    };
    // The figures follow from the table row. O1 has place 1, so it was submitted at now - 1800 +
    // 120 = now - 1680; 3 of its 8 slices are done, which gives 300 / 8 = 37 percent after
    // truncation and 5 * 300 = 1500 seconds to go.
    const uint32_t now = uint32_t(kivTimeNowSecs());
    for (const auto &job : others) {
        jobs_->putJob(job.qid, std::string("ZRP-") + job.user, 9, job.slices, 0x1);
        jobs_->describeJob(job.qid, job.jobId, job.user, job.renderState, job.done);
        SampleJobDetails details;
        details.cid = job.cid;
        details.frames = "1-" + std::to_string(job.slices * 10);
        details.numFrames = job.slices * 10;
        details.submitTime = now - 1800 + 120 * job.position;
        details.queuePosition = job.position;
        details.pctComplete = job.done * 100 / job.slices;
        details.remainingTime = (job.slices - job.done) * 300;
        jobs_->detailJob(job.qid, details);
    }
}

// Fills the accounts and then installs the handlers. The accounts are written without lock_, which
// holds because no handler that reads them is registered yet; new set-up of shared state belongs
// before the first server.on call. The job queue is made without a server, so it registers nothing
// and this farm's handlers decide what reaches it.
SampleFarm::SampleFarm(FarmTestServer &server) : jobs_(std::make_unique<SampleJobQueue>()) {
    Account sample;
    sample.zrp = D::zrp;
    sample.digest = md5Hex(D::password);
    sample.email = D::email;
    sample.fullName = "Sample Artist";
    accounts_[lower(D::user)] = sample;
    const struct {
        const char *user, *zrp, *password, *fullName;
        uint32_t flags;
    } studio[] = {{"administrator", D::adminZrp, D::adminPassword, "Studio Administrator", 0x1},
                  {"lit", D::litZrp, "Lit-Secret-2", "Logged In", 0x2},
                  {"idle", D::idleZrp, "Idle-Secret-3", "Disabled Account", 0x4},
                  {"gone", D::goneZrp, "Gone-Secret-4", "Logged In Disabled", 0x6}};
    // The names in this table serve as keys without a call to lower, so a new row must give its
    // name in lower case, or login won't find it.
    for (const auto &entry : studio) {
        Account account;
        account.zrp = entry.zrp;
        account.digest = md5Hex(entry.password);
        account.email = std::string(entry.user) + "@sample.example";
        account.fullName = entry.fullName;
        account.flags = entry.flags;
        account.lease = "On demand";
        accounts_[entry.user] = account;
    }
    // A reference into a std::map stays valid while other entries are added. This is the account
    // whose upload figures are filled in here, for accountList to report.
    Account &lit = accounts_["lit"];
    lit.uploaded = 1234567;
    lit.uploadRate = "2 MB/s";
    lit.uploadEta = 65;

    server.on(KORVALIN_MSG_TYPE_CLOUD_CONNECT, [this](const FarmFrame &r) { return login(r); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_ZRP_ADD, [this](const FarmFrame &r) { return addAccount(r); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_CHANGE_PASSWORD,
              [this](const FarmFrame &r) { return changePassword(r); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_QUEUE_LIST_FOR_USER,
              [this](const FarmFrame &r) { return statusPoll(r); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_USER_RENDER_ACCOUNTS,
              [this](const FarmFrame &r) { return accountList(r); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_ZRP_REMOVE, [this](const FarmFrame &r) { return removeAccounts(r); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_RESET_PASSWORD_CUI,
              [this](const FarmFrame &r) { return resetPassword(r); });
    server.on(KORVALIN_MSG_TYPE_USER_NODE_LOCK, [this](const FarmFrame &r) { return nodeLock(r); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_OPERATION_REQUEST, [this](const FarmFrame &r) { return operation(r); });
    // Add-job requests enter through the check against refused job ids, which passes the rest on
    // to addJob. Registering addJob directly would leave refuseJob without effect.
    server.on(KORVALIN_MSG_TYPE_CLOUD_ADD_JOB, [this](const FarmFrame &r) { return addJobUnlessRefused(r); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_CANCEL_JOBS, [this](const FarmFrame &r) { return cancelJobs(r); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_JOB_RESET, [this](const FarmFrame &r) { return resetJob(r); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_HEARTBEAT, [this](const FarmFrame &r) { return heartbeat(r); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_SPEED_TEST, [this](const FarmFrame &r) { return speedTest(r); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_PREVIEW_IMAGE_SMALL_GET,
              [this](const FarmFrame &r) { return slicePreview(r); });
    // This handler is passed as a plain function: it needs no farm object, because its answer
    // depends on the request and on constants alone.
    server.on(KORVALIN_MSG_TYPE_CLOUD_VANTOREL_PLUGIN_GET, pluginTemplateLists);

    // The rest answer from the sample data alone.
    server.on(KORVALIN_MSG_TYPE_CLOUD_LEASE_LIST, [](const FarmFrame &) {
        // The payload here is the list itself, not a record with a list in one of its fields, so
        // neither setList nor replyWith applies and the list is destroyed by hand.
        KIV_LIST *list = leases();
        FarmReply reply;
        reply.payload = farmListPayload(list);
        kivContainerListDestroy(list, __FILE__, __LINE__);
        return reply;
    });
    server.on(KORVALIN_MSG_TYPE_CLOUD_SLICE_LIST_GET, [this](const FarmFrame &r) {
        KIV_CONTAINER *record = requestReply(r);
        std::string jobId = textOf(record, KRV_CLOUD_SLICE_QUERY_JOB_ID);
        // changeTime returns 0 for a job the queue doesn't hold, so it doubles as the test for
        // existence. The text is looked up as a queue id. The record is destroyed before the call
        // because sliceList decodes the request itself; for other jobs the record goes on to carry
        // three made-up slices.
        if (jobs_->changeTime(jobId)) { // a job of the sample queue: its own slices
            kivContainerDestroy(record, __FILE__, __LINE__);
            return jobs_->sliceList(r);
        }
        KIV_LIST *slices = kivContainerListCreate(__FILE__, __LINE__);
        for (uint32_t index = 1; index <= 3; ++index)
            kivListAppend(slices, slice(jobId, index));
        setList(record, KRV_CLOUD_SLICE_QUERY_DATA, slices);
        return replyWith(record);
    });
    server.on(KORVALIN_MSG_TYPE_CLOUD_JOBSLICE_LOG, [](const FarmFrame &r) {
        KIV_CONTAINER *record = requestReply(r);
        // The same log text goes into both text fields, so a client finds it whichever of the two
        // it reads.
        std::string log = "Slice " + std::to_string(KIV_CONTAINER_GET_UINT(record, KRV_CLOUD_REQUEST_SLICE)) +
                          " of " + textOf(record, KRV_CLOUD_REQUEST_JOB) + "\nFrame rendered in 12.4 s\n";
        kivContainerSetString(record, KRV_CLOUD_REQUEST_TEXT2, log.c_str());
        kivContainerSetString(record, KRV_CLOUD_REQUEST_TEXT, log.c_str());
        return replyWith(record);
    });
    server.on(KORVALIN_MSG_TYPE_CLOUD_PROGRESSIVE_GET, [](const FarmFrame &r) {
        KIV_CONTAINER *record = requestReply(r);
        std::vector<uint8_t> bytes = samplePng(64, 32, sampleProgressiveColour);
        kivContainerBinarySet(record, KRV_CLOUD_REQUEST_DATA, bytes.data(), uint32_t(bytes.size()));
        return replyWith(record);
    });
    server.on(KORVALIN_MSG_TYPE_TILE_RENDER_PREVIEW_GET, [](const FarmFrame &r) {
        KIV_CONTAINER *record = requestReply(r);
        std::vector<uint8_t> bytes = samplePng(48, 48, sampleTileColour);
        // The tile preview travels in a field of its own, KRV_CLOUD_REQUEST_PREVIEW, while the
        // progressive image above uses KRV_CLOUD_REQUEST_DATA. The two also differ in size and
        // colour, which lets a test tell them apart.
        kivContainerBinarySet(record, KRV_CLOUD_REQUEST_PREVIEW, bytes.data(), uint32_t(bytes.size()));
        return replyWith(record);
    });
    server.on(KORVALIN_MSG_TYPE_CLOUD_VANTOREL_PLUGIN_INFO,
              [this](const FarmFrame &r) { return pluginInfo(r); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_CUI_PLUGIN_FOLDER,
              [this](const FarmFrame &r) { return pluginPackage(r); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_APP_PLUGIN_SCRIPTS, [](const FarmFrame &) {
        // The extra pair of braces makes "files" an array with one object in it. The size is
        // measured from the same text that goes out as the content, so the two agree when the
        // sample text changes.
        const nlohmann::json bundle = {{"files",
                                        {{{"relpath", D::scriptsFile},
                                          {"size", strlen(D::scriptsText)},
                                          {"content_format", "utf8"},
                                          {"content", D::scriptsText}}}},
                                       {"hash", D::scriptsHash}};
        const nlohmann::json answer = {{"scriptsJson", bundle}};
        return replyWith(kivContainerJsonCreate(answer.dump().c_str()));
    });
    server.on(KORVALIN_MSG_TYPE_CLOUD_LOCALE_CODEPAGE_GET, [](const FarmFrame &r) {
        KIV_CONTAINER *record = requestReply(r);
        // The comparison ignores case, so "de_de" matches too. Other locales still get an OK
        // status, with an empty text in place of the translations.
        bool german = strcasecmp(textOf(record, KRV_CLOUD_REQUEST_TEXT).c_str(), "de_DE") == 0;
        kivContainerSetString(record, KRV_CLOUD_REQUEST_TEXT2,
                              german ? "Login=Anmelden\nLogout=Abmelden\n" : "");
        return replyWith(record);
    });
    server.on(KORVALIN_MSG_TYPE_SERVER_CHECK_PATH, [this](const FarmFrame &r) {
        KIV_CONTAINER *record = requestReply(r);
        std::lock_guard<std::mutex> hold(lock_);
        // There are two modes. Until setStorageFolders has been called, each path gets the same
        // fixed answer. Afterwards a path exists when it equals an entry of the set exactly, so a
        // trailing slash or different case makes it missing.
        if (!storageSet_) {
            kivContainerSetString(record, KRV_CLOUD_REQUEST_TEXT2, D::pathCheckJson);
        } else {
            const std::string path = textOf(record, KRV_CLOUD_REQUEST_TEXT);
            kivContainerSetString(record, KRV_CLOUD_REQUEST_TEXT2,
                                  storageFolders_.count(path) ? R"({"exists":true})" : R"({"exists":false})");
        }
        return replyWith(record);
    });
    server.on(KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_FILE, [](const FarmFrame &r) {
        KIV_CONTAINER *record = farmRequestRecord(r);
        if (!record) record = krvContainerUdmTransfer();
        // A request for another source also ends with an OK status, but its reply has no file data
        // added. The length comes from strlen, so no terminator is sent as part of the file.
        if (textOf(record, KRV_UDM_TRANSFER_SOURCE) == D::remoteFile)
            kivContainerBinarySet(record, KRV_UDM_TRANSFER_FILE_DATA, D::remoteFileText,
                                  uint32_t(strlen(D::remoteFileText)));
        return replyWith(record);
    });
}

void SampleFarm::setDirectoryServer(const std::string &server) {
    std::lock_guard<std::mutex> guard(lock_);
    directoryServer_ = server;
}

// Adds an account whose password a directory server vouches for. An empty digest means that the
// farm doesn't know the user yet: it has no id, login asks the client to create the account and
// accountList leaves it out until addAccount completes it. With a digest the farm knows the user
// at once and gives out the next id. Calling it again for the same name replaces the account, with
// a new id if it has one.
void SampleFarm::addDirectoryAccount(const std::string &userName, const std::string &farmDigest) {
    std::lock_guard<std::mutex> guard(lock_);
    Account account;
    account.directory = true;
    account.known = !farmDigest.empty();
    account.digest = farmDigest;
    if (account.known) account.zrp = "ZRP-SAMPLE-" + std::to_string(1000 + nextZrp_++);
    accounts_[lower(userName)] = account;
}

// Gives an empty text both for a missing user and for one known to the directory alone. The digest
// is copied while the lock is held, so the caller's string is not affected by a later password
// change.
std::string SampleFarm::digestOf(const std::string &userName) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = accounts_.find(lower(userName));
    return found == accounts_.end() || !found->second.known ? "" : found->second.digest;
}

// Replaces the whole scripted answer, so a field the caller leaves at its default loses what an
// earlier call had set.
void SampleFarm::setLoginAnswer(const SampleLoginAnswer &answer) {
    std::lock_guard<std::mutex> guard(lock_);
    loginAnswer_ = answer;
}

std::string SampleFarm::nodeLockText() const {
    std::lock_guard<std::mutex> guard(lock_);
    return nodeLock_;
}

// The checks run in a fixed order: studio name, then user name, then a refusal scripted with
// setLoginAnswer, then the password. A scripted refusal therefore reaches a known user even with a
// wrong password, while an unknown user gets "invalid credentials" whatever is scripted.
FarmReply SampleFarm::login(const FarmFrame &request) {
    Record sent(farmRequestRecord(request));
    const std::string user = textOf(sent.c, KRV_CLOUD_LOGIN_USER_NAME);
    KIV_CONTAINER *reply = krvContainerCloudLogin();
    if (strcasecmp(textOf(sent.c, KRV_CLOUD_LOGIN_STUDIO).c_str(), D::studio) != 0)
        return replyWith(reply, KRV_CLOUD_STATUS_INVALID_STUDIO_NAME);
    // The lock stays held until the reply is complete, because `account` and `answer` below are
    // references into shared state that the setters and other handlers change.
    std::lock_guard<std::mutex> guard(lock_);
    auto found = accounts_.find(lower(user));
    if (found == accounts_.end()) return replyWith(reply, KRV_CLOUD_STATUS_INVALID_CREDENTIALS);
    const Account &account = found->second;
    const SampleLoginAnswer &answer = loginAnswer_;
    // Software mismatch and update option are not refusals: they pass through the password check,
    // get the full login record and appear as its status on the last line. Other statuses than OK
    // end here with a small record of their own.
    if (answer.status != KRV_CLOUD_STATUS_OK && answer.status != KRV_CLOUD_STATUS_SOFTWARE_MISMATCH &&
        answer.status != KRV_CLOUD_STATUS_SOFTWARE_UPDATE_OPTION) {
        // The farm state is a number where the login record keeps a text.
        kivContainerDestroy(reply, __FILE__, __LINE__);
        KIV_CONTAINER *refusal = plainRecord({0x70008, 0x1000E});
        kivContainerSetString(refusal, 0x70008, answer.adminMessage.c_str());
        kivContainerSet(refusal, 0x1000E, answer.farmState);
        return replyWith(refusal, answer.status);
    }
    kivContainerSetString(reply, KRV_CLOUD_LOGIN_CID, D::cid);
    kivContainerSetString(reply, KRV_CLOUD_LOGIN_ASSIGNED_LEASE, D::lease);
    kivContainerSetString(reply, KRV_CLOUD_LOGIN_STUDIO, D::studio);
    // For a directory account the farm compares no digest. An account the farm doesn't know leaves
    // here with the directory server, customer id and lease, but without an account id, which
    // tells the client to create the account first.
    if (account.directory) {
        // The directory vouches for the password: the client binds with it.
        kivContainerFlagSet2(reply, KRV_CLOUD_LOGIN_FLAGS, KRV_LOGIN_FLAG_DIRECTORY);
        kivContainerSetString(reply, KRV_CLOUD_LOGIN_DIRECTORY_SERVER, directoryServer_.c_str());
        if (!account.known) return replyWith(reply, KRV_CLOUD_STATUS_ACTIVE_DIRECTORY_NEED_ACCOUNT);
    } else if (strcasecmp(textOf(sent.c, KRV_CLOUD_LOGIN_PASSWORD_MD5).c_str(), account.digest.c_str()) !=
               0) {
        // The reply already carries the customer id and the lease at this point, so it is thrown
        // away and an empty login record goes out with the refusal.
        kivContainerDestroy(reply, __FILE__, __LINE__);
        return replyWith(krvContainerCloudLogin(), KRV_CLOUD_STATUS_INVALID_CREDENTIALS);
    }
    kivContainerSetString(reply, KRV_CLOUD_LOGIN_HOST, "localhost");
    kivContainerSetString(reply, KRV_CLOUD_LOGIN_ZRP, account.zrp.c_str());
    kivContainerSetString(reply, KRV_CLOUD_LOGIN_USER_NAME, user.c_str());
    kivContainerSetString(reply, KRV_CLOUD_LOGIN_PASSWORD_MD5, account.digest.c_str());
    kivContainerSetString(reply, KRV_CLOUD_LOGIN_LOCALE, loginAnswer_.locale.c_str());
    kivContainerSetString(reply, 0x70058, loginAnswer_.translation.c_str());
    kivContainerSetString(reply, 0x70059, loginAnswer_.localeList.c_str());
    // Bit 0x1 of the scripted flags reaches administrators alone: flags of 0x5 go out as 0x4 to an
    // account like the one addJuniorAccount makes.
    kivContainerFlagSet2(reply, KRV_CLOUD_LOGIN_FLAGS,
                         account.administrator ? answer.flags : answer.flags & ~0x1u);
    kivContainerSetString(reply, 0x70013, sampleFarmName);
    kivContainerSetString(reply, KRV_CLOUD_LOGIN_CLIENT_VERSION, answer.clientVersion.c_str());
    kivContainerSetString(reply, 0x7003F, answer.installerSource.c_str());
    // With no leases scripted the field is not set at all, which is a different reply from one
    // with an empty list.
    if (answer.leases > 0) setList(reply, KRV_CLOUD_LOGIN_LEASES, leases(answer.leases));
    setList(reply, KRV_CLOUD_LOGIN_POOLS, pools());
    setList(reply, KRV_CLOUD_LOGIN_RENDER_PLUGINS, renderPlugins());
    std::vector<uint8_t> names = priorityNames();
    kivContainerBinarySet(reply, KRV_CLOUD_LOGIN_PRIORITY_NAMES, names.data(), uint32_t(names.size()));
    setPriorityMask(reply);
    // Kind 0 means that there is no notice and its field stays unset. The notice is destroyed as
    // soon as it has been stored in the reply, so nothing may be added to it after that point.
    if (answer.noticeKind) {
        KIV_CONTAINER *notice = plainRecord({0x70000, 0x70001, 0x70002, 0x70003, 0x10004, 0x10005});
        kivContainerSetString(notice, 0x70000, "Studio notice");
        kivContainerSetString(notice, 0x70001, "Farm maintenance");
        kivContainerSetString(notice, 0x70003, answer.noticeText.c_str());
        kivContainerSet(notice, 0x10004, answer.noticeKind);
        kivContainerSet(notice, 0x10005, answer.noticeCrc);
        kivContainerBinarySetCon(reply, 0x60056, notice);
        kivContainerDestroy(notice, __FILE__, __LINE__);
    }
    return replyWith(reply, answer.status);
}

// Adds an account or updates one; the id in the request decides which. Requests without a user
// name are refused, and so are those that name another customer, while an empty customer id is
// accepted.
FarmReply SampleFarm::addAccount(const FarmFrame &request) {
    Record sent(farmRequestRecord(request));
    const std::string user = textOf(sent.c, KRV_RENDER_ACCOUNT_USER_NAME);
    const std::string cid = textOf(sent.c, KRV_RENDER_ACCOUNT_CID);
    const std::string zrp = textOf(sent.c, KRV_RENDER_ACCOUNT_ZRP);
    const std::string digest = textOf(sent.c, KRV_RENDER_ACCOUNT_MD5_PASSWORD);
    if (user.empty()) return statusOnly(KRV_CLOUD_STATUS_USERNAME_MISSING_OR_INVALID);
    if (!cid.empty() && cid != D::cid) return statusOnly(KRV_CLOUD_STATUS_INVALID_CID);
    std::lock_guard<std::mutex> guard(lock_);
    Account &account = accounts_[lower(user)];
    // With an id the request is an update and must name the id the account already has. Without
    // one it creates an account: a known account that already has an id is refused, but a user
    // known to the directory alone passes, gets the next id and keeps its directory mark.
    if (!zrp.empty()) {
        // An update of the account with that id.
        if (account.zrp != zrp) return statusOnly(KRV_CLOUD_STATUS_INVALID_USER_ID);
    } else {
        if (account.known && !account.zrp.empty())
            return statusOnly(KRV_CLOUD_STATUS_USERNAME_MISSING_OR_INVALID);
        account.zrp = "ZRP-SAMPLE-" + std::to_string(1000 + nextZrp_++);
    }
    account.known = true;
    // An update without a digest keeps the old password. A new account takes the digest as sent,
    // even an empty one.
    if (!digest.empty() || zrp.empty()) account.digest = digest;
    account.email = textOf(sent.c, KRV_RENDER_ACCOUNT_EMAIL);
    account.fullName = textOf(sent.c, KRV_RENDER_ACCOUNT_FULL_NAME);
    // Bit 0x8 of the request is dropped and never stored, so flags of 0x9 are kept as 0x1 and
    // accountList reports them that way.
    account.flags = uint32_t(kivContainerGet(sent.c, 0x10009, __FILE__, __LINE__)) & ~0x8u;
    account.lease = textOf(sent.c, KRV_RENDER_ACCOUNT_ASSIGNED_LID);
    return statusOnly(KRV_CLOUD_STATUS_OK);
}

// Replaces the digest when the current one matches. The two refusals differ: an unknown user, or
// one the farm doesn't know yet, gets "invalid credentials", while a wrong current password gets
// KRV_CLOUD_STATUS_PASSWORD_VER. The new digest is stored as sent and is what the next login is
// compared with.
FarmReply SampleFarm::changePassword(const FarmFrame &request) {
    Record sent(farmRequestRecord(request));
    std::lock_guard<std::mutex> guard(lock_);
    auto found = accounts_.find(lower(textOf(sent.c, KRV_RENDER_ACCOUNT_USER_NAME)));
    if (found == accounts_.end() || !found->second.known)
        return statusOnly(KRV_CLOUD_STATUS_INVALID_CREDENTIALS);
    if (strcasecmp(textOf(sent.c, KRV_RENDER_ACCOUNT_CURRENT_PWD_MD5).c_str(),
                   found->second.digest.c_str()) != 0)
        return statusOnly(KRV_CLOUD_STATUS_PASSWORD_VER);
    found->second.digest = textOf(sent.c, KRV_RENDER_ACCOUNT_MD5_PASSWORD);
    return statusOnly(KRV_CLOUD_STATUS_OK);
}

// One message type serves two questions: with the job list flag set the request goes to the job
// queue, otherwise the reply is the farm's status. The customer id is checked before either. The
// queue is called without lock_ held, so a hook it runs may use this farm's setters.
FarmReply SampleFarm::statusPoll(const FarmFrame &request) {
    Record sent(farmRequestRecord(request));
    if (textOf(sent.c, KRV_CLOUD_QUEUE_QUERY_CID) != D::cid) return statusOnly(KRV_CLOUD_STATUS_INVALID_CID);
    if (KIV_CONTAINER_GET_UINT(sent.c, KRV_CLOUD_QUEUE_QUERY_FLAGS) & KRV_QUEUE_QUERY_FLAG_JOB_LIST)
        return jobs_->jobList(request);
    KIV_CONTAINER *reply = krvContainerCloudQueueQuery();
    kivContainerSetString(reply, KRV_CLOUD_QUEUE_QUERY_CID, D::cid);

    kivContainerSet(reply, KRV_CLOUD_QUEUE_QUERY_MARKER1, D::marker1);
    kivContainerSet(reply, KRV_CLOUD_QUEUE_QUERY_MARKER2, D::marker2);
    kivContainerSetUint64(reply, 0xA0037, D::ingressUsed);
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Changes the session stamp once, at a chosen reply. setOutOfSync(2) stores 3; the first
        // two status replies count down to 2 and 1 with the old stamp, and the third reaches 0 and
        // carries the stamp with "-NEW". A counter of 0 is idle, so the stamp then stays as it is.
        // Job list polls return earlier and don't count.
        if (stampChangeIn_ && --stampChangeIn_ == 0) sessionStamp_ += "-NEW";
        kivContainerSetString(reply, KRV_CLOUD_QUEUE_QUERY_SESSION_STAMP, sessionStamp_.c_str());
        kivContainerSetString(reply, KRV_CLOUD_QUEUE_QUERY_DOWNLOAD_NODE, downloadNode_.c_str());
        kivContainerSetString(reply, KRV_CLOUD_QUEUE_QUERY_DOWNLOAD_FOLDER, downloadFolder_.c_str());
        if (!statusProfiles_.empty()) kivContainerSetString(reply, 0x70006, statusProfiles_.c_str());
        // The "no credits" state is kept apart from the scripted flags and joined here as bit 0x2,
        // so setting one doesn't clear the other. When the result is 0 the field is left unset.
        const uint32_t flags = statusFlags_ | (noCredits_ ? 0x2u : 0u);
        if (flags) kivContainerSet(reply, 0x10002, flags);
    }
    // This call stands after the block that held lock_ because it locks the same mutex itself, and
    // a std::mutex can't be locked twice by one thread.
    addViewSamples(reply);
    return replyWith(reply);
}

void SampleFarm::setStatusFlags(uint32_t flags) {
    std::lock_guard<std::mutex> guard(lock_);
    statusFlags_ = flags;
}

// Node and folder change under one lock, so a status reply can't pair the new node with the old
// folder.
void SampleFarm::setDownloadClient(const std::string &node, const std::string &folder) {
    std::lock_guard<std::mutex> guard(lock_);
    downloadNode_ = node;
    downloadFolder_ = folder;
}

void SampleFarm::setNoCredits(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    noCredits_ = on;
}

// The stored value is one more than the number of unchanged replies, since the countdown in
// statusPoll acts on the reply that reaches 0. Passing 0 changes the stamp on the very next status
// reply.
void SampleFarm::setOutOfSync(uint32_t afterReplies) {
    std::lock_guard<std::mutex> guard(lock_);
    stampChangeIn_ = afterReplies + 1;
}

// An account that isn't an administrator, so login withholds flag 0x1 from it. The name is used as
// key without folding, so D::juniorUser has to be in lower case to be found.
void SampleFarm::addJuniorAccount() {
    std::lock_guard<std::mutex> guard(lock_);
    Account junior;
    junior.zrp = D::juniorZrp;
    junior.digest = md5Hex(D::juniorPassword);
    junior.email = "junior@sample.example";
    junior.fullName = "Junior Artist";
    junior.lease = "On demand";
    junior.administrator = false;
    accounts_[D::juniorUser] = junior;
}

// An empty text takes the field out of the status reply again instead of sending it empty.
void SampleFarm::setStatusProfiles(const std::string &profiles) {
    std::lock_guard<std::mutex> guard(lock_);
    statusProfiles_ = profiles;
}

// ---- The queue picture, GPU window and job tray samples ----------------------

void SampleFarm::setSampleEvents(bool on) {
    // The events go out with one status reply: addViewSamples clears the flag when it sends them,
    // so a test that wants them again has to call this again.
    std::lock_guard<std::mutex> guard(lock_);
    sampleEvents_ = on;
}

// The queue picture's sample: one record with a few numbers and the rows as a list in 0x60003. The
// rows cover the priorities 0 to 3 and run in order of place from 1 to 8, except "client-0", which
// has place 0. The caller owns the result.
KIV_CONTAINER *SampleFarm::sampleQueueStatus() {
    KIV_CONTAINER *status = plainRecord({0x10000, 0x10001, 0x10002, 0x60003});
    kivContainerSet(status, 0x10000, 0x1u | 0x2u | 0x8u);
    kivContainerSet(status, 0x10001, 3);
    kivContainerSet(status, 0x10002, 10);
    const struct {
        const char *name;
        uint32_t priority, position, percent, flags;
    } rows[] = {
        {"other-a", 0, 1, 40, 0x00}, {"mine-1", 0, 2, 25, 0x06},  {"other-b", 0, 3, 0, 0x00},
        {"client-0", 1, 0, 0, 0x02}, {"mine-2", 1, 4, 10, 0x06},  {"other-c", 1, 5, 0, 0x00},
        {"hidden-2", 2, 6, 0, 0x02}, {"left-out", 3, 7, 0, 0x22}, {"other-d", 3, 8, 0, 0x00},
    };
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    for (const auto &r : rows) {
        KIV_CONTAINER *row = plainRecord({0x70000, 0x10001, 0x10002, 0x10004, 0x10005});
        kivContainerSetString(row, 0x70000, r.name);
        kivContainerSet(row, 0x10001, r.priority);
        kivContainerSet(row, 0x10002, r.position);
        kivContainerSet(row, 0x10004, r.percent);
        kivContainerSet(row, 0x10005, r.flags);
        kivListAppend(list, row);
    }
    setList(status, 0x60003, list);
    return status;
}

std::vector<uint8_t> SampleFarm::samplePreviewPng() {
    // Written by hand: signature, IHDR (8 x 6, 8-bit RGB), one IDAT, IEND.
    static const uint8_t png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x06, 0x08, 0x02, 0x00, 0x00, 0x00, 0x71,
        0x67, 0x48, 0xac, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xd0,
        0xed, 0x79, 0x8d, 0x15, 0x31, 0x0c, 0xa4, 0x04, 0x00, 0xf0, 0x80, 0x4e, 0xc1, 0xea, 0xc2,
        0x34, 0x3e, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    return std::vector<uint8_t>(png, png + sizeof png);
}

// Adds three samples to a status reply: the queue picture as an embedded record, the GPU cards as
// JSON text and, when asked for, the preview events. It must be called without lock_ held.
void SampleFarm::addViewSamples(KIV_CONTAINER *reply) {
    KIV_CONTAINER *status = sampleQueueStatus();
    kivContainerBinarySetCon(reply, 0x6001D, status);
    kivContainerFree(status, __FILE__, __LINE__);

    const struct {
        const char *node, *host, *model, *fan, *job;
        uint32_t state, flags, usage, temp, slice, memUsed, memTotal, hostUsed, hostTotal, watts;
    } cards[] = {
        {"gpu-1", "RENDER-NODE-1", "RTX 4090", "30%", "", 1, 0, 0, 35, 0, 512, 24576, 8192, 65536, 30},
        {"gpu-2", "RENDER-NODE-1", "RTX 4090", "80%", "xa1y", 2, 0, 97, 70, 3, 20480, 24576, 30000, 65536,
         410},
        {"gpu-3", "RENDER-NODE-2", "RTX A6000", "45%", "", 1, 0x4, 60, 55, 0, 4096, 49152, 4096, 131072, 200},
        {"gpu-4", "RENDER-NODE-3", "RTX A4000", "0%", "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    std::string json = "[";
    KivraneCStore store;
    for (const auto &c : cards) {
        KIV_CONTAINER *card = krvContainerGpuCard();
        kivContainerSetString(card, 0x70001, c.node);
        kivContainerSetString(card, 0x7000F, c.host);
        kivContainerSetString(card, 0x70002, c.model);
        kivContainerSetString(card, 0x70006, c.fan);
        kivContainerSetString(card, 0x70011, c.job);
        kivContainerSet(card, 0x1000E, c.state);
        kivContainerSet(card, 0x1000A, c.flags);
        kivContainerSet(card, 0x1000D, c.usage);
        kivContainerSet(card, 0x10007, c.temp);
        // Says whether the card has a job: the first character of an empty text is its terminator,
        // 0. In this table that makes it 1 for gpu-2 alone.
        kivContainerSet(card, 0x10010, c.job[0] ? 1u : 0u);
        kivContainerSet(card, 0x10012, c.slice);
        kivContainerSet(card, 0x10004, c.memUsed);
        kivContainerSet(card, 0x10005, c.memTotal);
        kivContainerSet(card, 0x10016, c.hostUsed);
        kivContainerSet(card, 0x10017, c.hostTotal);
        kivContainerSet(card, 0x10019, c.watts);
        // The array is put together by hand. The text starts as "[", so a length above 1 means
        // that a card is already in it and a comma is due before the next.
        if (json.size() > 1) json += ",";
        json += kivContainerJsonEncode(card, krvContainerGpuCard, 0, nullptr, &store);
        kivContainerFree(card, __FILE__, __LINE__);
    }
    json += "]";
    kivContainerSetString(reply, 0x70034, json.c_str());

    {
        std::lock_guard<std::mutex> guard(lock_);
        // The flag is read and cleared under one lock, so two polls at the same time can't both
        // send the events. The early return leaves the queue picture and the cards in the reply,
        // as they are set before it.
        if (!sampleEvents_) return;
        sampleEvents_ = false;
    }
    const std::vector<uint8_t> png = samplePreviewPng();
    KIV_LIST *events = kivContainerListCreate(__FILE__, __LINE__);
    const struct {
        uint32_t kind, frame;
        const char *subject;
    } previews[] = {{2, 1, "Image Preview"}, {6, 2, "Snapshot Image"}};
    // Both events name queue id "A" and job id "xA1y", which is the first job of addSampleJobs, so
    // a client can match them to its queue.
    for (const auto &p : previews) {
        KIV_CONTAINER *event = krvContainerCloudEvent();
        kivContainerSetString(event, 0x7000A, "A");
        kivContainerSet(event, 0x10002, 1);
        kivContainerSet(event, 0x10004, p.kind);
        kivContainerSet(event, 0x1000D, p.frame);
        kivContainerSetString(event, 0x7000B, "xA1y");
        kivContainerSetString(event, 0x70005, p.subject);
        kivContainerSetString(event, 0x70006, "Frame of xA1y");
        kivContainerCompressSet(event, 0x60008, png.data(), uint32_t(png.size()));
        kivListAppend(events, event);
    }
    kivContainerBinaryTableSet(reply, 0x6001C, events);
    kivContainerListDestroy(events, __FILE__, __LINE__);
}

// Lists the accounts the farm knows, in the order of their lower-case names. The name sent is the
// map's key, so a user added as "Anna" is listed as "anna", whereas login returns the name as it
// was typed.
FarmReply SampleFarm::accountList(const FarmFrame &request) {
    Record sent(farmRequestRecord(request));
    if (textOf(sent.c, KRV_CLOUD_REQUEST_TEXT) != D::cid) return statusOnly(KRV_CLOUD_STATUS_INVALID_CID);
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto &entry : accounts_) {
            if (!entry.second.known) continue;
            const Account &a = entry.second;
            KIV_CONTAINER *account = krvContainerRenderAccount();
            kivContainerSetString(account, KRV_RENDER_ACCOUNT_ZRP, a.zrp.c_str());
            kivContainerSetString(account, KRV_RENDER_ACCOUNT_CID, D::cid);
            kivContainerSetString(account, KRV_RENDER_ACCOUNT_USER_NAME, entry.first.c_str());
            kivContainerSetString(account, KRV_RENDER_ACCOUNT_FULL_NAME, a.fullName.c_str());
            kivContainerSetString(account, KRV_RENDER_ACCOUNT_EMAIL, a.email.c_str());
            // The farm lists every account's digest.
            kivContainerSetString(account, KRV_RENDER_ACCOUNT_MD5_PASSWORD, a.digest.c_str());
            kivContainerSetString(account, KRV_RENDER_ACCOUNT_ASSIGNED_LID, a.lease.c_str());
            kivContainerSet(account, 0x10009, a.flags);
            kivContainerSetUint64(account, 0xA000C, a.uploaded);
            kivContainerSetString(account, 0x70014, a.uploadRate.c_str());
            kivContainerSet(account, 0x1001F, a.uploadEta);
            kivListAppend(list, account);
        }
    }
    // The count and the accounts as a list stream.
    KIV_CONTAINER *reply = plainRecord({0x10000, 0x60001});
    // The count has to be read before setList, which destroys the list.
    kivContainerSet(reply, 0x10000, kivListCount(list));
    setList(reply, 0x60001, list);
    return replyWith(reply);
}

// Takes a comma-separated list of account ids and removes them one after another. The first id
// that isn't found ends the work with "invalid user id"; the ids before it stay removed.
FarmReply SampleFarm::removeAccounts(const FarmFrame &request) {
    Record sent(farmRequestRecord(request));
    // The added comma closes the last id, so the loop finds each one by its end: "Z1,Z2" becomes
    // "Z1,Z2," and yields "Z1" and then "Z2".
    std::string ids = textOf(sent.c, KRV_CLOUD_REQUEST_TEXT) + ",";
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t start = 0, end; (end = ids.find(',', start)) != std::string::npos; start = end + 1) {
        std::string id = ids.substr(start, end - start);
        // The map is ordered by user name, so finding an account by its id means looking through
        // the entries.
        auto found = std::find_if(accounts_.begin(), accounts_.end(),
                                  [&](const auto &entry) { return entry.second.zrp == id; });
        if (found == accounts_.end()) return statusOnly(KRV_CLOUD_STATUS_INVALID_USER_ID);
        accounts_.erase(found);
    }
    return statusOnly(KRV_CLOUD_STATUS_OK);
}

// Reports whether an account has that address, compared without regard to case; no password is
// changed. An empty address matches no account, even one that has none itself.
FarmReply SampleFarm::resetPassword(const FarmFrame &request) {
    Record sent(farmRequestRecord(request));
    const std::string email = textOf(sent.c, KRV_RENDER_ACCOUNT_EMAIL);
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto &entry : accounts_)
        if (!email.empty() && strcasecmp(entry.second.email.c_str(), email.c_str()) == 0)
            return statusOnly(KRV_CLOUD_STATUS_OK);
    return statusOnly(KRV_CLOUD_STATUS_USERNAME_MISSING_OR_INVALID);
}

// Keeps the text of the latest request, which nodeLockText returns to the test. A new request
// overwrites it.
FarmReply SampleFarm::nodeLock(const FarmFrame &request) {
    Record sent(farmRequestRecord(request));
    std::lock_guard<std::mutex> guard(lock_);
    nodeLock_ = textOf(sent.c, KRV_CLOUD_REQUEST_TEXT2);
    return statusOnly(KRV_CLOUD_STATUS_OK);
}

// Switches the path check from its fixed answer to this set. An empty set is a valid choice and
// means that no path exists.
void SampleFarm::setStorageFolders(std::set<std::string> folders) {
    std::lock_guard<std::mutex> hold(lock_);
    storageSet_ = true;
    storageFolders_ = std::move(folders);
}

// Applies to each add-job request that gets as far as addJob, whatever the job. refuseJob picks
// out single job ids instead, and its status wins because it is looked at first.
void SampleFarm::setJobVerdict(int32_t status) {
    std::lock_guard<std::mutex> guard(lock_);
    jobVerdict_ = status;
}

void SampleFarm::setCancelVerdict(int32_t status) {
    std::lock_guard<std::mutex> guard(lock_);
    cancelVerdict_ = status;
}

void SampleFarm::setSpeedTestDelay(uint32_t ms) {
    std::lock_guard<std::mutex> guard(lock_);
    speedTestDelayMs_ = ms;
}

// Flags 0x1000B (0x8: download), block size 0xA000E; a download's answer
// carries that many bytes in 0x6000A (at most 16 MiB), an upload's none.
FarmReply SampleFarm::speedTest(const FarmFrame &request) {
    // The delay is copied and the lock released before the wait, so that other handlers and the
    // setters aren't held up for as long as the speed test takes.
    uint32_t delay;
    {
        std::lock_guard<std::mutex> guard(lock_);
        delay = speedTestDelayMs_;
    }
    if (delay) {
        // On a manual clock the time is moved forward instead of slept through, so the client
        // measures the delay although no real time passes.
        if (kivClockIsManual())
            kivClockAdvanceMs(delay);
        else
            kivSleepMs(delay);
    }
    Record sent(farmRequestRecord(request));
    KIV_CONTAINER *reply = krvContainerBenchmarkOid();
    // A request without a record counts as flags 0. That also keeps it out of the download branch
    // below, which reads the block size from sent.c without a check of its own.
    const uint32_t flags = sent.c ? KIV_CONTAINER_GET_UINT(sent.c, 0x1000B) : 0;
    kivContainerSet(reply, 0x1000B, flags);
    if (flags & 0x8) {
        // The cap of 16u << 20 is 16,777,216 bytes: a request for 1,000,000 bytes gets just that
        // many, one for 20,000,000 gets the cap. It also keeps a wrong size in a request from
        // exhausting the memory.
        const uint64_t size = std::min<uint64_t>(KIV_CONTAINER_GET_UINT64(sent.c, 0xA000E), 16u << 20);
        std::vector<uint8_t> bytes(size, 0x5A);
        kivContainerBinarySet(reply, 0x6000A, bytes.data(), uint32_t(bytes.size()));
    }
    return replyWith(reply);
}

void SampleFarm::setHeartbeatFlags(uint32_t flags) {
    std::lock_guard<std::mutex> guard(lock_);
    heartbeatFlags_ = flags;
}

// Sends the client's registration back with the scripted flags in place of its own. The Record
// still owns the registration, so the reply is made with farmRecordReply and not with replyWith,
// which would destroy it.
FarmReply SampleFarm::heartbeat(const FarmFrame &request) {
    Record registration(farmRequestRecord(request));
    if (!registration.c) return statusOnly(2);
    std::lock_guard<std::mutex> guard(lock_);
    kivContainerSet(registration.c, KRV_CLOUD_HEARTBEAT_FLAGS, heartbeatFlags_);
    return farmRecordReply(registration.c);
}

FarmReply SampleFarm::operation(const FarmFrame &request) {
    KIV_CONTAINER *record = farmRequestRecord(request);
    if (!record) return statusOnly(KRV_CLOUD_STATUS_NO_CONTAINER);
    // Kind 1 is the request that gets an id: the counter is raised first, so each such request
    // receives a new number. Other kinds go back as they came, with the id the client sent.
    if (KIV_CONTAINER_GET_UINT(record, KRV_CLOUD_OPERATION_KIND) == 1) {
        std::lock_guard<std::mutex> guard(lock_);
        kivContainerSetString(record, KRV_CLOUD_OPERATION_ID,
                              ("OP-SAMPLE-" + std::to_string(++operations_)).c_str());
    }
    return replyWith(record);
}

// Judges a submitted job and answers with the ids it was accepted under. The reply gets the job's
// queue id first, so later refusals name the job too. The scripted verdict comes before the check
// of customer and user, and the hook at the end runs for accepted jobs alone.
FarmReply SampleFarm::addJob(const FarmFrame &request) {
    Record sent(farmRequestRecord(request));
    Record job(sent.c ? kivContainerBinaryGetCon(sent.c, KRV_CLOUD_JOB_REQUEST_JOB) : nullptr);
    if (!job.c) return statusOnly(KRV_CLOUD_STATUS_NO_CONTAINER);
    KIV_CONTAINER *reply = krvContainerCloudJobRequest();
    kivContainerSetString(reply, KRV_CLOUD_JOB_REQUEST_QID, textOf(job.c, KRV_CLOUD_JOB_QID).c_str());
    int32_t verdict = KRV_CLOUD_STATUS_OK;
    {
        std::lock_guard<std::mutex> guard(lock_);
        verdict = jobVerdict_;
    }
    if (verdict != KRV_CLOUD_STATUS_OK) return replyWith(reply, verdict);
    if (textOf(sent.c, KRV_CLOUD_JOB_REQUEST_CID) != D::cid ||
        textOf(sent.c, KRV_CLOUD_JOB_REQUEST_UID) != D::zrp)
        return replyWith(reply, KRV_CLOUD_STATUS_INVALID_CID);
    const char *cid = D::cid, *zrp = D::zrp, *lease = D::lease, *user = D::user;
    // The sender has already been checked as the sample account. With this flag the request must
    // also name the partner studio, and then all four ids in the reply, and the user the hook is
    // told, are the partner's.
    if (KIV_CONTAINER_GET_UINT(sent.c, KRV_CLOUD_JOB_REQUEST_FLAGS) & KRV_JOB_REQUEST_FLAG_IMPERSONATED) {
        // The sample account submits for its partner studio: the job is the partner's.
        if (textOf(sent.c, KRV_CLOUD_JOB_REQUEST_IMPERSONATED) != D::partnerStudio)
            return replyWith(reply, KRV_CLOUD_STATUS_INVALID_STUDIO_NAME);
        cid = D::partnerCid, zrp = D::partnerZrp, lease = D::partnerLease, user = D::partnerUser;
    }
    kivContainerSetString(reply, KRV_CLOUD_JOB_REQUEST_CID, cid);
    kivContainerSetString(reply, KRV_CLOUD_JOB_REQUEST_UID, zrp);
    kivContainerSetString(reply, KRV_CLOUD_JOB_REQUEST_LID, lease);
    kivContainerSetString(reply, KRV_CLOUD_JOB_REQUEST_USER_NAME, user);
    kivContainerSetString(reply, KRV_CLOUD_JOB_REQUEST_JOB_ID, textOf(job.c, KRV_CLOUD_JOB_JOB_ID).c_str());
    JobAccepted accepted;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The hook is copied under the lock and called further down, after the lock is released,
        // so it may call this farm's setters without blocking itself. The job record it receives
        // belongs to this call and ends with it.
        accepted = jobAccepted_;
        const std::string folder = textOf(job.c, KRV_CLOUD_JOB_USER_PROJECT_FOLDER);
        if (projectSync_ && !folder.empty()) {
            // The upload entry's flags (0x80: make the profile, 0x4: update
            // it), the profile and the folder it keeps.
            auto known = syncProfiles_.find(folder);
            // The first job from a folder gets a new profile and flags 0x84; a later job from the
            // same folder finds that profile and gets 0x4. Jobs without a project folder take no
            // part in this.
            uint32_t uploadFlags = 0x4;
            if (known == syncProfiles_.end()) {
                // The name is built before the entry goes in, so the size is the number of folders
                // known until then: the first folder gets "SYNC-1", the second "SYNC-2". The
                // numbers stay unique because entries aren't removed.
                known =
                    syncProfiles_.emplace(folder, "SYNC-" + std::to_string(syncProfiles_.size() + 1)).first;
                uploadFlags |= 0x80;
            }
            kivContainerSet(reply, 0x1000A, uploadFlags);
            kivContainerSetString(reply, 0x70011, known->second.c_str());
            kivContainerSetString(reply, 0x70009, folder.c_str());
        }
    }
    if (accepted) accepted(job.c, zrp, user);
    return replyWith(reply);
}

void SampleFarm::onJobAccepted(JobAccepted hook) {
    std::lock_guard<std::mutex> guard(lock_);
    jobAccepted_ = std::move(hook);
}

// Switching this off keeps the known profiles, so a folder gets its old profile again once it is
// switched back on.
void SampleFarm::setProjectSync(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    projectSync_ = on;
}

// Answers with the scripted verdict and leaves the job queue alone; a test that wants the job gone
// calls removeJob itself. A request that names no job is refused first.
FarmReply SampleFarm::cancelJobs(const FarmFrame &request) {
    Record sent(farmRequestRecord(request));
    if (textOf(sent.c, KRV_CLOUD_REQUEST_TEXT).empty())
        return statusOnly(KRV_CLOUD_STATUS_RENDER_QUEUE_JOB_ID_NOT_FOUND);
    std::lock_guard<std::mutex> guard(lock_);
    return statusOnly(cancelVerdict_);
}

void SampleFarm::setJobResetResult(uint32_t result) {
    std::lock_guard<std::mutex> guard(lock_);
    jobResetResult_ = result;
}

// Returns the client's record with the scripted result in 0x1000A. As in heartbeat, the Record
// keeps ownership.
FarmReply SampleFarm::resetJob(const FarmFrame &request) {
    Record sent(farmRequestRecord(request));
    if (!sent.c) return statusOnly(KRV_CLOUD_STATUS_ERROR);
    std::lock_guard<std::mutex> guard(lock_);
    kivContainerSet(sent.c, 0x1000A, jobResetResult_);
    return farmRecordReply(sent.c);
}

// ---- Results of finished jobs ------------------------------------------------

void SampleFarm::setPluginPackages(const std::string &brand, std::vector<SamplePluginPackage> packages) {
    std::lock_guard<std::mutex> guard(lock_);
    pluginBrand_ = brand;
    pluginPackages_ = std::move(packages);
}

FarmReply SampleFarm::pluginInfo(const FarmFrame &) {
    // The files' name prefix, and the packages one row each: type, package
    // id, version, executables and the farm path of the application's scripts.
    KIV_CONTAINER *record = kivContainerCreate(2, __FILE__, __LINE__);
    // The record has two objects, so the indexes 0 and 1 declared here fill it. A further field
    // needs a larger count in the create call as well.
    kivContainerDeclare(record, 0x60000);
    kivContainerDeclare(record, 0x70001);
    KIV_LIST *rows = kivContainerListCreate(__FILE__, __LINE__);
    std::lock_guard<std::mutex> guard(lock_);
    kivContainerSetString(record, 0x70001, pluginBrand_.c_str());
    for (const SamplePluginPackage &package : pluginPackages_) {
        KIV_CONTAINER *row = krvContainerCloudVantorelPlugin();
        kivContainerSet(row, 0x10000, package.type);
        kivContainerSetString(row, 0x70001, package.packageId.c_str());
        kivContainerSetString(row, 0x70002, package.version.c_str());
        kivContainerSetString(row, 0x70004, package.executables.c_str());
        // A package without scripts leaves the field unset, so the client sees no path instead of
        // an empty one.
        if (!package.scripts.empty()) kivContainerSetString(row, 0x70009, package.scripts.c_str());
        kivListAppend(rows, row);
    }
    setList(record, 0x60000, rows);
    return replyWith(record);
}

FarmReply SampleFarm::pluginPackage(const FarmFrame &request) {
    Record sent(farmRequestRecord(request));
    const std::string id = sent.c ? textOf(sent.c, KRV_CLOUD_REQUEST_TEXT) : std::string();
    std::lock_guard<std::mutex> guard(lock_);
    for (const SamplePluginPackage &package : pluginPackages_) {
        // A package without bytes is skipped although pluginInfo still lists it, so a test can
        // offer a package whose download fails. Such a request, like one with an empty or unknown
        // id, ends with status 2.
        if (id.empty() || package.packageId != id || package.bytes.empty()) continue;
        KIV_CONTAINER *reply = krvContainerCloudRequest();
        kivContainerBinarySet(reply, 0x60026, package.bytes.data(), uint32_t(package.bytes.size()));
        return replyWith(reply);
    }
    return statusOnly(2);
}

// Registers the handlers for the results of finished jobs. Images, videos and single slices have a
// map each, so one job can have a different answer for each kind. The handlers take lock_ before
// they call answer, which does no locking of its own.
SampleResults::SampleResults(FarmTestServer &server) {
    server.on(KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_JOB_IMAGES, [this](const FarmFrame &r) {
        Record request(farmRequestRecord(r));
        std::lock_guard<std::mutex> guard(lock_);
        return answer(images_, textOf(request.c, KRV_CLOUD_JOB_REQUEST_QID));
    });
    server.on(KORVALIN_MSG_TYPE_CLOUD_VIDEO_FILE_GET, [this](const FarmFrame &r) {
        Record request(farmRequestRecord(r));
        std::lock_guard<std::mutex> guard(lock_);
        return answer(videos_, textOf(request.c, KRV_CLOUD_JOB_REQUEST_QID));
    });
    server.on(KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_SLICE, [this](const FarmFrame &r) {
        Record request(farmRequestRecord(r));
        // The key joins queue id and slice index, as in "A#2". setSlice builds it the same way; if
        // the two differed, no scripted slice would be found.
        const std::string key =
            textOf(request.c, KRV_CLOUD_JOB_REQUEST_QID) + "#" +
            std::to_string(KIV_CONTAINER_GET_UINT(request.c, KRV_CLOUD_JOB_REQUEST_SLICE_INDEX));
        std::lock_guard<std::mutex> guard(lock_);
        return answer(slices_, key);
    });
    server.on(KORVALIN_MSG_TYPE_CLOUD_RESET_DOWNLOAD_READY, [](const FarmFrame &) { return FarmReply{}; });
    server.on(KORVALIN_MSG_TYPE_CLOUD_GET_JOB_STATISTICS, [this](const FarmFrame &) {
        std::lock_guard<std::mutex> guard(lock_);
        return statusOnly(statisticsStatus_);
    });
}

void SampleResults::setImages(const std::string &qid, const SampleResultAnswer &answer) {
    std::lock_guard<std::mutex> guard(lock_);
    images_[qid] = answer;
}

void SampleResults::setVideo(const std::string &qid, const SampleResultAnswer &answer) {
    std::lock_guard<std::mutex> guard(lock_);
    videos_[qid] = answer;
}

void SampleResults::setSlice(const std::string &qid, uint32_t index, const SampleResultAnswer &answer) {
    std::lock_guard<std::mutex> guard(lock_);
    slices_[qid + "#" + std::to_string(index)] = answer;
}

void SampleResults::setStatisticsStatus(int32_t status) {
    std::lock_guard<std::mutex> guard(lock_);
    statisticsStatus_ = status;
}

// Looks up the scripted answer and writes it into a job request record. The caller must hold
// lock_, because the entry is used by reference. A key without an answer gives an error status and
// no record.
FarmReply SampleResults::answer(const std::map<std::string, SampleResultAnswer> &answers,
                                const std::string &key) {
    auto found = answers.find(key);
    if (found == answers.end()) return statusOnly(KRV_CLOUD_STATUS_ERROR);
    const SampleResultAnswer &a = found->second;
    KIV_CONTAINER *reply = krvContainerCloudJobRequest();
    kivContainerSetString(reply, KRV_CLOUD_JOB_REQUEST_CID, a.cid.c_str());
    kivContainerSetString(reply, KRV_CLOUD_JOB_REQUEST_UID, a.uid.c_str());
    kivContainerSetString(reply, KRV_CLOUD_JOB_REQUEST_LID, a.lid.c_str());
    kivContainerSetString(reply, KRV_CLOUD_JOB_REQUEST_SOURCE, a.source.c_str());
    kivContainerSetString(reply, KRV_CLOUD_JOB_REQUEST_OUTPUT_DIR, a.target.c_str());
    // Source and target go out a second time in the video fields, so one kind of answer serves
    // image, slice and video requests alike.
    kivContainerSetString(reply, KRV_CLOUD_JOB_REQUEST_VIDEO_SOURCE, a.source.c_str());
    kivContainerSetString(reply, KRV_CLOUD_JOB_REQUEST_VIDEO_TARGET, a.target.c_str());
    kivContainerSet(reply, KRV_CLOUD_JOB_REQUEST_FLAGS, a.flags);
    kivContainerSetString(reply, KRV_CLOUD_JOB_REQUEST_HOST, a.bridgeHost.c_str());
    kivContainerSet(reply, KRV_CLOUD_JOB_REQUEST_PORT, a.bridgePort);
    return replyWith(reply, a.status);
}

// ---- Job queue -------------------------------------------------------------------

SampleJobQueue::SampleJobQueue(FarmTestServer &server) {
    // A queue made with a server answers both list messages by itself. SampleFarm registers the
    // same two message types, makes its queue without a server and forwards to it.
    server.on(KORVALIN_MSG_TYPE_CLOUD_QUEUE_LIST_FOR_USER, [this](const FarmFrame &r) { return jobList(r); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_SLICE_LIST_GET, [this](const FarmFrame &r) { return sliceList(r); });
}

// Creates a job or changes an existing one. Each change takes the next value of clock_, a counter
// and not a time of day: from a clock of 10, a new job with four slices is stamped 11 and its
// slices 12 to 15. Slices are added and never taken away, so putting a job of four again with two
// keeps all four, with their states.
void SampleJobQueue::putJob(const std::string &qid, const std::string &uid, uint32_t state,
                            uint32_t numSlices, uint32_t flags, uint32_t sliceState) {
    std::lock_guard<std::mutex> guard(lock_);
    Job &job = jobs_[qid];
    job.uid = uid;
    job.state = state;
    job.flags = flags;
    job.changed = ++clock_;
    while (job.sliceStates.size() < numSlices) {
        job.sliceStates.push_back(sliceState);
        job.sliceChanged.push_back(++clock_);
    }
}

// Creates the job when the queue id is new, with no slices until putJob adds them. The new stamp
// makes the next job list poll send the job again.
void SampleJobQueue::describeJob(const std::string &qid, const std::string &jobId,
                                 const std::string &userName, uint32_t renderState, uint32_t slicesDone) {
    std::lock_guard<std::mutex> guard(lock_);
    Job &job = jobs_[qid];
    job.jobId = jobId;
    job.userName = userName;
    job.renderState = renderState;
    job.slicesDone = slicesDone;
    job.changed = ++clock_;
}

// Slices count from 1, while the vectors start at 0. An unknown job or an index outside 1 to the
// number of slices is ignored. Just the slice's own stamp changes, so the slice list reports it
// but a job list poll doesn't.
void SampleJobQueue::setSlice(const std::string &qid, uint32_t index, const SampleSlice &slice) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = jobs_.find(qid);
    if (found == jobs_.end() || index < 1 || index > found->second.sliceStates.size()) return;
    found->second.sliceStates[index - 1] = slice.state;
    found->second.sliceChanged[index - 1] = ++clock_;
    found->second.details[index] = slice;
}

// Nothing is remembered about the removed job. A client learns of it because it sends the queue
// ids it knows, and jobList names those that are no longer here.
void SampleJobQueue::removeJob(const std::string &qid) {
    std::lock_guard<std::mutex> guard(lock_);
    jobs_.erase(qid);
}

// Changes the state alone and keeps the details an earlier setSlice stored, such as frames and
// output file.
void SampleJobQueue::setSliceState(const std::string &qid, uint32_t index, uint32_t state) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = jobs_.find(qid);
    if (found == jobs_.end() || index < 1 || index > found->second.sliceStates.size()) return;
    found->second.sliceStates[index - 1] = state;
    found->second.sliceChanged[index - 1] = ++clock_;
}

void SampleJobQueue::detailJob(const std::string &qid, const SampleJobDetails &details) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = jobs_.find(qid);
    if (found == jobs_.end()) return;
    // From here on jobList sends the extra fields, and sliceList gives the job id set with
    // describeJob.
    found->second.detailed = true;
    found->second.more = details;
    found->second.changed = ++clock_;
}

void SampleJobQueue::setBeforeAnswer(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(lock_);
    beforeAnswer_ = std::move(hook);
}

// Runs the test's hook before a list is answered. The hook is copied and then called without the
// lock, so it may call putJob or setSlice; jobList and sliceList read the queue afterwards, so
// such a change is already in the reply being made.
void SampleJobQueue::beforeAnswer() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(lock_);
        hook = beforeAnswer_;
    }
    if (hook) hook();
}

namespace {

// An empty text leaves the field unset, so the client meets a missing field, as distinct from an
// empty one. setNumberIf does the same for 0.
void setTextIf(KIV_CONTAINER *record, KIV_CONTAINER_OID oid, const std::string &text) {
    if (!text.empty()) kivContainerSetString(record, oid, text.c_str());
}

void setNumberIf(KIV_CONTAINER *record, KIV_CONTAINER_OID oid, uint32_t value) {
    if (value) kivContainerSet(record, oid, value);
}

// The job's fields beyond its ids and states (the job queue window's field ids).
void writeDetails(KIV_CONTAINER *job, const SampleJobDetails &d) {
    // Fields at their empty value are left out, so a job with 0 percent or no queue place is sent
    // without those fields. The credits have their own test because they are a double.
    setTextIf(job, KRV_CLOUD_JOB_CID, d.cid);
    setTextIf(job, KRV_CLOUD_JOB_LID, d.lid);
    setTextIf(job, 0x7002F, d.profile); // application profile
    setTextIf(job, KRV_CLOUD_JOB_FRAMES, d.frames);
    setTextIf(job, 0x7002D, d.pool);
    setTextIf(job, KRV_CLOUD_JOB_USER_OUTPUT_DIR, d.outputDir);
    setTextIf(job, KRV_CLOUD_JOB_USER_PROJECT_FOLDER, d.projectFolder);
    setTextIf(job, KRV_CLOUD_JOB_SCENE_FILE, d.sceneFile);
    setTextIf(job, KRV_CLOUD_JOB_SUBMIT_NODE, d.submitNode);
    setNumberIf(job, KRV_CLOUD_JOB_SUBMIT_TIME, d.submitTime);
    setNumberIf(job, 0x1000B, d.enqueueTime);
    setNumberIf(job, 0x1000C, d.queuePosition);
    setNumberIf(job, 0x10024, d.pctComplete);
    setNumberIf(job, 0x100C4, d.remainingTime);
    setNumberIf(job, KRV_CLOUD_JOB_PRIORITY, d.priority);
    setNumberIf(job, 0x1004C, d.numFrames);
    setNumberIf(job, KRV_CLOUD_JOB_DELIVERY_METHOD, d.deliveryMethod);
    setNumberIf(job, KRV_CLOUD_JOB_NUM_SLICES_READY, d.slicesReady);
    setNumberIf(job, KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED, d.slicesDownloaded);
    setNumberIf(job, 0x10027, d.processingTime);
    setNumberIf(job, 0x10047, d.renderNodes);
    setNumberIf(job, KRV_CLOUD_JOB_TEMPLATE_ID, d.templateId);
    if (d.renderCredits != 0) kivContainerSetDouble(job, 0x80051, d.renderCredits);
}

} // namespace

// Returns 0 when there is no such job. The stamps are taken after clock_ is raised, so an existing
// job has a value above 0 and callers can use the result as a yes or no.
uint64_t SampleJobQueue::changeTime(const std::string &qid) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = jobs_.find(qid);
    return found == jobs_.end() ? 0 : found->second.changed;
}

// Sends the jobs changed since the client's last poll and names the jobs it knows that no longer
// exist. The hook runs first and the lock is taken after it, because the hook may change the queue
// through methods that lock.
FarmReply SampleJobQueue::jobList(const FarmFrame &request) {
    beforeAnswer();
    Record sent(farmRequestRecord(request));
    const uint64_t since = KIV_CONTAINER_GET_UINT64(sent.c, KRV_CLOUD_QUEUE_QUERY_LAST_CHANGE);
    const std::string known = textOf(sent.c, KRV_CLOUD_QUEUE_QUERY_QIDS) + ",";
    KIV_CONTAINER *reply = krvContainerCloudQueueQuery();
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    std::string gone;
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto &entry : jobs_) {
        // A stamp of 0 asks for everything. Otherwise a job changed at the very stamp the client
        // sends is already known to it: with 7, a job stamped 7 is skipped and one stamped 8 is
        // sent.
        if (since != 0 && entry.second.changed <= since) continue;
        KIV_CONTAINER *job = krvContainerCloudJob();
        kivContainerSetString(job, KRV_CLOUD_JOB_QID, entry.first.c_str());
        const Job &j = entry.second;
        // A job that was never described gets an id made from its queue id, such as "job-A".
        kivContainerSetString(job, KRV_CLOUD_JOB_JOB_ID,
                              (j.jobId.empty() ? "job-" + entry.first : j.jobId).c_str());
        if (!j.userName.empty()) kivContainerSetString(job, KRV_CLOUD_JOB_USER_NAME, j.userName.c_str());
        kivContainerSet(job, 0x10023, j.renderState); // render state
        kivContainerSet(job, 0x1004E, j.slicesDone);  // slices done
        kivContainerSetString(job, KRV_CLOUD_JOB_UID, entry.second.uid.c_str());
        kivContainerSet(job, KRV_CLOUD_JOB_STATE, entry.second.state);
        kivContainerSet(job, KRV_CLOUD_JOB_FLAGS, entry.second.flags);
        kivContainerSet(job, KRV_CLOUD_JOB_NUM_SLICES, uint32_t(entry.second.sliceStates.size()));
        // The client takes its next starting point from this stamp, so it has to be on the same
        // counter as the comparison above.
        kivContainerSetUint64(job, KRV_CLOUD_JOB_SQL_LAST_UPDATE_TIME, entry.second.changed);
        if (j.detailed) writeDetails(job, j.more);
        kivListAppend(list, job);
    }
    // Splits the client's ids at the commas, the last one closed by the comma added above. With
    // jobs A and B left, "A,X,B" gives "X". Empty pieces are skipped, since a client that knows no
    // job sends an empty text.
    for (size_t start = 0, end; (end = known.find(',', start)) != std::string::npos; start = end + 1) {
        std::string id = known.substr(start, end - start);
        if (!id.empty() && !jobs_.count(id)) gone += (gone.empty() ? "" : ",") + id;
    }
    setList(reply, KRV_CLOUD_QUEUE_QUERY_JOBS, list);
    if (!gone.empty()) kivContainerSetString(reply, KRV_CLOUD_QUEUE_QUERY_QIDS, gone.c_str());
    return replyWith(reply);
}

// Sends the slices of one job that changed after the client's stamp. An unknown job gives an empty
// list with an OK status, because the loop below doesn't start without a job.
FarmReply SampleJobQueue::sliceList(const FarmFrame &request) {
    beforeAnswer();
    Record sent(farmRequestRecord(request));
    const std::string qid = textOf(sent.c, KRV_CLOUD_SLICE_QUERY_JOB_ID);
    const uint64_t since = KIV_CONTAINER_GET_UINT64(sent.c, KRV_CLOUD_SLICE_QUERY_VALUE);
    KIV_CONTAINER *reply = krvContainerCloudSliceQuery();
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    std::lock_guard<std::mutex> guard(lock_);
    auto found = jobs_.find(qid);
    for (size_t i = 0; found != jobs_.end() && i < found->second.sliceStates.size(); ++i) {
        if (found->second.sliceChanged[i] <= since) continue;
        const uint32_t index = uint32_t(i + 1);
        // plainRecord declares the indexes that aren't listed as unsigned numbers, which is why
        // 0x10001 to 0x10004 and 0x10007 can be set below without appearing here. Texts, 64-bit
        // numbers and doubles have to be listed.
        KIV_CONTAINER *made =
            plainRecord({KRV_SLICE_INDEX, KRV_SLICE_CHANGE_TIME, KRV_SLICE_DOWNLOAD_STATE, KRV_SLICE_FLAGS,
                         KRV_SLICE_OUTPUT_FILE, KRV_SLICE_QID, KRV_SLICE_JOB_ID, KRV_SLICE_KEY, 0x70019,
                         0x7001B, 0x7000C, 0x1002B, 0x10018, 0x1000E, 0x8000A});
        auto detail = found->second.details.find(index);
        std::string outputFile = "frame_" + std::to_string(index) + ".exr";
        if (detail != found->second.details.end()) {
            const SampleSlice &d = detail->second;
            kivContainerSet(made, 0x10001, d.firstFrame);
            kivContainerSet(made, 0x10002, d.lastFrame);
            kivContainerSet(made, 0x10003, 1);
            // Both ends count: frames 7 to 12 are 12 - 7 + 1 = 6 frames, sent along with the text
            // "7-12".
            kivContainerSet(made, 0x10004, d.lastFrame - d.firstFrame + 1);
            kivContainerSet(made, 0x10007, d.renderTime);
            kivContainerSet(made, KRV_SLICE_FLAGS, d.flags);
            kivContainerSetString(made, 0x70019,
                                  (std::to_string(d.firstFrame) + "-" + std::to_string(d.lastFrame)).c_str());
            kivContainerSetString(made, 0x7001B, d.progressive.c_str());
            setTextIf(made, 0x7000C, d.node);
            setNumberIf(made, 0x1002B, d.currentFrame);
            setNumberIf(made, 0x10018, d.cpuUsage);
            setNumberIf(made, 0x1000E, d.memoryUsed);
            if (d.credits != 0) kivContainerSetDouble(made, 0x8000A, d.credits);
            // A file name given with setSlice replaces the default made from the index, such as
            // "frame_2.exr".
            if (!d.outputFile.empty()) outputFile = d.outputFile;
        }
        kivContainerSet(made, KRV_SLICE_INDEX, index);
        kivContainerSetString(made, KRV_SLICE_OUTPUT_FILE, outputFile.c_str());
        kivContainerSetString(made, KRV_SLICE_QID, qid.c_str());
        kivContainerSetString(made, KRV_SLICE_JOB_ID,
                              (found->second.detailed ? found->second.jobId : "job-" + qid).c_str());
        kivContainerSetUint64(made, KRV_SLICE_CHANGE_TIME, found->second.sliceChanged[i]);
        kivContainerSet(made, KRV_SLICE_DOWNLOAD_STATE, found->second.sliceStates[i]);
        // The key names the slice across jobs: slice 2 of job A is "A/2".
        kivContainerSetString(made, KRV_SLICE_KEY, (qid + "/" + std::to_string(index)).c_str());
        kivListAppend(list, made);
    }
    setList(reply, KRV_CLOUD_SLICE_QUERY_SLICES, list);
    return replyWith(reply);
}

// ---- Jobs refused by job id ------------------------------------------------------

void SampleFarm::refuseJob(const std::string &jobId, int32_t status) {
    // Matches the job id exactly, case included. Setting KRV_CLOUD_STATUS_OK for an id lifts an
    // earlier refusal, since the request then goes on to addJob.
    std::lock_guard<std::mutex> guard(lock_);
    refusedJobs_[jobId] = status;
}

// Looks for a refusal of this job id and otherwise hands the untouched request to addJob, which
// decodes it again. A request without a job goes that way too and gets its refusal there. The lock
// is released before the call because addJob takes it itself.
FarmReply SampleFarm::addJobUnlessRefused(const FarmFrame &request) {
    Record sent(farmRequestRecord(request));
    Record job(sent.c ? kivContainerBinaryGetCon(sent.c, KRV_CLOUD_JOB_REQUEST_JOB) : nullptr);
    int32_t status = KRV_CLOUD_STATUS_OK;
    if (job.c) {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = refusedJobs_.find(textOf(job.c, KRV_CLOUD_JOB_JOB_ID));
        if (found != refusedJobs_.end()) status = found->second;
    }
    if (status == KRV_CLOUD_STATUS_OK) return addJob(request);
    KIV_CONTAINER *reply = krvContainerCloudJobRequest();
    // job.c can't be null here: the status differs from OK just when the block above found a job
    // and its refusal.
    kivContainerSetString(reply, KRV_CLOUD_JOB_REQUEST_QID, textOf(job.c, KRV_CLOUD_JOB_QID).c_str());
    return replyWith(reply, status);
}

// ---- Slice previews (426) -----------------------------------------------------------

void SampleFarm::setSlicePreview(uint32_t index, SamplePreview preview) {
    std::lock_guard<std::mutex> guard(lock_);
    slicePreviews_[index] = preview;
}

// Answers with the preview scripted for the slice index, whatever the job; an index without a
// script gets a valid picture.
FarmReply SampleFarm::slicePreview(const FarmFrame &request) {
    KIV_CONTAINER *record = requestReply(request);
    const uint32_t index = KIV_CONTAINER_GET_UINT(record, KRV_CLOUD_REQUEST_SLICE);
    SamplePreview preview = SamplePreview::Png;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = slicePreviews_.find(index);
        if (found != slicePreviews_.end()) preview = found->second;
    }
    std::vector<uint8_t> bytes;
    if (preview == SamplePreview::Png) bytes = samplePng(320, 180, samplePreviewColour);
    // The bytes begin like a PNG file but the signature breaks off after four of its eight bytes,
    // so a decoder has to reject it. For a preview kind that is neither of these two, no data is
    // set and the reply is the request's record alone.
    if (preview == SamplePreview::Undecodable) bytes = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
    if (!bytes.empty())
        kivContainerBinarySet(record, KRV_CLOUD_REQUEST_DATA, bytes.data(), uint32_t(bytes.size()));
    return replyWith(record);
}

// ---- The farm's application template names (518) -----------------------------

FarmReply SampleFarm::pluginTemplateLists(const FarmFrame &request) {
    // The answer depends on the type in 0x10000: type 8 gets a record with the two template lists
    // embedded in 0x60007, other types and requests without a record get an empty plugin record.
    // The status is OK in both cases.
    Record sent(farmRequestRecord(request));
    KIV_CONTAINER *reply = krvContainerCloudVantorelPlugin();
    if (sent.c && KIV_CONTAINER_GET(sent.c, 0x10000) == 8) { // After Effects
        Record lists(kivContainerCreate(2, __FILE__, __LINE__));
        kivContainerDeclare(lists.c, 0x70000);
        kivContainerDeclare(lists.c, 0x70001);
        kivContainerSetString(lists.c, 0x70000, D::aeRenderSettings);
        kivContainerSetString(lists.c, 0x70001, D::aeOutputModules);
        kivContainerBinarySetCon(reply, 0x60007, lists.c);
    }
    return replyWith(reply);
}

} // namespace kivtest
