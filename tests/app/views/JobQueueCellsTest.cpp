// The job queue cells as tables: texts of every drawn column with their edge
// cases (a finished job without slices, the caching text without a rate),
// and the colours, font and progress values, all from record, field, role,
// CID and farm time alone.
#include "views/jobQueueCells.h"

#include <QBrush>
#include <QColor>
#include <QFont>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "CTableViewModel.h"
#include "KivraneContainer.h"
#include "KorvalinContainers.h"
#include "TestSupport.h"
#include "korvalin.h"
#include "common/appWindowParts.h"

namespace {

// The same id that job() writes into each record, so a job belongs to the viewing customer unless
// a case overwrites it.
const QString kCid = QStringLiteral("CID7");
// A fixed moment handed to jobCellValue in place of the clock, which keeps the time columns
// repeatable. The enqueue cases use this value and this value plus 5, and both show "-" because no
// time has passed yet.
constexpr uint32_t kFarmTime = 1700000000;

// One field to set, with its value in the member that suits the field's type. The defaults let a
// case name only what it needs: {field, 9} for a number, {field, 0, "J1"} for a text, {field, 0,
// nullptr, 1.5} for a real.
struct Value {
    KIV_CONTAINER_OID field;
    uint64_t number = 0;
    const char *text = nullptr;
    double real = 0;
};

// A job of the session's customer with these values.
KIV_CONTAINER *job(std::initializer_list<Value> values) {
    KIV_CONTAINER *record = krvContainerCloudJob();
    // Written before the loop so that a case listing KRV_CLOUD_JOB_CID replaces it, as the "OTHER"
    // cases do.
    kivContainerSetString(record, KRV_CLOUD_JOB_CID, "CID7");
    for (const Value &v : values) {
        // A text is recognised by its pointer, otherwise the type is read from the field id: ids
        // whose bits under 0xF0000 equal 0x80000 hold doubles, so 0x80012 would take v.real.
        // Everything else is stored as an integer. A number given for a double field would be
        // ignored and 0.0 stored.
        if (v.text)
            kivContainerSetString(record, v.field, v.text);
        else if ((v.field & 0xF0000) == 0x80000)
            kivContainerSetDouble(record, v.field, v.real);
        else
            kivContainerSet(record, v.field, v.number);
    }
    return record;
}

// Builds a job, asks for its display text and returns it as a string. An invalid variant turns
// into an empty string here, so a missing value and an empty one look alike; the other test
// compares variants where that matters.
QString text(std::initializer_list<Value> values, KIV_CONTAINER_OID field) {
    kivtest::Record record(job(values));
    return jobCellValue(record.c, field, Qt::DisplayRole, kCid, kFarmTime).toString();
}

// Each case sets only the fields its text depends on and leaves the rest as a new job has them,
// which is why some lists are empty: they show what a column says with no data, "-" or "n/a". A
// new column text or a changed rule needs a row here.
TEST(JobCells, Texts) {
    // Several rows fix which value wins. Flag 0x40000 replaces the queued text even with 0x1 set,
    // and the pool suffix is still added. The suffix for 0x4000000 needs 0x1 as well, else plain
    // "Queued" remains. Flag 0x4 turns a finished job into "Preflight Complete" in both state
    // columns, ahead of the download percentage. In state 5 the progress column shows the
    // transfer's 40, not the render's 90.
    const struct {
        const char *name;
        // A list does not own its values, but it is initialised directly inside the cases array,
        // so the values live as long as that array. Building the cases in a helper function and
        // returning them would leave the lists dangling.
        std::initializer_list<Value> values;
        // The column asked for, which is often not the one being set: the state text of a finished
        // job comes from the slice counts, with 3 of 4 giving 75.0%, and with no slices it is 0.0%
        // instead of a division by zero. The slices column itself says "-" in that situation,
        // "33.3%" for 1 of 3 and "Complete" for 4 of 4.
        KIV_CONTAINER_OID field;
        // Compared character by character, so padding counts: the caching text ends in two spaces
        // after the rate in transfer state 5 and in one in state 9. Credits are the sum of render
        // and process credits with three decimals, 1.5 + 0.25 = "1.750", while resource credits
        // have two.
        QString expected;
    } cases[] = {
        {"low credit, pool starting",
         {{KRV_CLOUD_JOB_STATE, 9},
          {KRV_CLOUD_JOB_FLAGS, 0x1 | 0x40000 | 0x8000000},
          {KRV_CLOUD_JOB_RENDER_STATE, 0}},
         KRV_CLOUD_JOB_RENDER_STATE,
         "Job suspended due to low credit balance (pool starting)"},
        {"pool not available",
         {{KRV_CLOUD_JOB_STATE, 9}, {KRV_CLOUD_JOB_FLAGS, 0x1 | 0x4000000}},
         KRV_CLOUD_JOB_RENDER_STATE,
         "Queued (pool not availalble)"},
        {"not queued: no suffix",
         {{KRV_CLOUD_JOB_STATE, 9}, {KRV_CLOUD_JOB_FLAGS, 0x4000000}},
         KRV_CLOUD_JOB_RENDER_STATE,
         "Queued"},
        {"preflight render state",
         {{KRV_CLOUD_JOB_STATE, 19}, {KRV_CLOUD_JOB_FLAGS, 0x4}, {KRV_CLOUD_JOB_RENDER_STATE, 7}},
         KRV_CLOUD_JOB_RENDER_STATE,
         "Preflight Complete"},
        {"cancelled and removing",
         {{KRV_CLOUD_JOB_FLAGS, 0x2 | 0x8000}, {KRV_CLOUD_JOB_COMPLETION_STATUS, 0}},
         KRV_CLOUD_JOB_STATE,
         " Job Cancelled. Removing from queue ... "},
        {"completed and removing",
         {{KRV_CLOUD_JOB_FLAGS, 0x2}, {KRV_CLOUD_JOB_COMPLETION_STATUS, 1}},
         KRV_CLOUD_JOB_STATE,
         " Job Completed Successfully. Removing from queue ... "},
        {"images downloaded",
         {{KRV_CLOUD_JOB_STATE, 16}, {KRV_CLOUD_JOB_FLAGS, 0x8000}},
         KRV_CLOUD_JOB_STATE,
         "Image download complete ... (all images downloaded)"},
        {"finished, 3 of 4",
         {{KRV_CLOUD_JOB_STATE, 19},
          {KRV_CLOUD_JOB_DELIVERY_METHOD, 1},
          {KRV_CLOUD_JOB_NUM_SLICES, 4},
          {KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED, 3}},
         KRV_CLOUD_JOB_STATE,
         "Finished - 75.0% of frames downloaded"},
        {"finished without slices",
         {{KRV_CLOUD_JOB_STATE, 19}, {KRV_CLOUD_JOB_DELIVERY_METHOD, 1}},
         KRV_CLOUD_JOB_STATE,
         "Finished - 0.0% of frames downloaded"},
        {"finished preflight",
         {{KRV_CLOUD_JOB_STATE, 19},
          {KRV_CLOUD_JOB_DELIVERY_METHOD, 1},
          {KRV_CLOUD_JOB_NUM_SLICES, 4},
          {KRV_CLOUD_JOB_FLAGS, 0x4}},
         KRV_CLOUD_JOB_STATE,
         "Preflight Complete"},
        {"finished on job completion",
         {{KRV_CLOUD_JOB_STATE, 19}, {KRV_CLOUD_JOB_DELIVERY_METHOD, 0}, {KRV_CLOUD_JOB_NUM_SLICES, 4}},
         KRV_CLOUD_JOB_STATE,
         "Finished"},
        {"caching with rate",
         {{KRV_CLOUD_JOB_STATE, 1},
          {KRV_CLOUD_JOB_UDM_STATE, 5},
          {KRV_CLOUD_JOB_TRANSFER_RATE_ETA, 0, "3 MB/s"}},
         KRV_CLOUD_JOB_STATE,
         "Caching: uploading...  3 MB/s  "},
        {"caching, state 9 with rate",
         {{KRV_CLOUD_JOB_STATE, 1}, {KRV_CLOUD_JOB_UDM_STATE, 9}, {KRV_CLOUD_JOB_TRANSFER_RATE_ETA, 0, "1m"}},
         KRV_CLOUD_JOB_STATE,
         QStringLiteral("Caching: %1...  1m ").arg(QString::fromLatin1(krvTransferStateName(9)).toLower())},
        {"caching without rate",
         {{KRV_CLOUD_JOB_STATE, 1}, {KRV_CLOUD_JOB_UDM_STATE, 5}},
         KRV_CLOUD_JOB_STATE,
         "Caching: uploading..."},
        {"transfer with rate",
         {{KRV_CLOUD_JOB_STATE, 6}, {KRV_CLOUD_JOB_TRANSFER_RATE_ETA, 0, "2 MB/s"}},
         KRV_CLOUD_JOB_STATE,
         "Uploading project ... 2 MB/s"},
        {"transfer without rate",
         {{KRV_CLOUD_JOB_STATE, 2}, {KRV_CLOUD_JOB_UDM_STATE, 5}},
         KRV_CLOUD_JOB_STATE,
         "Syncing project folder ... UPLOADING"},
        {"scene file", {{KRV_CLOUD_JOB_SCENE_FILE, 0, "/shots/a.ma"}}, KRV_CLOUD_JOB_SCENE_FILE, "shotsa.ma"},
        {"impersonated id",
         {{KRV_CLOUD_JOB_JOB_ID, 0, "J1"},
          {KRV_CLOUD_JOB_FLAGS, 0x200},
          {KRV_CLOUD_JOB_IMPERSONATED_CUSTOMER, 0, "Studio B"}},
         KRV_CLOUD_JOB_JOB_ID,
         "[ Studio B ] J1"},
        {"plain id", {{KRV_CLOUD_JOB_JOB_ID, 0, "J1"}}, KRV_CLOUD_JOB_JOB_ID, "J1"},
        {"no submit time", {}, KRV_CLOUD_JOB_SUBMIT_TIME, "-"},
        {"delivery 2", {{KRV_CLOUD_JOB_DELIVERY_METHOD, 2}}, KRV_CLOUD_JOB_DELIVERY_METHOD, "FTP Upload"},
        {"delivery 3",
         {{KRV_CLOUD_JOB_DELIVERY_METHOD, 3}},
         KRV_CLOUD_JOB_DELIVERY_METHOD,
         "Upload to FTP Server Encrypted"},
        {"render output", {{KRV_CLOUD_JOB_RENDER_OUTPUT, 3}}, KRV_CLOUD_JOB_RENDER_OUTPUT, "SEQUENCE,MOVIE"},
        {"queue position",
         {{KRV_CLOUD_JOB_STATE, 9}, {KRV_CLOUD_JOB_QUEUE_POSITION, 4}},
         KRV_CLOUD_JOB_QUEUE_POSITION,
         "4"},
        {"queue position done",
         {{KRV_CLOUD_JOB_STATE, 9}, {KRV_CLOUD_JOB_QUEUE_POSITION, 4}, {KRV_CLOUD_JOB_RENDER_STATE, 7}},
         KRV_CLOUD_JOB_QUEUE_POSITION,
         "Done"},
        {"queue position outside the render queue",
         {{KRV_CLOUD_JOB_STATE, 5}, {KRV_CLOUD_JOB_QUEUE_POSITION, 4}},
         KRV_CLOUD_JOB_QUEUE_POSITION,
         "-"},
        {"transfer progress",
         {{KRV_CLOUD_JOB_STATE, 5},
          {KRV_CLOUD_JOB_TRANSFER_PCT_COMPLETE, 40},
          {KRV_CLOUD_JOB_PCT_COMPLETE, 90}},
         KRV_CLOUD_JOB_PCT_COMPLETE,
         "40 %"},
        {"render progress",
         {{KRV_CLOUD_JOB_STATE, 9}, {KRV_CLOUD_JOB_PCT_COMPLETE, 50}, {KRV_CLOUD_JOB_NUM_RENDER_NODES, 3}},
         KRV_CLOUD_JOB_PCT_COMPLETE,
         "50 % (3 nodes)"},
        {"no remaining time", {}, KRV_CLOUD_JOB_REMAINING_TIME, "n/a"},
        {"download without slices", {}, KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED, "-"},
        {"download complete",
         {{KRV_CLOUD_JOB_NUM_SLICES, 4}, {KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED, 4}},
         KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED,
         "Complete"},
        {"download a third",
         {{KRV_CLOUD_JOB_NUM_SLICES, 3}, {KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED, 1}},
         KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED,
         "33.3%"},
        {"enqueued now", {{KRV_CLOUD_JOB_ENQUEUE_TIME, kFarmTime}}, KRV_CLOUD_JOB_ENQUEUE_TIME, "-"},
        {"enqueued later", {{KRV_CLOUD_JOB_ENQUEUE_TIME, kFarmTime + 5}}, KRV_CLOUD_JOB_ENQUEUE_TIME, "-"},
        {"no credits", {}, KRV_CLOUD_JOB_RENDER_CREDITS, "-"},
        {"credits",
         {{KRV_CLOUD_JOB_RENDER_CREDITS, 0, nullptr, 1.5}, {KRV_CLOUD_JOB_PROCESS_CREDITS, 0, nullptr, 0.25}},
         KRV_CLOUD_JOB_RENDER_CREDITS,
         "1.750"},
        {"resource credits",
         {{KRV_CLOUD_JOB_RESOURCE_CREDITS, 0, nullptr, 2.5}},
         KRV_CLOUD_JOB_RESOURCE_CREDITS,
         "2.50"},
        {"no render hours", {}, KRV_CLOUD_JOB_PROCESSING_TIME, "-"},
    };
    for (const auto &c : cases) {
        // Adds the case name to a failure; the loop goes on, so one run reports all the rows that
        // differ.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(c.values, c.field), c.expected);
    }
}

// Covers the roles other than display. The table holds what can be compared as a whole variant;
// font, icon and the null record are checked one by one after it.
TEST(JobCells, ColoursFontAndProgress) {
    const QColor grey(90, 90, 90), black(0, 0, 0), teal(0, 153, 153), blue(45, 140, 235);
    const auto brush = [](QColor colour) { return QVariant(QBrush(colour)); };
    // A cell background is a pair of colours, top then bottom. A flat fill is the same colour
    // twice, as for uploading, and a fade to black has black second, as for a finished job.
    const auto gradient = [](QColor top, QColor bottom) { return QVariant(QVariantList{top, bottom}); };
    // The text colour rows fix an order. A job of another customer is grey, unless it is
    // impersonated for the viewing customer, which makes its id orange. A suspended job is grey
    // even with a colour of its own. The queue position column follows the first rule but not the
    // suspended one.
    const struct {
        const char *name;
        std::initializer_list<Value> values;
        // The background depends on the column as much as on the job: the render state column is
        // coloured for a finished job, the queue state column only when that job is a preflight
        // (flag 0x4), and the frames column not at all.
        KIV_CONTAINER_OID field;
        int role;
        // An empty QVariant means the cell supplies nothing for the role and the view keeps its
        // default. For progress that differs from 0: without slices there is no value at all,
        // while 1 of 4 slices gives 25.0.
        QVariant expected;
    } cases[] = {
        {"another customer",
         {{KRV_CLOUD_JOB_CID, 0, "OTHER"}},
         KRV_CLOUD_JOB_FRAMES,
         Qt::ForegroundRole,
         brush(grey)},
        {"another customer, queue position",
         {{KRV_CLOUD_JOB_CID, 0, "OTHER"}},
         KRV_CLOUD_JOB_QUEUE_POSITION,
         Qt::ForegroundRole,
         brush(grey)},
        {"impersonated for us",
         {{KRV_CLOUD_JOB_CID, 0, "OTHER"}, {KRV_CLOUD_JOB_IMPERSONATED_CID, 0, "CID7"}},
         KRV_CLOUD_JOB_JOB_ID,
         Qt::ForegroundRole,
         brush(QColor(255, 165, 0))},
        {"low credit",
         {{KRV_CLOUD_JOB_FLAGS, 0x40000}},
         KRV_CLOUD_JOB_RENDER_STATE,
         Qt::ForegroundRole,
         brush(QColor(192, 0, 0))},
        {"suspended",
         {{KRV_CLOUD_JOB_RENDER_STATE, 3}, {KRV_CLOUD_JOB_COLOR_ID, 0xFF000080}},
         KRV_CLOUD_JOB_FRAMES,
         Qt::ForegroundRole,
         brush(grey)},
        {"job colour",
         {{KRV_CLOUD_JOB_COLOR_ID, 0xFF000080}},
         KRV_CLOUD_JOB_FRAMES,
         Qt::ForegroundRole,
         brush(colorFromRgba(0xFF000080))},
        {"no colour", {}, KRV_CLOUD_JOB_FRAMES, Qt::ForegroundRole, QVariant()},
        {"queue position keeps the default",
         {{KRV_CLOUD_JOB_RENDER_STATE, 3}},
         KRV_CLOUD_JOB_QUEUE_POSITION,
         Qt::ForegroundRole,
         QVariant()},
        {"rendering",
         {{KRV_CLOUD_JOB_STATE, 9}, {KRV_CLOUD_JOB_RENDER_STATE, 2}},
         KRV_CLOUD_JOB_RENDER_STATE,
         Qt::BackgroundRole,
         gradient(stateColorDark(2), stateColorDark(2))},
        {"render error",
         {{KRV_CLOUD_JOB_STATE, 9}, {KRV_CLOUD_JOB_RENDER_STATE, 1}},
         KRV_CLOUD_JOB_RENDER_STATE,
         Qt::BackgroundRole,
         gradient(stateColor(1), black)},
        {"queued",
         {{KRV_CLOUD_JOB_STATE, 9}, {KRV_CLOUD_JOB_RENDER_STATE, 0}},
         KRV_CLOUD_JOB_RENDER_STATE,
         Qt::BackgroundRole,
         QVariant()},
        {"uploading",
         {{KRV_CLOUD_JOB_STATE, 6}},
         KRV_CLOUD_JOB_RENDER_STATE,
         Qt::BackgroundRole,
         gradient(blue, blue)},
        {"ready for download",
         {{KRV_CLOUD_JOB_STATE, 11}},
         KRV_CLOUD_JOB_RENDER_STATE,
         Qt::BackgroundRole,
         gradient(blue, blue)},
        {"finished",
         {{KRV_CLOUD_JOB_STATE, 19}},
         KRV_CLOUD_JOB_RENDER_STATE,
         Qt::BackgroundRole,
         gradient(teal, black)},
        {"finished preflight queue state",
         {{KRV_CLOUD_JOB_STATE, 19}, {KRV_CLOUD_JOB_FLAGS, 0x4}},
         KRV_CLOUD_JOB_STATE,
         Qt::BackgroundRole,
         gradient(teal, black)},
        {"finished queue state",
         {{KRV_CLOUD_JOB_STATE, 19}},
         KRV_CLOUD_JOB_STATE,
         Qt::BackgroundRole,
         QVariant()},
        {"other columns", {{KRV_CLOUD_JOB_STATE, 19}}, KRV_CLOUD_JOB_FRAMES, Qt::BackgroundRole, QVariant()},
        {"transfer progress",
         {{KRV_CLOUD_JOB_STATE, 5}, {KRV_CLOUD_JOB_TRANSFER_PCT_COMPLETE, 40}},
         KRV_CLOUD_JOB_PCT_COMPLETE,
         TABLE_ROLE_PROGRESS,
         40.0},
        {"render progress",
         {{KRV_CLOUD_JOB_STATE, 9}, {KRV_CLOUD_JOB_PCT_COMPLETE, 60}},
         KRV_CLOUD_JOB_PCT_COMPLETE,
         TABLE_ROLE_PROGRESS,
         60.0},
        {"download progress",
         {{KRV_CLOUD_JOB_NUM_SLICES, 4}, {KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED, 1}},
         KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED,
         TABLE_ROLE_PROGRESS,
         25.0},
        {"no download progress without slices",
         {{KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED, 1}},
         KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED,
         TABLE_ROLE_PROGRESS,
         QVariant()},
        {"no icon outside the id",
         {{KRV_CLOUD_JOB_TEMPLATE_ID, 1}},
         KRV_CLOUD_JOB_FRAMES,
         Qt::DecorationRole,
         QVariant()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each case, so no field set by one row can leak into the next.
        kivtest::Record record(job(c.values));
        EXPECT_EQ(jobCellValue(record.c, c.field, c.role, kCid, kFarmTime), c.expected);
    }
    // Holds nothing but the customer id, which shows that the font and the icon do not depend on
    // other job data.
    kivtest::Record plain(job({}));
    const QFont font =
        jobCellValue(plain.c, KRV_CLOUD_JOB_QUEUE_POSITION, Qt::FontRole, kCid, kFarmTime).value<QFont>();
    EXPECT_EQ(font.family(), QStringLiteral("Arial"));
    EXPECT_EQ(font.pointSize(), 8);
    // On the weight scale from 0 to 99 this is QFont::Bold.
    EXPECT_EQ(font.weight(), 75);
    // Only the queue position is asked to bring its own font; the frames column returns an invalid
    // variant, so the view's font applies.
    EXPECT_FALSE(jobCellValue(plain.c, KRV_CLOUD_JOB_FRAMES, Qt::FontRole, kCid, kFarmTime).isValid());
    // Checks that the id column returns something usable as an icon, not which picture it is. The
    // last row of the table is the counterpart: the frames column has no icon.
    EXPECT_TRUE(
        jobCellValue(plain.c, KRV_CLOUD_JOB_JOB_ID, Qt::DecorationRole, kCid, kFarmTime).canConvert<QIcon>());
    // A missing record must give an invalid variant and must not be read.
    EXPECT_FALSE(jobCellValue(nullptr, KRV_CLOUD_JOB_JOB_ID, Qt::DisplayRole, kCid, kFarmTime).isValid());
}

} // namespace
