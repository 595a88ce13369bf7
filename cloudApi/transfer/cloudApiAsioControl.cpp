// The upload-check controller: the transfer thread (server choice, state
// reports, the sync-profile or plain collection of files, the summary and the
// upload queue sorted by size), the per-server connections and their
// readiness, and the transfer's result, which every way out of the thread
// releases exactly once.
#include "transfer/cloudApiAsioControl.h"
#include "cloudApiUtil.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "KivraneFolders.h"
#include "KivraneJson.h"
#include "KivraneSqlite.h"
#include "KivraneText.h"
#include "KivraneUtf8String.h"
#include "KivraneTime.h"
#include "korvalin.h"

// ---- Result and entry ----------------------------------------------------------

bool cloudAsioControl::XferResult::finish(int statusWord, std::string resultText) {
    {
        // The first caller to finish a transfer wins: a second call finds done_ set and returns
        // false, leaving status and text as they were. The flag is set last, after both values are
        // stored, so nobody who sees it set can meet a half-written result.
        std::lock_guard<std::mutex> guard(lock_);
        if (done_.load()) return false;
        status = statusWord;
        text = std::move(resultText);
        done_ = true;
    }
    // Signalled after the lock is released, so a woken caller can go straight into resultText()
    // without blocking on lock_. Only the winning call gets here, which makes it one signal per
    // result.
    semaphore.signal();
    return true;
}

// Returns a copy made under the lock, because the transfer thread may be storing the text at the
// same moment.
std::string cloudAsioControl::XferResult::resultText() {
    std::lock_guard<std::mutex> guard(lock_);
    return text;
}

cloudAsioControl::QueueEntry::QueueEntry() = default;

// ---- Making the controller ----------------------------------------------------------

cloudAsioControl::cloudAsioControl() : cloudAsioControl(Options()) {}

cloudAsioControl::cloudAsioControl(Options options) : options_(std::move(options)) {
    openHashCache();
}

// Shuts down in a fixed order: raise the stop flag, wake the readiness waiters, close the
// connections, wait for the transfer threads to leave, and only then close the hash database they
// may still be using.
cloudAsioControl::~cloudAsioControl() {
    // Requests still waiting return at once; readiness waits give up.
    {
        std::lock_guard<std::mutex> guard(runLock_);
        stopping_ = true;
    }
    // Taking and dropping readyLock before the notify closes a gap: a waiter that has tested
    // stopping_ but is not yet asleep still holds the lock, so without this step it could miss the
    // wake-up.
    for (ServerRecord &record : servers_) {
        { std::lock_guard<std::mutex> guard(record.readyLock); }
        record.readyCond.notify_all();
    }
    controller_.close();
    for (ServerRecord &record : servers_) {
        std::lock_guard<std::mutex> guard(record.lock);
        for (auto &connection : record.connections)
            connection.second->close();
    }
    {
        std::unique_lock<std::mutex> guard(runLock_);
        // The transfer threads are detached and cannot be joined, so running_ stands in for the
        // join. The loop repeats the timed wait until the count is really 0, however long a
        // transfer takes to give up.
        while (running_ != 0)
            kivClockWaitFor(runCond_, guard, 1000, [this] { return running_ == 0; });
    }
    if (hashCtx_) kivSqliteCtxClose(hashCtx_);
}

bool cloudAsioControl::connectController(const std::string &host, uint16_t port, uint32_t timeoutMs) {
    return controller_.connect(host, port, timeoutMs);
}

// Adds a connection to one server's pool. It does not make the server usable by itself:
// pickConnection also waits for setServerReady on the same index.
bool cloudAsioControl::addServerConnection(size_t index, const std::string &host, uint16_t port,
                                           uint32_t timeoutMs) {
    if (index >= kServerCount) return false;
    auto client = std::make_shared<asioMsgClient>();
    // Connects before the record's lock is taken, so a slow or failing host does not hold up
    // transfers picking from the same pool.
    if (!client->connect(host, port, timeoutMs)) return false;
    ServerRecord &record = servers_[index];
    std::lock_guard<std::mutex> guard(record.lock);
    record.connections[nextConnectionKey_++] = client;
    return true;
}

// Releases the transfers waiting in pickConnection for this server. The flag changes under
// readyLock so that a waiter between its test and its sleep cannot miss it.
void cloudAsioControl::setServerReady(size_t index) {
    if (index >= kServerCount) return;
    ServerRecord &record = servers_[index];
    {
        std::lock_guard<std::mutex> guard(record.readyLock);
        record.ready = true;
    }
    record.readyCond.notify_all();
}

// ---- Transfers ---------------------------------------------------------------------------

