// Result downloads against the farm test server standing for the farm and its
// file server (the files through the packet-file server, the transfer engine
// running under a hand-driven clock): images of a finished job arriving in
// its output folder and announced, targets outside the job's folders refused,
// slice states after the farm's answers, the request that readies stuck
// slices, statistics once with the tag file, bridge slices reported to the
// farm, and who downloads (submitting computer, download client, client
// type). Each case runs in a fresh process: the client type, the download
// client and the notification queue are process-wide.
#include "api/cloudApiResultDownload.h"

#include "cloudApi.h"
#include "api/cloudApiOutputFolders.h"
#include "api/cloudApiSession.h"
#include "cloudApiPorts.h"
#include "cloudApiTransfer.h"
#include "transfer/cloudApiUdmClient.h"
#include "transfer/cloudApiUdmEngine.h"

#include "FarmTestServer.h"
#include "FileServerFixture.h"
#include "PacketFileServer.h"
#include "SampleFarm.h"
#include "TestSupport.h"
#include "TestTls.h"

#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivraneSystem.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kivtest;

namespace {

// The poller and the job record both carry these three values, so by default the job belongs to
// this account. WhoDownloads swaps only the job's UID for "ZRP-OTHER" to make it another
// account's.
const char *kCid = "CID-RESULTS", *kZrp = "ZRP-RESULTS", *kLease = "LID-RESULTS";

// A plain copy of one queued notification. In the cases below type 1 stands for a finished slice,
// 2 for arrived images, and 6 for a refused target or a failed transfer; target is the folder
// concerned, and text holds the local file in the bridge case.
struct Note {
    uint32_t type;
    std::string jobText, target, text;
};

// The notifications queued so far, oldest first; the queue is emptied.
std::vector<Note> takeNotes() {
    std::vector<Note> notes;
    KIV_LIST *queue = krvCloudNotificationQueue();
    // Popping takes the container off the queue, so this loop has to free it. It ends on the null
    // that an empty queue gives.
    while (auto *note = static_cast<KIV_CONTAINER *>(kivListPop(queue))) {
        // The texts are copied into strings here because the container they come from is freed
        // right after.
        notes.push_back({KIV_CONTAINER_GET_UINT(note, KRV_NOTIFY_TYPE), textOf(note, KRV_NOTIFY_JOB_TEXT),
                         textOf(note, KRV_NOTIFY_TARGET), textOf(note, KRV_NOTIFY_TEXT)});
        kivContainerFree(note, __FILE__, __LINE__);
    }
    return notes;
}

// Counts over everything the server has received since it started, not since the last call. Cases
// that call the library repeatedly therefore take a count before and compare against that plus the
// expected number.
size_t countOf(FarmTestServer &server, uint32_t type) {
    size_t count = 0;
    for (const FarmFrame &frame : server.requests())
        count += frame.type == type;
    return count;
}

// The library in this process as client type KIV_TEST_CLIENT_TYPE (3 when
// unset), a farm that is also the file server, a poller of that farm with
// one job, and the engine ready to run.
class Results {
  public:
    // The member servers and temporary folders already exist when this body runs, since members
    // are initialised first, so their ports and paths can be used here. The library is initialised
    // before its port and work folder are set.
    Results() {
        const char *type = getenv("KIV_TEST_CLIENT_TYPE");
        krvCloudInit(type ? atoi(type) : 3, "ignored");
        // The farm's port is picked by the test server at run time, so the library's process-wide
        // setting has to be pointed at it before anything is sent.
        krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, server.port());
        krvCloudUdmSetWorkFolder(work.path().c_str());
        // The poller's fields are plain char pointers, hence the casts. They point at literals and
        // constants, which must be neither written to nor freed; the destructor releases only the
        // two lists.
        poller.host = const_cast<char *>("127.0.0.1");
        poller.port = server.port();
        poller.cid = const_cast<char *>(kCid);
        poller.zrp = const_cast<char *>(kZrp);
        poller.lease = const_cast<char *>(kLease);
        poller.jobs = kivContainerListCreate(__FILE__, __LINE__);
        poller.slices = kivContainerListCreate(__FILE__, __LINE__);
        // The output folder sits one level below the temporary folder, so a path that climbs out
        // with ".." still lands inside a folder that is removed with the test.
        output = out.path() + "/JOB-1";
        job = krvContainerCloudJob();
        kivContainerSetString(job, KRV_CLOUD_JOB_QID, "QID-1");
        kivContainerSetString(job, KRV_CLOUD_JOB_JOB_ID, "JOB-1");
        kivContainerSetString(job, KRV_CLOUD_JOB_CID, kCid);
        kivContainerSetString(job, KRV_CLOUD_JOB_UID, kZrp);
        kivContainerSetString(job, KRV_CLOUD_JOB_LID, kLease);
        kivContainerSetString(job, KRV_CLOUD_JOB_USER_OUTPUT_DIR, output.c_str());
        // Submitted from this computer, under the poller's own account and marked for downloads:
        // the starting job meets the conditions for downloading, and each case changes just the
        // field it is about.
        kivContainerSetString(job, KRV_CLOUD_JOB_SUBMIT_NODE, kivComputerName());
        kivContainerSet(job, KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_DOWNLOADS);
        kivContainerSet(job, KRV_CLOUD_JOB_STATE, 11u);
        // From here the list owns the job. The job member stays usable as a plain pointer until
        // the destructor destroys the list.
        kivListAppend(poller.jobs, job);
        kivFolderCreate(output.c_str());
        krvCloudOutputFoldersAdd("QID-1", output.c_str(), nullptr); // as its submission from here did
        // Drops anything queued during the setup, so that a case counts only its own
        // notifications.
        takeNotes();
    }
    // The engine stops first, while the server and the records its threads may use still exist.
    // Then the farm stops, and the lists go last, taking the job and the slices with them. The
    // members themselves are destroyed after this body.
    ~Results() {
        krvCloudUdmEngineStop();
        server.farm().stop();
        kivContainerListDestroy(poller.slices, __FILE__, __LINE__);
        kivContainerListDestroy(poller.jobs, __FILE__, __LINE__);
    }
    // The two overloads let a case set a number or a text in the same way. A const char pointer
    // picks the text form through std::string.
    void set(KIV_CONTAINER_OID oid, uint32_t value) { kivContainerSet(job, oid, value); }
    void set(KIV_CONTAINER_OID oid, const std::string &text) {
        kivContainerSetString(job, oid, text.c_str());
    }
    // Adds a slice to the job's poller, tied to the job by its queue id. The list owns it, and the
    // returned pointer lets a case read the state back after a check. Index 1 gives the output
    // file "slice1.exr" and the key "KEY-1".
    KIV_CONTAINER *addSlice(uint32_t index, uint32_t state, uint32_t flags = 0) {
        KIV_CONTAINER *slice = kivContainerCreate(0x20, __FILE__, __LINE__);
        // Declares the fields before any is set. The change time and the job id are declared but
        // given no value here.
        for (KIV_CONTAINER_OID oid :
             {KRV_SLICE_INDEX, KRV_SLICE_CHANGE_TIME, KRV_SLICE_DOWNLOAD_STATE, KRV_SLICE_FLAGS,
              KRV_SLICE_OUTPUT_FILE, KRV_SLICE_QID, KRV_SLICE_JOB_ID, KRV_SLICE_KEY})
            kivContainerDeclare(slice, oid);
        kivContainerSet(slice, KRV_SLICE_INDEX, index);
        kivContainerSet(slice, KRV_SLICE_DOWNLOAD_STATE, state);
        kivContainerSet(slice, KRV_SLICE_FLAGS, flags);
        kivContainerSetString(slice, KRV_SLICE_QID, "QID-1");
        kivContainerSetString(slice, KRV_SLICE_OUTPUT_FILE,
                              ("slice" + std::to_string(index) + ".exr").c_str());
        kivContainerSetString(slice, KRV_SLICE_KEY, ("KEY-" + std::to_string(index)).c_str());
        kivListAppend(poller.slices, slice);
        return slice;
    }
    // Only looks at the length, so it can be polled as a condition without losing the notification
    // that takeNotes reads afterwards.
    size_t notesQueued() { return kivListCount(krvCloudNotificationQueue()); }
    // Moves the clock while the engine's staging thread sleeps, until `done` holds.
    bool drive(const std::function<bool()> &done) {
        // The engine sees time pass only when this clock is moved, so a case that waits for a
        // transfer must wait through here. The result is false if the condition never came true,
        // which is why the caller asserts it.
        return clock.driveWhileWaiting("UDM_CLIENT_STAG", 250, done, 30000);
    }

