// The cells of the job queue window: for a job record, a column's field and
// a role, the text, gradient background, text colour, icon, font or progress
// value of the cell. A pure function of the record, the field, the role, the
// session's CID and the farm time: it keeps no state and reads no session.
#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>

#include "KivraneContainer.h"

class QModelIndex;
class QTableView;
struct TableViewColumn;

// Fields of a job record (CLOUD_JOB) that the job queue window reads.
namespace JobField {
enum : KIV_CONTAINER_OID {
    Qid = 0x70000,
    Cid = 0x70001,
    Uid = 0x70002,
    Flags = 0x10003,
    TemplateId = 0x10006,
    State = 0x10007,
    Priority = 0x10008,
    Frames = 0x70009,
    UserName = 0x7000A,
    EnqueueTime = 0x1000B,
    QueuePosition = 0x1000C,
    JobId = 0x70005,
    SceneFile = 0x70014,
    UserOutputDir = 0x70015,
    JobDescription = 0x70016,
    UserProjectFolder = 0x70017,
    DeliveryMethod = 0x10021,
    RenderState = 0x10023,
    PctComplete = 0x10024,
    ProcessingTime = 0x10027,
    Pool = 0x7002D,
    ApplicationProfile = 0x7002F,
    TransferRateEta = 0x70032,
    ImpersonatedCustomer = 0x7003A,
    NumRenderNodes = 0x10047,
    TransferPctComplete = 0x10048,
    NumSlicesDownloaded = 0x1004A,
    NumSlices = 0x1004B,
    NumFrames = 0x1004C,
    NumSlicesDone = 0x1004E,
    SubmitTime = 0x1004F,
    ColorId = 0x10055,
    UdmState = 0x10057,
    CompletionStatus = 0x10060,
    ImpersonatedCid = 0x70069,
    AvgProcessingTime = 0x10074,
    NumActiveFrames = 0x100C0,
    RemainingTime = 0x100C4,
    RenderOutput = 0x100C6,
    Flags4 = 0x100D5,
    RenderCredits = 0x80051,
    ResourceCredits = 0x80052,
    ProcessCredits = 0x80066,
    RequeueSliceCredits = 0x800A4,
};
} // namespace JobField

// Bits of a job's Flags the window reads.
enum : uint32_t {
    kJobQueuedForRender = 0x1,
    kJobRemoving = 0x2,
    kJobPreflightDone = 0x4,
    kJobImpersonated = 0x200,
    kJobImagesDownloaded = 0x8000,
    kJobLowCredit = 0x40000,
    kJobLocked = 0x1000000,
    kJobPoolUnavailable = 0x4000000,
    kJobPoolStarting = 0x8000000,
    kJobTilePreview = 0x10000000,
};
// Bit of Flags4: the job can be finalised after its preflight.
constexpr uint32_t kJobFinalizable = 0x1;

// The cell's value for the role; an invalid value leaves the model's default.
// Qt::DisplayRole: the text of the columns the window draws itself;
// Qt::BackgroundRole: a QVariantList of the gradient's top and bottom QColor;
// Qt::ForegroundRole: a solid QBrush; Qt::DecorationRole: a QIcon;
// Qt::FontRole: a QFont; TABLE_ROLE_PROGRESS: the percent as a double.
QVariant jobCellValue(KIV_CONTAINER *job, KIV_CONTAINER_OID field, int role, const QString &cid,
                      uint32_t farmTime);

// The window's display callback: jobCellValue with the session's CID and
// farm time, the background made a gradient over the row.
QVariant jobQueueDisplayCallback(QTableView *view, KIV_CONTAINER *row, TableViewColumn *column,
                                 const QModelIndex &index, int role, void *userData);