std::shared_ptr<cloudAsioControl::XferResult>
cloudAsioControl::startTransfer(const std::u16string &localFolder, const std::u16string &serverFolder,
                                int callerValue, const std::string &json) {
    // Returns at once with the result object; the work runs on a thread of its own. The entry and
    // the caller share the result, so it outlives whichever of them lets go first.
    auto entry = std::make_shared<QueueEntry>();
    entry->kind = 4;
    entry->transferId = kivUniqueIdText();
    entry->localFolder = localFolder;
    entry->serverFolder = serverFolder;
    entry->callerValue = callerValue;
    entry->json = json;
    auto result = std::make_shared<XferResult>();
    entry->result = result;
    {
        std::lock_guard<std::mutex> guard(runLock_);
        // Counted before the thread exists. Counting inside the thread would let the destructor
        // see 0 and tear the object down under a transfer about to start.
        ++running_;
        last_ = entry;
    }
    std::thread([this, entry] {
        runTransfer(entry);
        // Notifies while still holding runLock_: the destructor cannot return from its wait, and
        // so cannot destroy runCond_, until this guard lets go.
        std::lock_guard<std::mutex> guard(runLock_);
        --running_;
        runCond_.notify_all();
    }).detach();
    return result;
}

cloudAsioControl::QueueEntryPtr cloudAsioControl::lastEntry() {
    std::lock_guard<std::mutex> guard(runLock_);
    return last_;
}

// Builds the JSON text the caller receives, with the report logs gathered so far, so everything
// worth reporting must be printed before this call. The "error" member is present only on failure.
void cloudAsioControl::finishTransfer(const QueueEntryPtr &entry, bool ok, const std::string &error) {
    if (!entry->result) return;
    nlohmann::json text = nlohmann::json::object();
    text["status"] = ok ? 1 : 0;
    text["transferId"] = entry->transferId;
    text["syncListLog"] = entry->report.text("SyncList") + entry->report.text("Error");
    text["summary"] = entry->report.text("Summary");
    if (!ok) text["error"] = error;
    entry->result->finish(ok ? 1 : 0, text.dump(4));
}