    TrustTestCa trust;
    // Must stay above files and results: both are built from server.farm(), and members are
    // initialised in the order they are declared and destroyed in reverse.
    FileServer server;
    PacketFileServer files{server.farm()};
    SampleResults results{server.farm()};
    TempDir out, work;
    std::string output;
    CLOUD_JOB_QUEUE_POLLER poller{};
    KIV_CONTAINER *job = nullptr; // owned by the poller's job list
    ManualClock clock;
};

// A download staged for the engine under that job id text, or null.
KIV_CONTAINER *staged(const char *name) {
    // Whole-job transfers are filed under the bare job id, such as "JOB-1", and slice transfers
    // under "JOB-1 (slice:1)", so the text passed here decides which kind is found.
    return kivContainerListFindStr(krvCloudUdmList(KRV_UDM_STAGING_DOWNLOADS), KRV_UDM_TRANSFER_SECOND_KEY,
                                   name, 0);
}

uint32_t sliceState(KIV_CONTAINER *slice) {
    return KIV_CONTAINER_GET_UINT(slice, KRV_SLICE_DOWNLOAD_STATE);
}

// A result answer of a status, a farm source and a local target; the rest keep their start.
SampleResultAnswer resultAnswer(int32_t status, const std::string &source, const std::string &target) {
    SampleResultAnswer answer;
    answer.status = status;
    answer.source = source;
    answer.target = target;
    return answer;
}

} // namespace

// ---- Child halves ----------------------------------------------------------------

#define CHILD_ONLY()                                                                                         \
    if (!inTestChild()) GTEST_SKIP() << "runs in a child process"

