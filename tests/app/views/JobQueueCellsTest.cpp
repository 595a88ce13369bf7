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
#include "common/vantorelUtils.h"

namespace {

using namespace JobField;

const QString kCid = QStringLiteral("CID7");
constexpr uint32_t kFarmTime = 1700000000;

struct Value {
    KIV_CONTAINER_OID field;
    uint64_t number = 0;
    const char *text = nullptr;
    double real = 0;
};

// A job of the session's customer with these values.
KIV_CONTAINER *job(std::initializer_list<Value> values) {
    KIV_CONTAINER *record = krvContainerCloudJob();
    kivContainerSetString(record, Cid, "CID7");
    for (const Value &v : values) {
        if (v.text)
            kivContainerSetString(record, v.field, v.text);
        else if ((v.field & 0xF0000) == 0x80000)
            kivContainerSetDouble(record, v.field, v.real);
        else
            kivContainerSet(record, v.field, v.number);
    }
    return record;
}

QString text(std::initializer_list<Value> values, KIV_CONTAINER_OID field) {
    kivtest::Record record(job(values));
    return jobCellValue(record.c, field, Qt::DisplayRole, kCid, kFarmTime).toString();
}

TEST(JobCells, Texts) {
    const struct {
        const char *name;
        std::initializer_list<Value> values;
        KIV_CONTAINER_OID field;
        QString expected;
    } cases[] = {
        {"low credit, pool starting",
         {{State, 9}, {Flags, 0x1 | 0x40000 | 0x8000000}, {RenderState, 0}},
         RenderState,
         "Job suspended due to low credit balance (pool starting)"},
        {"pool not available",
         {{State, 9}, {Flags, 0x1 | 0x4000000}},
         RenderState,
         "Queued (pool not availalble)"},
        {"not queued: no suffix", {{State, 9}, {Flags, 0x4000000}}, RenderState, "Queued"},
        {"preflight render state",
         {{State, 19}, {Flags, 0x4}, {RenderState, 7}},
         RenderState,
         "Preflight Complete"},
        {"cancelled and removing",
         {{Flags, 0x2 | 0x8000}, {CompletionStatus, 0}},
         State,
         " Job Cancelled. Removing from queue ... "},
        {"completed and removing",
         {{Flags, 0x2}, {CompletionStatus, 1}},
         State,
         " Job Completed Successfully. Removing from queue ... "},
        {"images downloaded",
         {{State, 16}, {Flags, 0x8000}},
         State,
         "Image download complete ... (all images downloaded)"},
        {"finished, 3 of 4",
         {{State, 19}, {DeliveryMethod, 1}, {NumSlices, 4}, {NumSlicesDownloaded, 3}},
         State,
         "Finished - 75.0% of frames downloaded"},
        {"finished without slices",
         {{State, 19}, {DeliveryMethod, 1}},
         State,
         "Finished - 0.0% of frames downloaded"},
        {"finished preflight",
         {{State, 19}, {DeliveryMethod, 1}, {NumSlices, 4}, {Flags, 0x4}},
         State,
         "Preflight Complete"},
        {"finished on job completion", {{State, 19}, {DeliveryMethod, 0}, {NumSlices, 4}}, State, "Finished"},
        {"caching with rate",
         {{State, 1}, {UdmState, 5}, {TransferRateEta, 0, "3 MB/s"}},
         State,
         "Caching: uploading...  3 MB/s  "},
        {"caching, state 9 with rate",
         {{State, 1}, {UdmState, 9}, {TransferRateEta, 0, "1m"}},
         State,
         QStringLiteral("Caching: %1...  1m ").arg(QString::fromLatin1(krvTransferStateName(9)).toLower())},
        {"caching without rate", {{State, 1}, {UdmState, 5}}, State, "Caching: uploading..."},
        {"transfer with rate",
         {{State, 6}, {TransferRateEta, 0, "2 MB/s"}},
         State,
         "Uploading project ... 2 MB/s"},
        {"transfer without rate", {{State, 2}, {UdmState, 5}}, State, "Syncing project folder ... UPLOADING"},
        {"scene file", {{SceneFile, 0, "/shots/a.ma"}}, SceneFile, "shotsa.ma"},
        {"impersonated id",
         {{JobId, 0, "J1"}, {Flags, 0x200}, {ImpersonatedCustomer, 0, "Studio B"}},
         JobId,
         "[ Studio B ] J1"},
        {"plain id", {{JobId, 0, "J1"}}, JobId, "J1"},
        {"no submit time", {}, SubmitTime, "-"},
        {"delivery 2", {{DeliveryMethod, 2}}, DeliveryMethod, "FTP Upload"},
        {"delivery 3", {{DeliveryMethod, 3}}, DeliveryMethod, "Upload to FTP Server Encrypted"},
        {"render output", {{RenderOutput, 3}}, RenderOutput, "SEQUENCE,MOVIE"},
        {"queue position", {{State, 9}, {QueuePosition, 4}}, QueuePosition, "4"},
        {"queue position done", {{State, 9}, {QueuePosition, 4}, {RenderState, 7}}, QueuePosition, "Done"},
        {"queue position outside the render queue", {{State, 5}, {QueuePosition, 4}}, QueuePosition, "-"},
        {"transfer progress",
         {{State, 5}, {TransferPctComplete, 40}, {PctComplete, 90}},
         PctComplete,
         "40 %"},
        {"render progress",
         {{State, 9}, {PctComplete, 50}, {NumRenderNodes, 3}},
         PctComplete,
         "50 % (3 nodes)"},
        {"no remaining time", {}, RemainingTime, "n/a"},
        {"download without slices", {}, NumSlicesDownloaded, "-"},
        {"download complete", {{NumSlices, 4}, {NumSlicesDownloaded, 4}}, NumSlicesDownloaded, "Complete"},
        {"download a third", {{NumSlices, 3}, {NumSlicesDownloaded, 1}}, NumSlicesDownloaded, "33.3%"},
        {"enqueued now", {{EnqueueTime, kFarmTime}}, EnqueueTime, "-"},
        {"enqueued later", {{EnqueueTime, kFarmTime + 5}}, EnqueueTime, "-"},
        {"no credits", {}, RenderCredits, "-"},
        {"credits",
         {{RenderCredits, 0, nullptr, 1.5}, {ProcessCredits, 0, nullptr, 0.25}},
         RenderCredits,
         "1.750"},
        {"resource credits", {{ResourceCredits, 0, nullptr, 2.5}}, ResourceCredits, "2.50"},
        {"no render hours", {}, ProcessingTime, "-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(c.values, c.field), c.expected);
    }
}

TEST(JobCells, ColoursFontAndProgress) {
    const QColor grey(90, 90, 90), black(0, 0, 0), teal(0, 153, 153), blue(45, 140, 235);
    const auto brush = [](QColor colour) { return QVariant(QBrush(colour)); };
    const auto gradient = [](QColor top, QColor bottom) { return QVariant(QVariantList{top, bottom}); };
    const struct {
        const char *name;
        std::initializer_list<Value> values;
        KIV_CONTAINER_OID field;
        int role;
        QVariant expected;
    } cases[] = {
        {"another customer", {{Cid, 0, "OTHER"}}, Frames, Qt::ForegroundRole, brush(grey)},
        {"another customer, queue position",
         {{Cid, 0, "OTHER"}},
         QueuePosition,
         Qt::ForegroundRole,
         brush(grey)},
        {"impersonated for us",
         {{Cid, 0, "OTHER"}, {ImpersonatedCid, 0, "CID7"}},
         JobId,
         Qt::ForegroundRole,
         brush(QColor(255, 165, 0))},
        {"low credit", {{Flags, 0x40000}}, RenderState, Qt::ForegroundRole, brush(QColor(192, 0, 0))},
        {"suspended", {{RenderState, 3}, {ColorId, 0xFF000080}}, Frames, Qt::ForegroundRole, brush(grey)},
        {"job colour", {{ColorId, 0xFF000080}}, Frames, Qt::ForegroundRole, brush(colorFromRgba(0xFF000080))},
        {"no colour", {}, Frames, Qt::ForegroundRole, QVariant()},
        {"queue position keeps the default",
         {{RenderState, 3}},
         QueuePosition,
         Qt::ForegroundRole,
         QVariant()},
        {"rendering",
         {{State, 9}, {RenderState, 2}},
         RenderState,
         Qt::BackgroundRole,
         gradient(stateColorDark(2), stateColorDark(2))},
        {"render error",
         {{State, 9}, {RenderState, 1}},
         RenderState,
         Qt::BackgroundRole,
         gradient(stateColor(1), black)},
        {"queued", {{State, 9}, {RenderState, 0}}, RenderState, Qt::BackgroundRole, QVariant()},
        {"uploading", {{State, 6}}, RenderState, Qt::BackgroundRole, gradient(blue, blue)},
        {"ready for download", {{State, 11}}, RenderState, Qt::BackgroundRole, gradient(blue, blue)},
        {"finished", {{State, 19}}, RenderState, Qt::BackgroundRole, gradient(teal, black)},
        {"finished preflight queue state",
         {{State, 19}, {Flags, 0x4}},
         State,
         Qt::BackgroundRole,
         gradient(teal, black)},
        {"finished queue state", {{State, 19}}, State, Qt::BackgroundRole, QVariant()},
        {"other columns", {{State, 19}}, Frames, Qt::BackgroundRole, QVariant()},
        {"transfer progress",
         {{State, 5}, {TransferPctComplete, 40}},
         PctComplete,
         TABLE_ROLE_PROGRESS,
         40.0},
        {"render progress", {{State, 9}, {PctComplete, 60}}, PctComplete, TABLE_ROLE_PROGRESS, 60.0},
        {"download progress",
         {{NumSlices, 4}, {NumSlicesDownloaded, 1}},
         NumSlicesDownloaded,
         TABLE_ROLE_PROGRESS,
         25.0},
        {"no download progress without slices",
         {{NumSlicesDownloaded, 1}},
         NumSlicesDownloaded,
         TABLE_ROLE_PROGRESS,
         QVariant()},
        {"no icon outside the id", {{TemplateId, 1}}, Frames, Qt::DecorationRole, QVariant()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kivtest::Record record(job(c.values));
        EXPECT_EQ(jobCellValue(record.c, c.field, c.role, kCid, kFarmTime), c.expected);
    }
    kivtest::Record plain(job({}));
    const QFont font = jobCellValue(plain.c, QueuePosition, Qt::FontRole, kCid, kFarmTime).value<QFont>();
    EXPECT_EQ(font.family(), QStringLiteral("Arial"));
    EXPECT_EQ(font.pointSize(), 8);
    EXPECT_EQ(font.weight(), 75);
    EXPECT_FALSE(jobCellValue(plain.c, Frames, Qt::FontRole, kCid, kFarmTime).isValid());
    EXPECT_TRUE(jobCellValue(plain.c, JobId, Qt::DecorationRole, kCid, kFarmTime).canConvert<QIcon>());
    EXPECT_FALSE(jobCellValue(nullptr, JobId, Qt::DisplayRole, kCid, kFarmTime).isValid());
}

} // namespace
