// The cells of the job queue window: for a job record, a column's field and
// a role, the text, gradient background, text colour, icon, font or progress
// value of the cell. A pure function of the record, the field, the role, the
// session's CID and the farm time: it keeps no state and reads no session.
#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>

#include "KivraneContainer.h"
#include "KorvalinFields.h"

class QModelIndex;
class QTableView;
struct TableViewColumn;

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