// The full path of one image: the check asks the farm, the reply names source and target, the
// engine fetches the file, and the notification marks the end. The other cases leave the engine
// stopped and look at what was staged.
TEST(ResultDownloadChild, ImagesArriveInTheOutputFolderAndAreAnnounced) {
    // GTEST_SKIP returns from the test body, so this line has to come before Results is built.
    // Otherwise the parent process would initialise the library and its process-wide state.
    CHILD_ONLY();
    Results r;
    // Seventeen bytes past one mebibyte, so the size is no multiple of a round block and the last
    // piece is a short one.
    std::string bytes(1048576 + 17, '\0');
    // The i * 7 part repeats every 256 bytes, so i / 4096 is added to tell blocks apart: byte 0 is
    // 0, while byte 4096 is 28672 + 1, which is 1 in a char. A block written at its neighbour's
    // place would therefore show.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 4096);
    r.server.setDownloadFile("D:\\farm\\JOB-1\\frame0001.exr", bytes.size());
    r.files.addFile("", bytes);
    // The answer has to be in place before the check, which sends its request and handles the
    // reply before it returns.
    r.results.setImages("QID-1", resultAnswer(1, "D:\\farm\\JOB-1\\images", r.output));
    krvCloudUdmEngineStart();
    krvCloudJobDownloadCheck(&r.poller, r.job);

    std::vector<FarmFrame> asked;
    for (const FarmFrame &frame : r.server.farm().requests())
        if (frame.type == KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_JOB_IMAGES) asked.push_back(frame);
    // An assertion rather than an expectation, because the next line reads asked[0].
    ASSERT_EQ(asked.size(), 1u);
    Record request(farmRequestRecord(asked[0]));
    EXPECT_EQ(textOf(request.c, KRV_CLOUD_JOB_REQUEST_QID), "QID-1");
    EXPECT_EQ(textOf(request.c, KRV_CLOUD_JOB_REQUEST_JOB_ID), "JOB-1");
    EXPECT_EQ(textOf(request.c, KRV_CLOUD_JOB_REQUEST_UID), kZrp);
    // The request carries the complete job record as a nested container beside its own id fields,
    // so both levels are checked.
    Record nested(kivContainerBinaryGetCon(request.c, KRV_CLOUD_JOB_REQUEST_JOB));
    EXPECT_EQ(textOf(nested.c, KRV_CLOUD_JOB_QID), "QID-1");

    // The notification is the signal that the download has ended, so the folder is read only after
    // it has been queued.
    ASSERT_TRUE(r.drive([&] { return r.notesQueued() > 0; }));
    std::vector<Note> notes = takeNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].type, 2u);
    EXPECT_EQ(notes[0].jobText, "JOB-1");
    EXPECT_EQ(notes[0].target, r.output);
    std::vector<std::string> names = folderNames(r.output);
    // Exactly one entry also means that no partial or temporary file was left beside the image.
    ASSERT_EQ(names.size(), 1u);
    // Looks for the name inside the entry, so a prefix or suffix added to the local name is
    // accepted.
    EXPECT_NE(names[0].find("frame0001.exr"), std::string::npos) << names[0];
    // Compared as a bool so that a failure does not print more than a megabyte of bytes.
    EXPECT_TRUE(readFile(r.output + "/" + names[0]) == bytes) << "the image's bytes differ";
    // Not yet finished (state 11): no statistics.
    EXPECT_EQ(countOf(r.server.farm(), KORVALIN_MSG_TYPE_CLOUD_GET_JOB_STATISTICS), 0u);
}

// Calls the two download functions directly, without krvCloudJobDownloadCheck, so the refusal
// shown is their own test of the target the farm names in its reply.
TEST(ResultDownloadChild, TargetsOutsideTheJobsFoldersWriteNothing) {
    CHILD_ONLY();
    Results r;
    TempDir elsewhere;
    // A link inside the output folder that leads out of it. The path text alone looks like a
    // folder of the job; only resolving the link shows where it goes.
    symlink(elsewhere.path().c_str(), (r.output + "/link").c_str());
    // The ways out tried here include a plain foreign folder, climbing with "..", the link itself,
    // a folder below the link that does not exist yet, and a path that is not absolute.
    const std::vector<std::string> targets = {
        elsewhere.path(), r.output + "/../escape", r.output + "/link", r.output + "/link/deeper", "",
        "relative/out",
    };
    for (const std::string &target : targets) {
        SCOPED_TRACE(target);
        r.results.setImages("QID-1", resultAnswer(1, "D:\\farm\\JOB-1\\images", target));
        r.results.setVideo("QID-1", resultAnswer(1, "D:\\farm\\JOB-1\\movie.mp4", target));
        KRV_TRANSFER_CONN *conn = krvCloudTransferOpen("127.0.0.1", r.server.port());
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(krvCloudJobImagesDownload(conn->ssl, r.job), KRV_CLOUD_STATUS_OUTPUT_PATH_NOT_FOUND);
        EXPECT_EQ(krvCloudVideoFileDownload(conn->ssl, r.job), KRV_CLOUD_STATUS_OUTPUT_PATH_NOT_FOUND);
        krvCloudTransferClose(conn);
        std::vector<Note> notes = takeNotes();
        // One refusal for the images and one for the video. Each repeats the target exactly as the
        // farm sent it, so the user can see what was asked for.
        ASSERT_EQ(notes.size(), 2u);
        for (const Note &note : notes) {
            EXPECT_EQ(note.type, 6u);
            EXPECT_EQ(note.target, target);
        }
    }
    // Nothing was handed to the engine, so nothing can reach the disk.
    EXPECT_EQ(kivListCount(krvCloudUdmList(KRV_UDM_STAGING_DOWNLOADS)), 0u);
    EXPECT_TRUE(r.server.registered().empty());
    EXPECT_TRUE(folderNames(elsewhere.path()).empty());
    // The link made above is still the only entry, so no folder was created on the way to a
    // refusal either.
    EXPECT_EQ(folderNames(r.output), std::vector<std::string>{"link"});

    // The video folder and the job's folder under the download client's are the job's own.
    TempDir video, client;
    r.set(KRV_CLOUD_JOB_VIDEO_OUTPUT_DIR, video.path());
    // Adds the job again, now with its video folder. Setting the folder in the job record is not
    // enough, as the record's content comes from the farm; FarmNamedOutputFolderIsRefused shows
    // the same for the output folder.
    krvCloudOutputFoldersAdd("QID-1", r.output.c_str(), video.path().c_str());
    // The download client is another computer here, yet the job's folder below the client's folder
    // still counts as the job's own when a target is checked.
    krvCloudDownloadClientSet("ANOTHER-NODE", client.path().c_str());
    kivFolderCreate((client.path() + "/JOB-1").c_str());
    for (const std::string &target : {video.path(), client.path() + "/JOB-1"}) {
        SCOPED_TRACE(target);
        r.results.setVideo("QID-1", resultAnswer(1, "D:\\farm\\JOB-1\\movie.mp4", target));
        KRV_TRANSFER_CONN *conn = krvCloudTransferOpen("127.0.0.1", r.server.port());
        EXPECT_EQ(krvCloudVideoFileDownload(conn->ssl, r.job), KRV_CLOUD_STATUS_OK);
        krvCloudTransferClose(conn);
    }
    // An accepted target queues no notification at this point. Both transfers merely wait in the
    // staging list, since the engine was never started.
    EXPECT_TRUE(takeNotes().empty());
    EXPECT_EQ(kivListCount(krvCloudUdmList(KRV_UDM_STAGING_DOWNLOADS)), 2u);
}