void cloudAsioControl::runTransfer(const QueueEntryPtr &entry) {
    // Whatever way the thread leaves, the caller waiting on the result is released.
    struct Release {
        cloudAsioControl *self;
        const QueueEntryPtr &entry;
        ~Release() {
            if (entry->result && !entry->result->finished())
                self->finishTransfer(entry, false, "The transfer ended unexpectedly");
        }
    } release{this, entry};
    try {
        // Must come before the first report: a successful choice rewrites entry->json, and the
        // report below sends that rewritten text to the file server.
        uint64_t index = chooseTransferServer(entry);
        std::shared_ptr<asioMsgClient> client = pickConnection(size_t(index));
        if (!client || !client->isConnected()) {
            entry->report.print("Error", "No connected file server for server index %llu\n",
                                static_cast<unsigned long long>(index));
            finishTransfer(entry, false, "No connected file server");
            return;
        }
        entry->serverIndex = index;
        client->report(entry->transferId, 0, entry->json, 0, 0);
        client->report(entry->transferId, 2, std::string(), 0, 0);

        // Parsed without exceptions: a malformed text gives a discarded value, which is not an
        // object, so the transfer takes the plain branch below.
        nlohmann::json document = nlohmann::json::parse(entry->json, nullptr, false);
        if (document.is_object() && document.contains("syncProfile")) {
            kivSafeVector<std::u16string> workList;
            if (!readSyncList(entry, document, workList)) {
                // Hashing starts while the folder is listed. No sizes from the
                // listing: the check reads each file's status once and sums them.
                std::thread check([this, entry, &workList] { uploadCheck(entry, workList); });
                std::vector<kivFolderSkip> skipped;
                kivFolderListFilesWide(entry->localFolder, workList, true, false, &skipped);
                // The check thread holds workList by reference and fills the counters read below,
                // so it has to end before they are read and before the list goes out of scope.
                check.join();
                entry->syncedFiles = workList.count();
                entry->totalSize = entry->hashedBytes.load();
                // A project that could not be listed whole is not checked whole.
                for (const kivFolderSkip &skip : skipped)
                    entry->report.print("Error", "Not listed: '%s' (%s)\n", skip.path.c_str(),
                                        skip.reason.c_str());
                // An earlier failure of the check keeps its own message; the listing error is set
                // only when there is none. One skipped entry gives "1 entry could not be listed",
                // three give "3 entries could not be listed".
                if (!skipped.empty() && !entry->checkFailed.load()) {
                    entry->checkError =
                        "The project listing is incomplete: " + std::to_string(skipped.size()) +
                        (skipped.size() == 1 ? " entry" : " entries") + " could not be listed";
                    entry->checkFailed = true;
                }
            }
            kivStreamLog &report = entry->report;
            report.print("Summary", "Num synced files    : %zu\n", size_t(entry->syncedFiles.load()));
            report.print("Summary", "Total size          : %s\n",
                         kivThousandsText(entry->totalSize.load()).c_str());
            // Counted after the loop over the skipped entries, so the lines printed there are part
            // of the number.
            report.print("Summary", "Num errors          : %zu\n", size_t(report.lineCount("Error")));
            report.print("Summary", "Num hash creates    : %llu\n",
                         static_cast<unsigned long long>(entry->hashCreates.load()));
            report.print("Summary", "Num hash updates    : %llu\n",
                         static_cast<unsigned long long>(entry->hashUpdates.load()));
            report.print("Summary", "Num upload checks   : %zu\n", size_t(entry->uploadChecks.load()));
            report.print("Summary", "Num upload attempts : %zu\n", size_t(entry->uploadAttempts.load()));
            // Files that were checked but needed no upload attempt: 10 checks and 4 attempts give
            // 6 server copies.
            report.print("Summary", "Num server copies   : %zu\n",
                         size_t(entry->uploadChecks.load() - entry->uploadAttempts.load()));
            if (entry->checkFailed.load()) {
                // Pushed before the result is released, so a caller woken by the result already
                // finds the entry in the finished queue. The success path keeps the same order.
                finished.push(entry, 0);
                finishTransfer(entry, false, entry->checkError);
                return;
            }
        } else {
            kivFolderListFilesWide(entry->localFolder, entry->fileList, true);
            // Without a sync profile nothing is hashed here: each listed path becomes an upload
            // context with an empty text and 0, and a path that yields no context is left out.
            std::u16string path;
            while (entry->fileList.tryPop(path))
                if (kivAsioUploadContextPtr context = makeUploadContext(entry, path, std::string(), 0))
                    entry->uploadQueue.push(context, 0);
        }
        sortUploadQueue(entry);
        // Reports the larger of the two byte totals: 500 listed and 300 queued bytes are reported
        // as 500.
        client->report(entry->transferId, 6, std::string(), entry->uploadQueue.count(),
                       std::max(entry->fileList.totalBytes(), entry->uploadQueue.totalBytes()));
        client->report(entry->transferId, 4, std::string(), 0, 0);
        finished.push(entry, 0);
        finishTransfer(entry, true, std::string());
    } catch (const std::exception &error) {
        // An exception leaving a detached thread would end the whole process, so it is turned into
        // a failed result here.
        entry->report.print("Error", "Exception '%s' caught in runTransfer()\n", error.what());
        finishTransfer(entry, false, error.what());
    } catch (...) {
        entry->report.print("Error", "Exception caught in runTransfer()\n");
        finishTransfer(entry, false, "Unknown error");
    }
}