// The farm's record names another output folder than the one chosen when
// the job was submitted here: the user's home, or a folder yet to be made
// there. Nothing is made or written there and the images are not even asked
// for; one refusal names the job. The folder chosen here still gets them.
TEST(ResultDownloadChild, FarmNamedOutputFolderIsRefused) {
    CHILD_ONLY();
    Results r;
    TempDir home;
    // A file whose name and content are compared at the end, to show that the refused folder was
    // left as it was.
    writeFile(home.path() + "/.bashrc", "mine");
    r.set(KRV_CLOUD_JOB_TAKE_NAME, "take"); // a take makes the output folder when missing
    for (const std::string &folder : {home.path(), home.path() + "/.config/autostart"}) {
        SCOPED_TRACE(folder);
        // The job record and the reply both name the folder, so they agree with each other. What
        // differs is the folder remembered when the job was submitted.
        r.set(KRV_CLOUD_JOB_USER_OUTPUT_DIR, folder);
        r.results.setImages("QID-1", resultAnswer(1, "D:\\farm\\JOB-1\\images", folder));
        const size_t before = countOf(r.server.farm(), KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_JOB_IMAGES);
        krvCloudJobDownloadCheck(&r.poller, r.job);
        // The second check shows that the refusal is not announced again each time the job is
        // looked at.
        krvCloudJobDownloadCheck(&r.poller, r.job);
        EXPECT_EQ(countOf(r.server.farm(), KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_JOB_IMAGES), before);
    }
    std::vector<Note> notes = takeNotes();
    // Four checks over two folders leave a single notification, and it names the first folder, so
    // it is given once for the job and not once for each folder.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].type, 6u);
    EXPECT_EQ(notes[0].jobText, "JOB-1");
    EXPECT_EQ(notes[0].target, home.path());
    // The hidden file is still alone, so ".config" was not created for the second folder even
    // though the job has a take name.
    EXPECT_EQ(folderNames(home.path()), std::vector<std::string>{".bashrc"});
    EXPECT_EQ(readFile(home.path() + "/.bashrc"), "mine");

    // Back to the folder chosen at submission: the earlier refusals must not block the job for
    // good.
    r.set(KRV_CLOUD_JOB_USER_OUTPUT_DIR, r.output);
    r.results.setImages("QID-1", resultAnswer(1, "D:\\farm\\JOB-1\\images", r.output));
    const size_t before = countOf(r.server.farm(), KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_JOB_IMAGES);
    krvCloudJobDownloadCheck(&r.poller, r.job);
    EXPECT_EQ(countOf(r.server.farm(), KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_JOB_IMAGES), before + 1);
}

// Delivery method 1 hands out single slices. Each one starts in state 5, and the farm's answer
// decides whether it moves to 6 (pending), to 7 (downloading) or stays to be asked for again.
TEST(ResultDownloadChild, SliceStatesFollowTheFarmsAnswers) {
    CHILD_ONLY();
    Results r;
    r.set(KRV_CLOUD_JOB_DELIVERY_METHOD, 1u);
    r.set(KRV_CLOUD_JOB_STATE, 9u);
    r.set(KRV_CLOUD_JOB_NUM_SLICES_READY, 5u);
    r.set(KRV_CLOUD_JOB_NUM_SLICES, 6u);
    struct Case {
        uint32_t index;
        int32_t farmStatus;
        uint32_t sliceFlags;
        uint32_t stateAfter;
    };
    const Case cases[] = {
        {1, KRV_CLOUD_STATUS_OK, 0, 6},
        {2, KRV_CLOUD_STATUS_SLICE_ALREADY_DOWNLOAD_PENDING, 0, 6},
        {3, KRV_CLOUD_STATUS_SLICE_ALREADY_DOWNLOADING, 0, 7},
        {4, KRV_CLOUD_STATUS_ERROR, 0, 5},
        {5, KRV_CLOUD_STATUS_OK, KRV_SLICE_FLAG_NO_DOWNLOAD, 5}, // never asked for
    };
    std::vector<KIV_CONTAINER *> slices;
    for (const Case &c : cases) {
        slices.push_back(r.addSlice(c.index, 5, c.sliceFlags));
        // Slice 5 gets an OK answer too, so if it were asked for by mistake its state would move
        // and the case would fail.
        const SampleResultAnswer answer = resultAnswer(c.farmStatus, "D:\\farm\\JOB-1\\slice", r.output);
        r.results.setSlice("QID-1", c.index, answer);
    }
    // A slice already in state 9 must be left alone. It has no answer prepared, and its state is
    // compared after the check.
    KIV_CONTAINER *done = r.addSlice(6, 9);
    krvCloudJobDownloadCheck(&r.poller, r.job);
    for (size_t i = 0; i < slices.size(); ++i)
        EXPECT_EQ(sliceState(slices[i]), cases[i].stateAfter) << "slice " << cases[i].index;
    EXPECT_EQ(sliceState(done), 9u);
    // Slices 1 to 4 are asked for; slice 5 is held back by its flag and slice 6 by its state.
    EXPECT_EQ(countOf(r.server.farm(), KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_SLICE), 4u);
    // The accepted slice waits for the engine under its slice name, with its local file.
    KIV_CONTAINER *queued = staged("JOB-1 (slice:1)");
    ASSERT_NE(queued, nullptr);
    // The local file is the target folder from the reply joined with the output file name from the
    // slice record.
    EXPECT_EQ(textOf(queued, KRV_UDM_TRANSFER_LIST_FILE), r.output + "/slice1.exr");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(queued, KRV_UDM_TRANSFER_KIND), 3u);
    // Slices 1 and 2 are pending now; once slice 1's download is registered,
    // only slice 2 makes the farm ready the job's slices again.
    ASSERT_TRUE(kivListDetach(krvCloudUdmList(KRV_UDM_STAGING_DOWNLOADS), queued));
    // The engine is not running, so the move it would make from the staging list to the download
    // queue is done by hand. The entry has to leave the first list before it joins the second.
    kivListAppend(krvCloudUdmList(KRV_UDM_DOWNLOAD_QUEUE), queued);
    const size_t before = countOf(r.server.farm(), KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_SLICE);
    krvCloudJobDownloadCheck(&r.poller, r.job);
    EXPECT_EQ(countOf(r.server.farm(), KORVALIN_MSG_TYPE_CLOUD_RESET_DOWNLOAD_READY), 1u);
    // Only slice 4 is still in state 5 after its error. Slices 1 and 2 are at 6 and slice 3 at 7,
    // so none of them is asked for again.
    EXPECT_EQ(countOf(r.server.farm(), KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_SLICE), before + 1); // slice 4 again
    for (const FarmFrame &frame : r.server.farm().requests()) {
        if (frame.type != KORVALIN_MSG_TYPE_CLOUD_RESET_DOWNLOAD_READY) continue;
        Record sent(farmRequestRecord(frame));
        EXPECT_EQ(textOf(sent.c, KRV_CLOUD_JOB_QID), "QID-1"); // the job record itself
    }
    // A job that lets no slice be downloaded asks for none.
    r.set(KRV_CLOUD_JOB_FLAGS2, KRV_JOB_FLAG2_NO_SLICE_DOWNLOAD);
    krvCloudJobDownloadCheck(&r.poller, r.job);
    // Slice 4 would be asked for once more without the flag, so an unchanged count shows the flag
    // at work.
    EXPECT_EQ(countOf(r.server.farm(), KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_SLICE), before + 1);
}