// Asks the farm which file server to use and records the answer in entry->json. Any failure, be it
// no reply, a status other than 1 or a missing member, gives index 0 and leaves entry->json
// unchanged.
uint64_t cloudAsioControl::chooseTransferServer(const QueueEntryPtr &entry) {
    nlohmann::json request = nlohmann::json::object();
    request["transferType"] = entry->kind;
    std::string replyText =
        requestWithin(controller_, KORVALIN_MSG_TYPE_ASIO_CLIENT_TRANSFER_REQUEST, kivJsonDump(request, 4));
    try {
        nlohmann::json reply = krvCloudJsonParse(replyText); // the farm's: nesting checked first
        if (!reply.is_object() || krvCloudJsonGetInt(reply, "status") != 1) return 0;
        nlohmann::json document = nlohmann::json::parse(entry->json);
        // The default, which stays unless the reply names a file server of exactly three fields.
        document["fileServerHost"] = "CONTROLLER";
        // serverIndex counts only when usePrimaryServer is true: false with serverIndex 2 still
        // gives 0. The getters throw on a missing member, which ends in the catch below.
        uint64_t index =
            krvCloudJsonGetBool(reply, "usePrimaryServer") ? krvCloudJsonGetUint64(reply, "serverIndex") : 0;
        std::vector<std::string> lines;
        if (reply.contains("fileServer")) {
            std::string fileServer = krvCloudJsonGetString(reply, "fileServer");
            document["directoryUid"] = entry->transferId;
            document["fileServer"] = fileServer;
            lines.push_back("Using: '" + fileServer + "'\n");
            std::vector<std::string> fields;
            size_t start = 0;
            // Splits at each '|' and keeps empty fields: "a|b|c" and "a||" both give three, "a|b"
            // gives two and so leaves the default host in place.
            for (;;) {
                size_t at = fileServer.find('|', start);
                fields.push_back(
                    fileServer.substr(start, at == std::string::npos ? std::string::npos : at - start));
                if (at == std::string::npos) break;
                start = at + 1;
            }
            if (fields.size() == 3) {
                std::string host = fields[0];
                for (char &c : host)
                    c = char(std::toupper(static_cast<unsigned char>(c)));
                document["fileServerHost"] = host;
            }
        }
        const nlohmann::json &host = document["fileServerHost"];
        lines.push_back("File Server host: '" + (host.is_string() ? host.get<std::string>() : std::string()) +
                        "'\n");
        // The dump throws on text that is not valid UTF-8. Doing it before the lines are printed
        // and entry->json is replaced means a failure changes neither.
        std::string rewritten = document.dump(0);
        for (const std::string &line : lines)
            entry->report.print("FileServer", "%s", line.c_str());
        entry->json = rewritten;
        // An index outside the table would name no server at all.
        return index < kServerCount ? index : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

// Sends a request with a time limit by running a second thread that closes the client when the
// limit passes. A timeout therefore costs the connection, not just this one request.
std::string cloudAsioControl::requestWithin(asioMsgClient &client, int messageType, const std::string &text) {
    struct Watch {
        std::mutex lock; // guards done
        std::condition_variable cond;
        bool done = false;
    };
    auto watch = std::make_shared<Watch>();
    // The client waits for a reply without a time limit; a peer that never
    // answers has its connection closed, which hands the waiter an empty reply.
    std::thread watchdog([watch, &client, limit = options_.replyTimeoutMs] {
        std::unique_lock<std::mutex> guard(watch->lock);
        // Closed under the lock, so a request that has just returned is never cut off.
        if (!kivClockWaitFor(watch->cond, guard, limit, [&] { return watch->done; })) client.close();
    });
    std::string reply = client.request(messageType, text);
    {
        // Setting done under the lock decides the race with the limit: either the watchdog has
        // already closed the client, or it sees done and leaves it open.
        std::lock_guard<std::mutex> guard(watch->lock);
        watch->done = true;
    }
    watch->cond.notify_all();
    // The watchdog holds the client by reference, so it must be gone before the caller gets
    // control back.
    watchdog.join();
    return reply;
}

// Gives a random connected client of the server, or null when the server is not ready in time, the
// controller is stopping or no connection is up. An index outside the table falls back to record
// 0.
std::shared_ptr<asioMsgClient> cloudAsioControl::pickConnection(size_t index) {
    ServerRecord &record = servers_[index < kServerCount ? index : 0];
    {
        // Waited for before the record's mutex is taken, so adding a
        // connection never has to wait behind a transfer.
        std::unique_lock<std::mutex> guard(record.readyLock);
        // The wait also ends when the controller stops, so ready is tested once more to tell the
        // two cases apart.
        if (!kivClockWaitFor(record.readyCond, guard, options_.readyTimeoutMs,
                             [&] { return record.ready.load() || stopping_.load(); }) ||
            !record.ready.load())
            return nullptr;
    }
    std::lock_guard<std::mutex> guard(record.lock);
    std::vector<std::shared_ptr<asioMsgClient>> connected;
    for (auto &connection : record.connections)
        if (connection.second->isConnected()) connected.push_back(connection.second);
    if (connected.empty()) return nullptr;
    // The empty case has returned above, so the remainder is never taken by 0. With 3 connected
    // clients a random 7 picks position 1.
    return connected[kivRandomNumber() % connected.size()];
}

// Reorders the queue by emptying it, sorting and refilling it, smallest file first. Nothing else
// may push to or pop from it meanwhile, which holds in runTransfer because the check thread has
// been joined.
void cloudAsioControl::sortUploadQueue(const QueueEntryPtr &entry) {
    std::vector<kivAsioUploadContextPtr> contexts;
    kivAsioUploadContextPtr context;
    while (entry->uploadQueue.tryPop(context))
        contexts.push_back(context);
    // Stable, so files of equal size keep the order in which they left the queue: sizes 5, 2, 5
    // become 2, then the two 5s as they came.
    std::stable_sort(
        contexts.begin(), contexts.end(),
        [](const kivAsioUploadContextPtr &a, const kivAsioUploadContextPtr &b) { return a->size < b->size; });
    std::string listing;
    for (const kivAsioUploadContextPtr &item : contexts)
        listing += kivUtf16ToUtf8(item->localPath) + " : " + std::to_string(item->size) + "\n";
    std::cout << listing << std::flush;
    for (const kivAsioUploadContextPtr &item : contexts)
        entry->uploadQueue.push(item, 0);
}