// Once the completion mark is set on a finished job, the check fetches the statistics, sets a flag
// so that this happens once, and then writes the tag file if the tag mask asks for it and the path
// stays in the output folder.
TEST(ResultDownloadChild, StatisticsOnceThenTheTagFile) {
    CHILD_ONLY();
    Results r;
    TempDir elsewhere;
    struct Case {
        const char *name;
        uint32_t delivery, state, mark, tagMask;
        std::string tagFile; // relative to the output folder
        bool tagWritten;
    };
    // Which mark counts depends on the delivery: the "video only" row completes with
    // KRV_JOB_FLAG_VIDEO_COMPLETE, the others with KRV_JOB_FLAG_SLICES_DOWNLOADED.
    const Case cases[] = {
        {"images", 0, 19, KRV_JOB_FLAG_SLICES_DOWNLOADED, 1, "done.tag", true},
        {"no tag bit", 0, 19, KRV_JOB_FLAG_SLICES_DOWNLOADED, 0, "done.tag", false},
        {"ftp", 4, 19, KRV_JOB_FLAG_SLICES_DOWNLOADED, 1, "done.tag", true},
        {"video only", 6, 19, KRV_JOB_FLAG_VIDEO_COMPLETE, 1, "done.tag", true},
        {"outside", 0, 19, KRV_JOB_FLAG_SLICES_DOWNLOADED, 1, "../outside.tag", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the tag of the previous row, which would otherwise make a row pass, or fail, on
        // an old file.
        kivFileRemove((r.output + "/done.tag").c_str());
        r.set(KRV_CLOUD_JOB_DELIVERY_METHOD, c.delivery);
        r.set(KRV_CLOUD_JOB_STATE, c.state);
        // Overwrites the whole flag word, which also clears the statistics flag set by the
        // previous row.
        r.set(KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_DOWNLOADS | c.mark);
        r.set(KRV_CLOUD_JOB_TAG_MASK, c.tagMask);
        r.set(KRV_CLOUD_JOB_TAG_FOLDER_PATH, r.output + "/" + c.tagFile);
        const size_t before = countOf(r.server.farm(), KORVALIN_MSG_TYPE_CLOUD_GET_JOB_STATISTICS);
        krvCloudJobDownloadCheck(&r.poller, r.job);
        krvCloudJobDownloadCheck(&r.poller, r.job);
        // Two checks but one request: the flag set by the first check stops the second.
        EXPECT_EQ(countOf(r.server.farm(), KORVALIN_MSG_TYPE_CLOUD_GET_JOB_STATISTICS), before + 1);
        EXPECT_TRUE(KIV_CONTAINER_GET_UINT(r.job, KRV_CLOUD_JOB_FLAGS) & KRV_JOB_FLAG_STATISTICS_FETCHED);
        const std::string tag = r.output + "/" + c.tagFile;
        // kivFileExists gives 0 for a file that is there and -1 for one that is not, hence the
        // comparison with 0.
        EXPECT_EQ(kivFileExists(tag.c_str(), 0) == 0, c.tagWritten);
        if (c.tagWritten) {
            // The text is the same for each delivery, including the one that only brings a video.
            EXPECT_EQ(readFile(tag), "allImagesDownloaded");
        }
    }
    // The output folder is JOB-1 below the temporary folder, so "../outside.tag" would have landed
    // here.
    EXPECT_EQ(kivFileExists((r.out.path() + "/outside.tag").c_str(), 0), -1);

    // Without the completion mark, or when the farm refuses, the flag stays clear.
    for (int32_t farm : {1, 2}) {
        r.results.setStatisticsStatus(farm);
        r.set(KRV_CLOUD_JOB_FLAGS,
              KRV_JOB_FLAG_DOWNLOADS | (farm == 1 ? 0u : KRV_JOB_FLAG_SLICES_DOWNLOADED));
        krvCloudJobDownloadCheck(&r.poller, r.job);
        EXPECT_FALSE(KIV_CONTAINER_GET_UINT(r.job, KRV_CLOUD_JOB_FLAGS) & KRV_JOB_FLAG_STATISTICS_FETCHED);
    }

    // A link at the tag file's place that leads out of the output folder is
    // neither written through nor replaced.
    r.results.setStatisticsStatus(1);
    const std::string victim = elsewhere.path() + "/victim.txt";
    writeFile(victim, "keep me");
    symlink(victim.c_str(), (r.output + "/linked.tag").c_str());
    r.set(KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_DOWNLOADS | KRV_JOB_FLAG_SLICES_DOWNLOADED);
    r.set(KRV_CLOUD_JOB_TAG_MASK, 1u);
    r.set(KRV_CLOUD_JOB_TAG_FOLDER_PATH, r.output + "/linked.tag");
    krvCloudJobDownloadCheck(&r.poller, r.job);
    // The statistics still count as fetched. A tag file that cannot be written does not make the
    // job ask again.
    EXPECT_TRUE(KIV_CONTAINER_GET_UINT(r.job, KRV_CLOUD_JOB_FLAGS) & KRV_JOB_FLAG_STATISTICS_FETCHED);
    EXPECT_EQ(readFile(victim), "keep me");
    // lstat looks at the link itself, where stat would follow it to the victim and say nothing
    // about whether the link was replaced.
    struct stat status {};
    ASSERT_EQ(lstat((r.output + "/linked.tag").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
}

// Two halves: first the farm's reply sends a slice's transfer to a bridge server, then the
// callback for a finished transfer is called directly to see what it reports to the farm.
TEST(ResultDownloadChild, BridgeSlicesReportTheirStateToTheFarm) {
    CHILD_ONLY();
    Results r;
    FarmTestServer farm; // the farm server the bridge slice's state goes to
    // The whole road: the farm names a bridge server, which gets the transfer.
    FileServer bridge;
    r.set(KRV_CLOUD_JOB_DELIVERY_METHOD, 1u);
    r.set(KRV_CLOUD_JOB_NUM_SLICES_READY, 1u);
    KIV_CONTAINER *slice = r.addSlice(1, 5);
    // Filled by position: status, source, target, reply flags, then the bridge's host, port and
    // its own three ids, which differ from the job's so that a mix-up shows.
    SampleResultAnswer answer{1,           "D:\\bridge\\JOB-1\\slice",
                              r.output,    KRV_JOB_REPLY_FLAG_BRIDGE | 0x200,
                              "127.0.0.1", bridge.port(),
                              "CID-B",     "UID-B",
                              "LID-B"};
    r.results.setSlice("QID-1", 1, answer);
    krvCloudJobDownloadCheck(&r.poller, r.job);
    EXPECT_EQ(sliceState(slice), 6u);
    EXPECT_NE(krvCloudTickleFind("127.0.0.1"), nullptr);
    KIV_CONTAINER *queued = staged("JOB-1 (slice:1)");
    ASSERT_NE(queued, nullptr);
    // The transfer goes to the bridge's port with the bridge's ids, and is of kind 0 where a slice
    // from the farm's own file server is of kind 3.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(queued, KRV_UDM_TRANSFER_PORT), bridge.port());
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(queued, KRV_UDM_TRANSFER_KIND), 0u);
    EXPECT_EQ(textOf(queued, KRV_UDM_TRANSFER_CID), "CID-B");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(queued, KRV_UDM_TRANSFER_CALLER_FLAGS), 0x92u);
    // The field packs three parts divided by "|": the farm's host, its port and the local file.
    // The callback later gets this text and learns from it where to report.
    EXPECT_EQ(textOf(queued, KRV_UDM_TRANSFER_LIST_FILE),
              "127.0.0.1|" + std::to_string(r.server.port()) + "|" + r.output + "/slice1.exr");

    // The callback: the farm named in the text (its report port when none is named).
    krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, farm.port());
    struct Case {
        std::string text;
        uint32_t result;
        uint32_t note, state;
    };
    const std::string port = std::to_string(farm.port());
    // The last row leaves the port part empty, so the process-wide manage port is used. That was
    // just set to the same farm, so all rows arrive at one server.
    const Case cases[] = {
        {"127.0.0.1|" + port + "|/out/a.exr", KRV_CLOUD_STATUS_OK, 1, 9},
        {"127.0.0.1|" + port + "|/out/a.exr", KRV_CLOUD_STATUS_ERROR, 6, 8},
        {"127.0.0.1||/out/a.exr", KRV_CLOUD_STATUS_OK, 1, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Record transfer(krvContainerUdmTransfer());
        kivContainerSetString(transfer.c, KRV_UDM_TRANSFER_QUEUE_ID, "QID-1");
        kivContainerSetString(transfer.c, KRV_UDM_TRANSFER_SECOND_KEY, "JOB-1 (slice:1)");
        kivContainerSet(transfer.c, KRV_UDM_TRANSFER_RESULT, c.result);
        // Larger than 32 bits can hold (4294967295), so a byte count cut short anywhere on the way
        // to the farm would be noticed.
        kivContainerSetUint64(transfer.c, KRV_UDM_TRANSFER_DONE_BYTES, 123456789012ull);
        kivContainerSet(transfer.c, KRV_UDM_TRANSFER_DURATION, 42u);
        const size_t before = countOf(farm, KORVALIN_MSG_TYPE_BRIDGE_UPDATE_SLICE_STATE);
        krvCloudBridgeDownloadDone(transfer.c, nullptr, 1, c.text.c_str());
        // Asserted because the next line takes the last request, which must be the one this call
        // sent.
        ASSERT_EQ(countOf(farm, KORVALIN_MSG_TYPE_BRIDGE_UPDATE_SLICE_STATE), before + 1);
        Record sent(farmRequestRecord(farm.requests().back()));
        EXPECT_EQ(textOf(sent.c, KRV_CLOUD_REQUEST_JOB), "QID-1");
        // Result OK is reported as slice state 9 with a type 1 notification, an error as state 8
        // with type 6.
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(sent.c, KRV_CLOUD_REQUEST_STATE), c.state);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(sent.c, KRV_CLOUD_REQUEST_SLICE), 1u);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT64(sent.c, KRV_CLOUD_REQUEST_BYTES), 123456789012ull);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(sent.c, KRV_CLOUD_REQUEST_OPTION), 42u);
        std::vector<Note> notes = takeNotes();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].type, c.note);
        // The user sees just the local file, without the host and port in front of it.
        EXPECT_EQ(notes[0].text, "/out/a.exr");
    }
    // Reporting to a port named in the text must not change the process-wide setting.
    EXPECT_EQ(krvCloudPort(KRV_CLOUD_PORT_MANAGE), farm.port());
    bridge.farm().stop();
    farm.stop();
}

// The flags are rewritten for each row, and the farm's count tells whether the check asked for the
// video. Either bit alone is not enough, and KRV_JOB_FLAG_NO_VIDEO outweighs both.
TEST(ResultDownloadChild, VideoIsAskedForOnlyWithBothVideoBits) {
    CHILD_ONLY();
    Results r;
    r.results.setVideo("QID-1", resultAnswer(1, "D:\\farm\\JOB-1\\movie.mp4", r.output));
    struct Case {
        uint32_t flags;
        size_t asked;
    };
    const Case cases[] = {
        {KRV_JOB_FLAG_VIDEO_A | KRV_JOB_FLAG_VIDEO_B, 1},
        {KRV_JOB_FLAG_VIDEO_A, 0},
        {KRV_JOB_FLAG_VIDEO_B, 0},
        {KRV_JOB_FLAG_VIDEO_A | KRV_JOB_FLAG_VIDEO_B | KRV_JOB_FLAG_NO_VIDEO, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        r.set(KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_DOWNLOADS | c.flags);
        const size_t before = countOf(r.server.farm(), KORVALIN_MSG_TYPE_CLOUD_VIDEO_FILE_GET);
        krvCloudJobDownloadCheck(&r.poller, r.job);
        EXPECT_EQ(countOf(r.server.farm(), KORVALIN_MSG_TYPE_CLOUD_VIDEO_FILE_GET), before + c.asked);
    }
    // The video waits for the engine as kind 4, from the reply's video source into its video target.
    KIV_CONTAINER *queued = staged("JOB-1");
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(queued, KRV_UDM_TRANSFER_KIND), 4u);
    EXPECT_EQ(textOf(queued, KRV_UDM_TRANSFER_SOURCE), "D:\\farm\\JOB-1\\movie.mp4");
    EXPECT_EQ(textOf(queued, KRV_UDM_TRANSFER_TARGET), r.output);
}

// Who downloads: the computer that submitted the job, or only the download
// client for deliveries 0 and 1; a client type skips jobs of other clients.
TEST(ResultDownloadChild, WhoDownloads) {
    CHILD_ONLY();
    Results r;
    TempDir client;
    const int type = krvCloudClientType();
    struct Case {
        const char *name;
        std::string submitNode, uid;
        const char *clientNode; // null: no download client
        bool clientFolder;
        uint32_t flags, flags2, flags3;
        bool downloads;
    };
    const std::string me = kivComputerName();
    // Types 0 and 1 behave alike, and so do 3 and 4; type 5 falls in neither group. The expected
    // values in the last rows are written with these two, so one table serves each client type the
    // case is run with.
    const bool t01 = type == 0 || type == 1, t34 = type == 3 || type == 4;
    // Once a download client is set, it alone decides: the fourth row downloads a job of another
    // node and account, while the fifth and sixth refuse one submitted here because the client's
    // folder is missing or the client is another computer.
    const std::vector<Case> cases = {
        {"submitted here", me, kZrp, nullptr, false, 0, 0, 0, true},
        {"another submitting node", "OTHER-NODE", kZrp, nullptr, false, 0, 0, 0, false},
        {"another account", me, "ZRP-OTHER", nullptr, false, 0, 0, 0, false},
        {"download client is this computer", "OTHER-NODE", "ZRP-OTHER", me.c_str(), true, 0, 0, 0, true},
        {"download client folder missing", me, kZrp, me.c_str(), false, 0, 0, 0, false},
        {"another download client", me, kZrp, "OTHER-NODE", true, 0, 0, 0, false},
        {"flag 0x2", me, kZrp, nullptr, false, KRV_JOB_FLAG_NO_DOWNLOAD, 0, 0, false},
        {"flags2 0x2", me, kZrp, nullptr, false, 0, KRV_JOB_FLAG2_NO_DOWNLOAD, 0, false},
        {"flags2 0x2 with 0x200", me, kZrp, nullptr, false, KRV_JOB_FLAG_IMPERSONATED,
         KRV_JOB_FLAG2_NO_DOWNLOAD, 0, true},
        {"submitted by type 3", me, kZrp, nullptr, false, 0, KRV_JOB_FLAG2_CLIENT_TYPE_3, 0, !t01},
        {"submitted by type 0", me, kZrp, nullptr, false, KRV_JOB_FLAG_CLIENT_TYPE_0, 0, 0, !t34},
        {"submitted by type 5", me, kZrp, nullptr, false, 0, 0, KRV_JOB_FLAG3_CLIENT_TYPE_5, !t01 && !t34},
        {"other clients only", me, kZrp, nullptr, false, 0, KRV_JOB_FLAG2_OTHER_CLIENTS, 0, !t01 && !t34},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for each row, so the "folder missing" row cannot find one made by an
        // earlier row.
        const std::string folder = client.path() + "/" + c.name;
        // Passing null clears the client left by the previous row, as the setting is process-wide.
        krvCloudDownloadClientSet(c.clientNode, c.clientNode ? folder.c_str() : nullptr);
        if (c.clientFolder) kivFolderCreate(folder.c_str());
        r.set(KRV_CLOUD_JOB_SUBMIT_NODE, c.submitNode);
        r.set(KRV_CLOUD_JOB_UID, c.uid);
        r.set(KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_DOWNLOADS | c.flags);
        r.set(KRV_CLOUD_JOB_FLAGS2, c.flags2);
        r.set(KRV_CLOUD_JOB_FLAGS3, c.flags3);
        const size_t before = countOf(r.server.farm(), KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_JOB_IMAGES);
        krvCloudJobDownloadCheck(&r.poller, r.job);
        EXPECT_EQ(countOf(r.server.farm(), KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_JOB_IMAGES),
                  before + c.downloads);
        if (c.clientNode && c.downloads) {
            // The download client's files go into a folder named after the job id, which the check
            // creates below the client's folder.
            EXPECT_EQ(kivFileExists((folder + "/JOB-1").c_str(), 0), 0);
        }
    }
    // A job id that is no plain folder name makes no folder outside the download client's.
    const std::string folder = client.path() + "/clients";
    kivFolderCreate(folder.c_str());
    krvCloudDownloadClientSet(me.c_str(), folder.c_str());
    r.set(KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_DOWNLOADS);
    r.set(KRV_CLOUD_JOB_FLAGS2, 0u);
    r.set(KRV_CLOUD_JOB_FLAGS3, 0u);
    // The job id becomes a folder name, so ids with either kind of slash, the parent folder and a
    // hidden name are tried. "../ESCAPED" would end up beside "clients", which is looked at after
    // the loop.
    for (const char *jobId : {"../ESCAPED", "..", "A/B", ".config", "A\\B"}) {
        SCOPED_TRACE(jobId);
        r.set(KRV_CLOUD_JOB_JOB_ID, jobId);
        const size_t before = countOf(r.server.farm(), KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_JOB_IMAGES);
        krvCloudJobDownloadCheck(&r.poller, r.job);
        EXPECT_EQ(countOf(r.server.farm(), KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_JOB_IMAGES), before);
    }
    EXPECT_EQ(kivFileExists((client.path() + "/ESCAPED").c_str(), 0), -1);
    EXPECT_TRUE(folderNames(folder).empty());
    // Restores the id and removes the client, so that the submitting computer and account decide
    // again in the last part.
    r.set(KRV_CLOUD_JOB_JOB_ID, "JOB-1");
    krvCloudDownloadClientSet(nullptr, nullptr);

    // Without any job marked for downloads, and for a job cancelled here, nothing is asked.
    r.set(KRV_CLOUD_JOB_SUBMIT_NODE, me);
    r.set(KRV_CLOUD_JOB_UID, kZrp);
    r.set(KRV_CLOUD_JOB_FLAGS2, 0u);
    r.set(KRV_CLOUD_JOB_FLAGS3, 0u);
    r.set(KRV_CLOUD_JOB_FLAGS, 0u);
    KivraneCStrList ids;
    EXPECT_EQ(krvCloudJobQueueFlaggedIds(&r.poller, KRV_CLOUD_JOB_QID, &ids), 0u);
    // Connections are counted rather than requests: for a job that is not to be downloaded, the
    // check must not even connect to the farm.
    const size_t connections = size_t(r.server.farm().connections());
    krvCloudJobDownloadCheck(&r.poller, r.job);
    r.set(KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_DOWNLOADS);
    EXPECT_EQ(krvCloudJobQueueFlaggedIds(&r.poller, KRV_CLOUD_JOB_QID, &ids), 1u);
    // The cancel list is shared by the whole library, so it is changed only with the API mutex
    // held.
    pthread_mutex_lock(krvCloudApiMutex());
    // Added in lower case on purpose: the job's id is "QID-1", so the cancel list has to match
    // without regard to case.
    krvCloudCancelList()->add("qid-1");
    pthread_mutex_unlock(krvCloudApiMutex());
    krvCloudJobDownloadCheck(&r.poller, r.job);
    // Compared with the count taken before both checks, so it covers the unmarked job as well as
    // the cancelled one.
    EXPECT_EQ(size_t(r.server.farm().connections()), connections);
}

// ---- The cases, each in a fresh process ---------------------------------------------

struct ChildCase {
    // The test's name within ResultDownloadChild. The names are plain text, so a renamed child
    // test has to be renamed in the list of cases too.
    const char *test;
    int clientType;
};

// GoogleTest finds this function by its argument type and uses it to print the parameter; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const ChildCase &c, std::ostream *os) {
    *os << c.test << " as client type " << c.clientType;
}

class ResultDownload : public ::testing::TestWithParam<ChildCase> {};

// Starts the named child test in a new process, with the client type passed through the
// environment variable that Results reads. The child's output is shown only when it fails.
TEST_P(ResultDownload, PassesInAFreshProcess) {
    std::string out;
    EXPECT_TRUE(runTestInChild(std::string("ResultDownloadChild.") + GetParam().test,
                               {"KIV_TEST_CLIENT_TYPE=" + std::to_string(GetParam().clientType)}, &out))
        << out;
}

// WhoDownloads runs once for each of five client types because its expected values depend on the
// type. The others are run as type 3, which is also what Results falls back to.
INSTANTIATE_TEST_SUITE_P(Cases, ResultDownload,
                         ::testing::Values(ChildCase{"ImagesArriveInTheOutputFolderAndAreAnnounced", 3},
                                           ChildCase{"TargetsOutsideTheJobsFoldersWriteNothing", 3},
                                           ChildCase{"FarmNamedOutputFolderIsRefused", 3},
                                           ChildCase{"SliceStatesFollowTheFarmsAnswers", 3},
                                           ChildCase{"StatisticsOnceThenTheTagFile", 3},
                                           ChildCase{"BridgeSlicesReportTheirStateToTheFarm", 3},
                                           ChildCase{"VideoIsAskedForOnlyWithBothVideoBits", 3},
                                           ChildCase{"WhoDownloads", 0}, ChildCase{"WhoDownloads", 1},
                                           ChildCase{"WhoDownloads", 3}, ChildCase{"WhoDownloads", 4},
                                           ChildCase{"WhoDownloads", 5}),
                         [](const ::testing::TestParamInfo<ChildCase> &info) {
                             // Test names must be unique within the suite, and WhoDownloads
                             // appears five times, so the type is part of the name, as in
                             // "WhoDownloadsClientType0".
                             return std::string(info.param.test) + "ClientType" +
                                    std::to_string(info.param.clientType);
                         });
